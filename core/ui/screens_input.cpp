/*
 * Works out where clickable things sit in several windows and which of them a point hits. The hit
 * tests call the layout functions again with the same scroll, area and scale instead of keeping
 * rectangles, so a caller must pass the values it drew with. Positions are summed in 64 bits and
 * clamped to 32 only when a rectangle is made. The strip functions share one set of measures from
 * strip_units, which keeps rows, hits and the scroll limit in agreement.
 */
#include "core/ui/screens_input.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "core/base/num.hpp"
#include "core/raster/font.hpp"
#include "core/ui/layout.hpp"
#include "core/ui/rec_bar.hpp"
#include "core/ui/screen_paint.hpp"
#include "core/ui/ui_px.hpp"

namespace {

using ui_px::to_i32;

// The right and bottom edges are outside, so two rectangles that touch never both hold the same
// point.
bool holds(const Rect& r, int64_t px, int64_t py) {
    return px >= r.x && px < int64_t{r.x} + r.w && py >= r.y && py < int64_t{r.y} + r.h;
}

struct StripUnits {
    int64_t row = 0;
    int64_t gap = 0;
    int64_t bottom = 0;
};

StripUnits strip_units(float scale) {
    return {num::units(104.0f, scale), num::units(8.0f, scale), num::units(56.0f, scale)};
}

}  // namespace

