// The vorlanta program.
#include <string>
#include <vector>

#include "mac/shell/pump.hpp"

// Hands over all arguments, program path first; run_main's answer becomes the exit status.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    return shell::run_main(args);
}
