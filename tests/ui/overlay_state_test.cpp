// The overlay driven by pointer and key events as the app core passes them.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/ui/overlay_fixture.hpp"

using namespace overlay_test;

TEST(OverlayState, ClickPicksTheWindowUnderThePointerOrTheScreen) {
    // The point that is clicked and the area that the click should capture.
    struct Case {
        float x, y;
        Rect expected;
    };
    const Case cases[] = {
        {200, 200, {100, 100, 400, 300}},  // the back window
        {950, 750, {900, 700, 100, 100}},  // the front window, cut to the screen
        {800, 50, {0, 0, 1000, 800}},      // no window: the screen
    };
    // A fresh state for each case, because a click leaves its area behind in last_area.
    for (const Case& c : cases) {
        OverlayState s = make_state();
        Driver d{s};
        d.move(c.x, c.y);
        EXPECT_EQ(d.down(c.x, c.y).type, Type::Redraw);
        // A press decides nothing yet. The release or a long enough drag tells a click from a new
        // area.
        EXPECT_EQ(s.phase, DragPhase::Pressing);
        d.move(c.x + 2, c.y + 2);  // under the drag distance
        // Released 2 pixels off in both directions, still a click: the window is taken whole, not
        // a 2 x 2 area.
        const OverlayAction a = d.up(c.x + 2, c.y + 2);
        ASSERT_EQ(a.type, Type::Capture) << c.x;
        EXPECT_EQ(a.rect, c.expected);
        EXPECT_EQ(a.kind, CaptureKind::Image);
        EXPECT_EQ(s.last_area, c.expected);
    }
}

// A picture is captured on this same click. A recording stops at Selected, where its options can
// still be changed, and waits for another action to start.
TEST(OverlayState, ClickOverAWindowForAVideoSelectsIt) {
    OverlayState s = make_state(CaptureKind::Video);
    Driver d{s};
    d.down(950, 750);
    EXPECT_EQ(d.up(950, 750).type, Type::Redraw);
    EXPECT_EQ(s.phase, DragPhase::Selected);
    EXPECT_EQ(s.selection, (Rect{900, 700, 100, 100}));
}

TEST(OverlayState, DraggedAreasKeepOnlyThreeByThreeOrLarger) {
    struct Case {
        float x0, y0, x1, y1;
        Mods mods;
        DragPhase phase;
        Rect sel;
    };
    // In the first row the area is too narrow and the phase falls back to Hover, yet its 2 x 40
    // rect stays in selection. The phase, not the rect, tells whether an area is chosen. Dragging
    // up or left still gives a rect with positive sizes, as in the third row.
    const Case cases[] = {
        {300, 300, 302, 340, {}, DragPhase::Hover, {300, 300, 2, 40}},
        {300, 300, 303, 303, {}, DragPhase::Selected, {300, 300, 3, 3}},
        {400, 400, 300, 350, {}, DragPhase::Selected, {300, 350, 100, 50}},
        // Shift squares on the longer side, but a side with no travel stays 0.
        {300, 300, 300, 360, shift(), DragPhase::Hover, {300, 300, 0, 0}},
        {300, 300, 340, 310, shift(), DragPhase::Selected, {300, 300, 40, 40}},
        {300, 300, 260, 310, shift(), DragPhase::Selected, {260, 300, 40, 40}},
        // Cut to the screenshot.
        {900, 700, 1200, 900, {}, DragPhase::Selected, {900, 700, 100, 100}},
    };
    for (const Case& c : cases) {
        OverlayState s = make_state();
        Driver d{s};
        d.down(c.x0, c.y0, 0, c.mods);
        d.move(c.x1, c.y1, c.mods);  // one step: the drag starts and sizes at once
        EXPECT_EQ(s.phase, DragPhase::Dragging);
        // The release asks for a redraw whether the area is kept or not, so the outcome has to be
        // read from the phase.
        EXPECT_EQ(d.up(c.x1, c.y1, 0, c.mods).type, Type::Redraw);
        EXPECT_EQ(s.phase, c.phase) << c.x1 << "," << c.y1;
        EXPECT_EQ(s.selection, c.sel) << c.x1 << "," << c.y1;
    }
}

