/*
 * Turns a path into closed polygons that cover its stroke, to be filled with the non-zero rule.
 * outline() flattens the path, cuts it into dashes when the pattern is usable, drops points that
 * nearly coincide and then walks each remaining line, emitting points half the stroke width to one
 * side. The other side comes from reversing the points and walking again: an open line becomes one
 * polygon with a cap at both ends, a closed one becomes two loops running in opposite directions.
 * No state is kept between calls; the helpers append to vectors their callers pass in, so the
 * order of calls is the order of the polygon's vertices.
 */
#include "core/raster/stroke.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>


namespace stroke {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kMiterLimit = 4.0f;
// Walking a pattern of more entries than this over the paths would take
// unbounded time and memory for dashes far below a pixel; such strokes are
// drawn solid instead.
constexpr double kMaxDashSteps = 1 << 20;

Point offset(Point p, Point n) { return {p.x + n.x, p.y + n.y}; }
// Perpendicular to the unit direction u with length hw: u = (1, 0) gives (0, -hw). Negating u
// flips the side, which is why walking reversed points yields the opposite edge.
Point normal(Point u, float hw) { return {hw * u.y, -hw * u.x}; }

// The points must differ, since a zero length divides by zero; outline() ensures it by filtering
// neighbours first.
Point unit(Point from, Point to) {
    const float dx = to.x - from.x, dy = to.y - from.y;
    const float len = std::sqrt(dx * dx + dy * dy);
    return {dx / len, dy / len};
}

// Pieces for an arc of the given sweep at radius hw, 1 to 1024.
uint32_t arc_pieces(float sweep, const Params& p) {
    float step = kPi / 2.0f;
    // A chord spanning angle s strays hw·(1 − cos(s/2)) from the arc, and solving that for tol/4
    // gives the step. With hw = 10 and tol = 0.1 the step is about 0.141, so a half circle takes
    // 23 pieces. The 0.001 floor keeps the step above zero when the acos argument rounds to 1.
    if (p.hw > p.tol / 4.0f) step = std::max(2.0f * std::acos(1.0f - (p.tol / 4.0f) / p.hw), 0.001f);
    const float n = std::ceil(std::fabs(sweep) / step);
    // Written negated so that NaN also ends up as one piece; the range checks must precede the
    // integer cast.
    if (!(n >= 1.0f)) return 1;
    if (n >= 1024.0f) return 1024;
    return static_cast<uint32_t>(n);
}

// Points P + hw·(cos(a0 + i·sweep/m), sin(...)) for i = 1 … m−1.
void add_arc(std::vector<Point>& out, Point c, float a0, float sweep, const Params& p) {
    const uint32_t m = arc_pieces(sweep, p);
    for (uint32_t i = 1; i < m; ++i) {
        const float a = a0 + static_cast<float>(i) * sweep / static_cast<float>(m);
        out.push_back({c.x + p.hw * std::cos(a), c.y + p.hw * std::sin(a)});
    }
}

// Requiring a positive sum rejects empty and all-zero patterns, so the period is never zero and
// dash_one() always moves on; single zero entries are allowed.
bool valid_pattern(std::span<const float> dash) {
    double sum = 0.0;
    for (const float v : dash) {
        if (!std::isfinite(v) || v < 0.0f) return false;
        sum += v;
    }
    return sum > 0.0;
}

// Expects a pattern of even length, so that even entries are dashes and odd ones gaps. The pattern
// runs on across vertices, and a dash keeps the corners it passes. Pieces of a closed line come
// out open, and the last is not merged with the first.
void dash_one(const Polyline& pl, const std::vector<double>& pattern, std::vector<Polyline>& out) {
    std::vector<Point> pts = pl.points;
    if (pts.empty()) return;
    if (pl.closed) pts.push_back(pts.front());
    size_t i = 0;
    double left = pattern[0];
    bool on = true;
    std::vector<Point> current{pts[0]};
    for (size_t k = 0; k + 1 < pts.size(); ++k) {
        double kx = pts[k].x, ky = pts[k].y;
        const double ex = pts[k + 1].x, ey = pts[k + 1].y;
        double rest = std::hypot(ex - kx, ey - ky);
        // The strict comparison leaves a zero-length segment alone and avoids 0/0. With pattern 4,
        // 2 on a segment of 10, cuts fall at 4 and 6, and the second dash ends with the segment. A
        // zero-length dash yields the same point twice, which outline() reduces to a dot.
        while (rest > left) {
            const double f = left / rest;
            kx += (ex - kx) * f;
            ky += (ey - ky) * f;
            const Point kp{static_cast<float>(kx), static_cast<float>(ky)};
            if (on) {
                current.push_back(kp);
                out.push_back(Polyline{std::move(current), false});
                current = {};
            } else {
                current = {kp};
            }
            i = (i + 1) % pattern.size();
            on = !on;
            rest -= left;
            left = pattern[i];
        }
        left -= rest;
        if (on) current.push_back(pts[k + 1]);
    }
    if (on && current.size() >= 2) out.push_back(Polyline{std::move(current), false});
}

}  // namespace

