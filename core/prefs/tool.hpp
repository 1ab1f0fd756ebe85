// The editor's tools and the look of a mark, as the user picks and keeps them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/base/geom.hpp"

enum class Tool : uint8_t {
    Select = 0,
    Arrow = 1,
    Line = 2,
    Box = 3,
    Ellipse = 4,
    Pen = 5,
    Marker = 6,
    Eraser = 7,
    Fill = 8,
    Text = 9,
    Step = 10,
    Stamp = 11,
    Blur = 12,
    Pixelate = 13,
    Spotlight = 14,
    Callout = 15,
    Magnify = 16,
    Cut = 17,
    Crop = 18,
};
inline constexpr size_t tool_count = 19;

// The colour and size step (1..10) of a mark.
struct MarkStyle {
    Color color = 0xFFFF3B30;
    uint32_t size = 3;
    friend bool operator==(const MarkStyle&, const MarkStyle&) = default;
};
