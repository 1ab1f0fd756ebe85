// The main window's screens other than the library: Settings, Keys,
// Permission, Timed shots and Presets (the setup steps are in draw_setup).
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "core/app/app.hpp"
#include "core/app/draw_parts.hpp"
#include "core/base/num.hpp"
#include "core/base/utf8.hpp"
#include "core/raster/font.hpp"
#include "core/ui/layout.hpp"
#include "core/ui/screen_paint.hpp"
#include "core/widgets/widgets.hpp"

namespace screens {

namespace {

// The image size is clamped because a Rect holds 32-bit numbers.
void clear(Canvas& canvas, Color color) {
    canvas.fill_rect(Rect{0, 0, num::clamp_to<int32_t>(canvas.image.width), num::clamp_to<int32_t>(canvas.image.height)},
                     color);
}

// Below the title bar.
Rect content_area(const Canvas& canvas, float s) {
    // A window shorter than the 40 unit title bar yields a height of 0, not a negative one. At
    // scale 1, a 600 px image leaves 560 px starting at y = 40.
    const int32_t T = units_px(40, s);
    const int64_t H = canvas.image.height;
    return Rect{0, T, num::clamp_to<int32_t>(canvas.image.width), num::clamp_to<int32_t>(std::max<int64_t>(0, H - T))};
}

float centre_x(const Canvas& canvas) { return static_cast<float>(canvas.image.width) / 2.0f; }

// With nothing hovered the optional is empty and equals no id, so the button stays idle.
ButtonState hover_state(const std::optional<uint32_t>& hovered, uint32_t id) {
    ButtonState st;
    st.hover = hovered == id;
    return st;
}

// A path that does not fit is shown as "..." and as much of its end as fits,
// dropping whole characters from the front.
std::string shortened_front(std::string_view text, float room, float size) {
    // Measures longer and longer cuts from the front and returns the first that fits, which
    // therefore keeps the most text. With room for seven characters of equal width, "/media/shots"
    // becomes "...hots". The bare "..." is returned even when it is wider than the room.
    if (text_width(FontId::Regular, text, size) <= room) return std::string(text);
    size_t start = 0;
    while (start < text.size()) {
        size_t next = start;
        // Stepping by code point keeps the cut from landing inside a multi-byte UTF-8 character.
        // The loop ends because each step moves start forward.
        font::next_code_point(text, next);
        start = next;
        std::string candidate = fmt::format("...{}", text.substr(start));
        if (text_width(FontId::Regular, candidate, size) <= room) return candidate;
    }
    return "...";
}

void draw_theme_card(Canvas& canvas, Rect card, uint32_t id, const App& app, const Palette& palette, float s) {
    ButtonState st = hover_state(app.settings_hover, id);
    // Ids 10 and 11 are Auto and Light, and anything else counts as Dark, so callers should pass
    // only 10 to 12.
    const Theme theme = id == 10 ? Theme::Auto : id == 11 ? Theme::Light : Theme::Dark;
    st.selected = app.theme == theme;
    const auto [back, fore] = widgets::button_colors(st, palette);
    canvas.fill_round_rect(card, back, 12.0f * s);
    if (st.selected) {
        Path ring;
        // The path is 1 unit in, half the stroke, so the ring ends flush with the card. Its radius
        // of 11 is the card's 12 less that unit.
        ring.add_round_rect(static_cast<float>(card.x) + s, static_cast<float>(card.y) + s,
                            static_cast<float>(card.w) - 2.0f * s, static_cast<float>(card.h) - 2.0f * s, 11.0f * s);
        StrokeStyle style{{}, 2.0f * s, LineCap::Round, LineJoin::Round};
        canvas.stroke_path(ring, palette.accent, BlendMode::Normal, style);
    }
    // Auto previews the palette in use, while Light and Dark below have fixed colours, so those
    // two look the same under either theme.
    Color pbg = palette.background;
    Color pfg = palette.text;
    if (theme == Theme::Light) {
        pbg = 0xFFF3F4F7;
        pfg = 0xFF151820;
    } else if (theme == Theme::Dark) {
        pbg = 0xFF101217;
        pfg = 0xFFEEF0F4;
    }
    const int32_t pw = units_px(40, s);
    const int32_t ph = units_px(28, s);
    // Subtracting twice the preview's height places it above the middle and leaves room for the
    // label: a 120 px card and a 28 px preview give 32 px from the top, where true centring would
    // give 46.
    const Rect preview{card.x + (card.w - pw) / 2, card.y + (card.h - 2 * ph) / 2, pw, ph};
    canvas.fill_round_rect(preview, pbg, 6.0f * s);
    Path outline;
    outline.add_round_rect(static_cast<float>(preview.x) + s / 2.0f, static_cast<float>(preview.y) + s / 2.0f,
                           static_cast<float>(pw) - s, static_cast<float>(ph) - s, 5.5f * s);
    canvas.stroke_path(outline, palette.border, BlendMode::Normal, StrokeStyle{{}, s, LineCap::Round, LineJoin::Round});
    // At small scales the two mock text lines keep at least one pixel of height, so they don't
    // vanish.
    const int32_t lh = std::max(1, units_px(3, s));
    canvas.fill_rect(Rect{preview.x + units_px(8, s), preview.y + units_px(10, s), units_px(24, s), lh}, pfg);
    canvas.fill_rect(Rect{preview.x + units_px(8, s), preview.y + units_px(16, s), units_px(16, s), lh}, pfg);
    const std::string_view label = id == 10 ? "Auto" : id == 11 ? "Light" : "Dark";
    draw_centred(canvas, label, FontId::Bold, fore, static_cast<float>(card.x) + static_cast<float>(card.w) / 2.0f,
                 static_cast<float>(card.y + card.h - units_px(20, s)), 15.0f * s);
}

// Values outside 1 to 3 read as "Keep all", including 0.
std::string_view clean_label(uint8_t clean) {
    switch (clean) {
        case 1: return "Keep 30 days";
        case 2: return "Keep 90 days";
        case 3: return "Keep 1 year";
        default: return "Keep all";
    }
}

// No format means the last used one is kept. Otherwise the enum's number indexes the names, so
// their order must follow SaveFormat, and a number past the end falls back to "PNG".
std::string save_label(const std::optional<SaveFormat>& format) {
    if (!format) return "Save: Last used";
    static constexpr std::array<const char*, 4> names = {"PNG", "JPG", "PDF", "WebP"};
    const size_t i = static_cast<size_t>(*format);
    return fmt::format("Save: {}", i < names.size() ? names[i] : "PNG");
}

struct QuickRow {
    Tool tool;
    Icon icon;
    const char* label;
};
// The order matters: the Settings tile with id 50 + n shows row n, so id 53 is Pen. Adding or
// removing a row means changing the id range tested in draw_settings_screen as well.
constexpr std::array<QuickRow, 8> kQuickRows = {{{Tool::Box, 6, "Box"},
                                                 {Tool::Arrow, 4, "Arrow"},
                                                 {Tool::Callout, 36, "Bubble"},
                                                 {Tool::Pen, 8, "Pen"},
                                                 {Tool::Marker, 9, "Marker"},
                                                 {Tool::Text, 10, "Text"},
                                                 {Tool::Step, 11, "Step"},
                                                 {Tool::Blur, 12, "Blur"}}};

}  // namespace

// The layout decides which controls exist and where. This loop only maps each id to a painter, and
// an id without a branch draws nothing.
void draw_settings_screen(App& app, Canvas& canvas, const Palette& palette, float s) {
    clear(canvas, palette.background);
    const float W = static_cast<float>(canvas.image.width);
    for (const LabeledRect& item : layout_settings_panel(content_area(canvas, s), s)) {
        const uint32_t id = item.id;
        const Rect r = item.rect;
        ButtonState st = hover_state(app.settings_hover, id);
        if (id >= 10 && id <= 12) {
            draw_theme_card(canvas, r, id, app, palette, s);
        } else if (id == 20) {
            widgets::draw_pill_button(canvas, r, 28, "Open folder", st, s, palette);
            const float size = 13.0f * s;
            // The folder path has the window's width less 24 units on each side. It is measured at
            // the same size it is drawn at, or the shortening would not match.
            const std::string path = shortened_front(app.library.folder, W - 48.0f * s, size);
            draw_centred(canvas, path, FontId::Regular, palette.text_secondary, W / 2.0f,
                         static_cast<float>(r.y + r.h + units_px(18, s)), size);
        } else if (id == 21) {
            widgets::draw_pill_button(canvas, r, 29, "Change", st, s, palette);
        } else if (id == 22) {
            // Without a custom folder there is nothing to reset. Replacing the whole state also
            // drops the hover look.
            if (!app.custom_folder) st = ButtonState{.disabled = true};
            widgets::draw_pill_button(canvas, r, 16, "Reset", st, s, palette);
        } else if (id == 23) {
            widgets::draw_pill_button(canvas, r, 21, clean_label(app.lib_prefs.clean), st, s, palette);
        } else if (id == 30) {
            st.selected = app.cursor;
            widgets::draw_tile_button(canvas, r, 29, "Show mouse", st, s, palette);
        } else if (id == 31) {
            widgets::draw_tile_button(canvas, r, 35, fmt::format("Recent {}", app.lib_prefs.recent), st, s, palette);
        } else if (id == 40) {
            widgets::draw_pill_button(canvas, r, 50, "Keys", st, s, palette);
        } else if (id == 41) {
            widgets::draw_pill_button(canvas, r, 43, "Presets", st, s, palette);
        } else if (id == 42) {
            widgets::draw_pill_button(canvas, r, 19, save_label(app.save_default), st, s, palette);
        } else if (id >= 50 && id <= 57) {
            // The range test above keeps the index within the table's eight rows.
            const QuickRow& q = kQuickRows[id - 50];
            st.selected = app.lib_prefs.quick.contains(q.tool);
            // The caption belongs to the whole group, so it is drawn once, together with the first
            // tile.
            if (id == 50)
                draw_centred(canvas, "Tools next to the area you pick", FontId::Regular, palette.text_secondary,
                             W / 2.0f, static_cast<float>(r.y - units_px(12, s)), 13.0f * s);
            widgets::draw_tile_button(canvas, r, q.icon, q.label, st, s, palette);
        }
    }
}

void draw_keys_screen(App& app, Canvas& canvas, const Palette& palette, float s) {
    clear(canvas, palette.background);
    const float cx = centre_x(canvas);
    const std::vector<LabeledRect> items = layout_keys_screen(content_area(canvas, s), s);
    // Items 0 to 3 are read by index below. If the layout returns fewer, only the background is
    // painted.
    if (items.size() < 4) return;
    const Rect card1 = items[0].rect;
    if (app.keys_notice && !app.keys_notice->empty())
        draw_centred(canvas, *app.keys_notice, FontId::Bold, palette.alert, cx,
                     static_cast<float>(card1.y - units_px(36, s)), 20.0f * s);
    // An empty value means this button is not offered at all. When it holds a value, that value
    // picks the wording: true offers to give the keys back, false offers to use them.
    if (app.mackeys_shown) {
        const bool taken = *app.mackeys_shown;
        const std::string_view label = taken ? "Give keys back to Mac" : "Use Cmd+Shift+3, 4, 5";
        // The width follows the label, with 68 units for the icon and padding, and is rounded up
        // so the text isn't squeezed by a fraction of a pixel.
        const int32_t w = num::ceil_to<int32_t>(68.0f * s + text_width(FontId::Bold, label, 15.0f * s));
        const int32_t h = units_px(44, s);
        const Rect row = items[2].rect;
        // This button is not among the layout's items. It is centred in the window and hung 16
        // units below the Reset button.
        const Rect r{num::saturate<int32_t>(cx - static_cast<float>(w) / 2.0f), row.y + row.h + units_px(16, s), w, h};
        widgets::draw_pill_button(canvas, r, taken ? 16 : 0, label, hover_state(app.keys_hover, 5), s, palette);
    }
    widgets::draw_pill_button(canvas, items[2].rect, 16, "Reset", hover_state(app.keys_hover, 3), s, palette);
    widgets::draw_pill_button(canvas, items[3].rect, 19, "Presets", hover_state(app.keys_hover, 4), s, palette);
    // Cards 0 and 1 are Start and Stop. The same index reads the recording key and tells which
    // card is waiting for a key press.
    for (size_t i = 0; i < 2; ++i) {
        const Rect card = items[i].rect;
        const bool waiting = app.picking_recording_key == i;
        ButtonState st = hover_state(app.keys_hover, items[i].id);
        st.primary = waiting;
        auto [back, fore] = widgets::button_colors(st, palette);
        // A transparent back would let the shadow drawn next show through the card, so the control
        // colour takes its place.
        if ((back >> 24) == 0) back = palette.control;
        const uint32_t blur = static_cast<uint32_t>(std::max(1, units_px(8, s)));
        // The shadow has to come before the card's fill, which then covers its inner part.
        canvas.draw_shadow(card, blur, palette.shadow, 12.0f * s);
        canvas.fill_round_rect(card, back, 20.0f * s);
        const float mid = static_cast<float>(card.x) + static_cast<float>(card.w) / 2.0f;
        const Icon icon = i == 0 ? 33 : 23;
        // The Start icon keeps the record colour until its card waits for keys. It then takes the
        // button's own foreground, to go with the primary background.
        const Color icon_color = i == 0 && !waiting ? palette.record : fore;
        canvas.draw_icon(icon, icon_color, mid - 22.0f * s, static_cast<float>(card.y) + 22.0f * s, 44.0f * s);
        draw_centred(canvas, i == 0 ? "Start" : "Stop", FontId::Bold, fore, mid,
                     static_cast<float>(card.y) + 94.0f * s, 26.0f * s);
        const float key_y = static_cast<float>(card.y) + 130.0f * s;
        if (waiting) {
            draw_centred(canvas, "Press keys", FontId::Regular, fore, mid, key_y, 20.0f * s);
        } else {
            // A key with no text, such as one not yet chosen, is shown as an invitation to pick
            // one.
            std::string text = app.recording_keys[i].to_text(hotkeys::uses_command_key());
            if (text.empty()) text = "Pick keys";
            draw_centred(canvas, text, FontId::Regular, palette.text_secondary, mid, key_y, 20.0f * s);
        }
    }
}

void draw_permission_screen(App&, Canvas& canvas, const Palette& palette, float s, bool hovered) {
    clear(canvas, palette.background);
    const Rect area = content_area(canvas, s);
    const int32_t bw = units_px(380, s);
    const int32_t bh = units_px(132, s);
    // The button is centred below the title bar, not in the whole window: a content area 1000 px
    // wide puts a 380 px button at x = 310. The sums are widened to 64 bits before the result is
    // clamped.
    const Rect button{num::clamp_to<int32_t>(int64_t{area.x} + (int64_t{area.w} - bw) / 2),
                      num::clamp_to<int32_t>(int64_t{area.y} + (int64_t{area.h} - bh) / 2), bw, bh};
    const float mid_x = static_cast<float>(button.x) + static_cast<float>(bw) / 2.0f;
    const float mid_y = static_cast<float>(button.y) + static_cast<float>(bh) / 2.0f;
    draw_centred(canvas, "Let Vorlanta see your screen", FontId::Bold, palette.text, mid_x,
                 static_cast<float>(button.y) - 52.0f * s, 30.0f * s);
    canvas.draw_shadow(button, static_cast<uint32_t>(std::max(1, units_px(18, s))), palette.shadow, 20.0f * s);
    canvas.fill_round_rect(button, hovered ? palette.accent_hover : palette.accent, 24.0f * s);
    const float label_w = text_width(FontId::Bold, "Turn on", 40.0f * s);
    // Icon, gap and label are centred as one group. The label then starts 64 units in, the 48 unit
    // icon plus the 16 unit gap, so these numbers must change together.
    const float group = 48.0f * s + 16.0f * s + label_w;
    const float gx = mid_x - group / 2.0f;
    canvas.draw_icon(0, palette.on_accent, gx, mid_y - 24.0f * s, 48.0f * s);
    canvas.draw_text("Turn on", FontId::Bold, palette.on_accent, gx + 64.0f * s, mid_y, 40.0f * s);
}

void draw_timed_screen(App& app, Canvas& canvas, const Palette& palette, float s) {
    clear(canvas, palette.background);
    // A running series shows page 3 whatever the stage is. The stage alone is capped at 2, so it
    // can't reach that page. Choices, layout and heading all follow from this one number.
    const uint8_t page = app.timed_running ? 3 : static_cast<uint8_t>(std::min<uint32_t>(app.timed_stage, 2));
    const std::vector<Choice> choices = timer_choices(page);
    const std::vector<Rect> rects = layout_timer_row(content_area(canvas, s), page, s);
    std::string heading;
    switch (page) {
        case 0: heading = "Pick a timed shot"; break;
        case 1: heading = "Take a shot every"; break;
        case 2: heading = "Point at the spot. Shot in 3 s."; break;
        default: {
            uint32_t taken = 0;
            // Only the interval mode carries a count. In any other mode the pointer is null and
            // the heading says 0.
            if (const auto* series = std::get_if<TimedInterval>(&app.timed_mode)) taken = series->taken;
            heading = fmt::format("{} shots so far", taken);
        }
    }
    // The heading hangs 32 units above the first button, so without buttons it has no place and is
    // left out.
    if (!rects.empty())
        draw_centred(canvas, heading, FontId::Bold, palette.text, centre_x(canvas),
                     static_cast<float>(rects[0].y - units_px(32, s)), 20.0f * s);
    for (size_t i = 0; i < rects.size() && i < choices.size(); ++i) {
        ButtonState st;
        // Hover is matched by position in the row, not by id, and is shown with the selected look.
        st.selected = app.timed_hover == i;
        // A choice's id is also the number of its icon.
        widgets::draw_tile_button(canvas, rects[i], static_cast<Icon>(choices[i].id), choices[i].label, st, s, palette);
    }
}

void draw_presets_screen(App& app, Canvas& canvas, const Palette& palette, float s) {
    clear(canvas, palette.background);
    // An index past the end of the list, as after a deletion, counts as nothing open, so the list
    // is shown. Every later read of the selected index depends on this test.
    const bool open = app.presets_selected && *app.presets_selected < app.presets.size();
    const std::vector<Choice> buttons = presets_view::preset_row_buttons(
        open ? 1 : 0, open ? *app.presets_selected : 0, app.presets, app.preset_key_slots, app.presets_waiting_key);
    const Rect area = content_area(canvas, s);
    const int64_t n = static_cast<int64_t>(buttons.size());
    const int64_t gap = units_px(16, s);
    const int64_t nn = std::max<int64_t>(n, 1);
    // The width left after a gap on both sides of every button is shared out, up to 140 units
    // each. With 800 px, six buttons and 16 px gaps that is (800 - 112) / 6 = 114. Counting at
    // least one button avoids dividing by zero.
    const int64_t bw = std::min<int64_t>((int64_t{area.w} - (nn + 1) * gap) / nn, units_px(140, s));
    const int32_t bh = units_px(96, s);
    const std::vector<Rect> rects =
        equal_row(area, num::clamp_to<int32_t>(n), num::clamp_to<int32_t>(bw), bh, num::clamp_to<int32_t>(gap));
    // The top of a vertically centred row, from which the heading above and the notice below are
    // placed.
    const int32_t row_y = area.y + (area.h - bh) / 2;
    std::string heading;
    if (open) {
        heading = app.presets[*app.presets_selected].name;
        // The bar stands in for a text caret after the name. It is added to the local heading
        // only, so the stored name is unchanged.
        if (app.presets_name_fresh) heading += "|";
    } else if (app.presets.empty()) {
        heading = "Save how you just captured";
    } else if (app.presets.size() >= 5) {
        // At five presets the heading turns into a notice that the limit is reached.
        heading = "Pick a preset. 5 is the most.";
    } else {
        heading = "Pick a preset";
    }
    draw_centred(canvas, heading, FontId::Bold, palette.text, centre_x(canvas), static_cast<float>(row_y - units_px(32, s)),
                 20.0f * s);
    if (app.presets_notice && !app.presets_notice->empty())
        draw_centred(canvas, *app.presets_notice, FontId::Bold, palette.alert, centre_x(canvas),
                     static_cast<float>(row_y + bh + units_px(32, s)), 18.0f * s);
    for (size_t i = 0; i < rects.size() && i < buttons.size(); ++i) {
        ButtonState st;
        st.hover = app.presets_hover == i;
        // While the open preset waits for a key, the third button is highlighted. This depends on
        // the order in which preset_row_buttons returns them.
        st.primary = open && app.presets_waiting_key && i == 2;
        widgets::draw_tile_button(canvas, rects[i], static_cast<Icon>(buttons[i].id), buttons[i].label, st, s,
                                  palette);
    }
}

}  // namespace screens
