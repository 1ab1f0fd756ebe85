// The vorlanta program: the shell's main with the self-test mode wired in.
#include <string>
#include <vector>

#include "mac/selftest/selftest.hpp"
#include "mac/shell/pump.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    return shell::run_main(args, {selftest::run, selftest::scratch_dir});
}
