/*
 * Checks the editor's image resize through small worked rows with exact expected pixels, then
 * through properties that hold on larger pictures. The helpers build one-row images and opaque
 * greys, so expected values can be read as plain averages. Random pictures come from fixed seeds,
 * which keeps failures repeatable.
 */
#include "core/raster/editor_resize.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

Image row(std::initializer_list<uint32_t> px) {
    Image img = Image::create(static_cast<uint32_t>(px.size()), 1);
    std::copy(px.begin(), px.end(), img.pixels.begin());
    return img;
}

// Needs v at most 255; a larger value would spill into the next channel.
uint32_t grey(uint32_t v) { return 0xFF000000 | v << 16 | v << 8 | v; }

TEST(Resize, Examples) {
    using editor_resize::resize_image;
    // Halving averages pairs; doubling interpolates with clamped ends.
    EXPECT_EQ(resize_image(row({grey(10), grey(20), grey(30), grey(40)}), 2, 1), row({grey(15), grey(35)}));
    // Output pixel 1 has its centre at 1.5 / 2 - 0.5 = 0.25 in source pixels, giving 0.75 · 0 +
    // 0.25 · 200 = 50.
    EXPECT_EQ(resize_image(row({grey(0), grey(200)}), 4, 1), row({grey(0), grey(50), grey(150), grey(200)}));
    // Three to two: (p0 + 0.5·p1) / 1.5 and (0.5·p1 + p2) / 1.5.
    EXPECT_EQ(resize_image(row({grey(30), grey(60), grey(90)}), 2, 1), row({grey(40), grey(80)}));
    // Transparent pixels lend no colour: red and transparent black give half-alpha red.
    EXPECT_EQ(resize_image(row({0xFFFF0000, 0x00000000}), 1, 1), row({0x80FF0000}));
    // The green has alpha 0, so it carries no weight; the mean alpha 127.5 rounds up to 0x80.
    EXPECT_EQ(resize_image(row({0xFFFF0000, 0x0000FF00}), 1, 1), row({0x80FF0000}));
    // Columns behave like rows.
    Image col = Image::create(1, 4);
    for (uint32_t i = 0; i < 4; ++i) col.set(0, i, grey(10 * (i + 1)));
    const Image half = resize_image(col, 1, 2);
    EXPECT_EQ(half.get(0, 0), grey(15));
    EXPECT_EQ(half.get(0, 1), grey(35));
    // Empty sizes.
    EXPECT_EQ(resize_image(row({grey(1)}), 0, 5), Image::create(0, 5));
    EXPECT_EQ(resize_image(Image::create(0, 3), 4, 2), Image::create(4, 2));
}

TEST(Resize, SameSizeKeepsPixelsAndConstantsStayConstant) {
    std::mt19937 rng(5);
    Image pic = Image::create(23, 17);
    for (auto& p : pic.pixels) {
        p = rng();
        // The test catches every alpha below 32, so no pixel keeps colour under zero alpha, which
        // the exact comparison would demand back.
        if (p >> 29 == 0) p = 0;  // fully transparent pixels are transparent black
    }
    EXPECT_EQ(editor_resize::resize_image(pic, 23, 17), pic);

    // The sizes shrink, enlarge, keep one side or mix directions; alpha 7 strains the recovery of
    // colour from weighted sums.
    for (const uint32_t c : {0xFF3366CCu, 0x80FF0000u, 0x07FFFFFFu})
        for (const auto& [w, h] : {std::pair{5u, 3u}, {40u, 31u}, {23u, 9u}, {7u, 50u}, {1u, 1u}}) {
            Image flat = Image::create(23, 17);
            std::fill(flat.pixels.begin(), flat.pixels.end(), c);
            const Image out = editor_resize::resize_image(flat, w, h);
            for (const uint32_t p : out.pixels) ASSERT_EQ(p, c) << std::hex << c << std::dec << " " << w << "x" << h;
        }
}

TEST(Resize, AreaAveragingKeepsTheMean) {
    std::mt19937 rng(9);
    Image pic = Image::create(60, 45);
    // Opaque pixels keep alpha weighting out of the channel means.
    for (auto& p : pic.pixels) p = 0xFF000000 | (rng() & 0xFFFFFF);
    const auto mean = [](const Image& img, int shift) {
        double s = 0;
        for (const uint32_t p : img.pixels) s += (p >> shift) & 0xFF;
        return s / static_cast<double>(img.pixels.size());
    };
    // Every size here is a reduction, including uneven ratios such as 60 to 59.
    for (const auto& [w, h] : {std::pair{20u, 15u}, {24u, 18u}, {7u, 11u}, {59u, 44u}}) {
        const Image out = editor_resize::resize_image(pic, w, h);
        for (const int shift : {0, 8, 16}) EXPECT_NEAR(mean(out, shift), mean(pic, shift), 0.5) << w << "x" << h;
    }
}

}  // namespace
