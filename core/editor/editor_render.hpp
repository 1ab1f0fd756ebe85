// The one painter of marks: the editor window, the capture overlay, the video
// editor and the export of finished pictures all paint marks through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/base/geom.hpp"
#include "core/codec/img.hpp"
#include "core/editor/mark.hpp"
#include "core/raster/canvas.hpp"

namespace editor_render {

// The width of one line of text in the embedded Bold font; the measure of
// text marks.
float measure_text(std::string_view text, float size);

// Maps a picture point p to canvas pixels p × scale + offset; widths, sizes
// and effect amounts scale with it.
struct View {
    float scale = 1.0f;
    float offset_x = 0.0f;
    float offset_y = 0.0f;
};

// Paints the marks with index in [first, end) in list order. `base` is the
// unannotated picture that magnifiers show (none: they paint nothing); blur,
// pixelation, magnifiers and the spotlight dimming change only pixels inside
// `area` (canvas pixels). `editing` is the Text mark being typed into. The
// spotlight dimming runs once, in the call whose range reaches the end of the
// list, and keeps every spotlight of the whole list bright.
void paint_marks(Canvas& canvas, const Image* base, std::span<const Mark> marks, size_t first, size_t end, View view,
                 const Rect& area, std::optional<size_t> editing);

// Fills an arrow from the tail (x1, y1) to the tip (x2, y2), canvas pixels.
void arrow_shape(Canvas& canvas, Color color, float x1, float y1, float x2, float y2, float width);

// Draws a stamp symbol of radius `size` centred at (x, y), canvas pixels.
void draw_stamp(Canvas& canvas, StampKind kind, Color color, float x, float y, float size);

// Darkens the pixels of `area` that lie outside every rect to 2/5 of their
// colour, alpha kept. The image's pixel (0, 0) sits at canvas point (ox, oy).
void dim_outside(Image& image, int32_t ox, int32_t oy, const Rect& area, std::span<const Rect> rects);

// White on dark colours, near-black on light ones.
Color contrast_color(Color c);

// A mark rect in canvas pixels: both corners mapped and rounded, normalised.
Rect canvas_rect(const Rect& r, View view);

}  // namespace editor_render
