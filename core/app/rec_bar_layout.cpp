/*
 * Computes the recording bar's button rects in pixels from the bar's size, scale and state.
 * Positions are counted leftwards from the right edge, first the three fixed buttons, then the
 * optional camera and microphone ones.
 */
#include "core/app/rec_bar_layout.hpp"

#include <algorithm>

#include "core/app/app.hpp"
#include "core/base/num.hpp"
#include "core/raster/font.hpp"

namespace screens {

std::vector<LabeledRect> rec_bar_buttons(const RecBarState& bar) {
    const float s = num::effective_scale(bar.scale);
    // Rounds each length to a pixel on its own and widens it, so the sums below are made in 64
    // bits and clamped only at the end.
    const auto r = [s](float units) { return int64_t{num::round_to<int32_t>(units * s)}; };
    const int64_t o = r(48);
    const int64_t g = r(4);
    const int64_t height = bar.height;
    const int64_t width = bar.width;
    const int64_t strip = std::min(height, r(64));
    const int64_t right = width - r(8);
    const int64_t top = (strip - o) / 2;
    std::vector<LabeledRect> out;
    const auto square = [&](uint32_t id, std::string label, int64_t x) {
        out.push_back(LabeledRect{std::move(label),
                                  Rect{num::clamp_to<int32_t>(x), num::clamp_to<int32_t>(top),
                                       num::clamp_to<int32_t>(o), num::clamp_to<int32_t>(o)},
                                  id});
    };
    // At scale 1 and width 600, right is 592, which puts these three at 440, 492 and 544.
    square(1, bar.paused ? "Resume" : "Pause", right - 3 * o - 2 * g);
    square(2, bar.key ? fmt::format("Stop and save ({})", bar.key->to_text(hotkeys::uses_command_key())) : "Stop and save",
           right - 2 * o - g);
    square(3, "Throw away", right - o);
    if (bar.camera != 2) square(5, bar.camera == 0 ? "Show camera" : "Hide camera", right - 4 * o - 3 * g - r(12));
    if (bar.mic != 2) {
        // Counts the buttons placed so far, so the microphone must follow the camera. In the same
        // bar it lands at 324 beside a camera button, or at 376, the camera's place, without one.
        const int64_t k = static_cast<int64_t>(out.size());
        square(4, bar.mic == 0 ? "Mute mic" : "Unmute mic", right - (k + 1) * o - k * g - r(12));
    }
    if (bar.mic_notice == 2) {
        const int64_t bw =
            num::ceil_to<int32_t>(68.0f * s + font::embedded_font(FontId::Bold).text_width("Turn on", 15.0f * s));
        const int64_t bh = r(28);
        const int64_t y = r(64) + (height - bh - r(64)) / 2 - r(4);
        out.push_back(LabeledRect{"Open mic settings",
                                  Rect{num::clamp_to<int32_t>(width - r(24) - bw), num::clamp_to<int32_t>(y),
                                       num::clamp_to<int32_t>(bw), num::clamp_to<int32_t>(bh)},
                                  6});
    }
    return out;
}

}  // namespace screens
