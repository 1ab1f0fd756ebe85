/*
 * Checks window placement, screen coordinates, pump timeouts and recording plans against worked
 * numbers. Screen frames are in points with y growing upwards from the first screen's bottom-left
 * corner, whereas global pixel rectangles grow downwards from its top-left and use its scale for
 * all screens. Many expected values come from that flip and scaling, so a change to either shows
 * up in several tests at once.
 */
#include <gtest/gtest.h>

#include <vector>

#include "mac/shell/geometry.hpp"

namespace {

using shell::Frame;
using shell::ScreenInfo;

ScreenInfo screen(Frame frame, double scale, Frame visible = {}, uint32_t id = 1) {
    // An all-zero visible frame means none was given, so the whole screen counts as visible;
    // callers that only want to set an id pass {}.
    if (visible == Frame{}) visible = frame;
    return ScreenInfo{frame, visible, scale, id};
}

TEST(ShellGeometry, EditorAndMainWindowFirstPlacement) {
    struct Case {
        Frame visible;
        Frame want;
    };
    // The wanted sizes are 90% of the visible area, held between 640x440 and 1100x720, then cut to
    // the area and centred. For 700x500, 630 rises to 640 and 450 stays, leaving margins of 30 and
    // 25.
    const std::vector<Case> cases = {
        {{0, 0, 1440, 875}, {170, 77.5, 1100, 720}},
        {{0, 0, 700, 500}, {30, 25, 640, 450}},
        {{0, 0, 600, 400}, {0, 0, 600, 400}},
        {{100, 50, 1000, 600}, {150, 80, 900, 540}},
    };
    for (const Case& c : cases) {
        for (uint8_t slot : {1, 2}) {
            EXPECT_EQ(shell::place_window(slot, screen({0, 0, 2000, 2000}, 1, c.visible), std::nullopt, {410, 64}, false),
                      c.want)
                << c.visible.w << "x" << c.visible.h;
        }
    }
}

TEST(ShellGeometry, BarCountdownOverlayAndProbePlacement) {
    const ScreenInfo s = screen({0, 0, 1440, 900}, 2, {0, 80, 1440, 795});
    // Slot 3 is centred across the visible area, 24 above its bottom: x is (1440 - 410) / 2 = 515
    // and y is 80 + 24 = 104. The next case raises a small content size to 200x40 first.
    EXPECT_EQ(shell::place_window(3, s, std::nullopt, {410, 64}, false), (Frame{515, 104, 410, 64}));
    EXPECT_EQ(shell::place_window(3, s, std::nullopt, {100, 20}, false), (Frame{620, 104, 200, 40}));
    EXPECT_EQ(shell::place_window(4, s, std::nullopt, {410, 100}, false), (Frame{515, 104, 410, 100}));
    // With the last flag set, the content size gives way to a 160x160 square in the middle of the
    // visible area: y is 80 + (795 - 160) / 2 = 397.5.
    EXPECT_EQ(shell::place_window(3, s, std::nullopt, {410, 64}, true), (Frame{640, 397.5, 160, 160}));
    // Slot 0 takes the full screen frame, not the visible part, unless a frame is passed in.
    EXPECT_EQ(shell::place_window(0, s, std::nullopt, {410, 64}, false), (Frame{0, 0, 1440, 900}));
    EXPECT_EQ(shell::place_window(0, s, Frame{1440, -180, 1920, 1080}, {410, 64}, false),
              (Frame{1440, -180, 1920, 1080}));
}

TEST(ShellGeometry, ShowingKeepsAFrameOnlyWhereTheUserLeftIt) {
    const Frame screen_frame{0, 0, 1440, 900};
    const Frame on{100, 100, 800, 600};
    const Frame off{2000, 100, 800, 600};
    EXPECT_TRUE(shell::keeps_frame(1, true, true, off, screen_frame));   // visible: stays
    EXPECT_FALSE(shell::keeps_frame(1, true, false, on, screen_frame));  // never placed
    EXPECT_TRUE(shell::keeps_frame(2, false, true, on, screen_frame));
    EXPECT_FALSE(shell::keeps_frame(2, false, true, off, screen_frame));  // pointer on another screen
    // Slot 4 keeps its frame while hidden but not when already visible; slots 0 and 3 are placed
    // afresh even with a frame on the screen.
    EXPECT_TRUE(shell::keeps_frame(4, false, true, on, screen_frame));
    EXPECT_FALSE(shell::keeps_frame(4, true, true, on, screen_frame));
    EXPECT_FALSE(shell::keeps_frame(0, true, true, on, screen_frame));
    EXPECT_FALSE(shell::keeps_frame(3, false, true, on, screen_frame));
}

TEST(ShellGeometry, AllScreensInFirstScreenPixels) {
    EXPECT_EQ(shell::all_screens_rect_px({}), (Rect{0, 0, 0, 0}));
    const std::vector<ScreenInfo> two = {screen({0, 0, 1440, 900}, 2), screen({1440, -180, 1920, 1080}, 1)};
    // The second screen's top is -180 + 1080 = 900, level with the first, so the union is
    // 3360x1080 points from y 0. The first screen's scale doubles all of it.
    EXPECT_EQ(shell::all_screens_rect_px(two), (Rect{0, 0, 6720, 2160}));
    const std::vector<ScreenInfo> left_and_below = {screen({0, 0, 1000, 800}, 1), screen({-500, -600, 500, 600}, 1)};
    EXPECT_EQ(shell::all_screens_rect_px(left_and_below), (Rect{-500, 0, 1500, 1400}));
}

TEST(ShellGeometry, FrozenAreaToGlobalPixels) {
    const std::vector<ScreenInfo> screens = {screen({0, 0, 1440, 900}, 2), screen({1440, 0, 1920, 1080}, 1)};
    const Rect area{100, 50, 301, 201};
    EXPECT_EQ(shell::frozen_area_to_global_px(area, screens[0], screens), area);
    // At scale 1 the area's pixels are points, so x is (1440 + 100) * 2 = 3080. This screen's top
    // lies 180 above the first's, so y is (50 - 180) * 2 = -260.
    EXPECT_EQ(shell::frozen_area_to_global_px(area, screens[1], screens), (Rect{3080, -260, 602, 402}));
    // No screens listed: the first screen counts as scale 1 and height 0.
    EXPECT_EQ(shell::frozen_area_to_global_px(area, screen({0, 0, 10, 10}, 2), {}), (Rect{50, 15, 151, 101}));
}

TEST(ShellGeometry, PointerInScreenPixels) {
    const ScreenInfo s = screen({0, 0, 1440, 900}, 2);
    EXPECT_EQ(shell::pointer_in_screen_px(0, 900, s), (ScreenPoint{0, 0}));
    EXPECT_EQ(shell::pointer_in_screen_px(1, 899, s), (ScreenPoint{2, 2}));
    EXPECT_EQ(shell::pointer_in_screen_px(-10, 900, s), (ScreenPoint{-20, 0}));
    // Fractions are dropped, not rounded: y is (900 - 899.6) * 2 = 0.8 and gives 0.
    EXPECT_EQ(shell::pointer_in_screen_px(0.7, 899.6, s), (ScreenPoint{1, 0}));
}

TEST(ShellGeometry, ViewSizes) {
    EXPECT_EQ(shell::view_size_px(640, 400, 2), (shell::ViewSize{1280, 800, 2.0f}));
    EXPECT_EQ(shell::view_size_px(640, 400, 0), (shell::ViewSize{640, 400, 1.0f}));
    // View sizes are rounded, unlike pointer positions: 150.375 gives 150 and 15.75 gives 16.
    EXPECT_EQ(shell::view_size_px(100.25, 10.5, 1.5), (shell::ViewSize{150, 16, 1.5f}));
    EXPECT_EQ(shell::view_size_px(-5, 10, 1), (shell::ViewSize{0, 10, 1.0f}));
}

TEST(ShellGeometry, MinimumContentSizeOfEditorAndMainWindow) {
    using Size = std::array<double, 2>;
    // The minimum is 640x440, lowered to the room given by the last two arguments. No value means
    // no resize is due: the size is large enough, short by a mere 0.3, or already above the
    // lowered minimum, as 500x300 is in 400x200.
    EXPECT_EQ(shell::enforced_content_size(500, 300, 2000, 1200), (Size{640, 440}));
    EXPECT_EQ(shell::enforced_content_size(500, 300, 600, 400), (Size{600, 400}));
    EXPECT_EQ(shell::enforced_content_size(700, 300, 2000, 1200), (Size{700, 440}));
    EXPECT_EQ(shell::enforced_content_size(640, 440, 2000, 1200), std::nullopt);
    EXPECT_EQ(shell::enforced_content_size(639.7, 440, 2000, 1200), std::nullopt);
    EXPECT_EQ(shell::enforced_content_size(500, 300, 400, 200), std::nullopt);
}

TEST(ShellGeometry, TitleBandPresses) {
    struct Case {
        float x, y, scale;
        bool left, moves, want;
    };
    const uint32_t width = 2000;
    // The band is 40 units high, 80 pixels at scale 2. The buttons take 276 pixels at one end, so
    // x = 1724 is free and 1725 is not. With the scale held to 4, the band ends at 160.
    const std::vector<Case> cases = {
        {1000, 39 * 2, 2, false, false, true},
        {1000, 45 * 2, 2, false, false, false},   // below the band
        {1000, 80, 2, false, false, false},       // exactly 40 units is outside
        {width - 10, 10, 2, false, false, false}, // over a window button
        {width - 3 * 92, 10, 2, false, false, true},
        {width - 3 * 92 + 1, 10, 2, false, false, false},
        {width - 10, 10, 2, false, true, true},   // every press moves the window
        {10, 10, 2, true, false, false},           // buttons at the left end
        {300, 10, 2, true, false, true},
        {-1, 10, 1, false, false, false},
        {2000, 10, 1, false, false, false},
        {1000, 10, std::nanf(""), false, false, true},
        {1000, 39, 0, false, false, true},          // no usable scale: 1
        {1000, 41, 0, false, false, false},
        {1000, 150, 8, false, false, true},         // clamped to 4
        {1000, 161, 8, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shell::is_title_band_press(c.x, c.y, c.scale, width, c.left, c.moves), c.want)
            << c.x << "," << c.y << " scale " << c.scale;
    }
}

TEST(ShellGeometry, PumpWaitsForTheNextTimer) {
    const std::array<uint32_t, 4> off{};
    const std::array<uint64_t, 4> zero{};
    EXPECT_DOUBLE_EQ(shell::pump_timeout_s(1000, off, zero, false), 0.5);
    EXPECT_DOUBLE_EQ(shell::pump_timeout_s(1000, off, zero, true), 0.2);
    // A timer is due at its start plus its interval: 1050 and 1006 here, so the wait is 6 ms. An
    // interval of 0 means off; counted as a timer it would be overdue and leave no wait.
    EXPECT_DOUBLE_EQ(shell::pump_timeout_s(1000, {100, 0, 0, 16}, {950, 0, 0, 990}, false), 0.006);
    EXPECT_DOUBLE_EQ(shell::pump_timeout_s(1000, {100, 0, 0, 0}, {500, 0, 0, 0}, false), 0.0);
    // A timer can stretch the wait past the idle 0.5 s, but the flag still holds it to 0.2 s.
    EXPECT_DOUBLE_EQ(shell::pump_timeout_s(1000, {0, 5000, 0, 0}, {0, 1000, 0, 0}, false), 5.0);
    EXPECT_DOUBLE_EQ(shell::pump_timeout_s(1000, {0, 5000, 0, 0}, {0, 1000, 0, 0}, true), 0.2);
}

TEST(ShellGeometry, UtcOffsetInMinutes) {
    EXPECT_EQ(shell::utc_offset_minutes(-12600), -210);
    EXPECT_EQ(shell::utc_offset_minutes(19800), 330);
    EXPECT_EQ(shell::utc_offset_minutes(0), 0);
    // Seconds are cut towards zero; rounding down would give -1.
    EXPECT_EQ(shell::utc_offset_minutes(-59), 0);
    EXPECT_EQ(shell::utc_offset_minutes(3599), 59);
}

TEST(ShellGeometry, RecordingAreaPicksTheDisplayAndAnEvenSize) {
    const std::vector<ScreenInfo> one = {screen({0, 0, 1440, 900}, 1, {}, 7)};
    // Odd pixel sizes lose one pixel while the area in points keeps 301x201. A width of 1 would
    // become 0, hence the error in the next call.
    auto plan = shell::plan_recording_area(Rect{10, 20, 301, 201}, one, one[0]);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->display.display_id, 7u);
    EXPECT_EQ(plan->points, (Frame{10, 20, 301, 201}));
    EXPECT_EQ(plan->width_px, 300u);
    EXPECT_EQ(plan->height_px, 200u);

