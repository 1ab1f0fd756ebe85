// A scrolling capture: grab the area, turn the wheel under it, wait for the
// screen to settle, grab again and stitch, until the page stops moving.
#pragma once

#include <optional>

#include "core/base/geom.hpp"
#include "core/codec/img.hpp"
#include "mac/shell/geometry.hpp"

namespace scroll_capture {

// Runs the whole capture of the area (global pixels) and keeps the picture.
void run(const Rect& area);

}  // namespace scroll_capture

namespace screen_grab {

// The picture of the area once two grabs in a row agree (and differ from
// `previous` when given), or the latest after 0.9 s; none when a grab fails.
std::optional<Image> settled_grab(const shell::Frame& area, const Image* previous);

}  // namespace screen_grab
