// Clip actions of the video editor that end in the App's library.
#include "core/app/app_clips.hpp"

#include <algorithm>
#include <filesystem>

#include "core/app/app.hpp"
#include "core/app/app_video.hpp"
#include "core/codec/png.hpp"
#include "core/library/lib_files.hpp"
#include "core/video/video_clips.hpp"

namespace video_clips {

namespace {

// The timers are updated after the toast is set, because the toast itself is a reason for window 1
// to tick.
void toast(App& app, Platform& platform, std::string text) {
    app.set_toast(window_slot::editor, std::move(text));
    platform.request_redraw(window_slot::editor);
    app.update_timers(platform);
}

}  // namespace

// With unsaved changes, `after` is handed to save_edits, and a true result ends the call here.
// Without changes, or when save_edits returns false, the action runs at once. A running clip job
// blocks both ways.
void act_on_clip(App& app, Platform& platform, uint8_t after) {
    if (app.clip_job) return;
    if (app.video && app.video->has_changes() && app_video::save_edits(app, platform, after)) return;
    app.run_editor_action(platform, after);
}

// Handles the photo and split codes by name and treats any other code as a request to join. The
// photo branch comes before the GIF check, so it also works on GIFs.
void run_action(App& app, Platform& platform, uint32_t code) {
    if (app.clip_job || !app.video) return;
    VideoSession& v = *app.video;
    if (code == video_action::photo) {
        const std::optional<Image> frame = app_video::frame_at_time(platform, v.path, v.playhead_ms);
        // Sets the toast for success or failure but neither redraws nor touches the timers, so
        // both follow here. The main window is redrawn too, as the library may have a new picture.
        save_frame_picture(app, frame, v.edit, v.playhead_ms);
        platform.request_redraw(window_slot::editor);
        platform.request_redraw(window_slot::main);
        app.update_timers(platform);
        return;
    }
    if (v.is_gif()) return toast(app, platform, "Not for GIFs");
    if (code == video_action::split) {
        std::optional<SplitEdits> halves = split_edits(v.edit, v.playhead_ms);
        if (!halves) return toast(app, platform, "Move the line to the middle");
        // Taken before the second half is moved into the part list. That half becomes the job's
        // only part, while the first half travels along as the edit kept for afterwards.
        const FrameSize size = output_size(halves->second);
        std::vector<ClipPart> parts;
        parts.push_back({v.path, std::move(halves->second)});
        (void)app_clips::start_clip_job(app, platform, std::move(parts), size.width, size.height,
                                        std::move(halves->first));
        return;
    }
    std::optional<JoinChoice> choice = join_candidates(app.library.items, v.item_id);
    if (!choice) return toast(app, platform, "Record one more video first");
    // Only the choice is prepared here; no clip job starts until a clip has been picked.
    JoinPick pick;
    pick.candidates = std::move(choice->candidates);
    pick.preselected = static_cast<size_t>(choice->preselected);
    app.join_picker = std::move(pick);
    platform.request_redraw(window_slot::editor);
}

// The order of the two parts decides more than playback: the first one is opened as the input and
// gives the output its path. The output size comes from the open video's edit in either order.
void join_with(App& app, Platform& platform, const std::string& path, bool picked_first) {
    if (!app.video) return;
    const VideoSession& v = *app.video;
    if (v.is_gif()) return toast(app, platform, "Not for GIFs");
    // A clone, because the open session keeps its own edit while the job runs on this one.
    ClipPart open{v.path, VideoEdit::clone(v.edit)};
    // No edit means the whole clip is used.
    ClipPart other{path, std::nullopt};
    std::vector<ClipPart> parts;
    if (picked_first) {
        parts.push_back(std::move(other));
        parts.push_back(std::move(open));
    } else {
        parts.push_back(std::move(open));
        parts.push_back(std::move(other));
    }
    const FrameSize size = output_size(v.edit);
    (void)app_clips::start_clip_job(app, platform, std::move(parts), size.width, size.height, std::nullopt);
}

void save_frame_picture(App& app, const std::optional<Image>& frame, const VideoEdit& edit, uint32_t playhead_ms) {
    if (!frame) {
        app.set_toast(window_slot::editor, "Could not save");
        return;
    }
    // The frame goes through the edit first, so the picture shows what the edited video would show
    // at that time.
    const Image picture = VideoEdit::render_frame(edit, *frame, playhead_ms);
    const std::vector<uint8_t> png = png::encode(picture);
    // A negative clock value becomes 0 before the cast; -5 would otherwise turn into a huge
    // unsigned id.
    const auto id = static_cast<uint64_t>(std::max<int64_t>(app.wall_clock_ms(), 0));
    const auto added =
        library::add_picture(app.library, png, picture.width, picture.height, frame_title(edit, playhead_ms), id);
    app.set_toast(window_slot::editor, added ? "Photo saved" : "Could not save");
}

}  // namespace video_clips

