/*
 * Carries a recording from its start to its place in the library. start() plans the area, opens a
 * recorder and leaves the handle in the platform state; stop() takes it out again, halts it and
 * hands the slow finishing to a worker thread, as discard() and recover() do with their own work.
 * in_background() queues such work as a Job, and finish_background() later joins its thread and
 * runs its second half. That half touches the App, so the calls that queue work and the one that
 * finishes it belong on the same thread.
 */
#include "mac/shell/rec.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/app/app_shots.hpp"
#include "core/base/file_io.hpp"
#include "core/base/picture_limits.hpp"
#include "core/codec/gif_read.hpp"
#include "core/library/library.hpp"
#include "mac/bridge/bridge.hpp"
#include "mac/bridge/shell_log.hpp"
#include "mac/shell/own_windows.hpp"
#include "mac/shell/rec_border.hpp"
#include "mac/shell/recording.hpp"
#include "mac/shell/shell_state.hpp"
#include "mac/shell/support.hpp"
#include "mac/shell/windows.hpp"
#include "mac/video/av_asset.hpp"
#include "mac/video/seg.hpp"

namespace shell::rec {
namespace {

int64_t unix_seconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// The most recently changed entry of the folder; empty when there is none.
std::string newest_entry(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    // Iterator errors go into `ec`, so a folder that is missing or cannot be read gives an empty
    // string instead of an exception.
    std::error_code ec;
    fs::path best;
    fs::file_time_type best_time{};
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code e;
        const auto t = it->last_write_time(e);
        // The first readable entry wins whatever its time, as the default `best_time` means
        // nothing yet. An entry whose time cannot be read is passed over, and of two with equal
        // times the first one met stays.
        if (!e && (best.empty() || t > best_time)) {
            best = it->path();
            best_time = t;
        }
    }
    return best.string();
}

}  // namespace

void start(CaptureKind kind, const Rect& area) {
    // Stands only if the callback below does not run; otherwise the App's own folder replaces it.
    std::string folder = support_dir() + "/Recordings";
    std::optional<RecOptions> options;
    with_app([&](App& app, MacPlatform& platform) {
        folder = app.recordings_folder();
        options = platform.rec_options;
        platform.set_mic_preview(false, std::nullopt);
    });
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string path = free_recording_path(folder, unix_seconds(), kind == CaptureKind::Gif);

    const std::vector<ScreenInfo> screens = list_screens();
    const Result<RecordingArea> planned = plan_recording_area(area, screens, screen_under_mouse());
    // A failed plan becomes a failed start here, so one branch below handles both and
    // start_recording() never gets an area that could not be planned.
    Result<StartedRecording> started = planned ? start_recording(make_recording_request(kind, *planned, path, options))
                                               : std::unexpected(planned.error());
    if (!started) {
        rec_border::close();
        shell_log::write_line(fmt::format("recording start failed: {}", started.error()));
        own::restore_after_recording();
        return;
    }
    shell_log::write_line(fmt::format("recording {} via {}", capture_kind_text(static_cast<uint8_t>(kind)), started->method));
    // From here the platform state owns the handle, and stop() moves it out again.
    with_state([&](MacPlatform& platform) {
        platform.recording = std::move(started->recording);
        platform.recording_paused = false;
        platform.last_tick_ms = platform.now_ms();
        platform.show_window(3, true);
    });
    // The border comes only after a successful start, so the failure path above never leaves a
    // fresh one behind.
    rec_border::show(area);
}

