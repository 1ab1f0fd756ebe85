// The running process as start-up and updates see it: its executable, its
// arguments, starting other programs and ending.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace process {

// The path of the running executable; none when it cannot be found.
std::optional<std::string> executable_path();

// The arguments of the running process after the program name.
std::vector<std::string> arguments();

// Starts a program with the arguments after its name and the current
// environment plus the given variables; does not wait. Whether it started.
bool spawn(const std::string& program, const std::vector<std::string>& args,
           const std::vector<std::pair<std::string, std::string>>& extra_env = {});


// Names the calling thread (as debuggers and crash reports show it).
void name_current_thread(const char* name);

// Runs the body on a new detached thread of that name; false when no thread
// could be started (the body is then dropped).
bool start_named_thread(const char* name, std::function<void()> body);

using Env = std::vector<std::pair<std::string, std::string>>;

// The process controls that start-up and updates use, injectable so that tests
// never start or end processes by accident.
struct Hooks {
    std::function<std::optional<std::string>()> executable_path;
    std::function<std::vector<std::string>()> arguments;
    std::function<bool(const std::string& program, const std::vector<std::string>& args, const Env& extra_env)> start;
    std::function<void(int status)> exit;

    // The real process: /proc/self, posix_spawn and exit.
    static Hooks real();
};

}  // namespace process
