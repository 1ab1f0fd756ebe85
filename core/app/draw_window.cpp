/*
 * Repaints one window's whole frame from the App. The entry point works out the palette and scale
 * once, picks the painter for the slot and passes both on. The editor and main windows then get
 * the title bar and, last, the toast over their content, while the overlay and the recording bar
 * return before that step. The small helpers turn App state into the plain values that the strip,
 * title-bar and toast painting need.
 */
#include "core/app/draw_window.hpp"

#include <algorithm>
#include <cmath>

#include "core/app/app.hpp"
#include "core/app/app_screen_geometry.hpp"
#include "core/app/draw_parts.hpp"
#include "core/base/num.hpp"
#include "core/raster/font.hpp"
#include "core/ui/editor_window.hpp"
#include "core/ui/overlay/draw.hpp"
#include "core/ui/screens_input.hpp"
#include "core/ui/video_draw.hpp"

namespace screens {

namespace {

// Title-bar items as the App records the one under the pointer.
constexpr uint8_t kMinimise = 1;
constexpr uint8_t kMaximise = 2;
constexpr uint8_t kClose = 3;

// Goes through the saturating helper because a plain cast of a float outside the int32_t range is
// undefined.
int32_t trunc_i(float v) { return num::saturate<int32_t>(v); }

// The stroke is centred on the path, half its width falling on each side, so callers move the
// square in by half a line and shorten its side by a full one.
void stroke_square(Canvas& canvas, float x, float y, float side, float radius, float width, Color color) {
    Path path;
    path.add_round_rect(x, y, side, side, radius);
    StrokeStyle style;
    style.width = width;
    style.cap = LineCap::Round;
    style.join = LineJoin::Round;
    canvas.stroke_path(path, color, BlendMode::Normal, style);
}

// Adapts the laid-out rows to the id and rect pairs the picture editor's strip expects;
// draw_window hands this function over as the callback.
std::vector<StripRow> recent_rows(int32_t scroll, Rect area, std::span<const uint64_t> ids, float scale) {
    std::vector<StripRow> rows;
    for (const RecentRow& row : layout_recent_rows(scroll, area, ids, scale)) rows.push_back({row.id, row.rect});
    return rows;
}

// Translates the recorded pointer state: press 0 is a press on a row, whose id is in press_id, and
// press 1 is one on the "more" button. For other values pressed_row keeps its default. Only drag
// value 2 counts as dragging.
StripLook strip_look(const RecentStripState& st) {
    StripLook look;
    look.scroll = st.scroll;
    look.hovered_row = st.hover_row;
    if (st.press == 0) look.pressed_row = st.press_id;
    look.more_hover = st.hover_button;
    look.more_pressed = st.press == 1;
    look.dragging = st.drag == 2;
    look.pointer = st.last_point;
    return look;
}

// Each case returns, so the plain background after the switch is reached only with a value that
// has no case; a new screen needs its own case here.
void draw_main_screen(App& app, Canvas& canvas, const Palette& palette, float s) {
    switch (app.main_screen) {
        case MainScreen::Library: draw_library_screen(app, canvas, palette); return;
        case MainScreen::Settings: draw_settings_screen(app, canvas, palette, s); return;
        case MainScreen::Keys: draw_keys_screen(app, canvas, palette, s); return;
        case MainScreen::Setup: draw_setup_screen(app, canvas, palette, s); return;
        case MainScreen::Permission: draw_permission_screen(app, canvas, palette, s, app.permission_hover); return;
        case MainScreen::TimedShots: draw_timed_screen(app, canvas, palette, s); return;
        case MainScreen::Presets: draw_presets_screen(app, canvas, palette, s); return;
    }
    canvas.fill_rect(Rect{0, 0, num::clamp_to<int32_t>(canvas.image.width), num::clamp_to<int32_t>(canvas.image.height)},
                     palette.background);
}

}  // namespace

Palette window_palette(const App& app) { return Palette::for_theme(app.theme, app.system_dark); }

// A slot beyond app.windows gives scale 1 instead of an out-of-range read.
float window_scale(const App& app, uint8_t slot) {
    if (slot >= app.windows.size()) return 1.0f;
    return num::effective_scale(app.windows[slot].scale);
}

// Paints the strip, the title and then up to three button cells across the top of the frame. It
// fills its own background, so whatever the screen painted there before is covered.
void draw_title_bar(const App& app, uint8_t slot, Canvas& canvas, const Palette& palette, float s) {
    const int64_t W = canvas.image.width;
    const int32_t T = num::round_to<int32_t>(40.0f * s);
    canvas.fill_rect(Rect{0, 0, num::clamp_to<int32_t>(W), T}, palette.panel);
    // The divider takes the bottom pixels of the bar itself and is at least one pixel thick, so it
    // does not vanish at small scales.
    const int32_t t = std::max(1, num::round_to<int32_t>(s));
    canvas.fill_rect(Rect{0, T - t, num::clamp_to<int32_t>(W), t}, palette.border);
    const int64_t B = num::round_to<int32_t>(46.0f * s);
    const bool left = app.buttons_left;
    // With buttons on the left the title starts after three cells: 16 + 3 * 46 = 154 at scale 1.
    // This space is kept even when the buttons are hidden, because that check comes later.
    const float title_x = 16.0f * s + (left ? static_cast<float>(3 * B) : 0.0f);
    canvas.draw_text("Vorlanta", FontId::Bold, palette.text_secondary, title_x, static_cast<float>(T) / 2.0f, 13.0f * s);
    if (app.hide_window_buttons) return;

    // 0xFF matches none of the three items, so a slot without a record highlights nothing.
    const uint8_t hover = slot < app.title_hover.size() ? app.title_hover[slot] : 0xFF;
    const bool maximised = slot < app.maximised.size() && app.maximised[slot];
    const float u = std::max(s, 1.0f);
    // The item numbers also set the positions. In a width of 800 at scale 1 the right-hand cells
    // start at 662, 708 and 754; on the left, close comes first at 0, followed by minimise at 46
    // and maximise at 92.
    for (const uint8_t item : {kMinimise, kMaximise, kClose}) {
        int64_t x = 0;
        if (left) x = item == kClose ? 0 : item * B;
        else x = W - (4 - item) * B;
        const Rect cell{num::clamp_to<int32_t>(x), 0, num::clamp_to<int32_t>(B), T};
        const bool hovered = hover == item;
        // The cell's colour is remembered because the two-square glyph further down needs it to
        // hide part of its rear square.
        Color back = palette.panel;
        if (hovered) {
            back = item == kClose ? palette.alert : palette.control_hover;
            canvas.fill_rect(cell, back);
        }
        const Color glyph = hovered && item == kClose ? 0xFFFFFFFF : palette.text;
        const float cx = static_cast<float>(x) + static_cast<float>(B) / 2.0f;
        const float cy = static_cast<float>(T) / 2.0f;
        if (item == kMinimise) {
            canvas.fill_rect(Rect{trunc_i(cx - 5.0f * s), trunc_i(cy), trunc_i(10.0f * s), trunc_i(u)}, glyph);
        } else if (item == kMaximise && !maximised) {
            // Whole-pixel corners plus half a line keep the edges sharp: at scale 1 with cx 731
            // the path starts at 726.5 with side 9, so the one-pixel stroke covers exactly 726 to
            // 736.
            stroke_square(canvas, static_cast<float>(trunc_i(cx - 5.0f * s)) + u / 2.0f,
                          static_cast<float>(trunc_i(cy - 5.0f * s)) + u / 2.0f,
                          static_cast<float>(trunc_i(10.0f * s)) - u, s - u / 2.0f, u, glyph);
        } else if (item == kMaximise) {
            const float side = static_cast<float>(trunc_i(8.0f * s)) - u;
            stroke_square(canvas, static_cast<float>(trunc_i(cx - 3.0f * s)) + u / 2.0f,
                          static_cast<float>(trunc_i(cy - 5.0f * s)) + u / 2.0f, side, s - u / 2.0f, u, glyph);
            // Drawn between the two squares: it wipes the rear square's lines where the front one
            // lies, so the order of these three calls matters.
            canvas.fill_rect(Rect{trunc_i(cx - 5.0f * s), trunc_i(cy - 3.0f * s), trunc_i(8.0f * s), trunc_i(8.0f * s)},
                             back);
            stroke_square(canvas, static_cast<float>(trunc_i(cx - 5.0f * s)) + u / 2.0f,
                          static_cast<float>(trunc_i(cy - 3.0f * s)) + u / 2.0f, side, s - u / 2.0f, u, glyph);
        } else {
            canvas.draw_icon(24, glyph, cx - 8.0f * s, cy - 8.0f * s, 16.0f * s);
        }
    }
}

void draw_toast(const App& app, uint8_t slot, Canvas& canvas, const Palette& palette, float s) {
    if (!app.toast || app.toast->text.empty()) return;
    const std::optional<BannerLayout> banner = app_screens::banner_of(app, slot);
    if (!banner) return;
    const Rect r = banner->rect;
    const uint32_t blur = static_cast<uint32_t>(std::max(1, num::round_to<int32_t>(12.0f * s)));
    const float radius = static_cast<float>(r.h) / 2.0f;
    canvas.draw_shadow(r, blur, palette.shadow, radius);
    canvas.fill_round_rect(r, palette.text, radius);
    const float mid_y = static_cast<float>(r.y) + static_cast<float>(r.h) / 2.0f;
    canvas.draw_text(app.toast->text, FontId::Regular, palette.background, static_cast<float>(r.x) + 20.0f * s, mid_y,
                     15.0f * s);
    const std::string_view label = banner->button_label;
    // The message is already painted here; only the button's label is left out when there is no
    // text or no rect for it.
    if (label.empty() || !banner->button) return;
    const Rect b = *banner->button;
    const float size = 15.0f * s;
    const float w = font::embedded_font(FontId::Bold).text_width(label, size);
    // The other theme's accent reads well on the inverted pill.
    const Color color = palette.dark ? 0xFFC21F16 : 0xFFFF6B61;
    // The text starts at the given x, so half the measured width is taken off the button's centre:
    // a rect at 300, 80 wide, with a label of 50 starts it at 315.
    canvas.draw_text(label, FontId::Bold, color, static_cast<float>(b.x) + static_cast<float>(b.w) / 2.0f - w / 2.0f,
                     static_cast<float>(b.y) + static_cast<float>(b.h) / 2.0f, size);
}

void draw_window(App& app, uint8_t slot, Image& frame) {
    if (slot >= window_slot::count) return;
    const Palette palette = window_palette(app);
    const float s = window_scale(app, slot);
    Canvas canvas{frame};
    switch (slot) {
        case window_slot::overlay:
            // With no overlay every pixel is set to 0, so nothing of an earlier frame remains.
            if (app.overlay) draw::draw_overlay(*app.overlay, frame, palette);
            else std::fill(frame.pixels.begin(), frame.pixels.end(), 0u);
            return;
        case window_slot::editor:
            // An open video takes precedence over an open picture, and the empty window is shown
            // only when neither exists.
            if (app.video) {
                ui::video_draw::draw_video_editor(frame, *app.video, app.join_picker ? &*app.join_picker : nullptr,
                                                  app.library, s, palette);
            } else if (app.editor) {
                screens::draw_picture_editor(*app.editor, app.library, app.recent_thumbs, app.lib_prefs.recent,
                                             strip_look(app.recent_strip), StripRows{recent_rows}, frame, palette);
            } else {
                draw_empty_editor_window(frame, palette);
            }
            break;
        case window_slot::main:
            draw_main_screen(app, canvas, palette, s);
            break;
        case window_slot::recording_bar:
            draw_recording_window(app, canvas, palette);
            return;
        default: return;
    }
    draw_title_bar(app, slot, canvas, palette, s);
    draw_toast(app, slot, canvas, palette, s);
}

}  // namespace screens
