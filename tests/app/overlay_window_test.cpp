// Journeys through window 0 (the capture overlay) and window 3 (the countdown
// and the recording bar), event by event through App::handle_event.
#include <gtest/gtest.h>

#include <fstream>

#include "core/app/app.hpp"
#include "core/app/app_shots.hpp"
#include "core/app/app_windows.hpp"
#include "core/codec/png.hpp"
#include "core/ui/overlay/layout.hpp"
#include "core/ui/rec_bar.hpp"
#include "tests/support/app_fixture.hpp"
#include "tests/support/test_paths.hpp"

// Its own namespace: the test program may be compiled as one translation
// unit with the other files of its folder, whose helpers share these names.
namespace overlay_window_test {

namespace {

// Takes captures from the frozen screen to their end, be it a stored picture, copied text or a
// recording with its bar. `freeze` hands a generated screenshot to the app, `drag` selects an
// area, and a key or a click then confirms, closes or delays. What happened is read from the app,
// its library and the fake platform's record of calls. Windows 0 and 3 share one app, so
// confirming a video in the first is what brings up the bar in the second.
Image gradient(uint32_t w, uint32_t h) {
    Image img = Image::create(w, h);
    // At 1200 x 800 no two pixels are alike: 3y reaches 2397 and stays within the low 12 bits, and
    // x sits above them without touching the alpha byte. A crop that is off by one pixel therefore
    // shows up in a comparison.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) img.set(x, y, 0xFF000000u | (x << 12) | (y * 3));
    return img;
}

Mods cmd() { return {1, 0, 0, 1}; }

struct Windows : ::testing::Test {
    test::FakePlatform platform;
    App app = test::new_app(platform);
    Windows() {
        app.wall_clock_ms = [] { return int64_t{7000}; };
        // The same size as the screenshot made by `freeze`, so a point in the window is the same
        // pixel in the picture.
        send(0, Event::resize(0, 1200, 800, 1.0f));
        send(3, Event::resize(3, 400, 64, 1.0f));
    }
    void send(uint64_t slot, Event e) { app.handle_event(platform, slot, std::move(e)); }
    void freeze(CaptureKind kind) {
        // The listed window ends at x 150 and the drags in these tests start at 210 or more, so
        // they begin outside it.
        app_shots::begin_capture(app, platform, kind, gradient(1200, 800), {{"Notes", Rect{50, 40, 100, 80}}});
    }
    // Goes through the midpoint, so the overlay sees a drag in progress before it reaches the end.
    void drag(float x0, float y0, float x1, float y1) {
        send(0, Event::pointer_down(0, x0, y0));
        send(0, Event::pointer_move(0, (x0 + x1) / 2, (y0 + y1) / 2));
        send(0, Event::pointer_move(0, x1, y1));
        send(0, Event::pointer_up(0, x1, y1));
    }
    void key(uint64_t slot, Key k, Mods m = {}) { send(slot, Event::key_press(slot, k, true, m)); }
    // Clicks the middle of the options-row item `id` of the open overlay.
    void click_option(uint32_t id) {
        for (const LabeledRect& item : options_row::hint_items(*app.overlay)) {
            if (item.id != id) continue;
            const float x = static_cast<float>(item.rect.x) + static_cast<float>(item.rect.w) / 2;
            const float y = static_cast<float>(item.rect.y) + static_cast<float>(item.rect.h) / 2;
            send(0, Event::pointer_down(0, x, y));
            // The press alone can close the overlay, as a delay does, and then there is nothing
            // left to release on. The position was worked out beforehand for the same reason.
            if (app.overlay) send(0, Event::pointer_up(0, x, y));
            return;
        }
        ADD_FAILURE() << "no options item " << id;
    }
};

TEST_F(Windows, AreaCaptureTravelsToTheLibraryClipboardAndEditor) {
    app.last_area = Rect{1, 2, 3, 4};
    platform.microphones = {"Desk mic"};
    freeze(CaptureKind::Image);
    ASSERT_TRUE(app.overlay);
    EXPECT_EQ(app.overlay->shot.width, 1200u);
    EXPECT_EQ(app.overlay->window_w, 1200u);  // the known window size reached the overlay
    ASSERT_EQ(app.overlay->windows.size(), 1u);
    EXPECT_EQ(app.overlay->windows[0].name, "Notes");
    EXPECT_EQ(app.overlay->last_area, (Rect{1, 2, 3, 4}));
    EXPECT_TRUE(app.overlay->mic_names.empty());  // a picture lists no microphones

    drag(220, 130, 320, 190);
    ASSERT_TRUE(app.overlay);
    EXPECT_EQ(app.overlay->phase, DragPhase::Selected);
    send(0, Event::pointer_move(0, 250, 150));
    EXPECT_EQ(platform.cursor, cursor_kind::open_hand);  // inside the area
    send(0, Event::pointer_move(0, 700, 150));
    EXPECT_EQ(platform.cursor, cursor_kind::crosshair);
    ASSERT_FALSE(platform.log_lines.empty());
    // The line is logged with the phase before the press took effect, hence Hover. Just its
    // beginning is compared.
    EXPECT_EQ(platform.log_lines[0].rfind("overlay press 220,130 hit none phase Hover kind Image", 0), 0u)
        << platform.log_lines[0];

    key(0, Key::named(KeyKind::Return));
    EXPECT_FALSE(app.overlay);
    EXPECT_FALSE(platform.shown[0]);
    ASSERT_TRUE(app.last_area);
    const Rect area = *app.last_area;
    // The size is that of the drag, 320 - 220 by 190 - 130. The position is not fixed here; the
    // picture is compared with a crop at whatever area the app stored.
    EXPECT_EQ(area.w, 100);
    EXPECT_EQ(area.h, 60);
    EXPECT_EQ(app.last_capture_shape.kind, PresetKind::Picture);
    EXPECT_FALSE(app.last_capture_shape.countdown);

    ASSERT_EQ(app.library.items.size(), 1u);
    const std::string file = *library::item_path(app.library, app.library.items[0].id);
    const auto stored = png::decode(test::read_file(file));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->pixels, gradient(1200, 800).crop(area).pixels);
    // The clipboard gets the very bytes of the stored file, not a second encoding.
    EXPECT_EQ(platform.clipboard_png, test::read_file(file));
    ASSERT_TRUE(app.editor);
    EXPECT_EQ(app.editor->doc.image.pixels, stored->pixels);
    EXPECT_TRUE(platform.shown[1]);
    ASSERT_TRUE(app.toast);
    EXPECT_EQ(app.toast->text, "Copied");
}

TEST_F(Windows, TextCaptureCopiesTheRecognisedText) {
    app.text_capture = true;
    platform.recognized = std::vector<OcrLine>{{OcrWord{"hello", Rect{2, 2, 20, 8}}}};
    freeze(CaptureKind::Image);
    drag(210, 110, 260, 150);
    key(0, Key::named(KeyKind::Return));
    EXPECT_EQ(app.last_capture_shape.kind, PresetKind::Text);
    // The flag serves one capture and is then cleared, or the next ordinary picture would be read
    // as text too.
    EXPECT_FALSE(app.text_capture);
    // The picture is kept in the library even though text was asked for.
    EXPECT_EQ(app.library.items.size(), 1u);
    ASSERT_TRUE(app.editor);
    ASSERT_TRUE(platform.clipboard);
    EXPECT_EQ(std::get<std::string>(*platform.clipboard), "hello");
}

TEST_F(Windows, CloseCopyAndDelay) {
    // Escape closes and forgets a pending text capture.
    app.text_capture = true;
    freeze(CaptureKind::Image);
    key(0, Key::named(KeyKind::Escape));
    EXPECT_FALSE(app.overlay);
    EXPECT_FALSE(app.text_capture);

    // Cmd+C on a selected area copies it without a file and keeps nothing.
    freeze(CaptureKind::Image);
    drag(210, 110, 260, 150);
    key(0, Key::character('c'), cmd());
    EXPECT_FALSE(app.overlay);
    EXPECT_FALSE(platform.clipboard_png.empty());
    // No path goes with the picture, since no file was made for it.
    EXPECT_FALSE(platform.clipboard_png_path);
    EXPECT_TRUE(app.library.items.empty());
    EXPECT_FALSE(app.toast);
    // The area is remembered all the same, ready for the next capture.
    EXPECT_TRUE(app.last_area);

    // A delay closes the overlay and arms the platform's delayed capture; the
    // capture that follows records the countdown in its shape.
    freeze(CaptureKind::Image);
    // Stands for a timed shot that is still due; choosing a delay has to drop it.
    app.timed_next_at = 99'999;
    click_option(6);
    EXPECT_FALSE(app.overlay);
    EXPECT_TRUE(app.delayed_capture_pending);
    EXPECT_FALSE(app.timed_next_at);
    EXPECT_EQ(platform.calls_of("schedule_capture").back(), "0 3000");
    // Plays the part of the platform when the delay is over. The pending flag marks this capture
    // as delayed and is used up by it.
    freeze(CaptureKind::Image);
    drag(210, 110, 260, 150);
    key(0, Key::named(KeyKind::Return));
    EXPECT_TRUE(app.last_capture_shape.countdown);
    EXPECT_FALSE(app.delayed_capture_pending);
}

TEST_F(Windows, OptionsAreSavedAndTheMicPreviewFollowsTheSelection) {
    app.rec_options.mic = true;
    app.rec_options.countdown = false;
    platform.mic_level = 0.49f;
    freeze(CaptureKind::Video);
    send(0, Event::pointer_move(0, 5, 5));
    // The microphone stays off while no area is selected, even with the option on.
    EXPECT_EQ(platform.count("set_mic_preview"), 0u);
    drag(220, 120, 400, 250);
    ASSERT_TRUE(app.overlay);
    EXPECT_EQ(platform.calls_of("set_mic_preview"), std::vector<std::string>{"1 -"});
    EXPECT_EQ(app.overlay->mic_level, 0.49f);

    // The level meter redraws only when its step changes.
    platform.clear_redraw();
    // Counted in twentieths, 0.41 and 0.44 both fall in step 8, while 0.49 and 0.51 fall in steps
    // 9 and 10. The overlay's old level is set by hand so that the next tick has a known value to
    // compare with.
    platform.mic_level = 0.44f;  // step 8 both
    app.overlay->mic_level = 0.41f;
    send(0, Event::timer(0));
    EXPECT_FALSE(platform.redraw[0]);
    platform.mic_level = 0.51f;
    app.overlay->mic_level = 0.49f;
    send(0, Event::timer(0));
    EXPECT_TRUE(platform.redraw[0]);

    // An option changed in the overlay is written to settings.txt at once.
    app.overlay->rec.webcam = true;
    send(0, Event::timer(0));
    EXPECT_TRUE(app.rec_options.webcam);
    EXPECT_NE(file_io::read_text(app.support_dir / "settings.txt").value_or("").find("cam=1"), std::string::npos);

    // Closing the overlay stops the preview.
    key(0, Key::named(KeyKind::Escape));
    key(0, Key::named(KeyKind::Escape));
    EXPECT_FALSE(app.overlay);
    EXPECT_EQ(platform.calls_of("set_mic_preview").back(), "0 -");
    EXPECT_FALSE(app.mic_preview_device);
}

TEST_F(Windows, RecordingStartsWithItsBarAndTheBarActs) {
    app.rec_options.mic = true;
    // With the countdown on, confirming would not start the recording at once.
    app.rec_options.countdown = false;
    app.registered_recording_keys[1] = KeyChord{Key::function(10), true, false, true};
    freeze(CaptureKind::Video);
    drag(220, 120, 400, 250);
    key(0, Key::named(KeyKind::Return));
    EXPECT_FALSE(app.overlay);
    EXPECT_TRUE(app.recording);
    EXPECT_EQ(platform.count("begin_area_capture"), 1u);
    EXPECT_TRUE(platform.shown[3]);
    // The values met in these tests are 0 for a live microphone, 1 for a muted one and 2 for no
    // microphone button.
    EXPECT_EQ(app.rec_bar.mic, 0);
    EXPECT_EQ(app.rec_bar.key, app.registered_recording_keys[1]);

    // Laid out once and used for all the clicks below, the mute click included.
    const auto items = screens::layout_rec_bar(app.rec_bar);
    // Gives a point 5 pixels in from the item's top left corner, which is enough to hit it.
    const auto centre = [&](uint32_t id) {
        for (const LabeledRect& item : items)
            if (item.id == id)
                return std::make_pair(static_cast<float>(item.rect.x) + 5.0f, static_cast<float>(item.rect.y) + 5.0f);
        ADD_FAILURE() << "no bar item " << id;
        return std::make_pair(0.0f, 0.0f);
    };
    const auto click = [&](uint32_t id) {
        const auto [x, y] = centre(id);
        send(3, Event::pointer_down(3, x, y));
        send(3, Event::pointer_up(3, x, y));
    };

    // Space pauses and resumes; the mic button mutes.
    key(3, Key::named(KeyKind::Space));
    key(3, Key::named(KeyKind::Space));
    EXPECT_EQ(platform.calls_of("set_recording_paused"), (std::vector<std::string>{"1", "0"}));
    click(rec_bar_item::mic);
    EXPECT_EQ(app.rec_bar.mic, 1);
    EXPECT_EQ(platform.calls_of("set_recording_control"), std::vector<std::string>{"1"});

    // Press on "Throw away", release on "Stop and save": nothing.
    const auto [dx, dy] = centre(rec_bar_item::discard);
    const auto [sx, sy] = centre(rec_bar_item::stop);
    send(3, Event::pointer_down(3, dx, dy));
    send(3, Event::pointer_up(3, sx, sy));
    EXPECT_EQ(platform.count("discard_recording"), 0u);
    EXPECT_EQ(platform.count("request_stop_recording"), 0u);

    key(3, Key::named(KeyKind::Return));
    EXPECT_EQ(platform.count("request_stop_recording"), 1u);
    // Return merely asked the platform to stop, and the recording counts as running until its file
    // arrives. That is why it can still be thrown away here.
    click(rec_bar_item::discard);
    EXPECT_TRUE(app.discard_recording);
    EXPECT_FALSE(app.recording);
    EXPECT_FALSE(platform.shown[3]);
    EXPECT_EQ(platform.count("discard_recording"), 1u);
}

// The microphone unplugged mid-recording: the bar says so, its microphone
// button goes (with a tip resting on it) and the recording goes on; the
// notice leaves with the recording.
TEST_F(Windows, AMicrophoneThatGoesAwayIsToldOnTheBarUntilTheRecordingEnds) {
    app.rec_options.mic = true;
    app.rec_options.countdown = false;
    // Without a recording the call must change nothing, or the next bar would open with a false
    // notice.
    app_windows::microphone_lost(app, platform);  // no recording: nothing to tell
    EXPECT_EQ(app.rec_bar.mic_notice, 0);

    // The order matters. Keeping the first recording calls neither stop nor discard, so the check
    // that both counts are 0 still holds in the second pass; thrown away first, it would fail
    // there.
    for (const bool thrown_away : {false, true}) {
        freeze(CaptureKind::Video);
        drag(220, 120, 400, 250);
        key(0, Key::named(KeyKind::Return));
        ASSERT_TRUE(app.recording);
        ASSERT_EQ(app.rec_bar.mic, 0);
        Rect mic;
        for (const LabeledRect& item : screens::layout_rec_bar(app.rec_bar))
            if (item.id == rec_bar_item::mic) mic = item.rect;
        // The rectangle starts out empty, so a width above 0 proves that the button was found.
        ASSERT_GT(mic.w, 0);
        const float mx = static_cast<float>(mic.x) + 5.0f, my = static_cast<float>(mic.y) + 5.0f;
        send(3, Event::pointer_move(3, mx, my));
        // The tip appears after the pointer has rested for a while, and it takes a timer event to
        // notice that the time has passed.
        platform.now += 700;
        send(3, Event::timer(3));
        ASSERT_TRUE(app.rec_bar.tip.shown);
        EXPECT_EQ(app.rec_bar.tip.label, "Mute mic");

        platform.clear_redraw();
        app_windows::microphone_lost(app, platform);
        EXPECT_EQ(app.rec_bar.mic_notice, 1);
        EXPECT_EQ(app.rec_bar.mic, 2);
        EXPECT_TRUE(platform.redraw[3]);
        EXPECT_TRUE(app.recording);
        EXPECT_EQ(platform.count("request_stop_recording") + platform.count("discard_recording"), 0u);
        // The bar is laid out again, because the items from before the loss still contain the
        // button.
        for (const LabeledRect& item : screens::layout_rec_bar(app.rec_bar)) EXPECT_NE(item.id, rec_bar_item::mic);
        EXPECT_FALSE(app.rec_bar.tip.shown);
        EXPECT_NE(app.rec_bar.tip.hovered, std::optional<uint32_t>(rec_bar_item::mic));
        // A press where the button was does nothing.
        send(3, Event::pointer_down(3, mx, my));
        send(3, Event::pointer_up(3, mx, my));
        // The state must stay at 2: a click handled as a mute would call the platform and turn the
        // lost microphone into a muted one.
        EXPECT_EQ(platform.count("set_recording_control"), 0u);
        EXPECT_EQ(app.rec_bar.mic, 2);

        if (thrown_away) {
            for (const LabeledRect& item : screens::layout_rec_bar(app.rec_bar)) {
                if (item.id != rec_bar_item::discard) continue;
                const float x = static_cast<float>(item.rect.x) + 5.0f, y = static_cast<float>(item.rect.y) + 5.0f;
                send(3, Event::pointer_down(3, x, y));
                send(3, Event::pointer_up(3, x, y));
            }
            EXPECT_TRUE(app.discard_recording);
        } else {
            test::TempDir outside;
            const std::string movie = (outside.path() / "a.mp4").string();
            // The temporary stream closes at the end of the statement, so the file is complete
            // before it is handed over.
            std::ofstream(movie) << "movie";
            app_shots::keep_recording(app, platform, movie, gradient(8, 8));
        }
        EXPECT_FALSE(app.recording);
        EXPECT_EQ(app.rec_bar.mic_notice, 0) << thrown_away;
        app_windows::microphone_lost(app, platform);  // after the end: nothing to tell
        EXPECT_EQ(app.rec_bar.mic_notice, 0);
        app.discard_recording = false;
    }
}

TEST_F(Windows, ScrollAndGifCaptures) {
    app.rec_options.mic = true;
    app.rec_options.countdown = false;
    freeze(CaptureKind::Scroll);
    drag(220, 120, 400, 250);
    // Return is sent just when the overlay is still open, so the test holds whether the release
    // already starts the capture or not.
    if (app.overlay) key(0, Key::named(KeyKind::Return));
    EXPECT_FALSE(app.overlay);
    EXPECT_FALSE(app.recording);
    ASSERT_EQ(platform.count("begin_area_capture"), 1u);
    // The first number tells the platform the sort of capture: 1 for scrolling, 2 for the video in
    // the countdown test.
    EXPECT_EQ(platform.calls_of("begin_area_capture")[0].substr(0, 2), "1 ");
    EXPECT_EQ(app.last_capture_shape.kind, PresetKind::Scroll);

    freeze(CaptureKind::Gif);
    drag(220, 120, 400, 250);
    if (app.overlay) key(0, Key::named(KeyKind::Return));
    EXPECT_TRUE(app.recording);
    // This holds although the microphone option is on.
    EXPECT_EQ(app.rec_bar.mic, 2);  // a GIF has no microphone button
    EXPECT_EQ(app.pending_recording.kind, CaptureKind::Gif);
}

TEST_F(Windows, CountdownCancelsOrStartsAVideo) {
    struct Case {
        Key key;
        Mods mods;
        bool cancels;
    };
    // Escape cancels even with Command held. A letter with Command does not cancel, the same
    // letter without it does, and an unnamed key is ignored.
    const Case cases[] = {
        {Key::named(KeyKind::Escape), cmd(), true},
        {Key::character('a'), cmd(), false},
        {Key::character('a'), Mods{0, 1, 0, 0}, true},
        {Key::other(99), {}, false},
    };
    for (const Case& c : cases) {
        // A new countdown for each case, because a cancelling key removes it.
        app.countdown = RecordingCountdown{platform.now, Rect{0, 0, 50, 50}};
        key(3, c.key, c.mods);
        EXPECT_EQ(!app.countdown, c.cancels) << static_cast<int>(c.key.kind);
    }

    platform.now = 10'000;
    app.countdown = RecordingCountdown{10'000, Rect{5, 6, 70, 80}};
    // The countdown lasts 3000 ms from its start at 10000. One millisecond before the end it still
    // stands, and at 13000 the tick starts the recording.
    platform.now = 12'999;
    send(3, Event::timer(3));
    EXPECT_TRUE(app.countdown);
    platform.now = 13'000;
    send(3, Event::timer(3));
    EXPECT_FALSE(app.countdown);
    EXPECT_TRUE(app.recording);
    // The rectangle given to the countdown reaches the platform unchanged, as x, y, width and
    // height after the kind.
    EXPECT_EQ(platform.calls_of("begin_area_capture").back(), "2 5 6 70 80");
    EXPECT_EQ(platform.calls_of("set_countdown_window").back(), "0");
}

// No overlay, countdown or recording exists here, so the handlers must check for one before using
// it. The dropped path adds nothing to the library.
TEST_F(Windows, EventsForClosedWindowsDoNothing) {
    send(0, Event::pointer_down(0, 10, 10));
    send(0, Event::key_press(0, Key::named(KeyKind::Return)));
    send(3, Event::pointer_up(3, 10, 10));
    send(3, Event::timer(3));
    send(1, Event::drop(1, {"/nowhere.png"}));
    EXPECT_FALSE(app.overlay);
    EXPECT_FALSE(app.editor);
    EXPECT_TRUE(app.library.items.empty());
}

}  // namespace

}  // namespace overlay_window_test
