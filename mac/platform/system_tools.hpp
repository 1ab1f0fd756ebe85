// The system's command-line tools (/usr/bin/ditto, /usr/bin/codesign,
// /usr/sbin/spctl, ...) as the shell runs them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The command line that carries out the tool at `path` with `args`: on the
// platform the tool itself; the stand-in answers with a command of its own
// that does the same job where it can. The first element is the program (a
// path, or a name looked up in PATH).
std::vector<std::string> system_tool_command(std::string_view path, const std::vector<std::string>& args);

}  // namespace platform
