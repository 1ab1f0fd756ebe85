// Layouts and colour choices of the shared widgets.
#include <gtest/gtest.h>

#include "core/raster/font.hpp"
#include "core/widgets/widgets.hpp"
#include "tests/support/printers.hpp"

namespace {

float width_in(FontId id, std::string_view text, float size) { return font::embedded_font(id).text_width(text, size); }

}  // namespace

TEST(Widgets, ButtonColors) {
    const Palette& p = Palette::kLight;
    struct Case {
        ButtonState st;
        Color bg, fg;
    };
    const Case cases[] = {
        {{}, 0, p.text},
        {{.hover = true}, p.control_hover, p.text},
        {{.pressed = true, .selected = true}, p.control_pressed, p.accent},
        {{.selected = true}, p.accent_soft, p.accent},
        {{.hover = true, .selected = true, .alt_text = true}, p.accent_soft, p.text_secondary},
        {{.primary = true}, p.accent, p.on_accent},
        {{.hover = true, .primary = true}, p.accent_hover, p.on_accent},
        {{.danger = true}, 0xFFFF3B30, 0xFFFFFFFF},
        {{.hover = true, .danger = true}, 0xFFFF4B41, 0xFFFFFFFF},
        {{.pressed = true, .primary = true, .danger = true}, 0xFFFF4B41, 0xFFFFFFFF},
        {{.hover = true, .pressed = true, .selected = true, .primary = true, .disabled = true, .danger = true}, 0, p.text_dim},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto c = widgets::button_colors(cases[i].st, p);
        EXPECT_EQ(c.background, cases[i].bg) << i;
        EXPECT_EQ(c.text, cases[i].fg) << i;
    }
}

TEST(Widgets, PlaceTip) {
    struct Case {
        Rect anchor;
        int32_t ww, wh;
        float s;
        Rect want;
    };
    // Text 50 px wide: at scale 1 the bubble is 74 x 30.
    const Case cases[] = {
        {{100, 100, 40, 20}, 800, 600, 1, {83, 128, 74, 30}},   // below, centred
        {{100, 570, 40, 20}, 800, 600, 1, {83, 532, 74, 30}},   // above near the bottom
        {{100, 10, 40, 590}, 800, 600, 1, {83, 0, 74, 30}},     // above, raised to 0
        {{0, 100, 40, 60}, 800, 600, 1, {48, 115, 74, 30}},     // beside a tall control at the left edge
        {{0, 100, 10, 20}, 800, 600, 1, {4, 128, 74, 30}},      // short control at the left: margin
        {{790, 100, 10, 20}, 800, 600, 1, {722, 128, 74, 30}},  // right limit
        {{10, 100, 10, 20}, 50, 600, 1, {4, 128, 74, 30}},      // window narrower than the bubble
        {{10, 100, 10, 20}, 0, 0, 1, {4, 62, 74, 30}},          // no window at all
        {{200, 100, 40, 20}, 800, 600, 2, {171, 136, 98, 60}},  // scale 2: 48 + 50 wide
    };
    for (const auto& c : cases) EXPECT_EQ(widgets::place_tip(c.anchor, c.ww, c.wh, 50.0f, c.s), c.want) << to_debug_text(c.anchor);
}

