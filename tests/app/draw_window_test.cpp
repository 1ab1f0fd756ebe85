// The window frame as a person sees it: scale clamping, the see-through
// overlay window, the title bar's buttons and hover, the toast and its action,
// and frames of awkward sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/app/app_screen_geometry.hpp"
#include "core/app/draw_window.hpp"
#include "core/base/num.hpp"
#include "core/ui/video_bar.hpp"
#include "tests/support/app_fixture.hpp"

// Its own namespace: the test program may be compiled as one translation
// unit with the other files of its folder, whose helpers share these names.
namespace draw_window_test {

namespace {

// Each test gets its own app on a fake platform. platform has to stay declared above app, because
// members are built in declaration order and app is made from it. The light theme is fixed here so
// that pixel checks can name colours of Palette::kLight; the toast test switches themes itself.
struct DrawWindow : ::testing::Test {
    test::FakePlatform platform;
    App app = test::new_app(platform);

    DrawWindow() {
        app.theme = Theme::Light;
        // The library's search caret blinks by the wall clock: two draws
        // compared pixel for pixel must not straddle a blink.
        app.wall_clock_ms = [] { return int64_t{1'700'000'000'000}; };
    }

    // Records the window's size and scale in the app, then paints that window into a frame of the
    // same size. The size stays recorded afterwards, so a later layout query sees the last drawn
    // one.
    Image draw(uint8_t slot, uint32_t w, uint32_t h, float scale) {
        app.windows[slot] = WindowSize{w, h, scale};
        Image frame = Image::create(w, h);
        // The frame starts as an opaque colour that the tests never expect. A pixel the drawing
        // leaves untouched then shows up as wrong instead of passing as cleared or as background.
        std::fill(frame.pixels.begin(), frame.pixels.end(), 0xFF123456u);
        screens::draw_window(app, slot, frame);
        return frame;
    }
};

// Counts exact matches of c inside r, so blended glyph edges are not counted. The rectangle is
// half open: {354, 0, 46, 40} covers columns 354 to 399 and rows 0 to 39.
size_t count_colour(const Image& img, Rect r, Color c) {
    size_t n = 0;
    // Both axes are clipped to the image before reading, so a rectangle that hangs over an edge
    // counts just its visible part, and one that is wholly outside or empty gives 0.
    for (int32_t y = std::max(0, r.y); y < std::min<int32_t>(r.y + r.h, static_cast<int32_t>(img.height)); ++y)
        for (int32_t x = std::max(0, r.x); x < std::min<int32_t>(r.x + r.w, static_cast<int32_t>(img.width)); ++x)
            if (img.get(static_cast<uint32_t>(x), static_cast<uint32_t>(y)) == c) ++n;
    return n;
}

// Two rules meet here. Zero, negative, infinite and NaN scales fall back to 1, while finite
// positive ones are clamped to 0.5 to 4. Infinity therefore draws as 1 and not as 4, but 7 draws
// as 4 and 0.2 as 0.5.
TEST_F(DrawWindow, ScalesOutsideTheRangeDrawLikeTheNearestAllowedOne) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float given;
        float drawn_as;
    } cases[] = {{0.0f, 1.0f}, {-2.0f, 1.0f}, {inf, 1.0f}, {nan, 1.0f}, {0.1f, 0.5f}, {0.2f, 0.5f}, {7.0f, 4.0f},
                 {10.0f, 4.0f}};
    for (const auto& c : cases) {
        for (const uint8_t slot : {window_slot::editor, window_slot::main}) {
            // Whole frames are compared, so a scale that was corrected in one place but used raw
            // in another would still show.
            const Image expected = draw(slot, 400, 300, c.drawn_as);
            EXPECT_EQ(draw(slot, 400, 300, c.given), expected) << "scale " << c.given << " slot " << int{slot};
        }
    }
}

// No overlay state is set, and draw hands over an opaque frame. Zero in each pixel therefore
// proves that drawing clears the frame itself instead of leaving it as it came.
TEST_F(DrawWindow, OverlayWindowWithoutAnOverlayIsFullySeeThrough) {
    const Image frame = draw(window_slot::overlay, 64, 32, 1.0f);
    for (const uint32_t p : frame.pixels) ASSERT_EQ(p, 0u);
}