void add_join(std::vector<Point>& out, Point P, Point u, Point v, const Params& p) {
    const Point ni = normal(u, p.hw), no = normal(v, p.hw);
    const float c = u.x * v.x + u.y * v.y;
    // Sine of the turn from u to v. Positive means the path bends away from the normal() side,
    // making this the outer side, which needs the join shape.
    const float s = u.x * v.y - u.y * v.x;
    if (std::fabs(s) < 1e-6f) {
        if (c > 0.0f) {
            out.push_back(offset(P, no));
            return;
        }
        // Turning back on itself.
        out.push_back(offset(P, ni));
        // The start angle is that of normal(u); adding half a turn sweeps through u itself, so the
        // arc bulges forward.
        if (p.join == LineJoin::Round) add_arc(out, P, std::atan2(-u.x, u.y), kPi, p);
        out.push_back(offset(P, no));
        return;
    }
    if (s < 0.0f) {
        // Inner side of the turn: pass through the vertex, the non-zero fill
        // absorbs the overlap.
        out.push_back(offset(P, ni));
        out.push_back(P);
        out.push_back(offset(P, no));
        return;
    }
    const float theta = std::atan2(s, c);
    out.push_back(offset(P, ni));
    switch (p.join) {
        case LineJoin::Miter: {
            const float half = std::cos(theta / 2.0f);
            // Past the limit the corner stays bevelled. For a right angle 1/half is 1.41, well
            // within it; with hw = 2, u = (1, 0) and v = (0, 1) the tip is P + (2, -2).
            if (1.0f / half <= kMiterLimit) {
                const Point w{u.y + v.y, -(u.x + v.x)};
                const float wl = std::sqrt(w.x * w.x + w.y * w.y);
                if (wl > 1e-6f) {
                    const float k = (p.hw / half) / wl;
                    out.push_back({P.x + w.x * k, P.y + w.y * k});
                }
            }
            break;
        }
        case LineJoin::Round:
            add_arc(out, P, std::atan2(-u.x, u.y), theta, p);
            break;
        case LineJoin::Bevel:
            break;
    }
    out.push_back(offset(P, no));
}

// Closes the end at P, with u pointing out of the line. The point P + n must already be in out, as
// add_side() leaves it; this adds the cap shape and P − n, where the return side begins.
void add_cap(std::vector<Point>& out, Point P, Point u, const Params& p) {
    const Point n = normal(u, p.hw);
    switch (p.cap) {
        case LineCap::Butt:
            break;
        case LineCap::Round:
            add_arc(out, P, std::atan2(n.y, n.x), kPi, p);
            break;
        case LineCap::Square:
            out.push_back({P.x + n.x + p.hw * u.x, P.y + n.y + p.hw * u.y});
            out.push_back({P.x - n.x + p.hw * u.x, P.y - n.y + p.hw * u.y});
            break;
    }
    out.push_back({P.x - n.x, P.y - n.y});
}

void add_side(std::span<const Point> pts, bool closed, const Params& p, std::vector<Point>& out) {
    const size_t k = pts.size();
    if (closed) {
        for (size_t j = 0; j < k; ++j) {
            const Point& prev = pts[(j + k - 1) % k];
            const Point& next = pts[(j + 1) % k];
            add_join(out, pts[j], unit(prev, pts[j]), unit(pts[j], next), p);
        }
        return;
    }
    if (k < 2) return;
    out.push_back(offset(pts[0], normal(unit(pts[0], pts[1]), p.hw)));
    for (size_t j = 1; j + 1 < k; ++j) add_join(out, pts[j], unit(pts[j - 1], pts[j]), unit(pts[j], pts[j + 1]), p);
    out.push_back(offset(pts[k - 1], normal(unit(pts[k - 2], pts[k - 1]), p.hw)));
}

