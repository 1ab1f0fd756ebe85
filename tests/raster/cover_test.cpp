/*
 * Draws polygons through cover::rasterize and compares the coverage it hands out with two
 * references: exact areas from test::exact_coverage, and its own output when the whole canvas is
 * drawn instead of a small box. A callback receives one span of values at a time, and the helpers
 * gather these spans into grids that can be read by canvas coordinates. They also count values
 * that fall outside the box and calls that carry no coverage. The blending tests first pin
 * cover::blend_pixel to worked examples, then use it as the reference for cover::blend_byte_run
 * under each available instruction set.
 */
#include "core/raster/cover.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "core/raster/vector_isa.hpp"
#include "tests/raster/coverage_oracle.hpp"

namespace {

using test::poly;

// Turns the four corner offsets about the centre by the angle, then moves them to (cx, cy). For
// 12, 10, 14, 5 at 30 degrees the first offset (-7, -2.5) becomes about (-4.81, -5.67), so that
// corner lands near (7.19, 4.33). The order of corners survives the rotation, so the orientation
// is the same for any angle.
Polyline rotated_rect(float cx, float cy, float w, float h, float deg) {
    const float a = deg * std::numbers::pi_v<float> / 180.0f;
    const float c = std::cos(a), s = std::sin(a);
    Polyline p{{}, true};
    // The first corner names std::pair and so fixes the element type of the list; the plain braces
    // after it convert to that type.
    for (const auto& [u, v] : {std::pair{-w / 2, -h / 2}, {w / 2, -h / 2}, {w / 2, h / 2}, {-w / 2, h / 2}})
        p.points.push_back({cx + u * c - v * s, cy + u * s + v * c});
    return p;
}

// Places n vertices at equal angles without repeating the first one, since the contour is marked
// closed. Both directions start at (cx + r, cy).
Polyline circle(float cx, float cy, float r, int n, bool clockwise = true) {
    Polyline p{{}, true};
    for (int i = 0; i < n; ++i) {
        // Negating the index walks the same points the other way round and flips the sign of the
        // area. With n = 4, vertex 1 is at (cx, cy + r) one way and at (cx, cy - r) the other.
        const float a = 2.0f * std::numbers::pi_v<float> * static_cast<float>(clockwise ? i : -i) / static_cast<float>(n);
        p.points.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return p;
}

// Each shape is rasterized and measured exactly over the same box, then compared pixel by pixel.
// The cases vary one difficulty at a time: fractional edges, slivers, orientation, holes, clipping
// and unusable points.
TEST(Cover, CoverageIsTheExactAreaInsideEachPixel) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<Polyline> polys;
        ClipBox box;
    };
    // In the fractional rect, pixel (1, 2) is covered from x 1.25 to 2 and from y 2.7 to 3, so its
    // value is 0.75 × 0.3 = 0.225. In the cases that start left of their box, the edges out there
    // still decide what is inside: the far outside rect must give pixel (2, 2) a coverage of 0.5
    // although its left edge is ten million pixels away.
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
        // This count rises for a pixel outside the box as well as for a value below 0 or above 1.
        EXPECT_EQ(got.outside, 0);
        EXPECT_EQ(got.empty_rows, 0);
        for (int32_t y = c.box.y0; y < c.box.y1; ++y)
            for (int32_t x = c.box.x0; x < c.box.x1; ++x)
                ASSERT_NEAR(got.grid.at(x, y), want.at(x, y), 1e-5) << "pixel " << x << "," << y;
        // Two grids of zeros would agree, so this makes sure the shape really reaches its box. The
        // vertical sliver, 0.05 wide and 6.4 high, still sums to about 0.32.
        EXPECT_GT(want.sum(), 0.1);
    }
}

