// The overlay's floating controls: cards, the options row with the take bar,
// the recording-options bar, the quick-tools panel and the loupe.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "core/base/num.hpp"
#include "core/raster/font.hpp"
#include "core/ui/overlay/draw.hpp"
#include "core/ui/overlay/layout.hpp"
#include "core/ui/overlay/overlay.hpp"
#include "core/ui/screen_paint.hpp"

namespace draw {
namespace {

float f(int32_t v) { return static_cast<float>(v); }

// The options row, the recording bar and the quick panel all look up their item ids in this one
// tip, so an id used by two of them would light both buttons.
bool hovered(const OverlayState& state, uint32_t id) { return state.tip.hovered && *state.tip.hovered == id; }
bool pressed(const OverlayState& state, uint32_t id) { return state.tip.pressed_item && *state.tip.pressed_item == id; }

// Alpha sits in the top byte; a zero there means no background, and callers then skip the fill.
bool visible_colour(Color c) { return (c >> 24) != 0; }

struct Face {
    std::string_view label;
    Icon icon;
};

// The caller passes ids 1 to 8 only, so the default case stands for id 8.
Face option_face(uint32_t id) {
    switch (id) {
        case 1: return {"Image", 0};
        case 2: return {"Scroll", 1};
        case 3: return {"Video", 2};
        case 4: return {"GIF", 3};
        case 5: return {"Last", 34};
        case 6: return {"3 s", 35};
        case 7: return {"5 s", 35};
        default: return {"10 s", 35};
    }
}

// Indexed by PanelItem::tool, so the order here is part of the contract. Entries 0 to 18 can be
// the current tool; 19 to 21 are the commands Undo, Copy and Close. A new tool must shift the
// bound of 19 in draw_quick_panel too.
constexpr std::array<Face, 22> QUICK_FACES = {{{"Select", 29}, {"Arrow", 4},  {"Line", 5},    {"Box", 6},
                                               {"Circle", 7},  {"Pen", 8},    {"Marker", 9},  {"Eraser", 59},
                                               {"Fill", 60},   {"Text", 10},  {"Step", 11},   {"Stamp", 41},
                                               {"Blur", 12},   {"Pixel", 13}, {"Focus", 14},  {"Bubble", 36},
                                               {"Zoom", 37},   {"Cut out", 38}, {"Crop", 15}, {"Undo", 16},
                                               {"Copy", 18},   {"Close", 24}}};

// Moves each byte 8% of the way to 255, so 100 becomes 100 + 155 * 0.08 = 112. The alpha byte goes
// through the same step: 255 stays 255, but a fully transparent colour would turn faintly visible.
Color lighten(Color c) {
    Color out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const float v = static_cast<float>((c >> shift) & 0xFF);
        out |= static_cast<Color>(num::round_to<uint8_t>(v + (255.0f - v) * 0.08f)) << shift;
    }
    return out;
}

// The icon of an option button with a label, as draw_option_button places it.
struct IconBox {
    float x, y, q;
};
// The icon shrinks with the button, between 24 and 14 units. At scale 1 a height of 56 gives an
// icon of 24 and free space of 56 - 24 - 4 - 12 = 16, so it starts 8 below the top; a height of 40
// gives 18, 6 and 3. The 4 is the gap to the label and the 12 its text size. draw_option_button
// repeats the free-space sum, so change both together.
IconBox option_icon(Rect r, float s) {
    const float h = f(r.h);
    const float q = std::max(std::min(24.0f * s, h - 22.0f * s), 14.0f * s);
    const float free = h - q - 4.0f * s - 12.0f * s;
    return {f(r.x) + (f(r.w) - q) * 0.5f, f(r.y) + free * 0.5f, q};
}

// The part of a rounded rectangle that filling it with an opaque colour
// certainly stores over: its rows but the outermost, between the corners.
// Shadows under the fill leave it alone.
std::optional<Rect> filled_inside(Rect r, float radius, Color fill) {
    // A translucent fill lets the shadow show through, so no part of it may be left out.
    if ((fill >> 24) != 0xFF) return std::nullopt;
    // The extra pixel keeps clear of the column where the curve ends. A radius of 12 gives 13, so
    // a 200 by 80 card at the origin yields {13, 1, 174, 78}. A card narrower than the two corners
    // gives a width of zero or less, which fill_card checks for.
    const int32_t in = num::ceil_to<int32_t>(std::max(radius, 0.0f)) + 1;
    return Rect{r.x + in, r.y + 1, r.w - 2 * in, r.h - 2};
}

}  // namespace

