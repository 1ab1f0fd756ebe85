/*
 * Places the overlay's controls on the right screen and tells which of them lies under a point.
 * Nothing is stored: each call works the rectangles out again from OverlayState. The placements
 * build on one another, with the recording bar set against the take bar, which in turn avoids the
 * quick panel, so the panel must not depend on either. hint_items gathers the controls with their
 * ids and labels, and item_at searches that list. Drawing and hit testing agree because both start
 * from these functions.
 */
#include "core/ui/overlay/layout.hpp"

#include <algorithm>
#include <cmath>

#include "core/base/num.hpp"
#include "core/ui/overlay/overlay.hpp"

namespace {

using overlay::shot_h;
using overlay::shot_w;

// Rectangles that only share an edge, or that are empty, give 0. The product is 64-bit because the
// area of two large rectangles can exceed int32.
int64_t overlap_area(Rect a, Rect b) {
    const int64_t x0 = std::max<int64_t>(a.x, b.x), y0 = std::max<int64_t>(a.y, b.y);
    const int64_t x1 = std::min<int64_t>(int64_t{a.x} + a.w, int64_t{b.x} + b.w);
    const int64_t y1 = std::min<int64_t>(int64_t{a.y} + a.h, int64_t{b.y} + b.h);
    if (x1 - x0 <= 0 || y1 - y0 <= 0) return 0;
    return (x1 - x0) * (y1 - y0);
}

// Both edges are exclusive: the first row or column past the rectangle.
int32_t bottom(Rect r) { return r.y + r.h; }
int32_t right(Rect r) { return r.x + r.w; }

bool rects_overlap(Rect a, Rect b) { return overlap_area(a, b) > 0; }

const char* option_label(uint32_t id) {
    switch (id) {
        case 1: return "Picture (1)";
        case 2: return "Long page (2)";
        case 3: return "Record video (3)";
        case 4: return "Short GIF (4)";
        case 5: return "Same area again";
        case 6: return "Wait 3 seconds";
        case 7: return "Wait 5 seconds";
        case 8: return "Wait 10 seconds";
        case 10: return "Take a picture (Enter)";
        case 11: return "Record video";
        case 12: return "Record a short GIF";
        case 20: return "Record your voice";
        case 22: return "Record computer sound";
        case 23: return "Show your camera";
        case 25: return "Show the mouse";
        case 26: return "Smoother video";
        case 27: return "3, 2, 1 before start";
        case 28: return "Drag to move";
        default: return "";
    }
}

}  // namespace

namespace layout {

// Picks the screen with the least squared distance to the point, which is 0 inside a screen. With
// no screens known the whole shot serves as one, and a point off the shot gets the first screen.
Rect nearest_screen(const OverlayState& state, int32_t x, int32_t y) {
    if (state.screens.empty()) return {0, 0, shot_w(state), shot_h(state)};
    if (x < 0 || y < 0 || x >= shot_w(state) || y >= shot_h(state)) return state.screens.front();
    size_t best = 0;
    int64_t best_d = 0;
    for (size_t i = 0; i < state.screens.size(); ++i) {
        const Rect s = state.screens[i];
        // The + 1 is there because the right edge is exclusive: for a screen from 0 with width
        // 1920, x = 1919 is at distance 0 and x = 1920 at distance 1.
        const int64_t dx = std::max({int64_t{s.x} - x, int64_t{x} - (int64_t{s.x} + s.w) + 1, int64_t{0}});
        const int64_t dy = std::max({int64_t{s.y} - y, int64_t{y} - (int64_t{s.y} + s.h) + 1, int64_t{0}});
        const int64_t d = dx * dx + dy * dy;
        // A strict comparison leaves ties with the earlier screen.
        if (i == 0 || d < best_d) {
            best = i;
            best_d = d;
        }
    }
    return state.screens[best];
}

// Chooses the screen that holds most of the rectangle. An empty rectangle, or one off all screens,
// overlaps nothing and is placed by its centre through nearest_screen.
Rect screen_for_rect(const OverlayState& state, Rect r) {
    const int32_t cx = num::clamp_to<int32_t>(int64_t{r.x} + r.w / 2);
    const int32_t cy = num::clamp_to<int32_t>(int64_t{r.y} + r.h / 2);
    if (state.screens.empty()) return nearest_screen(state, cx, cy);
    size_t best = 0;
    int64_t best_area = -1;
    for (size_t i = 0; i < state.screens.size(); ++i) {
        const int64_t a = overlap_area(r, state.screens[i]);
        // Unlike nearest_screen, an equal share goes to the later screen.
        if (a >= best_area) {
            best = i;
            best_area = a;
        }
    }
    if (best_area <= 0) return nearest_screen(state, cx, cy);
    return state.screens[best];
}

}  // namespace layout

