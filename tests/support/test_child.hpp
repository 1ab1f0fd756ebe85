// One test of this test program run again in a child process, for journeys
// that must kill a program, outlive one, or read its own peak memory.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace test {

// Starts this test program running only the named test, with the given
// "NAME=value" entries added to its environment and its standard output
// thrown away; gives its pid, or -1 when it could not be started.
pid_t spawn_test_child(const std::string& test_name, const std::vector<std::string>& extra_env);

}  // namespace test