TEST(OverlayState, MovingKeepsTheAreaOnTheScreen) {
    OverlayState s = make_state(CaptureKind::Video);
    Driver d{s};
    d.select({100, 100, 200, 100});
    ASSERT_EQ(s.phase, DragPhase::Selected);
    // The press is inside the area, so it starts a move and not a new area.
    d.down(150, 150);
    EXPECT_EQ(s.phase, DragPhase::Moving);
    d.move(1500, 160.6f);
    // The pointer went 1350 right and 10.6 down. x would be 1450 but stops at 1000 - 200 = 800,
    // where the area still fits. y = 110.6 is rounded to 111.
    EXPECT_EQ(s.selection, (Rect{800, 111, 200, 100}));
    EXPECT_EQ(d.up(1500, 160.6f).type, Type::Redraw);
    EXPECT_EQ(s.phase, DragPhase::Selected);

    // An area wider than the screenshot is narrowed first.
    s.selection = {-50, 10, 1500, 100};
    d.down(100, 50);
    d.move(90, 50);
    // The width 1500 is cut to 1000, and at that width 0 is the one x that fits.
    EXPECT_EQ(s.selection, (Rect{0, 10, 1000, 100}));
    // Escape puts the area back where the move began.
    EXPECT_EQ(d.named(KeyKind::Escape).type, Type::Redraw);
    // Escape during a move ends the move alone; the overlay stays open with its area.
    EXPECT_EQ(s.phase, DragPhase::Selected);
    // The old rect comes back as it was, even the parts outside the screenshot: cancelling does
    // not clamp.
    EXPECT_EQ(s.selection, (Rect{-50, 10, 1500, 100}));
}

TEST(OverlayState, ClickInsideASelectedRecordingAreaFinishesIt) {
    OverlayState s = make_state(CaptureKind::Gif);
    // With the countdown on, finishing the area would start it instead of returning Capture.
    s.rec.countdown = false;
    Driver d{s};
    d.select({100, 100, 200, 100});
    d.down(150, 150);
    // A release 2 right and 1 down of the press is a click, not a move, so the captured rect is
    // the area in its old place.
    const OverlayAction a = d.up(152, 151);
    ASSERT_EQ(a.type, Type::Capture);
    EXPECT_EQ(a.rect, (Rect{100, 100, 200, 100}));
    EXPECT_EQ(a.kind, CaptureKind::Gif);
}

TEST(OverlayState, EscapeAndRightPressByPhase) {
    {
        OverlayState s = make_state();
        Driver d{s};
        // Escape gives up an unfinished press first, and closes the overlay when nothing is under
        // way.
        d.down(10, 10);
        EXPECT_EQ(d.named(KeyKind::Escape).type, Type::Redraw);
        EXPECT_EQ(s.phase, DragPhase::Hover);
        EXPECT_EQ(d.named(KeyKind::Escape).type, Type::Close);
    }
    {
        OverlayState s = make_state();
        Driver d{s};
        d.select({100, 100, 50, 50});
        EXPECT_EQ(d.named(KeyKind::Escape).type, Type::Close);  // not back to Hover
        // A right press, unlike Escape, first steps back from Selected to Hover. The phase was
        // still Selected here because Close is just an answer to the caller and did not change it.
        EXPECT_EQ(d.down(10, 10, 1).type, Type::Redraw);
        EXPECT_EQ(s.phase, DragPhase::Hover);
        EXPECT_EQ(d.down(10, 10, 1).type, Type::Close);
        // Button 2 has no meaning here, even in Hover, where a right press closes.
        EXPECT_EQ(d.down(10, 10, 2).type, Type::Nothing);
    }
    {
        // Key-ups and other kinds of events do nothing.
        OverlayState s = make_state();
        Driver d{s};
        // The last argument marks a key release. If releases counted, one stroke of Escape would
        // act twice.
        EXPECT_EQ(d.send(Event::key_press(0, Key::named(KeyKind::Escape), false)).type, Type::Nothing);
        EXPECT_EQ(d.send(Event::scroll_by(0, 1, 1, 0, 3)).type, Type::Nothing);
        EXPECT_EQ(d.send(Event::text_input(0, "x")).type, Type::Nothing);
    }
}

