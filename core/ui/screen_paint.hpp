// Small painters that several windows share: design units to pixels, text
// widths and centred lines, the outline of a rounded rectangle, the round
// countdown badge and the pill-shaped text field.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/base/geom.hpp"
#include "core/raster/canvas.hpp"
#include "core/widgets/palette.hpp"

namespace screens {

// A length in design units at scale s, in whole pixels.
int32_t units_px(float units, float s);

// The width of the text in the embedded font at the size.
float text_width(FontId font, std::string_view text, float size);

// One line of text centred horizontally on cx and vertically on cy.
void draw_centred(Canvas& canvas, std::string_view text, FontId font, Color color, float cx, float cy, float size);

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
