// The Settings, Keys and Permission screens of window 2, and the common end
// of the Keys screen's actions.
#include "core/app/app.hpp"
#include "core/app/app_library_folder.hpp"
#include "core/app/app_presets.hpp"
#include "core/app/app_screen_geometry.hpp"
#include "core/app/app_setup_flow.hpp"
#include "core/app/app_windows.hpp"
#include "core/app/settings.hpp"
#include "core/ui/layout.hpp"

namespace {

// Leaves Library as the current screen, so the screen just closed is not still the active one
// while the window is hidden.
void close_main_window(App& app, Platform& platform) {
    app.main_screen = MainScreen::Library;
    platform.show_window(window_slot::main, false);
}

// "That key is taken" while one of the recording keys has no registration.
void refresh_keys_notice(App& app) {
    // Judged by what is registered and not by the last attempt, so a success for one key keeps the
    // notice while the other still has none.
    if (!app.registered_recording_keys[0] || !app.registered_recording_keys[1]) app.keys_notice = presets::key_taken;
    else app.keys_notice.reset();
}

// One click moves one place along the ring: none, Png, Jpg, Pdf, Webp and back to none. A format
// outside the ring also goes to none.
std::optional<SaveFormat> next_save_default(std::optional<SaveFormat> current) {
    if (!current) return SaveFormat::Png;
    switch (*current) {
        case SaveFormat::Png: return SaveFormat::Jpg;
        case SaveFormat::Jpg: return SaveFormat::Pdf;
        case SaveFormat::Pdf: return SaveFormat::Webp;
        default: return std::nullopt;
    }
}

// Takes an id from the settings layout. The cases in the first switch do their own saving and
// redrawing, if they need it, and return before the common end.
void settings_item(App& app, Platform& platform, uint32_t id) {
    switch (id) {
        case 20:
            platform.reveal_in_finder(app.library.folder);
            return;
        case 21:
            library::choose_folder(app, platform);
            return;
        case 22:
            library::set_folder(app, platform, std::nullopt);
            return;
        case 40:
            app.open_keys_screen(platform);
            return;
        case 41:
            app_settings::handle_action(app, platform, 6);
            return;
        case 42:
            app.save_default = next_save_default(app.save_default);
            settings::save(app);
            platform.request_redraw(window_slot::main);
            return;
        default:
            break;
    }
    // Gets the first go at the remaining ids. When it takes one, only the main window is redrawn,
    // unlike a change of theme.
    if (quick_tools::toggle_option(app.lib_prefs, id)) {
        settings::save(app);
        platform.request_redraw(window_slot::main);
        return;
    }
    // An id that matches nothing here changes nothing but still reaches the save and the redraw.
    if (id == 30) app.cursor = !app.cursor;
    else if (id == 10) app.theme = Theme::Auto;
    else if (id == 11) app.theme = Theme::Light;
    else if (id == 12) app.theme = Theme::Dark;
    settings::save(app);
    // The theme shows in every window.
    for (uint8_t w = 0; w < window_slot::count; ++w) platform.request_redraw(w);
}

// The returned function keeps a reference to platform, so it must not outlive it; here it is used
// within the call it is passed to.
app_settings::RecordingKeyRegistrar capture_registrar(Platform& platform) {
    return [&platform](uint8_t which, const std::optional<KeyChord>& chord) {
        return platform.set_capture_hotkey(which, chord);
    };
}

// Used for hit tests, so it has to agree with where the button is drawn. It is centred below the
// bar: a 380 by 132 pixel button in an 800 by 560 area starting at y 40 lands at x 210, y 254. The
// 64-bit sums are clamped only at the end.
Rect permission_button(const App& app) {
    const float s = app_screens::main_scale(app);
    const Rect area = app_screens::content_area(app);
    const int64_t w = num::units(380.0f, s), h = num::units(132.0f, s);
    const int64_t x = (int64_t{area.w} - w) / 2;
    const int64_t y = int64_t{area.y} + (int64_t{area.h} - h) / 2;
    return Rect{num::clamp_to<int32_t>(x), num::clamp_to<int32_t>(y), num::clamp_to<int32_t>(w),
                num::clamp_to<int32_t>(h)};
}

}  // namespace

void App::open_keys_screen(Platform& platform) {
    // A pick left from an earlier visit would otherwise swallow the first key pressed.
    picking_recording_key.reset();
    // Empty where there is no command key. The hit test takes this value too, so it must be set
    // before the screen gets events.
    mackeys_shown = hotkeys::uses_command_key() ? std::optional<bool>(mackeys) : std::nullopt;
    refresh_keys_notice(*this);
    main_screen = MainScreen::Keys;
    platform.show_window(window_slot::main, true);
    platform.request_redraw(window_slot::main);
}

namespace app_settings {

// The common end for action numbers: 0 and 1 switch the system screenshot keys off and on, 3
// redraws, 4 closes the window, 5 saves and redraws, 6 shows the presets. Others, among them the 2
// that keys_screen_event starts with, do nothing.
void handle_action(App& app, Platform& platform, uint8_t action) {
    switch (action) {
        case 0:
        case 1: {
            const bool on = action == 1;
            const bool worked = platform.set_system_screenshot_keys(on);
            // On is stored only when the platform agreed, so a refused action 1 leaves false. Off
            // is stored whatever the call returns.
            app.mackeys = on && worked;
            settings::save(app);
            app.mackeys_shown = app.mackeys;
            platform.request_redraw(window_slot::main);
            break;
        }
        case 3:
            platform.request_redraw(window_slot::main);
            break;
        case 4:
            close_main_window(app, platform);
            break;
        case 5:
            settings::save(app);
            platform.request_redraw(window_slot::main);
            break;
        case 6:
            presets::show_list(app, platform);
            break;
        default:
            break;
    }
}

}  // namespace app_settings

