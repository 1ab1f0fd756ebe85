// The library screen's view state.
#pragma once

#include <cstdint>
#include <optional>

#include "core/hover_tip.hpp"

enum class LibrarySort : uint8_t { Newest = 0, Oldest = 1, Name = 2, Size = 3 };

// The App reads and writes the fields below; the library view owns the rest.
struct LibraryViewState {
    std::optional<uint64_t> selected;
    int32_t scroll = 0;
    int32_t bar_height = 40;  // pixels
    HoverTip tip;
};