TEST_F(DrawWindow, TitleBarHasPanelLineAndButtonsAtTheRight) {
    const Palette& p = Palette::kLight;
    const Image frame = draw(window_slot::editor, 400, 200, 1.0f);
    // At scale 1 the bar takes rows 0 to 39. Column 200 lies left of the three 46-pixel buttons,
    // which start at 400 - 138 = 262, so no button can affect these three probes.
    EXPECT_EQ(frame.get(200, 5), p.panel);
    EXPECT_EQ(frame.get(200, 39), p.border);  // the bottom line
    EXPECT_EQ(frame.get(200, 40), p.background);
    // Close at the right edge: its cross has text-coloured pixels, the title's none there.
    EXPECT_GT(count_colour(frame, Rect{354, 0, 46, 40}, p.text), 0u);
    // Without a hover the close button must not carry its warning colour.
    EXPECT_EQ(count_colour(frame, Rect{354, 0, 46, 40}, p.alert), 0u);
}

TEST_F(DrawWindow, HoveredCloseIsWhiteOnAlertAndHoveredMinimiseTakesTheHoverColour) {
    const Palette& p = Palette::kLight;
    // Hover values count the buttons from minimise to close: 1 is minimise and 3 is close.
    app.title_hover[window_slot::editor] = 3;
    Image frame = draw(window_slot::editor, 400, 200, 1.0f);
    // Column 356, row 2 is just inside the close button's corner, clear of the cross in its
    // middle, so it shows the button's fill.
    EXPECT_EQ(frame.get(356, 2), p.alert);
    EXPECT_GT(count_colour(frame, Rect{354, 0, 46, 40}, 0xFFFFFFFF), 0u);
    app.title_hover[window_slot::editor] = 1;
    frame = draw(window_slot::editor, 400, 200, 1.0f);
    // Minimise is the leftmost of the three: 400 - 3 * 46 = 262, and the probe sits one pixel
    // further in. The close button must be back to the plain panel colour once the hover has
    // moved.
    EXPECT_EQ(frame.get(400 - 3 * 46 + 1, 2), p.control_hover);
    EXPECT_EQ(frame.get(356, 2), p.panel);
}

// At scale 2 a button is 92 pixels wide and the bar 80 high, so the middle button covers columns
// 216 to 307. The two frames are compared inside that area alone, which ties the difference to
// that button's glyph.
TEST_F(DrawWindow, MaximisedWindowShowsTheRestoreGlyph) {
    const Image normal = draw(window_slot::editor, 400, 200, 2.0f);
    app.maximised[window_slot::editor] = true;
    const Image restored = draw(window_slot::editor, 400, 200, 2.0f);
    size_t differ = 0;
    for (int32_t y = 0; y < 80; ++y)
        for (int32_t x = 400 - 4 * 46; x < 400 - 2 * 46; ++x)
            if (normal.get(static_cast<uint32_t>(x), static_cast<uint32_t>(y)) !=
                restored.get(static_cast<uint32_t>(x), static_cast<uint32_t>(y)))
                ++differ;
    // A handful of changed pixels would not make a different glyph, hence a floor of more than 10.
    EXPECT_GT(differ, 10u);
}

TEST_F(DrawWindow, ButtonsAtTheLeftPutCloseFirstAndMoveTheTitle) {
    const Palette& p = Palette::kLight;
    app.buttons_left = true;
    // The hover value 3 still means close when the buttons are at the left; just its place
    // changes, to columns 0 to 45.
    app.title_hover[window_slot::main] = 3;
    app.main_screen = MainScreen::Settings;
    const Image frame = draw(window_slot::main, 600, 400, 1.0f);
    EXPECT_EQ(frame.get(2, 2), p.alert);
    // The title starts at 3 buttons plus 16 units.
    int32_t first = -1;
    // Looks column by column from the end of the buttons for the first pixel that is not
    // panel-coloured. Stopping at row 37 keeps the bar's bottom line at row 39 out of it, which
    // would otherwise match at once.
    for (int32_t x = 3 * 46; x < 400 && first < 0; ++x)
        for (int32_t y = 0; y < 38; ++y)
            if (frame.get(static_cast<uint32_t>(x), static_cast<uint32_t>(y)) != p.panel) {
                first = x;
                break;
            }
    // The title should start at 138 + 16 = 154. Accepting 153 to 157 leaves room for a soft glyph
    // edge on the left and for the first letter's own side gap.
    EXPECT_GE(first, 3 * 46 + 16 - 1);
    EXPECT_LE(first, 3 * 46 + 16 + 3);
}

