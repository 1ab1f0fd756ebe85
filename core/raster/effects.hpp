// The finished picture of an edit: the base picture with its marks, cut to
// the crop, given the picture look (margin, round corners, torn edge, shadow)
// and, when asked, a thin grey border with a soft glow round everything.
#pragma once

#include "core/codec/img.hpp"
#include "core/editor/editor_doc.hpp"
#include "core/editor/mark.hpp"

struct EditorState;

namespace effects {

// Reads the state's document, its text measure and its border switch.
Image render_picture(const EditorState& editor);
Image render_picture(const EditDocument& doc, MeasureFn measure, bool border);

// The single stages, each on a whole picture.
Image add_margin(const Image& picture, uint32_t margin, Color color);
void round_corners(Image& picture, uint32_t radius);
void tear_edge(Image& picture, uint8_t mode);
Image add_shadow(const Image& picture);
Image add_border(const Image& picture);

// Depth in pixels of the torn band at position t (3 to 12).
float jag(uint64_t t);

}  // namespace effects