namespace {

// Work on recordings that runs off the main thread (a stop's join, a
// discard, the start-up recovery): the step picks up what each one left and
// finishes it on the main thread.
struct Job {
    std::thread thread;
    // Shared with the worker, which sets it as its last step; once it reads true, the worker's
    // value is complete.
    std::shared_ptr<std::atomic<bool>> done;
    std::function<void()> then;
};

// One list per thread, hence no lock: a Job is visible only on the thread that queued it.
// Destroying a Job whose thread is unjoined would end the program, so entries leave through
// finish_background().
std::vector<Job>& jobs() {
    thread_local std::vector<Job> list;
    return list;
}

// Runs `work` on a new thread and keeps `then` for finish_background(), which passes it the value
// that `work` returned. `work` must return something and report failure inside that value, since
// an exception leaving a thread's function ends the program. It should also own copies of what it
// reads, as the caller has moved on by then.
template <class Work, class Then>
void in_background(Work work, Then then) {
    using Value = decltype(work());
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto value = std::make_shared<std::optional<Value>>();
    std::function<void()> finish = [value, then = std::move(then)]() mutable { then(std::move(**value)); };
    try {
        std::thread thread([work = std::move(work), value, done]() mutable {
            // Value first, flag second: the other way round, finish_background() could run `then`
            // on an optional that is still empty.
            value->emplace(work());
            done->store(true);
        });
        jobs().push_back(Job{std::move(thread), std::move(done), std::move(finish)});
    } catch (const std::system_error&) {
        // No thread to be had: the work is done here, the window waiting.
        value->emplace(work());
        finish();
    }
}

// The second half of stop(), with three outcomes: an error is logged and the windows restored, a
// movie still in pieces is handed over as such, and a joined one is kept with its first frame. A
// `fault` is no error here, because a usable movie came with it.
void keep_finished(Result<FinishedRecording> finished) {
    if (!finished) {
        shell_log::write_line(fmt::format("recording stop failed: {}", finished.error()));
        own::restore_after_recording();
        return;
    }
    if (finished->fault) shell_log::write_line(fmt::format("recording stop failed: {}", *finished->fault));
    if (finished->in_pieces) {
        with_app([&](App& app, MacPlatform& platform) {
            platform.area_recording = false;
            app_shots::keep_recording_in_pieces(app, platform);
        });
        own::show_own_windows();
        return;
    }
    with_app([&](App& app, MacPlatform& platform) {
        platform.area_recording = false;
        const std::string path = finished->path;
        app_shots::keep_recording(app, platform, path, std::move(finished->first_frame));
        if (finished->fault) {
            // Writing failed part-way: the movie holds what came before, and
            // the user learns why the rest is missing.
            const bool full = finished->fault->find(std::strerror(ENOSPC)) != std::string::npos;
            // The fault is plain text, so a full disk is recognised by finding the system's own
            // ENOSPC message inside it. A fault worded differently gets the general sentence.
            app_shots::tell_long(app, app.video ? 1 : 2,
                                 full ? "The disk is full. The recording stopped there and is kept."
                                      : "The recording stopped early. What was recorded is kept.");
        }
        const std::filesystem::path library_folder = app.library.folder;
        if (app.video && !app.video->path.empty()) {
            // Keeping moved the movie into the library: it lies where the
            // video editor opened it.
            test_hooks().last_capture = app.video->path;
        } else {
            // With no video open, a path directly inside the library folder is answered by the
            // newest entry there, and another path stands as it is. With the library at /L,
            // /L/a.gif gives the newest entry of /L while /R/a.gif stays /R/a.gif.
            test_hooks().last_capture =
                std::filesystem::path(path).parent_path() == library_folder ? newest_entry(library_folder) : path;
        }
    });
    own::show_own_windows();
}

}  // namespace

void stop() {
    std::unique_ptr<Recording> recording;
    // Moving the handle out first makes a repeated stop harmless: the second call finds null and
    // returns.
    with_state([&](MacPlatform& platform) { recording = std::move(platform.recording); });
    if (!recording) return;
    rec_border::close();
    // The bar goes now; the movie comes to the library once its join, which
    // takes as long as copying it, is done off the main thread.
    with_app([](App& app, MacPlatform& platform) {
        if (!app.recording) return;
        app.recording = false;
        platform.show_window(3, false);
    });
    // Must come before the handle crosses to the worker, which alone uses it from then on.
    recording->halt();
    in_background([recording = std::shared_ptr<Recording>(std::move(recording))] { return recording->stop(); },
                  &keep_finished);
}

