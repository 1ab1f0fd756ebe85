// The support folder ("Library/Application Support/Vorlanta" under the home
// folder), which the self-test replaces for the whole process by a fresh one.
#pragma once

#include <string>

namespace shell {

// HOME, or "/tmp" when it is unset or not UTF-8.
std::string home_folder();

// The support folder's path, created with its parents when missing (a
// failure is ignored: later file operations in it fail and say so).
std::string support_dir();

// Replaces the support folder for the rest of the process; only the first
// call counts. False when one was set already.
bool set_support_dir_override(std::string path);

}  // namespace shell
