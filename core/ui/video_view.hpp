// Input of the video editor view: pointer, key and text events become changes
// of the open VideoSession and its edit (each undoable) and an action code
// for the App, with a time that only a seek uses.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/geom.hpp"
#include "core/platform/event.hpp"
#include "core/ui/video_bar.hpp"
#include "core/video/video_session.hpp"

namespace ui::video_view {

struct Fit {
    float scale = 1.0f;
    float x = 0.0f;
    float y = 0.0f;
};

// The frame of width x height fitted into the area, centred: its scale and
// top-left corner.
Fit fit_frame(uint32_t width, uint32_t height, Rect area);

// A view point in frame pixels, clamped to the frame.
std::pair<int32_t, int32_t> to_frame_point(uint32_t width, uint32_t height, Rect area, float x, float y);

// The source time at a view x on the track, and the x of a time.
uint32_t time_at(const VideoEdit& edit, const VideoBarLayout& layout, float x);
int32_t x_of_time(const VideoEdit& edit, const VideoBarLayout& layout, uint32_t t);

// One event of the view; the action code and, for a seek, its time.
std::pair<uint32_t, uint32_t> handle_input(VideoSession& session, Rect view, float scale, const Event& event);

// A pointer move during a gesture.
std::pair<uint32_t, uint32_t> drag(VideoSession& session, const VideoBarLayout& layout, const VideoGesture& gesture,
                                   float x, float y);

// The release that finishes a gesture.
uint32_t cut_by_drag(VideoSession& session, const VideoBarLayout& layout, const VideoGesture& gesture, float x,
                     float y);

}  // namespace ui::video_view

namespace ui::video_marks {

// A press in the frame (frame pixels) on the timed marks: select, move or
// type into one, or place a new text. The action code, or -1 when the press
// is not taken.
int32_t hit_mark(VideoSession& session, int32_t area_w, int32_t area_h, int32_t x, int32_t y);

// The top-most overlay whose rect holds the point or whose bottom-right
// corner is within the tolerance.
std::optional<size_t> hit_overlay(const std::vector<ImageOverlay>& overlays, int32_t x, int32_t y, int32_t tolerance);

// When a new timed mark shows: from the playhead, three seconds long.
TimeRange new_mark_time(const VideoEdit& edit, uint32_t playhead_ms);

}  // namespace ui::video_marks