std::vector<Polyline> apply_dashes(std::vector<Polyline> polylines, std::span<const float> dash) {
    if (!valid_pattern(dash)) return polylines;
    std::vector<double> pattern(dash.begin(), dash.end());
    // Doubling an odd pattern keeps dashes and gaps alternating: 1, 2, 3 becomes 1, 2, 3, 1, 2, 3,
    // with the second 1 a gap.
    if (pattern.size() % 2 == 1) pattern.insert(pattern.end(), dash.begin(), dash.end());
    double period = 0.0;
    for (const double v : pattern) period += v;

    double steps = 0.0;
    for (const Polyline& pl : polylines) {
        double len = 0.0;
        const size_t n = pl.points.size();
        for (size_t i = 0; i + 1 < n; ++i)
            len += std::hypot(double{pl.points[i + 1].x} - pl.points[i].x, double{pl.points[i + 1].y} - pl.points[i].y);
        if (pl.closed && n > 1)
            len += std::hypot(double{pl.points[0].x} - pl.points[n - 1].x, double{pl.points[0].y} - pl.points[n - 1].y);
        // Estimates the pattern entries used, rounded up by one period per line: length 100 with
        // pattern 4, 2 counts about 35.
        steps += (len / period + 1.0) * static_cast<double>(pattern.size());
    }
    if (!(steps <= kMaxDashSteps)) return polylines;

    std::vector<Polyline> out;
    for (const Polyline& pl : polylines) dash_one(pl, pattern, out);
    return out;
}

std::vector<Polyline> outline(std::span<const PathCmd> path, const StrokeStyle& style, float tol) {
    const Params p{style.width / 2.0f, tol, style.cap, style.join};
    std::vector<Polyline> lines = apply_dashes(Path::flatten(path, Transform::identity(), tol), style.dash);

    std::vector<Polyline> polys;
    // Relative to the half width but at least 0.0001; hw = 20 gives 0.002. Distances are taken
    // from the last point kept, so many tiny steps still add up to a kept point.
    const float eps = std::max(p.hw, 1.0f) * 1e-4f;
    const auto dist = [](Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); };
    std::vector<Point> pts;
    for (const Polyline& pl : lines) {
        pts.clear();
        for (const Point& q : pl.points)
            if (pts.empty() || dist(q, pts.back()) > eps) pts.push_back(q);
        if (pl.closed && pts.size() > 1 && dist(pts.back(), pts.front()) <= eps) pts.pop_back();
        if (pts.empty()) continue;

        Polyline poly{{}, true};
        // A line reduced to one point has no direction: round caps give a circle, square caps an
        // axis-aligned square and butt caps nothing.
        if (pts.size() == 1) {
            const Point c = pts[0];
            if (p.cap == LineCap::Round) {
                const uint32_t n = arc_pieces(2.0f * kPi, p);
                poly.points.push_back({c.x + p.hw, c.y});
                for (uint32_t m = 1; m < n; ++m) {
                    const float a = 2.0f * kPi * static_cast<float>(m) / static_cast<float>(n);
                    poly.points.push_back({c.x + p.hw * std::cos(a), c.y + p.hw * std::sin(a)});
                }
            } else if (p.cap == LineCap::Square) {
                poly.points = {{c.x - p.hw, c.y - p.hw}, {c.x + p.hw, c.y - p.hw},
                               {c.x + p.hw, c.y + p.hw}, {c.x - p.hw, c.y + p.hw}};
            } else {
                continue;
            }
            polys.push_back(std::move(poly));
            continue;
        }
        // Two distinct points enclose no area, so a closed line of two is stroked as an open one
        // with caps.
        if (pl.closed && pts.size() >= 3) {
            add_side(pts, true, p, poly.points);
            polys.push_back(std::move(poly));
            std::reverse(pts.begin(), pts.end());
            Polyline back{{}, true};
            add_side(pts, true, p, back.points);
            polys.push_back(std::move(back));
            continue;
        }
        const size_t k = pts.size();
        add_side(pts, false, p, poly.points);
        add_cap(poly.points, pts[k - 1], unit(pts[k - 2], pts[k - 1]), p);
        // After the reversal the last point is the line's original start, so the same two calls
        // add the other edge and the starting cap.
        std::reverse(pts.begin(), pts.end());
        add_side(pts, false, p, poly.points);
        add_cap(poly.points, pts[k - 1], unit(pts[k - 2], pts[k - 1]), p);
        polys.push_back(std::move(poly));
    }
    return polys;
}

}  // namespace stroke
