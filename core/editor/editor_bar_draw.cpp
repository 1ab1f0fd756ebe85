// Painting the editor's controls over the canvas: the tool column, the bottom
// bar, the one open tray and the hover tip, each item at its laid-out place.
#include <algorithm>
#include <array>
#include <string>

#include "core/base/num.hpp"
#include "core/editor/editor.hpp"
#include "core/editor/editor_bar.hpp"
#include "core/editor/editor_view.hpp"
#include "core/raster/font.hpp"
#include "core/raster/icons.hpp"
#include "core/widgets/widgets.hpp"

namespace editor_view {
namespace {

float f(int64_t v) { return static_cast<float>(v); }

struct Face {
    std::string_view caption;
    Icon icon;
};

// Draws single items for draw_controls. It holds references to the canvas, state and palette, so
// it must not outlive them. Lengths that may be fractional are multiplied by s directly, while u
// gives whole pixels.
struct Painter {
    Canvas& canvas;
    const EditorState& state;
    const Palette& palette;
    float s;

    int32_t u(float n) const { return num::units(n, s); }

    // Fills in hover and pressed from the tip's item ids; an empty id matches nothing. Callers add
    // selected, primary or disabled to the returned copy.
    ButtonState flags(uint32_t id) const {
        ButtonState st;
        st.hover = state.tip.hovered && *state.tip.hovered == id;
        st.pressed = state.tip.pressed_item && *state.tip.pressed_item == id;
        return st;
    }

    void tile(const LabeledRect& item, Face face, ButtonState st) const {
        widgets::draw_tile_button(canvas, item.rect, face.icon, face.caption, st, s, palette);
    }
    void card(Rect r) const { canvas.fill_round_rect(r, palette.panel, 12.0f * s); }
    // The card has to go down first, or it would cover the icon and caption.
    void card_tile(const LabeledRect& item, Face face, ButtonState st) const {
        card(item.rect);
        tile(item, face, st);
    }

    void ring(float cx, float cy, float r, float width, Color color) const {
        canvas.stroke_path(Path::ellipse(cx, cy, r, r), color, BlendMode::Normal,
                           {{}, width, LineCap::Round, LineJoin::Round});
    }

    // The circle is inset by 3 units to leave room for the accent ring at the full radius. For a
    // 28 unit square that is radius 11 inside a ring of 14.
    void picked(Rect r) const {
        if (!state.picked_color) return;
        const float cx = f(r.x + r.w / 2), cy = f(r.y + r.h / 2);
        const float radius = f(r.w / 2 - u(3));
        canvas.fill_circle(*state.picked_color, cx, cy, radius);
        ring(cx, cy, radius, s, palette.border);
        if (*state.picked_color == state.style.color) ring(cx, cy, f(r.w / 2), 2.0f * s, palette.accent);
    }

    // Shows the size step as a knob on a track that is inset 10 units at both ends, so the knob of
    // radius 10 stays inside the box at either extreme.
    void slider(Rect r) const {
        // Steps 1 to 10 map to 0 to 1. Step 3 gives 2 / 9 = 0.22, which puts the knob about 17
        // units along the 76 unit track of a 96 unit box. Converting to float before subtracting
        // keeps a step of 0 from wrapping around; the clamp then makes it 0.
        const float t = std::clamp((static_cast<float>(state.style.size) - 1.0f) / 9.0f, 0.0f, 1.0f);
        const float x = f(r.x), w = f(r.w);
        const float cy = f(r.y) + f(r.h) / 2.0f;
        const Rect track{num::saturate<int32_t>(x + 10.0f * s), num::saturate<int32_t>(cy - 2.0f * s),
                         num::saturate<int32_t>(w - 20.0f * s), num::saturate<int32_t>(std::max(4.0f * s, 1.0f))};
        canvas.fill_round_rect(track, palette.border, 2.0f * s);
        const float kx = x + 10.0f * s + t * (w - 20.0f * s);
        // The accent part runs from the start of the track to the knob's centre, and the knob
        // drawn afterwards hides its end.
        canvas.fill_round_rect({track.x, track.y, num::saturate<int32_t>(kx - x - 10.0f * s), track.h}, palette.accent,
                               2.0f * s);
        canvas.fill_circle(palette.panel, kx, cy, 10.0f * s);
        ring(kx, cy, 10.0f * s, s, palette.border);
        // The dot in the current colour grows with the step but stops at radius 8, leaving a rim
        // of the panel-coloured knob. Step 1 gives 6, step 3 about 6.9, and from step 6 on the cap
        // applies.
        canvas.fill_circle(state.style.color, kx, cy, std::min((4.0f * t + 6.0f) * s, 8.0f * s));
    }

