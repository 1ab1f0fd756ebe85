// The button painters: icon placement and which background a state gets.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/raster/font.hpp"
#include "core/widgets/widgets.hpp"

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

TEST(WidgetsDraw, TipBubble) {
    const Palette& p = Palette::kLight;
    auto draw = [&](std::string_view text) {
        Image img = Image::create(300, 120);
        std::fill(img.pixels.begin(), img.pixels.end(), p.background);
        Canvas canvas{img};
        widgets::draw_tip(canvas, Rect{100, 20, 40, 20}, text, 300, 120, 1.0f, p);
        return img;
    };
    const Image none = draw("");
    EXPECT_TRUE(std::all_of(none.pixels.begin(), none.pixels.end(), [&](uint32_t c) { return c == p.background; }));

    const Image img = draw("Copy");
    const float tw = font::embedded_font(FontId::Regular).text_width("Copy", 13);
    const Rect r = widgets::place_tip(Rect{100, 20, 40, 20}, 300, 120, tw, 1.0f);
    EXPECT_EQ(img.get(r.x + 4, r.y + r.h / 2), p.text);             // the bubble, left of the text
    EXPECT_NE(img.get(r.x + r.w / 2, r.y + r.h + 3), p.background);  // its shadow below
    EXPECT_EQ(img.get(r.x + r.w / 2, r.y + r.h + 40), p.background);
    // The text shows inside the bubble.
    bool text_ink = false;
    for (int32_t x = r.x + 8; x < r.x + r.w - 8; ++x) text_ink |= img.get(x, r.y + r.h / 2) != p.text;
    EXPECT_TRUE(text_ink);
}
