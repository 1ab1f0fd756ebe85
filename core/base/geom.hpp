// The small value types that every layer shares.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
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

// The part two rectangles share; none when they share no pixel.
inline std::optional<Rect> intersect(Rect a, Rect b) {
    const int64_t x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const int64_t x1 = std::min(int64_t{a.x} + a.w, int64_t{b.x} + b.w);
    const int64_t y1 = std::min(int64_t{a.y} + a.h, int64_t{b.y} + b.h);
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    return Rect{static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0),
                static_cast<int32_t>(y1 - y0)};
}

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
