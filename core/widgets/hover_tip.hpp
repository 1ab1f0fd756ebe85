// The hover hint of a window: follows the pointer over the window's laid-out
// items and shows the hovered item's label after a rest.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/base/geom.hpp"
#include "core/widgets/labeled_rect.hpp"

// How long the pointer rests on an item before its tip shows.
inline constexpr uint64_t TIP_DELAY_MS = 600;

struct HoverTip {
    static constexpr uint64_t delay_ms = TIP_DELAY_MS;

    std::string label;                    // tip text of the hovered item; empty when none
    std::optional<uint32_t> hovered;      // id of the item under the pointer
    std::optional<uint32_t> pressed_item; // while set, no tip is shown
    Rect rect;                            // the hovered item, the tip's anchor
    uint64_t since_ms = 0;                // when the current hover began or ended
    float pointer_x = 0.0f;
    float pointer_y = 0.0f;
    bool shown = false;
    bool command_labels = false;          // "Cmd+" in place of "Ctrl+" in labels

    // Follows the pointer; true when the hovered item changed. Later items lie on top.
    bool update(std::span<const LabeledRect> items, uint64_t now_ms, float x, float y);

    // A tip waits while it has a label to show, nothing is pressed and it is not shown yet.
    bool is_waiting() const { return hovered.has_value() && !label.empty() && !pressed_item && !shown; }

    // At a Timer event: shows the tip once it has waited its delay; true when it did.
    bool show_if_due(uint64_t now_ms);
};
