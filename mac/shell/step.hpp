// The shell's half of the main loop: after every pump turn it fires a due
// delayed capture and due timers, keeps the recording clock current, hands
// queued events to the core or handles the shell's own kinds, and lets the
// core paint the windows that asked for it.
#pragma once

namespace shell {

void step();

// Shows the own windows again when a capture hid them and no recording
// area is being chosen.
void settle_own_windows();

}  // namespace shell
