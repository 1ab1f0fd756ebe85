/*
 * Sends events through the app's one entry point and checks what it keeps for each window: redraw
 * requests, sizes, toasts and timers. Time comes from the fake platform: a test sets its clock and
 * then sends a timer event, which makes the app take over the new time. After most events the app
 * plans its timers anew and tells the platform just what changed. Window requests, the editor's
 * redraw mark and the conversion of modifier keys are covered as well.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/app/app.hpp"
#include "tests/support/app_fixture.hpp"

namespace {

namespace fs = std::filesystem;

struct Frame : ::testing::Test {
    test::FakePlatform platform;
    App app = test::new_app(platform);

    // The slot goes in beside the event, which carries a window number too, so callers keep the
    // two equal.
    void send(uint64_t slot, Event e) { app.handle_event(platform, slot, std::move(e)); }
};

TEST_F(Frame, ThemeMarksEveryWindowAndReturnsBeforeTheTimers) {
    app.set_toast(0, "Copied");  // would start timer 0 if the timers were re-planned
    platform.clear();
    send(2, Event::theme(true));
    EXPECT_TRUE(app.system_dark);
    EXPECT_EQ(platform.redraw, (std::array<bool, 4>{true, true, true, true}));
    EXPECT_EQ(platform.count("set_timer"), 0u);
    send(2, Event::theme(false));
    EXPECT_FALSE(app.system_dark);
    send(2, Event::timer(2));
    // The entries read slot and period in milliseconds. The toast set at the start gets its timer
    // just now, with the first event that reaches the planning.
    EXPECT_EQ(platform.calls_of("set_timer"), std::vector<std::string>{"0 100"});
}

TEST_F(Frame, ToastExpiresAtExactlyItsExpiry) {
    platform.now = 1000;
    // set_toast counts from the app's own time, not the platform's, so this event has to bring
    // 1000 into the app first. The toast then lasts 2000, until 3000.
    send(2, Event::timer(2));
    app.set_toast(2, "Saved");
    EXPECT_EQ(app.toast->expires_at, 3000u);
    platform.now = 2999;
    send(2, Event::timer(2));
    ASSERT_TRUE(app.toast);
    // Clears earlier requests, so the redraw seen below comes from the toast going away.
    platform.clear_redraw();
    platform.now = 3000;
    send(2, Event::timer(2));
    EXPECT_FALSE(app.toast);
    EXPECT_TRUE(platform.redraw[2]);
}

TEST_F(Frame, OnlyTheUndoToastMakesDeletionsFinal) {
    const fs::path folder(app.library.folder);
    LibraryItem item;
    item.id = 77;
    item.name = "77.png";
    std::ofstream(folder / "77.png") << "x";
    // A deleted item waits in this list with its file still on disk, so that it can be brought
    // back.
    app.library.deleted.push_back(item);

    platform.now = 100;
    send(2, Event::timer(2));
    app.set_toast(2, "Copied");
    platform.now = 2100;
    send(2, Event::timer(2));
    EXPECT_FALSE(app.toast);
    EXPECT_EQ(app.library.deleted.size(), 1u);

    app.set_toast(2, "Deleted", true);
    EXPECT_TRUE(app.toast->undo);
    // An undo toast lasts 5000 instead of 2000: 2100 + 5000 = 7100. When it ends the deletion can
    // no longer be undone, so the list is emptied and the file removed.
    EXPECT_EQ(app.toast->expires_at, 7100u);
    platform.now = 7099;
    send(2, Event::timer(2));
    EXPECT_TRUE(fs::exists(folder / "77.png"));
    platform.now = 7100;
    send(2, Event::timer(2));
    EXPECT_TRUE(app.library.deleted.empty());
    EXPECT_FALSE(fs::exists(folder / "77.png"));
}

TEST_F(Frame, ResizeSetsTheWindowAndTheBarHeights) {
    app.editor.emplace();
    send(0, Event::resize(0, 800, 600, 2.0f));
    EXPECT_EQ(app.windows[0].width, 800u);
    EXPECT_EQ(app.windows[0].height, 600u);
    EXPECT_EQ(app.windows[0].scale, 2.0f);
    EXPECT_EQ(app.library_view.bar_height, 80);  // although the main window was not resized
    EXPECT_EQ(app.editor->top, 80);
    // Unusable scales count as 1, which gives the plain height of 40. The comparison with NaN
    // cannot hold, so such values need this fallback.
    for (const float scale : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f}) {
        send(2, Event::resize(2, 10, 10, scale));
        EXPECT_EQ(app.library_view.bar_height, 40) << scale;
    }
    send(2, Event::resize(2, 10, 10, 9.0f));
    // A scale of 9 is held at 4, and 4 * 40 = 160.
    EXPECT_EQ(app.library_view.bar_height, 160);
    send(4, Event::resize(4, 10, 10, 1.0f));  // a spare window has no entry of its own
    EXPECT_EQ(app.windows[3].width, 0u);
}

TEST_F(Frame, WindowRequestsOfTheEditorAndTheMainWindow) {
    app.main_screen = MainScreen::Settings;
    send(2, Event::close_request(2));
    EXPECT_EQ(app.main_screen, MainScreen::Library);
    // The text is slot and visibility, so window 2 is hidden. It also goes back to the library,
    // which is what it shows when opened again.
    EXPECT_EQ(platform.calls_of("show_window"), std::vector<std::string>{"2 0"});

    app.editor.emplace();
    // Cleared first, so that the change of state is what sets it.
    app.editor->redraw = false;
    send(1, Event::window_state(1, true));
    EXPECT_TRUE(app.maximised[1]);
    EXPECT_TRUE(platform.redraw[1]);
    EXPECT_TRUE(app.editor->redraw);
    send(1, Event::close_request(1));
    EXPECT_FALSE(app.editor);
    EXPECT_EQ(platform.calls_of("show_window").back(), "1 0");
}

// Pointer moves and timers of window 1 leave the mark as it is, while the same move in window 2,
// or a key or press, sets it.
TEST_F(Frame, EditorRedrawMarkSkipsItsOwnMovesAndTimers) {
    app.editor.emplace();
    struct Case { uint64_t slot; Event event; bool redraw; };
    const Case cases[] = {
        {1, Event::pointer_move(1, 3, 4), false},
        {2, Event::pointer_move(2, 3, 4), true},
        {1, Event::timer(1), false},
        {1, Event::key_press(1, Key::character('A')), true},
        {0, Event::pointer_down(0, 1, 1), true},
    };
    for (const Case& c : cases) {
        // The mark stays set once raised, so each case starts from a cleared one.
        app.editor->redraw = false;
        send(c.slot, c.event);
        EXPECT_EQ(app.editor->redraw, c.redraw) << static_cast<int>(c.event.kind) << " in " << c.slot;
    }
}

TEST(CoreEvent, CommandBecomesThePrimaryModifier) {
    const Mods control{1, 0, 0, 0};
    const Mods command{0, 1, 1, 1};
    // The command field, the last one, overwrites the first. A control key alone therefore ends up
    // as no modifier.
    EXPECT_EQ(to_core_event(Event::key_press(1, Key::character('C'), true, control)).key()->mods, (Mods{0, 0, 0, 0}));
    EXPECT_EQ(to_core_event(Event::key_press(1, Key::character('C'), true, command)).key()->mods, (Mods{1, 1, 1, 1}));
    EXPECT_EQ(to_core_event(Event::pointer_down(1, 2, 3, 1, command)).pointer()->mods, (Mods{1, 1, 1, 1}));
    EXPECT_EQ(to_core_event(Event::pointer_down(1, 2, 3, 1, command)).sub, 1);
    EXPECT_EQ(to_core_event(Event::scroll_by(1, 2, 3, 4, 5, control)).scroll()->mods, (Mods{0, 0, 0, 0}));
    const Event text = Event::text_input(1, "hi");
    // Events without modifiers pass through unchanged.
    EXPECT_EQ(to_core_event(text), text);
    const Event key = to_core_event(Event::key_press(1, Key::function(7), false, command));
    EXPECT_EQ(key.key()->key, Key::function(7));
    EXPECT_EQ(key.sub, 0);
}

TEST_F(Frame, UpdateTimersTellsThePlatformOnlyAboutChanges) {
    app.update_timers(platform);
    app.update_timers(platform);
    EXPECT_EQ(platform.count("set_timer"), 0u);

    app.set_toast(3, "Recording saved");
    // Two updates in a row give a single call, as the second finds the period already set.
    app.update_timers(platform);
    app.update_timers(platform);
    EXPECT_EQ(platform.calls_of("set_timer"), std::vector<std::string>{"3 100"});

    // With the toast gone, what happens to timer 3 below depends on the recording alone.
    app.toast.reset();
    app.recording = true;
    app.rec_bar.paused = true;
    app.update_timers(platform);  // paused, no tip waiting: the bar's timer stops
    EXPECT_EQ(platform.timers[3], 0u);
    app.rec_bar.paused = false;
    app.update_timers(platform);
    EXPECT_EQ(platform.timers[3], 100u);

    app.clip_job.emplace();
    app.update_timers(platform);
    // A running clip job needs a tick every 16 ms. Shares in flight are content with 100, as seen
    // once the job is gone.
    EXPECT_EQ(platform.timers[1], 16u);
    app.clip_job.reset();
    app.shares_in_flight->store(1);
    app.update_timers(platform);
    EXPECT_EQ(platform.timers[1], 100u);

    app.overlay.emplace();
    // A selected area for a video with the microphone on keeps timer 0 running for the level;
    // switching the microphone off stops it.
    app.overlay->phase = DragPhase::Selected;
    app.overlay->kind = CaptureKind::Video;
    app.overlay->mic_level = 0.5f;
    app.update_timers(platform);
    EXPECT_EQ(platform.timers[0], 100u);
    app.overlay->rec.mic = false;
    app.update_timers(platform);
    EXPECT_EQ(platform.timers[0], 0u);

    app.main_screen = MainScreen::Setup;
    app.setup.emplace();
    // The permission step polls for a change made outside the app, while the final step has
    // nothing to wait for, so its period is 0, which means stopped.
    app.setup->steps = {{SetupStepKind::Permission, 0}, {SetupStepKind::Done, 0}};
    app.update_timers(platform);
    EXPECT_EQ(platform.timers[2], 100u);
    app.setup->step = 1;
    app.update_timers(platform);
    EXPECT_EQ(platform.timers[2], 0u);
}

}  // namespace
