// The recording control bar's state and where its buttons are.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/prefs/hotkeys.hpp"
#include "core/widgets/hover_tip.hpp"
#include "core/widgets/labeled_rect.hpp"

struct RecBarState {
    HoverTip tip;
    std::optional<uint32_t> pressed;  // the item under the primary button when it went down
    uint64_t elapsed_ms = 0;
    uint32_t width = 0;  // window 3 in pixels
    uint32_t height = 0;
    float scale = 1.0f;
    std::optional<KeyChord> key;  // shown after "Stop and save"
    bool paused = false;
    uint8_t mic = 2;         // 0 live, 1 muted, 2 no microphone button
    uint8_t camera = 2;      // 1 shown, 0 hidden, 2 no camera button
    uint8_t mic_notice = 0;  // 0 none, 1 microphone disconnected, 2 microphone blocked
};

namespace rec_bar_item {
inline constexpr uint32_t pause = 1;
inline constexpr uint32_t stop = 2;
inline constexpr uint32_t discard = 3;
inline constexpr uint32_t mic = 4;
inline constexpr uint32_t camera = 5;
inline constexpr uint32_t mic_settings = 6;
}  // namespace rec_bar_item

namespace screens {

// Pause, stop, discard, then the camera and microphone toggles and the
// microphone settings button where present; labels are the tips.
std::vector<LabeledRect> layout_rec_bar(const RecBarState& bar);

}  // namespace screens
