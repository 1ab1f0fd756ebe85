// The small helpers that editor input applies to marks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/base/geom.hpp"
#include "core/editor/mark.hpp"

struct EditorState;

namespace editor {

// Removes every mark under the point (the eraser); clears the selection when
// anything went.
void erase_at(EditorState& state, float x, float y, float tolerance);
// The end of a line from (x0, y0) to (x1, y1) turned to the nearest multiple
// of 45 degrees, its length kept.
Point snap_angle(float x0, float y0, float x1, float y1);
// The rectangle a drag spans, made square on its longer side when asked.
Rect rect_from_drag(float x0, float y0, float x1, float y1, bool square);
// One more than the largest step number in the list; 1 without steps.
uint32_t next_step_number(std::span<const Mark> marks);
// Starts typing into the Text mark at `index`: the press's before-state
// becomes the typing's, so that the whole edit is one undo step.
void begin_text_edit(EditorState& state, size_t index);

}  // namespace editor
