// Dimming of the overlay's background.
#include <gtest/gtest.h>

#if defined(__linux__)
#include <sched.h>
#endif

#include "core/raster/vector_isa.hpp"
#include "core/ui/overlay/dim.hpp"
#include "core/widgets/palette.hpp"
#include "tests/support/thread_starts.hpp"

namespace {

Image noise(uint32_t w, uint32_t h) {
    Image img = Image::create(w, h);
    for (uint32_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = (i * 2654435761u) | 0x01000000u;
    return img;
}

// Straightforward per-pixel reference.
uint32_t dimmed(uint32_t p, Color tint) {
    const uint32_t A = tint >> 24, a = A >= 128 ? A + 1 : A;
    uint32_t out = 0xFF000000u;
    for (const int shift : {16, 8, 0}) {
        const uint32_t c = ((((tint >> shift) & 0xFF) * a + (256 - a) * ((p >> shift) & 0xFF)) >> 8);
        out |= c << shift;
    }
    return out;
}

}  // namespace

TEST(OverlayDim, WhiteBecomesTheDocumentedGreys) {
    Image shot = Image::create(4, 1);
    std::fill(shot.pixels.begin(), shot.pixels.end(), 0xFFFFFFFFu);
    for (const auto& [palette, grey] : {std::pair{Palette::kDark, 114u}, std::pair{Palette::kLight, 140u}}) {
        Image frame = Image::create(4, 1);
        draw::dim_background(frame, shot, {0, 0, 4, 1}, Rect{2, 0, 1, 1}, palette.dim);
        EXPECT_EQ(frame.get(0, 0), 0xFF000000u | grey << 16 | grey << 8 | grey);
        EXPECT_EQ(frame.get(2, 0), 0xFFFFFFFFu);  // inside the target: copied
    }
}

// Every tint alpha with a few tint colours, over pixels of every channel
// value, with each instruction set the processor has: the per-pixel sums.
TEST(OverlayDim, EveryTintGivesThePerPixelSums) {
    Image shot = Image::create(1021, 1);
    for (uint32_t i = 0; i < 1021; ++i) shot.pixels[i] = (i & 0xFF) * 0x00010101u ^ (i * 2654435761u & 0xFF00FFFFu);
    const raster::Isa before = raster::current_isa();
    for (const raster::Isa isa : raster::kAllIsas) {
        if (!raster::isa_available(isa)) continue;
        raster::use_isa(isa);
        for (uint32_t alpha = 0; alpha < 256; ++alpha)
            for (const uint32_t colour : {0x000000u, 0xFFFFFFu, 0x1E2A3Bu}) {
                const Color tint = alpha << 24 | colour;
                Image frame = Image::create(1021, 1);
                draw::dim_background(frame, shot, {0, 0, 1021, 1}, std::nullopt, tint);
                for (uint32_t x = 0; x < 1021; ++x)
                    ASSERT_EQ(frame.get(x, 0), dimmed(shot.get(x, 0), tint)) << x << " tint " << std::hex << tint;
            }
    }
    raster::use_isa(before);
}

// Long runs stored past the caches, as a whole frame's are, dimmed and
// copied, starting at every offset from the alignment the vector stores want
// (rows of 1203 pixels start at varying alignments too), with each
// instruction set; the streaming loops have their own arithmetic, so also
// under tints at the ends of the alpha range and either side of its middle.
TEST(OverlayDim, StreamedRunsGiveThePerPixelSumsAtEveryOffset) {
    constexpr uint32_t W = 1203, H = 40;
    const Image shot = noise(W, H);
    const raster::Isa before = raster::current_isa();
    for (const raster::Isa isa : raster::kAllIsas) {
        if (!raster::isa_available(isa)) continue;
        raster::use_isa(isa);
        for (const Color tint : {Palette::kDark.dim, 0x00FFFFFFu, 0x01FF00FFu, 0x7F1E2A3Bu, 0x80FFFFFFu, 0xFF000000u}) {
            for (uint32_t dx = 0; dx < 16; ++dx) {
                const Rect hole{301 + int32_t(dx), 10, 517, 20};
                Image frame = Image::create(W, H);
                std::fill(frame.pixels.begin(), frame.pixels.end(), 0x12345678u);
                draw::DimBand band;
                band.rows = frame.pixels;
                band.row_width = W;
                band.src = &shot;
                band.src_stride = W;
                band.x_start = dx;
                band.x_end = W;
                band.tint = tint;
                band.hole = hole;
                band.stream = true;
                draw::dim_rows(band);
                for (uint32_t y = 0; y < H; ++y)
                    for (uint32_t x = 0; x < W; ++x) {
                        const bool in_hole = int(x) >= hole.x && int(x) < hole.x + hole.w && int(y) >= hole.y &&
                                             int(y) < hole.y + hole.h;
                        const uint32_t p = shot.get(x, y);
                        const uint32_t want = x < dx ? 0x12345678u : in_hole ? p : dimmed(p, tint);
                        ASSERT_EQ(frame.get(x, y), want)
                            << x << "," << y << " offset " << dx << " isa " << int(isa) << " tint " << std::hex << tint;
                    }
            }
        }
    }
    raster::use_isa(before);
}

// A streamed band as wide as the frame is one stretch of memory whose row
// ends fall anywhere against the vector stores' alignment: each row still
// gets its own pixels, with a hole, a layer and a kept part cut in, and the
// rows of the frame outside the band, which other threads write, stay
// untouched, at each width and with each instruction set.
TEST(OverlayDim, AStreamedBandWritesItsOwnRowsOnly) {
    const Color tint = Palette::kLight.dim;
    const raster::Isa before = raster::current_isa();
    for (const raster::Isa isa : raster::kAllIsas) {
        if (!raster::isa_available(isa)) continue;
        raster::use_isa(isa);
        for (const uint32_t W : {1203u, 1030u, 1024u, 7u}) {
            constexpr uint32_t H = 24;
            const Image shot = noise(W, H);
            const Rect hole{int32_t(W / 3), 4, int32_t(W / 3) + 1, 10}, layer{1, 9, int32_t(W) - 2, 6},
                keep{int32_t(W / 2), 12, 5, 3};
            std::vector<uint32_t> layer_pixels(size_t(layer.w) * size_t(layer.h));
            for (size_t i = 0; i < layer_pixels.size(); ++i) layer_pixels[i] = 0xFF000000u | uint32_t(i * 40503u);
            // Each band start and length puts the band's ends at other alignments.
            for (const auto& [first, count] : {std::pair{3u, 17u}, std::pair{0u, 1u}, std::pair{5u, 19u}}) {
                Image frame = Image::create(W, H);
                std::fill(frame.pixels.begin(), frame.pixels.end(), 0x12345678u);
                draw::DimBand band;
                band.rows = std::span<uint32_t>(frame.pixels.data() + size_t(first) * W, size_t(count) * W);
                band.row_width = W;
                band.first_row = first;
                band.src = &shot;
                band.src_stride = W;
                band.x_end = W;
                band.tint = tint;
                band.hole = hole;
                band.keep = keep;
                band.layer = layer;
                band.layer_pixels = layer_pixels.data();
                band.stream = true;
                draw::dim_rows(band);
                const auto in = [](const Rect& r, uint32_t x, uint32_t y) {
                    return int(x) >= r.x && int(x) < r.x + r.w && int(y) >= r.y && int(y) < r.y + r.h;
                };
                for (uint32_t y = 0; y < H; ++y)
                    for (uint32_t x = 0; x < W; ++x) {
                        const uint32_t p = shot.get(x, y);
                        uint32_t want = dimmed(p, tint);
                        if (y < first || y >= first + count || in(keep, x, y))
                            want = 0x12345678u;
                        else if (in(layer, x, y))
                            want = layer_pixels[size_t(y - uint32_t(layer.y)) * size_t(layer.w) + x - uint32_t(layer.x)];
                        else if (in(hole, x, y))
                            want = p;
                        ASSERT_EQ(frame.get(x, y), want) << x << "," << y << " width " << W << " rows " << first
                                                         << "+" << count << " isa " << int(isa);
                    }
            }
        }
    }
    raster::use_isa(before);
}

TEST(OverlayDim, BandsGiveThePixelsOfOneThreadAndStayInsideTheDamage) {
    const Image shot = noise(1100, 1000);
    const Rect target{100, 200, 500, 300};
    const Color tint = Palette::kDark.dim;
    for (const Rect damage : {Rect{0, 0, 1100, 1000}, Rect{50, 37, 700, 800}, Rect{-20, 990, 2000, 40}}) {
        Image frame = Image::create(1100, 1000);
        std::fill(frame.pixels.begin(), frame.pixels.end(), 0x12345678u);
        draw::dim_background(frame, shot, damage, target, tint);
        for (uint32_t y = 0; y < 1000; y += 7) {
            for (uint32_t x = 0; x < 1100; x += 3) {
                const bool in_damage = int(x) >= damage.x && int(x) < damage.x + damage.w && int(y) >= damage.y &&
                                       int(y) < damage.y + damage.h;
                const bool in_hole = int(x) >= target.x && int(x) < target.x + target.w && int(y) >= target.y &&
                                     int(y) < target.y + target.h;
                const uint32_t p = shot.get(x, y);
                const uint32_t want = !in_damage ? 0x12345678u : in_hole ? p : dimmed(p, tint);
                ASSERT_EQ(frame.get(x, y), want) << x << "," << y;
            }
        }
    }
    Image none = Image::create(10, 10);
    const Image small = noise(10, 10);
    EXPECT_EQ(draw::dim_background(none, small, {20, 20, 5, 5}, std::nullopt, tint).bands, 0u);
    draw::dim_background(none, small, {0, 0, 10, 10}, std::nullopt, tint);
    EXPECT_EQ(none.get(5, 5), dimmed(small.get(5, 5), tint));  // no target dims everything
}

// A rectangle the caller paints over is left alone, in one band and in many,
// wherever it lies against the damage and the target.
TEST(OverlayDim, KeptRectangleIsLeftAloneAndTheRestAsWithoutIt) {
    const Image shot = noise(1100, 1000);
    const Rect target{100, 200, 500, 300};
    const Color tint = Palette::kLight.dim;
    struct Case {
        Rect damage, keep;
    };
    const Case cases[] = {
        {{0, 0, 1100, 1000}, {300, 400, 600, 250}},  // across the target's edge, many bands
        {{50, 37, 700, 300}, {20, 10, 200, 100}},    // past the damage's corner, one band
        {{50, 37, 700, 300}, {120, 220, 40, 30}},    // inside the target
        {{50, 37, 700, 300}, {900, 500, 40, 30}},    // outside the damage
        {{0, 0, 600, 600}, {0, 0, 600, 600}},        // all of it
    };
    for (const Case& c : cases) {
        Image frame = Image::create(1100, 1000), plain = Image::create(1100, 1000);
        std::fill(frame.pixels.begin(), frame.pixels.end(), 0x12345678u);
        std::fill(plain.pixels.begin(), plain.pixels.end(), 0x12345678u);
        draw::dim_background(frame, shot, c.damage, target, tint, c.keep);
        draw::dim_background(plain, shot, c.damage, target, tint);
        for (uint32_t y = 0; y < 1000; ++y)
            for (uint32_t x = 0; x < 1100; ++x) {
                const bool kept = int(x) >= c.keep.x && int(x) < c.keep.x + c.keep.w && int(y) >= c.keep.y &&
                                  int(y) < c.keep.y + c.keep.h;
                ASSERT_EQ(frame.get(x, y), kept ? 0x12345678u : plain.get(x, y))
                    << x << "," << y << " keep " << c.keep.x << "," << c.keep.y;
            }
    }
}

// A layer's pixels are copied in place of the screenshot's, with a kept
// rectangle still left alone over it, in one band and in many, streamed and
// not, with each instruction set.
TEST(OverlayDim, LayerPixelsAreCopiedInAndTheRestAsWithoutIt) {
    const Image shot = noise(1100, 1000);
    const Rect target{100, 200, 500, 300};
    const Color tint = Palette::kDark.dim;
    struct Case {
        Rect damage, layer;
        std::optional<Rect> keep;
    };
    const Case cases[] = {
        {{0, 0, 1100, 1000}, {300, 150, 601, 250}, std::nullopt},             // across the target's edge, many bands
        {{0, 0, 1100, 1000}, {3, 0, 1097, 40}, Rect{500, 10, 700, 10}},       // the top, a kept part over it
        {{50, 37, 700, 300}, {20, 10, 200, 100}, std::nullopt},               // past the damage's corner, one band
        {{50, 37, 700, 300}, {120, 220, 40, 30}, Rect{100, 200, 50, 50}},     // inside the target and the kept part
    };
    const raster::Isa before = raster::current_isa();
    for (const raster::Isa isa : raster::kAllIsas) {
        if (!raster::isa_available(isa)) continue;
        raster::use_isa(isa);
        for (const Case& c : cases) {
            std::vector<uint32_t> layer(size_t(c.layer.w) * size_t(c.layer.h));
            for (size_t i = 0; i < layer.size(); ++i) layer[i] = 0xFF000000u | uint32_t(i * 40503u);
            Image frame = Image::create(1100, 1000), plain = Image::create(1100, 1000);
            std::fill(frame.pixels.begin(), frame.pixels.end(), 0x12345678u);
            std::fill(plain.pixels.begin(), plain.pixels.end(), 0x12345678u);
            draw::dim_background(frame, shot, c.damage, target, tint, c.keep, draw::Layer{c.layer, layer.data()});
            draw::dim_background(plain, shot, c.damage, target, tint, c.keep);
            const auto in = [](const Rect& r, uint32_t x, uint32_t y) {
                return int(x) >= r.x && int(x) < r.x + r.w && int(y) >= r.y && int(y) < r.y + r.h;
            };
            for (uint32_t y = 0; y < 1000; ++y)
                for (uint32_t x = 0; x < 1100; ++x) {
                    const bool copied = in(c.layer, x, y) && in(c.damage, x, y) && !(c.keep && in(*c.keep, x, y));
                    const uint32_t want =
                        copied ? layer[size_t(int(y) - c.layer.y) * size_t(c.layer.w) + size_t(int(x) - c.layer.x)]
                               : plain.get(x, y);
                    ASSERT_EQ(frame.get(x, y), want) << x << "," << y << " layer " << c.layer.x << "," << c.layer.y
                                                     << " isa " << int(isa);
                }
        }
    }
    raster::use_isa(before);
}

#if defined(__linux__)
namespace {

// Confines the calling thread to the first `count` processors it may run
// on while it lives; `count` is how many it got.
class OnProcessors {
public:
    explicit OnProcessors(int want) {
        sched_getaffinity(0, sizeof before_, &before_);
        cpu_set_t some;
        CPU_ZERO(&some);
        for (int c = 0; c < CPU_SETSIZE && count < want; ++c)
            if (CPU_ISSET(c, &before_)) CPU_SET(c, &some), ++count;
        if (sched_setaffinity(0, sizeof some, &some) != 0) count = CPU_COUNT(&before_);
    }
    ~OnProcessors() { sched_setaffinity(0, sizeof before_, &before_); }
    OnProcessors(const OnProcessors&) = delete;
    OnProcessors& operator=(const OnProcessors&) = delete;
    int count = 0;

private:
    cpu_set_t before_;
};

}  // namespace

// A process confined to some processors dims a large frame in as many bands
// as it may run at once, not one for every processor of the machine, which
// would only wait for one another; the pixels are the same.
TEST(OverlayDim, ALargeFrameIsDimmedInAsManyBandsAsTheThreadHasProcessors) {
    const Image shot = noise(1100, 1000);
    const Color tint = Palette::kDark.dim;
    for (const int want : {1, 2, 3}) {
        const OnProcessors confined(want);
        if (confined.count < want) break;
        SCOPED_TRACE(want);
        Image frame = Image::create(1100, 1000);
        const draw::DimPlan plan = draw::dim_background(frame, shot, {0, 0, 1100, 1000}, std::nullopt, tint);
        EXPECT_EQ(plan.threads, uint32_t(want));
        EXPECT_EQ(plan.bands, uint32_t(want));
        for (uint32_t y = 0; y < 1000; y += 11)
            for (uint32_t x = 0; x < 1100; x += 5) ASSERT_EQ(frame.get(x, y), dimmed(shot.get(x, y), tint));
    }
}
#endif

TEST(OverlayDim, WithoutThreadsTheCallingThreadDimsEveryBand) {
    const Image shot = noise(1100, 1000);
    const Color tint = Palette::kDark.dim;
    Image frame = Image::create(1100, 1000);
    {
#if defined(__linux__)
        // Bands, and so threads to start, take more than one processor.
        const OnProcessors confined(2);
        if (confined.count < 2) GTEST_SKIP() << "the test may run on one processor only";
#endif
        const test::ThreadStartsFail no_threads;
        EXPECT_GT(draw::dim_background(frame, shot, {0, 0, 1100, 1000}, std::nullopt, tint).bands, 1u);
    }
    for (uint32_t y = 0; y < 1000; y += 13)
        for (uint32_t x = 0; x < 1100; x += 7) ASSERT_EQ(frame.get(x, y), dimmed(shot.get(x, y), tint)) << x << "," << y;
}

TEST(OverlayDim, ThreadPlan) {
    struct Case {
        uint32_t w, h, cpus, threads, rows, bands;
    };
    const Case cases[] = {
        {1024, 1024, 16, 1, 1024, 1},  // exactly at the limit
        {1025, 1024, 8, 8, 128, 8},
        {20000, 100, 16, 16, 7, 15},  // bands of 7 rows: 15, not 16
        {1025, 1024, 64, 16, 64, 16},
        {1025, 1024, 0, 1, 1024, 1},
        {0, 5, 4, 1, 0, 0},
    };
    for (const Case& c : cases) {
        const draw::DimPlan p = draw::plan_dimming(c.w, c.h, c.cpus);
        EXPECT_EQ(p.threads, c.threads) << c.w << "x" << c.h;
        EXPECT_EQ(p.rows_per_band, c.rows) << c.w << "x" << c.h;
        EXPECT_EQ(p.bands, c.bands) << c.w << "x" << c.h;
    }
}