// Paints the card in two steps: a plain rectangle for the opaque middle, then the rounded shape
// clipped to the four strips around it, so the costly antialiased path is limited to the edge.
void fill_card(Canvas& canvas, Rect rect, Color colour, float radius) {
    // fill_rect() places its rectangle without the canvas transform.
    const std::optional<Rect> inside = canvas.transform == Transform::identity()
                                           ? filled_inside(rect, radius, colour)
                                           : std::nullopt;
    // A transformed canvas, a translucent colour or a card too small to have a middle takes the
    // ordinary single fill.
    if (!inside || inside->w < 1 || inside->h < 1) return canvas.fill_round_rect(rect, colour, radius);
    canvas.fill_rect(*inside, colour);
    // Around it the shape is scan-converted as a whole, but only there; the
    // rows and columns of the inside stay the rasteriser's alone.
    const int64_t x0 = int64_t{rect.x} - 2, y0 = int64_t{rect.y} - 2;
    // The strips reach 2 pixels beyond the card to leave room for its soft edge. The sums are
    // 64-bit so that a card near the int32_t limits cannot overflow.
    const int64_t x1 = int64_t{rect.x} + rect.w + 2, y1 = int64_t{rect.y} + rect.h + 2;
    const int64_t ix1 = int64_t{inside->x} + inside->w, iy1 = int64_t{inside->y} + inside->h;
    // Top, bottom, left and right, as left, top, right, bottom edges. They must not overlap, or
    // edge pixels would be blended twice. For {100, 100, 200, 80} with radius 12 the middle is
    // {113, 101, 174, 78}; the top strip is then 98 to 302 by 98 to 101, and the left one 98 to
    // 113 by 101 to 179.
    const int64_t ring[4][4] = {{x0, y0, x1, inside->y},
                                {x0, iy1, x1, y1},
                                {x0, inside->y, inside->x, iy1},
                                {ix1, inside->y, x1, iy1}};
    for (const auto& [rx0, ry0, rx1, ry1] : ring) {
        if (rx1 <= rx0 || ry1 <= ry0) continue;
        std::optional<Rect> part = Rect{num::clamp_to<int32_t>(rx0), num::clamp_to<int32_t>(ry0),
                                        num::clamp_to<int32_t>(rx1 - rx0), num::clamp_to<int32_t>(ry1 - ry0)};
        // The strip narrows the caller's clip and never widens it; a strip wholly outside that
        // clip is skipped.
        if (canvas.clip) part = intersect(*part, *canvas.clip);
        if (!part) continue;
        // The clip is set on a copy, so the caller's canvas keeps its own.
        Canvas clipped = canvas;
        clipped.clip = part;
        // The whole shape is passed each time and only the clip differs, so the corner curves are
        // those of a single fill.
        clipped.fill_round_rect(rect, colour, radius);
    }
}

