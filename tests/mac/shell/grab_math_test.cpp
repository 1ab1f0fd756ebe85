/*
 * Checks the drawing of a pointer arrow into a picture and the choice of windows from a list. The
 * arrow is painted on plain grey, so a changed pixel belongs to it, and a helper turns those
 * pixels into a box. The window test feeds a made-up list through the filter and compares names
 * and pixel rectangles.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "mac/shell/grab_math.hpp"

namespace {

// The bounding box of the pixels the arrow changed in a grey picture.
Rect arrow_box(const Image& img) {
    // Right stays -1 if no pixel differs, and that marks the empty result.
    int32_t left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
    for (uint32_t y = 0; y < img.height; ++y) {
        for (uint32_t x = 0; x < img.width; ++x) {
            if (img.get(x, y) == 0xFF808080u) continue;
            left = std::min<int32_t>(left, x);
            top = std::min<int32_t>(top, y);
            right = std::max<int32_t>(right, x);
            bottom = std::max<int32_t>(bottom, y);
        }
    }
    if (right < 0) return Rect{};
    return Rect{left, top, right - left + 1, bottom - top + 1};
}

Image grey(uint32_t w, uint32_t h) {
    Image img = Image::create(w, h);
    std::fill(img.pixels.begin(), img.pixels.end(), 0xFF808080u);
    return img;
}

TEST(ShellGrab, ThePointerArrowScalesWithThePixelDensity) {
    struct Case {
        uint32_t picture_width;  // of a display 100 points wide
        Rect want;
    };
    // The arrow is 11x17 cells with its tip at 10,20 points. At 150 pixels the tip falls on 15,30,
    // but a cell is a whole number of pixels, so 1.5 becomes 2 and the box 22x34.
    const std::vector<Case> cases = {
        {100, {10, 20, 11, 17}},
        {200, {20, 40, 22, 34}},
        {150, {15, 30, 22, 34}},  // 1.5 pixels per point: cells of 2
    };
    for (const Case& c : cases) {
        Image img = grey(c.picture_width, c.picture_width);
        screen_grab::draw_pointer_at(img, shell::Frame{0, 0, 100, 100}, 10, 20);
        EXPECT_EQ(arrow_box(img), c.want) << c.picture_width;
    }
}

TEST(ShellGrab, TheArrowIsBlackWithAWhiteInsideAndClipped) {
    Image img = grey(40, 40);
    // The display starts at 100,100, so its origin is subtracted and the tip lands on pixel 0,0.
    screen_grab::draw_pointer_at(img, shell::Frame{100, 100, 40, 40}, 100, 100);
    EXPECT_EQ(img.get(0, 0), 0xFF000000u);
    EXPECT_EQ(img.get(1, 2), 0xFFFFFFFFu);
    EXPECT_EQ(img.get(3, 12), 0xFF808080u);  // the gap in row 12
    EXPECT_EQ(img.get(7, 16), 0xFF000000u);

    Image clipped = grey(10, 10);
    screen_grab::draw_pointer_at(clipped, shell::Frame{0, 0, 10, 10}, 8, 8);
    EXPECT_EQ(arrow_box(clipped), (Rect{8, 8, 2, 2}));
    Image outside = grey(10, 10);
    screen_grab::draw_pointer_at(outside, shell::Frame{0, 0, 10, 10}, -50, 3);
    EXPECT_EQ(arrow_box(outside), Rect{});
}

TEST(ShellGrab, OnlyOtherApplicationsOrdinaryWindowsAreListed) {
    using screen_grab::ListedWindow;
    // At least 8 pixels are needed each way: at scale 2, 3.5 points give 7 and fail, 4 give 8 and
    // pass. Lying off the display is no reason to drop a window, as the one at -200 shows.
    const std::vector<ListedWindow> listed = {
        {0, 10, shell::Frame{100, 50, 400, 300}, "Editor"},
        {0, 99, shell::Frame{0, 0, 400, 300}, "Vorlanta"},  // this process
        {25, 10, shell::Frame{0, 0, 400, 300}, "Menu"},     // another layer
        {0, 11, std::nullopt, "No bounds"},
        {0, 12, shell::Frame{0, 0, 3.5, 100}, "Thin"},      // 7 pixels wide at scale 2
        {0, 13, shell::Frame{-200, 0, 4, 4}, "Small"},      // 8 x 8 pixels
        {-1, 14, shell::Frame{0, 0, 100, 100}, "No layer"},
    };
    const shell::ScreenInfo display{{0, 0, 1440, 900}, {0, 0, 1440, 900}, 2, 1};
    const auto windows = screen_grab::frozen_windows(listed, 99, display, 900);
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].name, "Editor");
    EXPECT_EQ(windows[0].rect, (Rect{200, 100, 800, 600}));
    EXPECT_EQ(windows[1].name, "Small");
    EXPECT_EQ(windows[1].rect, (Rect{-400, 0, 8, 8}));

    // On a second display to the right, coordinates count from its top-left.
    const shell::ScreenInfo second{{1440, -180, 1920, 1080}, {1440, -180, 1920, 1080}, 1, 2};
    // The display's top is 900 - (-180 + 1080) = 0, so y stays 50 while x loses 1440.
    const auto there = screen_grab::frozen_windows(listed, 99, second, 900);
    ASSERT_FALSE(there.empty());
    EXPECT_EQ(there[0].rect, (Rect{100 - 1440, 50, 400, 300}));
}

}  // namespace
