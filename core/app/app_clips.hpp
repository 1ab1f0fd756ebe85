// Clip actions of the video editor that need the App: copy, drag and share
// after a save, split at the playhead, join with another recording, and the
// frame at the playhead kept as a library picture.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/img.hpp"
#include "core/video/clip_job.hpp"
#include "core/video/video_edit.hpp"

struct App;
class Platform;

namespace video_clips {

// Saves pending edits first when there are any; the after-action (copy,
// share, close ...) runs when the save ends, or at once without a save.
void act_on_clip(App& app, Platform& platform, uint8_t after);

// 10 split at the playhead, 11 the frame at the playhead as a picture, any
// other code (9) join: opens the join picker.
void run_action(App& app, Platform& platform, uint32_t code);

// Joins the open video with the movie at path into a new library item; the
// other movie comes first when picked_first is set.
void join_with(App& app, Platform& platform, const std::string& path, bool picked_first);

// Keeps the source frame at the playhead, rendered with the edits, as a new
// library picture titled with frame_title; tells the outcome in a toast of the
// video editor ("Photo saved", or "Could not save", also when there is no frame).
void save_frame_picture(App& app, const std::optional<Image>& frame, const VideoEdit& edit, uint32_t playhead_ms);

}  // namespace video_clips

namespace app_clips {

// Starts the job that writes the parts, one after the other, into a new
// movie of the given size; `after` is a split's first half. False (and
// "Could not save") when the first part or the output cannot be opened.
bool start_clip_job(App& app, Platform& platform, std::vector<ClipPart> parts, uint32_t width, uint32_t height,
                    std::optional<VideoEdit> after);

}  // namespace app_clips