namespace app_windows {

void settings_screen_event(App& app, Platform& platform, const Event& event) {
    // Tested before the pointer, because the next check returns for events that carry none.
    if (app_screens::is_key_down(event, KeyKind::Escape)) return close_main_window(app, platform);
    const PointerPayload* p = event.pointer();
    if (!p) return;
    const auto items = screens::layout_settings_panel(app_screens::content_area(app), app_screens::main_scale(app));
    const std::optional<uint32_t> hit = app_screens::first_hit(items, p->x, p->y);
    if (event.kind == EventKind::PointerMove) {
        platform.set_cursor(hit ? cursor_kind::pointing_hand : cursor_kind::arrow);
        // Moves within one item cause no redraw; hover is stored only when it changes.
        if (hit != app.settings_hover) {
            app.settings_hover = hit;
            platform.request_redraw(window_slot::main);
        }
    } else if (event.kind == EventKind::PointerUp && event.sub == 0 && hit) {
        settings_item(app, platform, *hit);
    }
}

void keys_screen_event(App& app, Platform& platform, const Event& event) {
    // Stays 2, which does nothing, unless a branch below finds work. The branches change the state
    // first, and handle_action then saves or redraws it.
    uint8_t action = 2;
    // Uses mackeys_shown, the value the screen shows, so that hits follow the visible layout.
    const auto hit_at = [&](const PointerPayload& p) {
        return screens::keys_screen_hit(app.mackeys_shown, app_screens::content_area(app),
                                        app_screens::main_scale(app), p.x, p.y);
    };
    if (event.kind == EventKind::PointerMove && event.pointer()) {
        const std::optional<uint32_t> hit = hit_at(*event.pointer());
        if (hit != app.keys_hover) {
            app.keys_hover = hit;
            action = 3;
        }
        platform.set_cursor(app.keys_hover ? cursor_kind::pointing_hand : cursor_kind::arrow);
    } else if (event.kind == EventKind::PointerUp && event.sub == 0 && event.pointer()) {
        if (const std::optional<uint32_t> hit = hit_at(*event.pointer())) {
            switch (*hit) {
                case 1:
                case 2:
                    // Hits 1 and 2 become recording keys 0 and 1. From here key presses go to that
                    // key until a chord, Escape or another click ends the pick.
                    app.picking_recording_key = static_cast<uint8_t>(*hit - 1);
                    app.keys_notice.reset();
                    action = 3;
                    break;
                case 3:
                    app.picking_recording_key.reset();
                    app_settings::reset_recording_keys(app.recording_keys, app.registered_recording_keys, platform);
                    // Runs after the reset, since the defaults may also be refused and the notice
                    // has to tell of the new registrations.
                    refresh_keys_notice(app);
                    action = 5;
                    break;
                case 4:
                    app.picking_recording_key.reset();
                    action = 6;
                    break;
                case 5:
                    app.picking_recording_key.reset();
                    // Asks for the opposite of what is shown; an empty value counts as off and
                    // gives 1.
                    action = app.mackeys_shown == true ? 0 : 1;
                    break;
                default:
                    // A click on any other item ends the pick and takes the notice away.
                    app.picking_recording_key.reset();
                    app.keys_notice.reset();
                    action = 3;
                    break;
            }
        }
    } else if (event.kind == EventKind::Key && event.sub != 0 && event.key()) {
        const KeyPayload& k = *event.key();
        if (k.key.kind == KeyKind::Escape) {
            // Escape backs out one level at a time: the first ends the pick, the next closes the
            // window.
            if (app.picking_recording_key) {
                app.picking_recording_key.reset();
                action = 3;
            } else {
                action = 4;
            }
        } else if (app.picking_recording_key) {
            const std::optional<KeyChord> chord =
                hotkeys::chord_from_key(k.key, k.mods.primary, k.mods.shift, k.mods.option, k.mods.command);
            // A key that makes no chord leaves the pick running, so the person can go on to press
            // a full one.
            if (chord) {
                const uint8_t which = *app.picking_recording_key;
                // Cleared before the attempt, so each click on a key allows one try, whether it
                // works or not. The index is copied first because this empties it.
                app.picking_recording_key.reset();
                if (app_settings::set_recording_key(app.recording_keys, app.registered_recording_keys, which, *chord,
                                                    capture_registrar(platform))) {
                    // The other key may still be unregistered, so the notice is worked out anew
                    // and not just cleared.
                    refresh_keys_notice(app);
                    action = 5;
                } else {
                    app.keys_notice = presets::key_taken;
                    action = 3;
                }
            }
        }
    }
    app_settings::handle_action(app, platform, action);
}

void permission_screen_event(App& app, Platform& platform, const Event& event) {
    const PointerPayload* p = event.pointer();
    if (!p) return;
    const bool over = app_screens::rect_holds(permission_button(app), p->x, p->y);
    if (event.kind == EventKind::PointerMove) {
        // Cursor and redraw change only when the pointer crosses the button's edge.
        if (over != app.permission_hover) {
            app.permission_hover = over;
            platform.set_cursor(over ? cursor_kind::pointing_hand : cursor_kind::arrow);
            platform.request_redraw(window_slot::main);
        }
    } else if (event.kind == EventKind::PointerUp && event.sub == 0 && over) {
        platform.request_screen_recording();
    }
}

}  // namespace app_windows
