// The program's log: every line goes to standard error and, once the shell has
// named its folder, is appended to "vorlanta.log" there. Tests can listen in.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace shell_log {

// Writes the line to standard error, then appends it to the log file. False
// when the log file could not be opened (callers ignore it: the line was
// still written to standard error); a failure while writing is dropped.
bool write_line(std::string_view line);

// The folder that holds "vorlanta.log", asked again for every line; an empty
// function (the default) keeps the log on standard error only.
void set_folder(std::function<std::string()> folder);

// Receives every line written from now on, besides standard error; an empty
// function stops listening.
void set_listener(std::function<void(std::string_view)> listener);

}  // namespace shell_log