TEST(Cover, RandomPolygonsMatchTheExactArea) {
    // Random, also self-intersecting, contours against random boxes: the
    // signed area per pixel is linear in the outline, so the reference holds
    // for any winding.
    std::mt19937 rng(2024);
    // Boxes start between -4 and 7 and end at 27 at the latest, so this range puts vertices inside
    // them as well as beyond their sides.
    std::uniform_real_distribution<float> coord(-6.0f, 26.0f);
    for (int round = 0; round < 300; ++round) {
        // One to three contours share one call. Their signed areas add up before the absolute
        // value and the cap at 1 are taken, so contours may cancel or reinforce each other.
        std::vector<Polyline> polys(1 + rng() % 3);
        for (Polyline& pl : polys)
            for (uint32_t k = 0, n = 2 + rng() % 7; k < n; ++k) pl.points.push_back({coord(rng), coord(rng)});
        // The remainder is converted to a signed type before 4 is taken off; in unsigned
        // arithmetic a start below zero would wrap round.
        const int32_t x0 = static_cast<int32_t>(rng() % 12) - 4, y0 = static_cast<int32_t>(rng() % 12) - 4;
        // The extra 1 keeps the box from being empty, giving sides of 1 to 20 pixels.
        const ClipBox box{x0, y0, x0 + 1 + static_cast<int32_t>(rng() % 20), y0 + 1 + static_cast<int32_t>(rng() % 20)};
        const auto want = test::exact_coverage(polys, box);
        const auto got = test::rasterised_coverage(polys, box);
        // The fixed seed makes the round number enough to find the same polygons again.
        ASSERT_EQ(got.outside, 0) << round;
        ASSERT_EQ(got.empty_rows, 0) << round;
        for (int32_t y = box.y0; y < box.y1; ++y)
            for (int32_t x = box.x0; x < box.x1; ++x)
                ASSERT_NEAR(got.grid.at(x, y), want.at(x, y), 1e-5) << "round " << round << " pixel " << x << "," << y;
    }
}

