// Stroking: a path's outline with a width, dashes, caps and joins, built as
// closed polygons that the coverage filler fills with the non-zero rule.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/raster/path.hpp"

enum class LineCap : uint8_t { Butt = 0, Round = 1, Square = 2 };
enum class LineJoin : uint8_t { Miter = 0, Round = 1, Bevel = 2 };

struct StrokeStyle {
    std::vector<float> dash;  // on, off, on, ... in path units; empty is solid
    float width = 1.0f;       // full width in path units
    LineCap cap = LineCap::Butt;
    LineJoin join = LineJoin::Miter;
};

namespace stroke {

// What stays fixed during one stroke: half the width, the flattening
// tolerance in path units, the cap and the join.
struct Params {
    float hw = 0.5f;
    float tol = 0.1f;
    LineCap cap = LineCap::Butt;
    LineJoin join = LineJoin::Miter;
};

// Offset points of one side of a polyline: joins at every inner vertex, or at
// every vertex when closed. The side runs on the left of the direction of
// travel as seen on screen (y down).
void add_side(std::span<const Point> points, bool closed, const Params& p, std::vector<Point>& out);
// The cap round an open end; `dir` is the unit direction pointing out of the line.
void add_cap(std::vector<Point>& out, Point end, Point dir, const Params& p);
// The join at one vertex between unit directions u (incoming) and v (outgoing).
void add_join(std::vector<Point>& out, Point vertex, Point u, Point v, const Params& p);

// The pieces of the polylines that the dash pattern keeps, as open polylines.
// An invalid pattern (a negative or non-finite value, or no positive sum)
// returns the polylines unchanged.
std::vector<Polyline> apply_dashes(std::vector<Polyline> polylines, std::span<const float> dash);

// The closed polygons, in path coordinates, whose non-zero fill is the stroke
// of `path` flattened at `tol`.
std::vector<Polyline> outline(std::span<const PathCmd> path, const StrokeStyle& style, float tol);

}  // namespace stroke
