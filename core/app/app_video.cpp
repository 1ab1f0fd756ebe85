/*
 * Opens a library video or GIF for editing and writes its edits out as a job that runs in steps.
 * app.video holds the open session and app.clip_job the one current job. save_edits sets up reader
 * and writer and installs the job; step_job then reads frames for a short time per call until the
 * job is marked finishing, and one more step completes it. Completion replaces the item's file, or
 * adds a new recording when the job is made of parts. run_job_slice drives the same steps without
 * a time limit until no job is left.
 */
#include "core/app/app_video.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "core/app/app.hpp"
#include "core/app/app_library_folder.hpp"
#include "core/base/confined.hpp"
#include "core/base/num.hpp"
#include "core/codec/gif_read.hpp"
#include "core/codec/gif_write.hpp"
#include "core/codec/png.hpp"
#include "core/library/lib_files.hpp"
#include "core/library/lib_thumbs.hpp"
#include "core/raster/editor_resize.hpp"

namespace app_video {

namespace {

namespace fs = std::filesystem;

using Clock = std::chrono::steady_clock;

// One step of a job reads for at most this long.
constexpr auto slice_budget = std::chrono::milliseconds(25);

// The pointer leads into the library's item list and holds only while that list is unchanged, so
// look the item up again after a call that may alter it.
const LibraryItem* find_item(const App& app, uint64_t id) {
    const auto it = std::find_if(app.library.items.begin(), app.library.items.end(),
                                 [&](const LibraryItem& item) { return item.id == id; });
    return it == app.library.items.end() ? nullptr : &*it;
}

const LibraryItem* find_item_by_path(const App& app, const std::string& path) {
    for (const LibraryItem& item : app.library.items)
        if (library::join_path(app.library.folder, item.name) == path) return &item;
    return nullptr;
}

// "dir/clip.mp4" -> "dir/clip.edit.mp4"; a dot before the last slash does not
// count ("dir.v/noext" -> "dir.v/noext.edit").
std::string edit_path(std::string_view path) {
    const size_t dot = path.rfind('.');
    const bool has_extension =
        dot != std::string_view::npos && path.find_first_of("/\\", dot) == std::string_view::npos;
    if (!has_extension) return fmt::format("{}.edit", path);
    return fmt::format("{}.edit.{}", path.substr(0, dot), path.substr(dot + 1));
}

// An empty path belongs to a job without an output yet. A file already gone is no error here, so
// this can also run after the file has been moved away.
void remove_quietly(const std::string& path) {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove(path, ec);
}

// The file a save writes before it takes the item's place, made anew beside
// the item by its plain name: whatever was left under that name, a planted
// link too, is removed first and never written through. A descriptor open for
// writing, or -1.
int create_beside(const std::string& path) {
    const auto held = confined::Folder::open_parent_of(path);
    if (!held) return -1;
    const auto& [folder, name] = *held;
    // A directory under that name is not removed; O_EXCL then makes the open below fail and the
    // result is -1.
    if (const auto st = folder.stat(name); st && !S_ISDIR(st->st_mode)) (void)folder.remove(name);
    const auto fd = folder.open_file(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
    return fd ? *fd : -1;
}

std::optional<std::vector<uint8_t>> read_bytes(const std::string& path) { return gif_read::read_file(path); }

// Holds at the largest 32-bit value instead of wrapping, so an overlong time sum cannot jump back
// to a small one.
uint32_t saturate_u32(uint64_t v) { return static_cast<uint32_t>(std::min<uint64_t>(v, UINT32_MAX)); }

// A job being replaced leaves no temporary file behind.
void drop_running_job(App& app) {
    // The path lives inside the job, so it is copied before the reset. The job, with a GIF writer
    // it may hold, goes first and its file after.
    if (!app.clip_job) return;
    const std::string output = app.clip_job->output_path;
    app.clip_job.reset();
    remove_quietly(output);
}

// A frame of another size placed in the middle of a black frame of the
// output size, reduced first when it is larger.
Image letterbox(const Image& frame, uint32_t width, uint32_t height) {
    // The smaller ratio makes both sides fit: 1920x1080 into 640x640 gives 640x360, placed 140
    // down. Neither side of the frame may be 0, as both are divisors. The clamps keep the result
    // within the output, so the unsigned subtractions for the placing cannot wrap.
    const float fit = std::min(static_cast<float>(width) / static_cast<float>(frame.width),
                               static_cast<float>(height) / static_cast<float>(frame.height));
    const uint32_t w = std::clamp<uint32_t>(num::round_to<uint32_t>(static_cast<float>(frame.width) * fit), 1, width);
    const uint32_t h =
        std::clamp<uint32_t>(num::round_to<uint32_t>(static_cast<float>(frame.height) * fit), 1, height);
    Image out = Image::create(width, height);
    std::fill(out.pixels.begin(), out.pixels.end(), 0xFF000000u);
    const Rect place{static_cast<int32_t>((width - w) / 2), static_cast<int32_t>((height - h) / 2),
                     static_cast<int32_t>(w), static_cast<int32_t>(h)};
    if (fit < 1.0f)
        video_edit::blit_overlay(out, library::scale_thumbnail(frame, w, h), place);
    else
        video_edit::blit_overlay(out, frame, place);
    return out;
}

// The kept time of a GIF frame shown from s for d hundredths.
uint64_t kept_gif_time(const VideoEdit& edit, uint64_t s, uint16_t d) {
    // Delays count hundredths of a second, hence the 10. A frame from 100 ms with delay 10 ends at
    // 200; if the edit keeps 0 to 150, it counts 50 ms. A frame that spans a cut adds up its share
    // from each kept segment.
    const uint64_t end = s + 10ull * d;
    uint64_t kept = 0;
    for (const TimeRange& r : VideoEdit::kept_segments(edit)) {
        const uint64_t lo = std::max<uint64_t>(r.start, s), hi = std::min<uint64_t>(r.end, end);
        if (hi > lo) kept += hi - lo;
    }
    return kept;
}

// Both flags are needed: `finishing` sends the next step to the completion code, and `failed`
// makes that code drop the output and tell the user.
void stop_reading(ClipJob& job) {
    job.failed = true;
    job.finishing = true;
}

// Movie input: one frame read, rendered and written; false once the reading
// for this step has to end.
bool step_movie_frame(Platform& platform, ClipJob& job, uint32_t& progress_ms) {
    Result<std::optional<VideoFrame>> next = platform.video_reader_next();
    if (!next) {
        platform.log(fmt::format("video job failed: {}", next.error()));
        stop_reading(job);
        return false;
    }
    // The result has three forms: an error, a frame, or empty at the end of the clip. At the end,
    // a job with parts opens its next clip and reads on in the same step; without one the job goes
    // to completion.
    if (!*next) {
        if (job.parts && !job.parts->queue.empty()) {
            ClipPart part = std::move(job.parts->queue.front());
            job.parts->queue.erase(job.parts->queue.begin());
            Result<VideoInfo> info = platform.video_reader_open(part.path);
            if (!info) {
                stop_reading(job);
                return false;
            }
            // From here on frames are timed and rendered by the new clip's own edit, whose times
            // start at its own beginning.
            job.edit = part.edit ? std::move(*part.edit) : video_clips::plain_edit(info->width, info->height);
            // The next clip begins one frame after the last one written: with the last frame at
            // 4960 ms and 40 ms per frame, the offset is 5000. It stays 0 while nothing has been
            // written.
            job.parts->offset_ms =
                job.parts->wrote_any ? saturate_u32(uint64_t{job.parts->last_out_ms} + job.parts->frame_ms) : 0;
            return true;
        }
        job.finishing = true;
        return false;
    }
    VideoFrame& frame = **next;
    const std::optional<uint32_t> out_time = VideoEdit::output_time(job.edit, frame.t_ms);
    // A frame in a part that was cut has no output time; it is skipped and reading goes on.
    if (!out_time) return true;
    Image rendered = VideoEdit::render_frame(job.edit, frame.image, frame.t_ms);
    if (job.resize) rendered = editor_resize::resize_image(rendered, job.output_width, job.output_height);
    uint32_t out = *out_time;
    if (job.parts) {
        ClipJobParts& p = *job.parts;
        out = saturate_u32(uint64_t{out} + p.offset_ms);
        // Keeps the times of a job with parts strictly rising across clips and rounding: a frame
        // that would land on 5000 again is written at 5001.
        if (p.wrote_any) out = std::max(out, saturate_u32(uint64_t{p.last_out_ms} + 1));
        p.wrote_any = true;
        p.last_out_ms = out;
        // The writer of a job with parts has one size for the whole file, so clips of other sizes
        // are fitted into it. The zero checks guard the divisions in letterbox.
        if ((rendered.width != p.width || rendered.height != p.height) && rendered.width != 0 && rendered.height != 0)
            rendered = letterbox(rendered, p.width, p.height);
    }
    if (!platform.video_writer_frame(rendered, out)) {
        stop_reading(job);
        return false;
    }
    // Kept only after the writer took the frame, because the picture is moved. It becomes the
    // item's thumbnail, and finish_save counts a job without it as failed.
    if (!job.first_frame) job.first_frame = std::move(rendered);
    progress_ms = out;
    return true;
}

// GIF input: one composed frame; identical frames in a row become one longer
// frame in the writer.
bool step_gif_frame(ClipJob& job, uint32_t& progress_ms) {
    std::optional<gif_read::GifFrame> frame = job.gif_reader->next_frame();
    if (!frame) {
        job.finishing = true;
        return false;
    }
    // Kept time is carried in milliseconds, since GIF delays only count tens. Two frames of 25 ms
    // each come out with delays 2 and 3: the 5 ms left by the first join the second. A frame that
    // brings the sum to less than 10 is not written, but its time passes to the next one.
    job.gif_pending_ms = saturate_u32(job.gif_pending_ms + kept_gif_time(job.edit, frame->start_ms, frame->delay));
    if (job.gif_pending_ms < 10) return true;
    const uint32_t delay = std::min<uint32_t>(job.gif_pending_ms / 10, 65535);
    job.gif_pending_ms -= delay * 10;
    Image rendered = VideoEdit::render_frame(job.edit, frame->image, frame->start_ms);
    // Copied rather than moved, as the writer still needs the picture below.
    if (!job.first_frame) job.first_frame = rendered;
    if (!job.gif_writer->add_frame(rendered, static_cast<uint16_t>(delay))) {
        stop_reading(job);
        return false;
    }
    // A frame whose start was cut away can still be written for its kept rest; the progress then
    // stays where it was.
    if (const auto t = VideoEdit::output_time(job.edit, frame->start_ms)) progress_ms = *t;
    return true;
}

// Works through frames until the budget is spent or a step says to stop. The clock is read between
// frames, so a slow frame can overrun the budget. The progress is carried in the job from one call
// to the next.
void read_frames(App& app, Platform& platform, ClipJob& job, Clock::duration budget) {
    const auto t0 = Clock::now();
    // At least 1, because the progress fraction divides by it.
    const uint64_t total =
        std::max<uint64_t>(job.parts ? job.parts->total_ms : VideoEdit::kept_ms(job.edit), 1);
    uint32_t progress_ms = job.last_progress_ms;
    for (;;) {
        const auto spent = Clock::now() - t0;
        if (spent >= budget && spent >= Clock::duration::zero()) break;
        const bool go_on =
            job.input == clip_input::gif ? step_gif_frame(job, progress_ms) : step_movie_frame(platform, job, progress_ms);
        if (!go_on) break;
    }
    job.last_progress_ms = progress_ms;
    if (app.video) {
        app.video->saving = 1;
        const float fraction = static_cast<float>(progress_ms) / static_cast<float>(total);
        // Never lets the shown progress fall back.
        if (!std::isnan(fraction)) app.video->progress = std::max(app.video->progress, fraction);
    }
}

std::vector<uint8_t> thumbnail_png(const std::optional<Image>& first_frame) {
    if (!first_frame) return png::encode(Image::create(1, 1));
    return png::encode(library::scale_thumbnail(*first_frame, 480, 360));
}

// The new file replaces the item's file in one step. Both must be files of
// the library folder itself: the rename is made there by plain names, so an
// item name that leads elsewhere cannot have a file outside replaced.
bool replace_item_file(const std::string& library_folder, const std::string& from, const std::string& to) {
    const std::string from_name = fs::path(from).filename().string();
    const std::string to_name = fs::path(to).filename().string();
    // Joining the plain name to the folder must give the same path back. An item named "../a.mp4"
    // has the plain name "a.mp4", which joins to another path, so the replacement is refused.
    if (library::join_path(library_folder, from_name) != from || library::join_path(library_folder, to_name) != to)
        return false;
    const auto folder = confined::Folder::open(library_folder);
    if (!folder || !folder->rename(from_name, to_name)) return false;
    folder->sync();
    return true;
}

// Completes a save of the open item's own file. The writer is closed before the rename, so only a
// completely written file can take the item's place; after a failure the item's file stays as it
// was.
void finish_save(App& app, Platform& platform, ClipJob& job) {
    bool finished = false;
    if (job.input == clip_input::gif) {
        finished = job.gif_writer && job.gif_writer->finish().has_value();
        job.gif_writer.reset();
    } else {
        // Called for a failed job too, so that the platform's writer does not stay open.
        finished = platform.video_writer_finish();
    }
    const bool saved = finished && !job.failed && job.first_frame &&
                       replace_item_file(app.library.folder, job.output_path, job.input_path);
    // After a successful rename nothing is left under this name; the removal matters when the save
    // failed.
    remove_quietly(job.output_path);
    if (app.video) app.video->saving = 0;
    if (!saved) {
        notify_could_not_save(app);
        app.update_timers(platform);
        return;
    }

    const FrameSize size = job.resize ? FrameSize{job.output_width, job.output_height}
                                      : video_session::output_size(job.edit, 0);
    const uint32_t length = VideoEdit::kept_ms(job.edit);
    const bool gif = job.input == clip_input::gif;
    // The session may show another video by now. If it still shows this one, its edit starts
    // afresh: the changes are part of the file now and would otherwise be applied a second time.
    if (app.video && app.video->path == job.input_path) {
        VideoSession& v = *app.video;
        v.edit = video_session::fresh_edit(size.width, size.height, length, gif);
        v.size_chosen = false;
        v.undo.clear();
        v.selection_kind = 0;
        v.selection_index = 0;
        v.text_edit.reset();
        v.playhead_ms = 0;
        v.set_frame(frame_at_time(platform, v.path, 0));
    }
    // The job knows its item only by path. The id is copied out before the library is changed, as
    // the pointer may not outlive that.
    if (const LibraryItem* item = find_item_by_path(app, job.input_path)) {
        const uint64_t id = item->id;
        (void)library::write_thumbnail(app.library, id, thumbnail_png(job.first_frame), size.width, size.height,
                                       length);
        library::forget_item(app, id);
    }
    // Reached only after a successful save, so an action meant to follow it does not run on an
    // unsaved file.
    app.run_editor_action(platform, job.after_action);
}

// Completes a join or a split: the output is added to the library as a new recording and no
// existing file is replaced. Each way of failing before that ends in give_up, which removes the
// output and clears the saving state.
void finish_parts(App& app, Platform& platform, ClipJob& job) {
    ClipJobParts& p = *job.parts;
    const bool finished = platform.video_writer_finish();
    const auto give_up = [&] {
        remove_quietly(job.output_path);
        if (app.video) app.video->saving = 0;
        notify_could_not_save(app);
        app.update_timers(platform);
    };
    if (!finished || job.failed || !p.wrote_any) return give_up();

    const std::vector<uint8_t> thumb = thumbnail_png(job.first_frame);
    // The clock's time is only the id asked for, with a negative time taken as 0; the steps below
    // use the id that add_recording returned.
    const auto id = static_cast<uint64_t>(std::max<int64_t>(app.wall_clock_ms(), 0));
    const Result<uint64_t> added = library::add_recording(app.library, job.output_path, thumb, p.width, p.height, id);
    if (!added) return give_up();
    // The last frame's time plus one frame, 4960 + 40 = 5000, stands in when the platform cannot
    // tell the length of the stored file.
    uint32_t length = p.wrote_any ? saturate_u32(uint64_t{p.last_out_ms} + p.frame_ms) : 0;
    if (const auto file = library::item_path(app.library, *added))
        if (const auto d = platform.video_duration_ms(*file)) length = *d;
    (void)library::write_thumbnail(app.library, *added, thumb, p.width, p.height, length);
    remove_quietly(job.output_path);
    if (app.video) app.video->saving = 0;

    // Without after_edit this was a join, and the new recording is opened. With it, this was a
    // split: the output holds one part, and after_edit describes what the open video keeps.
    if (!p.after_edit) {
        app.library_view.selected = *added;
        (void)open_video(app, platform, *added);
        app.set_toast(window_slot::editor, "Joined");
    } else {
        if (app.video) {
            app.video->edit = VideoEdit::clone(*p.after_edit);
            // Only a placeholder: with input `none`, the next step turns it into a real save of
            // the open video. The original is thus rewritten only once the split-off part is in
            // the library.
            ClipJob follow;
            follow.edit = VideoEdit::clone(*p.after_edit);
            follow.input_path = app.video->path;
            follow.input = clip_input::none;
            follow.after_action = after_action::nothing;
            app.clip_job = std::move(follow);
        }
        app.set_toast(window_slot::editor, "Split in two");
    }
    platform.request_redraw(window_slot::editor);
    platform.request_redraw(window_slot::main);
    app.update_timers(platform);
}

std::string_view step_with_budget(App& app, Platform& platform, Clock::duration budget) {
    if (!app.clip_job) return "idle";
    ClipJob& job = *app.clip_job;
    // The placeholder left by a split. It is cleared first because save_edits installs its own job
    // in the same place.
    if (job.input == clip_input::none) {
        const uint8_t after = job.after_action;
        app.clip_job.reset();
        (void)save_edits(app, platform, after);
        return "split rewrite open";
    }
    if (!job.finishing) {
        read_frames(app, platform, job, budget);
        return "write frames";
    }
    // Moved out before completion, which may install a follow-up job or open another video.
    // Opening one runs run_job_slice, and a job still in place would be completed a second time
    // from inside itself.
    ClipJob done = std::move(*app.clip_job);
    app.clip_job.reset();
    if (done.parts) {
        finish_parts(app, platform, done);
        return "finish join or split";
    }
    finish_save(app, platform, done);
    return "finish file";
}

// The length and size of a GIF: its frames' delays summed, its canvas.
struct GifFacts {
    uint32_t length = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

// Steps through the whole GIF, since the length is the end of its last frame: start 400 ms with
// delay 10 gives 500. A file that cannot be read, or has no frame, gives nothing.
std::optional<GifFacts> read_gif_facts(const std::string& path) {
    std::optional<std::vector<uint8_t>> bytes = read_bytes(path);
    if (!bytes) return std::nullopt;
    std::optional<gif_read::GifReader> reader = gif_read::GifReader::open(std::move(*bytes));
    if (!reader) return std::nullopt;
    // The frames are drawn but never copied out: the length costs the frames' rectangles.
    std::optional<gif_read::FrameTiming> frame = reader->advance();
    if (!frame) return std::nullopt;
    uint64_t length = 0;
    while (frame) {
        length = uint64_t{frame->start_ms} + 10ull * frame->delay;
        frame = reader->advance();
    }
    return GifFacts{saturate_u32(length), reader->screen_width(), reader->screen_height()};
}

}  // namespace

bool is_gif_name(std::string_view name) { return video_session::is_gif_name(name); }

std::optional<Image> frame_at_time(Platform& platform, const std::string& path, uint32_t t_ms) {
    if (is_gif_name(path)) return gif_read::frame_at_time(path, t_ms);
    return platform.video_thumbnail(path, t_ms);
}

void notify_could_not_save(App& app) { app.set_toast(window_slot::editor, "Could not save"); }

// The checks that can refuse the item come before the open editor is touched, so a refusal leaves
// the current work on screen. A first_frame handed in spares decoding one and, for a movie, asking
// for the length again.
bool open_video(App& app, Platform& platform, uint64_t id, std::optional<Image> first_frame) {
    const LibraryItem* found = find_item(app, id);
    if (found == nullptr || found->kind == ItemKind::Image) return false;
    const std::string path = library::join_path(app.library.folder, found->name);
    if (!library::check_files(app, platform, path)) return false;
    // Looked up a second time because check_files works on the App and the first pointer may no
    // longer hold.
    const LibraryItem* item = find_item(app, id);
    if (item == nullptr) return false;
    const bool gif = is_gif_name(path);

    uint32_t length = item->duration_ms, width = item->width, height = item->height;
    if (gif) {
        const std::optional<GifFacts> facts = read_gif_facts(path);
        if (!facts) return false;
        length = facts->length;
        width = facts->width;
        height = facts->height;
    } else if (!first_frame) {
        if (const auto d = platform.video_duration_ms(path)) length = *d;
    }
    if (length == 0) return false;

    // A video session is closed only after its running job, or a save of its changes, has come to
    // an end. A picture editor with changes has to be saved first, and a failed save there stops
    // the opening.
    if (app.video) {
        (void)run_job_slice(app, platform);
        app.video.reset();
    } else if (app.editor && (app.editor->changed || app.editor->text_edit) && !app.save_picture_edits(platform)) {
        // The picture's edits could not be written: they stay open instead.
        notify_could_not_save(app);
        platform.request_redraw(window_slot::editor);
        app.update_timers(platform);
        return false;
    }
    app.editor.reset();

    // The size of a decoded picture goes before the recorded one; without a picture the recorded
    // size stands.
    std::optional<Image> picture = first_frame ? std::move(first_frame) : frame_at_time(platform, path, 0);
    if (picture) {
        width = picture->width;
        height = picture->height;
    }

    VideoSession session;
    session.path = path;
    session.edit = video_session::fresh_edit(width, height, length, gif);
    session.item_id = id;
    session.out_height = static_cast<uint8_t>(app.video_size);
    session.set_frame(std::move(picture));
    app.video = std::move(session);
    app.join_picker.reset();
    platform.show_window(window_slot::editor, true);
    platform.request_redraw(window_slot::editor);
    return true;
}

// Prepares the job and installs it; the frames are written by later steps. True means a job is
// under way. False does not always mean a failure: a plain trim done by the platform below also
// returns false, as no job is left to run.
bool save_edits(App& app, Platform& platform, uint8_t after) {
    if (!app.video) return false;
    const std::string path = app.video->path;
    // The session is tested again because check_files receives the App and could have closed it.
    if (!library::check_files(app, platform, path) || !app.video) return false;
    VideoSession& v = *app.video;

    ClipJob job;
    job.edit = VideoEdit::clone(v.edit);
    job.input_path = path;
    job.output_path = edit_path(path);
    job.after_action = after;

    if (v.is_gif()) {
        const FrameSize size = video_session::output_size(job.edit, 0);
        const int fd = create_beside(job.output_path);
        // Once fdopen succeeds, closing the file closes the descriptor too. When it fails the
        // descriptor is still ours, so it is closed by hand.
        gif::File file(fd < 0 ? nullptr : ::fdopen(fd, "wb"));
        if (!file) {
            if (fd >= 0) ::close(fd);
            return false;
        }
        std::setvbuf(file.get(), nullptr, _IOFBF, 8192);
        Result<gif::GifWriter> writer = gif::GifWriter::create(std::move(file), size.width, size.height);
        std::optional<std::vector<uint8_t>> bytes = writer ? read_bytes(path) : std::nullopt;
        // The reader works on the bytes in memory, so the original need not stay open while it is
        // read and later replaced.
        std::optional<gif_read::GifReader> reader =
            bytes ? gif_read::GifReader::open(std::move(*bytes)) : std::nullopt;
        if (!writer || !reader) {
            // Closed before the removal, so that no open handle is left on the half-made file.
            if (writer) writer->close();
            remove_quietly(job.output_path);
            return false;
        }
        job.input = clip_input::gif;
        job.gif_writer = std::move(*writer);
        job.gif_reader = std::move(reader);
        job.output_width = size.width;
        job.output_height = size.height;
    } else {
        const FrameSize size = video_session::output_size(job.edit, v.out_height);
        // Frames are scaled only if the chosen height leads to another size than the edit's own;
        // otherwise they go to the writer as rendered.
        job.resize = size != video_session::output_size(job.edit, 0);
        job.output_width = size.width;
        job.output_height = size.height;
        const Result<VideoInfo> info = platform.video_reader_open(path);
        if (!info) {
            // The frames cannot be read, but a file can still be cut: an edit
            // that is a trim and nothing more is saved that way. The edit and
            // its undo steps go only once the file is cut; anything else
            // stays, unsaved, for the user to see.
            const VideoEdit& e = v.edit;
            const std::vector<TimeRange> kept = VideoEdit::kept_segments(e);
            const bool trim_alone = kept.size() == 1 && !job.resize && !e.crop && e.blur_boxes.empty() &&
                                    e.overlays.empty() && e.marks.empty();
            if (trim_alone && platform.trim_video(path, kept[0].start, kept[0].end)) {
                // The file itself is shorter now, so the session starts over with the kept length:
                // keeping 2000 to 5000 gives 3000 ms.
                v.edit = video_session::fresh_edit(e.width, e.height, kept[0].end - kept[0].start, false);
                v.size_chosen = false;
                v.undo.clear();
                v.selection_kind = 0;
                v.selection_index = 0;
                v.text_edit.reset();
                v.playhead_ms = 0;
                v.set_frame(frame_at_time(platform, path, 0));
            } else {
                notify_could_not_save(app);
            }
            platform.request_redraw(window_slot::editor);
            return false;
        }
        // Made here and closed at once, because the platform's writer opens by path: it then finds
        // a new, empty plain file under that name.
        const int fd = create_beside(job.output_path);
        if (fd >= 0) ::close(fd);
        if (fd < 0 || !platform.video_writer_open(job.output_path, static_cast<int32_t>(size.width),
                                        static_cast<int32_t>(size.height),
                                        static_cast<int32_t>(std::max<uint32_t>(info->fps, 1)))) {
            remove_quietly(job.output_path);
            notify_could_not_save(app);
            platform.request_redraw(window_slot::editor);
            return false;
        }
        job.input = clip_input::movie;
    }

    v.saving = 1;
    v.progress = 0.0f;
    v.playing = false;
    // A replaced job with another output has its temporary file removed. With the same path that
    // file already belongs to the new job, and removing it would destroy the output just opened.
    if (app.clip_job && app.clip_job->output_path != job.output_path) drop_running_job(app);
    app.clip_job = std::move(job);
    app.update_timers(platform);
    return true;
}

std::string_view step_job(App& app, Platform& platform) { return step_with_budget(app, platform, slice_budget); }

// Blocks until the work is done. It starts a save if changes wait and no job exists, then steps
// with a limit that is never reached. The loop also picks up a job installed by a completion, such
// as the rewrite after a split. The second value is true when a video is open and has no unsaved
// changes left.
std::pair<std::optional<std::string_view>, bool> run_job_slice(App& app, Platform& platform) {
    if (!app.clip_job && app.video && app.video->has_changes())
        (void)save_edits(app, platform, after_action::nothing);
    while (app.clip_job) (void)step_with_budget(app, platform, Clock::duration::max());
    return {std::nullopt, app.video && !app.video->has_changes()};
}

// Gives the length, then start and end of the widest trim. Clips of 500 ms or less are refused:
// 501 gives (501, 0, 501).
std::optional<std::tuple<uint32_t, uint32_t, uint32_t>> trim_bounds(App& app, Platform& platform, uint64_t id) {
    const LibraryItem* item = find_item(app, id);
    if (item == nullptr || (item->kind != ItemKind::Video && item->kind != ItemKind::Gif)) return std::nullopt;
    const std::string path = library::join_path(app.library.folder, item->name);
    // A C string would end at the zero byte and name another file.
    if (path.find('\0') != std::string::npos) return std::nullopt;
    const std::optional<uint32_t> length = platform.video_duration_ms(path);
    if (!length || *length <= 500) return std::nullopt;
    return std::tuple{*length, 0u, *length};
}

}  // namespace app_video
