// The parts of a screen grab that are plain arithmetic: the arrow drawn in
// for the pointer, and the other applications' windows listed with a frozen
// picture.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/app/app_shots.hpp"
#include "core/codec/img.hpp"
#include "mac/shell/geometry.hpp"

namespace screen_grab {

// Draws the fixed arrow with its tip at the pointer. The picture shows the
// rectangle `shown` (global points, origin top-left, y down); the pointer is at
// (x, y) in the same points. Pixels outside the picture are skipped.
void draw_pointer_at(Image& picture, const shell::Frame& shown, double x, double y);

// One entry of the window server's list of windows on screen.
struct ListedWindow {
    int64_t layer = -1;
    int64_t owner_pid = -1;
    std::optional<shell::Frame> bounds;  // global points, origin top-left
    std::string owner_name;
};

// The windows of other applications on the frozen display, in pixels from the
// picture's top-left: ordinary windows only, none of this process's own, none
// smaller than 8 x 8 pixels.
std::vector<ScreenWindow> frozen_windows(std::span<const ListedWindow> listed, int64_t own_pid,
                                         const shell::ScreenInfo& display, double first_height);

}  // namespace screen_grab
