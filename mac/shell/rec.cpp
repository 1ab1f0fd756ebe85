#include "mac/shell/rec.hpp"

#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "core/app/app_shots.hpp"
#include "mac/bridge/bridge.hpp"
#include "mac/bridge/shell_log.hpp"
#include "mac/shell/own_windows.hpp"
#include "mac/shell/rec_border.hpp"
#include "mac/shell/recording.hpp"
#include "mac/shell/shell_state.hpp"
#include "mac/shell/support.hpp"
#include "mac/shell/windows.hpp"

namespace shell::rec {
namespace {

int64_t unix_seconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// The most recently changed entry of the folder; empty when there is none.
std::string newest_entry(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path best;
    fs::file_time_type best_time{};
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code e;
        const auto t = it->last_write_time(e);
        if (!e && (best.empty() || t > best_time)) {
            best = it->path();
            best_time = t;
        }
    }
    return best.string();
}

}  // namespace

void start(CaptureKind kind, const Rect& area) {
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
    Result<StartedRecording> started = planned ? start_recording(make_recording_request(kind, *planned, path, options))
                                               : std::unexpected(planned.error());
    if (!started) {
        rec_border::close();
        shell_log::write_line(fmt::format("recording start failed: {}", started.error()));
        own::restore_after_recording();
        return;
    }
    shell_log::write_line(fmt::format("recording {} via {}", capture_kind_text(static_cast<uint8_t>(kind)), started->method));
    with_state([&](MacPlatform& platform) {
        platform.recording = std::move(started->recording);
        platform.recording_paused = false;
        platform.last_tick_ms = platform.now_ms();
        platform.show_window(3, true);
    });
    rec_border::show(area);
}

void stop() {
    std::unique_ptr<Recording> recording;
    with_state([&](MacPlatform& platform) { recording = std::move(platform.recording); });
    if (!recording) return;
    rec_border::close();
    Result<FinishedRecording> finished = recording->stop();
    recording.reset();
    if (!finished) {
        shell_log::write_line(fmt::format("recording stop failed: {}", finished.error()));
        own::restore_after_recording();
        return;
    }
    with_app([&](App& app, MacPlatform& platform) {
        platform.area_recording = false;
        const std::string path = finished->path;
        app_shots::keep_recording(app, platform, path, std::move(finished->first_frame));
        if (finished->fault) {
            // Writing failed part-way (a full disk): the movie holds what came
            // before, and the user learns that the rest is missing.
            shell_log::write_line(fmt::format("recording stop failed: {}", *finished->fault));
            app.set_toast(1, "Could not save");
        }
        const std::filesystem::path library_folder = app.library.folder;
        if (app.video && !app.video->path.empty()) {
            // Keeping moved the movie into the library: it lies where the
            // video editor opened it.
            test_hooks().last_capture = app.video->path;
        } else {
            test_hooks().last_capture =
                std::filesystem::path(path).parent_path() == library_folder ? newest_entry(library_folder) : path;
        }
    });
    own::show_own_windows();
}

}  // namespace shell::rec
