/*
 * Paints an arrow straight into a picture's pixels and turns the window server's list into
 * rectangles relative to a frozen display's picture. Both scale points to pixels and take off an
 * origin. The arrow is clipped to the picture, while window rectangles may reach outside it.
 */
#include "mac/shell/grab_math.hpp"

#include <algorithm>
#include <string_view>

#include "core/base/num.hpp"

namespace screen_grab {
namespace {

// "1" black, "2" white, blank leaves the picture alone.
constexpr std::string_view kArrow[17] = {
    "1",          "11",        "121",      "1221",     "12221",     "122221",
    "1222221",    "12222221",  "122222221", "1222222221", "12222211111", "1221221",
    "121 1221",   "11  1221",  "1    1221", "     1221", "      11",
};

}  // namespace

void draw_pointer_at(Image& picture, const shell::Frame& shown, double x, double y) {
    const double s = picture.width / std::max(shown.w, 1.0);
    // Each arrow character becomes a square of this many pixels: a 2880 pixel picture of 1440
    // points gives 2. The lower bound of 1 keeps the arrow visible in a reduced picture.
    const int64_t cell = std::max<int64_t>(num::round_to<int64_t>(s), 1);
    const int64_t px = num::saturate<int64_t>((x - shown.x) * s);
    const int64_t py = num::saturate<int64_t>((y - shown.y) * s);
    const int64_t width = picture.width;
    const int64_t height = picture.height;
    for (int64_t r = 0; r < 17; ++r) {
        const std::string_view line = kArrow[r];
        for (int64_t j = 0; j < static_cast<int64_t>(line.size()); ++j) {
            const char c = line[static_cast<size_t>(j)];
            if (c != '1' && c != '2') continue;
            const uint32_t colour = c == '1' ? 0xFF000000u : 0xFFFFFFFFu;
            const int64_t x0 = px + j * cell;
            const int64_t y0 = py + r * cell;
            // Clipping both loops to the picture keeps the index inside the pixel array, even with
            // the tip off the edge.
            for (int64_t yy = std::max<int64_t>(y0, 0); yy < std::min(y0 + cell, height); ++yy) {
                for (int64_t xx = std::max<int64_t>(x0, 0); xx < std::min(x0 + cell, width); ++xx) {
                    picture.pixels[static_cast<size_t>(yy * width + xx)] = colour;
                }
            }
        }
    }
}

std::vector<ScreenWindow> frozen_windows(std::span<const ListedWindow> listed, int64_t own_pid,
                                         const shell::ScreenInfo& display, double first_height) {
    const double scale = display.scale;
    const int32_t ox = num::saturate<int32_t>(display.frame.x * scale);
    const int32_t oy = num::saturate<int32_t>((first_height - display.frame.y - display.frame.h) * scale);
    std::vector<ScreenWindow> out;
    for (const ListedWindow& w : listed) {
        // An entry left at its defaults has layer -1 and no bounds, so it drops out here.
        if (w.layer != 0 || w.owner_pid == own_pid || !w.bounds) continue;
        const int32_t width = num::saturate<int32_t>(w.bounds->w * scale);
        const int32_t height = num::saturate<int32_t>(w.bounds->h * scale);
        // Measured after scaling: 5 points pass at scale 2 but not at scale 1.
        if (width < 8 || height < 8) continue;
        const int32_t x = num::saturate<int32_t>(w.bounds->x * scale);
        const int32_t y = num::saturate<int32_t>(w.bounds->y * scale);
        // Wrapping, as the window server's coordinates may lie far off.
        const auto wrap_sub = [](int32_t a, int32_t b) {
            // Unsigned subtraction wraps, where signed overflow would be undefined.
            return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
        };
        out.push_back(ScreenWindow{w.owner_name, Rect{wrap_sub(x, ox), wrap_sub(y, oy), width, height}});
    }
    return out;
}

}  // namespace screen_grab
