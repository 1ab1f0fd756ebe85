// Window 1 with the picture editor: the editor itself, then the strip of
// recent captures at its right edge with the ghost of a row dragged out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/base/geom.hpp"
#include "core/codec/img.hpp"
#include "core/editor/editor.hpp"
#include "core/library/library.hpp"
#include "core/widgets/palette.hpp"

namespace screens {

// What the strip's pointer state means for its look.
struct StripLook {
    int32_t scroll = 0;
    std::optional<uint64_t> hovered_row;
    std::optional<uint64_t> pressed_row;
    bool more_hover = false;
    bool more_pressed = false;
    bool dragging = false;  // the pressed row is being dragged out of the window
    Point pointer;
};

// A laid-out row of the strip: the item and where it is drawn.
struct StripRow {
    uint64_t id = 0;
    Rect rect;
};
// The visible rows for a scroll offset in the strip's area.
using StripRows = std::function<std::vector<StripRow>(int32_t scroll, Rect area, std::span<const uint64_t> ids,
                                                      float scale)>;

// Keeps the editor's stored window size in step with the frame (refitting a
// fitted view), paints the editor and, while it is open, the strip of the
// first `recent_count` library items.
void draw_picture_editor(EditorState& editor, const Library& library, ThumbnailCache& thumbs, uint32_t recent_count,
                         const StripLook& strip, const StripRows& rows, Image& frame, const Palette& palette);

// The strip alone, over a frame that already holds the editor.
void draw_recent_strip(const EditorState& editor, const Library& library, ThumbnailCache& thumbs,
                       uint32_t recent_count, const StripLook& strip, const StripRows& rows, Image& frame,
                       const Palette& palette);

// Window 1 with nothing open in it.
void draw_empty_editor_window(Image& frame, const Palette& palette);

}  // namespace screens
