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
#include "mac/standin/coregraphics/server.hpp"

#include <optional>
#include <string>
#include <vector>

namespace standin::x11 {

// Starts the mirror when the configuration asks for it and a display opens,
// stops it when the configuration no longer asks. Any thread.
void follow_config(const Config& config);

// Whether the mirror runs: asked for, and its X server still there.
bool mirroring();

// A window on the X screen: one of ours, or another client's, numbered
// from kOtherWindows up by its X id.
inline constexpr uint32_t kOtherWindows = 0x20000000;
struct ScreenWindow {
    uint32_t number = 0;
    bool ours = false;
    ws::Rect frame;  // points from the top-left
    std::string title;
    std::string program;
    int64_t pid = 0;
};

// Every window on the X screen, front to back; none without the mirror.
std::optional<std::vector<ScreenWindow>> screen_windows();

}  // namespace standin::x11
