// The geometry of the video editor: the frame area, the time track with the
// band that takes its clicks, the bar of 13 buttons, Done, and the output-size
// button with its row of sizes. Drawing and input both read this one layout.
#pragma once

#include <array>
#include <string_view>

#include "core/base/geom.hpp"

struct VideoBarLayout {
    std::array<Rect, 13> buttons{};
    // The source size, 1080, 720 and 480.
    std::array<Rect, 4> sizes{};
    Rect frame_area;
    Rect track;
    Rect time_area;
    Rect done_button;
    Rect size_button;
};

namespace ui::video_bar {

inline constexpr std::array<std::string_view, 13> labels = {
    "Play", "Cut", "Crop", "Blur", "Text", "Arrow", "Undo", "Copy", "Drag", "Share", "Join", "Split", "Photo",
};

VideoBarLayout layout(Rect view, float scale);

}  // namespace ui::video_bar
