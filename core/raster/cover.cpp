#include "core/raster/cover.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "core/base/cpu.hpp"
#include "core/base/num.hpp"
#include "core/base/vec.hpp"
#include "core/raster/thread_scratch.hpp"
#include "core/raster/vector_isa.hpp"

#if VORLANTA_X86
#include <immintrin.h>
#endif

namespace cover {
namespace {

// One edge piece inside the grid, upper end first, in grid-local coordinates:
// 0 <= x <= Wn, 0 <= y <= Hn (the span of the whole shape, see Grid).
struct Piece {
    float xt, yt, xb, yb, dxdy, dir;
};

// Where the grid of one call lies. Its left and top sides, and the places
// where edges are cut and x is restarted, follow from the shape and the
// target's origin alone, never from the box: a shape drawn through a small
// damage box then gets to the bit the coverage it gets when drawn whole.
// Only the cells the box needs are kept.
struct Grid {
    int32_t w = 0;     // columns kept, up to the box's right side
    int32_t h = 0;     // rows, up to the box's bottom
    int32_t skip = 0;  // columns left of the box: summed, never handed out
    int32_t top = 0;   // rows above the box: stepped through, never accumulated
    double wn = 0;     // columns and rows the whole shape spans
    double hn = 0;
    int32_t band = 1;  // every `band` rows a piece's x is worked out afresh from its top
};

struct CoverBuffers {
    std::vector<float> acc;       // (w + 2) cells per band row; zero between calls
    std::vector<float> cov;       // one finished row
    std::vector<Piece> pieces;    // the clipped edges of one call
    std::vector<int32_t> lo, hi;  // first and last touched cell of each band row
};

// The grid is worked through in bands of rows so that its cells stay few (and
// in cache) however large the shape or the canvas is.
constexpr size_t kBandCells = 1u << 16;

bool all_finite(const Polyline& pl) {
    for (const Point& p : pl.points)
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    return true;
}

void add_piece(std::vector<Piece>& out, double sx, double sy, double ex, double ey, const Grid& g) {
    const double m = (sx + ex) * 0.5;
    if (m >= g.wn) return;  // only affects columns right of the grid
    if (m <= 0.0) {
        // Left of the grid: its whole height is credited to column 0, which
        // carries it through every cell of the row.
        sx = ex = 0.0;
    } else {
        sx = std::clamp(sx, 0.0, g.wn);
        ex = std::clamp(ex, 0.0, g.wn);
    }
    const float fsx = static_cast<float>(sx), fsy = static_cast<float>(sy);
    const float fex = static_cast<float>(ex), fey = static_cast<float>(ey);
    if (std::fabs(fsy - fey) <= FLT_EPSILON) return;
    Piece p;
    if (fsy < fey) {
        p = {fsx, fsy, fex, fey, 0.0f, 1.0f};
    } else {
        p = {fex, fey, fsx, fsy, 0.0f, -1.0f};
    }
    // Rows wholly above or below the box: nothing to add there.
    if (std::ceil(static_cast<double>(p.yb)) <= g.top || static_cast<double>(p.yt) >= g.h) return;
    p.dxdy = (p.xb - p.xt) / (p.yb - p.yt);
    out.push_back(p);
}

// Cuts one edge to the grid's rows [0, Hn] and splits it where it crosses the
// grid's left and right sides. Done in doubles, and by interpolating along the
// coordinate being cut, so that an edge from far outside still lands where it
// crosses the grid.
void clip_edge(std::vector<Piece>& out, double x0, double y0, double x1, double y1, const Grid& g) {
    if (y0 == y1) return;
    const double h = g.hn;
    if ((y0 <= 0.0 && y1 <= 0.0) || (y0 >= h && y1 >= h)) return;
    const double xdy = (x1 - x0) / (y1 - y0);
    const auto clamp_end = [&](double& x, double& y) {
        const double cy = std::clamp(y, 0.0, h);
        if (cy != y) {
            x = x0 + (cy - y0) * xdy;
            y = cy;
        }
    };
    double ax = x0, ay = y0, bx = x1, by = y1;
    clamp_end(ax, ay);
    clamp_end(bx, by);
    if (ay == by) return;

    // Crossings of x = 0 and x = Wn strictly inside the edge, in the order met.
    double cuts[2];
    int ncuts = 0;
    const double lo = std::min(ax, bx), hi = std::max(ax, bx);
    for (const double xc : {0.0, g.wn})
        if (xc > lo && xc < hi) cuts[ncuts++] = xc;
    if (ncuts == 2 && ax > bx) std::swap(cuts[0], cuts[1]);
    const double ydx = (by - ay) / (bx - ax);
    double px = ax, py = ay;
    for (int i = 0; i < ncuts; ++i) {
        const double ny = std::clamp(ay + (cuts[i] - ax) * ydx, std::min(ay, by), std::max(ay, by));
        add_piece(out, px, py, cuts[i], ny, g);
        px = cuts[i];
        py = ny;
    }
    add_piece(out, px, py, bx, by, g);
}

// Adds one row's share d of a piece spanning x0..x1 (clamped ends xa, xb)
// to the cells i0..i1. With kClipped the piece reaches past the w kept
// columns: the same amounts, but only those for kept columns are added.
template <bool kClipped>
inline void spread_row(float* cell, int32_t w, int32_t i0, int32_t i1, float x0, float x1, float xa, float xb,
                       float d) {
    const auto add = [&](int32_t k, float v) {
        if (!kClipped || k < w) cell[k] += v;
    };
    if (i1 <= i0 + 1) {
        const float xm = (xa + xb) * 0.5f - static_cast<float>(i0);
        add(i0, d - d * xm);
        add(i0 + 1, d * xm);
        return;
    }
    const float s = 1.0f / (x1 - x0);
    const float f0 = x0 - static_cast<float>(i0);
    const float a0 = 0.5f * s * (1.0f - f0) * (1.0f - f0);
    const float f1 = x1 - static_cast<float>(i1) + 1.0f;
    const float am = 0.5f * s * f1 * f1;
    add(i0, d * a0);
    if (i1 == i0 + 2) {
        add(i0 + 1, d * (1.0f - a0 - am));
    } else {
        const float a1 = s * (1.5f - f0);
        add(i0 + 1, d * (a1 - a0));
        const int32_t kend = kClipped ? std::min(i1 - 2, w - 1) : i1 - 2;
        for (int32_t k = i0 + 2; k <= kend; ++k) cell[k] += d * s;
        const float a2 = a1 + static_cast<float>(i1 - i0 - 3) * s;
        add(i1 - 1, d * (1.0f - a2 - am));
    }
    add(i1, d * am);
}

// Adds the signed area of one piece within rows [c0, c1) to the cells of
// those rows (row c0 first). Its x is stepped row by row from the piece's top
// or from the last band start above, also through rows above c0 that are not
// kept, so that each row sees the same x whatever rows the call keeps.
void accumulate(const Piece& p, int32_t c0, int32_t c1, const Grid& g, float* acc, int32_t* lo, int32_t* hi) {
    const int32_t ytop = static_cast<int32_t>(p.yt);
    const int32_t yend = std::min(static_cast<int32_t>(std::ceil(p.yb)), c1);
    const int32_t first = std::max(ytop, c0);
    if (first >= yend) return;
    const int32_t w = g.w;
    const float fw = static_cast<float>(g.wn);
    const size_t stride = static_cast<size_t>(w) + 2;

    int32_t y = std::max(ytop, first / g.band * g.band);
    int64_t next_band = (int64_t{y} / g.band + 1) * g.band;
    float x = static_cast<float>(y) > p.yt ? p.xt + (static_cast<float>(y) - p.yt) * p.dxdy : p.xt;
    for (; y < first; ++y) {
        const float fy = static_cast<float>(y);
        x += p.dxdy * (std::min(p.yb, fy + 1.0f) - std::max(p.yt, fy));
    }
    for (; y < yend; ++y) {
        const float fy = static_cast<float>(y);
        if (y == next_band) {
            x = p.xt + (fy - p.yt) * p.dxdy;
            next_band += g.band;
        }
        const float dy = std::min(p.yb, fy + 1.0f) - std::max(p.yt, fy);
        const float xnext = x + p.dxdy * dy;
        const float d = p.dir * dy;
        const float xa = std::clamp(x, 0.0f, fw);
        const float xb = std::clamp(xnext, 0.0f, fw);
        x = xnext;
        const float x0 = std::min(xa, xb), x1 = std::max(xa, xb);
        const int32_t i0 = static_cast<int32_t>(std::floor(x0));
        const int32_t i1 = static_cast<int32_t>(std::ceil(x1));
        const int32_t row = y - c0;
        float* cell = acc + static_cast<size_t>(row) * stride;
        if (i1 <= w) {
            spread_row<false>(cell, w, i0, i1, x0, x1, xa, xb, d);
        } else {
            if (i0 >= w) continue;
            spread_row<true>(cell, w, i0, i1, x0, x1, xa, xb, d);
        }
        lo[row] = std::min(lo[row], i0);
        hi[row] = std::max(hi[row], std::min(i1 + 1, w + 1));
    }
}

// Turns the cells [first, last] of one band row into coverage: the running
// sum of the cells, continuing from s, its magnitude capped at 1, each cell
// cleared on the way. Returns the sum after the last cell; `any` tells
// whether a coverage came out above 0.
float sum_cells_plain(float* cell, float* cov, int32_t first, int32_t last, bool& any, float s) {
    for (int32_t i = first; i <= last; ++i) {
        s += cell[i];
        cell[i] = 0.0f;
        const float c = std::min(std::fabs(s), 1.0f);
        cov[i] = c;
        any |= c > 0.0f;
    }
    return s;
}

// sum_cells_plain() with runs of four empty cells done at once, in the
// portable vector types, as sum_cells_avx2() below does eight.
float sum_cells_vec(float* cell, float* cov, int32_t first, int32_t last, bool& any, float s) {
    int32_t i = first;
    while (i <= last) {
        if (last - i + 1 >= 4) {
            const vec::F4 v = vec::load<vec::F4>(cell + i);
            if (vec::all(v == 0.0f)) {
                const float c = std::min(std::fabs(s), 1.0f);
                vec::store(cell + i, vec::F4{});
                vec::store(cov + i, vec::splat(c));
                any |= c > 0.0f;
                i += 4;
                continue;
            }
        }
        const int32_t end = std::min(i + 4, last + 1);
        s = sum_cells_plain(cell, cov, i, end - 1, any, s);
        i = end;
    }
    return s;
}

#if VORLANTA_X86
// sum_cells_plain() with runs of eight empty cells done at once: adding
// zero leaves the sum's magnitude as it is, so such a run repeats the last
// coverage. Cells holding anything are summed one by one, in order.
__attribute__((target("avx2"))) float sum_cells_avx2(float* cell, float* cov, int32_t first, int32_t last,
                                                     bool& any, float s) {
    int32_t i = first;
    const __m256 zero = _mm256_setzero_ps();
    while (i <= last) {
        if (last - i + 1 >= 8) {
            const __m256 v = _mm256_loadu_ps(cell + i);
            if (_mm256_movemask_ps(_mm256_cmp_ps(v, zero, _CMP_EQ_OQ)) == 0xFF) {
                const float c = std::min(std::fabs(s), 1.0f);
                _mm256_storeu_ps(cell + i, zero);
                _mm256_storeu_ps(cov + i, _mm256_set1_ps(c));
                any |= c > 0.0f;
                i += 8;
                continue;
            }
        }
        const int32_t end = std::min(i + 8, last + 1);
        s = sum_cells_plain(cell, cov, i, end - 1, any, s);
        i = end;
    }
    return s;
}
#endif

float sum_cells(float* cell, float* cov, int32_t first, int32_t last, bool& any, float s) {
#if VORLANTA_X86
    if (raster::isa_allows(raster::Isa::Avx2)) return sum_cells_avx2(cell, cov, first, last, any, s);
#endif
    if (raster::isa_allows(raster::Isa::Baseline)) return sum_cells_vec(cell, cov, first, last, any, s);
    return sum_cells_plain(cell, cov, first, last, any, s);
}

}  // namespace

void rasterize(std::span<const Polyline> polylines, ClipBox box, int32_t origin_x, int32_t origin_y, void* context,
               SpanFn span) {
    if (box.x1 <= box.x0 || box.y1 <= box.y0) return;

    float minx = INFINITY, miny = INFINITY, maxx = -INFINITY, maxy = -INFINITY;
    for (const Polyline& pl : polylines) {
        if (pl.points.size() < 2 || !all_finite(pl)) continue;
        for (const Point& p : pl.points) {
            minx = std::min(minx, p.x);
            miny = std::min(miny, p.y);
            maxx = std::max(maxx, p.x);
            maxy = std::max(maxy, p.y);
        }
    }
    if (minx > maxx) return;

    // The grid starts at the shape's corner, or at the target's first pixel
    // when the shape reaches beyond it, but never at the box's corner: rows
    // above the box and columns left of it still count.
    const int32_t X0 = std::max(std::min(box.x0, origin_x), num::floor_to<int32_t>(std::max(minx, -1e9f)));
    const int32_t Y0 = std::max(std::min(box.y0, origin_y), num::floor_to<int32_t>(std::max(miny, -1e9f)));
    const int32_t Xn = num::ceil_to<int32_t>(std::min(maxx, 1e9f));
    const int32_t Yn = num::ceil_to<int32_t>(std::min(maxy, 1e9f));
    const int64_t X1 = std::min(box.x1, Xn), Y1 = std::min(box.y1, Yn);
    const int64_t left = std::max<int64_t>(box.x0, X0), top = std::max<int64_t>(box.y0, Y0);
    if (Y1 <= top || X1 <= left) return;
    // Too large a grid to hold; no image is that large.
    if (X1 - X0 > INT32_MAX - 2 || Y1 - Y0 > INT32_MAX) return;
    Grid g;
    g.w = static_cast<int32_t>(X1 - X0);
    g.h = static_cast<int32_t>(Y1 - Y0);
    g.skip = static_cast<int32_t>(left - X0);
    g.top = static_cast<int32_t>(top - Y0);
    g.wn = static_cast<double>(int64_t{Xn} - X0);
    g.hn = static_cast<double>(int64_t{Yn} - Y0);
    g.band = static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(kBandCells) / (int64_t{Xn} - X0 + 2), 1,
                                                      int64_t{Yn} - Y0));

    auto buffers = raster::ThreadScratch<CoverBuffers>::borrow("cover::rasterize");
    CoverBuffers& b = *buffers;

    b.pieces.clear();
    for (const Polyline& pl : polylines) {
        const size_t n = pl.points.size();
        if (n < 2 || !all_finite(pl)) continue;
        for (size_t i = 0; i < n; ++i) {
            const Point& p = pl.points[i];
            const Point& q = pl.points[i + 1 == n ? 0 : i + 1];
            clip_edge(b.pieces, static_cast<double>(p.x) - X0, static_cast<double>(p.y) - Y0,
                      static_cast<double>(q.x) - X0, static_cast<double>(q.y) - Y0, g);
        }
    }
    if (b.pieces.empty()) return;

    // Rows are held a whole number of bands at a time (the first chunk ends
    // on a band boundary), so a piece's x is only stepped to the box's top.
    const int32_t W = g.w;
    const size_t stride = static_cast<size_t>(W) + 2;
    const int32_t fits = static_cast<int32_t>(std::max<size_t>(kBandCells / stride, 1));
    const int32_t chunk = std::max(fits / g.band, 1) * g.band;
    const int32_t rows = std::min(chunk, g.h - g.top);
    if (b.acc.size() < stride * static_cast<size_t>(rows)) b.acc.resize(stride * static_cast<size_t>(rows), 0.0f);
    if (b.cov.size() < static_cast<size_t>(W)) b.cov.resize(static_cast<size_t>(W));
    if (b.lo.size() < static_cast<size_t>(rows)) {
        b.lo.resize(static_cast<size_t>(rows));
        b.hi.resize(static_cast<size_t>(rows));
    }

    for (int32_t c0 = g.top; c0 < g.h;) {
        const int32_t c1 = static_cast<int32_t>(std::min<int64_t>((int64_t{c0} / g.band) * g.band + chunk, g.h));
        std::fill_n(b.lo.begin(), c1 - c0, INT32_MAX);
        std::fill_n(b.hi.begin(), c1 - c0, -1);
        for (const Piece& p : b.pieces) accumulate(p, c0, c1, g, b.acc.data(), b.lo.data(), b.hi.data());

        for (int32_t r = 0; r < c1 - c0; ++r) {
            if (b.hi[r] < 0) continue;
            float* cell = b.acc.data() + static_cast<size_t>(r) * stride;
            const int32_t first = std::min(b.lo[r], W);
            const int32_t last = b.hi[r];  // cells [first, last] may be non-zero
            const int32_t upto = std::min(last, W - 1);
            // Columns left of the box only carry the running sum on.
            float s = 0.0f;
            const int32_t from = std::max(first, g.skip);
            if (first < g.skip) {
                bool unused = false;
                s = sum_cells(cell, b.cov.data(), first, std::min(upto, g.skip - 1), unused, s);
            }
            bool any = false;
            s = sum_cells(cell, b.cov.data(), from, upto, any, s);
            // Past the last touched cell the running sum no longer changes.
            int32_t end = std::max(upto + 1, from);
            const float tail = std::min(std::fabs(s), 1.0f);
            if (tail > 0.0f && end < W) {
                std::fill(b.cov.begin() + end, b.cov.begin() + W, tail);
                end = W;
                any = true;
            }
            for (int32_t i = upto + 1; i <= last; ++i) cell[i] = 0.0f;
            if (any && from < end)
                span(context, Y0 + c0 + r, X0 + from,
                     std::span<const float>(b.cov.data() + from, static_cast<size_t>(end - from)));
        }
        c0 = c1;
    }
}