// Layers from back to front: a wide, low shadow, a tight one, the panel fill and the border. Both
// shadows get the area the fill will cover, so radius and colour here must match those given to
// fill_card.
void draw_card(Canvas& canvas, Rect rect, const Palette& palette, float s) {
    const int32_t g = num::units(20, s), o = num::units(30, s), e = num::units(2, s);
    const Color c = palette.card_shadow;
    const std::optional<Rect> covered = filled_inside(rect, 12.0f * s, palette.panel);
    // The wide shadow is cast by the card inset by g on each side and dropped by o; a card no
    // larger than twice the inset has nothing left to cast it.
    if (rect.w - 2 * g > 0 && rect.h - 2 * g > 0)
        canvas.draw_shadow({rect.x + g, rect.y + g + o, rect.w - 2 * g, rect.h - 2 * g},
                           static_cast<uint32_t>(o < 2 ? 1 : o), c, 12.0f * s, covered);
    if (rect.w > 0 && rect.h > 0) {
        const float k = palette.dark ? 0.5f : 0.17142858f;
        // The tight shadow keeps the colour and takes a share of its alpha: 100 becomes 50 in the
        // dark palette and 17 in the light one.
        const uint32_t a = static_cast<uint32_t>(std::clamp(num::round_to<int32_t>(f(int32_t(c >> 24)) * k), 0, 255));
        canvas.draw_shadow({rect.x, rect.y + e, rect.w, rect.h}, static_cast<uint32_t>(e < 2 ? 1 : e),
                           (c & 0x00FFFFFF) | (a << 24), 12.0f * s, covered);
    }
    fill_card(canvas, rect, palette.panel, 12.0f * s);
    screens::stroke_round_rect(canvas, rect, palette.border, 12.0f * s, std::max(s, 1.0f));
}

void draw_option_button(Canvas& canvas, Rect rect, Icon icon, std::string_view label, const ButtonState& flags,
                        float s, const Palette& palette) {
    const auto [bg, fg] = widgets::button_colors(flags, palette);
    const float h = f(rect.h);
    if (visible_colour(bg)) canvas.fill_round_rect(rect, bg, std::min(10.0f * s, h * 0.5f));
    // Without a label the icon keeps its full 24 units and is centred alone; with one, icon and
    // label are centred as a stack.
    float q = 24.0f * s, free = h - 24.0f * s;
    if (!label.empty()) {
        const IconBox box = option_icon(rect, s);
        q = box.q;
        free = h - q - 4.0f * s - 12.0f * s;
    }
    const float top = f(rect.y) + free * 0.5f;
    canvas.draw_icon(icon, fg, f(rect.x) + (f(rect.w) - q) * 0.5f, top, q);
    if (label.empty()) return;
    const float tw = screens::text_width(FontId::SemiBold, label, 12.0f * s);
    // draw_text is given the middle of the line, hence half the text size, 6, after the gap of 4.
    // At scale 1 and height 56 that is 8 + 24 + 4 + 6 = 42 below the top.
    canvas.draw_text(label, FontId::SemiBold, fg, f(rect.x) + (f(rect.w) - tw) * 0.5f, top + q + 4.0f * s + 6.0f * s,
                     12.0f * s);
}

