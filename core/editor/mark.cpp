/*
 * Measures, hit-tests and moves the marks of a document, and maps stamp kinds to names and back.
 * Each operation visits the mark's variant and sends it to a helper for its shape: points with a
 * width, segments, discs or rectangles. Bounds are whole-pixel rectangles rounded outwards, while
 * hit tests work in floats with a tolerance in the same units as the mark. Text has no stored
 * extent, so its bounds and hit test both need the caller's measuring function.
 */
#include "core/editor/mark.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/base/num.hpp"

namespace stamp_kind {

namespace {
// Indexed by the value of StampKind, so the order must follow the enum. These words are also what
// the items file stores, unlike the labels below.
constexpr std::array<std::string_view, stamp_kind_count> names = {"check", "cross", "star",  "warning",
                                                                   "arrow", "question", "info", "heart"};
constexpr std::array<std::string_view, stamp_kind_count> labels = {"Yes",  "No",       "Star", "Warning",
                                                                    "Next", "Question", "Note", "Heart"};
}  // namespace

std::string_view name(StampKind kind) {
    // A value outside the table gives an empty view instead of an out-of-range read.
    const auto i = static_cast<size_t>(kind);
    return i < names.size() ? names[i] : std::string_view{};
}

std::string_view label(StampKind kind) {
    const auto i = static_cast<size_t>(kind);
    return i < labels.size() ? labels[i] : std::string_view{};
}

uint8_t from_name(std::string_view word) {
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == word) return static_cast<uint8_t>(i);
    // 255 means no such name; read_mark tests for it before it trusts the kind.
    return 255;
}

}  // namespace stamp_kind

namespace mark_text {

Extent measure(std::string_view text, float size, MeasureFn measure_fn) {
    Extent e;
    e.lines = for_each_line(text, [&](std::string_view piece) { e.widest = std::max(e.widest, measure_fn(piece, size)); });
    return e;
}

}  // namespace mark_text