void blend_pixel(uint32_t& pixel, Color color, BlendMode mode, float coverage) {
    const uint32_t A = color >> 24;
    const float scaled = std::min(coverage, 1.0f) * static_cast<float>(A) + 0.5f;
    const uint32_t a = scaled > 0.0f ? static_cast<uint32_t>(scaled) : 0u;
    if (a == 0) return;
    const uint32_t dst = pixel;
    const uint32_t D = dst >> 24;
    const uint32_t s[3] = {(color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF};
    const uint32_t d[3] = {(dst >> 16) & 0xFF, (dst >> 8) & 0xFF, dst & 0xFF};
    const auto pack = [](uint32_t alpha, const uint32_t (&ch)[3]) {
        return (alpha << 24) | (ch[0] << 16) | (ch[1] << 8) | ch[2];
    };
    uint32_t out[3];

    if (mode == BlendMode::Normal) {
        if (a >= 255) {
            pixel = color | 0xFF000000u;
            return;
        }
        if (D == 0) {
            pixel = (a << 24) | (color & 0x00FFFFFFu);
            return;
        }
        if (D == 255) {
            for (int i = 0; i < 3; ++i) out[i] = (a * s[i] + (255 - a) * d[i] + 127) / 255;
            pixel = pack(255, out);
            return;
        }
    } else if (D == 255) {
        for (int i = 0; i < 3; ++i) {
            const uint32_t m = (s[i] * d[i] + 127) / 255;
            out[i] = ((255 - std::min(a, 255u)) * d[i] + std::min(a, 255u) * m + 127) / 255;
        }
        pixel = pack(255, out);
        return;
    }

    // A partly transparent destination: blend in floats.
    const float sa = static_cast<float>(std::min(a, 255u)) / 255.0f;
    const float da = static_cast<float>(D) / 255.0f;
    const float oa = sa + da * (1.0f - sa);
    for (int i = 0; i < 3; ++i) {
        float v;
        if (mode == BlendMode::Normal) {
            v = (sa * static_cast<float>(s[i]) / 255.0f + (1.0f - sa) * da * static_cast<float>(d[i]) / 255.0f) /
                    oa * 255.0f +
                0.5f;
        } else {
            const float fs = static_cast<float>(s[i]) / 255.0f;
            const float fd = static_cast<float>(d[i]) / 255.0f;
            v = (sa * ((1.0f - da) * fs + da * fs * fd) + (1.0f - sa) * da * fd) / oa * 255.0f + 0.5f;
        }
        out[i] = static_cast<uint32_t>(std::clamp(v, 0.0f, 255.0f));
    }
    const uint32_t alpha = static_cast<uint32_t>(255.0f * oa + 0.5f);
    pixel = pack(alpha, out);
}

}  // namespace cover
