#include "core/raster/stroke.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "core/raster/canvas.hpp"
#include "tests/raster/coverage_oracle.hpp"

namespace {

using test::poly;
constexpr double kPi = std::numbers::pi;

Path line(std::initializer_list<Point> pts, bool closed = false) {
    return Path::polyline(std::vector<Point>(pts), closed, 0, 0, 1);
}

test::Rasterised stroked(const Path& p, const StrokeStyle& style, ClipBox box) {
    return test::rasterised_coverage(stroke::outline(p, style, 0.1f), box);
}

void expect_same(const test::CoverageGrid& got, const test::CoverageGrid& want, double tol = 1e-5) {
    for (int32_t y = want.box.y0; y < want.box.y1; ++y)
        for (int32_t x = want.box.x0; x < want.box.x1; ++x)
            ASSERT_NEAR(got.at(x, y), want.at(x, y), tol) << "pixel " << x << "," << y;
}

TEST(Stroke, LinesCapsAndJoinsCoverTheirExactShapes) {
    constexpr ClipBox box{0, 0, 16, 16};
    struct Case {
        const char* name;
        Path path;
        StrokeStyle style;
        std::vector<Polyline> want;
    };
    const Case cases[] = {
        {"butt line is its rectangle", line({{2, 5}, {12, 5}}), {{}, 2, LineCap::Butt, LineJoin::Miter},
         {poly({{2, 4}, {12, 4}, {12, 6}, {2, 6}})}},
        {"square caps reach half the width further", line({{2, 5}, {12, 5}}), {{}, 2, LineCap::Square, LineJoin::Miter},
         {poly({{1, 4}, {13, 4}, {13, 6}, {1, 6}})}},
        {"diagonal butt line", line({{3, 3}, {11, 11}}), {{}, 2.5f, LineCap::Butt, LineJoin::Miter},
         {[] {
             const float h = 1.25f / std::numbers::sqrt2_v<float>;
             return poly({{3 + h, 3 - h}, {11 + h, 11 - h}, {11 - h, 11 + h}, {3 - h, 3 + h}});
         }()}},
        {"right angle with a miter gets a square corner", line({{2, 10}, {10, 10}, {10, 2}}),
         {{}, 2, LineCap::Butt, LineJoin::Miter}, {poly({{2, 9}, {9, 9}, {9, 2}, {11, 2}, {11, 11}, {2, 11}})}},
        {"right angle with a bevel", line({{2, 10}, {10, 10}, {10, 2}}), {{}, 2, LineCap::Butt, LineJoin::Bevel},
         {poly({{2, 9}, {9, 9}, {9, 2}, {11, 2}, {11, 10}, {10, 11}, {2, 11}})}},
        {"closed square is a frame with an empty inside", line({{4, 4}, {12, 4}, {12, 12}, {4, 12}}, true),
         {{}, 2, LineCap::Butt, LineJoin::Miter},
         {poly({{3, 3}, {13, 3}, {13, 13}, {3, 13}}), poly({{5, 5}, {5, 11}, {11, 11}, {11, 5}})}},
        {"single point with square caps", line({{6, 6}, {6, 6}}), {{}, 3, LineCap::Square, LineJoin::Miter},
         {poly({{4.5f, 4.5f}, {7.5f, 4.5f}, {7.5f, 7.5f}, {4.5f, 7.5f}})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = stroked(c.path, c.style, box);
        EXPECT_EQ(got.outside, 0);
        expect_same(got.grid, test::exact_coverage(c.want, box));
    }
}

// Arcs are polygons whose sides stay within a quarter of the tolerance (0.1)
// of the circle, so an area may fall short by up to perimeter × 0.025.
double arc_slack(double r) { return 2 * kPi * r * 0.025; }

TEST(Stroke, RoundShapesHaveTheAreaOfTheirCircles) {
    constexpr ClipBox box{0, 0, 20, 20};
    // Round caps add half discs of radius 1 at both ends of a 10-long line.
    auto r = stroked(line({{4, 9}, {14, 9}}), {{}, 2, LineCap::Round, LineJoin::Round}, box);
    EXPECT_NEAR(r.grid.sum(), 20 + kPi - arc_slack(1) / 2, arc_slack(1) / 2);
    EXPECT_NEAR(r.grid.at(3, 8), r.grid.at(3, 9), 1e-6);  // symmetric about y = 9
    EXPECT_GT(r.grid.at(3, 8), 0.3);
    // A zero-length line with round caps is a disc of radius width/2.
    r = stroked(line({{9, 9}, {9, 9}}), {{}, 8, LineCap::Round, LineJoin::Round}, box);
    EXPECT_NEAR(r.grid.sum(), kPi * 16 - arc_slack(4) / 2, arc_slack(4) / 2);
    // ... and nothing with butt caps.
    EXPECT_EQ(stroked(line({{9, 9}, {9, 9}}), {{}, 8, LineCap::Butt, LineJoin::Round}, box).calls, 0);
    // A round join fills the outer corner of a right angle with a quarter disc:
    // two 8 × 4 legs overlapping in 2 × 2, plus π·2²/4.
    r = stroked(line({{2, 10}, {10, 10}, {10, 2}}), {{}, 4, LineCap::Butt, LineJoin::Round}, box);
    EXPECT_NEAR(r.grid.sum(), 60 + kPi - arc_slack(2) / 8, arc_slack(2) / 8);
    // A circle's outline lies between radii 5 and 7 and leaves the middle empty.
    r = stroked(Path::ellipse(10, 10, 6, 6), {{}, 2, LineCap::Butt, LineJoin::Miter}, box);
    EXPECT_NEAR(r.grid.sum(), kPi * (49 - 25), 1.0);
    EXPECT_EQ(r.grid.at(10, 10), 0.0);
    EXPECT_EQ(r.grid.at(13, 10), 0.0);
    EXPECT_EQ(r.grid.at(15, 10), 1.0);
}

TEST(Stroke, MiterLimitTurnsSharpCornersIntoBevels) {
    constexpr ClipBox box{0, 0, 40, 20};
    // A hairpin of 10 degrees: 1/cos(85°) > 4.
    const float a = 10.0f * std::numbers::pi_v<float> / 180.0f;
    const Path hairpin = line({{2, 10}, {30, 10}, {30 - 28 * std::cos(a), 10 - 28 * std::sin(a)}});
    const auto miter = stroked(hairpin, {{}, 2, LineCap::Butt, LineJoin::Miter}, box);
    const auto bevel = stroked(hairpin, {{}, 2, LineCap::Butt, LineJoin::Bevel}, box);
    expect_same(miter.grid, bevel.grid, 0);
    // A 60 degree turn stays within the limit and is pointed.
    const float b = 60.0f * std::numbers::pi_v<float> / 180.0f;
    const Path turn = line({{2, 10}, {20, 10}, {20 - 10 * std::cos(b), 10 - 10 * std::sin(b)}});
    const auto m2 = stroked(turn, {{}, 2, LineCap::Butt, LineJoin::Miter}, box);
    const auto b2 = stroked(turn, {{}, 2, LineCap::Butt, LineJoin::Bevel}, box);
    EXPECT_GT(m2.grid.sum(), b2.grid.sum() + 0.5);
    // Turning straight back: Miter and Bevel leave the end flat, Round adds a half disc.
    const Path back = line({{2, 10}, {20, 10}, {8, 10}});
    const auto flat = stroked(back, {{}, 2, LineCap::Butt, LineJoin::Miter}, box);
    const auto round = stroked(back, {{}, 2, LineCap::Butt, LineJoin::Round}, box);
    EXPECT_NEAR(flat.grid.sum(), 36, 1e-3);
    EXPECT_GT(round.grid.sum(), flat.grid.sum() + kPi / 2 - arc_slack(1) / 2);
}

TEST(Stroke, DashPatterns) {
    const auto run = [](std::vector<float> dash, std::vector<Polyline> lines) {
        std::vector<std::vector<Point>> out;
        for (const Polyline& p : stroke::apply_dashes(std::move(lines), dash)) {
            EXPECT_FALSE(p.closed && !dash.empty());
            out.push_back(p.points);
        }
        return out;
    };
    using Pieces = std::vector<std::vector<Point>>;
    const Polyline ten{{{0, 0}, {10, 0}}, false};
    EXPECT_EQ(run({4, 2}, {ten}), (Pieces{{{0, 0}, {4, 0}}, {{6, 0}, {10, 0}}}));
    // An odd list is used twice: 5 means 5 on, 5 off.
    EXPECT_EQ(run({5}, {Polyline{{{0, 0}, {20, 0}}, false}}), (Pieces{{{0, 0}, {5, 0}}, {{10, 0}, {15, 0}}}));
    // A dash runs round corners.
    EXPECT_EQ(run({6, 2}, {Polyline{{{0, 0}, {4, 0}, {4, 6}}, false}}),
              (Pieces{{{0, 0}, {4, 0}, {4, 2}}, {{4, 4}, {4, 6}}}));
    // Bad lists stroke solid.
    for (const std::vector<float>& bad :
         {std::vector<float>{-1, 2}, {std::nanf(""), 1}, {0, 0}, {std::numeric_limits<float>::infinity(), 1}, {}})
        EXPECT_EQ(run(bad, {ten}), (Pieces{{{0, 0}, {10, 0}}}));
    // -0.0 is a valid zero length.
    EXPECT_EQ(run({4, -0.0f}, {ten}).size(), 3u);
    // Every subpath starts the pattern afresh; a closed one dashes its closing side.
    EXPECT_EQ(run({3, 4}, {Polyline{{{0, 0}, {5, 0}}, false}, Polyline{{{0, 9}, {5, 9}}, false}}),
              (Pieces{{{0, 0}, {3, 0}}, {{0, 9}, {3, 9}}}));
    EXPECT_EQ(run({12, 2}, {Polyline{{{0, 0}, {4, 0}, {4, 4}, {0, 4}}, true}}),
              (Pieces{{{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 4}}, {{0, 2}, {0, 0}}}));
    // A pattern far finer than the path would need millions of pieces: solid.
    EXPECT_EQ(run({1e-6f, 1e-6f}, {ten}), (Pieces{{{0, 0}, {10, 0}}}));

    // Dashed strokes get caps on every piece.
    const auto r = test::rasterised_coverage(
        stroke::outline(line({{2, 5}, {12, 5}}), {{4, 2}, 2, LineCap::Square, LineJoin::Miter}, 0.1f), {0, 0, 16, 10});
    expect_same(r.grid, test::exact_coverage(std::vector{poly({{1, 4}, {7, 4}, {7, 6}, {1, 6}}),
                                                         poly({{7, 4}, {13, 4}, {13, 6}, {7, 6}})},
                                             {0, 0, 16, 10}));
}

TEST(Stroke, CanvasStrokeFollowsTheTransform) {
    const StrokeStyle style{{}, 2, LineCap::Butt, LineJoin::Miter};
    Image scaled = Image::create(40, 40), plain = Image::create(40, 40);
    Canvas{.image = scaled, .transform = {2, 0, 0, 2, 1, 3}}.stroke_path(line({{2, 3}, {15, 3}, {15, 14}}), 0xFF000000,
                                                                         BlendMode::Normal, style);
    Canvas{.image = plain}.stroke_path(line({{5, 9}, {31, 9}, {31, 31}}), 0xFF000000, BlendMode::Normal,
                                       {{}, 4, LineCap::Butt, LineJoin::Miter});
    EXPECT_EQ(scaled, plain);

    // Degenerate transforms and widths draw nothing.
    Image none = Image::create(20, 20);
    const Path p = line({{2, 3}, {15, 3}});
    Canvas{.image = none, .transform = {1, 2, 2, 4, 0, 0}}.stroke_path(p, 0xFF000000, BlendMode::Normal, style);
    Canvas{.image = none, .transform = {std::nanf(""), 0, 0, 1, 0, 0}}.stroke_path(p, 0xFF000000, BlendMode::Normal,
                                                                                 style);
    for (const float w : {0.0f, -2.0f, std::nanf("")})
        Canvas{.image = none}.stroke_path(p, 0xFF000000, BlendMode::Normal, {{}, w, LineCap::Round, LineJoin::Round});
    Canvas{.image = none}.stroke_path(Path{}, 0xFF000000, BlendMode::Normal, style);
    EXPECT_EQ(none, Image::create(20, 20));
}

}  // namespace