namespace {

// Built from two converted corners, whatever their order.
Rect corners(int32_t a0, int32_t b0, int32_t a1, int32_t b1) {
    // Two 32-bit corners can lie further apart than 32 bits can hold, so the distance is taken in
    // 64 bits and then clamped.
    const int64_t w = std::abs(int64_t{a1} - a0);
    const int64_t h = std::abs(int64_t{b1} - b0);
    return {std::min(a0, a1), std::min(b0, b1), num::clamp_to<int32_t>(w), num::clamp_to<int32_t>(h)};
}

Rect point_bounds(const std::vector<Point>& points, float width) {
    if (points.empty()) return {};
    // Starting from infinities of opposite sign lets the first real coordinate set both limits.
    float x0 = std::numeric_limits<float>::infinity(), y0 = x0;
    float x1 = -x0, y1 = -x0;
    for (const Point& p : points) {
        // min/max with the NaN second skip it.
        if (!std::isnan(p.x)) {
            x0 = std::min(x0, p.x);
            x1 = std::max(x1, p.x);
        }
        if (!std::isnan(p.y)) {
            y0 = std::min(y0, p.y);
            y1 = std::max(y1, p.y);
        }
    }
    // Half the width lies on each side of the path. With x from 10.5 to 20.2 and width 3, the
    // bounds run from floor(9.0) = 9 to ceil(21.7) = 22.
    const float g = width / 2;
    return corners(num::floor_to<int32_t>(x0 - g), num::floor_to<int32_t>(y0 - g), num::ceil_to<int32_t>(x1 + g),
                   num::ceil_to<int32_t>(y1 + g));
}

Rect disc_bounds(float x, float y, float size) {
    return corners(num::floor_to<int32_t>(x - size), num::floor_to<int32_t>(y - size), num::ceil_to<int32_t>(x + size),
                   num::ceil_to<int32_t>(y + size));
}

Rect line_bounds(float x1, float y1, float x2, float y2, float width) {
    // The margin is three times the half width that hit_test uses, so the bounds of an arrow or
    // line reach beyond the part that can be hit.
    const float g = 1.5f * width;
    return corners(num::floor_to<int32_t>(std::min(x1, x2) - g), num::floor_to<int32_t>(std::min(y1, y2) - g),
                   num::ceil_to<int32_t>(std::max(x1, x2) + g), num::ceil_to<int32_t>(std::max(y1, y2) + g));
}

float segment_distance(float px, float py, float x1, float y1, float x2, float y2) {
    const float dx = x2 - x1, dy = y2 - y1;
    const float len2 = dx * dx + dy * dy;
    float t = 0;
    // Projects the point onto the line and clamps it to the segment. For (0, 0) to (10, 0) and the
    // point (13, 4), t is 1.3, clamped to 1, and the distance is 5. A segment of zero length keeps
    // t at 0, which avoids dividing by zero and measures to its start.
    if (len2 > 0) t = std::clamp(((px - x1) * dx + (py - y1) * dy) / len2, 0.0f, 1.0f);
    return std::hypot(px - (x1 + t * dx), py - (y1 + t * dy));
}

bool points_hit(const std::vector<Point>& pts, float width, float px, float py, float t) {
    const float reach = t + width / 2;
    if (pts.empty()) return false;
    // A single point has no segment for the loop to test, so it is treated as a dot.
    if (pts.size() == 1) return std::hypot(px - pts[0].x, py - pts[0].y) <= reach;
    for (size_t i = 1; i < pts.size(); ++i)
        if (segment_distance(px, py, pts[i - 1].x, pts[i - 1].y, pts[i].x, pts[i].y) <= reach) return true;
    return false;
}

// The rect grown by g on every side holds the point; compared in floats.
bool in_grown(const Rect& r, float px, float py, float g) {
    const float x = static_cast<float>(r.x), y = static_cast<float>(r.y);
    // The left and top edges are included, the right and bottom ones are not. A negative g shrinks
    // the rect, and when it shrinks past the middle no point is inside.
    return px >= x - g && py >= y - g && px < x + static_cast<float>(r.w) + g && py < y + static_cast<float>(r.h) + g;
}

bool box_hit(const Rect& r, bool filled, float width, float px, float py, float t) {
    const float T = t + width / 2;
    if (!in_grown(r, px, py, T)) return false;
    if (filled) return true;
    // An unfilled box is hit only in a band around its edge. For a 100 by 50 box at the origin
    // with width 4 and tolerance 3, T is 5: (3, 20) hits, while (50, 25) lies in the inner rect
    // and misses.
    return !in_grown(r, px, py, -T);
}

bool ellipse_hit(const Rect& r, bool filled, float width, float px, float py, float t) {
    const float rx = static_cast<float>(r.w) / 2, ry = static_cast<float>(r.h) / 2;
    // Both radii are divisors below, so a flat or empty ellipse is never hit.
    if (!(rx > 0) || !(ry > 0)) return false;
    const float cx = static_cast<float>(r.x) + rx, cy = static_cast<float>(r.y) + ry;
    // The distance from the centre in units of the radii: 1 on the outline, less inside, more
    // outside.
    const float m = std::hypot((px - cx) / rx, (py - cy) / ry);
    if (m <= 1 && filled) return true;
    // Scaling by the smaller radius gives an estimate of the distance to the outline, exact along
    // the shorter axis. Points just outside a filled ellipse also end up here, so they still get
    // the tolerance.
    return std::min(rx, ry) * std::abs(m - 1) <= t + width / 2;
}

void move_rect(Rect& r, float dx, float dy) {
    // Rects hold integers, so the step is rounded before it is added, whereas marks with float
    // coordinates keep the fraction. The size is not touched.
    r.x = num::clamp_to<int32_t>(int64_t{r.x} + num::round_to<int32_t>(dx));
    r.y = num::clamp_to<int32_t>(int64_t{r.y} + num::round_to<int32_t>(dy));
}

void move_points(std::vector<Point>& pts, float dx, float dy) {
    for (Point& p : pts) {
        p.x += dx;
        p.y += dy;
    }
}

}  // namespace

