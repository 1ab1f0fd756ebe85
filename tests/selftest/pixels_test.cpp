// The self-test's measures: pictures it compares, pixels it counts and files
// it reads, each against values worked out by hand.
#include <gtest/gtest.h>

#include "mac/selftest/pixels.hpp"
#include "mac/selftest/selftest.hpp"

namespace {

using namespace selftest;

TEST(SelfTestMeasures, MatchToleratesTwelvePerChannelAndIgnoresAlpha) {
    const Image pattern = test_pattern(80, 40);
    Image near = pattern;
    for (uint32_t& p : near.pixels) p &= 0x00FFFFFF;  // alpha 0
    EXPECT_DOUBLE_EQ(match_percent(pattern, near), 100.0);

    Image off = pattern;
    for (uint32_t& p : off.pixels) {
        // Moves red by exactly 12, the largest difference that still matches, and towards the
        // middle so that it can't leave 0 to 255: 224 becomes 212 and 32 becomes 44.
        const uint32_t r = ((p >> 16) & 0xFF) >= 128 ? ((p >> 16) & 0xFF) - 12 : ((p >> 16) & 0xFF) + 12;
        p = (p & 0xFF00FFFF) | r << 16;
    }
    EXPECT_DOUBLE_EQ(match_percent(pattern, off), 100.0);
    const uint32_t b = off.pixels[0] & 0xFF;
    // One step past the tolerance in a single channel loses the whole pixel, leaving 3199 of the
    // 80 * 40 = 3200 matching.
    off.pixels[0] = (off.pixels[0] & 0xFFFFFF00) | (b >= 128 ? b - 13 : b + 13);
    EXPECT_DOUBLE_EQ(match_percent(pattern, off), 100.0 * 3199 / 3200);

    // Pictures of different sizes score 0 without a partial comparison, and so do two empty ones,
    // where the share would be 0 / 0.
    EXPECT_EQ(match_percent(pattern, test_pattern(81, 40)), 0.0);
    EXPECT_EQ(match_percent(Image::create(0, 0), Image::create(0, 0)), 0.0);
}

TEST(SelfTestMeasures, PatternAndPageCells) {
    const Image pattern = test_pattern(120, 80);
    EXPECT_EQ(pattern.get(0, 0), 0xFFE02020u);
    // x 40 is the first column of the next cell, so an off-by-one in the cell size shows up here.
    EXPECT_EQ(pattern.get(40, 0), 0xFF20C040u);
    EXPECT_EQ(pattern.get(0, 40), 0xFFF0F0F0u);  // colour 3 below colour 0
    EXPECT_EQ(pattern.get(119, 79), 0xFFE0C020u);

    const Image page = test_page(80, 40);
    EXPECT_EQ(page.get(0, 0), 0xFF754327u);
    EXPECT_EQ(page.get(40, 0), 0xFFCD305Eu);
    EXPECT_EQ(page.get(79, 39), 0xFFCD305Eu);
    // The page itself must hold no marker pixels, or they would add to counts meant for a marker
    // drawn elsewhere.
    EXPECT_EQ(count_marker(test_page(400, 400)), 0u);
    EXPECT_EQ(test_page(0, 7).height, 7u);
}

TEST(SelfTestMeasures, ColourTests) {
    EXPECT_TRUE(is_marker(kMarkerColour));
    EXPECT_FALSE(is_marker(0xFF808080));
    EXPECT_TRUE(is_accent(0xFFFF3B30));
    EXPECT_FALSE(is_accent(0xFF808080));
    // The two tests must not overlap, or marker pixels would be counted as accent.
    EXPECT_FALSE(is_accent(kMarkerColour));
    EXPECT_TRUE(is_dropped_colour(kDroppedColour));
    // Passes with alpha 0, so alpha is ignored, while one more step of blue fails in the next
    // check.
    EXPECT_TRUE(is_access_accent(0x00C21F16));
    EXPECT_FALSE(is_access_accent(0xFFC21F17));
}

TEST(SelfTestMeasures, EdgeAndNewAccent) {
    constexpr uint32_t red = 0xFFFF3B30;
    EXPECT_EQ(count_edge_accent(Image::create(0, 0)), 0u);
    Image one = Image::create(1, 1);
    one.pixels[0] = red;
    // A pixel counts once for each edge it lies on. A single pixel is on all four, and the 5 by 1
    // row below gives 5 + 5 + 1 + 1 = 12.
    EXPECT_EQ(count_edge_accent(one), 4u);
    Image row = Image::create(5, 1);
    std::fill(row.pixels.begin(), row.pixels.end(), red);
    EXPECT_EQ(count_edge_accent(row), 12u);  // the row twice, its two columns twice each

    std::vector<Image> during(4, row);
    std::vector<Image> after(3, Image::create(5, 1));
    after[1] = row;
    // Frames are compared in pairs: 5 new pixels, then 0 where both are red, then 5. The fourth
    // "during" frame has no partner and adds nothing, or the sum would be 15.
    EXPECT_EQ(count_new_accent(during, after), 10u);
    after[2] = Image::create(2, 1);  // shorter: only its pixels are compared
    // The last pair now compares 2 pixels, so the sum is 5 + 0 + 2.
    EXPECT_EQ(count_new_accent(during, after), 7u);
}

TEST(SelfTestMeasures, GifFramesAndStitchedHeight) {
    // Header with a 2-entry global table, one graphic control extension, two
    // images, trailer.
    std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
    const std::vector<uint8_t> ext = {0x21, 0xF9, 4, 0, 10, 0, 0, 0};
    const std::vector<uint8_t> image = {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0};
    auto with = [&](int images, bool trailer) {
        std::vector<uint8_t> out = gif;
        for (int i = 0; i < images; ++i) {
            out.insert(out.end(), ext.begin(), ext.end());
            out.insert(out.end(), image.begin(), image.end());
        }
        if (trailer) out.push_back(0x3B);
        return out;
    };
    EXPECT_EQ(count_gif_frames(with(2, true)), 2u);
    EXPECT_EQ(count_gif_frames(with(1, true)), 1u);
    // A file that breaks off counts as 0 frames, not as the two already passed.
    EXPECT_EQ(count_gif_frames(with(2, false)), 0u);  // ran past the end
    std::vector<uint8_t> bad = with(2, true);
    bad[0] = 'J';
    EXPECT_EQ(count_gif_frames(bad), 0u);
    std::vector<uint8_t> odd = with(1, false);
    // An unknown byte where a block or the trailer should start also voids the count, despite the
    // whole frame before it.
    odd.push_back(0x99);
    EXPECT_EQ(count_gif_frames(odd), 0u);

    EXPECT_EQ(stitched_height("1200x4410"), 4410);
    // The number after the first x is read up to the first character that doesn't fit, sign
    // included. With no x or no number the result is 0.
    EXPECT_EQ(stitched_height("1200x-3x9"), -3);
    EXPECT_EQ(stitched_height("1200"), 0);
    EXPECT_EQ(stitched_height("1200xabc"), 0);
}

TEST(SelfTestMeasures, TextFramesMoveAndCarryDetail) {
    Image a = Image::create(96, 28);
    Image b = Image::create(96, 28);
    text_frame(a, 0);
    // The last two columns of this frame have no counterpart in frame 0, so the comparison stops
    // before them.
    text_frame(b, 1);
    // Frame 1 is frame 0 shifted left by 2 pixels.
    for (uint32_t y = 0; y < 28; ++y)
        for (uint32_t x = 0; x + 2 < 96; ++x) ASSERT_EQ(b.get(x, y), a.get(x + 2, y)) << x << "," << y;
    for (uint32_t x = 0; x < 96; ++x) EXPECT_EQ(a.get(x, 12), 0xFFFFFFFFu);  // the gap between lines
    EXPECT_GT(region_variance(a, Rect{0, 0, 96, 28}), 1000.0);
    EXPECT_EQ(region_variance(filled(10, 10, 0xFF336699), Rect{0, 0, 10, 10}), 0.0);
    // A region wholly outside the picture has no pixels to average and gives 0.
    EXPECT_EQ(region_variance(a, Rect{200, 200, 10, 10}), 0.0);
}

}  // namespace