// The two flags let the row and the take bar be painted independently, although hint_items returns
// the buttons of both in one list.
void draw_options_row(Canvas& canvas, const OverlayState& state, const Palette& palette, bool row_touched,
                      bool take_bar_touched) {
    const float s = state.scale;
    const Rect row = options_row::bar_rect(state);
    if (row_touched) draw_card(canvas, row, palette, s);
    const std::vector<LabeledRect> items = options_row::hint_items(state);
    // The divider belongs between ids 4 and 5, the kinds and the shortcuts. The size is tested
    // first because items 3 and 4 are then read directly.
    if (row_touched && items.size() >= 5 && items[3].id == 4) {
        const int32_t m = num::units(6, s);
        const Rect& a = items[3].rect;
        const Rect& b = items[4].rect;
        // The middle of the gap: a button from 300 to 360 and the next at 372 put the line at 366.
        // The sum is 64-bit because it adds two positions.
        const int32_t x = static_cast<int32_t>((int64_t{a.x} + a.w + b.x) / 2);
        canvas.fill_rect({x, row.y + 2 * m, std::max(num::units(1, s), 1), row.h - 4 * m}, palette.border);
    }
    const std::optional<Rect> take = options_row::take_bar_rect(state);
    if (take_bar_touched && take) {
        const int32_t m = num::units(6, s);
        // The bar's rectangle holds the buttons alone, so its card is grown by the margin on every
        // side.
        draw_card(canvas, {take->x - m, take->y - m, take->w + 2 * m, take->h + 2 * m}, palette, s);
    }
    for (const LabeledRect& item : items) {
        ButtonState flags;
        flags.hover = hovered(state, item.id);
        flags.pressed = pressed(state, item.id);
        if (item.id >= 1 && item.id <= 8) {
            if (!row_touched) continue;
            // Ids 1 to 4 are one above the numeric CaptureKind value, so the enum's order and
            // these ids must stay in step. Ids 5 to 8 are never shown as selected.
            if (item.id <= 4) flags.selected = static_cast<uint32_t>(state.kind) + 1 == item.id;
            const Face face = option_face(item.id);
            draw_option_button(canvas, item.rect, face.icon, face.label, flags, s, palette);
        } else if (item.id >= 10 && item.id <= 12) {
            if (!take_bar_touched) continue;
            static constexpr std::array<Face, 3> TAKE = {{{"Picture", 0}, {"Video", 2}, {"GIF", 3}}};
            static constexpr std::array<CaptureKind, 3> KINDS = {CaptureKind::Image, CaptureKind::Video,
                                                                 CaptureKind::Gif};
            // Ids 10 to 12 index both TAKE and KINDS, which must keep the same order.
            const size_t i = item.id - 10;
            flags.danger = KINDS[i] == state.kind;
            const auto [bg, fg] = widgets::button_colors(flags, palette);
            const Rect& r = item.rect;
            if (visible_colour(bg)) canvas.fill_round_rect(r, bg, std::min(10.0f * s, f(r.h) * 0.5f));
            const float tw = screens::text_width(FontId::SemiBold, TAKE[i].label, 12.0f * s);
            // Icon and label are centred as one block; 28 is the icon's 20 plus a gap of 8. A
            // button 120 wide with a label of 42 starts its icon at (120 - 70) / 2 = 25 and its
            // text at 53.
            const float ix = f(r.x) + (f(r.w) - (tw + 28.0f * s)) * 0.5f;
            canvas.draw_icon(TAKE[i].icon, fg, ix, f(r.y) + (f(r.h) - 20.0f * s) * 0.5f, 20.0f * s);
            canvas.draw_text(TAKE[i].label, FontId::SemiBold, fg, ix + 28.0f * s, f(r.y) + f(r.h) * 0.5f, 12.0f * s);
        }
    }
}

