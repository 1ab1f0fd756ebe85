// The button painters: icon placement and which background a state gets.
#include <gtest/gtest.h>

#include "core/ui/widgets.hpp"

TEST(WidgetsDraw, TileIconSize) {
    for (float s : {1.0f, 2.0f}) {
        const auto tall = widgets::tile_icon_place(Rect{0, 0, 80, static_cast<int32_t>(60 * s)}, true, s);
        EXPECT_FLOAT_EQ(tall.size, 24 * s);  // h - 23s = 37s exceeds 24s
        EXPECT_FLOAT_EQ(tall.x, (80 - 24 * s) / 2);
        EXPECT_FLOAT_EQ(tall.y, (60 * s - 24 * s - 17 * s) / 2);
        const auto short_one = widgets::tile_icon_place(Rect{0, 0, 80, static_cast<int32_t>(30 * s)}, true, s);
        EXPECT_FLOAT_EQ(short_one.size, 14 * s);  // h - 23s = 7s, raised to the minimum
        const auto mid = widgets::tile_icon_place(Rect{10, 20, 80, static_cast<int32_t>(40 * s)}, true, s);
        EXPECT_FLOAT_EQ(mid.size, 17 * s);
        const auto bare = widgets::tile_icon_place(Rect{10, 20, 80, static_cast<int32_t>(30 * s)}, false, s);
        EXPECT_FLOAT_EQ(bare.size, 24 * s);
        EXPECT_FLOAT_EQ(bare.y, 20 + (30 * s - 24 * s) / 2);
    }
}

TEST(WidgetsDraw, PillBackgrounds) {
    const Palette& p = Palette::kDark;
    const Color paper = 0xFF808080;
    auto pill_corner = [&](const ButtonState& st) {
        Image img = Image::create(200, 40);
        std::fill(img.pixels.begin(), img.pixels.end(), paper);
        Canvas canvas{img};
        widgets::draw_pill_button(canvas, Rect{0, 0, 200, 40}, 30, "Done", st, 1.0f, p);
        return img.get(12, 20);  // inside the rounded end, clear of icon and label
    };
    EXPECT_EQ(pill_corner({}), p.control);                    // plain: the control background
    EXPECT_EQ(pill_corner({.hover = true}), p.control_hover);
    EXPECT_EQ(pill_corner({.primary = true}), p.accent);
    EXPECT_EQ(pill_corner({.hover = true, .disabled = true}), paper);  // disabled: no background
    EXPECT_EQ(pill_corner({.danger = true}), p.danger);

    // A tile without a background leaves the paper; a selected one is filled.
    auto tile_corner = [&](const ButtonState& st) {
        Image img = Image::create(80, 60);
        std::fill(img.pixels.begin(), img.pixels.end(), paper);
        Canvas canvas{img};
        widgets::draw_tile_button(canvas, Rect{0, 0, 80, 60}, 4, "Arrow", st, 1.0f, p);
        return img.get(20, 4);
    };
    EXPECT_EQ(tile_corner({}), paper);
    EXPECT_EQ(tile_corner({.selected = true}), p.accent_soft);
}

TEST(WidgetsDraw, LabelsAreDrawnCentred) {
    // The label's ink is centred on the button within a pixel or two.
    Image img = Image::create(200, 60);
    Canvas canvas{img};
    widgets::draw_tile_button(canvas, Rect{0, 0, 200, 60}, 33, "Record", ButtonState{}, 1.0f, Palette::kLight);
    uint32_t lo = 200, hi = 0;
    for (uint32_t y = 45; y < 60; ++y)
        for (uint32_t x = 0; x < 200; ++x)
            if (img.get(x, y) >> 24) lo = std::min(lo, x), hi = std::max(hi, x);
    ASSERT_LT(lo, hi);
    EXPECT_NEAR((lo + hi + 1) / 2.0, 100.0, 2.0);
}
