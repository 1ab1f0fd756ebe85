/*
 * Turns the window size and scale into the rectangles of the bottom bar and keeps no state between
 * calls. Callers begin with layout_rows, which tries one row and falls back to two, and hand its
 * result to the functions that place the button groups and the centre group. Whether centre_row
 * equals button_row tells those later steps which layout applies. In the one-row layout the centre
 * gets what the button groups leave over, so a wider caption or gap there can move the swatches or
 * force the second row.
 */
#include "core/editor/editor_bar.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "core/base/num.hpp"
#include "core/editor/editor_render.hpp"

namespace editor_bar {
namespace {

int32_t u(float n, float scale) { return num::units(n, scale); }

// Width of the centre group: eyedropper, gap, swatch row, gap, size box.
int32_t centre_width(float s) {
    // Before scaling this is 224 + 70 = 294, which makes the whole group 40 + 10 + 294 + 16 + 96 =
    // 456. centre_group places its parts with the same widths, so the two must change together.
    const int32_t swatches = 8 * u(28, s) + 7 * u(10, s);
    return u(40, s) + u(10, s) + swatches + u(16, s) + u(96, s);
}

struct ButtonSpec {
    uint32_t id;
    std::string_view caption;
    std::string_view tip;
};
constexpr std::array<ButtonSpec, 3> RIGHT = {{
    {303, "Copy", "Copy (Ctrl+C)"},
    {304, "Save", "Save (Ctrl+S)"},
    {305, "Drag", "Drag into any app"},
}};
constexpr std::array<ButtonSpec, 4> LEFT = {{
    {301, "", "Undo (Ctrl+Z)"},
    {302, "", "Redo (Ctrl+Y)"},
    {306, "", "Border and shadow when copied or saved"},
    {309, "", "Border, shadow, corners, torn edge"},
}};

}  // namespace

BarRows layout_rows(uint32_t window_w, uint32_t window_h, bool picked, float scale) {
    const int32_t r = u(88, scale);
    const int32_t w = num::clamp_to<int32_t>(int64_t{window_w});
    const int32_t h = num::clamp_to<int32_t>(int64_t{window_h});
    const Rect one{0, h - r, w, r};
    BarRows rows{one, one, one, picked};
    // Both rows are still equal here, so centre_area answers with the gap between the button
    // groups. A gap of 400 units is less than the 456 needed, and the centre then moves to its own
    // row above the buttons.
    if (centre_width(scale) > centre_area(rows, scale).w) {
        rows.whole = {0, h - 2 * r, w, 2 * r};
        rows.centre_row = {0, h - 2 * r, w, r};
        rows.button_row = one;
    }
    return rows;
}

std::array<Rect, 8> swatch_cells(Rect area, float scale) {
    const int32_t c = u(28, scale), g = u(10, scale);
    const int32_t x = area.x + (area.w - 7 * g - 8 * c) / 2;
    const int32_t y = area.y + (area.h - c) / 2;
    std::array<Rect, 8> cells;
    for (int32_t i = 0; i < 8; ++i) cells[static_cast<size_t>(i)] = {x + i * (c + g), y, c, c};
    return cells;
}

Rect centre_area(const BarRows& rows, float scale) {
    // With two rows nothing shares the centre row, so its full width is free.
    if (rows.centre_row != rows.button_row) return rows.centre_row;
    const auto left = left_buttons(rows, scale);
    const auto right = right_buttons(rows, scale);
    const Rect& last_left = left.back().rect;
    // right_buttons fills its list from right to left, so the last entry is the leftmost button.
    // Its order decides where the centre ends.
    const Rect& drag = right.back().rect;
    const int32_t x0 = last_left.x + last_left.w + u(12, scale);
    const int32_t x1 = drag.x - u(12, scale);
    return {x0, rows.centre_row.y, std::max(0, x1 - x0), rows.centre_row.h};
}

std::vector<LabeledRect> left_buttons(const BarRows& rows, float scale) {
    const Rect& row = rows.button_row;
    const int32_t side = u(60, scale);
    const int32_t y = row.y + (row.h - side) / 2;
    std::vector<LabeledRect> out;
    int32_t x = row.x + u(16, scale);
    for (const ButtonSpec& b : LEFT) {
        out.push_back({std::string(b.tip), {x, y, side, side}, b.id});
        x += side + u(4, scale);
    }
    return out;
}

std::vector<LabeledRect> right_buttons(const BarRows& rows, float scale) {
    const Rect& row = rows.button_row;
    const int32_t h = u(48, scale);
    const int32_t y = row.y + (row.h - h) / 2;
    const float s = num::effective_scale(scale);
    std::vector<LabeledRect> out;
    int32_t right = row.x + row.w - u(16, scale);
    for (const ButtonSpec& b : RIGHT) {
        const int32_t w = num::ceil_to<int32_t>(editor_render::measure_text(b.caption, 15 * s) + 68 * s);
        out.push_back({std::string(b.tip), {right - w, y, w, h}, b.id});
        right -= w + u(8, scale);
    }
    return out;
}

CentreGroup centre_group(const BarRows& rows, float scale, size_t saved_looks) {
    const Rect area = centre_area(rows, scale);
    const int32_t left = area.x + (area.w - centre_width(scale)) / 2;
    const int32_t c = u(28, scale), g = u(10, scale);
    const int32_t swatch_w = 8 * c + 7 * g;
    const int32_t top = rows.centre_row.y + u(4, scale);
    CentreGroup out;
    out.eyedropper = {left, top + (u(46, scale) - u(40, scale)) / 2, u(40, scale), u(40, scale)};
    out.swatches = swatch_cells({left + u(40, scale) + u(10, scale), top, swatch_w, u(46, scale)}, scale);
    const int32_t looks_y = top + u(46, scale);
    const int32_t first_x = out.swatches[0].x;
    out.keep = {first_x, looks_y, c, c};
    // Looks take the columns under swatches 1 to 6. Column 0 holds the keep square and column 7
    // the picked colour, hence the limit of six.
    for (size_t i = 0; i < std::min<size_t>(saved_looks, 6); ++i)
        out.looks.push_back({first_x + static_cast<int32_t>(i + 1) * (c + g), looks_y, c, c});
    if (rows.picked) out.picked = Rect{out.swatches[7].x, looks_y, c, c};
    out.size = {left + u(40, scale) + u(10, scale) + swatch_w + u(16, scale), area.y + (area.h - u(40, scale)) / 2,
                u(96, scale), u(40, scale)};
    return out;
}

// The size box does not depend on the saved looks, so a count of 0 will do.
Rect size_box(const BarRows& rows, float scale) { return centre_group(rows, scale, 0).size; }

}  // namespace editor_bar
