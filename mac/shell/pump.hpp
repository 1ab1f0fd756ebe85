// Start-up, the event pump and the main loop of the program.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace shell {

// One pump turn: waits up to `timeout_s` for the first system event,
// dispatches every pending one, then runs one shell step.
void pump_events(double timeout_s);

// How long the next pump turn may wait.
double pump_timeout();

// Builds the classes, menus, windows, hot keys, the App and the platform.
// Whether the default capture key could be registered.
bool start();

// Everything the program does before its main loop: carry-over, start-up,
// and the first-start setup or the library in the main window. False when
// another copy runs on the same support folder: it was asked to show its
// main window, and this one should end without starting.
bool launch();

// The orderly end after the main loop: the editor's work is kept as closing
// its window would keep it, and the system screenshot keys are given back.
// False, with the quit called off, when that work could not be written: the
// editor stays open saying "Could not save", and a quit asked for while it
// says so goes through.
bool finish();

// The self-test mode, which sits above the shell: its run on a scratch
// folder (the exit status) and the scratch folder it uses by default.
struct SelfTestEntry {
    std::function<int(const std::string& folder)> run;
    std::function<std::string()> scratch_dir;
};

// The program: the self-test with "--selftest" (the argument after it names
// the scratch folder), else carry-over, start-up, the first-start setup or
// the library, the main loop and the orderly end.
int run_main(const std::vector<std::string>& args, const SelfTestEntry& selftest = {});

}  // namespace shell
