// The library screen's input: pointer, key, text, scroll, resize and timer
// events change the view state and answer one action for the App to carry
// out; and the hover items and item menu that drawing and hit tests share.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/library/library.hpp"
#include "core/platform/event.hpp"
#include "core/ui/library_view.hpp"
#include "core/widgets/labeled_rect.hpp"

enum class LibraryAction : uint8_t {
    Nothing = 0,
    Redraw = 1,
    Open = 2,
    Copy = 3,
    Delete = 4,
    DragOut = 5,
    ShowInFolder = 6,
    Trim = 7,
    ToggleStar = 8,
    SaveTags = 9,
    TimerButton = 10,
    SortChanged = 11,
};

struct ItemMenuEntry {
    std::string_view label;
    uint32_t id = 0;
    uint8_t icon = 0;
    std::string_view tip;
};

namespace library_view {

// The action and the item it concerns.
std::pair<LibraryAction, uint64_t> handle_event(LibraryViewState& state, const Library& library, const Event& event,
                                                uint64_t now_ms);

// (found, id) of the last item holding the point, rounded down to whole pixels.
std::pair<bool, uint32_t> item_at(std::span<const LabeledRect> items, float x, float y);

// No cell of the current layout shows the item.
bool not_shown(LibraryViewState& state, const Library& library, uint64_t id);

}  // namespace library_view

namespace presets_view {

// Visible cells (1000 + position), "Starred" (8), the chips, "Timer" (10),
// then the item menu; labels are the tips.
std::vector<LabeledRect> library_hover_items(LibraryViewState& state, const Library& library);

std::vector<ItemMenuEntry> item_menu(const LibraryViewState& state, std::span<const LibraryItem> items);

// One rectangle per menu entry along the bottom; label the tip, id the entry's.
std::vector<LabeledRect> layout_item_menu(const LibraryViewState& state, std::span<const LibraryItem> items);

}  // namespace presets_view
