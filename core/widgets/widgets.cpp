/*
 * Computes the places and colours of shared controls and paints them. Lengths are design units
 * multiplied by the scale s. The integer layouts add up in 64 bits and narrow to 32 only when a
 * Rect is built, so large coordinates clamp instead of overflowing. The painters take their places
 * from tile_icon_place and place_tip, and Dialog::hit_test runs Dialog::layout again, so a change
 * to a layout function reaches its users here together.
 */
#include "core/widgets/widgets.hpp"

#include <algorithm>

#include "core/base/num.hpp"
#include "core/raster/font.hpp"

namespace {

int32_t round_i(float v) { return num::round_to<int32_t>(v); }
int32_t trunc_i(float v) { return num::saturate<int32_t>(v); }
int32_t clamp_i(int64_t v) { return num::clamp_to<int32_t>(v); }

float width_in(FontId id, std::string_view text, float size) {
    return font::embedded_font(id).text_width(text, size);
}

// Moves each of the four bytes 8% of the way to 255. 0xFFFF3B30 becomes 0xFFFF4B41, and a full
// alpha stays full.
Color lighten(Color c) {
    Color out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const float v = static_cast<float>((c >> shift) & 0xFF);
        out |= static_cast<Color>(num::round_to<uint8_t>(v + (255.0f - v) * 0.08f)) << shift;
    }
    return out;
}

}  // namespace

namespace widgets {

ButtonColors button_colors(const ButtonState& st, const Palette& p) {
    const bool active = st.hover || st.pressed;
    // The order of the tests sets the precedence: disabled beats danger, and danger beats primary.
    // For the rest, pressed beats selected and selected beats hover, so a selected button looks
    // the same when hovered.
    if (st.disabled) return {0, p.text_dim};
    if (st.danger) return {active ? lighten(p.danger) : p.danger, 0xFFFFFFFF};
    if (st.primary) return {active ? p.accent_hover : p.accent, p.on_accent};
    Color bg = 0;
    if (st.pressed) bg = p.control_pressed;
    else if (st.selected) bg = p.accent_soft;
    else if (st.hover) bg = p.control_hover;
    const Color fg = st.alt_text ? p.text_secondary : st.selected ? p.accent : p.text;
    return {bg, fg};
}

IconPlace tile_icon_place(Rect rect, bool has_label, float s) {
    const float h = static_cast<float>(rect.h);
    const float x = static_cast<float>(rect.x);
    const float w = static_cast<float>(rect.w);
    const float y = static_cast<float>(rect.y);
    if (!has_label) return {x + (w - 24.0f * s) / 2.0f, y + (h - 24.0f * s) / 2.0f, 24.0f * s};
    // The 23 units are the 4-unit gap, the 13-unit label and 6 to spare. At s = 1 a tile 40 high
    // gets an icon of 17, with 3 left above and below the group. Below a height of 37 the icon
    // stays at 14 and the group starts to use up the spare room.
    const float size = std::max(std::min(24.0f * s, h - 23.0f * s), 14.0f * s);
    return {x + (w - size) / 2.0f, y + (h - size - 4.0f * s - 13.0f * s) / 2.0f, size};
}

void draw_tile_button(Canvas& canvas, Rect rect, Icon icon, std::string_view label, const ButtonState& state, float s,
                      const Palette& palette) {
    const auto [bg, fg] = button_colors(state, palette);
    // Any colour above 0x00FFFFFF has a non-zero alpha; a button without a background skips the
    // fill.
    if (bg > 0x00FFFFFF) canvas.fill_round_rect(rect, bg, std::min(12.0f * s, static_cast<float>(rect.h) / 2.0f));
    const IconPlace place = tile_icon_place(rect, !label.empty(), s);
    canvas.draw_icon(icon, fg, place.x, place.y, place.size);
    if (label.empty()) return;
    const FontId font = state.selected || state.primary ? FontId::Bold : FontId::Regular;
    const float size = 13.0f * s;
    const float tw = width_in(font, label, size);
    const float centre_x = static_cast<float>(rect.x) + static_cast<float>(rect.w) / 2.0f;
    // The y passed is the middle of the label: the gap of 4 below the icon plus half of the
    // 13-unit text.
    canvas.draw_text(label, font, fg, centre_x - tw / 2.0f, place.y + place.size + 4.0f * s + 6.5f * s, size);
}

void draw_pill_button(Canvas& canvas, Rect rect, Icon icon, std::string_view label, const ButtonState& state, float s,
                      const Palette& palette) {
    const auto [bg, fg] = button_colors(state, palette);
    const float x = static_cast<float>(rect.x);
    const float y = static_cast<float>(rect.y);
    const float w = static_cast<float>(rect.w);
    const float h = static_cast<float>(rect.h);
    Color fill = bg;
    // A pill at rest gets the control colour where a tile would stay without a background.
    // Disabled pills keep the transparent one.
    if (bg <= 0x00FFFFFF && !state.disabled && !state.danger) fill = palette.control;
    canvas.fill_round_rect(rect, fill, h / 2.0f);
    const float size = 15.0f * s;
    const float tw = width_in(FontId::Bold, label, size);
    // Icon, gap and label are centred as one group. At s = 1, a width of 200 and a text of 72 the
    // group is 100 wide, so the icon starts at 50 and the text at 78.
    const float start = x + (w - (tw + 20.0f * s + 8.0f * s)) / 2.0f;
    canvas.draw_icon(icon, fg, start, y + (h - 20.0f * s) / 2.0f, 20.0f * s);
    canvas.draw_text(label, FontId::Bold, fg, start + 28.0f * s, y + h / 2.0f, size);
}

Rect place_tip(Rect anchor, int32_t window_w, int32_t window_h, float text_width, float s) {
    const int64_t th = round_i(30.0f * s);
    // Rounding up keeps the bubble at least as wide as the text with 12 units on either side.
    const int64_t tw = num::ceil_to<int32_t>(24.0f * s + text_width);
    const int64_t g = round_i(8.0f * s);
    const int64_t m = round_i(4.0f * s);
    const int64_t r = std::max<int64_t>(int64_t{window_w} - m - tw, 0);
    int64_t x;
    int64_t y;
    // The tip goes to the right only if the control is also taller than the bubble. At s = 1 a
    // control at x 0, 48 wide and 48 high, puts it at x 56, 9 below the control's top.
    if (anchor.x < g && int64_t{anchor.h} - th > 0) {
        x = int64_t{anchor.x} + anchor.w + g;
        y = anchor.y + (int64_t{anchor.h} - th) / 2;
    } else {
        y = int64_t{anchor.y} + anchor.h + g;
        // At s = 1 in a window 600 high, a control at y 560 with height 30 would put the bubble at
        // 598 to 628, so it moves up to 522. If there is no room above either, it stops at 0 and
        // may cover the control.
        if (y + th > window_h) y = anchor.y - th - g;
        y = std::max<int64_t>(y, 0);
        x = anchor.x + int64_t{anchor.w} / 2 - tw / 2;
        // In a window narrower than the bubble plus both margins the bounds
        // cross; the left margin wins so that the start of the text shows.
        x = std::max(std::min(x, r), m);
    }
    return Rect{clamp_i(x), clamp_i(y), clamp_i(tw), clamp_i(th)};
}

void draw_tip(Canvas& canvas, Rect anchor, std::string_view text, int32_t window_w, int32_t window_h, float s,
              const Palette& palette) {
    if (text.empty()) return;
    const float size = 13.0f * s;
    const float tw = width_in(FontId::Regular, text, size);
    const Rect r = place_tip(anchor, window_w, window_h, tw, s);
    // At small scales the blur would round to 0, so it is held at 1 or more.
    const uint32_t blur = static_cast<uint32_t>(std::max(round_i(8.0f * s), 1));
    canvas.draw_shadow(r, blur, palette.shadow, 8.0f * s);
    canvas.fill_round_rect(r, palette.text, 8.0f * s);
    canvas.draw_text(text, FontId::Regular, palette.background,
                     static_cast<float>(r.x) + static_cast<float>(r.w) / 2.0f - tw / 2.0f,
                     static_cast<float>(r.y) + static_cast<float>(r.h) / 2.0f, size);
}

// The negation of video_session::is_gif_name, written out again here; a change to one has to be
// made in the other to keep them opposite.
bool is_not_gif_path(std::string_view name) {
    if (name.size() < 4) return true;
    std::string tail(name.substr(name.size() - 4));
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return tail != ".gif";
}

}  // namespace widgets

