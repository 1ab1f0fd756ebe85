// Small painters that several windows share: the outline of a rounded
// rectangle, the round countdown badge and the pill-shaped text field.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/base/geom.hpp"
#include "core/raster/canvas.hpp"
#include "core/widgets/palette.hpp"

namespace screens {

// Strokes a rounded rectangle inside `rect`: the path is inset by half the line
// width, so the line never leaves the rectangle.
void stroke_round_rect(Canvas& canvas, Rect rect, Color color, float radius, float line_width);

// A disc filling the square with the last decimal digit of `number` centred on it.
void draw_countdown_badge(Canvas& canvas, Rect square, uint32_t number, Color circle, Color text);

// A search-style field: pill, outline (accent while focused), icon, the typed
// text or the placeholder, and a caret while focused.
void draw_text_field(Canvas& canvas, Rect rect, std::string_view text, bool focused, Icon icon,
                     std::string_view placeholder, float s, const Palette& palette);

}  // namespace screens