TEST_F(DrawWindow, HiddenWindowButtonsLeaveTheBarPlain) {
    app.hide_window_buttons = true;
    const Image frame = draw(window_slot::editor, 400, 200, 1.0f);
    // The area spans the place of the three buttons, from column 260 to the right edge, and leaves
    // out the bottom line. All 5320 pixels must be plain panel.
    EXPECT_EQ(count_colour(frame, Rect{260, 0, 140, 38}, Palette::kLight.panel), 140u * 38u);
}

// The toast is drawn in reverse: its body takes the theme's text colour, so its label needs the
// accent made for the opposite background.
TEST_F(DrawWindow, ToastShowsItsActionInTheOtherThemesAccent) {
    const struct {
        const char* what;
        Theme theme;
        Color label;
    } cases[] = {{"light", Theme::Light, 0xFFFF6B61}, {"dark", Theme::Dark, 0xFFC21F16}};
    for (const auto& c : cases) {
        app.theme = c.theme;
        app.now = 0;
        // The third argument makes this an undo toast, which gives the banner a button.
        app.set_toast(window_slot::main, "Deleted", true);
        app.main_screen = MainScreen::Settings;
        // banner_of works from the recorded window size, and it is asked here before draw has
        // recorded one.
        app.windows[window_slot::main] = WindowSize{600, 400, 1.0f};
        const auto banner = app_screens::banner_of(app, window_slot::main);
        ASSERT_TRUE(banner && banner->button) << c.what;
        // The toast is 44 high and keeps 24 free below it: 400 - 24 - 44 = 332.
        EXPECT_EQ(banner->rect.y, 400 - 24 - 44);
        const Image frame = draw(window_slot::main, 600, 400, 1.0f);
        EXPECT_GT(count_colour(frame, *banner->button, c.label), 5u) << c.what;
        const Palette p = Palette::for_theme(c.theme, false);
        // Two rows below the top edge is above the text, and near the middle is away from the
        // corners, so this pixel shows the toast's body.
        EXPECT_EQ(frame.get(static_cast<uint32_t>(banner->rect.x + banner->rect.w / 2 - 30),
                            static_cast<uint32_t>(banner->rect.y + 2)),
                  p.text)
            << c.what;
    }
}

// The reasons for an action are added one at a time without clearing the earlier ones, so each
// step proves that the new one outranks those already set: retry, then undo, then a full disk,
// then a download.
TEST_F(DrawWindow, ToastActionLabelsFollowTheirOrder) {
    app.windows[window_slot::main] = WindowSize{600, 400, 1.0f};
    app.set_toast(window_slot::main, "Something happened");
    // The banner is worked out anew on each call, because its label follows from the toast's
    // present fields.
    const auto label = [&] { return std::string(app_screens::banner_of(app, window_slot::main)->button_label); };
    EXPECT_EQ(label(), "");
    // A plain toast has neither a label nor a button area.
    EXPECT_FALSE(app_screens::banner_of(app, window_slot::main)->button);
    app.toast->retry = 1;
    EXPECT_EQ(label(), "Try again");
    app.toast->undo = true;
    EXPECT_EQ(label(), "Undo");
    app.toast->disk_full = true;
    EXPECT_EQ(label(), "Free up space");
    app.toast->download = "2.0";
    EXPECT_EQ(label(), "Download");
    EXPECT_TRUE(app_screens::banner_of(app, window_slot::main)->button);
}