// Edges on whole pixels leave nothing to round, so coverage is compared for equality rather than
// within a tolerance.
TEST(Cover, RectangleCoversWholePixelsAndStopsAtItsLastRow) {
    const Polyline sq = poly({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    std::vector<int32_t> rows;
    struct Ctx {
        std::vector<int32_t>* rows;
    } ctx{&rows};
    // The callback captures nothing and reaches its state through the void pointer, so ctx and
    // rows must outlive the call.
    cover::rasterize({&sq, 1}, {0, 0, 20, 20}, 0, 0, &ctx, [](void* c, int32_t y, int32_t x, std::span<const float> cov) {
        static_cast<Ctx*>(c)->rows->push_back(y);
        for (size_t i = 0; i < cov.size(); ++i) {
            const int32_t px = x + static_cast<int32_t>(i);
            // A span may run on past the shape, but pixels from x = 10 onwards must then hold
            // exactly 0.
            EXPECT_EQ(cov[i], px < 10 ? 1.0f : 0.0f) << px << "," << y;
        }
    });
    // Comparing the whole list checks three things at once: rows arrive from top to bottom, each
    // arrives in a single call, and rows 10 to 19 of the box produce none.
    EXPECT_EQ(rows, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(Cover, OverlapsAndShapesOutsideTheBox) {
    // Same orientation saturates; a shape right of or below the box gives no call.
    const std::vector<Polyline> overlap{poly({{0, 0}, {6, 0}, {6, 6}, {0, 6}}), poly({{3, 3}, {9, 3}, {9, 9}, {3, 9}})};
    // Pixel (4, 4) lies in both squares, where the areas add up to 2 and are capped at 1. Pixel
    // (7, 7) lies in the second alone, and (7, 1) in neither, although it is within the bounds of
    // the two together.
    const auto r = test::rasterised_coverage(overlap, {0, 0, 10, 10});
    EXPECT_EQ(r.grid.at(4, 4), 1.0);
    EXPECT_EQ(r.grid.at(7, 7), 1.0);
    EXPECT_EQ(r.grid.at(7, 1), 0.0);

    // The triangle starts at (6, 6), so these boxes lie before it, to its right and below it. The
    // last one has no width at all, and that must give no call either.
    for (const ClipBox box : {ClipBox{0, 0, 5, 5}, ClipBox{20, 0, 30, 10}, ClipBox{0, 20, 10, 30}, ClipBox{5, 5, 5, 9}}) {
        const std::vector<Polyline> far{poly({{6, 6}, {9, 6}, {9, 9}})};
        const auto rf = test::rasterised_coverage(far, box);
        EXPECT_EQ(rf.calls, 0);
    }
    // A single point encloses nothing, and one NaN coordinate drops its whole contour, including
    // the finite points.
    const std::vector<Polyline> nothing{poly({{1, 1}}), poly({{std::nanf(""), 1}, {2, 2}, {3, 1}})};
    EXPECT_EQ(test::rasterised_coverage(nothing, {0, 0, 10, 10}).calls, 0);
}

TEST(Cover, HugeCoordinatesStayInsideTheBox) {
    // Far-away vertices lose no part of an edge that crosses the box.
    const std::vector<Polyline> polys{poly({{-1e12f, 5.5f}, {1e12f, 5.5f}, {1e12f, 6.5f}, {-1e12f, 6.5f}}),
                                      poly({{-1e7f, -1e7f}, {3.5f, 0}, {3.5f, 1e7f}})};
    // Each shape goes in alone so that the two can't add up. The first is a band from y = 5.5 to
    // 6.5 across the full box, so rows 5 and 6 must each read 0.5 in all eight columns.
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
    // The count includes values below 0 or above 1, so the single check after this covers both
    // promises, position and range.
    const auto r = test::rasterised_coverage(extreme, {0, 0, 8, 8});
    EXPECT_EQ(r.outside, 0);
}

// Coverage of the pixels of `area` as cover::rasterize hands it out through
// `box` for a target whose first pixel is at `origin`, kept as float bits.
struct Bits {
    // The pixels recorded, row by row from the corner (x0, y0); the end coordinates are exclusive.
    ClipBox area;
    // Bit patterns make the comparison exact, so that even 0.0f and -0.0f would differ. A pixel
    // that is never handed out keeps 0, the bits of 0.0f.
    std::vector<uint32_t> v;
    int outside = 0;
    int empty_rows = 0;
    // Takes canvas coordinates, which must lie inside the area because they aren't checked. For an
    // area {3, 5, 12, 12}, pixel (4, 6) is entry 1 × 9 + 1 = 10.
    uint32_t at(int32_t x, int32_t y) const {
        return v[static_cast<size_t>(y - area.y0) * static_cast<size_t>(area.x1 - area.x0) +
                 static_cast<size_t>(x - area.x0)];
    }
};

// Unlike test::rasterised_coverage, which uses the corner of the box as origin, this takes the
// origin separately. A caller can then shrink the box while the target's position stays the same,
// which is what the comparison of part and whole depends on.
Bits coverage_bits(std::span<const Polyline> polys, ClipBox box, Point origin, ClipBox area) {
    Bits out{area, std::vector<uint32_t>(static_cast<size_t>(area.x1 - area.x0) * static_cast<size_t>(area.y1 - area.y0))};
    struct Ctx {
        Bits* out;
        ClipBox box;
    } ctx{&out, box};
    // The casts drop any fraction, so the origin has to be a whole pixel; the caller builds it
    // from integer canvas corners.
    cover::rasterize(polys, box, static_cast<int32_t>(origin.x), static_cast<int32_t>(origin.y), &ctx,
                     [](void* c, int32_t y, int32_t x, std::span<const float> cov) {
                         const Ctx& k = *static_cast<Ctx*>(c);
                         bool any = false;
                         for (size_t i = 0; i < cov.size(); ++i) {
                             const int32_t px = x + static_cast<int32_t>(i);
                             any = any || cov[i] > 0;
                             // The test comes before the write because a pixel outside the area
                             // would index past the vector or into another row.
                             if (px < k.box.x0 || px >= k.box.x1 || y < k.box.y0 || y >= k.box.y1 || px < k.out->area.x0 ||
                                 px >= k.out->area.x1 || y < k.out->area.y0 || y >= k.out->area.y1) {
                                 ++k.out->outside;
                                 continue;
                             }
                             k.out->v[static_cast<size_t>(y - k.out->area.y0) *
                                          static_cast<size_t>(k.out->area.x1 - k.out->area.x0) +
                                      static_cast<size_t>(px - k.out->area.x0)] = std::bit_cast<uint32_t>(cov[i]);
                         }
                         if (!any) ++k.out->empty_rows;
                     });
    return out;
}

std::vector<Polyline> flat(const Path& path) { return Path::flatten(path, Transform::identity(), 0.1f); }

// Takes a copy and returns it with the points in reverse order. The outline stays the same but its
// signed area changes sign, which turns a contour inside another into a hole.
Polyline reversed(Polyline p) {
    std::reverse(p.points.begin(), p.points.end());
    return p;
}

TEST(Cover, CoverageInsideABoxIsTheSameAsWhenDrawnWhole) {
    // A damage redraw clips the same shape to a small box; every pixel of the
    // box must get the very coverage the whole draw gave it, or redrawn parts
    // of a frame differ from the rest by a level here and there. The shapes
    // sit at large fractional coordinates, where a grid placed at the box's
    // corner rounds differently from one placed at the shape's.
    struct Case {
        const char* name;
        std::vector<Polyline> polys;
        ClipBox canvas;  // the target; its corner is the origin
    };
    const ClipBox screen{0, 0, 2560, 1440};
    Path blob;
    blob.move_to({1234.37f, 777.37f});
    blob.cubic_to({1480.9f, 640.12f}, {1611.4f, 1012.8f}, {1399.63f, 1093.21f});
    blob.quad_to({1190.05f, 1180.7f}, {1151.2f, 930.44f});
    blob.close();
    Path ring = Path::ellipse(1734.37f, 540.62f, 211.3f, 148.9f);
    std::vector<Polyline> ring_polys = flat(ring);
    // The index refers into a temporary vector that lives until the end of the statement, and
    // reversed() copies the contour out of it before then.
    ring_polys.push_back(reversed(flat(Path::ellipse(1721.1f, 552.4f, 120.7f, 77.3f))[0]));
    std::vector<Polyline> same_way = flat(Path::ellipse(812.37f, 402.9f, 180.2f, 90.6f));
    // The two ellipses overlap and run the same way, so the cap at full coverage also has to come
    // out identical through a small box.
    same_way.push_back(flat(Path::ellipse(905.6f, 455.1f, 140.4f, 140.4f))[0]);
    const Case cases[] = {
        {"cubic and quadratic blob", flat(blob), screen},
        {"thin slanted sliver", {poly({{1234.37f, 700.37f}, {1534.37f, 811.37f}, {1534.37f, 811.57f}, {1234.37f, 700.76f}})},
         screen},
        {"near-vertical sliver",
         {poly({{1801.37f, 120.25f}, {1803.12f, 1310.9f}, {1803.19f, 1310.9f}, {1801.43f, 120.25f}})}, screen},
        {"ring with a hole of opposite orientation", ring_polys, screen},
        {"overlapping contours of the same orientation", same_way, screen},
        {"self-intersecting star",
         {poly({{1400.37f, 200.6f}, {1588.1f, 905.2f}, {1101.9f, 420.4f}, {1702.3f, 430.8f}, {1210.7f, 899.9f}})}, screen},
        {"beyond the left and top of the target",
         {poly({{-150.3f, -80.6f}, {900.7f, 120.2f}, {640.1f, 1000.2f}, {-40.9f, 700.55f}})}, screen},
        {"beyond the right and bottom of the target",
         {poly({{2300.37f, 1200.37f}, {2790.2f, 1350.8f}, {2650.9f, 1720.3f}, {2400.1f, 1500.1f}})}, screen},
        {"taller than one band of rows", {rotated_rect(700.37f, 720.5f, 260.3f, 1350.2f, 7)}, screen},
        {"wider than one band row",
         {poly({{-500.25f, 10.6f}, {70000.5f, 30.2f}, {69990.7f, 33.9f}, {-480.1f, 17.3f}})}, {0, 0, 70100, 48}},
        {"target not at the canvas origin", {rotated_rect(-137.63f, 512.37f, 410.2f, 233.7f, -31)},
         {-640, 360, 1280, 1080}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Point origin{static_cast<float>(c.canvas.x0), static_cast<float>(c.canvas.y0)};
        // Drawn once per case with the box equal to the canvas; each smaller box below is held
        // against these bits.
        const Bits whole = coverage_bits(c.polys, c.canvas, origin, c.canvas);
        // Bounds of the vertices, from which the test boxes are placed relative to the shape.
        float minx = INFINITY, miny = INFINITY, maxx = -INFINITY, maxy = -INFINITY;
        for (const Polyline& pl : c.polys)
            for (const Point& p : pl.points) {
                minx = std::min(minx, p.x), maxx = std::max(maxx, p.x);
                miny = std::min(miny, p.y), maxy = std::max(maxy, p.y);
            }
        // Maps a fraction of the shape's width to a pixel column. For the thin slanted sliver,
        // from 1234.37 to 1534.37, a fraction of 0.4 gives 1354. Clamping to x1 - 1 leaves room
        // for the 1 that is added to form an exclusive end.
        const auto clamp_x = [&](float f) {
            return std::clamp(static_cast<int32_t>(std::floor(minx + f * (maxx - minx))), c.canvas.x0, c.canvas.x1 - 1);
        };
        const auto clamp_y = [&](float f) {
            return std::clamp(static_cast<int32_t>(std::floor(miny + f * (maxy - miny))), c.canvas.y0, c.canvas.y1 - 1);
        };
        // Boxes over the middle, along each side, one pixel wide or high,
        // and reaching out of the shape; then some at random.
        std::vector<ClipBox> boxes;
        // Each entry holds left, top, right and bottom as fractions of the shape's bounds. Equal
        // left and right values give a box one pixel wide, equal top and bottom values one pixel
        // high, and values below 0 or above 1 reach past the shape unless the canvas stops them.
        const float fractions[][4] = {{0.4f, 0.45f, 0.7f, 0.8f},  {0.05f, 0.1f, 0.3f, 0.95f}, {0.8f, 0.02f, 1.1f, 0.4f},
                                      {0.5f, 0.5f, 0.5f, 1.2f},   {0.2f, 0.6f, 1.2f, 0.6f},   {-0.2f, -0.2f, 0.35f, 0.3f},
                                      {0.62f, 0.71f, 0.64f, 0.73f}, {0.3f, 0.97f, 0.9f, 1.3f}};
        for (const auto& f : fractions)
            boxes.push_back({clamp_x(f[0]), clamp_y(f[1]), clamp_x(f[2]) + 1, clamp_y(f[3]) + 1});
        std::mt19937 rng(77);
        for (int k = 0; k < 12; ++k) {
            // The start is at most the last pixel of the canvas, and the end is cut at the canvas,
            // so these boxes hold between 1 and 150 pixels each way.
            const int32_t x0 = clamp_x(static_cast<float>(rng() % 1000) / 1000.0f);
            const int32_t y0 = clamp_y(static_cast<float>(rng() % 1000) / 1000.0f);
            boxes.push_back({x0, y0, std::min(c.canvas.x1, x0 + 1 + static_cast<int32_t>(rng() % 150)),
                             std::min(c.canvas.y1, y0 + 1 + static_cast<int32_t>(rng() % 150))});
        }
        for (const ClipBox& box : boxes) {
            SCOPED_TRACE(testing::Message() << "box " << box.x0 << "," << box.y0 << " to " << box.x1 << "," << box.y1);
            // The origin stays that of the whole draw and only the box changes, so a difference
            // can come from nothing but the clipping.
            const Bits part = coverage_bits(c.polys, box, origin, box);
            EXPECT_EQ(part.outside, 0);
            EXPECT_EQ(part.empty_rows, 0);
            // The increment runs only for a differing pixel, and only the first one is printed;
            // the check after the loop then reports how many there were.
            int differ = 0;
            for (int32_t y = box.y0; y < box.y1; ++y)
                for (int32_t x = box.x0; x < box.x1; ++x)
                    if (part.at(x, y) != whole.at(x, y) && differ++ == 0)
                        ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::bit_cast<float>(part.at(x, y))
                                      << " through the box, " << std::bit_cast<float>(whole.at(x, y)) << " whole";
            EXPECT_EQ(differ, 0);
        }
        // Grid placed away from the box still gives the exact area.
        const ClipBox& small = boxes[6];
        const test::CoverageGrid want = test::exact_coverage(c.polys, small);
        const Bits got = coverage_bits(c.polys, small, origin, small);
        for (int32_t y = small.y0; y < small.y1; ++y)
            for (int32_t x = small.x0; x < small.x1; ++x)
                EXPECT_NEAR(std::bit_cast<float>(got.at(x, y)), want.at(x, y), 2e-4) << x << "," << y;
        EXPECT_EQ(whole.outside, 0);
    }
}

// Colours hold alpha in the top byte, then red, green and blue. Half-transparent red over white
// has alpha 128, so green and blue become 255 × 127 / 255 = 127, or 0x7F.
TEST(Blend, PixelExamples) {
    struct Case {
        uint32_t dst;
        Color color;
        BlendMode mode;
        float coverage;
        uint32_t want;
    };
    // Over a fully clear pixel the source colour comes out unchanged, whatever colour bits the
    // pixel held. For 0x80000000 over 0x80FFFFFF, alpha becomes 128 + 128 × 127 / 255 = 191.75,
    // rounded to 0xC0, and each channel 255 × 63.75 / 191.75 = 84.8, rounded to 0x55. Multiply
    // over 0x80 grey keeps 0x80 where the source is 255 and gives 0 where it is 0.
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
        // blend_pixel changes its argument in place, so it works on a copy and the case stays
        // intact for the message.
        uint32_t px = c.dst;
        cover::blend_pixel(px, c.color, c.mode, c.coverage);
        EXPECT_EQ(px, c.want) << std::hex << c.dst << " " << c.color << " " << c.coverage;
    }
}

}  // namespace

namespace {

// Runs of every length up to past two vector widths from every start within
// one, over opaque, clear and see-through pixels, in opaque and see-through
// colours: each instruction set leaves what lies beside the run alone and
// gives blend_pixel()'s pixels within it, whichever way it takes.
TEST(Blend, ByteRunsOfEveryLengthAndStartBlendAsPixelByPixel) {
    std::mt19937 rng(29);
    // The longest run ends at 15 + 40 = 55, so at least 41 pixels after it must stay untouched.
    std::vector<uint32_t> base(96);
    std::vector<uint8_t> coverage(96);
    // The instruction set is a setting shared with other code. It is read before the loops change
    // it and put back by the destructor, which also runs when a failed ASSERT leaves the test
    // early.
    struct Restore {
        raster::Isa isa = raster::current_isa();
        ~Restore() { raster::use_isa(isa); }
    } const restore;
    for (const bool opaque_under : {true, false})
        for (const Color colour : {0xFF3060C0u, 0x9020E070u}) {
            for (size_t i = 0; i < base.size(); ++i) {
                // Setting the top byte makes each pixel opaque. Otherwise every third pixel is
                // fully clear and the others get a random alpha.
                base[i] = opaque_under ? rng() | 0xFF000000u : i % 3 == 0 ? 0u : rng();
                // Zero and full coverage are mixed in among random values, so one run meets
                // skipped, full and partial pixels side by side. At index 35 both rules apply and
                // zero wins.
                coverage[i] = i % 5 == 0 ? 0 : i % 7 == 0 ? 255 : static_cast<uint8_t>(rng());
            }
            for (size_t start = 0; start < 16; ++start)
                for (size_t n = 0; n <= 40; ++n) {
                    // The expected pixels are built one at a time with blend_pixel. Pixels with a
                    // zero byte are left out, so the run must keep them bit for bit.
                    std::vector<uint32_t> want = base;
                    for (size_t i = start; i < start + n; ++i)
                        if (coverage[i] != 0) cover::blend_pixel(want[i], colour, BlendMode::Normal, coverage[i] / 255.0f);
                    for (const raster::Isa isa : raster::kAllIsas) {
                        if (!raster::isa_available(isa)) continue;
                        raster::use_isa(isa);
                        // Each instruction set starts from a fresh copy. The whole vector is
                        // compared, not just the run, so a write before the start or after the end
                        // shows up, as does any change when n is 0.
                        std::vector<uint32_t> px = base;
                        cover::blend_byte_run(px.data() + start, coverage.data() + start, n, colour);
                        ASSERT_EQ(px, want) << std::hex << colour << std::dec << " isa " << static_cast<int>(isa)
                                            << " start " << start << " n " << n;
                    }
                }
        }
}

}  // namespace
