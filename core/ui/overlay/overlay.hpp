// The capture overlay's state: the frozen screen, the selection and the options.
#pragma once

#include <cstdint>
#include <optional>

#include "core/event.hpp"
#include "core/hover_tip.hpp"
#include "core/rec_options.hpp"

enum class DragPhase : uint8_t { Hover = 0, Pressing = 1, Dragging = 2, Moving = 3, Selected = 4 };

// The App reads and writes the fields below; the overlay owns the rest.
struct OverlayState {
    std::optional<uint64_t> countdown_start;  // ms, while the countdown runs
    RecOptions rec;
    std::optional<float> mic_level;
    HoverTip tip;
    CaptureKind kind = CaptureKind::Image;
    DragPhase phase = DragPhase::Hover;
};
