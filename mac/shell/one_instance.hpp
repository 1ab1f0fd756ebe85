// One running copy of the program per support folder, as the platform runs
// an application once: a later start hands over to the running copy, which
// shows its main window, and ends.
#pragma once

#include <string>

namespace shell::one_instance {

// Takes the support folder for this process. False when another process
// runs on it and took the hand-over: this one should end. A copy that is
// quitting (it no longer answers) is waited for a moment.
bool take_or_hand_over(const std::string& folder);

// Whether a later start asked this copy to show itself since the last call.
bool reopen_asked();

// Gives the folder back, at the orderly end.
void release();

}  // namespace shell::one_instance
