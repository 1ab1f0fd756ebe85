// Window 3: the countdown disc before a recording, then the recording bar.
#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "core/app/app.hpp"
#include "core/app/draw_parts.hpp"
#include "core/base/num.hpp"
#include "core/raster/font.hpp"
#include "core/ui/rec_bar.hpp"
#include "core/ui/screen_paint.hpp"
#include "core/widgets/widgets.hpp"

namespace screens {

namespace {

// The caller must have checked that a countdown is set, since it is read here without a test.
void draw_countdown(const App& app, Canvas& canvas, const Palette& palette) {
    const int64_t W = canvas.image.width;
    const int64_t H = canvas.image.height;
    // The badge gets the largest centred square: a 300x200 window gives a side of 200 starting at
    // x = 50.
    const int64_t side = std::min(W, H);
    const Rect square{num::clamp_to<int32_t>((W - side) / 2), num::clamp_to<int32_t>((H - side) / 2),
                      num::clamp_to<int32_t>(side), num::clamp_to<int32_t>(side)};
    const uint64_t start = app.countdown->started_at;
    // A clock reading before the start counts as 0 elapsed, where the unsigned subtraction would
    // wrap.
    const uint64_t elapsed = app.now > start ? app.now - start : 0;
    // Each digit lasts one second: 1500 ms gives 3 - 1 = 2. The cap of 2 holds the digit at 1 if
    // the countdown is drawn after its third second.
    const uint32_t digit = 3 - static_cast<uint32_t>(std::min<uint64_t>(elapsed / 1000, 2));
    draw_countdown_badge(canvas, square, digit, palette.panel, palette.text);
}

// Part seconds are dropped, so 59999 ms reads "00:59". Hours appear from 3600000 ms on: 3661000 ms
// reads "1:01:01".
std::string elapsed_text(uint64_t ms) {
    const uint64_t secs = ms / 1000;
    if (ms < 3600000) return fmt::format("{:02}:{:02}", secs / 60, secs % 60);
    return fmt::format("{}:{:02}:{:02}", secs / 3600, secs / 60 % 60, secs % 60);
}

Icon bar_icon(uint32_t id, bool paused) {
    switch (id) {
        case 1: return paused ? 31 : 22;
        case 2: return 23;
        case 4: return 46;
        case 5: return 48;
        default: return 21;
    }
}

void draw_bar(App& app, Canvas& canvas, const Palette& palette) {
    RecBarState& bar = app.rec_bar;
    // The size must be stored before layout_rec_bar is called with this state further down.
    bar.width = canvas.image.width;
    bar.height = canvas.image.height;
    const float s = num::effective_scale(bar.scale);
    const float W = static_cast<float>(canvas.image.width);
    const float H = static_cast<float>(canvas.image.height);
    const Rect whole{0, 0, num::clamp_to<int32_t>(canvas.image.width), num::clamp_to<int32_t>(canvas.image.height)};
    const float r = std::min(32.0f * s, H / 2.0f);
    canvas.fill_round_rect(whole, palette.panel, r);
    {
        Path path;
        // Moving the path in by half the stroke width keeps the whole border inside the window.
        path.add_round_rect(s / 2.0f, s / 2.0f, W - s, H - s, r - s / 2.0f);
        StrokeStyle style;
        style.width = s;
        style.cap = LineCap::Round;
        style.join = LineJoin::Round;
        canvas.stroke_path(path, palette.border, BlendMode::Normal, style);
    }
    // The controls' row is the top 64 units, or the full height of a shorter window. The dot and
    // the time share its middle line.
    const float row = std::isnan(64.0f * s) ? H : std::min(H, 64.0f * s);
    const float y0 = row / 2.0f;
    Color dot = palette.text_secondary;
    if (!bar.paused) {
        dot = palette.record;
        // While recording, the dot swaps its alpha for 0x60 in every second 600 ms stretch, so it
        // is dim at 700 ms. When paused it stays steady.
        if ((app.now / 600) % 2 == 1) dot = (dot & 0x00FFFFFF) | 0x60000000;
    }
    canvas.fill_circle(dot, 28.0f * s, y0, 7.0f * s);
    canvas.draw_text(bar.paused ? std::string("Paused") : elapsed_text(bar.elapsed_ms), FontId::Bold, palette.text,
                     46.0f * s, y0, 18.0f * s);

    if (bar.mic_notice == 1 || bar.mic_notice == 2) {
        const std::string_view text = bar.mic_notice == 2 ? "Windows is blocking the microphone"
                                                          : "Microphone disconnected - recording continues without it";
        float reserved = 0.0f;
        // Only this notice comes with a "Turn on" button, so the button's width and a 12 unit gap
        // are held back from the text.
        if (bar.mic_notice == 2) {
            reserved = std::ceil(68.0f * s + font::embedded_font(FontId::Bold).text_width("Turn on", 15.0f * s)) +
                       12.0f * s;
        }
        const float room = W - 48.0f * s - reserved;
        const float full = font::embedded_font(FontId::Regular).text_width(text, 14.0f * s);
        const float fit = full > 0.0f ? room / full : 1.0f;
        // Long notices shrink to fit and short ones are not enlarged: room for 452 px and a full
        // width of 565 give 0.8, so 14 becomes 11.2. With no room left the size is not positive
        // and the text is skipped.
        const float size = 14.0f * s * std::min(1.0f, fit);
        if (size > 0.0f)
            canvas.draw_text(text, FontId::Regular, palette.text, 24.0f * s,
                             64.0f * s + (H - 64.0f * s) / 2.0f - 4.0f * s, size);
    }

    const std::vector<LabeledRect> items = layout_rec_bar(bar);
    for (const LabeledRect& item : items) {
        ButtonState state;
        state.hover = bar.tip.hovered == item.id;
        state.pressed = bar.pressed == item.id;
        // The notice's button is a labelled pill, so it skips the icon drawing below.
        if (item.id == 6) {
            widgets::draw_pill_button(canvas, item.rect, 25, "Turn on", state, s, palette);
            continue;
        }
        state.selected = item.id == 1 && bar.paused;
        state.alt_text = item.id == 3;
        const auto [back, fore] = widgets::button_colors(state, palette);
        const float h = static_cast<float>(item.rect.h);
        if ((back >> 24) != 0) canvas.fill_round_rect(item.rect, back, std::min(12.0f * s, h / 2.0f));
        const float ix = static_cast<float>(item.rect.x) + (static_cast<float>(item.rect.w) - 24.0f * s) / 2.0f;
        const float iy = static_cast<float>(item.rect.y) + (h - 24.0f * s) / 2.0f;
        canvas.draw_icon(bar_icon(item.id, bar.paused), fore, ix, iy, 24.0f * s);
        // A strike-through marks the muted microphone and the hidden camera.
        if ((item.id == 4 && bar.mic == 1) || (item.id == 5 && bar.camera == 0))
            canvas.draw_icon(52, fore, ix, iy, 24.0f * s);
    }
    if (bar.tip.shown)
        widgets::draw_tip(canvas, bar.tip.rect, bar.tip.label, whole.w, whole.h, s, palette);
}

}  // namespace

void draw_recording_window(App& app, Canvas& canvas, const Palette& palette) {
    // Clearing to zero leaves the pixels around the disc and outside the bar's round corners fully
    // transparent.
    std::fill(canvas.image.pixels.begin(), canvas.image.pixels.end(), 0u);
    if (app.countdown) draw_countdown(app, canvas, palette);
    else draw_bar(app, canvas, palette);
}

}  // namespace screens
