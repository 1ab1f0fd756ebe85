// The privacy permissions the application needs: screen recording and the
// microphone, and the names of the microphones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace shell::permissions {

bool screen_recording_granted();
// Lets the system show its question (once per run of the system's choosing).
void ask_screen_recording();

// The microphone's authorisation status: 0 not asked yet, 3 granted.
int64_t microphone_status();
void ask_microphone();

std::vector<std::string> microphone_names();

}  // namespace shell::permissions
