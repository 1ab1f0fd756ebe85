/*
 * Records rectangles, rounded rectangles, ellipses and point lists as move, line, cubic and close
 * commands, and turns a command list into straight-edged contours. The builders only store
 * coordinates; flatten() transforms them, walking the list once with a current point, a contour
 * start and the contour being gathered. Curves are cut there at equal steps of t, the count coming
 * from how far the control points bend and from the tolerance.
 */
#include "core/raster/path.hpp"

#include <algorithm>
#include <cmath>

namespace {

// Goes from the right end of the top-left corner round by the right side. r must already lie
// within half of each side, or the straight edges would run backwards.
void add_round_rect_clamped(Path& path, float x, float y, float w, float h, float r) {
    const float right = x + w;
    const float bottom = y + h;
    // For r = 10, k is about 4.48, so each control point lies about 5.52 from its arc's end point.
    const float k = kCornerPull * r;
    path.move_to({x + r, y});
    path.line_to({right - r, y});
    path.cubic_to({right - k, y}, {right, y + k}, {right, y + r});
    path.line_to({right, bottom - r});
    path.cubic_to({right, bottom - k}, {right - k, bottom}, {right - r, bottom});
    path.line_to({x + r, bottom});
    path.cubic_to({x + k, bottom}, {x, bottom - k}, {x, bottom - r});
    path.line_to({x, y + r});
    path.cubic_to({x, y + k}, {x + k, y}, {x + r, y});
    path.close();
}

// r clamped to [0, limit]; a NaN limit leaves that side open, a NaN radius gives 0.
float clamp_radius(float r, float limit) {
    // Written as a negated test so that NaN, for which every comparison is false, also ends here.
    if (!(r > 0.0f)) return 0.0f;
    if (r > limit) return limit;
    return r;
}

// The chord count of one curve: NaN and anything below 1 give 1, at most 500.
uint32_t curve_pieces(float n) {
    if (!(n >= 1.0f)) return 1;
    // Capped before the cast, as converting an infinite or too large float to an integer is
    // undefined.
    if (n >= 500.0f) return 500;
    return static_cast<uint32_t>(n);
}

float length(Point p) { return std::sqrt(p.x * p.x + p.y * p.y); }

// Appends the curve's points at t = j/n for j = 1 … n−1, then its exact end.
template <typename At>
void add_curve(std::vector<Point>& out, uint32_t n, At at, Point end) {
    // Starts at 1 because the caller has already put the curve's start into the contour; n = 1
    // adds the end alone.
    for (uint32_t j = 1; j < n; ++j) {
        const float u = static_cast<float>(j) / static_cast<float>(n);
        out.push_back(at(u, 1.0f - u));
    }
    out.push_back(end);
}

}  // namespace

Path Path::rect(float x, float y, float w, float h) {
    Path p;
    p.move_to({x, y});
    p.line_to({x + w, y});
    p.line_to({x + w, y + h});
    p.line_to({x, y + h});
    p.close();
    return p;
}

Path Path::round_rect(float x, float y, float w, float h, float r) {
    const float rr = clamp_radius(r, std::fmin(std::fabs(w) / 2.0f, std::fabs(h) / 2.0f));
    if (!(rr > 0.0f)) return rect(x, y, w, h);
    Path p;
    add_round_rect_clamped(p, x, y, w, h, rr);
    return p;
}

void Path::add_round_rect(float x, float y, float w, float h, float r) {
    float rr = clamp_radius(r, std::fmin(w / 2.0f, h / 2.0f));
    // The limit is negative for a negative size: w = -10 with r = 4 comes back as -5, and is made
    // 0 here.
    if (rr < 0.0f) rr = 0.0f;
    add_round_rect_clamped(*this, x, y, w, h, rr);
}

Path Path::ellipse(float cx, float cy, float rx, float ry) {
    Path p;
    p.add_ellipse(cx, cy, rx, ry);
    return p;
}

// Four quarter arcs from the rightmost point, going first towards larger y, each ending where the
// next begins.
void Path::add_ellipse(float cx, float cy, float rx, float ry) {
    const float kx = kKappa * rx;
    const float ky = kKappa * ry;
    move_to({cx + rx, cy});
    cubic_to({cx + rx, cy + ky}, {cx + kx, cy + ry}, {cx, cy + ry});
    cubic_to({cx - kx, cy + ry}, {cx - rx, cy + ky}, {cx - rx, cy});
    cubic_to({cx - rx, cy - ky}, {cx - kx, cy - ry}, {cx, cy - ry});
    cubic_to({cx + kx, cy - ry}, {cx + rx, cy - ky}, {cx + rx, cy});
    close();
}

