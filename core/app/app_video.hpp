// The video editor in the App: opening a library video or GIF, saving its
// edits through a clip job that works a slice at a time on the job timer, and
// the endings of saves, splits and joins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/codec/img.hpp"
#include "core/platform/event.hpp"
#include "core/video/clip_job.hpp"
#include "core/video/video_clips.hpp"
#include "core/video/video_session.hpp"

struct App;
class Platform;

namespace app_video {

// Opens a library recording in the video editor; false when it cannot (the
// caller says so). A first frame passed in saves reading the file.
bool open_video(App& app, Platform& platform, uint64_t id, std::optional<Image> first_frame = std::nullopt);

// Starts the job that writes the pending edits over the item's file; false
// when none was started.
bool save_edits(App& app, Platform& platform, uint8_t after);

// One slice (at most 25 ms of reading) of the running job; the phase worked on.
std::string_view step_job(App& app, Platform& platform);

// Finishes the running job, and a save of pending edits, at once: before the
// video is closed or replaced, or its file dragged out. Whether the open
// video has nothing left to save.
std::pair<std::optional<std::string_view>, bool> run_job_slice(App& app, Platform& platform);

void notify_could_not_save(App& app);

// Length, trim start and trim end for the library's preview of an item; only
// for a video or GIF longer than 500 ms.
std::optional<std::tuple<uint32_t, uint32_t, uint32_t>> trim_bounds(App& app, Platform& platform, uint64_t id);

bool is_gif_name(std::string_view name);

// The source picture at t: from the GIF reader for a GIF name, else from the
// platform.
std::optional<Image> frame_at_time(Platform& platform, const std::string& path, uint32_t t_ms);

// An event of window 1 while a video is open.
void handle_window_event(App& app, Platform& platform, const Event& event);

}  // namespace app_video