    void look_button(const LabeledRect& item) const {
        const Rect& r = item.rect;
        // Item 600 keeps the current look. It shows as selected when a saved look already has the
        // same colour and size.
        if (item.id == 600) {
            ButtonState st = flags(item.id);
            st.selected = std::find(state.saved_looks.begin(), state.saved_looks.end(), state.style) !=
                          state.saved_looks.end();
            const auto [bg, fg] = widgets::button_colors(st, palette);
            // A background with zero alpha means there is nothing to fill, so the bar shows
            // through.
            if (bg >> 24) canvas.fill_round_rect(r, bg, std::min(12.0f * s, f(r.h) / 2.0f));
            canvas.draw_icon(43, fg, f(r.x) + (f(r.w) - 24.0f * s) / 2.0f, f(r.y) + (f(r.h) - 24.0f * s) / 2.0f,
                             24.0f * s);
            return;
        }
        // Ids from 601 count through saved_looks, newest first. The bounds check covers an id
        // without a saved look behind it.
        const size_t k = item.id - 601;
        if (k >= state.saved_looks.size()) return;
        const MarkStyle& look = state.saved_looks[k];
        const float cx = f(r.x + r.w / 2), cy = f(r.y + r.h / 2);
        const float R = f(r.w / 2);
        canvas.fill_circle(palette.panel, cx, cy, R - 2.0f * s);
        ring(cx, cy, R - 2.0f * s, s, flags(item.id).hover ? palette.text : palette.border);
        // The dot's share of the inner radius follows the size step: 0.415 at step 1 and 1.0 at
        // step 10. The colour is forced opaque for this preview, while the comparison below uses
        // the look as stored.
        canvas.fill_circle(look.color | 0xFF000000u, cx, cy,
                           (0.065f * static_cast<float>(look.size) + 0.35f) * (R - 4.0f * s));
        if (look == state.style) ring(cx, cy, R, 2.0f * s, palette.accent);
    }

    void stamp_tile(const LabeledRect& item) const {
        const Rect& r = item.rect;
        // Items 440 to 447 are the stamp kinds 0 to 7, and 448 is the numbered step, which the
        // state stores as 255 and not as 8.
        const uint32_t i = item.id - 440;
        ButtonState st = flags(item.id);
        st.selected = i < 8 ? state.stamp_kind == i : state.stamp_kind == 255;
        const auto [bg, fg] = widgets::button_colors(st, palette);
        // Unlike the keep button, a transparent background is replaced by the panel colour, so the
        // tile is filled in either case.
        canvas.fill_round_rect(r, (bg >> 24) ? bg : palette.panel, 12.0f * s);
        const float cx = f(r.x) + f(r.w) / 2.0f, cy = f(r.y) + 8.0f * s + 15.0f * s;
        const float size = 15.0f * s;
        if (i < 8) {
            editor_render::draw_stamp(canvas, static_cast<StampKind>(i), state.style.color, cx, cy, size);
        } else {
            canvas.fill_circle(state.style.color, cx, cy, size);
            const float fs = 1.1f * size;
            const float w = font::embedded_font(FontId::Bold).text_width("1", fs);
            canvas.draw_text("1", FontId::Bold, editor_render::contrast_color(state.style.color), cx - w / 2.0f, cy, fs);
        }
        static constexpr std::array<std::string_view, 9> CAPTIONS = {
            "Yes", "No", "Star", "Warning", "Next", "Question", "Note", "Heart", "Number"};
        // The caption is measured in the font it is drawn with, since bold and regular widths
        // differ and the centring depends on the width.
        const FontId font = st.selected ? FontId::Bold : FontId::Regular;
        const std::string_view caption = CAPTIONS[std::min<size_t>(i, 8)];
        const float tw = font::embedded_font(font).text_width(caption, 13.0f * s);
        canvas.draw_text(caption, font, fg, cx - tw / 2.0f, f(r.y) + f(r.h) - 8.0f * s - 6.5f * s, 13.0f * s);
    }