    const auto empty = shell::plan_recording_area(Rect{10, 20, 1, 200}, one, one[0]);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "empty recording area");

    // A first screen at scale 2 and a second one at scale 1 to its right.
    const std::vector<ScreenInfo> two = {screen({0, 0, 1440, 900}, 2, {}, 1), screen({1440, 0, 1920, 1080}, 1, {}, 2)};
    // The centre x, 3080 + 301 = 3381, is past the first screen's 2880 pixels, so the second
    // display wins over the one passed as fallback. Its x in points is 3080 / 2 - 1440 = 100.
    plan = shell::plan_recording_area(Rect{3080, -260, 602, 402}, two, two[0]);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->display.display_id, 2u);
    EXPECT_EQ(plan->points, (Frame{100, 50, 301, 201}));
    EXPECT_EQ(plan->width_px, 300u);
    EXPECT_EQ(plan->height_px, 200u);

    // On the first screen at scale 2 the pixel size stays as it came.
    plan = shell::plan_recording_area(Rect{200, 100, 602, 402}, two, two[1]);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->display.display_id, 1u);
    EXPECT_EQ(plan->width_px, 602u);
    EXPECT_EQ(plan->height_px, 402u);

    // A centre on no screen falls back to the screen under the pointer.
    plan = shell::plan_recording_area(Rect{-5000, 0, 100, 100}, two, two[1]);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->display.display_id, 2u);
}

TEST(ShellGeometry, RecordingFileNames) {
    EXPECT_EQ(shell::recording_path("/r", 1700000000, false), "/r/Recording-1700000000.mp4");
    EXPECT_EQ(shell::recording_path("/r", 5, true), "/r/Recording-5.gif");
    EXPECT_EQ(shell::recording_path("/r", -3, false), "/r/Recording-0.mp4");
}

TEST(ShellGeometry, ScrollCaptureTurnsTheWheelAtTheAreaCentre) {
    const auto plan = shell::plan_scroll(Rect{200, 100, 800, 1000}, 2);
    EXPECT_EQ(plan.area, (Frame{100, 50, 400, 500}));
    EXPECT_DOUBLE_EQ(plan.point_x, 300);
    EXPECT_DOUBLE_EQ(plan.point_y, 300);
    // The wheel value is minus four fifths of the height in points: 500 gives -400 and 5 gives -4.
    EXPECT_EQ(plan.wheel, -400);
    EXPECT_EQ(shell::plan_scroll(Rect{0, 0, 10, 5}, 1).wheel, -4);
}

}  // namespace