TEST(OverlayState, KeysSelectCaptureAndNudge) {
    OverlayState s = make_state();
    Driver d{s};
    EXPECT_EQ(d.ch('R').type, Type::Nothing);  // nothing remembered
    s.last_area = Rect{500, 600, 2000, 100};
    EXPECT_EQ(d.ch('r').type, Type::Redraw);
    EXPECT_EQ(s.phase, DragPhase::Selected);
    // The remembered area is fitted to the screenshot before use: 2000 wide is cut to 1000, which
    // forces x from 500 to 0.
    EXPECT_EQ(s.selection, (Rect{0, 600, 1000, 100}));

    s.selection = {100, 100, 50, 50};
    // A plain arrow key moves the area by 1 pixel.
    d.named(KeyKind::Right);
    EXPECT_EQ(s.selection, (Rect{101, 100, 50, 50}));
    // With the command modifier the step is 10, so y goes from 100 to 90.
    d.named(KeyKind::Up, cmd());
    EXPECT_EQ(s.selection, (Rect{101, 90, 50, 50}));
    // With shift as well, the arrows change the size and leave the top left corner alone: the
    // width goes from 50 to 40.
    d.named(KeyKind::Left, cmd_shift());
    EXPECT_EQ(s.selection, (Rect{101, 90, 40, 50}));
    s.selection = {100, 100, 5, 5};
    d.named(KeyKind::Up, cmd_shift());
    // 5 - 10 would be negative; the height stops at 1, so an area never vanishes through nudging.
    EXPECT_EQ(s.selection, (Rect{100, 100, 5, 1}));
    s.selection = {995, 100, 5, 5};
    d.named(KeyKind::Right, cmd());
    // The area already ends at 995 + 5 = 1000, so a step to the right leaves it where it is.
    EXPECT_EQ(s.selection, (Rect{995, 100, 5, 5}));

    const OverlayAction a = d.named(KeyKind::Return);
    ASSERT_EQ(a.type, Type::Capture);
    EXPECT_EQ(a.rect, (Rect{995, 100, 5, 5}));

    // Outside Selected the arrows do nothing and Space takes what is under the pointer.
    OverlayState h = make_state(CaptureKind::Scroll);
    Driver e{h};
    EXPECT_EQ(e.named(KeyKind::Left).type, Type::Nothing);
    // The pointer has not been over the overlay yet, so there is nothing under it to take.
    EXPECT_EQ(e.named(KeyKind::Space).type, Type::Nothing);  // pointer at (-1, -1)
    e.move(200, 200);
    const OverlayAction b = e.named(KeyKind::Space);
    ASSERT_EQ(b.type, Type::Capture);
    // Space works like a click here: it takes the window under the pointer, with no area selected
    // beforehand.
    EXPECT_EQ(b.rect, (Rect{100, 100, 400, 300}));
    EXPECT_EQ(b.kind, CaptureKind::Scroll);
}

TEST(OverlayState, KindKeysSwapThePanelForTheRecordingBar) {
    OverlayState s = make_state();
    Driver d{s};
    d.select({200, 200, 400, 300});
    // The quick panel goes with pictures and the recording bar with recordings, so a change of
    // kind swaps one for the other while the area stays.
    EXPECT_TRUE(quick::panel_rect(s).has_value());
    EXPECT_FALSE(options_row::rec_bar_rect(s).has_value());
    EXPECT_EQ(d.ch('3').type, Type::Redraw);
    EXPECT_EQ(s.kind, CaptureKind::Video);
    EXPECT_FALSE(quick::panel_rect(s).has_value());
    EXPECT_TRUE(options_row::rec_bar_rect(s).has_value());
    // A digit with no kind behind it is ignored.
    EXPECT_EQ(d.ch('9').type, Type::Nothing);
}

