// The small value types that every layer shares.
#pragma once

#include <cstdint>
#include <string>

#include <fmt/format.h>

// An integer rectangle in pixels.
struct Rect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;

    friend bool operator==(const Rect&, const Rect&) = default;
};

// A point in pixels.
struct Point {
    float x = 0.0f;
    float y = 0.0f;

    friend bool operator==(const Point&, const Point&) = default;
};

// A colour as 0xAARRGGBB with straight (not premultiplied) alpha.
using Color = uint32_t;

// The debug form used by layout checks: "Rect { x: 0, y: 40, w: 320, h: 48 }".
std::string to_debug_text(const Rect& r);

template <>
struct fmt::formatter<Rect> : fmt::formatter<std::string> {
    auto format(const Rect& r, format_context& ctx) const {
        return fmt::formatter<std::string>::format(to_debug_text(r), ctx);
    }
};
