#include "core/raster/path.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

std::vector<PathVerb> verbs(const Path& p) {
    std::vector<PathVerb> v;
    for (const PathCmd& c : p.cmds) v.push_back(c.verb);
    return v;
}

constexpr PathVerb M = PathVerb::MoveTo, L = PathVerb::LineTo, C = PathVerb::CubicTo, Z = PathVerb::Close;

TEST(PathBuilders, RectanglesAndRoundedRectangles) {
    EXPECT_EQ(verbs(Path::rect(1, 2, 3, 4)), (std::vector{M, L, L, L, Z}));
    EXPECT_EQ(Path::rect(1, 2, 3, 4).cmds[2].p0, (Point{4, 6}));

    const std::vector round{M, L, C, L, C, L, C, L, C, Z};
    for (const float r : {0.0f, -3.0f, std::numeric_limits<float>::quiet_NaN()})
        EXPECT_EQ(verbs(Path::round_rect(0, 0, 10, 6, r)), (std::vector{M, L, L, L, Z})) << r;
    EXPECT_EQ(verbs(Path::round_rect(0, 0, 10, 6, 2)), round);

    // A radius beyond half the shorter side makes a pill: the straight sides
    // along the short edges vanish.
    const Path pill = Path::round_rect(0, 0, 20, 6, 100);
    EXPECT_EQ(pill.cmds[0].p0, (Point{3, 0}));
    EXPECT_EQ(pill.cmds[3].p0, (Point{20, 3}));
    EXPECT_EQ(pill.cmds[2].p2, (Point{20, 3}));
    // Negative sizes clamp by their magnitude here.
    EXPECT_EQ(Path::round_rect(10, 10, -10, -10, 2).cmds[0].p0, (Point{12, 10}));
    // A NaN side is ignored as a bound.
    EXPECT_EQ(Path::round_rect(0, 0, std::nanf(""), 4, 9).cmds[0].p0.x, 2.0f);

    Path p;
    p.add_round_rect(0, 0, 10, 6, 0);
    EXPECT_EQ(verbs(p), round);
    Path q;
    q.add_round_rect(0, 0, -10, 6, 3);  // negative width: square corners
    EXPECT_EQ(q.cmds[0].p0, (Point{0, 0}));
    EXPECT_EQ(verbs(q), round);
    Path k;
    k.add_round_rect(0, 0, 10, 10, 4);
    EXPECT_FLOAT_EQ(k.cmds[2].p0.x, 10 - 0.44771522f * 4);
}

TEST(PathBuilders, EllipsesPolylinesAndPolygons) {
    const Path e = Path::ellipse(5, 6, 2, 3);
    EXPECT_EQ(verbs(e), (std::vector{M, C, C, C, C, Z}));
    EXPECT_EQ(e.cmds[0].p0, (Point{7, 6}));
    EXPECT_FLOAT_EQ(e.cmds[1].p0.y, 6 + 0.5522848f * 3);
    EXPECT_EQ(e.cmds[2].p2, (Point{3, 6}));

    const Point pts[] = {{0, 0}, {1, 0}, {1, 2}};
    const Path open = Path::polyline(pts, false, 10, 20, 2);
    EXPECT_EQ(verbs(open), (std::vector{M, L, L}));
    EXPECT_EQ(open.cmds[2].p0, (Point{12, 24}));
    EXPECT_EQ(verbs(Path::polyline(pts, true, 0, 0, 1)), (std::vector{M, L, L, Z}));

    Path poly;
    poly.add_polygon(pts, 1, 1, 1);
    EXPECT_EQ(verbs(poly), (std::vector{M, L, L, Z}));
    Path lone;
    lone.add_polygon({}, 0, 0, 1);
    EXPECT_EQ(verbs(lone), (std::vector{Z}));
    EXPECT_TRUE(Path::flatten(lone, Transform::identity(), 0.1f).empty());
}

TEST(Flatten, ContoursFromCommands) {
    const Transform shift{1, 0, 0, 1, 5, 7};
    // LineTo without MoveTo starts at the transformed (0, 0).
    Path p;
    p.line_to({1, 0});
    p.line_to({1, 1});
    auto out = Path::flatten(p, shift, 0.1f);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].points, (std::vector<Point>{{5, 7}, {6, 7}, {6, 8}}));
    EXPECT_FALSE(out[0].closed);

    // A MoveTo followed by a MoveTo leaves no contour; Close marks closed and
    // returns to the start, where the next LineTo begins.
    Path q;
    q.move_to({1, 1});
    q.move_to({2, 2});
    q.line_to({3, 2});
    q.line_to({3, 3});
    q.close();
    q.line_to({9, 9});
    out = Path::flatten(q, Transform::identity(), 0.1f);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].points, (std::vector<Point>{{2, 2}, {3, 2}, {3, 3}}));
    EXPECT_TRUE(out[0].closed);
    EXPECT_EQ(out[1].points, (std::vector<Point>{{2, 2}, {9, 9}}));

    // A lone point is dropped.
    Path r;
    r.move_to({1, 1});
    r.close();
    EXPECT_TRUE(Path::flatten(r, Transform::identity(), 0.1f).empty());
}

TEST(Flatten, CurveSubdivision) {
    // A quadratic whose control point is the chord's midpoint is one segment.
    Path q;
    q.move_to({0, 0});
    q.quad_to({5, 5}, {10, 10});
    auto out = Path::flatten(q, Transform::identity(), 0.1f);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].points, (std::vector<Point>{{0, 0}, {10, 10}}));

    // A bent quadratic: n = ceil(sqrt(|D| / (4 tol))) with D = P0 − 2C + E.
    Path b;
    b.move_to({0, 0});
    b.quad_to({10, 20}, {20, 0});  // |D| = 40, n = ceil(sqrt(100)) = 10
    out = Path::flatten(b, Transform::identity(), 0.1f);
    ASSERT_EQ(out[0].points.size(), 11u);
    EXPECT_EQ(out[0].points.back(), (Point{20, 0}));
    EXPECT_FLOAT_EQ(out[0].points[5].y, 10.0f);

    // Subdivision is measured after the transform.
    out = Path::flatten(b, Transform{4, 0, 0, 4, 0, 0}, 0.1f);  // n = 20
    EXPECT_EQ(out[0].points.size(), 21u);

    // A huge cubic is cut into at most 500 pieces; the end point is exact.
    Path c;
    c.move_to({0, 0});
    c.cubic_to({1e7f, 0}, {-1e7f, 1e7f}, {3, 4});
    out = Path::flatten(c, Transform::identity(), 0.1f);
    ASSERT_EQ(out[0].points.size(), 501u);
    EXPECT_EQ(out[0].points.back(), (Point{3, 4}));

    // A NaN control point still gives a contour of one piece (filling skips it).
    Path n;
    n.move_to({0, 0});
    n.cubic_to({std::nanf(""), 0}, {1, 1}, {2, 2});
    out = Path::flatten(n, Transform::identity(), 0.1f);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].points.size(), 2u);

    // The ellipse of radius 0 flattens to points that enclose nothing.
    out = Path::flatten(Path::ellipse(3, 3, 0, 0), Transform::identity(), 0.1f);
    for (const Polyline& pl : out)
        for (const Point& p : pl.points) EXPECT_EQ(p, (Point{3, 3}));
}

}  // namespace
