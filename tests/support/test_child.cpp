/*
 * Runs this same binary again through posix_spawn, filtered to one test; the caller has to wait
 * for the child itself.
 */
#include "tests/support/test_child.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace test {

pid_t spawn_test_child(const std::string& test_name, const std::vector<std::string>& extra_env) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
    // The pointers are taken only after the last insertion into env_text, since growth could move
    // the strings and leave them dangling.
    std::vector<char*> env;
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string self = "/proc/self/exe", filter = "--gtest_filter=" + test_name;
    char* argv[] = {self.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno, so zero is the only success.
    const int failed = posix_spawn(&pid, argv[0], &quiet, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&quiet);
    return failed == 0 ? pid : -1;
}

}  // namespace test