    // Items 420 to 424 are the percentages and 425 to 430 the named tiles. Width and Height light
    // up by resize_focus, so with focus 2 neither does.
    void resize_tile(const LabeledRect& item) const {
        ButtonState st = flags(item.id);
        static constexpr std::array<std::string_view, 5> PERCENT = {"25%", "50%", "75%", "150%", "200%"};
        Face face{"", 0};
        switch (item.id) {
            case 425: face = {"Pixels", 6}; break;
            case 426: face = {"Width", 5}, st.selected = state.resize_focus == 0; break;
            case 427: face = {"Height", 5}, st.selected = state.resize_focus == 1; break;
            case 428: face = {"Keep shape", 26}, st.selected = state.keep_aspect; break;
            case 429: face = {"Resize", 30}, st.primary = true; break;
            case 430: face = {"Back", 24}; break;
            // Subtracting 420 indexes the list: 422 gives entry 2, "75%".
            default: face = {PERCENT[std::min<size_t>(item.id - 420, 4)], 37}; break;
        }
        tile(item, face, st);
    }

    // Returns the caption and icon of a picture effect and reports through `on`, which must not be
    // null, whether the effect is active in the document.
    Face look_tile(uint32_t id, bool* on) const {
        const PictureLook& look = state.doc.look;
        switch (id) {
            case 400: *on = look.margin != 0; return {"Border", 6};
            case 401: *on = look.has_shadow; return {"Shadow", 39};
            case 402: *on = look.corner_radius != 0; return {"Round", 7};
            default: {
                // The caption names the torn edge in use: 0 gives the plain "Torn", 2 gives "Torn
                // bottom", and values above 3 fall back to the last entry.
                static constexpr std::array<std::string_view, 4> TORN = {"Torn", "Torn top", "Torn bottom",
                                                                         "Torn sides"};
                *on = look.torn_edge != 0;
                return {TORN[std::min<size_t>(look.torn_edge, 3)], 38};
            }
        }
    }

