#include "core/raster/cover.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "tests/raster/coverage_oracle.hpp"

namespace {

using test::poly;

Polyline rotated_rect(float cx, float cy, float w, float h, float deg) {
    const float a = deg * std::numbers::pi_v<float> / 180.0f;
    const float c = std::cos(a), s = std::sin(a);
    Polyline p{{}, true};
    for (const auto& [u, v] : {std::pair{-w / 2, -h / 2}, {w / 2, -h / 2}, {w / 2, h / 2}, {-w / 2, h / 2}})
        p.points.push_back({cx + u * c - v * s, cy + u * s + v * c});
    return p;
}

Polyline circle(float cx, float cy, float r, int n, bool clockwise = true) {
    Polyline p{{}, true};
    for (int i = 0; i < n; ++i) {
        const float a = 2.0f * std::numbers::pi_v<float> * static_cast<float>(clockwise ? i : -i) / static_cast<float>(n);
        p.points.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return p;
}

TEST(Cover, CoverageIsTheExactAreaInsideEachPixel) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<Polyline> polys;
        ClipBox box;
    };
    const Case cases[] = {
        {"axis rect", {poly({{0, 0}, {10, 0}, {10, 10}, {0, 10}})}, {0, 0, 16, 16}},
        {"half pixel start", {poly({{0.5f, 0}, {10, 0}, {10, 1}, {0.5f, 1}})}, {0, 0, 12, 4}},
        {"fractional rect", {poly({{1.25f, 2.7f}, {9.6f, 2.7f}, {9.6f, 7.1f}, {1.25f, 7.1f}})}, {0, 0, 12, 10}},
        {"diagonal rect", {rotated_rect(12, 10, 14, 5, 30)}, {0, 0, 24, 20}},
        {"steep diagonal", {rotated_rect(12, 10, 3, 16, -77)}, {0, 0, 24, 20}},
        {"vertical sliver", {poly({{2.1f, 3.3f}, {2.15f, 3.3f}, {2.15f, 9.7f}, {2.1f, 9.7f}})}, {0, 0, 6, 12}},
        {"horizontal sliver", {poly({{0.3f, 4.02f}, {17.7f, 4.05f}, {17.7f, 4.09f}, {0.3f, 4.06f}})}, {0, 0, 20, 8}},
        {"triangle", {poly({{3.3f, 1.1f}, {17.9f, 6.2f}, {6.1f, 14.8f}})}, {0, 0, 20, 16}},
        {"counter-clockwise triangle", {poly({{6.1f, 14.8f}, {17.9f, 6.2f}, {3.3f, 1.1f}})}, {0, 0, 20, 16}},
        {"concave arrow", {poly({{1, 5}, {9, 5}, {9, 1.5f}, {15.5f, 7.5f}, {9, 13.5f}, {9, 10}, {1, 10}})}, {0, 0, 18, 16}},
        {"partly outside the canvas",
         {poly({{-7.5f, -3.2f}, {14.2f, 2.1f}, {21.7f, 25.3f}, {-2.4f, 18.8f}})}, {0, 0, 16, 16}},
        {"left of the clip", {poly({{-3.2f, 2.2f}, {8.7f, 1.4f}, {7.9f, 9.6f}, {-1.1f, 8.3f}})}, {5, 0, 12, 12}},
        {"above and left of the clip", {rotated_rect(4, 4, 12, 9, 20)}, {3, 5, 12, 12}},
        {"far outside on the left", {poly({{-1e7f, 2.5f}, {6.5f, 2.5f}, {6.5f, 7.5f}, {-1e7f, 7.5f}})}, {2, 0, 10, 10}},
        {"hole of opposite orientation",
         {poly({{1, 1}, {15, 1}, {15, 15}, {1, 15}}), poly({{4.5f, 4.5f}, {4.5f, 11.3f}, {11.3f, 11.3f}, {11.3f, 4.5f}})},
         {0, 0, 16, 16}},
        {"ring", {circle(12, 12, 10.3f, 64), circle(12, 12, 6.2f, 48, false)}, {0, 0, 24, 24}},
        {"non-finite polylines are skipped",
         {poly({{1, 1}, {nan, 4}, {6, 6}}), poly({{2.5f, 3.5f}, {12.5f, 4.5f}, {6.5f, 11.5f}}),
          poly({{0, 0}, {inf, 0}, {3, 3}})},
         {0, 0, 14, 14}},
        {"contour without its closing segment", {poly({{2, 2}, {12, 2}, {12, 9}, {2, 9}}, false)}, {0, 0, 14, 12}},
        {"circle", {circle(8.3f, 7.7f, 6.1f, 100)}, {0, 0, 18, 16}},
        {"negative canvas coordinates", {rotated_rect(-20, -30, 9, 5, 15)}, {-30, -36, -10, -24}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::CoverageGrid want = test::exact_coverage(c.polys, c.box);
        const test::Rasterised got = test::rasterised_coverage(c.polys, c.box);
        EXPECT_EQ(got.outside, 0);
        EXPECT_EQ(got.empty_rows, 0);
        for (int32_t y = c.box.y0; y < c.box.y1; ++y)
            for (int32_t x = c.box.x0; x < c.box.x1; ++x)
                ASSERT_NEAR(got.grid.at(x, y), want.at(x, y), 1e-5) << "pixel " << x << "," << y;
        EXPECT_GT(want.sum(), 0.1);
    }
}

TEST(Cover, RandomPolygonsMatchTheExactArea) {
    // Random, also self-intersecting, contours against random boxes: the
    // signed area per pixel is linear in the outline, so the reference holds
    // for any winding.
    std::mt19937 rng(2024);
    std::uniform_real_distribution<float> coord(-6.0f, 26.0f);
    for (int round = 0; round < 300; ++round) {
        std::vector<Polyline> polys(1 + rng() % 3);
        for (Polyline& pl : polys)
            for (uint32_t k = 0, n = 2 + rng() % 7; k < n; ++k) pl.points.push_back({coord(rng), coord(rng)});
        const int32_t x0 = static_cast<int32_t>(rng() % 12) - 4, y0 = static_cast<int32_t>(rng() % 12) - 4;
        const ClipBox box{x0, y0, x0 + 1 + static_cast<int32_t>(rng() % 20), y0 + 1 + static_cast<int32_t>(rng() % 20)};
        const auto want = test::exact_coverage(polys, box);
        const auto got = test::rasterised_coverage(polys, box);
        ASSERT_EQ(got.outside, 0) << round;
        ASSERT_EQ(got.empty_rows, 0) << round;
        for (int32_t y = box.y0; y < box.y1; ++y)
            for (int32_t x = box.x0; x < box.x1; ++x)
                ASSERT_NEAR(got.grid.at(x, y), want.at(x, y), 1e-5) << "round " << round << " pixel " << x << "," << y;
    }
}

TEST(Cover, RectangleCoversWholePixelsAndStopsAtItsLastRow) {
    const Polyline sq = poly({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    std::vector<int32_t> rows;
    struct Ctx {
        std::vector<int32_t>* rows;
    } ctx{&rows};
    cover::rasterize({&sq, 1}, {0, 0, 20, 20}, 0, 0, &ctx, [](void* c, int32_t y, int32_t x, std::span<const float> cov) {
        static_cast<Ctx*>(c)->rows->push_back(y);
        for (size_t i = 0; i < cov.size(); ++i) {
            const int32_t px = x + static_cast<int32_t>(i);
            EXPECT_EQ(cov[i], px < 10 ? 1.0f : 0.0f) << px << "," << y;
        }
    });
    EXPECT_EQ(rows, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(Cover, OverlapsAndShapesOutsideTheBox) {
    // Same orientation saturates; a shape right of or below the box gives no call.
    const std::vector<Polyline> overlap{poly({{0, 0}, {6, 0}, {6, 6}, {0, 6}}), poly({{3, 3}, {9, 3}, {9, 9}, {3, 9}})};
    const auto r = test::rasterised_coverage(overlap, {0, 0, 10, 10});
    EXPECT_EQ(r.grid.at(4, 4), 1.0);
    EXPECT_EQ(r.grid.at(7, 7), 1.0);
    EXPECT_EQ(r.grid.at(7, 1), 0.0);

    for (const ClipBox box : {ClipBox{0, 0, 5, 5}, ClipBox{20, 0, 30, 10}, ClipBox{0, 20, 10, 30}, ClipBox{5, 5, 5, 9}}) {
        const std::vector<Polyline> far{poly({{6, 6}, {9, 6}, {9, 9}})};
        const auto rf = test::rasterised_coverage(far, box);
        EXPECT_EQ(rf.calls, 0);
    }
    const std::vector<Polyline> nothing{poly({{1, 1}}), poly({{std::nanf(""), 1}, {2, 2}, {3, 1}})};
    EXPECT_EQ(test::rasterised_coverage(nothing, {0, 0, 10, 10}).calls, 0);
}

TEST(Cover, HugeCoordinatesStayInsideTheBox) {
    // Far-away vertices lose no part of an edge that crosses the box.
    const std::vector<Polyline> polys{poly({{-1e12f, 5.5f}, {1e12f, 5.5f}, {1e12f, 6.5f}, {-1e12f, 6.5f}}),
                                      poly({{-1e7f, -1e7f}, {3.5f, 0}, {3.5f, 1e7f}})};
    for (size_t i = 0; i < polys.size(); ++i) {
        const std::span<const Polyline> one(&polys[i], 1);
        const auto r = test::rasterised_coverage(one, {0, 0, 8, 8});
        const auto want = test::exact_coverage(one, {0, 0, 8, 8});
        EXPECT_EQ(r.outside, 0);
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 8; ++x) EXPECT_NEAR(r.grid.at(x, y), want.at(x, y), 1e-6) << i << ": " << x << "," << y;
    }
    // Coordinates near the float limits may lose precision but never reach
    // outside the box or the range of coverage.
    const std::vector<Polyline> extreme{poly({{-3e38f, -3e38f}, {3e38f, -1e30f}, {2e38f, 3e38f}}),
                                        poly({{3e38f, 3e38f}, {-3e38f, 1}, {4, -3e38f}})};
    const auto r = test::rasterised_coverage(extreme, {0, 0, 8, 8});
    EXPECT_EQ(r.outside, 0);
}

TEST(Blend, PixelExamples) {
    struct Case {
        uint32_t dst;
        Color color;
        BlendMode mode;
        float coverage;
        uint32_t want;
    };
    const Case cases[] = {
        {0xFFFFFFFF, 0x80FF0000, BlendMode::Normal, 1.0f, 0xFFFF7F7F},
        {0x00000000, 0x80FF0000, BlendMode::Normal, 1.0f, 0x80FF0000},
        {0x00123456, 0x80FF0000, BlendMode::Normal, 1.0f, 0x80FF0000},
        {0xFF000000, 0xFF00FF00, BlendMode::Normal, 1.0f, 0xFF00FF00},
        {0xFF000000, 0xFF00FF00, BlendMode::Normal, 0.5f, 0xFF008000},  // a = 128
        {0xFF102030, 0xFF00FF00, BlendMode::Normal, 0.0f, 0xFF102030},
        {0xFF102030, 0x00FFFFFF, BlendMode::Normal, 1.0f, 0xFF102030},
        {0xFF102030, 0xFF00FF00, BlendMode::Normal, 0.001f, 0xFF102030},  // a rounds to 0
        {0xFF102030, 0xFF00FF00, BlendMode::Normal, std::nanf(""), 0xFF102030},
        {0xFF102030, 0xFFFFFFFF, BlendMode::Normal, -1.0f, 0xFF102030},
        {0xFF102030, 0xFF0000FF, BlendMode::Normal, 7.0f, 0xFF0000FF},  // capped at 1
        // A half transparent destination takes the float path.
        {0x80FFFFFF, 0x80000000, BlendMode::Normal, 1.0f, 0xC0555555},
        {0xFFFFFFFF, 0xFFFFFF00, BlendMode::Multiply, 1.0f, 0xFFFFFF00},
        {0xFF000000, 0xFFFFFF00, BlendMode::Multiply, 1.0f, 0xFF000000},
        {0xFF808080, 0xFFFFFF00, BlendMode::Multiply, 1.0f, 0xFF808000},
        {0x00000000, 0x80FFFF00, BlendMode::Multiply, 1.0f, 0x80FFFF00},
        {0xFFFFFFFF, 0xFFFFFF00, static_cast<BlendMode>(7), 1.0f, 0xFFFFFF00},
    };
    for (const Case& c : cases) {
        uint32_t px = c.dst;
        cover::blend_pixel(px, c.color, c.mode, c.coverage);
        EXPECT_EQ(px, c.want) << std::hex << c.dst << " " << c.color << " " << c.coverage;
    }
}

}  // namespace