TEST(OverlayState, CountdownCapturesAfterThreeSecondsAndAnyPressCancels) {
    OverlayState s = make_state(CaptureKind::Video);
    Driver d{s};
    d.select({100, 100, 200, 200});
    // The driver's own clock, passed along with its events. It fixes the start of the countdown.
    d.now = 10000;
    EXPECT_EQ(d.named(KeyKind::Return).type, Type::Redraw);
    // Return on a recording area starts the countdown instead of capturing; the start time is what
    // marks it as running.
    ASSERT_EQ(s.countdown_start, 10000u);
    EXPECT_TRUE(options_row::hint_items(s).empty());
    // Pointer moves and kind keys are ignored while the countdown runs, so the area and the kind
    // cannot change under it.
    EXPECT_EQ(d.move(5, 5).type, Type::Nothing);
    EXPECT_EQ(d.ch('1').type, Type::Nothing);
    // With unsigned times a bare 9000 - 10000 would wrap to a huge number and look like the end of
    // the countdown. The countdown has to go on instead.
    EXPECT_EQ(d.tick(9000).type, Type::Redraw);  // the clock went back
    // 2999 ms have passed, one short of the end, so this is still just a redraw.
    EXPECT_EQ(d.tick(12999).type, Type::Redraw);
    const OverlayAction a = d.tick(13000);
    ASSERT_EQ(a.type, Type::Capture);
    EXPECT_EQ(a.rect, (Rect{100, 100, 200, 200}));
    EXPECT_EQ(a.kind, CaptureKind::Video);
    // Cleared together with the capture, so that a later tick cannot capture a second time.
    EXPECT_FALSE(s.countdown_start);

    for (const bool by_escape : {false, true}) {
        OverlayState c = make_state(CaptureKind::Gif);
        Driver e{c};
        e.select({100, 100, 200, 200});
        e.named(KeyKind::Space);
        ASSERT_TRUE(c.countdown_start);
        // A right press would otherwise drop the area. During the countdown it stops the countdown
        // and does nothing more, so the phase stays Selected.
        const OverlayAction b = by_escape ? e.named(KeyKind::Escape) : e.down(900, 10, 1);
        EXPECT_EQ(b.type, Type::Redraw);
        EXPECT_FALSE(c.countdown_start);
        EXPECT_EQ(c.phase, DragPhase::Selected);
        // Far past three seconds, but the countdown is gone, so nothing is captured.
        EXPECT_EQ(e.tick(99999).type, Type::Nothing);
    }
}

TEST(OverlayState, ResizeScales) {
    // Zero, negative, infinite and NaN scales are replaced by 1. Other values are kept between 0.5
    // and 4, so 8 becomes 4 and 0.25 becomes 0.5. Note that -2 gives 1 and not the lower limit.
    const std::pair<float, float> cases[] = {{0.0f, 1.0f}, {NAN, 1.0f}, {-2.0f, 1.0f}, {INFINITY, 1.0f},
                                             {8.0f, 4.0f}, {0.25f, 0.5f}, {2.0f, 2.0f}};
    for (const auto& [given, used] : cases) {
        OverlayState s = make_state();
        EXPECT_EQ(overlay::handle_event(s, Event::resize(0, 640, 480, given), 0).type, Type::Redraw);
        EXPECT_EQ(s.scale, used) << given;
        // The window size is taken over even when the scale that came with it was unusable.
        EXPECT_EQ(s.window_w, 640u);
        EXPECT_EQ(s.window_h, 480u);
    }
}

TEST(OverlayState, TipShowsAfterItsDelayButNotWhilePressed) {
    OverlayState s = make_state();
    Driver d{s};
    const LabeledRect first = options_row::hint_items(s).front();
    // A point 5 pixels inside the first button, clear of its edges.
    const float x = static_cast<float>(first.rect.x + 5), y = static_cast<float>(first.rect.y + 5);
    d.now = 5000;
    d.move(x, y);
    // The label is set as soon as the pointer is on the button; whether it is drawn depends on
    // tip.shown.
    EXPECT_EQ(s.tip.label, "Picture (1)");
    // The delay is 600 ms from the move at 5000: 5599 is too early, 5600 is enough.
    EXPECT_EQ(d.tick(5599).type, Type::Nothing);
    EXPECT_EQ(d.tick(5600).type, Type::Redraw);
    EXPECT_TRUE(s.tip.shown);
    // Once the tip is shown, further ticks ask for no redraw.
    EXPECT_EQ(d.tick(5700).type, Type::Nothing);

    OverlayState p = make_state();
    Driver e{p};
    e.now = 5000;
    e.move(x, y);
    e.down(x, y);
    // The pressed button is remembered, and that holds the tip back even 4 seconds after the
    // pointer arrived.
    EXPECT_EQ(p.tip.pressed_item, 1u);
    EXPECT_EQ(e.tick(9000).type, Type::Nothing);
    EXPECT_FALSE(p.tip.shown);
}

