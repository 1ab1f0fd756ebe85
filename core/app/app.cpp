/*
 * Builds the application state at start-up and derives from it what the platform has to do between
 * events. Construction runs in a fixed order: a pending update is settled before anything else is
 * loaded, the shared records exist before the worker threads that hold them, and the settings are
 * read before the library whose folder they can change. The other methods work on the finished
 * state. Setting a toast changes only the state, so the repeating timers have to be updated
 * afterwards for its window to get ticks.
 */
#include "core/app/app.hpp"

#include <system_error>
#include <thread>

#include "core/app/app_library_folder.hpp"
#include "core/app/app_startup.hpp"
#include "core/base/file_io.hpp"
#include "core/base/text.hpp"
#include "core/net/update_feed.hpp"
#include "core/net/update_install.hpp"
#include "core/platform/process.hpp"

namespace fs = std::filesystem;

std::array<KeyChord, 2> App::default_recording_keys() {
    return {KeyChord{Key::function(9), true, false, true}, KeyChord{Key::function(10), true, false, true}};
}

int64_t App::system_wall_clock_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

App App::create(Platform& platform, const StartupHooks& hooks) {
    hotkeys::set_uses_command_key();
    App app;

    // 1. The support folder and the network client.
    app.support_dir = fs::path(platform.support_dir());
    std::error_code ec;
    // The error_code form does not throw, so start-up goes on even when the folder cannot be made.
    fs::create_directories(app.support_dir, ec);
    app.services_dir = app.support_dir;
    app.net = platform.network();

    // 2. The pending-update bookkeeping, which may end this process.
    const PendingUpdate pending =
        settle_pending_update(app.support_dir, app.net.get(), hooks.process, hooks.update_public_key);
    // The App returned here has only its folders and the network client; the shared records are
    // still null and no settings or library are loaded.
    if (pending.process_ended) return app;
    app.app_bundle = pending.app_bundle;
    app.update_trial_pending = pending.trial_pending;

    // 3. The records shared with the worker threads.
    app.share_results = std::make_shared<ShareResultList>();
    app.shares_in_flight = std::make_shared<std::atomic<uint32_t>>(0);
    app.update_state = std::make_shared<UpdateStateRecord>();
    app.last_activity = std::make_shared<LastActivityRecord>();
    // Idle time is counted from start-up, on a clock that changes to the system time do not move.
    app.last_activity->since = std::chrono::steady_clock::now();

    // 4. The idle installer and the update feed, only for an application
    // bundle. A thread that cannot be started is done without.
    if (app.app_bundle && hooks.start_threads) {
        // The job owns copies of the paths and shares the records by pointer. The thread therefore
        // never refers to `app`, which is a local that is returned to the caller.
        update::IdleInstallJob job{*app.app_bundle, app.support_dir, app.last_activity, app.update_state};
        process::start_named_thread("vorlanta-net", [job = std::move(job)] { update::run_idle_installer(job); });
        // Without a network client the idle installer still runs, but no feed is read.
        if (app.net) {
            update::FeedJob feed{app.support_dir / "update.feed", *app.app_bundle, app.net, app.update_state, {}, {}};
            // The key is captured by value because `hooks` may be a temporary default argument
            // that is gone before the thread ends.
            process::start_named_thread("vorlanta-net", [feed = std::move(feed), key = hooks.update_public_key] {
                update::run_feed(feed, key);
            });
        }
    }

    // 5. settings.txt; a missing, unreadable or non-UTF-8 file is empty.
    std::string settings_text = file_io::read_text(app.support_dir / "settings.txt").value_or("");
    if (!text::is_valid_utf8(settings_text)) settings_text.clear();
    settings::read_into(app, settings_text);

    // 6. The library.
    app.library = library::load_index(library::library_folder(app.support_dir.string(), app.custom_folder));
    app.library.utc_offset_minutes = platform.utc_offset_minutes();

    // 7. The clock.
    app.now = platform.now_ms();
    library::tell_damaged_index(app, platform);

    // 8. Chords written with another platform's words are stored in ours once.
    if (settings::keys_line_has_ctrl(settings_text)) settings::save(app);
    return app;
}

