/*
 * Runs the first-start setup from building its steps to writing the marker that it is done, and
 * settles the main and recording keys on the way. Input reaches primary_action, secondary_action
 * and take_pressed_key, which move on through next_step or refresh the key's state. On entering a
 * step, refresh_key_notice checks its key and looks for a free one nearby if it is taken.
 * app.recording_keys holds the wanted chords, app.registered_recording_keys those the platform
 * accepted. finish destroys app.setup, so no reference into it may be used after a call that can
 * end the setup.
 */
#include "core/app/app_setup_flow.hpp"

#include <filesystem>

#include "core/app/app.hpp"
#include "core/app/settings.hpp"
#include "core/base/file_io.hpp"
#include "core/platform/platform.hpp"

namespace app_setup {

namespace {

constexpr const char* used_elsewhere_reason = "That key is used by another app";
constexpr const char* used_here_reason = "Vorlanta already uses that key";

// A setup can exist while another screen is shown; the refreshes then leave keys and state alone.
bool on_setup(const App& app) { return app.setup && app.main_screen == MainScreen::Setup; }

// The three flags are command, alt and shift, so this is command+Shift with 2 or S.
KeyChord default_main_chord() {
    return hotkeys::uses_command_key() ? KeyChord{Key::character('2'), true, false, true}
                                       : KeyChord{Key::character('S'), true, false, true};
}

// Prefers the chord that is really registered over the wanted one, as the two differ after a
// fallback.
std::optional<KeyChord> step_chord(const App& app, SetupStepKind kind, uint8_t param) {
    if (kind == SetupStepKind::MainKey) return app.capkey;
    if (kind == SetupStepKind::RecordingKey) {
        const size_t k = param & 1;
        return app.registered_recording_keys[k] ? app.registered_recording_keys[k]
                                                : std::optional<KeyChord>(app.recording_keys[k]);
    }
    return std::nullopt;
}

// An empty registration equals no chord, so unregistered keys do not clash.
bool equals_registered(const App& app, const KeyChord& chord) {
    return app.registered_recording_keys[0] == chord || app.registered_recording_keys[1] == chord;
}

// key_state is not cleared here; it belongs to the old step until refresh_key_state works it out
// again.
void reset_step_fields(SetupState& s) {
    s.chosen_key.reset();
    s.picking = false;
    s.permission_asked = false;
    s.failed = false;
    s.hover.reset();
    s.notice.clear();
}

// Holds a reference to platform, so the function must not be kept beyond it.
app_settings::RecordingKeyRegistrar capture_registrar(Platform& platform) {
    return [&platform](uint8_t which, const std::optional<KeyChord>& chord) {
        return platform.set_capture_hotkey(which, chord);
    };
}

// The position of a key in its search range and the range's width; none for
// keys that have no neighbours to search.
struct KeyRange {
    int32_t index = 0;
    int32_t width = 0;
    KeyKind kind = KeyKind::Char;
    // The number or character code at index 0, which key_at adds the index to.
    uint32_t first = 0;
};

std::optional<KeyRange> key_range(const Key& key) {
    // F5 has index 4. F13 gets 12, just past the range, so the search skips that index and reaches
    // F12 at distance 1.
    if (key.kind == KeyKind::F) return KeyRange{int32_t{key.number} - 1, 12, KeyKind::F, 1};
    if (key.kind != KeyKind::Char) return std::nullopt;
    // Only digits and capital letters have neighbours; any other character ends the search before
    // it starts.
    if (key.code >= '0' && key.code <= '9') return KeyRange{static_cast<int32_t>(key.code - '0'), 10, KeyKind::Char, '0'};
    if (key.code >= 'A' && key.code <= 'Z') return KeyRange{static_cast<int32_t>(key.code - 'A'), 26, KeyKind::Char, 'A'};
    return std::nullopt;
}

// The reverse of key_range: index 2 from 'A' gives 'C'. The caller keeps the index within the
// width.
Key key_at(const KeyRange& range, int32_t index) {
    if (range.kind == KeyKind::F) return Key::function(static_cast<uint8_t>(range.first + index));
    return Key::character(static_cast<char32_t>(range.first + index));
}

}  // namespace

std::string chord_text(const KeyChord& chord) { return chord.to_text(hotkeys::uses_command_key()); }

void begin(App& app, Platform& platform) {
    // finish writes this marker, so a completed setup does not start again.
    if (std::filesystem::exists(app.support_dir / "welcomed")) return;
    SetupState s;
    // Permissions already granted get no step, so the list can start with the main key.
    for (const uint8_t kind : platform.permission_kinds())
        if (!platform.has_permission(kind)) s.steps.push_back({SetupStepKind::Permission, kind});
    // The system's screenshot keys are offered on the Keys screen, not asked
    // for before the person has a key of their own.
    s.steps.push_back({SetupStepKind::MainKey, 0});
    s.steps.push_back({SetupStepKind::RecordingKey, 0});
    s.steps.push_back({SetupStepKind::RecordingKey, 1});
    s.steps.push_back({SetupStepKind::TryIt, 0});
    s.steps.push_back({SetupStepKind::Done, 0});
    app.setup = std::move(s);
    app.main_screen = MainScreen::Setup;
    // Comes after app.setup and main_screen are set, because it returns at once unless both say
    // the setup is showing.
    refresh_key_notice(app, platform);
    platform.show_window(window_slot::main, true);
    platform.request_redraw(window_slot::main);
}

// A recording key is compared with the main key and the other recording key, not with its own
// registration, which is no clash.
bool key_used_here(const App& app, SetupStepKind kind, uint8_t param, const KeyChord& chord) {
    if (kind == SetupStepKind::RecordingKey) {
        const size_t other = 1 - (param & 1);
        return app.capkey == chord || app.registered_recording_keys[other] == chord;
    }
    if (kind == SetupStepKind::MainKey) return equals_registered(app, chord);
    return false;
}

void refresh_key_state(App& app, Platform& platform) {
    if (!on_setup(app)) return;
    SetupState& s = *app.setup;
    const SetupStep* step = s.current();
    if (!step) return;
    const SetupStepKind kind = step->kind;
    const uint8_t param = step->param;
    const bool key_step = kind == SetupStepKind::MainKey || kind == SetupStepKind::RecordingKey;
    // A chosen key is one that was refused, so on a key step it is not reported as free. It is
    // either used here or, failing that, taken elsewhere.
    if (s.chosen_key) {
        if (!key_step) s.key_state = SetupKeyState::Free;
        else s.key_state = key_used_here(app, kind, param, *s.chosen_key) ? SetupKeyState::UsedHere
                                                                          : SetupKeyState::UsedElsewhere;
        return;
    }
    if (kind == SetupStepKind::RecordingKey) {
        const std::optional<KeyChord> chord = step_chord(app, kind, param);
        // Tested before the registration, so a clash within the app is not blamed on another one.
        if (chord && key_used_here(app, kind, param, *chord)) s.key_state = SetupKeyState::UsedHere;
        else if (!app.registered_recording_keys[param & 1]) s.key_state = SetupKeyState::UsedElsewhere;
        else s.key_state = SetupKeyState::Free;
    } else if (kind == SetupStepKind::MainKey) {
        // This refresh also acts: it registers the main key again each time. A success does not
        // make the key free if a recording key has the same chord.
        const bool registered = platform.set_main_hotkey(app.capkey);
        if (app.capkey && equals_registered(app, *app.capkey)) s.key_state = SetupKeyState::UsedHere;
        else s.key_state = registered ? SetupKeyState::Free : SetupKeyState::UsedElsewhere;
    } else {
        s.key_state = SetupKeyState::Free;
    }
}

void refresh_key_notice(App& app, Platform& platform) {
    if (!on_setup(app)) return;
    const SetupStep* step = app.setup->current();
    if (!step) return;
    if (step->kind == SetupStepKind::RecordingKey) {
        const size_t k = step->param & 1;
        const std::optional<KeyChord>& reg = app.registered_recording_keys[k];
        // Runs before the state is worked out, so the adopted chord is the one that gets checked.
        if (reg && *reg != app.recording_keys[k]) {
            // Start-up had to fall back to another chord; make it the key.
            app.recording_keys[k] = *reg;
            app.setup->notice = std::string(used_elsewhere_reason) + ", so we picked " + chord_text(*reg);
            settings::save(app);
        }
    }
    refresh_key_state(app, platform);
    // The failed flag keeps a search that found nothing from running again at each refresh.
    // find_free_key calls only refresh_key_state, so the two do not call each other in a loop.
    if (app.setup && app.setup->key_state != SetupKeyState::Free && !app.setup->failed)
        find_free_key(app, platform, step->kind, step->param);
}

// Returns the first chord that test accepts and tries none after it. That matters because the
// callers' tests register the chord, so accepting one already takes it.
std::optional<KeyChord> search_nearby_keys(const KeyChord& start, const std::function<bool(const KeyChord&)>& test) {
    const std::optional<KeyRange> range = key_range(start.key);
    if (!range) return std::nullopt;
    // Each row is command, alt and shift. The start's own modifiers lead, so a neighbour key is
    // first tried with the same ones.
    const std::array<std::array<bool, 3>, 5> mods{{{start.cmd, start.alt, start.shift},
                                                   {true, false, true},
                                                   {true, true, false},
                                                   {true, true, true},
                                                   {false, true, true}}};
    const auto try_key = [&](int32_t index) -> std::optional<KeyChord> {
        if (index < 0 || index >= range->width) return std::nullopt;
        for (const auto& m : mods) {
            const KeyChord chord{key_at(*range, index), m[0], m[1], m[2]};
            // The start is the chord being replaced, so it is not offered again.
            if (chord == start) continue;
            if (test(chord)) return chord;
        }
        return std::nullopt;
    };
    // The same key with other modifiers comes first, then keys further out, the higher one before
    // the lower. From 2 the order is 2, 3, 1, 4, 0, 5; after that the low side is out of range and
    // only higher digits follow.
    if (auto found = try_key(range->index)) return found;
    for (int32_t d = 1; d < range->width; ++d) {
        if (auto found = try_key(range->index + d)) return found;
        if (auto found = try_key(range->index - d)) return found;
    }
    return std::nullopt;
}

void find_free_key(App& app, Platform& platform, SetupStepKind kind, uint8_t param) {
    // Starts from the refused chord if there is one, then from the step's key, then from the
    // default.
    std::optional<KeyChord> start = app.setup ? app.setup->chosen_key : std::nullopt;
    if (!start) start = step_chord(app, kind, param);
    if (!start) start = default_main_chord();
    // Kept now because the notice needs the reason for the search, and the refresh at the end
    // overwrites it.
    const SetupKeyState before = app.setup ? app.setup->key_state : SetupKeyState::Free;

    std::optional<KeyChord> found;
    if (kind == SetupStepKind::MainKey) {
        // The search leaves out its start, so the default chord gets its own try here first.
        if (*start == default_main_chord() && !equals_registered(app, *start) && platform.set_main_hotkey(*start)) {
            app.capkey = *start;
            found = *start;
        } else {
            // Registering comes last in the test, since it has an effect and should happen only
            // for a chord that passed the other checks.
            found = search_nearby_keys(*start, [&](const KeyChord& chord) {
                return !equals_registered(app, chord) && !platform.is_hotkey_blocked(chord) &&
                       platform.set_main_hotkey(chord);
            });
            // After a search without result the old key is registered again, as the attempts may
            // have replaced it.
            if (found) app.capkey = *found;
            else (void)platform.set_main_hotkey(app.capkey);
        }
    } else if (kind == SetupStepKind::RecordingKey) {
        const uint8_t k = param & 1;
        found = search_nearby_keys(*start, [&](const KeyChord& chord) {
            // Only the main key is compared here; set_recording_key itself refuses the other
            // recording key's chord.
            return app.capkey != chord && !platform.is_hotkey_blocked(chord) &&
                   app_settings::set_recording_key(app.recording_keys, app.registered_recording_keys, k, chord,
                                                   capture_registrar(platform));
        });
    }

    if (app.setup) {
        SetupState& s = *app.setup;
        // Emptied before the refresh below, which would otherwise report the refused chord and not
        // the key now in use.
        s.chosen_key.reset();
        s.failed = !found;
        if (found) {
            const char* reason = before == SetupKeyState::UsedHere ? used_here_reason : used_elsewhere_reason;
            s.notice = std::string(reason) + ", so we picked " + chord_text(*found);
        } else {
            s.notice.clear();
        }
    }
    settings::save(app);
    refresh_key_state(app, platform);
}

void primary_action(App& app, Platform& platform, SetupStepKind kind, uint8_t param) {
    if (!app.setup) return;
    SetupState& s = *app.setup;
    switch (kind) {
        case SetupStepKind::Permission:
            // Only the screen permission leads to a restart, and only after it was asked for; the
            // microphone is asked for again on each press.
            if (param != permission_kind::microphone && s.permission_asked) {
                platform.relaunch();
            } else {
                platform.request_permission(param == permission_kind::microphone ? permission_kind::microphone
                                                                                 : permission_kind::screen_recording);
                s.permission_asked = true;
            }
            break;
        case SetupStepKind::SystemKeys:
            if (platform.set_system_screenshot_keys(true)) {
                app.mackeys = true;
                settings::save(app);
                // Returns at once, because next_step may finish the setup and leave s dangling.
                return next_step(app, platform);
            }
            s.failed = true;
            break;
        case SetupStepKind::MainKey:
        case SetupStepKind::RecordingKey:
            if (s.key_state != SetupKeyState::Free) find_free_key(app, platform, kind, param);
            else return next_step(app, platform);
            break;
        case SetupStepKind::TryIt:
            break;
        case SetupStepKind::Done:
            return finish(app, platform);
    }
    platform.request_redraw(window_slot::main);
}

void secondary_action(App& app, Platform& platform, SetupStepKind kind, uint8_t param) {
    if (!app.setup) return;
    const bool key_step = kind == SetupStepKind::MainKey || kind == SetupStepKind::RecordingKey;
    // With a clash still open, this button first tries to find a free key instead of leaving the
    // step. After a failed search it moves on.
    if (key_step && app.setup->key_state != SetupKeyState::Free && !app.setup->failed) {
        find_free_key(app, platform, kind, param);
        platform.request_redraw(window_slot::main);
        return;
    }
    next_step(app, platform);
}

void insert_main_key_step(std::vector<SetupStep>& steps, size_t index) {
    // An index past the end appends: index 9 on 5 steps inserts at 5.
    steps.insert(steps.begin() + static_cast<std::ptrdiff_t>(std::min(index, steps.size())),
                 SetupStep{SetupStepKind::MainKey, 0});
}

// Tries the chord the person pressed. A clash within the app is caught first, so such a chord is
// not sent to the platform.
void take_pressed_key(App& app, Platform& platform, SetupStepKind kind, uint8_t param, const KeyChord& chord) {
    if (!app.setup) return;
    bool taken = false;
    if (!key_used_here(app, kind, param, chord)) {
        if (kind == SetupStepKind::RecordingKey) {
            taken = app_settings::set_recording_key(app.recording_keys, app.registered_recording_keys, param & 1,
                                                    chord, capture_registrar(platform));
        } else if (kind == SetupStepKind::MainKey) {
            taken = platform.set_main_hotkey(chord);
            if (taken) app.capkey = chord;
            else (void)platform.set_main_hotkey(app.capkey);
        }
    }
    SetupState& s = *app.setup;
    s.picking = false;
    s.failed = false;
    s.notice.clear();
    // A refused chord is kept so the refresh can tell why and search from it. As failed was just
    // cleared, that search starts right away.
    s.chosen_key = taken ? std::nullopt : std::optional<KeyChord>(chord);
    if (taken) settings::save(app);
    refresh_key_notice(app, platform);
}

void next_step(App& app, Platform& platform) {
    if (!app.setup) return;
    SetupState& s = *app.setup;
    s.step += 1;
    // Must come before the refresh: a chosen key or failed flag from the old step would distort
    // the new key's state or stop its search.
    reset_step_fields(s);
    if (s.step >= s.steps.size()) return finish(app, platform);
    refresh_key_notice(app, platform);
    platform.request_redraw(window_slot::main);
}

// Ends the setup from any step, not only the last. The caller's references into app.setup are dead
// afterwards.
void finish(App& app, Platform& platform) {
    // A marker that cannot be written only means the setup runs again next time.
    (void)file_io::write_text(app.support_dir / "welcomed", "1");
    app.setup.reset();
    app.main_screen = MainScreen::Library;
    platform.show_window(window_slot::main, false);
}

}  // namespace app_setup

