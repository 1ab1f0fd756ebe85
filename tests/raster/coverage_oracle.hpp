// Independent reference for area coverage: every polyline is clipped to each
// pixel square in double precision (Sutherland–Hodgman) and the signed areas
// are summed, so the result is the exact area of the shape inside the pixel.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "core/raster/cover.hpp"

namespace test {

// Coverage values of the pixels of a box, row-major.
struct CoverageGrid {
    ClipBox box;
    std::vector<double> v;

    // Takes canvas coordinates, which must lie inside the box. For a box {5, 0, 12, 12}, pixel (6,
    // 1) is entry 1 × 7 + 1 = 8.
    double at(int32_t x, int32_t y) const {
        return v[static_cast<size_t>(y - box.y0) * static_cast<size_t>(box.x1 - box.x0) + static_cast<size_t>(x - box.x0)];
    }
    // Total covered area in pixels, which lets a test check that a shape isn't missing from its
    // box.
    double sum() const {
        double s = 0;
        for (double c : v) s += c;
        return s;
    }
};

// Contours add up with their sign before the absolute value is taken. A pixel inside both a shape
// and its opposite hole gets 1 - 1 = 0, while two contours of the same orientation give 2, capped
// at 1.
inline CoverageGrid exact_coverage(std::span<const Polyline> polys, ClipBox box) {
    struct P {
        double x, y;
    };
    // The end of the box must not lie before its start, as a negative width would turn into a huge
    // size here.
    CoverageGrid g{box, std::vector<double>(static_cast<size_t>(box.x1 - box.x0) * static_cast<size_t>(box.y1 - box.y0))};
    std::vector<P> a, b;
    for (int32_t y = box.y0; y < box.y1; ++y)
        for (int32_t x = box.x0; x < box.x1; ++x) {
            double area = 0;
            for (const Polyline& pl : polys) {
                bool finite = true;
                for (const Point& p : pl.points) finite = finite && std::isfinite(p.x) && std::isfinite(p.y);
                // One non-finite coordinate drops the whole polyline, not just that point.
                if (!finite || pl.points.size() < 2) continue;
                a.clear();
                for (const Point& p : pl.points) a.push_back({p.x, p.y});
                // Clip against the four sides of [x, x+1) x [y, y+1).
                for (int side = 0; side < 4; ++side) {
                    // Points on the line count as inside for all four sides, so an edge along a
                    // pixel border is kept without a cut and encloses no extra area.
                    const auto inside = [&](const P& p) {
                        switch (side) {
                            case 0: return p.x >= x;
                            case 1: return p.x <= x + 1;
                            case 2: return p.y >= y;
                            default: return p.y <= y + 1;
                        }
                    };
                    // The crossing lies exactly on the clip line.
                    const auto cut = [&](const P& p, const P& q) {
                        // Called only when one end is inside and the other isn't, so the two
                        // differ along the clipped axis and the divisor is never zero.
                        if (side < 2) {
                            const double cx = side == 0 ? x : x + 1;
                            return P{cx, p.y + (q.y - p.y) * ((cx - p.x) / (q.x - p.x))};
                        }
                        const double cy = side == 2 ? y : y + 1;
                        return P{p.x + (q.x - p.x) * ((cy - p.y) / (q.y - p.y)), cy};
                    };
                    b.clear();
                    for (size_t i = 0; i < a.size(); ++i) {
                        const P& cur = a[i];
                        // Adding the size before subtracting 1 keeps the unsigned index from
                        // wrapping; vertex 0 gets the last one as predecessor. The contour is thus
                        // closed here whatever its closed flag says.
                        const P& prev = a[(i + a.size() - 1) % a.size()];
                        if (inside(cur)) {
                            // On the way in, the crossing goes before the vertex; on the way out,
                            // the crossing alone is kept. This keeps the clipped outline in order.
                            if (!inside(prev)) b.push_back(cut(prev, cur));
                            b.push_back(cur);
                        } else if (inside(prev)) {
                            b.push_back(cut(prev, cur));
                        }
                    }
                    // The result of one side is the input of the next. If nothing is left, the
                    // area loop below has nothing to add.
                    a.swap(b);
                    if (a.empty()) break;
                }
                for (size_t i = 0; i < a.size(); ++i) {
                    const P& p = a[i];
                    const P& q = a[(i + 1) % a.size()];
                    // Shoelace sum measured from the pixel's corner, so its terms stay within 0 to
                    // 1 even at large coordinates. A pixel covered from x + 0.5 to x + 1 over its
                    // full height gives 0.5.
                    area += ((p.x - x) * (q.y - y) - (q.x - x) * (p.y - y)) * 0.5;
                }
            }
            g.v[static_cast<size_t>(y - box.y0) * static_cast<size_t>(box.x1 - box.x0) + static_cast<size_t>(x - box.x0)] =
                std::min(std::fabs(area), 1.0);
        }
    return g;
}

// What cover::rasterize hands out, collected into a grid over the box. Counts
// rows handed out without any coverage and values outside the box.
struct Rasterised {
    CoverageGrid grid;
    int empty_rows = 0;
    int outside = 0;
    // Separates a rasterizer that makes no call from one that hands out zeros.
    int calls = 0;
};

// The corner of the box serves as origin too, so results are relative to the box rather than to a
// larger target.
inline Rasterised rasterised_coverage(std::span<const Polyline> polys, ClipBox box) {
    Rasterised r{{box, std::vector<double>(static_cast<size_t>(box.x1 - box.x0) * static_cast<size_t>(box.y1 - box.y0))}};
    cover::rasterize(polys, box, box.x0, box.y0, &r, [](void* ctx, int32_t y, int32_t x, std::span<const float> cov) {
        auto& out = *static_cast<Rasterised*>(ctx);
        ++out.calls;
        bool any = false;
        for (size_t i = 0; i < cov.size(); ++i) {
            const int32_t px = x + static_cast<int32_t>(i);
            any = any || cov[i] > 0;
            // A value out of range is counted but still stored, so the comparison of pixels sees
            // it as well.
            if (cov[i] < 0 || cov[i] > 1) ++out.outside;
            if (px < out.grid.box.x0 || px >= out.grid.box.x1 || y < out.grid.box.y0 || y >= out.grid.box.y1) {
                ++out.outside;
                continue;
            }
            out.grid.v[static_cast<size_t>(y - out.grid.box.y0) * static_cast<size_t>(out.grid.box.x1 - out.grid.box.x0) +
                       static_cast<size_t>(px - out.grid.box.x0)] = cov[i];
        }
        if (!any) ++out.empty_rows;
    });
    return r;
}

inline Polyline poly(std::initializer_list<Point> pts, bool closed = true) { return Polyline{pts, closed}; }

}  // namespace test
