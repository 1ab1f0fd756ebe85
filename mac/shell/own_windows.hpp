// Keeping the application's own windows out of captures: the editor and the
// main window are taken off the screen before a grab and shown again after.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "mac/platform/types.hpp"

namespace shell::own {

// Orders windows 1 and 2 out when they are visible, without the fade, and
// waits (at most a second) until the window server no longer lists them.
void hide_own_windows();

// Whether the window server lists any of the window numbers as on screen.
bool is_window_listed(std::span<const int64_t> numbers);

// Shows the windows that the last hide took away (unless shown since) and
// brings a visible editor to the front.
void show_own_windows();

// Takes a slot off the hidden list: the core showed or hid it itself.
void forget_hidden(uint8_t slot);

// After a recording that failed to start or stop: hides the recording bar
// and shows the own windows again.
void restore_after_recording();

// The window numbers of the windows left out of captures, in order.
std::vector<int64_t> excluded_window_numbers(std::span<const id> windows);

}  // namespace shell::own
