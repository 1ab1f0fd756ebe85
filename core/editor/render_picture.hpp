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

}  // namespace effects
