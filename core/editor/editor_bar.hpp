// The editor window's bottom bar: its rows, the left and right button groups
// and the centre group of eyedropper, colour swatches, looks and size box.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/base/geom.hpp"
#include "core/widgets/labeled_rect.hpp"

namespace editor_bar {

struct BarRows {
    Rect whole;
    Rect centre_row;
    Rect button_row;  // the same as centre_row when the bar has one row
    bool picked = false;
};

inline constexpr std::array<Color, 8> SWATCH_COLORS = {0xFFFF3B30, 0xFFFF9500, 0xFFFFCC00, 0xFF34C759,
                                                        0xFF0A84FF, 0xFFAF52DE, 0xFF111111, 0xFFFFFFFF};

// One row of 88 units, or two when the centre group does not fit between the
// button groups.
BarRows layout_rows(uint32_t window_w, uint32_t window_h, bool picked, float scale);
std::array<Rect, 8> swatch_cells(Rect area, float scale);
Rect centre_area(const BarRows& rows, float scale);
std::vector<LabeledRect> left_buttons(const BarRows& rows, float scale);
// Copy, Save, Drag: right to left.
std::vector<LabeledRect> right_buttons(const BarRows& rows, float scale);
Rect size_box(const BarRows& rows, float scale);

// The parts of the centre group that hover items and drawing share.
struct CentreGroup {
    Rect eyedropper;
    std::array<Rect, 8> swatches;
    Rect keep;                 // the "keep this look" square
    std::vector<Rect> looks;   // one per saved look, at most 6
    std::optional<Rect> picked;
    Rect size;
};
CentreGroup centre_group(const BarRows& rows, float scale, size_t saved_looks);

}  // namespace editor_bar