Rect Mark::bounds(const Mark& m, MeasureFn measure) {
    // The generic case takes every mark without a case of its own and needs it to have a rect
    // member; a new type without one does not compile.
    return std::visit(
        Overload{
            [](const Arrow& a) { return line_bounds(a.x1, a.y1, a.x2, a.y2, a.width); },
            [](const Line& a) { return line_bounds(a.x1, a.y1, a.x2, a.y2, a.width); },
            [](const Pen& p) { return point_bounds(p.points, p.width); },
            [](const Marker& p) { return point_bounds(p.points, p.width); },
            [&](const Text& t) {
                const mark_text::Extent e = mark_text::measure(t.text, t.size, measure);
                // Half a size is the minimum width, so an empty text still has an area to hit. At
                // size 24 that is 12, and two lines are 24 * 2 * 1.25 = 60 high.
                const float w = std::ceil(std::max(e.widest, t.size / 2));
                const float h = std::ceil(t.size * static_cast<float>(e.lines) * 1.25f);
                return Rect{num::floor_to<int32_t>(t.x), num::floor_to<int32_t>(t.y), num::saturate<int32_t>(w),
                            num::saturate<int32_t>(h)};
            },
            [](const Step& s) { return disc_bounds(s.x, s.y, s.size); },
            [](const Stamp& s) { return disc_bounds(s.x, s.y, s.size); },
            [](const auto& k) { return k.rect; },
        },
        m.data);
}

bool Mark::hit_test(const Mark& m, MeasureFn measure, float x, float y, float t) {
    // Lines and strokes add half their width to the tolerance, discs their size. Text is hit
    // anywhere in its bounds, gaps between letters included.
    return std::visit(
        Overload{
            [&](const Arrow& a) { return segment_distance(x, y, a.x1, a.y1, a.x2, a.y2) <= t + a.width / 2; },
            [&](const Line& a) { return segment_distance(x, y, a.x1, a.y1, a.x2, a.y2) <= t + a.width / 2; },
            [&](const Box& b) { return box_hit(b.rect, b.fill.has_value(), b.width, x, y, t); },
            [&](const Ellipse& e) { return ellipse_hit(e.rect, e.fill.has_value(), e.width, x, y, t); },
            [&](const Pen& p) { return points_hit(p.points, p.width, x, y, t); },
            [&](const Marker& p) { return points_hit(p.points, p.width, x, y, t); },
            [&](const Text&) { return in_grown(bounds(m, measure), x, y, t); },
            [&](const Step& s) { return std::hypot(x - s.x, y - s.y) <= t + s.size; },
            [&](const Stamp& s) { return std::hypot(x - s.x, y - s.y) <= t + s.size; },
            [&](const auto& k) { return in_grown(k.rect, x, y, t); },
        },
        m.data);
}

void Mark::translate(Mark& m, float dx, float dy) {
    std::visit(Overload{
                   [&](Arrow& a) { a.x1 += dx, a.y1 += dy, a.x2 += dx, a.y2 += dy; },
                   [&](Line& a) { a.x1 += dx, a.y1 += dy, a.x2 += dx, a.y2 += dy; },
                   [&](Pen& p) { move_points(p.points, dx, dy); },
                   [&](Marker& p) { move_points(p.points, dx, dy); },
                   [&](Text& t) {
                       t.x += dx, t.y += dy;
                       // The tail is stored as its own point, not relative to the text, so it has
                       // to move along to keep the callout's shape.
                       if (t.tail) t.tail->x += dx, t.tail->y += dy;
                   },
                   [&](Step& s) { s.x += dx, s.y += dy; },
                   [&](Stamp& s) { s.x += dx, s.y += dy; },
                   [&](auto& k) { move_rect(k.rect, dx, dy); },
               },
               m.data);
}
