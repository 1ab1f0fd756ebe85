// Filling random polygons and stroking random polylines into a 1920x1080
// canvas, against cairo's image surface with antialiasing on.
#include <cairo.h>

#include <random>
#include <vector>

#include "bench/raster_ratio.hpp"
#include "core/raster/canvas.hpp"

namespace {

// Both sides of a pair draw the same kCount shapes at this canvas size. The benchmark names at the
// end spell the count out as 10000, so a change here must be carried over there.
constexpr int kW = 1920, kH = 1080, kCount = 10000;

// The points are kept without a closing one: the fills close the outline themselves and the
// strokes leave it open. Width, cap and join matter only to the strokes.
struct Shape {
    std::vector<Point> pts;
    Color color;
    float width;
    LineCap cap;
    LineJoin join;
};

// Built on the first call and then shared by reference. The fixed seed makes every run draw the
// same shapes; adding or reordering a draw from rng changes all that follow.
const std::vector<Shape>& shapes() {
    static const std::vector<Shape> all = [] {
        std::mt19937 rng(12345);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::vector<Shape> v;
        for (int i = 0; i < kCount; ++i) {
            Shape s;
            const float size = 10 + 190 * unit(rng);
            // Scaling by the canvas less the size keeps each shape inside: a size of 200 gives x
            // below 1720, so its points end by 1920.
            const float x = unit(rng) * (kW - size), y = unit(rng) * (kH - size);
            const int n = 3 + static_cast<int>(rng() % 6);
            for (int k = 0; k < n; ++k) s.pts.push_back({x + size * unit(rng), y + size * unit(rng)});
            // Alpha runs from 0x40 to 0xFF (64 + 191 = 255), so no shape is invisible and most
            // need blending.
            const uint32_t alpha = 0x40 + rng() % 0xC0;
            s.color = (alpha << 24) | (rng() & 0xFFFFFF);
            s.width = 1 + 11 * unit(rng);
            // Cap changes with each shape and join with every third, so nine shapes in a row cover
            // all nine pairs: i = 5 gives cap 2, join 1.
            s.cap = static_cast<LineCap>(i % 3);
            s.join = static_cast<LineJoin>((i / 3) % 3);
            v.push_back(std::move(s));
        }
        return v;
    }();
    return all;
}

// Cairo takes unpremultiplied channels from 0 to 1: 0x80FF0000 becomes red 1.0 with alpha 128/255,
// about 0.5.
void set_cairo_color(cairo_t* cr, Color c) {
    cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                          (c >> 24) / 255.0);
}

void cairo_trace(cairo_t* cr, const Shape& s) {
    cairo_move_to(cr, s.pts[0].x, s.pts[0].y);
    for (size_t k = 1; k < s.pts.size(); ++k) cairo_line_to(cr, s.pts[k].x, s.pts[k].y);
}

void fill_ours(benchmark::State& state) {
    Image img = Image::create(kW, kH);
    for (auto _ : state) {
        Canvas cv{.image = img};
        cv.fill_rect({0, 0, kW, kH}, 0xFFFFFFFF);
        for (const Shape& s : shapes()) {
            const Polyline pl{s.pts, true};
            cv.fill_polylines({&pl, 1}, s.color, BlendMode::Normal);
        }
        benchmark::DoNotOptimize(img.pixels.data());
    }
}

void fill_peer(benchmark::State& state) {
    cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
    cairo_t* cr = cairo_create(surf);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    // Random points often make outlines that cross themselves; the nonzero rule is set explicitly
    // because even-odd would leave holes there.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    for (auto _ : state) {
        // Opaque white wipes the last round, so translucent shapes don't pile up between rounds.
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        for (const Shape& s : shapes()) {
            cairo_trace(cr, s);
            cairo_close_path(cr);
            set_cairo_color(cr, s.color);
            // Filling also clears the current path, so the next trace starts empty.
            cairo_fill(cr);
        }
        cairo_surface_flush(surf);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surf);
}

void stroke_ours(benchmark::State& state) {
    Image img = Image::create(kW, kH);
    for (auto _ : state) {
        Canvas cv{.image = img};
        cv.fill_rect({0, 0, kW, kH}, 0xFFFFFFFF);
        for (const Shape& s : shapes()) {
            const Path p = Path::polyline(s.pts, false, 0, 0, 1);
            cv.stroke_path(p, s.color, BlendMode::Normal, {{}, s.width, s.cap, s.join});
        }
        benchmark::DoNotOptimize(img.pixels.data());
    }
}

void stroke_peer(benchmark::State& state) {
    cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
    cairo_t* cr = cairo_create(surf);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    // Cairo's default is 10; at 4, miter joins sharper than about 29 degrees are bevelled.
    cairo_set_miter_limit(cr, 4.0);
    // Indexed by the numeric value of the shape's cap, 0 to 2, so the order here must follow
    // LineCap, and that of joins LineJoin.
    const cairo_line_cap_t caps[] = {CAIRO_LINE_CAP_BUTT, CAIRO_LINE_CAP_ROUND, CAIRO_LINE_CAP_SQUARE};
    const cairo_line_join_t joins[] = {CAIRO_LINE_JOIN_MITER, CAIRO_LINE_JOIN_ROUND, CAIRO_LINE_JOIN_BEVEL};
    for (auto _ : state) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        for (const Shape& s : shapes()) {
            cairo_trace(cr, s);
            set_cairo_color(cr, s.color);
            cairo_set_line_width(cr, s.width);
            cairo_set_line_cap(cr, caps[static_cast<int>(s.cap)]);
            cairo_set_line_join(cr, joins[static_cast<int>(s.join)]);
            cairo_stroke(cr);
        }
        cairo_surface_flush(surf);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surf);
}

}  // namespace

BENCHMARK(fill_ours)->Name("fill_10000_polygons/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(fill_peer)->Name("fill_10000_polygons/peer")->Unit(benchmark::kMillisecond);
BENCHMARK(stroke_ours)->Name("stroke_10000_polylines/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(stroke_peer)->Name("stroke_10000_polylines/peer")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return bench_ratio::run(argc, argv); }
