// Where the capture overlay's controls are. Drawing, hover tips and presses all
// use these same rectangles, so a control is drawn, explained and hit at one place.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/geom.hpp"
#include "core/widgets/labeled_rect.hpp"

struct OverlayState;

namespace layout {
// The screen that holds, or is nearest to, a pixel.
Rect nearest_screen(const OverlayState& state, int32_t x, int32_t y);
// The screen with the largest overlap with r.
Rect screen_for_rect(const OverlayState& state, Rect r);
}  // namespace layout

// A slot of the recording-options bar: item id and width in design units.
struct BarSlot {
    uint32_t id = 0;
    float width = 0.0f;
    friend bool operator==(const BarSlot&, const BarSlot&) = default;
};

namespace options_row {
std::vector<uint32_t> option_ids(bool has_last_area);
Rect bar_rect(const OverlayState& state);
// The options row's items, id and rectangle, in order.
std::vector<std::pair<uint32_t, Rect>> option_items(const OverlayState& state);
std::optional<Rect> take_bar_rect(const OverlayState& state);
// The take bar's three buttons, ids 10, 11, 12.
std::vector<std::pair<uint32_t, Rect>> take_buttons(Rect bar, float scale);
std::vector<BarSlot> bar_slots(const OverlayState& state);
std::optional<Rect> rec_bar_rect(const OverlayState& state);
std::vector<std::pair<uint32_t, Rect>> rec_bar_items(const OverlayState& state, Rect bar);
std::optional<Rect> camera_item_rect(const OverlayState& state);
std::vector<LabeledRect> hint_items(const OverlayState& state);
// (found, id) of the last item that holds the point.
std::pair<bool, uint32_t> item_at(const OverlayState& state, float x, float y);
}  // namespace options_row

namespace quick {

// Tool buttons carry their Tool; the action buttons these.
inline constexpr uint8_t undo_button = 19;
inline constexpr uint8_t copy_button = 20;
inline constexpr uint8_t close_button = 21;

struct PanelItem {
    uint32_t id = 0;
    uint8_t tool = 0;
    Rect rect;
};
struct PanelDivider {
    bool present = false;
    Rect rect;
};
struct PanelLayout {
    std::vector<PanelItem> items;
    PanelDivider divider;
};

std::optional<Rect> panel_rect(const OverlayState& state);
PanelLayout panel_items(const OverlayState& state, int32_t x, int32_t y);
// The tip of a tool that can be a quick tool; empty for others.
const char* tool_tip(uint8_t tool);

}  // namespace quick
