// Journeys through the other screens of window 2: settings, keys, permission,
// first-start setup, timed shots and presets.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/app/app.hpp"
#include "core/app/app_presets.hpp"
#include "core/app/app_screen_geometry.hpp"
#include "core/app/app_setup_flow.hpp"
#include "core/app/app_shots.hpp"
#include "core/base/file_io.hpp"
#include "core/ui/layout.hpp"
#include "core/widgets/widgets.hpp"
#include "tests/support/app_fixture.hpp"

namespace {

namespace fs = std::filesystem;

// Plays the user at window 2 by sending pointer, key and timer events to an app on a fake
// platform. Targets come mostly from the screens' own layout functions, taken anew for each click
// because a click can change what is laid out. Results are read from three places: the app's
// state, the calls and flags the fake platform recorded, and settings.txt in the support folder.
// `Screens` holds the shared helpers, and the fixtures built on it add a lookup for the buttons of
// one screen.
KeyChord chord(char32_t c, bool cmd, bool alt, bool shift) { return KeyChord{Key::character(c), cmd, alt, shift}; }
KeyChord fchord(uint8_t n, bool cmd, bool alt, bool shift) { return KeyChord{Key::function(n), cmd, alt, shift}; }
// `Mods` takes its flags in another order than `KeyChord`. Pressed with K, this value gives the
// chord whose cmd and shift are set and whose alt is clear.
Mods cmd_shift() { return {1, 1, 0, 1}; }

struct Screens : ::testing::Test {
    test::FakePlatform platform;
    App app = test::new_app(platform);
    Screens() {
        hotkeys::set_uses_command_key();
        send(Event::resize(2, 1000, 700, 1.0f));
    }
    void send(Event e) { app.handle_event(platform, 2, std::move(e)); }
    void key(Key k, Mods m = {}) { send(Event::key_press(2, k, true, m)); }
    // Moves to the middle first, so hover state is settled before the press. The sum is done in
    // float, which keeps the half pixel of an odd size: x 10 and width 35 give 27.5.
    void click(Rect r) {
        const float x = static_cast<float>(r.x) + static_cast<float>(r.w) / 2;
        const float y = static_cast<float>(r.y) + static_cast<float>(r.h) / 2;
        send(Event::pointer_move(2, x, y));
        send(Event::pointer_down(2, x, y));
        send(Event::pointer_up(2, x, y));
    }
    Rect settings_item(uint32_t id) {
        // The scale of 1.0 has to match the one in the constructor's resize event, or the click
        // would miss the item the app has laid out.
        for (const LabeledRect& item : screens::layout_settings_panel(app_screens::content_area(app), 1.0f))
            if (item.id == id) return item.rect;
        ADD_FAILURE() << "no settings item " << id;
        // The empty rectangle lets the test run on after the failure is recorded; the click then
        // lands at 0,0.
        return {};
    }
    Rect keys_item(uint32_t id) {
        // This row is laid out apart from the other items, since it depends on whether the
        // takeover is on.
        if (id == 5) return screens::keys_system_row(app.mackeys, app_screens::content_area(app), 1.0f).rect;
        for (const LabeledRect& item : screens::layout_keys_screen(app_screens::content_area(app), 1.0f))
            if (item.id == id) return item.rect;
        ADD_FAILURE() << "no keys item " << id;
        return {};
    }
    // A missing file reads as empty text, so a search in it fails as an ordinary check.
    std::string settings_text() { return file_io::read_text(app.support_dir / "settings.txt").value_or(""); }
};

TEST_F(Screens, SettingsCycleSaveDefaultAndTheme) {
    app.main_screen = MainScreen::Settings;
    std::vector<std::optional<SaveFormat>> seen;
    // Four clicks step through the formats and the fifth leads back to no default at all.
    for (int i = 0; i < 5; ++i) {
        click(settings_item(42));
        seen.push_back(app.save_default);
    }
    EXPECT_EQ(seen, (std::vector<std::optional<SaveFormat>>{SaveFormat::Png, SaveFormat::Jpg, SaveFormat::Pdf,
                                                            SaveFormat::Webp, std::nullopt}));
    platform.clear_redraw();
    click(settings_item(23));  // retention: only the main window
    EXPECT_EQ(app.lib_prefs.clean, 1);
    EXPECT_EQ(platform.redraw, (std::array<bool, 4>{false, false, true, false}));
    click(settings_item(12));
    EXPECT_EQ(app.theme, Theme::Dark);
    // The flags were not cleared after the last click, so the one for window 2 was already set;
    // the other three come from the theme change.
    EXPECT_EQ(platform.redraw, (std::array<bool, 4>{true, true, true, true}));
    EXPECT_NE(settings_text().find("theme Dark"), std::string::npos) << settings_text();

    click(settings_item(40));
    EXPECT_EQ(app.main_screen, MainScreen::Keys);
    key(Key::named(KeyKind::Escape));
    EXPECT_EQ(app.main_screen, MainScreen::Library);
    EXPECT_FALSE(platform.shown[2]);
}

TEST_F(Screens, PickingAndResettingARecordingKeyWithATakenChord) {
    // Registers the default chords first, so that there is an old key to keep when a new one is
    // refused.
    app_settings::reset_recording_keys(app.recording_keys, app.registered_recording_keys, platform);
    app.open_keys_screen(platform);
    EXPECT_FALSE(app.keys_notice);

    // Pick key 0: K alone makes no chord; Cmd+Shift+K registers.
    click(keys_item(1));
    EXPECT_EQ(app.picking_recording_key, 0);
    key(Key::character('k'));
    EXPECT_EQ(app.picking_recording_key, 0);
    key(Key::character('k'), cmd_shift());
    EXPECT_FALSE(app.picking_recording_key);
    EXPECT_EQ(app.recording_keys[0], chord('K', true, false, true));
    EXPECT_EQ(app.registered_recording_keys[0], chord('K', true, false, true));
    EXPECT_NE(settings_text().find("Cmd+Shift+K"), std::string::npos);

    // A chord the system refuses: the notice, and the old key stays registered.
    platform.refused_hotkeys = {chord('J', true, false, true)};
    click(keys_item(1));
    key(Key::character('j'), cmd_shift());
    EXPECT_EQ(app.keys_notice, "That key is taken");
    EXPECT_EQ(app.registered_recording_keys[0], chord('K', true, false, true));

    // Escape while picking stops picking and keeps the window; a second closes it.
    click(keys_item(2));
    key(Key::named(KeyKind::Escape));
    EXPECT_EQ(app.main_screen, MainScreen::Keys);
    EXPECT_FALSE(app.picking_recording_key);

    // Reset with Cmd+Shift+F9 taken falls back to Cmd+Option+F9 and shows no notice.
    platform.refused_hotkeys = {fchord(9, true, false, true)};
    click(keys_item(3));
    // The two arrays can differ: `recording_keys` keeps the chord that was wished for,
    // `registered_recording_keys` the one the system accepted. Here the wish stays Cmd+Shift+F9
    // while Cmd+Option+F9 is in force.
    EXPECT_EQ(app.recording_keys[0], fchord(9, true, false, true));
    EXPECT_EQ(app.registered_recording_keys[0], fchord(9, true, true, false));
    EXPECT_FALSE(app.keys_notice);

    // The screenshot-keys row turns the takeover on.
    click(keys_item(5));
    EXPECT_TRUE(app.mackeys);
    EXPECT_EQ(app.mackeys_shown, true);

    click(keys_item(4));
    EXPECT_EQ(app.main_screen, MainScreen::Presets);
}

TEST_F(Screens, PermissionButtonHoverAndRequest) {
    app.main_screen = MainScreen::Permission;
    const Rect area = app_screens::content_area(app);
    const float cx = static_cast<float>(area.w) / 2, cy = static_cast<float>(area.y + area.h / 2);
    platform.clear_redraw();
    // Entering the button redraws the window, moving 5 pixels within it does not, and leaving it
    // does. A redraw on every move would fail the second check.
    send(Event::pointer_move(2, cx, cy));
    EXPECT_TRUE(platform.redraw[2]);
    platform.clear_redraw();
    send(Event::pointer_move(2, cx + 5, cy));
    EXPECT_FALSE(platform.redraw[2]);
    // A release over the button is enough to send the request; no press comes before it.
    send(Event::pointer_up(2, cx, cy));
    EXPECT_EQ(platform.count("request_screen_recording"), 1u);
    send(Event::pointer_move(2, 2, 2));
    EXPECT_TRUE(platform.redraw[2]);
}

struct Setup : Screens {
    // Rebuilds the setup dialog from the app's current content, because the labels and key caps
    // decide where its controls lie. Key caps are left out when the content has an icon. If this
    // mapping and the one used by the app differ, `control` points at the wrong place.
    Dialog dialog() {
        const app_setup::SetupContent c = app_setup::setup_content(app);
        Dialog d;
        if (!c.icon) d.keys = c.key_caps;
        d.main_label = c.primary;
        d.button_a = c.secondary;
        d.button_b = c.third;
        return d;
    }
    Rect control(uint32_t kind) {
        for (const DialogItem& item : dialog().layout(app_screens::content_area(app), 1.0f))
            if (item.kind == kind) return item.rect;
        ADD_FAILURE() << "no control " << kind;
        return {};
    }
    // Needs a running setup with a current step, as both are dereferenced without a test.
    SetupStepKind step() { return app.setup->current()->kind; }
};

TEST_F(Setup, FromWelcomeToFinish) {
    // Has to be denied before `begin`, which builds the list of steps; the permission step is the
    // first of the six.
    platform.permissions[permission_kind::screen_recording] = false;
    app_setup::begin(app, platform);
    ASSERT_TRUE(app.setup);
    EXPECT_EQ(app.setup->steps.size(), 6u);  // screen permission, main key, 2 recording keys, try it, done
    EXPECT_EQ(app.main_screen, MainScreen::Setup);
    EXPECT_EQ(app_setup::setup_content(app).title, "Let Vorlanta see your screen");

    // The permission is asked once, then the program restarts; granting it moves on by itself.
    click(control(DialogItem::MainButton));
    EXPECT_EQ(platform.calls_of("request_permission"), std::vector<std::string>{"0"});
    EXPECT_EQ(app_setup::setup_content(app).primary, "Restart Vorlanta");
    // The same button now restarts the program. The fake platform just counts the call, so the
    // test goes on with the same app.
    click(control(DialogItem::MainButton));
    EXPECT_EQ(platform.count("relaunch"), 1u);
    // A timer tick looks at the permission again. While it is denied the step stays, and the first
    // tick after the grant moves on without a click.
    send(Event::timer(2));
    EXPECT_EQ(step(), SetupStepKind::Permission);
    platform.permissions[permission_kind::screen_recording] = true;
    send(Event::timer(2));
    EXPECT_EQ(step(), SetupStepKind::MainKey);
    click(control(DialogItem::MainButton));  // Next: the default chord is free
    EXPECT_EQ(step(), SetupStepKind::RecordingKey);

    // Recording key 0 has no registration: taken elsewhere, and the search finds one.
    EXPECT_EQ(app.setup->key_state, SetupKeyState::Free);
    EXPECT_NE(app.setup->notice.find("so we picked"), std::string::npos);
    ASSERT_TRUE(app.registered_recording_keys[0]);

    // Pick the key by hand: Escape stops picking, the held modifiers show.
    click(control(DialogItem::KeyRow));
    EXPECT_TRUE(app.setup->picking);
    // Sent with false where `key` sends true: the event does not end the picking, and its
    // modifiers are shown as key caps.
    send(Event::key_press(2, Key::other(56), false, cmd_shift()));
    EXPECT_EQ(app_setup::setup_content(app).key_caps, (std::vector<std::string>{"Cmd", "Shift"}));
    key(Key::character('r'), cmd_shift());
    EXPECT_FALSE(app.setup->picking);
    EXPECT_EQ(app.recording_keys[0], chord('R', true, false, true));

    click(control(DialogItem::MainButton));
    EXPECT_EQ(step(), SetupStepKind::RecordingKey);
    // `param` tells the two recording-key steps apart; it is the index into the arrays of
    // recording keys.
    EXPECT_EQ(app.setup->current()->param, 1);
    EXPECT_EQ(app_setup::setup_content(app).secondary, "");  // a picked key offers only "Next"
    click(control(DialogItem::MainButton));
    EXPECT_EQ(step(), SetupStepKind::TryIt);

    // A capture during "Try it" moves on to "Done".
    app_shots::begin_capture(app, platform, CaptureKind::Image, Image::create(10, 10), {});
    EXPECT_EQ(step(), SetupStepKind::Done);
    EXPECT_FALSE(platform.shown[2]);
    // The capture opened an overlay. It is dropped directly here, since the rest of the test
    // concerns window 2.
    app.overlay.reset();

    click(control(DialogItem::MainButton));
    EXPECT_FALSE(app.setup);
    EXPECT_EQ(app.main_screen, MainScreen::Library);
    EXPECT_EQ(file_io::read_text(app.support_dir / "welcomed"), "1");
}

// A setup holding the system-keys step: "Pick my own keys" inserts the
// main-key step after it.
TEST_F(Setup, PickingOwnKeysOnTheSystemKeysStepInsertsTheMainKeyStep) {
    app.setup = SetupState{};
    app.setup->steps = {{SetupStepKind::SystemKeys, 0}, {SetupStepKind::RecordingKey, 0}, {SetupStepKind::Done, 0}};
    app.main_screen = MainScreen::Setup;
    // The steps were put in place by hand and not by `begin`, so the key state of the first one
    // has to be worked out here.
    app_setup::refresh_key_notice(app, platform);
    click(control(DialogItem::ButtonB));
    EXPECT_EQ(step(), SetupStepKind::MainKey);
    // Three steps become four, and the setup already stands on the new one.
    EXPECT_EQ(app.setup->steps.size(), 4u);
    click(control(DialogItem::MainButton));  // Next: the default chord is free
    EXPECT_EQ(step(), SetupStepKind::RecordingKey);
}

TEST_F(Setup, TakenChordOnARecordingStepSearchesFromIt) {
    // Gives recording key 0 its default chord, Cmd+Shift+F9, which the step for key 1 then runs
    // into.
    app_settings::reset_recording_keys(app.recording_keys, app.registered_recording_keys, platform);
    app.setup = SetupState{};
    app.setup->steps = {{SetupStepKind::RecordingKey, 1}, {SetupStepKind::Done, 0}};
    app.main_screen = MainScreen::Setup;
    app_setup::refresh_key_notice(app, platform);
    click(control(DialogItem::KeyRow));
    key(Key::function(9), cmd_shift());  // what recording key 0 holds
    // `rfind` with position 0 tests for a prefix. The name of the picked key follows it and is
    // left open.
    EXPECT_EQ(app.setup->notice.rfind("Vorlanta already uses that key, so we picked ", 0), 0u) << app.setup->notice;
    EXPECT_NE(app.registered_recording_keys[1], app.registered_recording_keys[0]);
    // The chord already ended the picking, so this Escape closes the whole setup.
    key(Key::named(KeyKind::Escape));
    EXPECT_FALSE(app.setup);
}

// The callback refuses each chord, so the search runs to its end and returns false. It tries the
// same character with other modifiers first, then moves to a neighbour. Cmd+Shift+6 comes twice,
// once with the starting modifiers and once in the run through the modifier sets, so a callback
// must cope with being asked again.
TEST(SearchNearbyKeys, VisitOrder) {
    std::vector<std::string> tried;
    const auto record = [&](const KeyChord& c) {
        tried.push_back(c.to_text(true));
        return false;
    };
    EXPECT_FALSE(app_setup::search_nearby_keys(chord('5', true, false, true), record));
    ASSERT_GE(tried.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(tried.begin(), tried.begin() + 8),
              (std::vector<std::string>{"Cmd+Option+5", "Cmd+Option+Shift+5", "Option+Shift+5", "Cmd+Shift+6",
                                        "Cmd+Shift+6", "Cmd+Option+6", "Cmd+Option+Shift+6", "Option+Shift+6"}));
    tried.clear();
    (void)app_setup::search_nearby_keys(fchord(12, true, false, true), [&](const KeyChord& c) {
        // Keeps the chords with the starting modifiers, which leaves the order of the function
        // keys alone. From F12 the search begins at F11 and ends at F1.
        if (c.cmd && c.shift && !c.alt) tried.push_back(c.to_text(true));
        return false;
    });
    EXPECT_EQ(tried.front(), "Cmd+Shift+F11");
    EXPECT_EQ(tried.back(), "Cmd+Shift+F1");
    EXPECT_FALSE(app_setup::search_nearby_keys(KeyChord{Key::named(KeyKind::Space), true, false, false}, record));
}

struct Timed : Screens {
    Rect choice(size_t i) {
        // A running series has a page of its own, 3, whatever the stage is; otherwise the stage is
        // the page. `at` throws when the page has no such choice, which fails the test.
        const uint8_t page = std::holds_alternative<TimedInterval>(app.timed_mode) ? 3 : static_cast<uint8_t>(app.timed_stage);
        return screens::layout_timer_row(app_screens::content_area(app), page, 1.0f).at(i);
    }
};

TEST_F(Timed, SeriesOfShotsRunsUntilStopped) {
    app.main_screen = MainScreen::TimedShots;
    // The clock moves on by one at each reading, so no two shots get the same time.
    app.wall_clock_ms = [n = int64_t{5000}]() mutable { return n++; };
    platform.now = 2000;
    click(choice(1));  // "Repeat"
    EXPECT_EQ(app.timed_stage, 1u);
    click(choice(0));  // every 5 s
    const auto* series = std::get_if<TimedInterval>(&app.timed_mode);
    ASSERT_TRUE(series);
    // The first shot is due one second after the click, 2000 + 1000, and the platform is armed
    // with that same delay.
    EXPECT_EQ(series->start, 3000u);
    EXPECT_EQ(series->interval, 5000u);
    EXPECT_TRUE(app.timed_running);
    EXPECT_EQ(app.timed_next_at, 3000u);
    EXPECT_EQ(platform.calls_of("schedule_capture").back(), "0 1000");
    EXPECT_FALSE(platform.shown[2]);

    // The third shot comes 100 ms late, yet the next one is due at 18000 and not 18100: due times
    // are counted from the start, 3000 + 3 x 5000, so lateness does not add up.
    for (uint64_t at : {3000, 8000, 13100}) {
        platform.now = at;
        app_shots::begin_capture(app, platform, CaptureKind::Image, Image::create(40, 30), {});
    }
    EXPECT_EQ(app.library.items.size(), 3u);
    EXPECT_FALSE(app.overlay);
    EXPECT_EQ(app.timed_next_at, 18000u);

    // Starting the series closed the window, so the screen is set again before "Stop" can be
    // clicked.
    app.main_screen = MainScreen::TimedShots;
    click(choice(0));  // only "Stop" is shown
    EXPECT_TRUE(std::holds_alternative<std::monostate>(app.timed_mode));
    EXPECT_FALSE(app.timed_running);
    EXPECT_EQ(app.timed_stage, 0u);
}

TEST_F(Timed, FixedSizeStoresAShapeAndEscapeGoesBack) {
    app.main_screen = MainScreen::TimedShots;
    click(choice(2));
    EXPECT_EQ(app.timed_stage, 2u);
    key(Key::named(KeyKind::Escape));
    EXPECT_EQ(app.timed_stage, 0u);
    EXPECT_EQ(app.main_screen, MainScreen::TimedShots);
    click(choice(2));
    click(choice(1));  // 1280 x 720
    EXPECT_EQ(app.last_capture_shape.size, (PresetSize{1280, 720}));
    EXPECT_TRUE(app.last_capture_shape.countdown);
    EXPECT_EQ(platform.calls_of("schedule_capture").back(), "0 3000");
    EXPECT_EQ(app.main_screen, MainScreen::Library);
}

struct PresetsScreen : Screens {
    // Works out the centred row of buttons by itself. A selected preset has four buttons; the list
    // has one per preset and one more for "Save" while there are fewer than five. With four, (1000
    // - 80) / 4 = 230 is cut to 140, the row starts at (1000 - 560 - 48) / 2 = 196 and the second
    // button at 352. The 1000 is the width from the constructor's resize.
    Rect button(size_t i) {
        const size_t n = app.presets_selected ? 4 : app.presets.size() + (app.presets.size() < 5 ? 1 : 0);
        const int64_t gap = 16, bw = std::min<int64_t>((1000 - gap * (n + 1)) / n, 140), bh = 96;
        const int64_t left = (1000 - static_cast<int64_t>(n) * bw - (static_cast<int64_t>(n) - 1) * gap) / 2;
        const Rect area = app_screens::content_area(app);
        const int64_t top = area.y + area.h / 2 - bh / 2;
        return Rect{static_cast<int32_t>(left + static_cast<int64_t>(i) * (bw + gap)), static_cast<int32_t>(top),
                    static_cast<int32_t>(bw), static_cast<int32_t>(bh)};
    }
};

TEST_F(PresetsScreen, MadeFromTheLastCaptureKeyedRunAndRemoved) {
    app_settings::handle_action(app, platform, 6);
    app.last_capture_shape = CaptureShape{PresetSize{640, 480}, true, PresetKind::Picture};
    click(button(0));  // "Save"
    ASSERT_EQ(app.presets.size(), 1u);
    EXPECT_EQ(app.presets[0].name, "Picture 640x480");
    // The new preset is selected at once, so from here on `button` counts the four buttons of a
    // selected preset.
    EXPECT_EQ(app.presets_selected, 0u);
    EXPECT_NE(settings_text().find("preset Picture 1 640x480 - Picture 640x480"), std::string::npos);

    // The first text replaces the fresh name, later text extends it; Delete erases.
    send(Event::text_input(2, "Desk"));
    send(Event::text_input(2, "s"));
    EXPECT_EQ(app.presets[0].name, "Desks");
    key(Key::named(KeyKind::Delete));
    EXPECT_EQ(app.presets[0].name, "Desk");

    // A key: the reserved chord is refused, another is registered.
    click(button(2));
    EXPECT_TRUE(app.presets_waiting_key);
    key(Key::character('s'), cmd_shift());
    EXPECT_EQ(app.presets_notice, "That key is taken");
    // The refused chord leaves the preset without a key, and the button is pressed again before
    // the next try.
    click(button(2));
    key(Key::character('p'), cmd_shift());
    EXPECT_FALSE(app.presets_notice);
    EXPECT_EQ(app.presets[0].key, chord('P', true, false, true));
    EXPECT_EQ(platform.preset_hotkeys.at(0), chord('P', true, false, true));

    // Go: the main window goes away and a 3-second fixed-size capture is armed.
    platform.now = 500;
    click(button(0));
    EXPECT_EQ(app.main_screen, MainScreen::Library);
    EXPECT_EQ(platform.calls_of("schedule_capture").back(), "0 3000");
    // The due time is the present plus the countdown, 500 + 3000.
    EXPECT_EQ(app.timed_next_at, 3500u);
    ASSERT_TRUE(std::holds_alternative<TimedFixed>(app.timed_mode));

    // Kind changes drop the size; a typed name stays.
    app.main_screen = MainScreen::Presets;
    app.presets_selected = 0;
    click(button(1));
    EXPECT_EQ(app.presets[0].kind, PresetKind::Scroll);
    EXPECT_FALSE(app.presets[0].size);
    EXPECT_EQ(app.presets[0].name, "Desk");

    click(button(3));  // Remove
    EXPECT_TRUE(app.presets.empty());
    EXPECT_FALSE(app.presets_selected);
    // Removing a preset must also give up its hotkey, or the chord would stay taken with nothing
    // to run.
    EXPECT_EQ(platform.preset_hotkeys.count(0), 0u);

    // Escape from the list goes back to the Keys screen.
    key(Key::named(KeyKind::Escape));
    EXPECT_EQ(app.main_screen, MainScreen::Keys);
}

TEST_F(PresetsScreen, RunIgnoresBadIndicesAndBusyStates) {
    app.presets = {Preset{"Text", std::nullopt, false, PresetKind::Text, std::nullopt}};
    // The presets were assigned directly, so the list of key slots is brought to the same length.
    app.preset_key_slots.resize(1);
    presets::run(app, platform, 7);
    app.recording = true;
    presets::run(app, platform, 0);
    // One count covers both calls before it: index 7 with a single preset, and a valid index
    // during a recording.
    EXPECT_EQ(platform.count("schedule_capture"), 0u);
    app.recording = false;
    presets::run(app, platform, 0);
    // Without a countdown the capture is armed with a delay of 1 in place of 3000.
    EXPECT_EQ(platform.calls_of("schedule_capture").back(), "0 1");
    EXPECT_TRUE(app.text_capture);

    app.main_screen = MainScreen::Presets;
    // `button` looks just at whether something is selected, so it still aims at the first of four
    // buttons. The click, the text and Delete must all leave the one preset alone.
    app.presets_selected = 9;  // stale
    click(button(0));
    send(Event::text_input(2, "x"));
    key(Key::named(KeyKind::Delete));
    EXPECT_EQ(app.presets.size(), 1u);
}

}  // namespace
