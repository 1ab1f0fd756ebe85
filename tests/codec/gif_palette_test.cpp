#include "core/codec/gif_palette.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using gif::build_palette;
using gif::GifPalette;

// Distinct colours that all fall into the RGB565 bin of `base` (its low bits vary).
std::vector<uint32_t> colors_in_bin(uint32_t base, size_t n) {
    std::vector<uint32_t> out;
    for (uint32_t r = 0; r < 8 && out.size() < n; ++r)
        for (uint32_t g = 0; g < 4 && out.size() < n; ++g)
            for (uint32_t b = 0; b < 8 && out.size() < n; ++b) out.push_back(base | r << 16 | g << 8 | b);
    return out;
}

TEST(GifPalette, ExactModeKeepsFirstAppearanceOrder) {
    const GifPalette empty = build_palette({});
    EXPECT_TRUE(empty.exact());
    EXPECT_TRUE(empty.colors.empty());

    const std::vector<uint32_t> in = {0x050505, 0x050505, 0x030303, 0x050505, 0x090909, 0x030303};
    const GifPalette p = build_palette(in);
    ASSERT_TRUE(p.exact());
    EXPECT_EQ(p.colors, (std::vector<uint32_t>{0x050505, 0x030303, 0x090909}));
    EXPECT_EQ(p.index_of(0x090909), 2);
    EXPECT_EQ(p.index_of(0xFF030303), 1);  // alpha plays no part

    std::vector<uint32_t> many;
    for (uint32_t i = 0; i < 255; ++i) many.push_back((254 - i) * 0x010101u);
    many.push_back(many[3]);
    const GifPalette full = build_palette(many);
    ASSERT_TRUE(full.exact());
    ASSERT_EQ(full.colors.size(), 255u);
    for (uint32_t i = 0; i < 255; ++i) EXPECT_EQ(full.index_of(many[i]), i);

    many.push_back(0x123456);  // the 256th distinct colour
    const GifPalette reduced = build_palette(many);
    EXPECT_FALSE(reduced.exact());
    EXPECT_EQ(reduced.table.size(), 65536u);
    EXPECT_LE(reduced.colors.size(), 255u);
}

TEST(GifPalette, ReductionNeverSplitsABin) {
    // 300 distinct colours in 10 bins along green: at most 10 palette colours.
    std::vector<uint32_t> in;
    for (uint32_t bin = 0; bin < 10; ++bin) {
        const auto part = colors_in_bin(bin * 8 << 8, 30);
        in.insert(in.end(), part.begin(), part.end());
    }
    const GifPalette p = build_palette(in);
    ASSERT_FALSE(p.exact());
    EXPECT_EQ(p.colors.size(), 10u);
    // Every colour maps to the box of its own bin, whose colour is that bin's mean.
    for (uint32_t c : in) {
        const uint32_t got = p.colors[p.index_of(c)];
        EXPECT_EQ((got >> 8) & 0xF8, (c >> 8) & 0xF8);
    }
}

TEST(GifPalette, BoxColourIsThePixelMean) {
    // Bin 0 holds 0x000000 and 0x070307, one pixel each; 254 more bins of one
    // colour each make 256 distinct colours, and every bin gets its own box.
    std::vector<uint32_t> in = {0x000000, 0x070307};
    for (uint32_t i = 1; i < 255; ++i) in.push_back((i & 31) << 19 | (i >> 5) << 10);
    const GifPalette p = build_palette(in);
    ASSERT_FALSE(p.exact());
    EXPECT_EQ(p.colors.size(), 255u);
    EXPECT_EQ(p.colors[p.table[0]], 0x030103u);
}

TEST(GifPalette, MedianCutSplitsAtTheMedianAndPrefersLaterBoxesOnTies) {
    // Four bins along red, 64 colours each: the first cut falls after the
    // second bin, giving two boxes of equal range; the later one is split
    // first, so the palette order is r0, r16, r24, r8.
    std::vector<uint32_t> in;
    for (uint32_t r : {0u, 8u, 16u, 24u}) {
        const auto part = colors_in_bin(r << 16, 64);
        in.insert(in.end(), part.begin(), part.end());
    }
    const GifPalette p = build_palette(in);
    ASSERT_FALSE(p.exact());
    ASSERT_EQ(p.colors.size(), 4u);
    std::vector<uint32_t> reds;
    for (uint32_t c : p.colors) reds.push_back((c >> 16) & 0xF8);
    EXPECT_EQ(reds, (std::vector<uint32_t>{0, 16, 24, 8}));
    // The mean of the 64 colours of the first bin: red 0..1, green 0..3, blue
    // 0..7, each sum divided by 64 and truncated.
    EXPECT_EQ(p.colors[0], 0x000103u);

    // Uneven counts: 200 pixels in the first bin put the cut right after it.
    std::vector<uint32_t> uneven = colors_in_bin(0, 200);
    for (uint32_t r : {8u, 16u}) {
        const auto part = colors_in_bin(r << 16, 28);
        uneven.insert(uneven.end(), part.begin(), part.end());
    }
    const GifPalette q = build_palette(uneven);
    ASSERT_EQ(q.colors.size(), 3u);
    EXPECT_EQ(q.index_of(0x000000), 0);
    EXPECT_EQ(q.index_of(0x080000), 1);
    EXPECT_EQ(q.index_of(0x100000), 2);
}

TEST(GifPalette, ColorBoxChannelTies) {
    auto v = [](uint32_t r, uint32_t g, uint32_t b) { return static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)); };
    struct Case {
        const char* what;
        std::vector<uint16_t> bins;
        uint8_t channel;
        uint32_t range;
    };
    const Case cases[] = {
        {"red = green > blue goes to red", {v(0, 0, 0), v(64, 64, 8)}, 0, 64},
        {"red = green = blue goes to red", {v(0, 0, 0), v(64, 64, 64)}, 0, 64},
        {"blue = green > red goes to green", {v(0, 0, 0), v(8, 64, 64)}, 1, 64},
        {"blue widest", {v(0, 0, 0), v(8, 8, 200)}, 2, 200},
        {"green widest", {v(0, 4, 0), v(0, 252, 8)}, 1, 248},
        {"one bin", {v(80, 80, 80)}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const gif::ColorBox box = gif::make_color_box(c.bins, 0, static_cast<uint32_t>(c.bins.size()));
        EXPECT_EQ(box.channel, c.channel);
        EXPECT_EQ(box.range, c.range);
    }
    const gif::ColorBox none = gif::make_color_box(std::vector<uint16_t>{1, 2}, 1, 1);
    EXPECT_EQ(none.range, 0u);
    EXPECT_EQ(none.channel, 0);
}

}  // namespace
