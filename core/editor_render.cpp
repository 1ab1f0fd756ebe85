/*
 * Measures text with the embedded Bold font, passing straight to text_width.
 */
#include "core/editor_render.hpp"

#include "core/raster/font.hpp"

namespace editor_render {

float measure_text(std::string_view text, float size) { return font::embedded_font(FontId::Bold).text_width(text, size); }

}  // namespace editor_render
