#include "core/ui/screen_paint.hpp"

#include <string>

#include "core/raster/font.hpp"

namespace screens {

void stroke_round_rect(Canvas& canvas, Rect rect, Color color, float radius, float line_width) {
    const float half = line_width / 2.0f;
    Path path;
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

}  // namespace screens
