/*
 * Lays out rows of equal tiles along the bottom of an area and pairs each rectangle with a caption
 * and a numeric id. The public tile functions differ only in their item lists; they all pass
 * through one helper, which asks the grid for as many rectangles as there are items and joins the
 * two by index. No state is kept, so the same area, scale and arguments give the same tiles.
 */
#include "core/editor/effects_panel.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <span>
#include <utility>

#include "core/base/num.hpp"

namespace effects_panel {

std::vector<Rect> tray_grid(Rect area, size_t n, float scale) {
    std::vector<Rect> out;
    if (n == 0) return out;
    constexpr std::array<std::pair<float, float>, 6> sizes = {
        {{96.0f, 72.0f}, {86.4f, 64.8f}, {76.8f, 57.6f}, {67.2f, 50.4f}, {57.6f, 43.2f}, {48.0f, 36.0f}}};
    const int64_t g = num::units(8, scale);
    const int64_t count = static_cast<int64_t>(n);
    int64_t tw = 0, th = 0, c = 1, r = 1;
    // Stops at the first size whose rows fit. If none fits, the values of the last and smallest
    // size stay in use, and the rows may then rise above the area's top.
    for (const auto& [w, h] : sizes) {
        tw = num::units(w, scale);
        th = num::units(h, scale);
        // With a width of 1000, a gap of 8 and tiles 96 wide this gives 992 / 104 = 9 columns. The
        // lower bound of 1 keeps the next division valid, and the upper bound needs count to be at
        // least 1, which the early return for n == 0 ensures.
        c = std::clamp<int64_t>((area.w - g) / (g + tw), 1, count);
        // Division rounded up: 10 tiles in 9 columns take (10 + 8) / 9 = 2 rows.
        r = (count + c - 1) / c;
        if (r * (g + th) <= area.h - g) break;
    }
    for (int64_t i = 0; i < count; ++i) {
        const int64_t row = i / c, col = i % c;
        // The last row may hold fewer tiles and is centred by its own count. In the example above
        // it has one tile, placed at (1000 - 96) / 2 = 452 from the left.
        const int64_t m = std::min(c, count - c * row);
        const int64_t x = area.x + col * (tw + g) + (area.w - m * tw - (m - 1) * g) / 2;
        const int64_t y = int64_t{area.y} + area.h - (r - row) * (g + th);
        out.push_back({num::clamp_to<int32_t>(x), num::clamp_to<int32_t>(y), num::clamp_to<int32_t>(tw),
                       num::clamp_to<int32_t>(th)});
    }
    return out;
}

namespace {

std::vector<LabeledRect> tiles(Rect area, float scale, std::span<const std::pair<uint32_t, std::string_view>> items) {
    const auto rects = tray_grid(area, items.size(), scale);
    std::vector<LabeledRect> out;
    for (size_t i = 0; i < items.size(); ++i) out.push_back({std::string(items[i].second), rects[i], items[i].first});
    return out;
}

}  // namespace

std::vector<LabeledRect> resize_tiles(Rect area, float scale, uint8_t resize_focus) {
    using Item = std::pair<uint32_t, std::string_view>;
    // Any value other than 2 selects the typing tiles.
    if (resize_focus == 2) {
        constexpr std::array<Item, 6> presets = {{{420, "Resize the picture"},
                                                  {421, "Resize the picture"},
                                                  {422, "Resize the picture"},
                                                  {423, "Resize the picture"},
                                                  {424, "Resize the picture"},
                                                  {425, "Type an exact size"}}};
        return tiles(area, scale, presets);
    }
    constexpr std::array<Item, 5> typing = {{{426, "Type the width"},
                                             {427, "Type the height"},
                                             {428, "Keep the shape"},
                                             {429, "Resize now (Enter)"},
                                             {430, "Back (Esc)"}}};
    return tiles(area, scale, typing);
}

std::vector<LabeledRect> stamp_tiles(Rect area, float scale) {
    std::array<std::pair<uint32_t, std::string_view>, 9> items;
    // Ids run from 440 to 448 in tile order.
    for (uint32_t i = 0; i < 9; ++i) items[i] = {440 + i, "Click the picture to place it"};
    return tiles(area, scale, items);
}

std::vector<LabeledRect> arrange_tiles(Rect area, float scale) {
    constexpr std::array<std::pair<uint32_t, std::string_view>, 2> items = {
        {{500, "Bring the mark to the front"}, {501, "Send the mark behind the others"}}};
    return tiles(area, scale, items);
}

}  // namespace effects_panel