TEST(OverlayState, OptionsRowButtons) {
    OverlayState s = make_state();
    Driver d{s};
    EXPECT_EQ(d.click_item(4).type, Type::Redraw);
    EXPECT_EQ(s.kind, CaptureKind::Gif);
    // The delay buttons hand the wait to the caller, together with the kind chosen just before.
    // The overlay does not do the waiting.
    const OverlayAction w = d.click_item(7);
    EXPECT_EQ(w.type, Type::Delay);
    EXPECT_EQ(w.ms, 5000u);
    EXPECT_EQ(w.kind, CaptureKind::Gif);
    EXPECT_EQ(d.click_item(8).ms, 10000u);

    s.kind = CaptureKind::Image;
    // Partly off the screenshot on the left and at the bottom. Having a remembered area is also
    // what puts button 5 in the row.
    s.last_area = Rect{-20, 700, 300, 300};
    const OverlayAction same = d.click_item(5);
    ASSERT_EQ(same.type, Type::Capture);
    // The area is moved, not cut: x goes from -20 to 0 and y from 700 to 800 - 300 = 500, while
    // the size stays 300 x 300.
    EXPECT_EQ(same.rect, (Rect{0, 500, 300, 300}));
}

TEST(OverlayState, TakeButtonsSwitchToARecordingBeforeTheyRecord) {
    OverlayState s = make_state();
    Driver d{s};
    d.select({100, 100, 500, 300});
    // From a picture, the button changes the kind and stops there, so that the recording options
    // come up before anything is recorded.
    EXPECT_EQ(d.click_item(11).type, Type::Redraw);
    EXPECT_EQ(s.kind, CaptureKind::Video);
    EXPECT_EQ(s.phase, DragPhase::Selected);
    // Otherwise the next button would start the countdown and not return Capture.
    s.rec.countdown = false;
    const OverlayAction rec = d.click_item(12);
    ASSERT_EQ(rec.type, Type::Capture);
    // The kind was already a recording, so this button switches from video to GIF and records in
    // the same click.
    EXPECT_EQ(rec.kind, CaptureKind::Gif);

    OverlayState p = make_state();
    Driver e{p};
    e.select({100, 100, 500, 300});
    const OverlayAction pic = e.click_item(10);
    ASSERT_EQ(pic.type, Type::Capture);
    EXPECT_EQ(pic.rect, (Rect{100, 100, 500, 300}));
    // A capture from the take bar remembers its area, as a click on a window does.
    EXPECT_EQ(p.last_area, pic.rect);
}

TEST(OverlayState, RecordingOptionsToggleAndCycle) {
    OverlayState s = make_state(CaptureKind::Video);
    s.mic_names = {"A", "B"};
    s.camera_names = {"Cam"};
    Driver d{s};
    d.select({100, 100, 500, 300});
    // A copy to compare with, so that the checks hold whatever the defaults are.
    const RecOptions before = s.rec;
    // 21 and 24 are left out: they pick a device instead of changing a setting. 21 is tried below.
    for (const uint32_t id : {20u, 22u, 23u, 25u, 26u, 27u}) EXPECT_EQ(d.click_item(id).type, Type::Redraw);
    EXPECT_EQ(s.rec.mic, !before.mic);
    EXPECT_EQ(s.rec.system_audio, !before.system_audio);
    EXPECT_EQ(s.rec.webcam, !before.webcam);
    EXPECT_EQ(s.rec.cursor, !before.cursor);
    // Quality is compared for a change and not for its opposite, since it is not a plain on or off
    // value.
    EXPECT_NE(s.rec.quality, before.quality);
    EXPECT_EQ(s.rec.countdown, !before.countdown);

    std::vector<std::optional<std::string>> seen;
    for (int i = 0; i < 4; ++i) {
        d.click_item(21);
        seen.push_back(s.rec.mic_device);
    }
    // It starts with no device chosen. Two names and the default make a round of three, so the
    // fourth click is at "A" again.
    EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{"A", "B", std::nullopt, "A"}));
    // One camera: no picker slot.
    for (const LabeledRect& item : options_row::hint_items(s)) EXPECT_NE(item.id, 24u);
}

