#include "mac/shell/pump.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "core/app/app_library_folder.hpp"
#include "core/app/app_setup_flow.hpp"
#include "core/app/carry_over.hpp"
#include "mac/bridge/bridge.hpp"
#include "mac/bridge/shell_log.hpp"
#include "mac/bridge/short_names.hpp"
#include "mac/platform/appkit.hpp"
#include "mac/platform/foundation.hpp"
#include "mac/platform/objc.hpp"
#include "mac/shell/empty_recordings.hpp"
#include "mac/shell/event_queue.hpp"
#include "mac/shell/hotkeys.hpp"
#include "mac/shell/keys.hpp"
#include "mac/shell/one_instance.hpp"
#include "mac/shell/rec.hpp"
#include "mac/shell/shell_state.hpp"
#include "mac/shell/step.hpp"
#include "mac/shell/support.hpp"
#include "mac/shell/view_classes.hpp"
#include "mac/shell/windows.hpp"

namespace shell {
namespace {

using objc::short_names::cls;
using objc::short_names::sel;

id& delegate_slot() {
    thread_local id d = nil;
    return d;
}

// The item whose unwritten work called off a quit: the person has been told,
// so asking again with that item still open quits. Held here rather than read
// from the toast, which a slow answer may already have outlived.
std::optional<uint64_t>& quit_called_off() {
    thread_local std::optional<uint64_t> item;
    return item;
}

uint64_t open_item(const App& app) { return app.editor ? app.editor->item_id : app.video ? app.video->item_id : 0; }

// The registered chord for a recording key: the chord, or its Option variant
// when the default Shift one is taken.
std::optional<KeyChord> register_recording_key(MacPlatform& platform, uint8_t which, const KeyChord& chord) {
    std::vector<KeyChord> candidates{chord};
    const KeyChord shifted{Key::function(which == 0 ? 9 : 10), true, false, true};
    if (chord == shifted) candidates.push_back(KeyChord{shifted.key, true, true, false});
    for (const KeyChord& c : candidates) {
        if (platform.set_capture_hotkey(which, c)) return c;
    }
    return std::nullopt;
}

void register_keys(App& app, MacPlatform& platform) {
    for (uint8_t w = 0; w < 2; ++w) app.registered_recording_keys[w] = register_recording_key(platform, w, app.recording_keys[w]);
    app.preset_key_slots.assign(app.presets.size(), std::nullopt);
    for (size_t i = 0; i < app.presets.size(); ++i) {
        const std::optional<KeyChord>& key = app.presets[i].key;
        if (!key) continue;
        if (presets::is_key_taken(app.preset_key_slots, i, *key, app.fixed_chords())) continue;
        if (platform.set_quick_tool_hotkey(i, key)) app.preset_key_slots[i] = key;
    }
    if (app.capkey && !platform.set_main_hotkey(app.capkey)) {
        app.capkey.reset();
        platform.set_main_hotkey(std::nullopt);
    }
    if (app.mackeys && !platform.set_system_screenshot_keys(true)) app.mackeys = false;
}

}  // namespace

double pump_timeout() {
    double timeout = 0.5;
    with_state([&](MacPlatform& p) {
        // Background work on recordings is picked up as soon as the
        // recording clock would be.
        timeout = pump_timeout_s(p.now_ms(), p.timer_interval_ms, p.timer_last_ms,
                                 p.recording != nullptr || rec::background_busy());
    });
    return timeout;
}

void pump_events(double timeout_s) {
    {
        const objc::AutoreleasePool pool;
        const id app = objc::shared_app();
        const id until = objc::send<id>(cls("NSDate"), sel("dateWithTimeIntervalSinceNow:"), timeout_s);
        id event = objc::send<id>(app, sel("nextEventMatchingMask:untilDate:inMode:dequeue:"), NSEventMaskAny, until,
                                  NSDefaultRunLoopMode, YES);
        const id past = objc::send<id>(cls("NSDate"), sel("distantPast"));
        while (event != nil) {
            objc::send<void>(app, sel("sendEvent:"), event);
            event = objc::send<id>(app, sel("nextEventMatchingMask:untilDate:inMode:dequeue:"), NSEventMaskAny, past,
                                   NSDefaultRunLoopMode, YES);
        }
    }
    step();
    // A later start handed over to this copy: it is reopened.
    if (one_instance::reopen_asked()) post_event(Event::menu_command(1));
}

bool start() {
    const objc::AutoreleasePool pool;
    define_classes();
    const id app = objc::shared_app();
    objc::send<BOOL>(app, sel("setActivationPolicy:"), NSInteger{NSApplicationActivationPolicyRegular});
    if (delegate_slot() == nil) delegate_slot() = objc::send<id>(objc::send<id>(cls("VorlantaDelegate"), sel("alloc")), sel("init"));
    const id delegate = delegate_slot();
    objc::send<void>(app, sel("setDelegate:"), delegate);
    build_main_menu(delegate);
    const id centre = objc::send<id>(cls("NSDistributedNotificationCenter"), sel("defaultCenter"));
    objc::send<void>(centre, sel("addObserver:selector:name:object:"), delegate, sel("themeChanged:"),
                     objc::nsstring_from_str("AppleInterfaceThemeChangedNotification"), nil);
    for (uint8_t slot = 0; slot < 4; ++slot) create_window(slot);

    bool main_key = false;
    if (hotkeys::install_handler()) main_key = hotkeys::set_main(std::nullopt);
    hotkeys::restore_system_keys();

    auto pair = std::make_unique<ShellPair>();
    pair->app = App::create(pair->platform);
    register_keys(pair->app, pair->platform);

    const std::string recordings = pair->app.recordings_folder();
    remove_empty_recordings(recordings, std::filesystem::file_time_type::clock::now());

    fit_recording_bar(pair->platform, pair->app.rec_bar.mic_notice != 0);
    set_state(std::move(pair));
    rec::recover(recordings);
    post_event(Event::of_kind(EventKind::ThemeChanged));
    step();
    if (!main_key) shell_log::write_line("hotkey: RegisterEventHotKey failed");
    return main_key;
}

bool launch() {
    clear_quit();
    quit_called_off().reset();
    if (!one_instance::take_or_hand_over(support_dir())) return false;
    shell_log::set_folder([] { return support_dir(); });
    const std::string home = home_folder();
    (void)carry_over::run(home, support_dir(), [](std::string_view line) { shell_log::write_line(line); });

    start();

    const bool welcomed = std::filesystem::exists(std::filesystem::path(support_dir()) / "welcomed");
    with_app([&](App& app, MacPlatform& platform) {
        if (!welcomed) {
            app_setup::begin(app, platform);
        } else {
            app.main_screen = MainScreen::Library;
            library::check_files(app, platform, std::nullopt);
        }
        platform.show_window(2, true);
        platform.request_redraw(2);
    });
    return true;
}

bool finish() {
    // A recording running at quit ends as its Stop button would end it, so
    // the movie is in the library before the process is gone; so does the
    // rest of the work on recordings.
    rec::stop();
    while (rec::background_busy()) pump_events(0.02);
    // Quitting keeps what the editor holds, as closing its window would. A
    // video's edits are written by a job that runs on the event loop's timer,
    // so the loop keeps turning until the job (and one already running, such
    // as an export) has ended.
    bool closed = false;
    bool told = false;
    for (;;) {
        bool busy = false;
        with_app([&](App& app, MacPlatform& platform) {
            if (!app.clip_job && !closed && (app.editor || app.video)) {
                told = quit_called_off() == open_item(app) || (app.toast && app.toast->text == "Could not save");
                app.close_editor(platform);
                closed = true;
            }
            busy = app.clip_job.has_value();
        });
        if (!busy) break;
        pump_events(0.02);
    }
    bool kept = false;
    uint64_t item = 0;
    with_app([&](App& app, MacPlatform&) {
        kept = app.editor || app.video;
        item = open_item(app);
    });
    if (kept && !told) {
        quit_called_off() = item;
        clear_quit();
        return false;
    }
    quit_called_off().reset();
    with_state([](MacPlatform&) {
        hotkeys::register_system_replacements(false);
        hotkeys::restore_system_keys();
    });
    return true;
}

int run_main(const std::vector<std::string>& args, const SelfTestEntry& selftest) {
    if (const auto flag = std::find(args.begin(), args.end(), "--selftest"); flag != args.end()) {
        if (!selftest.run || !selftest.scratch_dir) {
            std::fprintf(stderr, "Vorlanta: this build has no self-test.\n");
            return 2;
        }
        const std::string folder = flag + 1 != args.end() ? *(flag + 1) : selftest.scratch_dir();
        const int status = selftest.run(folder);
        with_state([](MacPlatform&) {
            hotkeys::register_system_replacements(false);
            hotkeys::restore_system_keys();
        });
        // Giving the keys back writes into the run's own support folder,
        // which the self-test had already removed: it goes again.
        std::error_code ec;
        std::filesystem::remove_all(support_dir(), ec);
        return status;
    }
    if (!launch()) return 0;
    do {
        while (!quit_requested()) pump_events(pump_timeout());
    } while (!finish());
    return 0;
}

}  // namespace shell