namespace screens {

BannerLayout layout_banner(const BannerInput& in) {
    const float s = num::effective_scale(in.scale);
    const float tw = screens::text_width(FontId::Regular, in.text, 15.0f * s);
    // The banner has room for one button, so the first flag in this order wins: a toast with both
    // download and undo set offers "Download". With no flag set the label stays empty and no
    // button is laid out.
    std::string_view label;
    if (in.download) label = "Download";
    else if (in.disk_full) label = "Free up space";
    else if (in.undo) label = "Undo";
    else if (in.retry) label = "Try again";
    const float bw = label.empty() ? 0.0f : screens::text_width(FontId::Bold, label, 15.0f * s);
    const float margin = in.editor_window || in.item_selected ? 104.0f : 24.0f;
    const int64_t h = num::units(44.0f, s);
    const int64_t y = int64_t{in.height} - (num::units(margin, s) + h);
    BannerLayout out;
    out.button_label = label;
    if (!label.empty()) {
        // The width is 20 units of margin on both sides, the text, a gap of 16 and the label. At
        // scale 1 a text of 100 and a label of 50 give 206.
        const int64_t w = num::ceil_to<int32_t>(40.0f * s + tw + 16.0f * s + bw);
        const int64_t x = (int64_t{in.width} - w) / 2;
        out.rect = Rect{to_i32(x), to_i32(y), to_i32(w), to_i32(h)};
        const int64_t bwid = int64_t{num::ceil_to<int32_t>(bw)} + num::units(16.0f, s);
        // The button reaches 8 units past its label on both sides, and the label ends 20 units
        // before the banner's edge. In the example of 206 the button is 66 wide and starts at 128,
        // so the label covers 136 to 186.
        const int64_t bx = x + w - bwid - num::saturate<int32_t>(20.0f * s) + num::units(8.0f, s);
        out.button = Rect{to_i32(bx), to_i32(y + num::units(6.0f, s)), to_i32(bwid), to_i32(h - num::units(12.0f, s))};
    } else {
        const int64_t w = num::ceil_to<int32_t>(40.0f * s + tw);
        out.rect = Rect{to_i32((int64_t{in.width} - w) / 2), to_i32(y), to_i32(w), to_i32(h)};
    }
    return out;
}

// Squares are placed from the right edge leftwards, so "Throw away" keeps its place whichever
// optional buttons are present. The vector's order is not the order on screen.
std::vector<LabeledRect> layout_rec_bar(const RecBarState& bar) {
    const float s = num::effective_scale(bar.scale);
    const int64_t o = num::units(48.0f, s), g = num::units(4.0f, s);
    const int64_t bar_h = std::min<int64_t>(bar.height, num::units(64.0f, s));
    const int64_t right = int64_t{bar.width} - num::units(8.0f, s);
    const int64_t top = (bar_h - o) / 2;
    const auto square = [&](int64_t x) { return Rect{to_i32(x), to_i32(top), to_i32(o), to_i32(o)}; };

    std::vector<LabeledRect> items;
    items.push_back({bar.paused ? "Resume" : "Pause", square(right - 3 * o - 2 * g), rec_bar_item::pause});
    const std::string stop =
        bar.key ? fmt::format("Stop and save ({})", bar.key->to_text(hotkeys::uses_command_key())) : "Stop and save";
    items.push_back({stop, square(right - 2 * o - g), rec_bar_item::stop});
    items.push_back({"Throw away", square(right - o), rec_bar_item::discard});
    if (bar.camera != 2)
        items.push_back({bar.camera == 0 ? "Show camera" : "Hide camera",
                         square(right - 4 * o - 3 * g - num::units(12.0f, s)), rec_bar_item::camera});
    if (bar.mic != 2) {
        // The number of items so far picks the next free slot, so the camera has to be added
        // before the microphone. With a camera k is 4 and this is the fifth square from the right;
        // without one k is 3 and it takes the slot the camera would have had.
        const int64_t k = static_cast<int64_t>(items.size());
        items.push_back({bar.mic == 0 ? "Mute mic" : "Unmute mic",
                         square(right - (k + 1) * o - k * g - num::units(12.0f, s)), rec_bar_item::mic});
    }
    if (bar.mic_notice == 2) {
        const int64_t bw = num::ceil_to<int32_t>(68.0f * s + screens::text_width(FontId::Bold, "Turn on", 15.0f * s));
        const int64_t bh = num::units(28.0f, s), top_strip = num::units(64.0f, s);
        // Centred in the part of the window below the 64-unit bar, then lifted by 4 units.
        const int64_t y = top_strip + (int64_t{bar.height} - bh - top_strip) / 2 - num::units(4.0f, s);
        items.push_back({"Open mic settings",
                         Rect{to_i32(int64_t{bar.width} - num::units(24.0f, s) - bw), to_i32(y), to_i32(bw), to_i32(bh)},
                         rec_bar_item::mic_settings});
    }
    return items;
}

std::vector<RecentRow> layout_recent_rows(int32_t scroll, Rect area, std::span<const uint64_t> ids, float scale) {
    const StripUnits u = strip_units(scale);
    // Rows end above the bottom 72 units at scale 1: a gap, the 56-unit button zone and another
    // gap.
    const int64_t bottom = int64_t{area.y} + std::max<int64_t>(0, int64_t{area.h} - (2 * u.gap + u.bottom));
    std::vector<RecentRow> rows;
    for (size_t i = 0; i < ids.size(); ++i) {
        const int64_t ry = int64_t{area.y} + u.gap + static_cast<int64_t>(i) * (u.row + u.gap) - scroll;
        // Rows that are partly in view are kept whole and only those fully outside are dropped. At
        // scale 1 and scroll 120 the first row covers -112 to -8 from the area's top and is
        // skipped, while the second starts at 0.
        if (ry + u.row <= area.y || ry >= bottom) continue;
        rows.push_back({ids[i], Rect{to_i32(int64_t{area.x} + u.gap), to_i32(ry),
                                     to_i32(std::max<int64_t>(0, int64_t{area.w} - 2 * u.gap)), to_i32(u.row)}});
    }
    return rows;
}

std::pair<bool, uint64_t> hit_recent_row(int32_t scroll, Rect area, std::span<const uint64_t> ids, float scale,
                                         float x, float y) {
    const StripUnits u = strip_units(scale);
    const int64_t px = num::saturate<int32_t>(x), py = num::saturate<int32_t>(y);
    const int64_t rows_h = std::max<int64_t>(0, int64_t{area.h} - u.bottom - 2 * u.gap);
    // Row rectangles are not cut at the end of the visible part, so without this test the hidden
    // lower part of the last row would take clicks meant for the zone below it.
    if (px < area.x || px >= int64_t{area.x} + area.w || py < area.y || py >= int64_t{area.y} + rows_h) return {false, 0};
    for (const RecentRow& row : layout_recent_rows(scroll, area, ids, scale))
        if (holds(row.rect, px, py)) return {true, row.id};
    return {false, 0};
}

// The scroll at which the last row and its gap just reach the end of the visible part. At scale 1,
// 10 rows need 8 + 10 * 112 = 1128 pixels; a height of 600 shows 528 of them, so the limit is 600.
// Content that fits gives 0.
int32_t recent_max_scroll(int32_t height, size_t rows, float scale) {
    const StripUnits u = strip_units(scale);
    const int64_t visible = int64_t{height} - (2 * u.gap + u.bottom);
    const int64_t content = u.gap + static_cast<int64_t>(std::min<size_t>(rows, 1u << 20)) * (u.row + u.gap);
    return to_i32(std::max<int64_t>(0, content - std::max<int64_t>(0, visible)));
}

LabeledRect keys_system_row(bool mackeys_on, Rect area, float scale) {
    const float s = num::effective_scale(scale);
    const std::string label = mackeys_on ? "Give keys back to Mac" : "Use Cmd+Shift+3, 4, 5";
    const std::vector<LabeledRect> items = layout_keys_screen(area, s);
    // Depends on the third item of layout_keys_screen being "Reset". With fewer items the empty
    // rectangle puts the row near the window's top.
    const Rect reset = items.size() > 2 ? items[2].rect : Rect{};
    const int64_t w = num::ceil_to<int32_t>(screens::text_width(FontId::Bold, label, 15.0f * s) + 68.0f * s);
    const int64_t h = num::round_to<int32_t>(44.0f * s);
    const int64_t y = int64_t{reset.y} + reset.h + num::round_to<int32_t>(16.0f * s);
    const int64_t x = int64_t{area.x} + (int64_t{area.w} - w) / 2;
    return {label, Rect{to_i32(x), to_i32(y), to_i32(w), to_i32(h)}, 5};
}

// An empty mackeys_shown means the row is absent, and a value tells which label it carries. That
// value matters for the hit too, because the row's width follows its label. The screen's own items
// are tried first and win where they overlap the row.
std::optional<uint32_t> keys_screen_hit(std::optional<bool> mackeys_shown, Rect area, float scale, float x, float y) {
    const int64_t px = num::saturate<int32_t>(x), py = num::saturate<int32_t>(y);
    for (const LabeledRect& item : layout_keys_screen(area, scale))
        if (holds(item.rect, px, py)) return item.id;
    if (mackeys_shown && holds(keys_system_row(*mackeys_shown, area, scale).rect, px, py)) return 5;
    return std::nullopt;
}

}  // namespace screens