// Takes ownership, and unlike stop() does not check for null, so the caller must pass a live
// recording.
void discard(std::unique_ptr<Recording> recording) {
    recording->halt();
    in_background(
        [recording = std::shared_ptr<Recording>(std::move(recording))] { return recording->discard(); },
        [](const Result<void>& done) {
            if (!done) shell_log::write_line(fmt::format("recording discard failed: {}", done.error()));
        });
}

namespace {

// A recording's first picture, for its thumbnail.
std::optional<Image> first_frame(const std::string& path) {
    // The decoder is chosen by the exact lower-case ending. When reading or decoding fails there
    // is no picture, and recover() then leaves that recording out.
    if (!path.ends_with(".gif")) return av_asset::frame_at(path, 0);
    std::optional<std::string> bytes = file_io::read_text(path, picture_limits::kMaxFileBytes);
    if (!bytes) return std::nullopt;
    auto gif = gif_read::GifReader::open(std::vector<uint8_t>(bytes->begin(), bytes->end()));
    if (!gif) return std::nullopt;
    std::optional<gif_read::GifFrame> frame = gif->next_frame();
    if (!frame) return std::nullopt;
    return std::move(frame->image);
}

}  // namespace

void recover(const std::string& recordings_folder) {
    // Recordings of the library without a thumbnail: the program ended
    // between moving one in and writing its thumbnail.
    std::vector<std::pair<uint64_t, std::string>> bare;
    // Ids and paths are copied out here so that the worker never touches the App.
    with_app([&](App& app, MacPlatform&) {
        for (const LibraryItem& item : app.library.items) {
            if (item.kind == ItemKind::Image) continue;
            std::error_code ec;
            // When the check itself fails, the thumbnail counts as present and the item is left
            // alone.
            if (std::filesystem::exists(library::thumbnail_path(app.library.folder, item), ec) || ec) continue;
            if (auto path = library::item_path(app.library, item.id)) bare.emplace_back(item.id, std::move(*path));
        }
    });
    struct Found {
        // The movies made, each with its first frame for the thumbnail.
        std::vector<std::pair<std::string, Image>> movies;
        std::vector<std::pair<uint64_t, Image>> thumbnails;
    };
    // The capture calls leftovers() on this thread, before the worker exists, so segments of a
    // recording started later are not in the list.
    in_background(
        [left = seg::leftovers(recordings_folder), bare = std::move(bare)] {
            Found found;
            for (std::string& movie : seg::recover(left)) {
                if (std::optional<Image> first = first_frame(movie)) {
                    found.movies.emplace_back(std::move(movie), std::move(*first));
                }
            }
            for (const auto& [id, path] : bare) {
                if (std::optional<Image> first = first_frame(path)) found.thumbnails.emplace_back(id, std::move(*first));
            }
            return found;
        },
        [](Found found) {
            with_app([&](App& app, MacPlatform& platform) {
                size_t kept = 0;
                // Counts only the movies the App accepted; tell_recovered() is called even when
                // that is 0.
                for (const auto& [movie, first] : found.movies) {
                    if (app_shots::add_recovered_recording(app, platform, movie, first)) ++kept;
                }
                for (const auto& [id, first] : found.thumbnails) app_shots::restore_thumbnail(app, platform, id, first);
                app_shots::tell_recovered(app, platform, kept);
            });
        });
}

void finish_background() {
    std::vector<Job>& list = jobs();
    for (size_t i = 0; i < list.size();) {
        // The index moves only past a running job. With A running and B and C done, B is taken at
        // index 1, C slides into its place and is taken next.
        if (!list[i].done->load()) {
            ++i;
            continue;
        }
        // Taken out of the list before `then` runs, because `then` might queue new work, and a
        // growing vector would invalidate a reference into it.
        Job job = std::move(list[i]);
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        job.thread.join();
        job.then();
    }
}

// Stays true after a worker has ended, until finish_background() has taken its job off the list.
bool background_busy() { return !jobs().empty(); }

}  // namespace shell::rec