    // Chooses the drawing by item id. Single ids are settled in the switch and ranges after it; an
    // id that matches neither draws nothing.
    void item(const LabeledRect& it) const {
        const uint32_t id = it.id;
        ButtonState st = flags(id);
        // Tool items are 100 plus the Tool value, so Crop, 18, is item 118. A new tool needs this
        // range, the labels and the icons extended together.
        if (id >= 100 && id <= 118) {
            st.selected = static_cast<uint32_t>(state.tool) == id - 100;
            tile(it, {TOOL_LABELS[id - 100], icons::kToolIcons[id - 100]}, st);
            return;
        }
        switch (id) {
            case 310: st.selected = state.text_tray; return tile(it, {"Text", 44}, st);
            case 301:
                // Text being typed keeps Undo enabled even while the undo stack is empty.
                st.disabled = state.undo_stack.empty() && !state.text_edit;
                return tile(it, {"Undo", 16}, st);
            case 302: st.disabled = state.redo_stack.empty(); return tile(it, {"Redo", 17}, st);
            case 306: st.selected = state.border_on_copy; return tile(it, {"Frame", 39}, st);
            case 309:
                // Effects stays lit while one of the trays for look, resize, turn or margin is
                // open.
                st.selected = state.look_tray || state.resize_tray || state.turn_tray || state.margin_tray;
                return tile(it, {"Effects", 14}, st);
            case 303:
                st.primary = true;
                return widgets::draw_pill_button(canvas, it.rect, 18, "Copy", st, s, palette);
            case 304:
                st.selected = state.save_tray;
                return widgets::draw_pill_button(canvas, it.rect, 19, "Save", st, s, palette);
            case 305: return widgets::draw_pill_button(canvas, it.rect, 32, "Drag", st, s, palette);
            case 307: st.selected = state.eyedropper; return tile(it, {"", 40}, st);
            case 308: return picked(it.rect);
            case 300: return slider(it.rect);
            case 410: return tile(it, {"Resize", 37}, st);
            case 470: return tile(it, {"Turn", 54}, st);
            case 490: return tile(it, {"Margin", 61}, st);
            case 500: return card_tile(it, {"Front", 62}, st);
            case 501: return card_tile(it, {"Back", 63}, st);
            case 460: st.selected = state.text_action == 0; return card_tile(it, {"Copy text", 44}, st);
            case 461: st.selected = state.text_action == 1; return card_tile(it, {"Hide info", 45}, st);
            default: break;
        }
        if (id >= 600 && id <= 606) return look_button(it);
        if (id >= 400 && id <= 403) {
            bool on = false;
            const Face face = look_tile(id, &on);
            st.selected = on;
            return tile(it, face, st);
        }
        if (id >= 471 && id <= 474) {
            static constexpr std::array<Face, 4> TURN = {{{"Left", 53}, {"Right", 54}, {"Mirror", 55}, {"Flip", 56}}};
            return card_tile(it, TURN[id - 471], st);
        }
        if (id >= 491 && id <= 494) {
            static constexpr std::array<std::string_view, 4> SPACE = {"Small", "Medium", "Large", "Color"};
            return card_tile(it, {SPACE[id - 491], 61}, st);
        }
        // No format is marked as selected here; draw_controls paints the current one again
        // afterwards.
        if (id >= 480 && id <= 483) return card_tile(it, save_face(id), st);
        if (id >= 420 && id <= 430) return resize_tile(it);
        if (id >= 440 && id <= 448) return stamp_tile(it);
    }

    // Static so that draw_controls can use the same captions when it repaints the current format.
    // The order must match the SaveFormat values, which are compared with id - 480 there.
    static Face save_face(uint32_t id) {
        static constexpr std::array<Face, 4> SAVE = {{{"PNG", 57}, {"JPG", 57}, {"PDF", 58}, {"WebP", 57}}};
        return SAVE[std::min<size_t>(id - 480, 3)];
    }

    // Draws the eight colours as one group. The cells are computed again from the span between the
    // first and last item, so both rectangles must belong to the same row.
    void swatches(const Rect& first, const Rect& last) const {
        const Rect span{first.x, first.y, last.x + last.w - first.x, first.h};
        const auto cells = editor_bar::swatch_cells(span, s);
        for (size_t i = 0; i < cells.size(); ++i) {
            const Rect& c = cells[i];
            const Color colour = editor_bar::SWATCH_COLORS[i];
            const float cx = f(c.x) + f(c.w) / 2.0f, cy = f(c.y) + f(c.w) / 2.0f;
            const bool hot = state.tip.hovered && *state.tip.hovered == 200 + i;
            // A 28 unit cell gives radius 14 - 3 = 11, or 13 under the pointer, which still fits
            // inside the selection ring at 14.
            const float r = f(c.w) / 2.0f - f(u(3)) + (hot ? f(u(2)) : 0.0f);
            canvas.fill_circle(colour, cx, cy, r);
            // Weighted brightness times 1000, from 0 to 255000. Very dark and very light colours
            // get a border so they don't vanish into the panel: 0xFF111111 gives 17000 and white
            // 255000, both ringed, while 0xFFFFCC00 gives 195993 and is not.
            const uint32_t luma =
                299 * ((colour >> 16) & 0xFF) + 587 * ((colour >> 8) & 0xFF) + 114 * (colour & 0xFF);
            if (luma < 30000 || luma >= 231000) ring(cx, cy, r, s, palette.border);
            if (colour == state.style.color) ring(cx, cy, f(c.w) / 2.0f, 2.0f * s, palette.accent);
        }
    }

