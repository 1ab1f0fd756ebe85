// The stand-in's windows on an X display, for a person at a Linux desktop:
// with the configuration's x11=1 and a display to open (DISPLAY), every
// on-screen window of this process is shown as an X window that follows its
// frame, order and picture, and what the person does there (pointer, keys,
// wheel, focus, the close button) comes back as the window server's input.
// The displays take the X screen's size, and grabs of the desktop show the X
// screen behind our windows (other programs' windows included, with the
// screen-recording grant). Nothing of this runs otherwise.
#pragma once

#include "mac/standin/config.hpp"

namespace standin::x11 {

// Starts the mirror when the configuration asks for it and a display opens,
// stops it when the configuration no longer asks. Any thread.
void follow_config(const Config& config);

// Whether the mirror runs: asked for, and its X server still there.
bool mirroring();

}  // namespace standin::x11
