// The vector drawing types: affine transforms, paths of move/line/curve/close
// commands, and the straight-edged polylines that paths flatten into.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/base/geom.hpp"

// Maps (x, y) to (a·x + c·y + tx, b·x + d·y + ty).
struct Transform {
    float a = 1.0f;
    float b = 0.0f;
    float c = 0.0f;
    float d = 1.0f;
    float tx = 0.0f;
    float ty = 0.0f;

    static constexpr Transform identity() { return {}; }
    Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    float determinant() const { return a * d - b * c; }

    friend bool operator==(const Transform&, const Transform&) = default;
};

enum class PathVerb : uint32_t { MoveTo = 0, LineTo = 1, QuadTo = 2, CubicTo = 3, Close = 4 };

// MoveTo and LineTo use p0; QuadTo p0 (control) and p1 (end); CubicTo p0, p1
// (controls) and p2 (end); Close none. Unused points are never read.
struct PathCmd {
    PathVerb verb = PathVerb::MoveTo;
    Point p0{};
    Point p1{};
    Point p2{};
};

// One flattened contour in canvas pixels. Filling always treats it as closed;
// only the stroker looks at `closed`.
struct Polyline {
    std::vector<Point> points;
    bool closed = false;
};

// Control points of a quarter arc sit kappa·r from its end points.
inline constexpr float kKappa = 0.5522848f;
// Rounded corners place their control points (1 − kappa)·r from the corner.
inline constexpr float kCornerPull = 0.44771522f;

struct Path {
    std::vector<PathCmd> cmds;

    operator std::span<const PathCmd>() const { return cmds; }
    bool empty() const { return cmds.empty(); }

    void move_to(Point p) { cmds.push_back({PathVerb::MoveTo, p, {}, {}}); }
    void line_to(Point p) { cmds.push_back({PathVerb::LineTo, p, {}, {}}); }
    void quad_to(Point c, Point e) { cmds.push_back({PathVerb::QuadTo, c, e, {}}); }
    void cubic_to(Point c1, Point c2, Point e) { cmds.push_back({PathVerb::CubicTo, c1, c2, e}); }
    void close() { cmds.push_back({PathVerb::Close, {}, {}, {}}); }

    // MoveTo (x, y), three LineTos round the rectangle, Close.
    static Path rect(float x, float y, float w, float h);
    // The radius is clamped to [0, min(|w|, |h|)/2]; without a positive radius
    // the result is the plain 5-command rectangle.
    static Path round_rect(float x, float y, float w, float h, float r);
    // Appends the 10 commands of a rounded rectangle, even for radius 0 (the
    // corners collapse to points); a negative size gives square corners.
    void add_round_rect(float x, float y, float w, float h, float r);
    static Path ellipse(float cx, float cy, float rx, float ry);
    void add_ellipse(float cx, float cy, float rx, float ry);
    // Each point p becomes (x + s·p.x, y + s·p.y).
    static Path polyline(std::span<const Point> points, bool closed, float x, float y, float s);
    // MoveTo, LineTos, then Close; an empty list appends only the Close.
    void add_polygon(std::span<const Point> points, float x, float y, float s);

    // Straight-edged contours in device pixels: every point goes through the
    // transform first, curves are cut until they deviate from their chords by
    // about `tolerance`. Contours of fewer than two points are dropped.
    static std::vector<Polyline> flatten(std::span<const PathCmd> cmds, const Transform& transform,
                                         float tolerance);
};
