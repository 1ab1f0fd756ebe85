#include "core/raster/canvas.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "core/raster/vector_isa.hpp"
#include "tests/raster/coverage_oracle.hpp"

namespace {

Image filled(uint32_t w, uint32_t h, uint32_t c) {
    Image img = Image::create(w, h);
    std::fill(img.pixels.begin(), img.pixels.end(), c);
    return img;
}

// Bounding box of the pixels that differ from `background`, as {x, y, w, h}.
Rect changed_area(const Image& img, uint32_t background) {
    int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
    for (uint32_t y = 0; y < img.height; ++y)
        for (uint32_t x = 0; x < img.width; ++x)
            if (img.get(x, y) != background) {
                x0 = std::min<int32_t>(x0, x);
                y0 = std::min<int32_t>(y0, y);
                x1 = std::max<int32_t>(x1, x);
                y1 = std::max<int32_t>(y1, y);
            }
    if (x1 < 0) return {};
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

TEST(Canvas, VisibleAreaFromOriginAndClip) {
    Image img = Image::create(40, 30);
    struct Case {
        Canvas::Origin origin;
        std::optional<Rect> clip;
        std::optional<ClipBox> want;
    };
    const Case cases[] = {
        {{0, 0}, std::nullopt, ClipBox{0, 0, 40, 30}},
        {{100, 50}, std::nullopt, ClipBox{100, 50, 140, 80}},
        {{-10, -5}, Rect{-20, 0, 25, 100}, ClipBox{-10, 0, 5, 25}},
        {{0, 0}, Rect{10, 10, 5, 5}, ClipBox{10, 10, 15, 15}},
        {{0, 0}, Rect{39, 0, 5, 5}, ClipBox{39, 0, 40, 5}},
        {{0, 0}, Rect{40, 0, 5, 5}, std::nullopt},
        {{0, 0}, Rect{5, 5, 0, 5}, std::nullopt},
        {{0, 0}, Rect{5, 5, -4, 5}, std::nullopt},
        {{INT32_MAX - 5, 0}, Rect{INT32_MAX - 3, 0, INT32_MAX, 3}, ClipBox{INT32_MAX - 3, 0, INT32_MAX, 3}},
    };
    for (const Case& c : cases) {
        Canvas cv{.image = img, .origin = c.origin, .clip = c.clip};
        EXPECT_EQ(cv.visible_area(), c.want);
    }
    Image empty;
    EXPECT_EQ((Canvas{.image = empty}.visible_area()), std::nullopt);
}

TEST(Canvas, FillRectStoresOrBlendsInsideTheVisibleArea) {
    Image img = filled(20, 10, 0xFFFFFFFF);
    Canvas cv{.image = img, .clip = Rect{0, 0, 15, 10}};
    cv.fill_rect({-5, 2, 10, 3}, 0xFF00FF00);  // cut at the left edge
    cv.fill_rect({12, 6, 10, 10}, 0x80FF0000);  // cut by the clip and the bottom
    cv.fill_rect({1, 1, 0, 5}, 0xFF000000);
    cv.fill_rect({1, 1, 5, -5}, 0xFF000000);
    EXPECT_EQ(changed_area(img, 0xFFFFFFFF), (Rect{0, 2, 15, 8}));
    EXPECT_EQ(img.get(0, 2), 0xFF00FF00u);
    EXPECT_EQ(img.get(4, 4), 0xFF00FF00u);
    EXPECT_EQ(img.get(5, 4), 0xFFFFFFFFu);
    EXPECT_EQ(img.get(12, 6), 0xFFFF7F7Fu);
    EXPECT_EQ(img.get(14, 9), 0xFFFF7F7Fu);
    EXPECT_EQ(img.get(15, 9), 0xFFFFFFFFu);

    // An opaque colour replaces a pixel exactly, alpha included.
    Image t = filled(2, 2, 0x40123456);
    Canvas{.image = t}.fill_rect({0, 0, 1, 1}, 0xFFABCDEF);
    EXPECT_EQ(t.get(0, 0), 0xFFABCDEFu);

    // With origin (100, 50) canvas pixel (100, 50) is image pixel (0, 0).
    Image o = Image::create(8, 8);
    Canvas co{.image = o, .origin = {100, 50}};
    co.fill_rect({100, 50, 1, 1}, 0xFF0000FF);
    co.fill_rect({90, 53, 12, 1}, 0xFF00FF00);
    EXPECT_EQ(o.get(0, 0), 0xFF0000FFu);
    EXPECT_EQ(changed_area(o, 0), (Rect{0, 0, 2, 4}));
}

TEST(Canvas, ShapeFillsFollowTheTransformButFillRectDoesNot) {
    const Transform scale2{2, 0, 0, 2, 0, 0};
    Image a = Image::create(64, 64);
    Canvas{.image = a, .transform = scale2}.fill_rect({1, 1, 4, 4}, 0xFF000000);
    EXPECT_EQ(changed_area(a, 0), (Rect{1, 1, 4, 4}));

    Image b = Image::create(64, 64);
    Canvas{.image = b, .transform = scale2}.fill_round_rect({2, 3, 10, 8}, 0xFF000000, 2);
    EXPECT_EQ(changed_area(b, 0), (Rect{4, 6, 20, 16}));

    Image c = Image::create(64, 64);
    Canvas{.image = c, .transform = scale2}.fill_circle(0xFF000000, 10, 10, 5);
    EXPECT_EQ(changed_area(c, 0), (Rect{10, 10, 20, 20}));
    EXPECT_EQ(c.get(20, 20), 0xFF000000u);

    // A round rect of radius 0 fills exactly like the plain rectangle.
    Image d = Image::create(16, 16), e = Image::create(16, 16);
    Canvas{.image = d}.fill_round_rect({2, 3, 7, 5}, 0xFF336699, 0);
    Canvas{.image = e}.fill_rect({2, 3, 7, 5}, 0xFF336699);
    EXPECT_EQ(d, e);

    // A zero-radius circle and a singular transform draw nothing.
    Image f = Image::create(16, 16);
    Canvas{.image = f}.fill_circle(0xFF000000, 5, 5, 0);
    Canvas{.image = f, .transform = {0, 0, 0, 0, 3, 3}}.fill_circle(0xFF000000, 5, 5, 4);
    EXPECT_EQ(changed_area(f, 0), Rect{});
}

TEST(Canvas, FillPolylinesBlendsByCoverage) {
    // Edge pixels blend at their exact coverage, interior pixels of an opaque
    // colour are stored, pixels under 0.001 are left alone.
    Image img = filled(12, 12, 0xFFFFFFFF);
    Canvas cv{.image = img, .origin = {-3, 0}, .clip = Rect{-1, 0, 100, 100}};
    const std::vector<Polyline> sq{test::poly({{-2.5f, 1}, {6.5f, 1}, {6.5f, 5.25f}, {-2.5f, 5.25f}})};
    cv.fill_polylines(sq, 0xFF000000, BlendMode::Normal);
    EXPECT_EQ(img.get(1, 1), 0xFFFFFFFFu);  // canvas x −2 is left of the clip
    EXPECT_EQ(img.get(2, 1), 0xFF000000u);
    EXPECT_EQ(img.get(9, 1), 0xFF7F7F7Fu);   // half covered: a = 128
    EXPECT_EQ(img.get(5, 5), 0xFFBFBFBFu);   // a quarter: a = 64
    EXPECT_EQ(img.get(5, 6), 0xFFFFFFFFu);

    Image m = filled(4, 1, 0xFFFFFFFF);
    const std::vector<Polyline> sliver{test::poly({{0, 0}, {4, 0}, {4, 0.0004f}, {0, 0.0004f}})};
    Canvas{.image = m}.fill_polylines(sliver, 0xFF000000, BlendMode::Normal);
    EXPECT_EQ(m, filled(4, 1, 0xFFFFFFFF));

    // Nearly full coverage stores an opaque colour exactly.
    Image n = filled(4, 1, 0xFFFFFFFF);
    const std::vector<Polyline> wide{test::poly({{0, 0}, {4, 0}, {4, 0.999f}, {0, 0.999f}})};
    Canvas{.image = n}.fill_polylines(wide, 0xFF123456, BlendMode::Normal);
    EXPECT_EQ(n, filled(4, 1, 0xFF123456));

    // Multiply keeps white under yellow and black under anything.
    Image h = filled(4, 1, 0xFFFFFFFF);
    h.set(3, 0, 0xFF000000);
    Canvas{.image = h}.fill_polylines(wide, 0xFFFFFF00, BlendMode::Multiply);
    EXPECT_EQ(h.get(0, 0), 0xFFFFFF00u);
    EXPECT_EQ(h.get(3, 0), 0xFF000000u);
}

// Large and small shapes, rings and slivers over a mixed background and over
// one of opaque pixels with runs of clear ones, in opaque and translucent
// colours and both modes: every instruction set gives the plain loops'
// pixels, whatever runs of empty or full coverage it skips.
TEST(Canvas, EveryInstructionSetFillsAlike) {
    std::mt19937 rng(17);
    Image mixed = Image::create(301, 203), opaque = Image::create(301, 203);
    for (auto& p : mixed.pixels) p = rng() % 4 ? rng() | 0xFF000000u : rng();
    for (size_t i = 0; i < opaque.pixels.size(); ++i) opaque.pixels[i] = (i / 37) % 5 == 4 ? 0u : rng() | 0xFF000000u;
    std::vector<std::vector<Polyline>> shapes;
    for (const float r : {3.0f, 11.5f, 90.0f}) {
        Path ring;
        ring.add_round_rect(10.25f, 7.5f, 270.0f, 180.0f, r);
        ring.add_round_rect(12.25f, 9.5f, 266.0f, 176.0f, r - 2.0f);
        shapes.push_back(Path::flatten(ring, Transform::identity(), 0.1f));
        shapes.push_back(Path::flatten(Path::round_rect(-20.0f, 30.0f, 400.0f, 120.0f + r, r), Transform::identity(), 0.1f));
    }
    for (int i = 0; i < 6; ++i) {
        Polyline p{{}, true};
        for (int k = 0; k < 7; ++k)
            p.points.push_back({static_cast<float>(rng() % 3400) / 10.0f - 20.0f, static_cast<float>(rng() % 2400) / 10.0f - 20.0f});
        shapes.push_back({p});
    }
    shapes.push_back({test::poly({{0, 50}, {301, 50}, {301, 50.0005f}, {0, 50.0005f}})});
    const raster::Isa before = raster::current_isa();
    for (const Image* background : {&mixed, &opaque})
    for (const Color color : {0xFF2060A0u, 0x80FF8000u, 0x02000000u}) {
        const Image& base = *background;
        for (const BlendMode mode : {BlendMode::Normal, BlendMode::Multiply}) {
            std::optional<Image> want;
            for (const raster::Isa isa : raster::kAllIsas) {
                if (!raster::isa_available(isa)) continue;
                raster::use_isa(isa);
                Image img = base;
                Canvas cv{.image = img, .origin = {-5, 3}, .clip = Rect{-3, 5, 290, 190}};
                for (const auto& shape : shapes) cv.fill_polylines(shape, color, mode);
                cv.stroke_path(Path::round_rect(20.5f, 14.0f, 250.0f, 160.0f, 12.0f), color, mode,
                               StrokeStyle{{}, 2.0f, LineCap::Round, LineJoin::Round});
                if (!want) want = img;
                EXPECT_EQ(img, *want) << std::hex << color << " mode " << int(mode) << " isa " << static_cast<int>(isa);
            }
        }
    }
    raster::use_isa(before);
}

// Runs of every length up to past two vector widths, from every start within
// one: each instruction set stores the colour there and nowhere else.
TEST(Canvas, FillPixelsStoresTheRunAndNothingElse) {
    const raster::Isa before = raster::current_isa();
    for (const raster::Isa isa : raster::kAllIsas) {
        if (!raster::isa_available(isa)) continue;
        raster::use_isa(isa);
        for (size_t start = 0; start < 16; ++start)
            for (size_t n = 0; n <= 40; ++n) {
                std::vector<uint32_t> px(64, 0x12345678u);
                raster::fill_pixels(px.data() + start, n, 0xFFA0B0C0u);
                for (size_t i = 0; i < px.size(); ++i)
                    ASSERT_EQ(px[i], i >= start && i < start + n ? 0xFFA0B0C0u : 0x12345678u)
                        << "isa " << static_cast<int>(isa) << " start " << start << " n " << n << " at " << i;
            }
    }
    raster::use_isa(before);
}

// A scene that touches every drawing path and per-thread cache: fills,
// strokes, blends, shadows, blur and a strongly reduced picture.
Image draw_scene(uint32_t seed) {
    Image img = filled(160, 120, 0xFF202020 + seed);
    Image picture = Image::create(300, 200);
    for (size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = 0xFF000000 | static_cast<uint32_t>(i * 2654435761u >> 8);
    Canvas cv{.image = img, .transform = {1.1f, 0.1f, -0.2f, 0.9f, 4, 3}};
    cv.draw_image(picture, {0.3f, 0, 0, 0.3f, static_cast<float>(seed), 0}, 0.9f);
    cv.draw_shadow({20, 20, 40 + static_cast<int32_t>(seed), 30}, 6, 0x80000000, 8);
    cv.blur_rect({0, 60, 80, 40}, 3);
    for (int i = 0; i < 12; ++i) {
        const float t = static_cast<float>(i + seed);
        cv.fill_circle(0x80FF8000 + static_cast<uint32_t>(i) * 0x10, 20 + 9 * t, 30 + 4 * i, 6 + i);
        cv.fill_round_rect({static_cast<int32_t>(5 * i), 60, 30, 20}, 0xC00080FF, 7);
        Path p;
        p.move_to({3.0f * t, 100});
        p.quad_to({40 + t, 10}, {150 - t, 90});
        cv.stroke_path(p, 0xFF40FF40, i % 2 ? BlendMode::Normal : BlendMode::Multiply,
                       StrokeStyle{{6, 3}, 2.5f, LineCap::Round, LineJoin::Round});
    }
    return img;
}

TEST(Canvas, ThreadsDrawingAtOnceGiveTheSamePixels) {
    constexpr int kThreads = 8;
    std::vector<Image> want;
    for (int t = 0; t < kThreads; ++t) want.push_back(draw_scene(static_cast<uint32_t>(t)));
    std::vector<Image> got(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int round = 0; round < 3; ++round) got[t] = draw_scene(static_cast<uint32_t>(t));
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(got[t], want[t]) << t;
}

// What a thread that has drawn nothing before draws: its kept coverage of
// shapes is empty.
template <typename Draw>
Image drawn_afresh(const Image& base, Draw draw) {
    Image out = base;
    std::thread([&] { draw(out); }).join();
    return out;
}

// The coverage of shapes is kept per thread between draws. A change of any
// input it follows from must reach the pixels: each case draws a base shape,
// then one input changed, and the second draw must give what a thread that
// never drew the base gives, and differ from the base.
TEST(Canvas, KeptShapeCoverageFollowsEveryInput) {
    std::mt19937 rng(3);
    Image base = Image::create(90, 70);
    for (auto& p : base.pixels) p = rng() % 5 ? rng() | 0xFF000000u : rng();

    static constexpr Point kCorners[] = {{10.5f, 8.25f}, {60.0f, 12.0f}, {48.0f, 55.5f}, {14.0f, 40.0f}};
    struct Shape {
        Canvas::Origin origin{};
        std::optional<Rect> clip{};
        Transform transform{};
        int kind = 0;  // polylines, stroke, circle, round rect
        std::vector<Point> points{std::begin(kCorners), std::end(kCorners)};
        std::vector<float> dash{};
        float width = 3.0f;
        LineCap cap = LineCap::Butt;
        LineJoin join = LineJoin::Miter;
        float radius = 9.0f;
        Color color = 0xC02080F0u;
        BlendMode mode = BlendMode::Normal;
    };
    const auto draw = [](const Shape& sh) {
        return [sh](Image& img) {
            Canvas cv{.image = img, .transform = sh.transform, .origin = sh.origin, .clip = sh.clip};
            switch (sh.kind) {
                case 0: cv.fill_polylines(std::vector<Polyline>{{sh.points, true}}, sh.color, sh.mode); break;
                case 1: {
                    Path p;
                    p.move_to(sh.points[0]);
                    p.line_to(sh.points[1]);
                    p.quad_to(sh.points[2], sh.points[3]);
                    cv.stroke_path(p, sh.color, sh.mode, StrokeStyle{sh.dash, sh.width, sh.cap, sh.join});
                    break;
                }
                case 2: cv.fill_circle(sh.color, sh.points[0].x + 20, sh.points[0].y + 20, sh.radius); break;
                default:
                    cv.fill_round_rect({static_cast<int32_t>(sh.points[0].x), static_cast<int32_t>(sh.points[0].y), 50, 40},
                                       sh.color, sh.radius);
            }
        };
    };
    struct Change {
        const char* name;
        void (*apply)(Shape&);
    };
    const Change changes[] = {
        {"a point", [](Shape& s) { s.points[2].x = std::nextafter(s.points[2].x, 100.0f) + 0.01f; }},
        {"the first point", [](Shape& s) { s.points[0].y += 0.3f; }},
        {"the last point", [](Shape& s) { s.points[3].x += 0.4f; }},
        {"a point more", [](Shape& s) { s.points.push_back({30.0f, 50.0f}); }},
        {"the clip", [](Shape& s) { s.clip = Rect{0, 0, 40, 30}; }},
        {"the origin", [](Shape& s) { s.origin = {3, -2}; }},
        {"the origin inside the clip", [](Shape& s) { s.origin = {-2, -1}, s.clip = Rect{12, 10, 60, 50}; }},
        {"the scale", [](Shape& s) { s.transform.a = 1.25f; }},
        {"the skew", [](Shape& s) { s.transform.c = 0.2f; }},
        {"the shift", [](Shape& s) { s.transform.ty = 0.5f; }},
        {"the width", [](Shape& s) { s.width = 4.5f; }},
        {"the cap", [](Shape& s) { s.cap = LineCap::Round; }},
        {"the join", [](Shape& s) { s.join = LineJoin::Round; }},
        {"dashes", [](Shape& s) { s.dash = {5.0f, 3.0f}; }},
        {"the dash lengths", [](Shape& s) { s.dash = {5.0f, 2.5f}; }},
        {"the radius", [](Shape& s) { s.radius = 6.5f; }},
        {"the colour", [](Shape& s) { s.color = 0xFF10E010u; }},
        {"the mode", [](Shape& s) { s.mode = BlendMode::Multiply; }},
    };
    for (int kind = 0; kind < 4; ++kind)
        for (const bool dashed : {false, true})
        for (const Change& change : changes) {
            Shape before;
            before.kind = kind;
            if (dashed) before.dash = {5.0f, 3.0f};
            Shape after = before;
            change.apply(after);
            const Image want_before = drawn_afresh(base, draw(before));
            const Image want = drawn_afresh(base, draw(after));
            // Inputs a kind does not have leave its pixels as they were.
            if (want == want_before) continue;
            SCOPED_TRACE(std::string(change.name) + " of kind " + std::to_string(kind) + (dashed ? " dashed" : ""));
            Image first = base, second = base, again = base;
            draw(before)(first);
            draw(after)(second);
            draw(before)(again);
            EXPECT_EQ(first, want_before);
            EXPECT_EQ(second, want);
            EXPECT_EQ(again, want_before);
        }

    // The level: each one's own code runs, and gives the same pixels.
    const raster::Isa level = raster::current_isa();
    Shape ring;
    ring.kind = 1;
    for (const raster::Isa isa : raster::kAllIsas) {
        if (!raster::isa_available(isa)) continue;
        raster::use_isa(isa);
        Image img = base;
        draw(ring)(img);
        EXPECT_EQ(img, drawn_afresh(base, draw(ring))) << static_cast<int>(isa);
    }
    raster::use_isa(level);
}

// Shapes kept or not: too many points, coverage too large to keep, hollow
// shapes whose empty insides are not kept, more shapes than are kept at once.
// Drawn again they give what they gave the first time.
TEST(Canvas, ShapesDrawnAgainGiveTheSamePixels) {
    std::mt19937 rng(8);
    Image base = Image::create(420, 400);
    for (auto& p : base.pixels) p = rng() % 3 ? rng() | 0xFF000000u : rng();
    const auto scene = [](Image& img) {
        Canvas cv{.image = img, .origin = {2, 1}};
        Polyline many{{}, true};
        for (int i = 0; i < 5000; ++i) {
            const float a = 2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / 5000.0f;
            many.points.push_back({60.0f + 50.0f * std::cos(a), 60.0f + (40.0f + static_cast<float>(i % 3)) * std::sin(a)});
        }
        cv.fill_polylines(std::span(&many, 1), 0xA0FF0000u, BlendMode::Normal);
        cv.fill_round_rect({1, 1, 410, 390}, 0x40000000u, 30.0f);
        cv.stroke_path(Path::round_rect(20.5f, 30.25f, 350.0f, 300.0f, 5.0f), 0xFF00A000u, BlendMode::Normal,
                       StrokeStyle{{}, 3.0f, LineCap::Round, LineJoin::Round});
        cv.stroke_path(Path::ellipse(200.0f, 200.0f, 150.0f, 120.0f), 0x90303030u, BlendMode::Multiply,
                       StrokeStyle{{9.0f, 4.0f}, 1.5f, LineCap::Butt, LineJoin::Miter});
        // In groups drawn three times over, so that each is met again soon
        // enough to be kept, and more are kept than fit.
        for (int group = 0; group < 11; ++group)
            for (int repeat = 0; repeat < 3; ++repeat)
                for (int i = group * 100; i < group * 100 + 100; ++i)
                    cv.fill_circle(0x30000000u | static_cast<uint32_t>(i) * 2654435761u >> 8,
                                   static_cast<float>(10 + i % 40 * 10), static_cast<float>(10 + i / 40 * 14),
                                   3.0f + static_cast<float>(i % 7) * 0.25f);
    };
    const Image want = drawn_afresh(base, scene);
    for (int round = 0; round < 3; ++round) {
        Image img = base;
        scene(img);
        EXPECT_EQ(img, want) << round;
    }
}

TEST(CoverDeathTest, RasterisingFromInsideASpanCallbackStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<Polyline> sq{test::poly({{0, 0}, {4, 0}, {4, 4}, {0, 4}})};
    EXPECT_DEATH(cover::rasterize(sq, {0, 0, 8, 8}, 0, 0, const_cast<std::vector<Polyline>*>(&sq),
                                  [](void* ctx, int32_t, int32_t, std::span<const float>) {
                                      const auto& inner = *static_cast<const std::vector<Polyline>*>(ctx);
                                      cover::rasterize(inner, {0, 0, 8, 8}, 0, 0, nullptr,
                                                       [](void*, int32_t, int32_t, std::span<const float>) {});
                                  }),
                 "already borrowed");
}

}  // namespace