// A toast belongs to one window. The editor's frame must stay identical while the main window has
// a toast, and must change once the toast is its own.
TEST_F(DrawWindow, ToastOfAnotherWindowIsNotDrawn) {
    app.main_screen = MainScreen::Settings;
    const Image without = draw(window_slot::editor, 500, 300, 1.0f);
    app.set_toast(window_slot::main, "Tags saved");
    EXPECT_FALSE(app_screens::banner_of(app, window_slot::editor));
    EXPECT_EQ(draw(window_slot::editor, 500, 300, 1.0f), without);
    app.set_toast(window_slot::editor, "Saved");
    EXPECT_NE(draw(window_slot::editor, 500, 300, 1.0f), without);
}

TEST_F(DrawWindow, ToastSitsHigherWhileALibraryItemIsSelected) {
    app.windows[window_slot::main] = WindowSize{800, 600, 2.0f};
    app.set_toast(window_slot::main, "Copied");
    // At scale 2 the toast is 88 high with a gap of 48, which gives 464. With an item selected the
    // gap grows to 208, or 104 units, which gives 304.
    EXPECT_EQ(app_screens::banner_of(app, window_slot::main)->rect.y, 600 - 48 - 88);
    app.library_view.selected = 1;
    EXPECT_EQ(app_screens::banner_of(app, window_slot::main)->rect.y, 600 - 208 - 88);
    EXPECT_FALSE(app_screens::banner_of(app, window_slot::main)->button);
}

TEST_F(DrawWindow, EditorWindowShowsAnOpenVideoUnderTheTitleBar) {
    VideoSession video;
    video.path = "/lib/1.mp4";
    video.edit = VideoEdit::create(1168, 546, 11040, false);
    Image picture = Image::create(1168, 546);
    // With one flat grey, the preview shows the same colour however the picture is scaled to fit,
    // so a single probe is enough.
    std::fill(picture.pixels.begin(), picture.pixels.end(), 0xFF808080u);
    video.set_frame(std::move(picture));
    app.video = std::move(video);
    // With no picture editor present, the window has just the video to show.
    app.editor.reset();

    const Image frame = draw(window_slot::editor, 1200, 840, 1.0f);
    // The video area is what remains below the 40-pixel title bar, 840 - 40 = 800 high. The
    // rectangle passed here has to match the one used for drawing, or the probe misses the
    // picture.
    const Rect preview = ui::video_bar::layout({0, 40, 1200, 800}, 1.0f).frame_area;
    EXPECT_EQ(frame.get(static_cast<uint32_t>(preview.x + 100), static_cast<uint32_t>(preview.y + 100)), 0xFF808080u);
    EXPECT_EQ(frame.get(600, 5), Palette::kLight.panel);  // the title bar over the video editor
    EXPECT_EQ(frame.get(600, 39), Palette::kLight.border);
}

// The test is mainly that each call returns: sizes with a zero side, a single pixel, and very wide
// or very narrow frames meet scales below, inside and above the allowed range. The long toast adds
// text that cannot fit.
TEST_F(DrawWindow, AwkwardFrameSizesAndScalesDrawWithoutHarm) {
    app.set_toast(window_slot::main, "A toast with a rather long text that is wider than small windows", true);
    const MainScreen screens[] = {MainScreen::Library, MainScreen::Settings,  MainScreen::Keys,   MainScreen::Setup,
                                  MainScreen::Permission, MainScreen::TimedShots, MainScreen::Presets};
    const struct {
        uint32_t w, h;
    } sizes[] = {{0, 0}, {1, 1}, {0, 50}, {50, 0}, {16384, 24}, {3, 700}};
    for (const float scale : {0.1f, 1.0f, 10.0f}) {
        for (const auto& size : sizes) {
            for (const MainScreen screen : screens) {
                app.main_screen = screen;
                // The library view and the recording bar hold a scale of their own besides the
                // window's, so the extreme value is put there too.
                app.library_view.scale = scale;
                draw(window_slot::main, size.w, size.h, scale);
            }
            app.rec_bar.scale = scale;
            draw(window_slot::recording_bar, size.w, size.h, scale);
            draw(window_slot::editor, size.w, size.h, scale);
            const Image overlay = draw(window_slot::overlay, size.w, size.h, scale);
            // An empty frame must stay empty, and the others must keep their size: 3 by 700 stays
            // 2100 pixels.
            EXPECT_EQ(overlay.pixels.size(), size_t{size.w} * size.h);
        }
    }
}

}  // namespace

}  // namespace draw_window_test
