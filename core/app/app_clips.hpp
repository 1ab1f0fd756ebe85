// Clip actions of the video editor that need the App.
#pragma once

#include <cstdint>
#include <optional>

#include "core/codec/img.hpp"
#include "core/video/video_edit.hpp"

struct App;

namespace video_clips {

// Keeps the source frame at the playhead, rendered with the edits, as a new
// library picture titled with frame_title; tells the outcome in a toast of the
// video editor ("Photo saved", or "Could not save", also when there is no frame).
void save_frame_picture(App& app, const std::optional<Image>& frame, const VideoEdit& edit, uint32_t playhead_ms);

}  // namespace video_clips