std::vector<DialogItem> Dialog::layout(Rect area, float s) const {
    std::vector<DialogItem> items;
    {
        int64_t w;
        int64_t h = round_i(104.0f * s);
        // Absent keys and an empty list differ: the first gives a square of 132 units, the second
        // a row of width 0.
        if (!keys) {
            w = h = round_i(132.0f * s);
        } else {
            w = 0;
            for (const auto& label : *keys) w += trunc_i(std::max(width_in(FontId::Bold, label, 34.0f * s) + 56.0f * s, 104.0f * s));
            // There is one gap fewer than there are caps. Two caps of the least width at s = 1
            // give 104 + 104 + 16 = 224. For an empty list the count would come out as minus one,
            // hence the test.
            if (!keys->empty()) w += int64_t{round_i(16.0f * s)} * static_cast<int64_t>(keys->size() - 1);
        }
        const int64_t x = area.x + (int64_t{area.w} - w) / 2;
        // The row's middle sits at 44% of the height, a little above the centre.
        const int64_t y = area.y + int64_t{area.h} * 44 / 100 - h / 2;
        items.push_back({DialogItem::KeyRow, Rect{clamp_i(x), clamp_i(y), clamp_i(w), clamp_i(h)}});
    }
    // Set even without a main button, because the small buttons are placed from it. Of the 176
    // units, 84 go to the main button, 20 to the gap and 44 to the small buttons, which leaves 28
    // below.
    const int64_t main_y = int64_t{area.y} + area.h - round_i(176.0f * s);
    const int64_t main_h = round_i(84.0f * s);
    if (!main_label.empty()) {
        const int64_t natural = std::max<int64_t>(trunc_i(width_in(FontId::Bold, main_label, 28.0f * s) + 96.0f * s),
                                                  round_i(360.0f * s));
        // The limit from the area is applied last, so in a narrow area it wins over the least
        // width of 360 units.
        const int64_t w = std::min<int64_t>(int64_t{area.w} - round_i(48.0f * s), natural);
        const int64_t x = area.x + (int64_t{area.w} - w) / 2;
        items.push_back({DialogItem::MainButton, Rect{clamp_i(x), clamp_i(main_y), clamp_i(w), clamp_i(main_h)}});
    }
    std::vector<std::pair<uint32_t, int64_t>> small;
    // button_b is added first and so stands to the left of button_a.
    if (!button_b.empty()) small.emplace_back(DialogItem::ButtonB, trunc_i(width_in(FontId::Regular, button_b, 18.0f * s) + 32.0f * s));
    if (!button_a.empty()) small.emplace_back(DialogItem::ButtonA, trunc_i(width_in(FontId::Regular, button_a, 18.0f * s) + 32.0f * s));
    if (!small.empty()) {
        const int64_t gap = round_i(24.0f * s);
        int64_t total = gap * static_cast<int64_t>(small.size() - 1);
        for (const auto& [kind, w] : small) total += w;
        int64_t x = area.x + (int64_t{area.w} - total) / 2;
        const int64_t y = main_y + main_h + round_i(20.0f * s);
        const int32_t h = round_i(44.0f * s);
        for (const auto& [kind, w] : small) {
            items.push_back({kind, Rect{clamp_i(x), clamp_i(y), clamp_i(w), h}});
            x += w + gap;
        }
    }
    return items;
}

