// Two small painters that several windows share: the outline of a rounded
// rectangle and the round countdown badge.
#pragma once

#include <cstdint>

#include "core/base/geom.hpp"
#include "core/raster/canvas.hpp"

namespace screens {

// Strokes a rounded rectangle inside `rect`: the path is inset by half the line
// width, so the line never leaves the rectangle.
void stroke_round_rect(Canvas& canvas, Rect rect, Color color, float radius, float line_width);

// A disc filling the square with the last decimal digit of `number` centred on it.
void draw_countdown_badge(Canvas& canvas, Rect square, uint32_t number, Color circle, Color text);

}  // namespace screens
