#include "core/raster/shadow.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "core/raster/canvas.hpp"
#include "core/raster/vector_isa.hpp"

// Its own namespace: the test program may be compiled as one translation
// unit with the other files of its folder, whose helpers share these names.
namespace shadow_test {

namespace {

Image filled(uint32_t w, uint32_t h, uint32_t c) {
    Image img = Image::create(w, h);
    std::fill(img.pixels.begin(), img.pixels.end(), c);
    return img;
}

// Rows whose pixels are not all transparent.
std::pair<int, int> alpha_rows(const Image& img) {
    int first = -1, last = -1;
    for (uint32_t y = 0; y < img.height; ++y)
        for (uint32_t x = 0; x < img.width; ++x)
            if (img.get(x, y) >> 24) {
                if (first < 0) first = static_cast<int>(y);
                last = static_cast<int>(y);
            }
    return {first, last};
}

TEST(Blur, ReachIsThreeHalfRadiiAndEdgesAreMirrored) {
    // A full-width opaque line spreads 3·⌈radius/2⌉ rows each way and stays
    // uniform along itself, also at the image's left and right edges.
    struct Case {
        uint32_t radius;
        int reach;
    };
    for (const Case c : {Case{1, 3}, Case{2, 3}, Case{3, 6}, Case{4, 6}}) {
        Image img = Image::create(24, 41);
        for (uint32_t x = 0; x < 24; ++x) img.set(x, 20, 0xFF2040C0);
        Canvas{.image = img}.blur_rect({0, 0, 24, 41}, c.radius);
        EXPECT_EQ(alpha_rows(img), std::make_pair(20 - c.reach, 20 + c.reach)) << c.radius;
        for (uint32_t y = 0; y < 41; ++y)
            for (uint32_t x = 1; x < 24; ++x) ASSERT_EQ(img.get(x, y), img.get(0, y)) << c.radius << " " << x << "," << y;
    }
}

TEST(Blur, ConstantAreasStayAndFaintPixelsBecomeTransparent) {
    for (const uint32_t c : {0xFF336699u, 0x80336699u, 0x01FFFFFFu, 0u}) {
        Image img = filled(37, 23, c);
        Canvas{.image = img}.blur_rect({0, 0, 37, 23}, 7);
        EXPECT_EQ(img, filled(37, 23, c)) << std::hex << c;
    }
    // A lone white pixel blurred with radius 1: the corners of its 7 × 7
    // square get alpha 255/729 < 0.5 and become transparent black.
    Image dot = Image::create(15, 15);
    dot.set(7, 7, 0xFFFFFFFF);
    Canvas{.image = dot}.blur_rect({0, 0, 15, 15}, 1);
    EXPECT_EQ(dot.get(4, 4), 0u);
    EXPECT_EQ(dot.get(10, 10), 0u);
    EXPECT_EQ(dot.get(3, 7), 0u);
    EXPECT_EQ(dot.get(4, 7) >> 24, 2u);  // 255 · 1/27 · 7/27 = 2.45, middle of the square's side
    EXPECT_EQ(dot.get(4, 7) & 0xFFFFFF, 0xFFFFFFu);
}

TEST(Blur, OnlyTheVisiblePartOfTheRectangleIsReadAndWritten) {
    std::mt19937 rng(7);
    Image img = Image::create(30, 20);
    for (auto& p : img.pixels) p = rng();
    const Image before = img;
    Canvas cv{.image = img, .origin = {100, 100}, .clip = Rect{105, 104, 100, 9}};
    cv.blur_rect({90, 90, 20, 40}, 5);  // visible part: canvas x 105..110, y 104..113
    // The same blur of just that part, cut out on its own, gives the same pixels.
    Image part = before.crop({5, 4, 5, 9});
    Canvas{.image = part}.blur_rect({0, 0, 5, 9}, 5);
    for (uint32_t y = 0; y < 20; ++y)
        for (uint32_t x = 0; x < 30; ++x) {
            const bool inside = x >= 5 && x < 10 && y >= 4 && y < 13;
            ASSERT_EQ(img.get(x, y), inside ? part.get(x - 5, y - 4) : before.get(x, y)) << x << "," << y;
        }
    // Radius 0 and empty rectangles change nothing.
    const Image now = img;
    cv.blur_rect({90, 90, 20, 40}, 0);
    cv.blur_rect({105, 104, 0, 5}, 3);
    cv.blur_rect({300, 300, 5, 5}, 3);
    EXPECT_EQ(img, now);
}

// The blur written plainly, one channel at a time: premultiply, three box
// passes of window 2·⌈radius/2⌉ + 1 along each row, then down each column
// (running sums, the new value added before the old one is taken off, edges
// mirrored), and back.
Image plain_blur(const Image& img, uint32_t radius) {
    const int64_t w = img.width, h = img.height, r = radius - radius / 2;
    const float inv = 1.0f / static_cast<float>(2 * r + 1);
    const auto mirror = [](int64_t j, int64_t m) {
        while (j < 0 || j >= m) j = j < 0 ? -j - 1 : 2 * m - 1 - j;
        return j;
    };
    std::vector<float> px(static_cast<size_t>(w * h) * 4);
    for (size_t i = 0; i < img.pixels.size(); ++i) {
        const float a = static_cast<float>(img.pixels[i] >> 24);
        for (int c = 0; c < 3; ++c) px[i * 4 + c] = static_cast<float>((img.pixels[i] >> (8 * c)) & 0xFF) * a / 255.0f;
        px[i * 4 + 3] = 255.0f * a / 255.0f;
    }
    const auto pass = [&](int64_t lines, int64_t len, int64_t line_step, int64_t step) {
        std::vector<float> in(static_cast<size_t>(len));
        for (int64_t l = 0; l < lines; ++l)
            for (int c = 0; c < 4; ++c) {
                const auto at = [&](int64_t i) -> float& { return px[static_cast<size_t>((l * line_step + i * step) * 4 + c)]; };
                for (int64_t i = 0; i < len; ++i) in[i] = at(i);
                float s = 0;
                for (int64_t j = -r; j <= r; ++j) s += in[mirror(j, len)];
                for (int64_t i = 0; i < len; ++i) {
                    at(i) = s * inv;
                    s += in[mirror(i + r + 1, len)];
                    s -= in[mirror(i - r, len)];
                }
            }
    };
    for (int k = 0; k < 3; ++k) pass(h, w, w, 1);
    for (int k = 0; k < 3; ++k) pass(w, h, 1, w);
    Image out = Image::create(img.width, img.height);
    for (size_t i = 0; i < out.pixels.size(); ++i) {
        const float a = px[i * 4 + 3];
        if (a < 0.5f) continue;
        const float k = 255.0f / a;
        uint32_t p = static_cast<uint32_t>(std::min(a, 255.0f) + 0.5f) << 24;
        for (int c = 0; c < 3; ++c)
            p |= static_cast<uint32_t>(std::clamp(k * px[i * 4 + c] + 0.5f, 0.0f, 255.0f)) << (8 * c);
        out.pixels[i] = p;
    }
    return out;
}

TEST(Blur, GivesThePlainlyWrittenBlurToTheBit) {
    std::mt19937 rng(29);
    const raster::Isa before = raster::current_isa();
    struct Case {
        uint32_t w, h, radius;
    };
    // Narrow and wide areas, sides not a multiple of any vector width, radii
    // reaching beyond the area so that the mirror folds more than once.
    for (const Case c : {Case{1, 1, 3}, Case{1, 23, 2}, Case{23, 1, 5}, Case{15, 9, 1}, Case{16, 33, 4},
                         Case{33, 16, 25}, Case{61, 47, 12}, Case{130, 20, 7}}) {
        Image img = Image::create(c.w, c.h);
        for (auto& p : img.pixels) {
            const uint32_t kind = rng() % 4;
            p = rng() & 0x00FFFFFF;
            p |= kind == 0 ? 0u : kind == 1 ? 0xFF000000u : (rng() & 0xFF) << 24;
        }
        const Image want = plain_blur(img, c.radius);
        for (const raster::Isa isa : {raster::Isa::Plain, raster::Isa::Baseline, raster::Isa::Avx2}) {
            if (!raster::isa_available(isa)) continue;
            raster::use_isa(isa);
            Image got = img;
            Canvas{.image = got}.blur_rect({0, 0, static_cast<int32_t>(c.w), static_cast<int32_t>(c.h)}, c.radius);
            EXPECT_EQ(got, want) << c.w << "x" << c.h << " radius " << c.radius << " isa " << static_cast<int>(isa);
        }
    }
    raster::use_isa(before);
}

TEST(Shadow, MasksAreCachedByShapeAndColour) {
    shadow::clear_cache();
    const size_t built0 = shadow::cache_stats().built;
    Image img = filled(200, 120, 0xFFFFFFFF);
    Canvas cv{.image = img};
    cv.draw_shadow({20, 20, 60, 40}, 6, 0x80000000, 8);
    cv.draw_shadow({110, 50, 60, 40}, 6, 0x80000000, 8);
    EXPECT_EQ(shadow::cache_stats().masks, 1u);
    EXPECT_EQ(shadow::cache_stats().built, built0 + 1);
    // Both copies look the same.
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 70; ++x) ASSERT_EQ(img.get(x + 5, y + 5), img.get(x + 95, y + 35)) << x << "," << y;
    // The middle of the shape gets the colour at nearly its full alpha.
    EXPECT_EQ(img.get(50, 40), 0xFF7F7F7Fu);
    EXPECT_EQ(img.get(5, 5), 0xFFFFFFFFu);  // beyond the blur's reach
    cv.draw_shadow({20, 20, 60, 40}, 6, 0x80000001, 8);
    EXPECT_EQ(shadow::cache_stats().masks, 2u);
    // The radius is compared bit for bit: -0.0 is another key than 0.0.
    cv.draw_shadow({20, 20, 60, 40}, 6, 0x80000000, 0.0f);
    cv.draw_shadow({20, 20, 60, 40}, 6, 0x80000000, -0.0f);
    EXPECT_EQ(shadow::cache_stats().masks, 4u);

