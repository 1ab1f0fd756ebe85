// Drags in the stand-in: the items a view starts a drag with, kept for
// checks, and drops of files onto a view as the system delivers them
// (draggingEntered:, then performDragOperation: with the dragging info).
#pragma once

#include "mac/platform/types.hpp"

#include <optional>
#include <string>
#include <vector>

namespace standin::pasteboard {

void install_dragging();

// Adds beginDraggingSessionWithItems:event:source: to NSView; for the
// window server's installer, once NSView exists.
void add_dragging_to_views();

struct DragItem {
    std::string file_url;  // the absolute string of a file URL writer; empty for others
    CGRect frame{};
    bool has_contents = false;
};

struct DragSession {
    std::vector<DragItem> items;
    id view = nullptr;    // not retained: only compared
    id source = nullptr;  // not retained: only compared
    bool had_event = false;
};

// The drag most recently started, once.
std::optional<DragSession> take_last_drag();

// Drops files onto a view: the drag pasteboard gets one file-URL item per
// path, in order; the view gets draggingEntered: and then
// performDragOperation: (each only when it answers it) with a dragging info
// whose location is the point in its window's coordinates. The answer of
// performDragOperation:, or false when the view does not take drops.
bool drop_files_on(id view, const std::vector<std::string>& paths, CGPoint window_point);

}  // namespace standin::pasteboard
