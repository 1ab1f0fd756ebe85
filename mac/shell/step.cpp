/*
 * Runs one turn of the shell: due captures and timers, the recording clock, the queued events,
 * then the painting. Events of kinds 0 to 11 go to the core's App through to_core, and
 * drain_events sends the later kinds to handlers here. Most functions borrow the state through
 * with_app for a short piece of work, and anything that borrows it itself, such as a freeze, runs
 * after that borrow has ended. Code inside a borrow posts an event instead, and the drain loop
 * picks it up.
 */
#include "mac/shell/step.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/app/app_library_folder.hpp"
#include "core/app/app_presets.hpp"
#include "core/app/app_shots.hpp"
#include "core/app/app_windows.hpp"
#include "core/app/settings.hpp"
#include "core/base/num.hpp"
#include "core/codec/png.hpp"
#include "core/library/lib_files.hpp"
#include "core/library/lib_thumbs.hpp"
#include "core/net/device_link.hpp"
#include "core/platform/process.hpp"
#include "mac/bridge/bridge.hpp"
#include "mac/bridge/shell_log.hpp"
#include "mac/bridge/short_names.hpp"
#include "mac/platform/objc.hpp"
#include "mac/shell/event_queue.hpp"
#include "mac/shell/own_windows.hpp"
#include "mac/shell/paint.hpp"
#include "mac/shell/permissions.hpp"
#include "mac/shell/rec.hpp"
#include "mac/shell/screen_grab.hpp"
#include "mac/shell/scroll_capture.hpp"
#include "mac/shell/shell_state.hpp"
#include "mac/shell/windows.hpp"
#include "mac/video/av_asset.hpp"

