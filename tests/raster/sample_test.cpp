#include "core/raster/sample.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "core/raster/vector_isa.hpp"

// Its own namespace: the test program may be compiled as one translation
// unit with the other files of its folder, whose helpers share these names.
namespace sample_test {

namespace {

Image filled(uint32_t w, uint32_t h, uint32_t c) {
    Image img = Image::create(w, h);
    std::fill(img.pixels.begin(), img.pixels.end(), c);
    return img;
}

Image noise(uint32_t w, uint32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    Image img = Image::create(w, h);
    for (auto& p : img.pixels) {
        p = rng();
        if (p >> 30 == 0) p &= 0x00FFFFFF;  // a quarter fully transparent
    }
    return img;
}

Image opaque_noise(uint32_t w, uint32_t h, uint32_t seed) {
    Image img = noise(w, h, seed);
    for (auto& p : img.pixels) p |= 0xFF000000;
    return img;
}

Transform scale(float s, float tx = 0, float ty = 0) { return {s, 0, 0, s, tx, ty}; }

TEST(DrawImage, IdentityDrawIsExact) {
    const Image pic = noise(100, 100, 1);
    Image clear = Image::create(100, 100);
    Canvas{.image = clear}.draw_image(pic, Transform::identity(), 1.0f);
    Image under = filled(100, 100, 0xFF808080);
    Canvas{.image = under}.draw_image(pic, Transform::identity(), 1.0f);
    for (size_t i = 0; i < pic.pixels.size(); ++i) {
        const uint32_t p = pic.pixels[i];
        ASSERT_EQ(clear.pixels[i], (p >> 24) ? p : 0u) << i;
        uint32_t want = 0xFF808080;
        cover::blend_pixel(want, p, BlendMode::Normal, 1.0f);
        ASSERT_EQ(under.pixels[i], want) << i;
    }
}

TEST(DrawImage, OpacityAndDegenerateTransforms) {
    const Image pic = filled(10, 10, 0xFF204080);
    const auto drawn = [&](const Transform& t, float op) {
        Image img = Image::create(20, 20);
        Canvas{.image = img}.draw_image(pic, t, op);
        return img;
    };
    EXPECT_EQ(drawn(Transform::identity(), 0.5f).get(5, 5), 0x80204080u);
    EXPECT_EQ(drawn(Transform::identity(), 2.0f), drawn(Transform::identity(), 1.0f));
    EXPECT_EQ(drawn(Transform::identity(), 0.0f), Image::create(20, 20));
    EXPECT_EQ(drawn(Transform::identity(), std::nanf("")), Image::create(20, 20));
    EXPECT_EQ(drawn({1, 0, 0, 0, 0, 0}, 1.0f), Image::create(20, 20));
    EXPECT_EQ(drawn({1, 0, 0, 1, std::nanf(""), 0}, 1.0f), Image::create(20, 20));
    EXPECT_EQ(drawn({1e30f, 0, 0, 1e30f, 0, 0}, 1.0f), Image::create(20, 20));
    EXPECT_EQ(drawn(scale(1, 500, 0), 1.0f), Image::create(20, 20));
    Image none = Image::create(20, 20);
    Canvas{.image = none}.draw_image(Image{}, Transform::identity(), 1.0f);
    EXPECT_EQ(none, Image::create(20, 20));

    // A rotated picture gets soft edges.
    const float a = 30 * std::numbers::pi_v<float> / 180;
    const Image rot = drawn({std::cos(a), std::sin(a), -std::sin(a), std::cos(a), 10, 2}, 1.0f);
    int partial = 0, full = 0;
    for (const uint32_t p : rot.pixels) {
        partial += (p >> 24) > 0 && (p >> 24) < 255;
        full += (p >> 24) == 255;
        if (p) {
            ASSERT_EQ(p & 0xFFFFFF, 0x204080u);
        }
    }
    EXPECT_GT(partial, 20);
    EXPECT_GT(full, 40);

    // The canvas transform applies after the picture's own.
    Image both = Image::create(20, 20);
    Canvas{.image = both, .transform = scale(1, 5, 0)}.draw_image(pic, scale(1, 0, 5), 1.0f);
    EXPECT_EQ(both.get(4, 5), 0u);
    EXPECT_EQ(both.get(5, 5), 0xFF204080u);
    EXPECT_EQ(both.get(14, 14), 0xFF204080u);
    EXPECT_EQ(both.get(15, 14), 0u);
}

TEST(DrawImage, ConstantPicturesStayConstantAtAnyScale) {
    for (const uint32_t c : {0xFF3366CCu, 0x80FF0000u, 0x10FFFFFFu})
        for (const float s : {0.37f, 0.5f, 1.0f, 1.6f, 3.0f, 0.1f}) {
            sample::clear_cache();
            const Image pic = filled(200, 120, c);
            Image img = Image::create(700, 400);
            Canvas{.image = img}.draw_image(pic, scale(s, 3.25f, 2.5f), 1.0f);
            // Interior pixels, one canvas pixel (plus the sampling margin) in from the edges.
            const int x0 = static_cast<int>(std::ceil(3.25f + 2 * s + 2)), y0 = static_cast<int>(std::ceil(2.5f + 2 * s + 2));
            const int x1 = static_cast<int>(3.25f + 200 * s - 2 * s - 2), y1 = static_cast<int>(2.5f + 120 * s - 2 * s - 2);
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    ASSERT_EQ(img.get(x, y), c) << std::hex << c << std::dec << " scale " << s << " at " << x << "," << y;
        }
}

// The scaled loop, with every instruction set this processor offers, gives
// the general loop's pixels with the baseline instructions: each makes its own
// reduced copy, of pictures of even and odd sides, opaque or not, or opaque
// but for one translucent pixel amid the picture, in an even or an odd row
// (the upper or lower of a pair the copy adds up). The opaque picture 300
// wide, at 0.37, has canvas columns whose right neighbour lies just past the
// end of its copy's rows, the last row's too, so a read past them is seen
// (under the address sanitizer as well). Over an opaque canvas with
// one transparent pixel, and over a canvas of mixed alphas where most pixels
// are blended.
TEST(DrawImage, BothSamplingLoopsGiveTheSamePixels) {
    const Transform cases[] = {scale(0.37f, 10.3f, 4.1f), scale(1.6f, -40.7f, -13.2f), scale(0.7f, 0.5f, 0.25f),
                               {-1.25f, 0, 0, 0.8f, 390, 7}, {0.9f, 0, 0, -1.1f, 3, 230}, scale(0.11f, 1, 1),
                               {2.5f, 0, 0, 0.3f, -1, 5}, scale(0.02f, 2, 3)};
    Image opaque = filled(400, 250, 0xFF101010);
    opaque.set(7, 7, 0);
    Image one_translucent = opaque_noise(301, 199, 5);
    one_translucent.set(150, 120, 0x80402010);
    Image odd_row_translucent = opaque_noise(301, 199, 5);
    odd_row_translucent.set(150, 121, 0x80402010);
    const raster::Isa before = raster::current_isa();
    for (const Image& pic :
         {noise(300, 200, 2), noise(301, 199, 4), opaque_noise(301, 199, 5), opaque_noise(300, 200, 6),
          one_translucent, odd_row_translucent})
        for (const Image& under : {opaque, noise(400, 250, 3)})
            for (const Transform& t : cases)
                for (const float op : {0.9f, 1.0f}) {
                    raster::use_isa(raster::Isa::Plain);
                    sample::clear_cache();
                    Image want = under;
                    Canvas cw{.image = want, .origin = {-3, 2}, .clip = Rect{0, 0, 380, 240}};
                    sample::draw_image(cw, pic, t, op, sample::Loop::General);
                    EXPECT_NE(want, under);
                    for (const raster::Isa isa : raster::kAllIsas) {
                        if (!raster::isa_available(isa)) continue;
                        raster::use_isa(isa);
                        sample::clear_cache();
                        Image got = under;
                        Canvas cg{.image = got, .origin = {-3, 2}, .clip = Rect{0, 0, 380, 240}};
                        sample::draw_image(cg, pic, t, op, sample::Loop::Auto);
                        EXPECT_EQ(got, want) << pic.width << " " << t.a << " " << t.d << " opacity " << op << " isa "
                                             << static_cast<int>(isa);
                    }
                }
    raster::use_isa(before);
}

// Enlarged pictures: canvas rows between the same two source rows are drawn
// together, up to several at a time at strong enlargements. Every instruction
// set's scaled loop matches the general loop with the baseline instructions:
// at scales just over 1 and well over, flipped, at fractional offsets, cut by
// clips that start and end runs of such rows part way, with
// translucent pictures (and a transparent block, whose columns are skipped)
// over opaque, transparent and mixed canvases (where pixels are blended).
TEST(DrawImage, EnlargedPicturesMatchTheGeneralLoop) {
    const Transform cases[] = {scale(1.6f, 0.37f, 0.81f),        scale(1.0001f, -0.5f, 0.25f),
                               scale(3.7f, -5.25f, 1.5f),        {1.6f, 0, 0, 3.7f, -11.3f, -2.6f},
                               scale(10.0f, -123.4f, -77.7f),    {-1.6f, 0, 0, 1.6f, 190.6f, 3.1f},
                               {2.3f, 0, 0, -2.3f, 4.4f, 150.9f}, scale(1.25f, 0.5f, 0.5f)};
    const Rect clips[] = {{0, 0, 400, 300}, {13, 7, 151, 91}, {-20, 33, 77, 1}};
    Image holed = noise(97, 61, 11);
    for (uint32_t y = 10; y < 40; ++y)
        for (uint32_t x = 20; x < 70; ++x) holed.set(x, y, 0);
    const Image pictures[] = {holed, opaque_noise(120, 75, 12), filled(33, 17, 0x80336699)};
    Image opaque_under = filled(210, 160, 0xFF204060);
    const Image unders[] = {opaque_under, Image::create(210, 160), noise(210, 160, 13)};
    const raster::Isa before = raster::current_isa();
    for (const Image& pic : pictures)
        for (const Image& under : unders)
            for (const Transform& t : cases)
                for (const Rect& clip : clips)
                    for (const float op : {0.6f, 1.0f}) {
                        raster::use_isa(raster::Isa::Plain);
                        Image want = under;
                        Canvas cw{.image = want, .origin = {-3, 2}, .clip = clip};
                        sample::draw_image(cw, pic, t, op, sample::Loop::General);
                        for (const raster::Isa isa : raster::kAllIsas) {
                            if (!raster::isa_available(isa)) continue;
                            raster::use_isa(isa);
                            Image got = under;
                            Canvas cg{.image = got, .origin = {-3, 2}, .clip = clip};
                            sample::draw_image(cg, pic, t, op, sample::Loop::Auto);
                            ASSERT_EQ(got, want) << pic.width << " scale " << t.a << " " << t.d << " clip "
                                                 << clip.x << " opacity " << op << " isa " << static_cast<int>(isa);
                        }
                    }
    raster::use_isa(before);
}

// Pictures only a few pixels wide or high, whose canvas runs end part way
// through a group of the vector loops' columns (and every neighbour of some
// groups lies outside the picture), drawn reduced, near their size and
// enlarged: every instruction set's scaled loop matches the general loop with
// the plain code.
TEST(DrawImage, NarrowPicturesMatchTheGeneralLoop) {
    const raster::Isa before = raster::current_isa();
    const Image under = noise(40, 30, 21);
    for (const uint32_t w : {1u, 2u, 3u, 5u, 6u, 9u})
        for (const uint32_t h : {1u, 2u, 7u})
            for (const Image& pic : {noise(w, h, w * 16 + h), opaque_noise(w, h, w * 16 + h)})
                for (const Transform& t : {scale(0.37f, 1.4f, 0.3f), scale(0.7f, 2.6f, 1.1f), scale(1.6f, -0.3f, 2.2f),
                                           Transform{3.1f, 0, 0, 2.2f, 0.45f, 0.8f}, Transform{0.2f, 0, 0, 1.3f, 3, 3}})
                    for (const float op : {0.7f, 1.0f}) {
                        raster::use_isa(raster::Isa::Plain);
                        sample::clear_cache();
                        Image want = under;
                        Canvas cw{.image = want};
                        sample::draw_image(cw, pic, t, op, sample::Loop::General);
                        for (const raster::Isa isa : raster::kAllIsas) {
                            if (!raster::isa_available(isa)) continue;
                            raster::use_isa(isa);
                            sample::clear_cache();
                            Image got = under;
                            Canvas cg{.image = got};
                            sample::draw_image(cg, pic, t, op, sample::Loop::Auto);
                            ASSERT_EQ(got, want) << w << "x" << h << " scale " << t.a << " " << t.d << " opacity "
                                                 << op << " isa " << static_cast<int>(isa);
                        }
                    }
    raster::use_isa(before);
}

// An opaque picture's copy is made another way than that of a picture with
// any translucent pixel. A second picture equal to an opaque one but for one
// slightly translucent pixel, the last or one amid a row (where the copy is
// made many pixels to an instruction), must be drawn the same away from that
// pixel, at every depth of halving, with every instruction set.
TEST(DrawImage, OpaqueAndTranslucentPicturesReduceAlike) {
    const Image pic = opaque_noise(643, 401, 6);
    const raster::Isa before = raster::current_isa();
    for (const raster::Isa isa : raster::kAllIsas) {
        if (!raster::isa_available(isa)) continue;
        raster::use_isa(isa);
        for (const auto& [px, py] : {std::pair{642, 400}, std::pair{301, 200}}) {
            Image translucent = pic;
            translucent.set(px, py, pic.get(px, py) & 0xFEFFFFFF);
            for (const float s : {0.3f, 0.2f, 0.1f, 0.05f, 0.02f, 0.01f})
                for (const Transform& t :
                     {scale(s, 0.3f, 0.6f), Transform{s * 0.8f, s * 0.6f, -s * 0.6f, s * 0.8f, 9, 1}}) {
                    sample::clear_cache();
                    Image a = noise(200, 160, 7), b = a, again = a;
                    Canvas{.image = a}.draw_image(pic, t, 0.8f);
                    Canvas{.image = b}.draw_image(translucent, t, 0.8f);
                    // Drawn again from the cached copy.
                    Canvas{.image = again}.draw_image(translucent, t, 0.8f);
                    ASSERT_EQ(again, b) << "scale " << s;
                    // A copy pixel spans at most one canvas pixel, and sampling
                    // reaches one copy pixel further.
                    const Point at = t.apply({static_cast<float>(px + 1), static_cast<float>(py + 1)});
                    const float margin = 6;
                    int same = 0;
                    for (int y = 0; y < 160; ++y)
                        for (int x = 0; x < 200; ++x) {
                            if (std::fabs(x - at.x) < margin && std::fabs(y - at.y) < margin) continue;
                            ASSERT_EQ(a.get(x, y), b.get(x, y))
                                << "scale " << s << " shear " << t.b << " at " << x << "," << y << " isa "
                                << static_cast<int>(isa) << " translucent pixel " << px << "," << py;
                            ++same;
                        }
                    EXPECT_GT(same, 1000);
                }
        }
    }
    raster::use_isa(before);
}

// An opaque picture's first halving is kept as whole numbers only while
// every pixel read is opaque. One translucent pixel in any column, whichever
// lane of a vector loop or its tail reads it, in either row of a pair, must
// turn the copy to floats: drawn as if opaque it would show too light.
TEST(DrawImage, ATranslucentPixelInAnyColumnIsSeenByTheHalving) {
    const Image pic = opaque_noise(70, 6, 11);
    const raster::Isa before = raster::current_isa();
    for (uint32_t y : {2u, 3u})
        for (uint32_t x = 0; x < pic.width; ++x) {
            Image translucent = pic;
            translucent.set(x, y, 0x40FFFFFF);
            raster::use_isa(raster::Isa::Plain);
            sample::clear_cache();
            Image want = filled(30, 6, 0xFF000000);
            Canvas cw{.image = want};
            sample::draw_image(cw, translucent, scale(0.37f), 1.0f, sample::Loop::General);
            for (const raster::Isa isa : raster::kAllIsas) {
                if (!raster::isa_available(isa)) continue;
                raster::use_isa(isa);
                sample::clear_cache();
                Image got = filled(30, 6, 0xFF000000);
                Canvas{.image = got}.draw_image(translucent, scale(0.37f), 1.0f);
                EXPECT_EQ(got, want) << "pixel " << x << "," << y << " isa " << static_cast<int>(isa);
            }
        }
    raster::use_isa(before);
}

// A draw that shows only a band of the picture may make only that part of a
// new copy as it goes, but leaves the whole copy in the cache.
TEST(DrawImage, ACopyBegunByAPartialDrawIsComplete) {
    const raster::Isa before = raster::current_isa();
    for (const raster::Isa isa : raster::kAllIsas) {
        if (!raster::isa_available(isa)) continue;
        raster::use_isa(isa);
        for (const Image& pic : {opaque_noise(500, 400, 8), noise(500, 400, 9)}) {
            sample::clear_cache();
            Image want = Image::create(200, 150);
            Canvas{.image = want}.draw_image(pic, scale(0.35f), 1.0f);
            sample::clear_cache();
            Image band = Image::create(200, 150);
            Canvas{.image = band, .clip = Rect{0, 40, 200, 10}}.draw_image(pic, scale(0.35f), 1.0f);
            Image got = Image::create(200, 150);
            Canvas{.image = got}.draw_image(pic, scale(0.35f), 1.0f);
            ASSERT_EQ(sample::cached_copies().size(), 1u);
            EXPECT_EQ(got, want) << static_cast<int>(isa);
        }
    }
    raster::use_isa(before);
}

TEST(DrawImage, StrongReductionsUseCachedHalvings) {
    const Image pic = noise(400, 300, 3);
    struct Case {
        float scale;
        size_t entries;
        uint32_t level, halvings, w, h;
    };
    const Case cases[] = {
        {0.5f, 0, 0, 0, 0, 0},      // s = 2 is not reduced
        {0.3f, 1, 1, 1, 200, 150},  // s ≈ 3.33
        {0.1f, 1, 3, 3, 50, 38},    // s = 10
        {0.2f, 1, 2, 2, 100, 75},
    };
    for (const Case& c : cases) {
        sample::clear_cache();
        Image img = Image::create(200, 200);
        Canvas{.image = img}.draw_image(pic, scale(c.scale), 1.0f);
        const auto copies = sample::cached_copies();
        ASSERT_EQ(copies.size(), c.entries) << c.scale;
        if (c.entries == 0) continue;
        EXPECT_EQ(copies[0].level, c.level);
        EXPECT_EQ(copies[0].halvings, c.halvings);
        EXPECT_EQ(copies[0].width, c.w);
        EXPECT_EQ(copies[0].height, c.h);
    }

    // The same picture at the same scale is found again; a change to one of
    // the sampled pixels misses, as does another scale.
    sample::clear_cache();
    Image mutable_pic = pic;
    Image img = Image::create(200, 200);
    Canvas cv{.image = img};
    cv.draw_image(mutable_pic, scale(0.3f), 1.0f);
    cv.draw_image(mutable_pic, scale(0.3f, 5, 5), 1.0f);
    EXPECT_EQ(sample::cached_copies().size(), 1u);
    mutable_pic.pixels[0] ^= 0x00010000;
    cv.draw_image(mutable_pic, scale(0.3f), 1.0f);
    EXPECT_EQ(sample::cached_copies().size(), 2u);
    cv.draw_image(mutable_pic, scale(0.1f), 1.0f);
    EXPECT_EQ(sample::cached_copies().size(), 3u);

    // A 1 × 1 picture is cached as its own float copy.
    sample::clear_cache();
    cv.draw_image(filled(1, 1, 0xFFFF0000), scale(0.2f), 1.0f);
    const auto one = sample::cached_copies();
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].halvings, 0u);
    EXPECT_EQ(one[0].width, 1u);

