#include "core/codec/img.hpp"

#include <gtest/gtest.h>

namespace {

// A w x h image whose pixel (x, y) holds y * 1000 + x, so crops can be traced.
Image numbered(uint32_t w, uint32_t h) {
    Image img = Image::create(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) img.set(x, y, y * 1000 + x);
    return img;
}

TEST(Image, CreateGivesTransparentPixelsOfTheGivenSize) {
    struct Case { uint32_t w, h; };
    for (const Case c : {Case{0, 0}, Case{5, 0}, Case{0, 5}, Case{3, 7}}) {
        const Image img = Image::create(c.w, c.h);
        EXPECT_EQ(img.width, c.w);
        EXPECT_EQ(img.height, c.h);
        ASSERT_EQ(img.pixels.size(), size_t{c.w} * c.h);
        for (uint32_t y = 0; y < c.h; ++y)
            for (uint32_t x = 0; x < c.w; ++x) EXPECT_EQ(img.get(x, y), 0u);
    }
}

TEST(Image, CropClampsEachSideOnItsOwn) {
    const Image src = numbered(10, 10);
    struct Case {
        Rect r;
        uint32_t w, h;
        uint32_t first;  // value of the result's top-left pixel when not empty
    };
    const Case cases[] = {
        {{-3, 2, 5, 100}, 2, 8, 2000},           // left and below overhang
        {{0, 0, 10, 10}, 10, 10, 0},             // the whole image
        {{4, 5, 3, 2}, 3, 2, 5004},              // inside
        {{12, 2, 4, 3}, 0, 3, 0},                // right of the image: 0 wide, vertical overlap kept
        {{2, -20, 3, 5}, 3, 0, 0},               // above: 0 high
        {{2, 2, -4, 3}, 0, 3, 0},                // negative width
        {{2, 2, 3, -1}, 3, 0, 0},                // negative height
        {{INT32_MAX, 0, INT32_MAX, 10}, 0, 10, 0},  // sums that overflow 32 bits
        {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(to_debug_text(c.r));
        const Image out = src.crop(c.r);
        EXPECT_EQ(out.width, c.w);
        EXPECT_EQ(out.height, c.h);
        ASSERT_EQ(out.pixels.size(), size_t{c.w} * c.h);
        if (!out.pixels.empty()) {
            EXPECT_EQ(out.get(0, 0), c.first);
        }
    }
    // Every pixel of a clamped crop comes from the right place.
    const Image part = src.crop({-3, 2, 5, 100});
    for (uint32_t y = 0; y < part.height; ++y)
        for (uint32_t x = 0; x < part.width; ++x) EXPECT_EQ(part.get(x, y), (y + 2) * 1000 + x);
    EXPECT_EQ(src, numbered(10, 10));  // source untouched
}

TEST(Image, ClearRectClipsToTheImage) {
    struct Case {
        uint32_t x, y, w, h;
        uint32_t cleared;  // pixels made transparent
    };
    const Case cases[] = {
        {2, 3, 4, 2, 8},
        {7, 0, 100, 1, 3},              // beyond the right edge
        {0, 8, 2, 100, 4},              // beyond the bottom
        {10, 0, 5, 5, 0},               // x at the width
        {0, 10, 5, 5, 0},               // y at the height
        {3, 3, 0, 5, 0},                // empty width
        {3, 3, 5, 0, 0},                // empty height
        {5, 5, UINT32_MAX, UINT32_MAX, 25},  // sums past 32 bits still stop at the edges
    };
    for (const Case& c : cases) {
        Image img = numbered(10, 10);
        img.set(0, 0, 0xFFFFFFFF);  // pixel (0, 0) would otherwise read 0 already
        img.clear_rect(c.x, c.y, c.w, c.h);
        uint32_t zeros = 0;
        for (uint32_t y = 0; y < 10; ++y)
            for (uint32_t x = 0; x < 10; ++x) {
                const bool inside = x >= c.x && y >= c.y && uint64_t{x} < uint64_t{c.x} + c.w &&
                                    uint64_t{y} < uint64_t{c.y} + c.h;
                if (img.get(x, y) == 0) ++zeros;
                EXPECT_EQ(img.get(x, y) == 0, inside) << x << "," << y;
            }
        EXPECT_EQ(zeros, c.cleared);
    }
}

TEST(Image, IsAPlainValue) {
    Image a = numbered(3, 3);
    Image b = a;
    b.set(1, 1, 42);
    EXPECT_EQ(a.get(1, 1), 1001u);
    EXPECT_NE(a, b);
}

TEST(Image, GrowingAfterShrinkingStaysZero) {
    // The pixel array keeps memory outside its live range at zero.
    Image img = numbered(4, 4);
    img.pixels.resize(2);
    img.pixels.resize(16);
    for (size_t i = 2; i < 16; ++i) EXPECT_EQ(img.pixels[i], 0u);
}

TEST(ImageDeathTest, AccessOutsideThePixelsStops) {
    Image img = Image::create(4, 4);
    EXPECT_DEATH(img.get(0, 4), "outside");
    EXPECT_DEATH(img.set(0, 5, 1), "outside");
}

}  // namespace