// Starts from a fresh Toast, so a download offer, a retry or a disk-full mark of the previous one
// is dropped. With `now` at 10000 it expires at 12000, or at 15000 when long. Callers ask for the
// redraw and update the timers themselves.
void App::set_toast(uint8_t window, std::string text, bool long_toast) {
    toast = Toast{};
    toast->text = std::move(text);
    toast->expires_at = now + (long_toast ? 5000 : 2000);
    toast->undo = long_toast;
    toast->window = window;
}

// A toast, a share in flight or the screen shown in the main window does not count as activity
// here.
bool App::is_idle() const {
    return !recording && !overlay && !editor && !video && !clip_job && !countdown;
}

presets::FixedChords App::fixed_chords() const {
    presets::FixedChords fixed;
    for (size_t i = 0; i < 2; ++i) {
        fixed.recording_keys[i] = recording_keys[i];
        fixed.registered_recording_keys[i] = registered_recording_keys[i];
    }
    return fixed;
}

// The returned function keeps a reference to `platform` and must not outlive it.
presets::Registrar App::preset_hotkeys(Platform& platform) {
    return [&platform](size_t index, const std::optional<KeyChord>& chord) {
        return platform.set_quick_tool_hotkey(index, chord);
    };
}

std::string App::recordings_folder() const {
    return library::recordings_folder(support_dir.string(), custom_folder);
}

// Works out every window's interval afresh from the state, where 0 means no timer, then reports
// the differences. Call it after any change to the state it reads; calling it again without a
// change does nothing.
void App::update_timers(Platform& platform) {
    const auto toast_in = [&](uint8_t w) { return toast && toast->window == w; };
    std::array<uint32_t, 4> want{};

    if (toast_in(0)) {
        want[0] = 100;
    } else if (overlay) {
        // The microphone level needs ticks only while a video area is selected, the microphone is
        // on and a reading exists.
        const bool level_live = overlay->phase == DragPhase::Selected && overlay->kind == CaptureKind::Video &&
                                overlay->rec.mic && overlay->mic_level.has_value();
        if (overlay->countdown_start || overlay->tip.is_waiting() || level_live) want[0] = 100;
    }

    if (toast_in(1)) {
        // A clip job keeps its 16 ms step, about 60 ticks a second, even while a toast is showing.
        want[1] = clip_job ? 16 : 100;
    } else if (clip_job) {
        want[1] = 16;
    } else {
        // The counter is null until create() has made the shared records.
        const bool sharing = shares_in_flight && shares_in_flight->load() > 0;
        const bool playing = video && video->playing;
        const bool editor_waits = editor && (editor->tip.is_waiting() || editor->text_action != 2);
        if (sharing || playing || editor_waits) want[1] = 100;
    }

    if (toast_in(2)) {
        want[2] = 100;
    } else if (main_screen == MainScreen::Library) {
        if (library_view.tip.is_waiting()) want[2] = 100;
    } else if (main_screen == MainScreen::Setup) {
        const SetupStep* step = setup ? setup->current() : nullptr;
        if (step && step->kind == SetupStepKind::Permission) want[2] = 100;
    }

    // A paused recording needs ticks only while a tip is waiting to appear; a running one or a
    // countdown needs them throughout.
    if (toast_in(3) || countdown || (recording && !rec_bar.paused) ||
        (recording && rec_bar.paused && rec_bar.tip.is_waiting()))
        want[3] = 100;

    for (uint8_t i = 0; i < 4; ++i) {
        // A timer whose interval stays the same is left alone. When an overlay countdown ends with
        // nothing else waiting, 0 differs from the stored 100 and set_timer(0, 0) is sent.
        if (want[i] == timer_intervals[i]) continue;
        timer_intervals[i] = want[i];
        platform.set_timer(i, want[i]);
    }
}