namespace app_settings {

bool set_recording_key(std::array<KeyChord, 2>& keys, std::array<std::optional<KeyChord>, 2>& registered,
                       uint8_t which, const KeyChord& chord, const RecordingKeyRegistrar& register_key) {
    const size_t k = which & 1, other = 1 - k;
    // Already registered for this key: only the wanted chord is brought in line, and the platform
    // is not called.
    if (registered[k] == chord) {
        keys[k] = chord;
        return true;
    }
    // Two recording actions may not share a chord; refusing here leaves both registrations
    // untouched.
    if (registered[other] == chord) return false;
    if (register_key(static_cast<uint8_t>(k), chord)) {
        keys[k] = chord;
        registered[k] = chord;
        return true;
    }
    // The failed attempt replaced the old registration.
    if (registered[k] && !register_key(static_cast<uint8_t>(k), registered[k])) registered[k].reset();
    // The wanted chord in keys stays as it was after a refusal.
    return false;
}

void reset_recording_keys(std::array<KeyChord, 2>& keys, std::array<std::optional<KeyChord>, 2>& registered,
                          Platform& platform) {
    (void)platform.set_capture_hotkey(0, std::nullopt);
    (void)platform.set_capture_hotkey(1, std::nullopt);
    // Both registrations were released first, so an old chord of one key cannot block the new
    // default of the other.
    keys = App::default_recording_keys();
    for (uint8_t k = 0; k < 2; ++k) {
        const KeyChord first = keys[k];
        // The same key with command and alt but no Shift, tried only if the default is refused.
        const KeyChord fallback{first.key, true, true, false};
        registered[k].reset();
        for (const KeyChord& chord : {first, fallback}) {
            if (platform.set_capture_hotkey(k, chord)) {
                // May now differ from keys[k], which still holds the default; during a setup,
                // refresh_key_notice makes the fallback the wanted key. If both chords are
                // refused, the entry stays empty.
                registered[k] = chord;
                break;
            }
        }
    }
}

}  // namespace app_settings