namespace options_row {

// The first four ids are the capture kinds and must stay four, since option_items puts its group
// gap before index 4.
std::vector<uint32_t> option_ids(bool has_last_area) {
    std::vector<uint32_t> ids{1, 2, 3, 4};
    if (has_last_area) ids.push_back(5);
    ids.insert(ids.end(), {6, 7, 8});
    return ids;
}

// The width has to match the steps in option_items: n buttons of 60, n - 1 gaps of 4, a group gap
// of 12 and 6 of padding at each end. That makes 468 units for 7 buttons and 532 for 8. The row
// follows the pointer's screen, not the selection's.
Rect bar_rect(const OverlayState& state) {
    const float n = static_cast<float>(option_ids(state.last_area.has_value()).size());
    const int32_t w = num::units((n - 1.0f) * 4.0f + 60.0f * n + 12.0f + 12.0f, state.scale);
    const int32_t h = num::units(72, state.scale);
    const Rect s = layout::nearest_screen(state, num::floor_to<int32_t>(state.pointer.x),
                                          num::floor_to<int32_t>(state.pointer.y));
    return {s.x + (s.w - w) / 2, s.y + num::units(24, state.scale), w, h};
}

std::vector<std::pair<uint32_t, Rect>> option_items(const OverlayState& state) {
    const float sc = state.scale;
    const Rect bar = bar_rect(state);
    const int32_t side = num::units(60, sc);
    const int32_t y = bar.y + (bar.h - side) / 2;
    int32_t x = bar.x + num::units(6, sc);
    std::vector<std::pair<uint32_t, Rect>> items;
    const auto ids = option_ids(state.last_area.has_value());
    for (size_t i = 0; i < ids.size(); ++i) {
        // The second group starts here whether its first id is 5 or 6.
        if (i == 4) x += num::units(12, sc);
        items.push_back({ids[i], {x, y, side, side}});
        x += side + num::units(4, sc);
    }
    return items;
}

// Tries below the selection and quick panel together, then above both, then inside the selection's
// lower right corner. With units of one pixel, a selection ending at 900 on a 1080-high screen has
// its panel at 910 to 984, so the bar goes to y = 996 and ends at 1044, within the limit of 1068.
std::optional<Rect> take_bar_rect(const OverlayState& state) {
    if (state.phase != DragPhase::Selected) return std::nullopt;
    const float sc = state.scale;
    int32_t W = num::units(392, sc), H = num::units(48, sc);
    const int32_t g = num::units(12, sc);
    const Rect sel = state.selection;
    const Rect s = layout::screen_for_rect(state, sel);
    const std::optional<Rect> panel = quick::panel_rect(state);
    int32_t top = sel.y, bot = bottom(sel);
    if (panel) {
        top = std::min(top, panel->y);
        bot = std::max(bot, bottom(*panel));
    }
    int32_t x = right(sel) - W;
    int32_t y = 0;
    if (bot + g + H <= bottom(s) - g) {
        y = bot + g;
    } else if (top - g - H >= s.y + g) {
        y = top - g - H;
    } else {
        x = right(sel) - W - g;
        y = bottom(sel) - g - H;
        // The overlap is tested on the clamped rectangle, because that is where the bar would end
        // up. If it hits the panel, the bar moves to the selection's top.
        if (panel && rects_overlap(overlay::clamp_into({x, y, W, H}, s), *panel)) y = sel.y + g;
    }
    return overlay::clamp_into({x, y, W, H}, s);
}

// The last button takes what is left of the bar, so rounding at odd scales leaves no gap at the
// end. At 392 units that is 392 - 2 * 132 = 128.
std::vector<std::pair<uint32_t, Rect>> take_buttons(Rect bar, float scale) {
    const int32_t bw = num::units(128, scale);
    const int32_t step = bw + num::units(4, scale);
    return {{10, {bar.x, bar.y, bw, bar.h}},
            {11, {bar.x + step, bar.y, bw, bar.h}},
            {12, {bar.x + 2 * step, bar.y, bar.w - 2 * step, bar.h}}};
}

// rec_bar_rect and rec_bar_items both read this list, which keeps the bar's width in step with its
// items. Sound items appear for video only, and the narrow pickers need at least two devices.
std::vector<BarSlot> bar_slots(const OverlayState& state) {
    std::vector<BarSlot> slots;
    if (state.kind == CaptureKind::Video) {
        slots.push_back({20, 80});
        if (state.mic_names.size() >= 2) slots.push_back({21, 22});
        slots.push_back({22, 80});
    }
    slots.push_back({23, 80});
    if (state.camera_names.size() >= 2) slots.push_back({24, 22});
    slots.insert(slots.end(), {{25, 80}, {26, 80}, {27, 80}});
    return slots;
}

std::optional<Rect> rec_bar_rect(const OverlayState& state) {
    if (state.phase != DragPhase::Selected || state.countdown_start || state.kind == CaptureKind::Image)
        return std::nullopt;
    const std::optional<Rect> take = take_bar_rect(state);
    if (!take) return std::nullopt;
    const float sc = state.scale;
    const auto slots = bar_slots(state);
    int32_t w = 0;
    // Each width is rounded by itself, just as rec_bar_items does; rounding the sum could differ
    // by some pixels. A GIF bar with one camera has four slots of 80, three gaps of 4 and 12 of
    // padding: 344 units. The list is never empty, so size() - 1 cannot wrap.
    for (const BarSlot& slot : slots) w += num::units(slot.width, sc);
    w += static_cast<int32_t>(slots.size() - 1) * num::units(4, sc) + 2 * num::units(6, sc);
    const int32_t h = num::units(60, sc) + 2 * num::units(6, sc);
    const int32_t g = num::units(8, sc);
    const Rect s = layout::screen_for_rect(state, state.selection);
    const int32_t x = right(*take) - w;
    int32_t y = 0;
    // A take bar above or inside the selection sends this bar upwards first, away from the
    // selection's lower edge; one below it sends this bar further down first. If the preferred
    // side lacks room, the other is used and clamped.
    if (take->y < bottom(state.selection)) {
        y = take->y - g - h >= s.y ? take->y - g - h : bottom(*take) + g;
    } else {
        y = bottom(*take) + g + h <= bottom(s) ? bottom(*take) + g : take->y - g - h;
    }
    return overlay::clamp_into({x, y, w, h}, s);
}

std::vector<std::pair<uint32_t, Rect>> rec_bar_items(const OverlayState& state, Rect bar) {
    const float sc = state.scale;
    std::vector<std::pair<uint32_t, Rect>> items;
    int32_t x = bar.x + num::units(6, sc);
    const int32_t y = bar.y + num::units(6, sc), h = num::units(60, sc);
    for (const BarSlot& slot : bar_slots(state)) {
        const int32_t w = num::units(slot.width, sc);
        items.push_back({slot.id, {x, y, w, h}});
        x += w + num::units(4, sc);
    }
    return items;
}

std::optional<Rect> camera_item_rect(const OverlayState& state) {
    if (state.kind == CaptureKind::Image || state.phase != DragPhase::Selected || !state.rec.webcam)
        return std::nullopt;
    return overlay::camera_rect(state.selection, state.rec.webcam_pos);
}

// Order matters: item_at searches from the back, so where controls overlap the later entry wins,
// for example a recording-bar item over the camera bubble. During a countdown the list is empty
// and no control can be hit.
std::vector<LabeledRect> hint_items(const OverlayState& state) {
    std::vector<LabeledRect> items;
    if (state.countdown_start) return items;
    for (const auto& [id, r] : option_items(state)) items.push_back({option_label(id), r, id});
    if (const auto take = take_bar_rect(state)) {
        for (const auto& [id, r] : take_buttons(*take, state.scale)) items.push_back({option_label(id), r, id});
    }
    if (const auto cam = camera_item_rect(state)) items.push_back({option_label(28), *cam, 28});
    if (const auto bar = rec_bar_rect(state)) {
        for (const auto& [id, r] : rec_bar_items(state, *bar)) items.push_back({option_label(id), r, id});
    }
    if (const auto panel = quick::panel_rect(state)) {
        // This must be the same cap as in panel_items, as the ids after the tools depend on it.
        // With 8 tools, copy is 48, undo 49 and close 50.
        const uint32_t n = std::min<uint32_t>(state.quick_tools.n, 8);
        for (const quick::PanelItem& item : quick::panel_items(state, panel->x, panel->y).items) {
            const char* label = "";
            if (item.id == 40 + n) label = "Copy and close (Enter)";
            else if (item.id == 41 + n) label = "Undo (Ctrl+Z)";
            else if (item.id == 42 + n) label = "Close (Esc)";
            else label = quick::tool_tip(item.tool);
            items.push_back({label, item.rect, item.id});
        }
    }
    return items;
}

std::pair<bool, uint32_t> item_at(const OverlayState& state, float x, float y) {
    const int32_t px = num::floor_to<int32_t>(x), py = num::floor_to<int32_t>(y);
    const auto items = hint_items(state);
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        const Rect r = it->rect;
        if (px >= r.x && py >= r.y && int64_t{px} < int64_t{r.x} + r.w && int64_t{py} < int64_t{r.y} + r.h)
            return {true, it->id};
    }
    return {false, 0};
}

}  // namespace options_row