    // Shows the resize size above the resize items. An underscore after a number stands for the
    // text cursor and marks the field that has the focus.
    void readout(const Rect& first, const Rect& last) const {
        std::string text;
        const auto w = std::to_string(state.resize_width), h = std::to_string(state.resize_height);
        if (state.resize_focus == 0) text = "Width " + w + "_  x  " + h;
        else if (state.resize_focus == 1) text = w + "  x  Height " + h + "_";
        else text = "Now " + w + " x " + h;
        const float size = 18.0f * s;
        const float tw = font::embedded_font(FontId::Bold).text_width(text, size);
        const int32_t bw = num::saturate<int32_t>(tw + 32.0f * s), bh = u(40);
        // Sums are taken in 64 bits so that large coordinates can't overflow before the clamp. The
        // box is 40 units high and starts 48 above the first item, which leaves a gap of 8.
        const int64_t left = first.x, right = int64_t{last.x} + last.w;
        const Rect box{num::clamp_to<int32_t>(left + (right - left - bw) / 2), first.y - u(48), bw, bh};
        canvas.fill_round_rect(box, palette.panel, 8.0f * s);
        canvas.draw_text(text, FontId::Bold, palette.text, f(box.x) + (f(box.w) - tw) / 2.0f,
                         f(box.y) + f(box.h) / 2.0f, size);
    }
};

}  // namespace

// Paints from back to front: panels first, then the items, then the parts that need several items
// or must lie on top, and the tip last so that nothing covers it.
void draw_controls(Canvas& canvas, const EditorState& state, const Palette& palette) {
    const float s = num::effective_scale(state.scale);
    const Painter paint{canvas, state, palette, s};
    // Separator lines stay at least one pixel thick when a small scale would round them to
    // nothing.
    const int32_t line = std::max(1, num::units(1, s));
    const Rect bar = layout_bar(state);
    canvas.fill_rect(bar, palette.panel);
    canvas.fill_rect({bar.x + bar.w - line, bar.y, line, bar.h}, palette.border);
    const editor_bar::BarRows rows =
        editor_bar::layout_rows(state.window_w, state.window_h, state.picked_color.has_value(), s);
    canvas.fill_rect(rows.whole, palette.panel);
    canvas.fill_rect({rows.whole.x, rows.whole.y, rows.whole.w, line}, palette.border);

    // The pointers below refer to elements of this vector, so it must stay unchanged until the
    // function ends.
    const std::vector<LabeledRect> items = hover_items(state);
    const LabeledRect* first_swatch = nullptr;
    const LabeledRect* last_swatch = nullptr;
    const LabeledRect* first_resize = nullptr;
    const LabeledRect* last_resize = nullptr;
    const LabeledRect* current_save = nullptr;
    for (const LabeledRect& it : items) {
        // Swatches are collected and skipped here, because swatches() draws the whole group at
        // once from its two end items.
        if (it.id >= 200 && it.id <= 207) {
            if (!first_swatch) first_swatch = &it;
            last_swatch = &it;
            continue;
        }
        // Resize items are still painted one by one below; the first and last are remembered only
        // to place the readout.
        if (it.id >= 420 && it.id <= 430) {
            if (!first_resize) first_resize = &it;
            last_resize = &it;
        }
        if (it.id >= 480 && it.id <= 483 && it.id - 480 == static_cast<uint32_t>(state.save_format)) current_save = &it;
        paint.item(it);
    }
    if (first_swatch) paint.swatches(first_swatch->rect, last_swatch->rect);
    if (state.resize_tray && first_resize) paint.readout(first_resize->rect, last_resize->rect);
    // Repaints the tile of the current save format with its selected look. The fresh card covers
    // the plain version that the loop has already drawn.
    if (current_save) {
        ButtonState st = paint.flags(current_save->id);
        st.selected = true;
        paint.card_tile(*current_save, Painter::save_face(current_save->id), st);
    }
    if (state.tip.shown) {
        const std::string label = cmd_labels(state.tip);
        widgets::draw_tip(canvas, state.tip.rect, label, num::clamp_to<int32_t>(int64_t{canvas.image.width}),
                          num::clamp_to<int32_t>(int64_t{canvas.image.height}), s, palette);
    }
}

}  // namespace editor_view