    // Empty rectangles and shadows outside the canvas draw nothing and build nothing.
    const Image now = img;
    const size_t built = shadow::cache_stats().built;
    cv.draw_shadow({20, 20, 0, 40}, 6, 0x80000000, 8);
    cv.draw_shadow({1000, 20, 10, 40}, 6, 0x80000000, 8);
    EXPECT_EQ(img, now);
    EXPECT_EQ(shadow::cache_stats().built, built);
}

TEST(Shadow, CacheKeepsEightRecentMasksWithinItsPixelBudget) {
    shadow::clear_cache();
    Image img = Image::create(64, 64);
    Canvas cv{.image = img};
    const auto draw = [&](int i) { cv.draw_shadow({4, 4, 10 + i, 10}, 2, 0xFF000000, 3); };
    const size_t built0 = shadow::cache_stats().built;
    for (int i = 0; i < 9; ++i) draw(i);
    EXPECT_EQ(shadow::cache_stats().masks, 8u);
    draw(1);  // still there
    EXPECT_EQ(shadow::cache_stats().built, built0 + 9);
    draw(0);  // the least recently used, pushed out by the ninth
    EXPECT_EQ(shadow::cache_stats().built, built0 + 10);
    EXPECT_EQ(shadow::cache_stats().masks, 8u);

    // A mask beyond the budget on its own is drawn and kept alone.
    cv.draw_shadow({0, 0, 2041, 2041}, 1, 0xFF000000, 0);  // (2041 + 8)² > 4,194,304
    EXPECT_EQ(shadow::cache_stats().masks, 1u);
    EXPECT_EQ(img.get(30, 30), 0xFF000000u);
    // Smaller masks push it out again as soon as it is not the newest.
    draw(3);
    EXPECT_EQ(shadow::cache_stats().masks, 1u);
    for (int i = 0; i < 10; ++i) {
        cv.draw_shadow({0, 0, 750 + i, 750}, 1, 0xFF000000, 0);  // 7 of these fill the budget
        const auto s = shadow::cache_stats();
        EXPECT_LE(s.pixels, shadow::kMaxPixels);
        EXPECT_LE(s.masks, shadow::kMaxMasks);
    }

    // Each thread has its own cache.
    size_t other = 99;
    std::thread([&] {
        other = shadow::cache_stats().masks;
        Image mine = Image::create(16, 16);
        Canvas{.image = mine}.draw_shadow({2, 2, 5, 5}, 1, 0xFF000000, 1);
    }).join();
    EXPECT_EQ(other, 0u);
}

TEST(Shadow, ClipCutsTheShadowWithoutChangingIt) {
    Image full = filled(120, 90, 0xFFF0F0F0), clipped = full;
    Canvas{.image = full}.draw_shadow({30, 25, 50, 30}, 9, 0x60102030, 10);
    const Rect clip{0, 40, 70, 200};
    Canvas{.image = clipped, .clip = clip}.draw_shadow({30, 25, 50, 30}, 9, 0x60102030, 10);
    for (uint32_t y = 0; y < 90; ++y)
        for (uint32_t x = 0; x < 120; ++x) {
            const bool inside = x < 70 && y >= 40;
            ASSERT_EQ(clipped.get(x, y), inside ? full.get(x, y) : 0xFFF0F0F0u) << x << "," << y;
        }
}

// Shadows over opaque, transparent and partly transparent pixels, in every
// strength and colour: each instruction set blends like the plain loop.
TEST(Shadow, EveryInstructionSetBlendsAlike) {
    std::mt19937 rng(41);
    Image base = Image::create(173, 97);
    for (auto& p : base.pixels) {
        const uint32_t kind = rng() % 5;
        p = rng();
        if (kind < 3) p |= 0xFF000000u;  // mostly opaque, as under a window
        if (kind == 3) p &= 0x00FFFFFFu;
    }
    struct Case {
        Rect rect;
        uint32_t blur;
        Color color;
        float radius;
        std::optional<Rect> covered;
    };
    const Case cases[] = {
        {{20, 15, 90, 50}, 9, 0x8C000000, 12, std::nullopt},
        {{-30, 40, 150, 70}, 3, 0xFF102030, 4, Rect{0, 50, 60, 30}},
        {{60, -10, 33, 21}, 17, 0x01FFFFFF, 0, Rect{-5, -5, 500, 8}},
        {{5, 5, 7, 160}, 1, 0xC0E0A010, 2.5f, Rect{9, 20, 0, 50}},
    };
    const raster::Isa before = raster::current_isa();
    for (const Case& c : cases) {
        std::optional<Image> want;
        for (const raster::Isa isa : raster::kAllIsas) {
            if (!raster::isa_available(isa)) continue;
            raster::use_isa(isa);
            Image img = base;
            Canvas{.image = img, .clip = Rect{3, 2, 160, 90}}.draw_shadow(c.rect, c.blur, c.color, c.radius, c.covered);
            if (!want) want = img;
            EXPECT_EQ(img, *want) << c.rect.x << " isa " << static_cast<int>(isa);
        }
        // The covered pixels are left as they were, the rest as without it.
        raster::use_isa(raster::Isa::Plain);
        Image whole = base;
        Canvas{.image = whole, .clip = Rect{3, 2, 160, 90}}.draw_shadow(c.rect, c.blur, c.color, c.radius);
        const Rect k = c.covered.value_or(Rect{});
        for (uint32_t y = 0; y < base.height; ++y)
            for (uint32_t x = 0; x < base.width; ++x) {
                const bool in = int(x) >= k.x && int(x) < k.x + k.w && int(y) >= k.y && int(y) < k.y + k.h;
                ASSERT_EQ(want->get(x, y), in ? base.get(x, y) : whole.get(x, y)) << x << "," << y;
            }
    }
    raster::use_isa(before);
}

}  // namespace

}  // namespace shadow_test
