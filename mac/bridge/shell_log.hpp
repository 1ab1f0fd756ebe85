// The shell's log: every line goes to standard error. Tests can listen in.
#pragma once

#include <functional>
#include <string_view>

namespace shell_log {

void write_line(std::string_view line);

// Receives every line written from now on, besides standard error; an empty
// function stops listening.
void set_listener(std::function<void(std::string_view)> listener);

}  // namespace shell_log