namespace app_clips {

// Takes the first part as the input and queues the rest. The session and app.clip_job change only
// after both the reader and the writer have opened, so a false return leaves them as they were.
bool start_clip_job(App& app, Platform& platform, std::vector<ClipPart> parts, uint32_t width, uint32_t height,
                    std::optional<VideoEdit> after) {
    if (parts.empty()) return false;
    ClipPart first = std::move(parts.front());
    parts.erase(parts.begin());
    const std::string output = video_clips::output_path(first.path);

    const Result<VideoInfo> info = platform.video_reader_open(first.path);
    // A reported rate of 0 is raised to 1, so neither the writer nor the frame length is given a
    // zero rate.
    const uint32_t fps = info ? std::max<uint32_t>(info->fps, 1) : 1;
    // The writer is opened only if the reader succeeded, since its frame rate comes from the
    // input.
    if (!info || !platform.video_writer_open(output, static_cast<int32_t>(width), static_cast<int32_t>(height),
                                             static_cast<int32_t>(fps))) {
        std::error_code ec;
        std::filesystem::remove(output, ec);
        app_video::notify_could_not_save(app);
        platform.request_redraw(window_slot::editor);
        app.update_timers(platform);
        return false;
    }

    VideoEdit edit = first.edit ? std::move(*first.edit) : video_clips::plain_edit(info->width, info->height);
    // Moving the edit out above leaves the optional engaged, so `first.edit` still tells whether
    // there was one.
    uint64_t total = first.edit ? VideoEdit::kept_ms(edit) : info->duration_ms;
    // Edited parts add what they keep, others their full length: 4000 ms kept plus a plain clip of
    // 10000 ms gives 14000. A clip whose duration cannot be read adds 0.
    for (const ClipPart& part : parts)
        total += part.edit ? VideoEdit::kept_ms(*part.edit) : platform.video_duration_ms(part.path).value_or(0);

    if (app.video) {
        app.video->saving = 1;
        app.video->progress = 0.0f;
        app.video->playing = false;
    }
    // The output of a job being replaced is deleted, unless the new job uses the same path: the
    // writer has just opened that file.
    if (app.clip_job && app.clip_job->output_path != output) {
        std::error_code ec;
        std::filesystem::remove(app.clip_job->output_path, ec);
    }
    ClipJob job;
    job.edit = std::move(edit);
    job.input_path = first.path;
    job.output_path = output;
    job.input = clip_input::movie;
    job.after_action = after_action::nothing;
    ClipJobParts p;
    p.queue = std::move(parts);
    p.after_edit = std::move(after);
    p.width = width;
    p.height = height;
    p.frame_ms = video_clips::frame_ms(fps);
    // Summed in 64 bits and capped, so a very long total stays at the maximum instead of wrapping
    // to a small one.
    p.total_ms = static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
    job.parts = std::move(p);
    app.clip_job = std::move(job);
    // Has to follow the assignment of clip_job, which is what gives window 1 its 16 ms timer.
    app.update_timers(platform);
    platform.request_redraw(window_slot::editor);
    return true;
}

}  // namespace app_clips