std::optional<uint32_t> Dialog::hit_test(Rect area, float s, float x, float y) const {
    const int64_t px = trunc_i(x);
    const int64_t py = trunc_i(y);
    // The layout is computed afresh, so area and s must be the ones used for drawing, or the hits
    // miss the painted shapes.
    for (const auto& item : layout(area, s)) {
        if (item.kind == DialogItem::KeyRow && !keys) continue;
        const Rect& r = item.rect;
        if (px >= r.x && px < int64_t{r.x} + r.w && py >= r.y && py < int64_t{r.y} + r.h) return item.kind;
    }
    return std::nullopt;
}

TileGrid TileGrid::layout(Rect area, size_t n, float s) {
    // At least one column, even for n = 0, because cols is a divisor below.
    const int64_t cols = n == 0 ? 1 : static_cast<int64_t>(std::min<size_t>(n, 3));
    const int64_t count = static_cast<int64_t>(std::min<size_t>(n, 6));
    const int64_t rows = count <= 3 ? 1 : 2;
    const int64_t pad = round_i(16.0f * s);
    const int64_t head = round_i(48.0f * s);
    const int64_t max_w = round_i(320.0f * s);
    const int64_t iw = std::max<int64_t>(int64_t{area.w} - 2 * pad, 0);
    const int64_t foot_w = round_i(160.0f * s);

    TileGrid grid;
    grid.header = Rect{clamp_i(area.x + pad), clamp_i(area.y + pad), clamp_i(iw), clamp_i(head)};
    grid.footer = Rect{clamp_i(area.x + (area.w - foot_w) / 2), clamp_i(int64_t{area.y} + area.h - head - pad),
                       clamp_i(foot_w), clamp_i(head)};
    // The four pads lie above and below the header and above and below the footer.
    const int64_t fh = std::max<int64_t>(int64_t{area.h} - 2 * head - 4 * pad, 0);
    // Tiles are sized by width first and shrunk to the height if needed. At s = 1 with four tiles
    // in 1000x700, the width gives 312x175 and each row has room for 262, so that stands. At a
    // height of 400 a row has 112, and the tiles become 199x112.
    int64_t tw = std::min(max_w, (iw - (cols - 1) * pad) / cols);
    int64_t th = tw * 9 / 16;
    const int64_t fit = (fh - (rows - 1) * pad) / rows;
    if (fit < th) {
        th = fit;
        tw = th * 16 / 9;
    }
    // A tiny area can make the sizes zero or negative; tiles keep at least 1 by 1.
    tw = std::max<int64_t>(tw, 1);
    th = std::max<int64_t>(th, 1);
    // The grid is centred as a block of full rows, so a short second row starts at the left, under
    // the first tile.
    const int64_t x0 = area.x + pad + (iw - (cols - 1) * pad - cols * tw) / 2;
    const int64_t y0 = area.y + 2 * pad + head + (fh - (rows - 1) * pad - rows * th) / 2;
    for (int64_t k = 0; k < count; ++k) {
        grid.tiles.push_back(Rect{clamp_i(x0 + (tw + pad) * (k % cols)), clamp_i(y0 + (th + pad) * (k / cols)),
                                  clamp_i(tw), clamp_i(th)});
    }
    return grid;
}