TEST(OverlayState, NextDeviceCycles) {
    const std::vector<std::string> names{"A", "B"};
    EXPECT_EQ(overlay::next_device(std::nullopt, names), "A");
    EXPECT_EQ(overlay::next_device("A", names), "B");
    EXPECT_EQ(overlay::next_device("B", names), std::nullopt);
    // A chosen device that is no longer listed starts the round again at the first name.
    EXPECT_EQ(overlay::next_device("gone", names), "A");
    // With no devices the default is all there is, even when an old name is still set.
    EXPECT_EQ(overlay::next_device("A", {}), std::nullopt);
}

TEST(OverlayState, CameraBubbleDragsAndSnaps) {
    const Rect sel{100, 100, 1000, 500};
    // Positions are thousandths of the area's width and height. x = 100 + 750 = 850. y would be
    // 375 into the area, but the bubble has to fit, so it stops at 500 - 220 = 280, which gives
    // 380.
    EXPECT_EQ(overlay::camera_rect(sel, {750, 750}), (Rect{850, 380, 220, 220}));
    // A tiny area still gets a bubble of 1 x 1, not an empty one.
    EXPECT_EQ(overlay::camera_rect({0, 0, 5, 5}, {0, 0}), (Rect{0, 0, 1, 1}));
    EXPECT_EQ(overlay::camera_rect({0, 0, 1000, 100}, {0, 0}).w, 100);  // at most the height

    // max x = 780, max y = 560.
    EXPECT_EQ(overlay::camera_pos_at(sel, 600, 300, false), (WebcamPos{500, 400}));
    // Points outside the area are held at the limits: 780 on the right, 0 at the top.
    EXPECT_EQ(overlay::camera_pos_at(sel, 5000, -50, false), (WebcamPos{780, 0}));
    // (850, 150) is at 750 and 100 thousandths. x is already on a target and y is drawn to the one
    // at 30.
    EXPECT_EQ(overlay::camera_pos_at(sel, 850, 150, true), (WebcamPos{750, 30}));
    // One axis too far from its target: no snap at all.
    EXPECT_EQ(overlay::camera_pos_at(sel, 850, 300, true), (WebcamPos{750, 530}));
    // y = 140 / 500 = 280 thousandths, half of the maximum 560: the middle is a target too, not
    // just the ends.
    EXPECT_EQ(overlay::camera_pos_at(sel, 850, 240, true), (WebcamPos{750, 280}));
    // An empty area gives 0, 0 and must not lead to a division by zero.
    EXPECT_EQ(overlay::camera_pos_at({0, 0, 0, 0}, 5, 5, true), (WebcamPos{0, 0}));

    OverlayState s = make_state(CaptureKind::Video);
    s.rec.webcam = true;
    Driver d{s};
    d.select({100, 100, 500, 500});
    const Rect bubble = *options_row::camera_item_rect(s);
    d.down(static_cast<float>(bubble.x + 10), static_cast<float>(bubble.y + 10));
    ASSERT_TRUE(s.camera_drag);
    // Where the bubble was grabbed, measured from its corner. Keeping this offset stops the bubble
    // from jumping to the pointer when the drag begins.
    EXPECT_EQ(*s.camera_drag, (std::pair{10, 10}));
    d.move(120, 120);
    // The corner is at 120 - 10 = 110, which is 10 into an area of 500, or 20 thousandths. There
    // is no snapping while the button is down.
    EXPECT_EQ(s.rec.webcam_pos, (WebcamPos{20, 20}));
    EXPECT_EQ(s.selection, (Rect{100, 100, 500, 500}));  // the area did not move
    EXPECT_EQ(d.up(120, 120).type, Type::Redraw);
    // The release snaps the bubble from 20 to the target at 30 on both axes.
    EXPECT_EQ(s.rec.webcam_pos, (WebcamPos{30, 30}));
    EXPECT_FALSE(s.camera_drag);
}

TEST(OverlayState, ClampInto) {
    // A rect that fits is moved and keeps its size: x goes from -5 to 0 and y from 90 to 100 - 20
    // = 80.
    EXPECT_EQ(overlay::clamp_into({-5, 90, 20, 20}, {0, 0, 100, 100}), (Rect{0, 80, 20, 20}));
    // 300 is wider than the bounds, so the width is cut to 100 and x has to be 0. The other axis
    // is left alone.
    EXPECT_EQ(overlay::clamp_into({50, 50, 300, 20}, {0, 0, 100, 100}), (Rect{0, 50, 100, 20}));
}
