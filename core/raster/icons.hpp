// The 64 built-in vector icons: short lists of drawing commands on a 24-unit
// grid (origin top left, y down), stroked and filled in one colour at any size.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/base/geom.hpp"
#include "core/raster/path.hpp"

// An icon id, 0 to 63.
using Icon = uint8_t;

namespace icons {

inline constexpr Icon kCount = 64;

// One drawing command. Kinds 0 to 5 add to the stroke path, 6 to 8 to the fill path:
// 0 open polyline (pts), 1 closed polygon (pts), 2 circle (cx, cy, r),
// 3 ellipse (cx, cy, rx, ry), 4 arc (cx, cy, r, start, end; degrees, clockwise
// on screen for end > start), 5 rounded rectangle (x, y, w, h, r),
// 6 filled circle (cx, cy, r), 7 filled rounded rectangle (x, y, w, h, r),
// 8 filled polygon (pts).
struct Command {
    uint32_t kind = 0;
    std::array<float, 5> v{};
    std::vector<Point> pts;
};

// The commands of an icon; empty for ids above 63.
std::span<const Command> commands(Icon icon);

// Appends the icon's outlines, its grid scaled to `size` with the top-left
// corner at (x, y), to the stroke and fill paths.
void build_paths(Icon icon, float x, float y, float size, Path& stroke, Path& fill);

// The icon the editor shows for each tool, in tool order (Select, Arrow, Line,
// Box, Ellipse, Pen, Marker, Eraser, Fill, Text, Step, Stamp, Blur, Pixelate,
// Spotlight, Callout, Magnify, Cut, Crop), and its short label.
inline constexpr std::array<Icon, 19> kToolIcons = {29, 4, 5, 6, 7, 8, 9, 59, 60, 10, 11, 41, 12, 13, 14, 36, 37, 38, 15};
inline constexpr std::array<const char*, 19> kToolLabels = {
    "Select", "Arrow", "Line",  "Box",  "Circle", "Pen",   "Marker", "Eraser",  "Fill", "Text",
    "Step",   "Stamp", "Blur",  "Pixel", "Focus", "Bubble", "Zoom",  "Cut out", "Crop"};

}  // namespace icons
