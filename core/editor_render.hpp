// The one painter of marks: the editor window, the capture overlay, the video
// editor and the export of finished pictures all paint marks through it.
#pragma once

#include <string_view>

namespace editor_render {

// The width of one line of text in the embedded Bold font; the measure of
// text marks.
float measure_text(std::string_view text, float size);

}  // namespace editor_render