namespace quick {

// The width adds up what panel_items lays out: n tools, three fixed buttons, their gaps, the
// padding and 9 units around the divider when there are tools. Three tools give 20 + 9 + 360 + 14
// = 403 units. The panel goes below the selection, else above, else inside its bottom.
std::optional<Rect> panel_rect(const OverlayState& state) {
    if (state.kind != CaptureKind::Image) return std::nullopt;
    if (state.phase != DragPhase::Selected && state.phase != DragPhase::Dragging) return std::nullopt;
    if (state.countdown_start || state.selection.w <= 0 || state.selection.h <= 0) return std::nullopt;
    const float sc = state.scale;
    const int32_t b = num::units(60, sc), gap = num::units(4, sc), pad = num::units(7, sc);
    const int32_t n = static_cast<int32_t>(std::min<uint32_t>(state.quick_tools.n, 8));
    const int32_t extra = n > 0 ? num::units(4, sc) + num::units(5, sc) : 0;
    const int32_t w = (n + 2) * gap + extra + (n + 3) * b + 2 * pad;
    const int32_t h = b + 2 * pad;
    const Rect sel = state.selection;
    const Rect s = layout::screen_for_rect(state, sel);
    const int32_t g = num::units(10, sc);
    int32_t y = 0;
    if (bottom(sel) + g + h <= bottom(s)) y = bottom(sel) + g;
    else if (sel.y - g - h >= s.y) y = sel.y - g - h;
    else y = bottom(sel) - g - h;
    const int32_t x = sel.x + (sel.w - w) / 2;
    return overlay::clamp_into({x, y, w, h}, s);
}

// x and y are the panel's top left corner, as panel_rect returns it. Undo is placed before copy
// although its id is the higher one, so position must not be inferred from the id.
PanelLayout panel_items(const OverlayState& state, int32_t x, int32_t y) {
    const float sc = state.scale;
    const int32_t b = num::units(60, sc), gap = num::units(4, sc), pad = num::units(7, sc);
    const uint32_t n = std::min<uint32_t>(state.quick_tools.n, 8);
    PanelLayout out;
    int32_t bx = x + pad;
    const int32_t by = y + pad;
    for (uint32_t i = 0; i < n; ++i) {
        out.items.push_back({40 + i, static_cast<uint8_t>(state.quick_tools.list[i]), {bx, by, b, b}});
        bx += b + gap;
    }
    if (n > 0) {
        // Left edge of the last tool. The divider and the fixed buttons are measured from it, and
        // the 4 + 5 units added must equal extra in panel_rect.
        const int32_t last = bx - b - gap;
        out.divider = {true,
                       {last + b + gap + num::units(2, sc), by + num::units(6, sc),
                        std::max(1, num::round_to<int32_t>(sc)), b - 2 * num::units(6, sc)}};
        bx = last + b + gap + num::units(4, sc) + num::units(5, sc);
    }
    out.items.push_back({41 + n, undo_button, {bx, by, b, b}});
    bx += b + gap;
    out.items.push_back({40 + n, copy_button, {bx, by, b, b}});
    bx += b + gap;
    out.items.push_back({42 + n, close_button, {bx, by, b, b}});
    return out;
}

// hint_items handles undo, copy and close by id before it asks here, so only drawing tools need a
// text.
const char* tool_tip(uint8_t tool) {
    switch (static_cast<Tool>(tool)) {
        case Tool::Arrow: return "Draw an arrow (A)";
        case Tool::Box: return "Draw a box (R)";
        case Tool::Pen: return "Draw freehand (P)";
        case Tool::Marker: return "Highlight (H)";
        case Tool::Text: return "Type text (T)";
        case Tool::Step: return "Numbered steps (N)";
        case Tool::Blur: return "Blur to hide (B)";
        case Tool::Callout: return "Speech bubble (K)";
        default: return "";
    }
}

}  // namespace quick