void draw_rec_bar(Canvas& canvas, const OverlayState& state, const Palette& palette) {
    const std::optional<Rect> bar = options_row::rec_bar_rect(state);
    if (!bar) return;
    const float s = state.scale;
    draw_card(canvas, *bar, palette, s);
    for (const auto& [id, r] : options_row::rec_bar_items(state, *bar)) {
        // This item has a place in the layout but no button face here.
        if (id == 28) continue;
        ButtonState flags;
        flags.hover = hovered(state, id);
        flags.pressed = pressed(state, id);
        // These two are small, icon-only buttons; draw_option_button would give an unlabelled icon
        // 24 units instead of 14.
        if (id == 21 || id == 24) {
            const auto [bg, fg] = widgets::button_colors(flags, palette);
            if (visible_colour(bg)) canvas.fill_round_rect(r, bg, 10.0f * s);
            const float q = 14.0f * s;
            canvas.draw_icon(51, fg, f(r.x) + (f(r.w) - q) * 0.5f, f(r.y) + (f(r.h) - q) * 0.5f, q);
            continue;
        }
        Face face{"", 0};
        bool on = false;
        switch (id) {
            case 20: face = {"Mic", 46}, on = state.rec.mic; break;
            case 22: face = {"Sound", 47}, on = state.rec.system_audio; break;
            case 23: face = {"Camera", 48}, on = state.rec.webcam; break;
            case 25: face = {"Mouse", 49}, on = state.rec.cursor; break;
            case 26:
                // The label names the quality in force, so this button changes its text as well as
                // its selected look.
                on = state.rec.quality == RecQuality::Smooth60;
                face = {on ? "Smooth 60" : "Standard 30", 50};
                break;
            case 27: face = {"Countdown", 35}, on = state.rec.countdown; break;
            default: continue;
        }
        flags.selected = on;
        draw_option_button(canvas, r, face.icon, face.label, flags, s, palette);
        // draw_option_button does not hand back its colours, so they are worked out again from the
        // same flags for the level bar and the icon laid on top.
        const Color fg = widgets::button_colors(flags, palette).text;
        if (id == 20 && on && state.mic_level) {
            const int32_t t = num::units(3, s) >= 3 ? num::units(3, s) : 2;
            const float level = std::clamp(*state.mic_level, 0.0f, 1.0f);
            const float track_w = f(r.w) - 20.0f * s;
            const int32_t x = num::saturate<int32_t>(f(r.x) + 10.0f * s);
            const int32_t y = num::saturate<int32_t>(f(r.y) + f(r.h) - 5.0f * s);
            // The full track uses the label's colour at alpha 0x40, and the level is drawn over it
            // in the full colour.
            canvas.fill_round_rect({x, y, num::saturate<int32_t>(track_w), t}, (fg & 0x00FFFFFF) | 0x40000000,
                                   1.5f * s);
            // At least one pixel stays lit at level 0. A button 80 wide at scale 1 has a track of
            // 60, so a level of 0.5 fills 30.
            canvas.fill_round_rect({x, y, num::saturate<int32_t>(std::max(track_w * level, 1.0f)), t}, fg, 1.5f * s);
        }
        // An option that is off gets a second icon exactly over its own, which is why the box
        // comes from option_icon. The quality button is left out, since both of its states are
        // valid choices.
        if (!on && id != 26) {
            const IconBox box = option_icon(r, s);
            canvas.draw_icon(52, fg, box.x, box.y, box.q);
        }
    }
    // Painted after the buttons, so the label lies over them where they meet.
    if (const auto label = device_label(state)) {
        const Rect& t = label->first;
        canvas.fill_round_rect(t, palette.badge, f(t.h) * 0.5f);
        const float tw = screens::text_width(FontId::Regular, label->second, 15.0f * s);
        canvas.draw_text(label->second, FontId::Regular, 0xFFFFFFFF, f(t.x) + f(t.w) * 0.5f - tw * 0.5f,
                         f(t.y) + f(t.h) * 0.5f, 15.0f * s);
    }
}

