// The pointer state of the editor window's recent-captures strip; the drawing
// reads the hover fields and the drag-out point.
#pragma once

#include <cstdint>
#include <optional>

#include "core/base/geom.hpp"

struct RecentStripState {
    std::optional<uint64_t> hover_row;  // the row under the pointer
    bool hover_button = false;          // the pointer is over the library button
    uint8_t press = 2;                  // 0 on a row, 1 on the library button, 2 none
    uint8_t drag = 0;                   // 0 none, 1 scrolling, 2 dragging an item out
    Point press_point;
    int32_t press_scroll = 0;
    uint64_t press_id = 0;
    bool dragging_out = false;
    Point last_point;
    int32_t scroll = 0;
    float scroll_rest = 0.0f;
    bool outside = false;  // the press began outside the strip
};