Path Path::polyline(std::span<const Point> points, bool closed, float x, float y, float s) {
    Path p;
    for (size_t i = 0; i < points.size(); ++i) {
        const Point q{x + s * points[i].x, y + s * points[i].y};
        if (i == 0)
            p.move_to(q);
        else
            p.line_to(q);
    }
    if (closed) p.close();
    return p;
}

void Path::add_polygon(std::span<const Point> points, float x, float y, float s) {
    for (size_t i = 0; i < points.size(); ++i) {
        const Point q{x + s * points[i].x, y + s * points[i].y};
        if (i == 0)
            move_to(q);
        else
            line_to(q);
    }
    close();
}

std::vector<Polyline> Path::flatten(std::span<const PathCmd> cmds, const Transform& t, float tolerance) {
    std::vector<Polyline> out;
    std::vector<Point> contour;
    // A list that opens with a line or curve starts from the transformed origin.
    Point current = t.apply({0.0f, 0.0f});
    Point start = current;

    const auto finish = [&](bool closed) {
        if (contour.size() >= 2) out.push_back(Polyline{std::move(contour), closed});
        // A moved-from vector has no promised contents, so it is emptied explicitly; this also
        // discards a lone point.
        contour = {};
    };
    // Drawing after a Close, with no MoveTo between, opens a new contour at the point the closed
    // one started from.
    const auto begin_if_empty = [&] {
        if (contour.empty()) {
            contour.push_back(current);
            start = current;
        }
    };

    for (const PathCmd& cmd : cmds) {
        switch (cmd.verb) {
            case PathVerb::MoveTo: {
                finish(false);
                current = start = t.apply(cmd.p0);
                contour.push_back(current);
                break;
            }
            case PathVerb::LineTo: {
                begin_if_empty();
                current = t.apply(cmd.p0);
                contour.push_back(current);
                break;
            }
            case PathVerb::QuadTo: {
                begin_if_empty();
                const Point p0 = current;
                const Point c = t.apply(cmd.p0);
                const Point e = t.apply(cmd.p1);
                const Point dd{p0.x - 2.0f * c.x + e.x, p0.y - 2.0f * c.y + e.y};
                // n chords stray from the curve by at most |dd|/(4n²), solved here for n. With
                // |dd| = 40 and a tolerance of 0.25, √40 ≈ 6.3 gives 7 chords.
                const uint32_t n = curve_pieces(std::ceil(std::sqrt(length(dd) / (4.0f * tolerance))));
                add_curve(contour, n, [&](float u, float v) {
                    const float w0 = v * v, w1 = 2.0f * v * u, w2 = u * u;
                    return Point{w0 * p0.x + w1 * c.x + w2 * e.x, w0 * p0.y + w1 * c.y + w2 * e.y};
                }, e);
                current = e;
                break;
            }
            case PathVerb::CubicTo: {
                begin_if_empty();
                const Point p0 = current;
                const Point c1 = t.apply(cmd.p0);
                const Point c2 = t.apply(cmd.p1);
                const Point e = t.apply(cmd.p2);
                const float d1 = length({p0.x - 2.0f * c1.x + c2.x, p0.y - 2.0f * c1.y + c2.y});
                const float d2 = length({c1.x - 2.0f * c2.x + e.x, c1.y - 2.0f * c2.y + e.y});
                // A NaN d2 leaves d1 to decide; a NaN d1 passes through and ends as one chord.
                const float m = std::isnan(d2) ? d1 : std::max(d1, d2);
                // A cubic's deviation is at most 0.75·m/n²: m = 12 and a tolerance of 0.25 give
                // √36 = 6 chords.
                const uint32_t n = curve_pieces(std::ceil(std::sqrt(m * 0.75f / tolerance)));
                add_curve(contour, n, [&](float u, float v) {
                    const float w0 = v * v * v, w1 = 3.0f * v * v * u, w2 = 3.0f * v * u * u, w3 = u * u * u;
                    return Point{w0 * p0.x + w1 * c1.x + w2 * c2.x + w3 * e.x, w0 * p0.y + w1 * c1.y + w2 * c2.y + w3 * e.y};
                }, e);
                current = e;
                break;
            }
            case PathVerb::Close: {
                finish(true);
                current = start;
                break;
            }
        }
    }
    // The last contour has no following MoveTo or Close to hand it over.
    finish(false);
    return out;
}