void draw_quick_panel(Canvas& canvas, const OverlayState& state, const Palette& palette) {
    const std::optional<Rect> panel = quick::panel_rect(state);
    if (!panel) return;
    const float s = state.scale;
    const Rect& p = *panel;
    const int32_t blur = num::units(12, s);
    canvas.draw_shadow({p.x, p.y + num::units(8, s), p.w, p.h}, static_cast<uint32_t>(blur < 2 ? 1 : blur),
                       palette.card_shadow, 12.0f * s, filled_inside(p, 12.0f * s, palette.panel));
    fill_card(canvas, p, palette.panel, 12.0f * s);
    screens::stroke_round_rect(canvas, p, palette.border, 12.0f * s, std::max(s, 1.0f));
    const quick::PanelLayout layout = quick::panel_items(state, p.x, p.y);
    if (layout.divider.present) canvas.fill_round_rect(layout.divider.rect, palette.border, 0.0f);
    for (const quick::PanelItem& item : layout.items) {
        // Tool 255 ends the list; whatever follows it is not drawn.
        if (item.tool == 255) break;
        // Guards the index into QUICK_FACES below.
        if (item.tool >= QUICK_FACES.size()) continue;
        const bool active = hovered(state, item.id) || pressed(state, item.id);
        Color bg = 0, fg = palette.text;
        if (item.tool < 19) {
            // With no tool chosen quick_tool is 255, which matches none of these.
            const bool selected = item.tool == state.quick_tool;
            // Being selected wins over hover and press, so pointing at the current tool does not
            // change its background.
            bg = selected ? palette.accent_soft : active ? palette.control_hover : 0;
            if (selected) fg = palette.accent;
        } else if (item.tool == quick::copy_button) {
            // Copy has a filled background even at rest, so hover lightens it instead of adding
            // one.
            bg = active ? lighten(palette.danger) : palette.danger;
            fg = 0xFFFFFFFF;
        } else {
            bg = active ? palette.control_hover : 0;
        }
        const Rect& r = item.rect;
        if (visible_colour(bg)) canvas.fill_round_rect(r, bg, 10.0f * s);
        const Face& face = QUICK_FACES[item.tool];
        // The stack is 24 for the icon, 2 for the gap and 12 for the text. In an item 56 high at
        // scale 1 it starts at (56 - 38) / 2 = 9, and the middle of the text is at 41.
        const float iy = f(r.y) + (f(r.h) - 24.0f * s - 2.0f * s - 12.0f * s) * 0.5f;
        canvas.draw_icon(face.icon, fg, f(r.x) + (f(r.w) - 24.0f * s) * 0.5f, iy, 24.0f * s);
        const float tw = screens::text_width(FontId::SemiBold, face.label, 12.0f * s);
        canvas.draw_text(face.label, FontId::SemiBold, fg, f(r.x) + (f(r.w) - tw) * 0.5f,
                         iy + 24.0f * s + 2.0f * s + 6.0f * s, 12.0f * s);
    }
}

namespace {

// Adds a margin around the magnified square and a strip below it for the colour value. At scale 1,
// {100, 100, 150, 150} becomes {96, 96, 158, 188}. draw_loupe and loupe_cover share it so that
// their cards agree.
Rect loupe_card(const OverlayState& state, Rect L) {
    const int32_t m = num::units(4, state.scale), strip = num::units(30, state.scale);
    return {L.x - m, L.y - m, L.w + 2 * m, L.h + strip + 2 * m};
}

}  // namespace

// The part of the row's card that is certainly opaque once drawn. Rectangle, radius and fill must
// stay those of draw_options_row and draw_card, or the answer would name pixels that still show
// what is behind.
std::optional<Rect> options_row_cover(const OverlayState& state, const Palette& palette) {
    return filled_inside(options_row::bar_rect(state), 12.0f * state.scale, palette.panel);
}

// None when the panel is not shown; otherwise it follows the card in draw_quick_panel.
std::optional<Rect> quick_panel_cover(const OverlayState& state, const Palette& palette) {
    const std::optional<Rect> panel = quick::panel_rect(state);
    if (!panel) return std::nullopt;
    return filled_inside(*panel, 12.0f * state.scale, palette.panel);
}

// Takes the same px and py as draw_loupe, since they choose the screen on which the loupe is
// placed.
std::optional<Rect> loupe_cover(const OverlayState& state, const Palette& palette, int32_t px, int32_t py) {
    const Rect L = loupe_rect(layout::nearest_screen(state, px, py), state.pointer.x, state.pointer.y, state.scale);
    return filled_inside(loupe_card(state, L), 12.0f * state.scale, palette.panel);
}