TEST(Widgets, DialogLayout) {
    const Rect area{0, 0, 800, 600};
    Dialog d;
    d.main_label = "Continue";
    d.button_a = "Skip for now";
    d.button_b = "Pick my own keys";
    const auto items = d.layout(area, 1.0f);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0], (DialogItem{3, {334, 198, 132, 132}}));  // picture area, no keys
    EXPECT_EQ(items[1], (DialogItem{1, {220, 424, 360, 84}}));   // a short label keeps the 360 minimum
    const int32_t wb = static_cast<int32_t>(width_in(FontId::Regular, d.button_b, 18) + 32);
    const int32_t wa = static_cast<int32_t>(width_in(FontId::Regular, d.button_a, 18) + 32);
    const int32_t x0 = (800 - (wb + 24 + wa)) / 2;
    EXPECT_EQ(items[2], (DialogItem{4, {x0, 528, wb, 44}}));
    EXPECT_EQ(items[3], (DialogItem{2, {x0 + wb + 24, 528, wa, 44}}));

    // The picture area does not react; key caps do.
    EXPECT_EQ(d.hit_test(area, 1, 400, 264), std::nullopt);
    EXPECT_EQ(d.hit_test(area, 1, 400, 430), 1u);
    EXPECT_EQ(d.hit_test(area, 1, x0 + 1.9f, 528), 4u);
    EXPECT_EQ(d.hit_test(area, 1, x0 - 0.5f, 528), std::nullopt);  // -0.5 truncates to x0 - 0
    d.keys = std::vector<std::string>{"Cmd", "Shift", "4"};
    EXPECT_EQ(d.hit_test(area, 1, 400, 264), 3u);
    const auto with_keys = d.layout(area, 1.0f);
    int32_t w = 2 * 16;
    for (const auto& k : *d.keys) w += static_cast<int32_t>(std::max(width_in(FontId::Bold, k, 34) + 56, 104.0f));
    EXPECT_EQ(with_keys[0], (DialogItem{3, {(800 - w) / 2, 264 - 52, w, 104}}));

    // Empty keys list: a row of width 0. Without a main button the small ones stay put.
    d.keys = std::vector<std::string>{};
    d.main_label.clear();
    const auto bare = d.layout(area, 1.0f);
    ASSERT_EQ(bare.size(), 3u);
    EXPECT_EQ(bare[0].rect, (Rect{400, 212, 0, 104}));
    EXPECT_EQ(bare[1].rect.y, 528);
    EXPECT_EQ(d.hit_test(area, 1, 400, 430), std::nullopt);

    // A long main label is cut to the area less 48.
    d.main_label = std::string(80, 'W');
    EXPECT_EQ(d.layout(area, 1.0f)[1].rect, (Rect{24, 424, 752, 84}));
}

TEST(Widgets, TileGridLayout) {
    const auto seven = TileGrid::layout({0, 0, 1000, 700}, 7, 1.0f);
    EXPECT_EQ(seven.header, (Rect{16, 16, 968, 48}));
    EXPECT_EQ(seven.footer, (Rect{420, 636, 160, 48}));
    const std::vector<Rect> six = {{16, 167, 312, 175},  {344, 167, 312, 175}, {672, 167, 312, 175},
                                   {16, 358, 312, 175}, {344, 358, 312, 175}, {672, 358, 312, 175}};
    EXPECT_EQ(seven.tiles, six);

    const auto two = TileGrid::layout({0, 0, 1000, 700}, 2, 1.0f);
    EXPECT_EQ(two.tiles, (std::vector<Rect>{{172, 260, 320, 180}, {508, 260, 320, 180}}));

    // Wide and short: the height limits the tiles, width follows as th * 16 / 9.
    const auto wide = TileGrid::layout({10, 20, 2000, 300}, 3, 1.0f);
    EXPECT_EQ(wide.tiles.front(), (Rect{622, 100, 248, 140}));

    EXPECT_TRUE(TileGrid::layout({0, 0, 1000, 700}, 0, 1.0f).tiles.empty());
    // A tiny area still gives tiles of at least 1 x 1.
    for (const Rect& r : TileGrid::layout({0, 0, 10, 10}, 4, 2.0f).tiles) EXPECT_TRUE(r.w >= 1 && r.h >= 1);
}

TEST(Widgets, IsNotGifPath) {
    const std::pair<std::string_view, bool> cases[] = {
        {"a.gif", false}, {"clip.GIF", false}, {".gif", false}, {"x.GiF", false}, {"gif", true}, {"", true},
        {"a.gifx", true}, {"a.png", true},     {"agif", true},  {"a.gi", true},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(widgets::is_not_gif_path(name), want) << name;
}