namespace shell {
namespace {

using objc::short_names::sel;

void show_permission_screen() {
    with_app([](App& app, MacPlatform& platform) {
        app.main_screen = MainScreen::Permission;
        platform.show_window(2, true);
        platform.request_redraw(2);
    });
}

void freeze_or_log(uint8_t kind, std::string_view context) {
    // A freeze without the permission still counts as a success with the value false, so only a
    // failed grab is logged here.
    const auto frozen = screen_grab::freeze(kind);
    if (!frozen) shell_log::write_line(fmt::format("{}: {}", context, frozen.error()));
}

// ---- phases 1 to 3 ----

void fire_delayed_capture() {
    uint8_t kind = 255;
    with_state([&](MacPlatform& p) {
        // 255 means that no capture is waiting. The kind is cleared before firing, so one delay
        // gives one capture.
        if (p.delayed_kind != 255 && p.now_ms() >= p.delayed_deadline_ms) {
            kind = p.delayed_kind;
            p.delayed_kind = 255;
            p.delayed_deadline_ms = 0;
        }
    });
    // Outside the borrow, because freeze borrows the state itself and a nested borrow would abort.
    if (kind != 255) freeze_or_log(kind, "delayed capture");
}

void fire_timers() {
    with_state([](MacPlatform& p) {
        const uint64_t now = p.now_ms();
        for (uint8_t i = 0; i < 4; ++i) {
            if (p.timer_interval_ms[i] != 0 && now >= p.timer_last_ms[i] + p.timer_interval_ms[i]) {
                // Set to now rather than moved on by one interval, so missed ticks are not made
                // up. With an interval of 500 and a last tick at 1000, a step at 2700 posts one
                // event and the next is due at 3200.
                p.timer_last_ms[i] = now;
                post_event(Event::timer(i));
            }
        }
    });
}

void tick_recording_clock() {
    with_app([](App& app, MacPlatform& p) {
        if (!p.recording) return;
        const uint64_t elapsed = p.recording->elapsed_ms();
        const uint64_t now = p.now_ms();
        // The checks below run at most every 200 ms, however often the loop turns.
        if (now < p.last_tick_ms + 200) return;
        p.last_tick_ms = now;
        if (app.rec_bar.mic_notice != 1 && p.recording->microphone_lost()) app_windows::microphone_lost(app, p);
        // Restricted (1) or refused (2): the recording has no sound from the
        // microphone it was asked to take.
        const int64_t mic_access = app.rec_bar.mic != 2 ? permissions::microphone_status() : 3;
        // A bar with mic 2 records no microphone, and its status is replaced by 3, which matches
        // neither case. The notice is raised only while none is shown.
        if (app.rec_bar.mic_notice == 0 && (mic_access == 1 || mic_access == 2)) app_windows::microphone_blocked(app, p);
        // Writing that ended by itself (a full disk, a thread that failed)
        // stops the recording now, not when the user presses Stop.
        if (p.recording->ended_by_itself()) post_event(Event::of_kind(EventKind::StopRecording));
        // Compared in whole seconds to save painting: going from 4900 to 5100 ms redraws the bar,
        // going from 5100 to 5300 does not.
        const uint32_t before = app.rec_bar.elapsed_ms / 1000;
        const bool paused_before = app.rec_bar.paused;
        app.rec_bar.elapsed_ms = num::clamp_to<uint32_t>(elapsed);
        app.rec_bar.paused = p.recording_paused;
        if (app.rec_bar.elapsed_ms / 1000 != before || app.rec_bar.paused != paused_before) p.request_redraw(3);
    });
}

// ---- phase 4: the kinds of the core ----

void to_core(Event event) {
    // Slot 4 has no place in the core: its scrolls go to the self-test's hook and its other events
    // are dropped, as are those of any higher slot.
    const uint64_t slot = event.slot;
    if (slot == 4) {
        if (event.kind == EventKind::Scroll && test_hooks().scroll) {
            if (const ScrollPayload* s = event.scroll()) test_hooks().scroll(s->dy);
        }
        return;
    }
    if (slot > 3) return;
    TestHooks& hooks = test_hooks();
    if (event.kind == EventKind::PointerDown) ++hooks.pointer_presses;
    if (event.kind == EventKind::PointerUp) ++hooks.pointer_releases;
    // Adds sub itself rather than one, so a key event whose sub is 0 is not counted.
    if (event.kind == EventKind::Key) hooks.key_presses += event.sub;

    if (event.kind == EventKind::Resize && (slot == 1 || slot == 2) && is_window_visible(static_cast<uint8_t>(slot))) {
        const id window = window_of(static_cast<uint8_t>(slot));
        const CGRect content = objc::send<CGRect>(objc::send<id>(window, sel("contentView")), sel("frame"));
        const Frame visible = window_screen_visible_frame(window);
        // The limit is the content that fits in the screen's visible frame once the window's own
        // frame is taken off.
        const CGRect limit = objc::send<CGRect>(window, sel("contentRectForFrameRect:"),
                                                CGRect{{visible.x, visible.y}, {visible.w, visible.h}});
        if (const auto grow = enforced_content_size(content.size.width, content.size.height, limit.size.width,
                                                    limit.size.height)) {
            // The window is given the corrected size and the core is not told of the one being
            // replaced.
            objc::send<void>(window, sel("setContentSize:"), CGSize{(*grow)[0], (*grow)[1]});
            return;
        }
    }
    const bool resize = event.kind == EventKind::Resize;
    with_app([&](App& app, MacPlatform& platform) {
        // Kept to notice a newly picked area. Its pixels mean something only together with their
        // display, so the two are remembered as a pair.
        const std::optional<Rect> area_before = app.last_area;
        app.handle_event(platform, slot, std::move(event));
        if (app.last_area != area_before) platform.last_area_screen = platform.cached_screen;
        if (resize) platform.request_redraw(static_cast<uint8_t>(slot));
    });
}

// ---- phase 4: the shell's kinds ----

void start_capture() {
    if (permissions::screen_recording_granted()) {
        // Clears what an earlier system screenshot key may have left set, so this capture is not
        // treated as copy only.
        with_app([](App& app, MacPlatform&) { app.copy_only = false; });
        freeze_or_log(static_cast<uint8_t>(CaptureKind::Image), "capture");
    } else {
        show_permission_screen();
    }
}

// The area a recording key records, in the pixels of the display it lies on,
// with that display: the remembered area on the display it was picked on, else
// the whole screen under the pointer.
std::pair<Rect, ScreenInfo> recording_key_area(const App& app, const MacPlatform& platform,
                                               const ScreenInfo& pointer_screen) {
    // The display stored with the area comes first and the last frozen one second. With neither
    // known, the area cannot be placed and the whole screen is used.
    if (app.last_area) {
        if (platform.last_area_screen) return {*app.last_area, *platform.last_area_screen};
        if (platform.cached_screen) return {*app.last_area, *platform.cached_screen};
    }
    // Frames are in points and areas in pixels: a screen of 1440 by 900 at scale 2 gives 2880 by
    // 1800.
    return {Rect{0, 0, num::round_to<int32_t>(pointer_screen.frame.w * pointer_screen.scale),
                 num::round_to<int32_t>(pointer_screen.frame.h * pointer_screen.scale)},
            pointer_screen};
}

void save_keys(App& app, MacPlatform& platform) {
    settings::save(app);
    // The notice stays up while either recording key is unregistered, even when the one just
    // picked went through.
    const bool missing = !app.registered_recording_keys[0] || !app.registered_recording_keys[1];
    app.keys_notice = missing ? std::optional<std::string>("That key is taken") : std::nullopt;
    platform.request_redraw(2);
}

// A chord offered to the preset that the Presets screen is picking a key for.
void offer_preset_key(App& app, MacPlatform& platform, const KeyChord& chord) {
    // The picking ends with this one chord, accepted or not. presets_selected must hold a value,
    // which presets_picking checks for the callers.
    app.presets_waiting_key = false;
    const uint8_t answer = presets::set_key(app.presets, app.preset_key_slots, *app.presets_selected, chord,
                                            app.fixed_chords(), App::preset_hotkeys(platform));
    // 2 is the only answer that counts as accepted; the settings are written in that case alone.
    if (answer == 2) {
        app.presets_notice.reset();
        settings::save(app);
    } else {
        app.presets_notice = "That key is taken";
    }
    platform.request_redraw(2);
}

bool presets_picking(const App& app) {
    return app.main_screen == MainScreen::Presets && app.presets_waiting_key && app.presets_selected.has_value();
}

void recording_key(uint8_t w) {
    const ScreenInfo pointer_screen = screen_under_mouse();
    with_app([&](App& app, MacPlatform& platform) {
        // The registered chord can differ from the chosen one in recording_keys, because start-up
        // may fall back to an Option variant.
        const std::optional<KeyChord> pressed = app.registered_recording_keys[w];
        // While the Keys screen waits for a chord, a registered key answers the picker instead of
        // recording. Here w is the key pressed and t the one being picked: with t 0, pressing key
        // 0 confirms its own chord and pressing key 1 is refused as taken.
        if (app.main_screen == MainScreen::Keys && app.picking_recording_key && *app.picking_recording_key <= 1 &&
            pressed) {
            const uint8_t t = *app.picking_recording_key;
            app.picking_recording_key.reset();
            if (pressed == app.registered_recording_keys[t]) {
                app.recording_keys[t] = *pressed;
                save_keys(app, platform);
            } else if (pressed == app.registered_recording_keys[1 - t]) {
                app.keys_notice = "That key is taken";
                platform.request_redraw(2);
            } else if (platform.set_capture_hotkey(t, pressed)) {
                app.recording_keys[t] = *pressed;
                app.registered_recording_keys[t] = pressed;
                save_keys(app, platform);
            } else {
                if (!platform.set_capture_hotkey(t, app.registered_recording_keys[t])) {
                    app.registered_recording_keys[t].reset();
                }
                app.keys_notice = "That key is taken";
                platform.request_redraw(2);
            }
            return;
        }
        if (presets_picking(app) && pressed) {
            offer_preset_key(app, platform, *pressed);
            return;
        }
        if (w == 1 && app.recording) {
            // Posted rather than called, since the state is borrowed here; drain_events runs
            // rec::stop after the borrow.
            post_event(Event::of_kind(EventKind::StopRecording));
        } else if (w == 0 && app.recording) {
            app.rec_bar.paused = !app.rec_bar.paused;
            platform.set_recording_paused(app.rec_bar.paused);
            platform.request_redraw(3);
        } else if (w == 0 && !app.overlay) {
            // The countdown's end and the start below both hand the area to
            // begin_area_capture, which takes it from the frozen display's
            // pixels to global ones: the area's display stands in for it.
            const auto [area, screen] = recording_key_area(app, platform, pointer_screen);
            // A running countdown keeps its display, because its stored area is in that display's
            // pixels and the pointer may have moved to another one.
            if (!app.countdown) platform.cached_screen = screen;
            // A second press during the countdown calls it off and records nothing.
            if (app.countdown) {
                app.countdown.reset();
                platform.show_window(3, false);
                platform.countdown_square = false;
            } else if (app.rec_options.countdown) {
                app.countdown = RecordingCountdown{platform.now_ms(), area};
                platform.countdown_square = true;
                platform.show_window(3, true);
                platform.request_redraw(3);
            } else {
                app.pending_recording = PendingRecording{CaptureKind::Video, area};
                platform.store_rec_options(app.rec_options);
                platform.begin_area_capture(CaptureKind::Video, area);
                app.recording = true;
                app.discard_recording = false;
                app.rec_bar.elapsed_ms = 0;
                app.rec_bar.paused = false;
                // For both fields 2 means not in use; tick_recording_clock relies on it to skip
                // the microphone's permission.
                app.rec_bar.mic = app.rec_options.mic ? 0 : 2;
                app.rec_bar.camera = app.rec_options.webcam ? 1 : 2;
                app.rec_bar.key = app.registered_recording_keys[1];
                platform.show_window(3, true);
                platform.request_redraw(3);
            }
        }
        // The countdown or the recording may have just changed, so the timers are set anew. The
        // picking branches return earlier and leave them alone.
        app.update_timers(platform);
    });
}

void preset_key(uint64_t index) {
    with_app([&](App& app, MacPlatform& platform) {
        // An index past the list gives no chord, for instance when a key's event arrives after its
        // preset is gone.
        const std::optional<KeyChord> chord =
            index < app.preset_key_slots.size() ? app.preset_key_slots[index] : std::nullopt;
        // While a key is being picked, a preset's chord is offered as the choice and its preset
        // does not run.
        if (presets_picking(app)) {
            if (chord) offer_preset_key(app, platform, *chord);
            return;
        }
        presets::run(app, platform, index);
    });
}

// A movie written anew (a trim in place) gets its library item's thumbnail
// and length renewed from the file.
void video_rewritten(const std::string& path) {
    // Read before the borrow. If no frame can be decoded, the item keeps its old thumbnail and
    // length.
    const std::optional<Image> first = av_asset::frame_at(path, 0);
    if (!first) return;
    with_app([&](App& app, MacPlatform& platform) {
        for (const LibraryItem& item : app.library.items) {
            if (library::join_path(app.library.folder, item.name) != path) continue;
            const std::vector<uint8_t> thumb = png::encode(library::scale_thumbnail(*first, 480, 360));
            // An unreadable length becomes 0, and one too long for 32 bits is clamped.
            const uint32_t length = num::clamp_to<uint32_t>(av_asset::duration_ms(path).value_or(0));
            const uint64_t id = item.id;
            (void)library::write_thumbnail(app.library, id, thumb, first->width, first->height, length);
            library::forget_item(app, id);
            platform.request_redraw(2);
            break;
        }
    });
}

void follow_theme() {
    const objc::AutoreleasePool pool;
    const id defaults =
        objc::send<id>(objc::as_id(objc::class_named("NSUserDefaults")), sel("standardUserDefaults"));
    // The system stores this key only for the dark look, so anything other than "Dark", a missing
    // value included, counts as light.
    const std::string style = objc::string_from_nsstring(
        objc::send<id>(defaults, sel("stringForKey:"), objc::nsstring_from_str("AppleInterfaceStyle")));
    with_app([&](App& app, MacPlatform& platform) { app.handle_event(platform, 2, Event::theme(style == "Dark")); });
}

void show_main(App& app, MacPlatform& platform, MainScreen screen) {
    app.main_screen = screen;
    platform.show_window(2, true);
    platform.request_redraw(2);
}

void menu_command(uint8_t code, uint8_t preset) {
    // Handled before with_app, so quitting works even when no App is in place.
    if (code == 6) {
        request_quit();
        return;
    }
    if (code == 0) return;
    with_app([&](App& app, MacPlatform& platform) {
        switch (code) {
            case 2: show_main(app, platform, MainScreen::Settings); break;
            case 3:
                app.picking_recording_key.reset();
                app.keys_notice = (!app.registered_recording_keys[0] || !app.registered_recording_keys[1])
                                      ? std::optional<std::string>("That key is taken")
                                      : std::nullopt;
                show_main(app, platform, MainScreen::Keys);
                break;
            case 4: show_main(app, platform, MainScreen::TimedShots); break;
            case 5:
                if (app.net) {
                    // The job carries what it needs with it, because the state is per thread and
                    // with_app would do nothing on the new one.
                    device_link::LinkJob job{app.support_dir, app.net};
                    process::start_named_thread("vorlanta-net", [job = std::move(job)] { device_link::run(job); });
                }
                break;
            case 7: presets::run(app, platform, preset); break;
            // Code 1, which pump_events posts when a later start hands over, lands here with every
            // unlisted code and opens the library.
            default:
                app.main_screen = MainScreen::Library;
                library::check_files(app, platform, std::nullopt);
                platform.show_window(2, true);
                platform.request_redraw(2);
                break;
        }
    });
}

void system_screenshot_key(uint32_t n) {
    shell_log::write_line(fmt::format("mackey id={}", n));
    uint8_t quiet = 0;
    uint8_t mode = 0;
    // Each number is split into quiet, which becomes copy_only, and a mode: 0 grabs the whole
    // display, 1 freezes for an image, 2 freezes for a video. So 31 freezes for an image that is
    // only copied, and an unlisted number does nothing.
    switch (n) {
        case 28: quiet = 0; mode = 0; break;
        case 29: quiet = 1; mode = 0; break;
        case 30: quiet = 0; mode = 1; break;
        case 31: quiet = 1; mode = 1; break;
        case 184: quiet = 0; mode = 2; break;
        default: return;
    }
    if (!permissions::screen_recording_granted()) {
        show_permission_screen();
        return;
    }
    // Set before the capture and not reset on success, because the overlay opened by a freeze
    // finishes long after this call returns. A failure clears it below.
    with_app([&](App& app, MacPlatform&) { app.copy_only = quiet != 0; });
    Result<void> done;
    if (mode == 1 || mode == 2) {
        const auto frozen = screen_grab::freeze(static_cast<uint8_t>(mode == 1 ? CaptureKind::Image : CaptureKind::Video));
        if (!frozen) done = std::unexpected(frozen.error());
    } else {
        own::hide_own_windows();
        auto picture = screen_grab::grab_display(screen_under_mouse().display_id);
        // Shown again before the result is looked at, so a failed grab does not leave the windows
        // hidden.
        own::show_own_windows();
        if (picture) {
            with_app([&](App& app, MacPlatform& platform) { app_shots::keep_picture(app, platform, std::move(*picture)); });
        } else {
            done = std::unexpected(picture.error());
        }
    }
    if (!done) {
        with_app([](App& app, MacPlatform&) { app.copy_only = false; });
        shell_log::write_line(fmt::format("mackey: {}", done.error()));
    }
}

void area_capture(const AreaPayload& area) {
    own::hide_own_windows();
    switch (area.kind) {
        case CaptureKind::Video:
        case CaptureKind::Gif: rec::start(area.kind, area.area); break;
        // Blocks until the scrolling ends and runs nested steps meanwhile, so this must stay
        // outside any borrow.
        case CaptureKind::Scroll: scroll_capture::run(area.area); break;
        case CaptureKind::Image: with_state([](MacPlatform& p) { p.area_recording = false; }); break;
    }
}

void drain_events() {
    // Runs until the queue is empty, so events posted by a handler are dealt with in the same
    // step.
    while (std::optional<Event> taken = take_event()) {
        Event event = std::move(*taken);
        const auto kind = static_cast<uint8_t>(event.kind);
        if (kind <= 11) {
            // Read before the event is moved away, because it is needed after the call.
            const uint64_t slot = event.slot;
            to_core(std::move(event));
            if (slot <= 3) settle_own_windows();
            continue;
        }
        switch (event.kind) {
            case EventKind::StartCapture: start_capture(); break;
            case EventKind::RecordingKey: recording_key(event.sub); break;
            case EventKind::PresetKey:
                // An event without an index payload runs preset 0.
                preset_key(std::get_if<IndexPayload>(&event.payload) ? std::get<IndexPayload>(event.payload) : 0);
                break;
            case EventKind::ThemeChanged: follow_theme(); break;
            case EventKind::MenuCommand: menu_command(event.sub, event.aux); break;
            case EventKind::AreaCapture:
                if (const AreaPayload* a = event.area()) area_capture(*a);
                break;
            case EventKind::StopRecording: rec::stop(); break;
            case EventKind::VideoRewritten:
                if (const auto* path = std::get_if<TextPayload>(&event.payload)) video_rewritten(*path);
                break;
            case EventKind::SystemScreenshotKey:
                if (const auto* n = std::get_if<NumberPayload>(&event.payload)) system_screenshot_key(*n);
                break;
            default: break;
        }
        // These keys can start or end a capture without any window event, so the own windows are
        // checked here as well.
        if (event.kind == EventKind::RecordingKey || event.kind == EventKind::PresetKey ||
            event.kind == EventKind::SystemScreenshotKey) {
            settle_own_windows();
        }
    }
}

// ---- phase 5 ----

// The bar's size follows its microphone notice, which the step and the core
// both change.
void fit_bar() {
    // Runs after the events and before the painting, so a notice that just changed is painted at
    // the bar's new size.
    with_app([](App& app, MacPlatform& platform) { fit_recording_bar(platform, app.rec_bar.mic_notice != 0); });
}

void redraw_windows() {
    with_app([](App& app, MacPlatform& platform) {
        // Taken and cleared before painting, so a request made while painting survives for the
        // next step. The flag of a hidden window is dropped.
        const std::array<bool, 4> flags = std::exchange(platform.redraw, {});
        std::array<FrameSlot, 5>* frames = frame_slots();
        if (frames == nullptr) return;
        for (uint8_t slot = 0; slot < 4; ++slot) {
            if (!flags[slot] || !is_window_visible(slot)) continue;
            const ViewSize size = view_size_px(slot);
            FrameSlot& frame = (*frames)[slot];
            // The buffer is kept from frame to frame and made anew, filled with zeros, only when
            // the view's size in pixels changes.
            if (frame.width != size.width || frame.height != size.height) {
                // Widened before multiplying, so the product is not computed in 32 bits.
                frame.pixels.assign(size_t{size.width} * size.height, 0);
                frame.width = size.width;
                frame.height = size.height;
            }
            paint_window(app, slot, frame);
            objc::send<void>(view_of(slot), sel("setNeedsDisplay:"), YES);
        }
    });
}

}  // namespace

// Brings the own windows back once a capture is over: a restore must be asked for and no area
// recording may be running. The request is cleared first, so it is served once, and the windows
// are shown after the borrow has ended.
void settle_own_windows() {
    bool show = false;
    with_state([&](MacPlatform& p) {
        if (p.restore_own_windows && !p.area_recording) {
            p.restore_own_windows = false;
            show = true;
        }
    });
    if (show) own::show_own_windows();
}

// The order matters: the timers and the clock post events that drain_events handles in the same
// step, and painting comes last to show the result. Must not be called while the state is
// borrowed.
void step() {
    rec::finish_background();
    fire_delayed_capture();
    fire_timers();
    tick_recording_clock();
    drain_events();
    fit_bar();
    redraw_windows();
}

}  // namespace shell