    // A 3 × 1 picture stops halving at one pixel.
    sample::clear_cache();
    cv.draw_image(filled(3, 1, 0xFFFF0000), scale(0.05f), 1.0f);
    EXPECT_EQ(sample::cached_copies()[0].halvings, 2u);
}

// Captures of one size come and go: a later one may get the freed storage of
// an earlier one, and it may differ from it only in pixels the fingerprint
// does not sample. Each must still be drawn from its own pixels.
TEST(DrawImage, ANewPictureInFreedStorageIsNotDrawnFromTheOldCopy) {
    constexpr uint32_t kW = 640, kH = 400;
    // The sampled pixels are every 1000th (n / 256); row 2, pixels 1280 to
    // 1919, holds none of them.
    const auto capture = [&](uint32_t stripe) {
        Image pic = filled(kW, kH, 0xFF202020);
        for (uint32_t x = 0; x < kW; ++x) pic.set(x, 2, stripe);
        return pic;
    };
    const auto fresh_draw = [](const Image& pic) {
        sample::clear_cache();
        Image out = Image::create(64, 40);
        Canvas{.image = out}.draw_image(pic, scale(0.1f), 1.0f);
        return out;
    };
    const uint32_t stripes[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
    std::vector<Image> want;
    for (const uint32_t c : stripes) want.push_back(fresh_draw(capture(c)));
    ASSERT_NE(want[0], want[1]);

    // The same storage handed to a new picture, as an allocator may do.
    sample::clear_cache();
    Image first = capture(stripes[0]);
    Image out = Image::create(64, 40);
    Canvas{.image = out}.draw_image(first, scale(0.1f), 1.0f);
    EXPECT_EQ(out, want[0]);
    const uint32_t* storage = first.pixels.data();
    Image second{std::move(first.pixels), kW, kH, {}};  // a new picture, as a fresh one would be
    ASSERT_EQ(second.pixels.data(), storage);
    for (uint32_t x = 0; x < kW; ++x) second.set(x, 2, stripes[1]);
    out = Image::create(64, 40);
    Canvas{.image = out}.draw_image(second, scale(0.1f), 1.0f);
    EXPECT_EQ(out, want[1]);

    // Capture after capture, each dropped before the next is made, as the
    // editor replaces its picture.
    sample::clear_cache();
    Image shown;
    for (size_t i = 0; i < std::size(stripes); ++i) {
        shown = Image{};
        shown = capture(stripes[i]);
        out = Image::create(64, 40);
        Canvas{.image = out}.draw_image(shown, scale(0.1f), 1.0f);
        EXPECT_EQ(out, want[i]) << "capture " << i;
    }

    // A copy of a picture is a picture of its own; moving one keeps its copy.
    sample::clear_cache();
    Image moved = std::move(shown);
    Canvas{.image = out}.draw_image(moved, scale(0.1f), 1.0f);
    EXPECT_EQ(sample::cached_copies().size(), 1u);
    const Image copied = moved;
    Canvas{.image = out}.draw_image(copied, scale(0.1f), 1.0f);
    EXPECT_EQ(sample::cached_copies().size(), 2u);
}

TEST(DrawImage, HalvingAveragesPremultipliedPixels) {
    // Opaque red beside transparent black reduces to red at half alpha.
    Image pic = Image::create(8, 8);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; x += 2) pic.set(x, y, 0xFFFF0000);
    sample::clear_cache();
    Image img = Image::create(4, 4);
    // Scale 0.25 halves twice; the 2 × 2 copy is sampled at its pixel centres.
    Canvas{.image = img}.draw_image(pic, scale(0.25f), 1.0f);
    EXPECT_EQ(img.get(0, 0), 0x80FF0000u);
    EXPECT_EQ(img.get(1, 1), 0x80FF0000u);
}

TEST(DrawImage, CacheStaysWithinItsBudget) {
#if defined(__SANITIZE_ADDRESS__)
    constexpr uint32_t kW = 2000, kH = 1500;  // copies of 1000 × 750
#else
    constexpr uint32_t kW = 3000, kH = 2000;  // copies of 1500 × 1000
#endif
    sample::clear_cache();
    Image img = Image::create(64, 64);
    for (uint32_t i = 0; i < 12; ++i) {
        const Image pic = filled(kW, kH, 0xFF000000 + i);
        Canvas{.image = img}.draw_image(pic, scale(0.3f), 1.0f);
        size_t pixels = 0;
        for (const auto& c : sample::cached_copies()) pixels += size_t{c.width} * c.height;
        EXPECT_LE(pixels, sample::kReducedBudget);
        EXPECT_EQ(img.get(10, 10), 0xFF000000 + i);
    }
    EXPECT_EQ(sample::cached_copies().size(), sample::kReducedBudget / (size_t{kW / 2} * (kH / 2)));
}

}  // namespace

}  // namespace sample_test
