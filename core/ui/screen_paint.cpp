/*
 * Turns design units into pixels and paints small shared pieces on a canvas: centred text,
 * outlines, a countdown disc and a text field. Text is measured in the embedded font at its final
 * pixel size, and that width then places the centred lines and the caret. The text field is the
 * one painter that changes canvas state: it narrows the clip while it draws text and puts the old
 * clip back at the end.
 */
#include "core/ui/screen_paint.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "core/base/num.hpp"
#include "core/raster/font.hpp"

namespace screens {

int32_t units_px(float units, float s) { return num::round_to<int32_t>(units * s); }

float text_width(FontId font, std::string_view text, float size) {
    return font::embedded_font(font).text_width(text, size);
}

void draw_centred(Canvas& canvas, std::string_view text, FontId font, Color color, float cx, float cy, float size) {
    canvas.draw_text(text, font, color, cx - text_width(font, text, size) / 2.0f, cy, size);
}

namespace {

// The part two rectangles share. Edges are summed in 64 bits, since x + w may pass the 32-bit
// range, and rectangles that do not meet give a zero width or height instead of a negative one.
Rect clipped(Rect a, Rect b) {
    const int64_t x0 = std::max<int64_t>(a.x, b.x);
    const int64_t y0 = std::max<int64_t>(a.y, b.y);
    const int64_t x1 = std::min<int64_t>(int64_t{a.x} + a.w, int64_t{b.x} + b.w);
    const int64_t y1 = std::min<int64_t>(int64_t{a.y} + a.h, int64_t{b.y} + b.h);
    return Rect{num::clamp_to<int32_t>(x0), num::clamp_to<int32_t>(y0),
                num::clamp_to<int32_t>(std::max<int64_t>(0, x1 - x0)), num::clamp_to<int32_t>(std::max<int64_t>(0, y1 - y0))};
}

}  // namespace

void stroke_round_rect(Canvas& canvas, Rect rect, Color color, float radius, float line_width) {
    const float half = line_width / 2.0f;
    Path path;
    // The radius shrinks by the same half line as the box, so the outer edge of the line keeps the
    // radius the caller asked for.
    path.add_round_rect(static_cast<float>(rect.x) + half, static_cast<float>(rect.y) + half,
                        static_cast<float>(rect.w) - line_width, static_cast<float>(rect.h) - line_width,
                        radius - half);
    canvas.stroke_path(path, color, BlendMode::Normal, {{}, line_width, LineCap::Round, LineJoin::Round});
}

void draw_countdown_badge(Canvas& canvas, Rect square, uint32_t number, Color circle, Color text) {
    const float d = static_cast<float>(square.w);
    const float cx = static_cast<float>(square.x) + d / 2.0f;
    const float cy = static_cast<float>(square.y) + d / 2.0f;
    canvas.fill_circle(circle, cx, cy, d / 2.0f);
    const std::string digit(1, static_cast<char>('0' + number % 10));
    const float size = 0.55f * d;
    const float w = font::embedded_font(FontId::Bold).text_width(digit, size);
    canvas.draw_text(digit, FontId::Bold, text, cx - w / 2.0f, cy, size);
}

void draw_text_field(Canvas& canvas, Rect rect, std::string_view text, bool focused, Icon icon,
                     std::string_view placeholder, float s, const Palette& palette) {
    const float x = static_cast<float>(rect.x);
    const float y = static_cast<float>(rect.y);
    const float h = static_cast<float>(rect.h);
    canvas.fill_round_rect(rect, palette.control, h / 2.0f);
    stroke_round_rect(canvas, rect, focused ? palette.accent : palette.border, h / 2.0f, s);
    canvas.draw_icon(icon, palette.text_secondary, x + 14.0f * s, y + (h - 20.0f * s) / 2.0f, 20.0f * s);
    // The text starts 44 units in: 14 of margin, 20 of icon and 10 of gap.
    const float tx = x + 14.0f * s + 20.0f * s + 10.0f * s;
    const float size = 15.0f * s;
    // A text longer than the field is cut at its rounded end instead of
    // running over the buttons beside it.
    const std::optional<Rect> saved_clip = canvas.clip;
    // The clip ends half a height before the right edge, where the pill starts to curve. A field
    // 300 wide and 44 high shows its text in the first 278 pixels.
    const int64_t inner_right = int64_t{rect.x} + rect.w - rect.h / 2;
    Rect inner{rect.x, rect.y, num::clamp_to<int32_t>(std::max<int64_t>(0, inner_right - rect.x)), rect.h};
    // A clip already set by the caller still holds, so the field's own clip may only narrow it.
    if (saved_clip) inner = clipped(inner, *saved_clip);
    canvas.clip = inner;
    // With no text the caret stays at the start, in front of the placeholder.
    float end = tx;
    if (!text.empty()) {
        canvas.draw_text(text, FontId::Regular, palette.text, tx, y + h / 2.0f, size);
        end = tx + font::embedded_font(FontId::Regular).text_width(text, size);
    } else {
        canvas.draw_text(placeholder, FontId::Regular, palette.text_dim, tx, y + h / 2.0f, size);
    }
    if (focused) {
        const Rect caret{num::saturate<int32_t>(end + 1.0f), num::saturate<int32_t>(y + (h - 18.0f * s) / 2.0f),
                         std::max(1, num::round_to<int32_t>(2.0f * s)), num::saturate<int32_t>(18.0f * s)};
        canvas.fill_rect(caret, palette.accent);
    }
    canvas.clip = saved_clip;
}

}  // namespace screens