// Magnifies the 15 by 15 pixels around px, py, with that pixel in the middle cell, and writes its
// colour below. px and py pick the screen and the pixels, while state.pointer places the loupe on
// that screen.
void draw_loupe(Canvas& canvas, const OverlayState& state, const Palette& palette, int32_t px, int32_t py) {
    const float s = state.scale;
    const Rect screen = layout::nearest_screen(state, px, py);
    const Rect L = loupe_rect(screen, state.pointer.x, state.pointer.y, s);
    const int32_t cell = std::max(L.w / 15, 1);
    const Rect card = loupe_card(state, L);
    const int32_t blur = num::units(16, s);
    canvas.draw_shadow(card, static_cast<uint32_t>(blur < 2 ? 1 : blur), palette.shadow, 12.0f * s,
                       filled_inside(card, 12.0f * s, palette.panel));
    fill_card(canvas, card, palette.panel, 12.0f * s);
    screens::stroke_round_rect(canvas, card, palette.border, 12.0f * s, std::max(s, 1.0f));

    const Image& shot = state.shot;
    // Coordinates may be negative near the left and top edges, so they are 64-bit and tested
    // against zero before any pixel is read.
    const auto inside = [&](int64_t x, int64_t y) { return x >= 0 && y >= 0 && x < shot.width && y < shot.height; };
    for (int32_t r = 0; r < 15; ++r) {
        for (int32_t c = 0; c < 15; ++c) {
            // Seven pixels lie on each side of the middle one. With px at 3 the columns run from
            // -4 to 10, and the first four show the background colour.
            const int64_t sx = int64_t{px} - 7 + c, sy = int64_t{py} - 7 + r;
            const Color colour = inside(sx, sy) ? (shot.pixels[size_t(sy) * shot.width + size_t(sx)] | 0xFF000000u)
                                                : palette.background;
            canvas.fill_rect({L.x + c * cell, L.y + r * cell, cell, cell}, colour);
        }
    }
    // Only the 14 inner boundaries are drawn, after the cells, as otherwise the cells would paint
    // over them.
    for (int32_t k = 1; k < 15; ++k) {
        canvas.fill_rect({L.x + k * cell, L.y, 1, L.h}, 0x28000000);
        canvas.fill_rect({L.x, L.y + k * cell, L.w, 1}, 0x28000000);
    }
    const float w = std::max(2.0f * s, 1.0f);
    // The frame starts one pixel outside the middle cell: with cells of 10 it spans 69 to 81
    // around a cell at 70 to 80.
    const float cx = f(L.x + 7 * cell - 1), cy = f(L.y + 7 * cell - 1), side = f(cell + 2);
    Path centre;
    // A stroke is centred on its path, so moving the path in by half the width keeps the outer
    // edge on that span.
    centre.add_round_rect(cx + w / 2, cy + w / 2, side - w, side - w, 0.0f);
    canvas.stroke_path(centre, palette.danger, BlendMode::Normal, {{}, w, LineCap::Round, LineJoin::Round});

    // The alpha is dropped so that only six digits are shown: 0xFF1E90FF reads #1E90FF. Outside
    // the picture the value is 0.
    const Color v = inside(px, py) ? shot.pixels[size_t(py) * shot.width + size_t(px)] & 0x00FFFFFFu : 0;
    const std::string text = fmt::format("#{:06X}", v);
    const float tw = screens::text_width(FontId::Bold, text, 13.0f * s);
    const int32_t sw = num::units(14, s), gap = num::units(6, s);
    // Swatch, gap and text are centred as one row: with a loupe 150 wide, a text of 60, a swatch
    // of 14 and a gap of 6, it starts at (150 - 80) / 2 = 35.
    const int32_t left = num::saturate<int32_t>(f(L.x) + (f(L.w) - tw - f(gap + sw)) * 0.5f);
    // Half of the 30-unit strip that loupe_card adds; a change there must be made here too.
    const int32_t cyi = L.y + L.h + num::units(15, s);
    const int32_t top = cyi - sw / 2;
    canvas.fill_round_rect({left, top, sw, sw}, v | 0xFF000000u, 3.0f * s);
    Path ring;
    // The half-pixel inset puts the one-pixel outline wholly inside the swatch, and the radius
    // shrinks by the same half to follow its corners.
    ring.add_round_rect(f(left) + 0.5f, f(top) + 0.5f, f(sw) - 1.0f, f(sw) - 1.0f, 3.0f * s - 0.5f);
    canvas.stroke_path(ring, palette.text_secondary, BlendMode::Normal, {{}, 1.0f, LineCap::Round, LineJoin::Round});
    canvas.draw_text(text, FontId::Bold, palette.text, f(left + gap + sw), f(cyi), 13.0f * s);
}

}  // namespace draw
