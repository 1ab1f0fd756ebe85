/*
 * Turns a list of marks into pixels on a Canvas. paint_marks walks the list in order and hands the
 * marks of the asked range to a painter for their kind, which maps picture coordinates through the
 * View and then fills or strokes paths, or writes into canvas.image directly. Blur and pixelation
 * work on what is already painted, so list order decides what they cover, while magnifiers read
 * the separate base picture. Spotlights are gathered during the walk and applied together at the
 * end by dim_outside. Rect-based marks share canvas_rect, so their edges round alike, and box
 * arithmetic is done in 64 bits to keep x + w from overflowing.
 */
#include "core/editor/editor_render.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <fmt/format.h>

#include "core/base/num.hpp"
#include "core/raster/font.hpp"

namespace editor_render {

// paint_text draws with this same Bold font, so bounds computed with this measure match the
// painted letters.
float measure_text(std::string_view text, float size) { return font::embedded_font(FontId::Bold).text_width(text, size); }

// The weights add up to 1000, so the limit means a brightness of 171 out of 255; alpha plays no
// part. Pure red gives 299 * 255 = 76245 and gets white, yellow gives 886 * 255 = 225930 and gets
// near-black.
Color contrast_color(Color c) {
    const uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    return 299 * r + 587 * g + 114 * b < 171000 ? 0xFFFFFFFFu : 0xFF111111u;
}

namespace {

// Takes two corners in either order: (10, 5) and (4, 9) give x 4, y 5, width 6, height 4.
Rect normalised(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    return {num::clamp_to<int32_t>(std::min(x0, x1)), num::clamp_to<int32_t>(std::min(y0, y1)),
            num::clamp_to<int32_t>(std::abs(x1 - x0)), num::clamp_to<int32_t>(std::abs(y1 - y0))};
}

// Half-open integer box; empty when x1 <= x0 or y1 <= y0.
struct Box64 {
    int64_t x0, y0, x1, y1;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    // Boxes that do not meet give an inverted result, which empty() reports; callers test that
    // before they loop.
    Box64 cut(const Box64& o) const {
        return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    }
    // The far edges are added in 64 bits, since x + w of a large rect can exceed int32.
    static Box64 of(const Rect& r) { return {r.x, r.y, int64_t{r.x} + r.w, int64_t{r.y} + r.h}; }
};

// Where the canvas image lies on the canvas (the clip is not applied).
Box64 image_extent(const Canvas& canvas) {
    return {canvas.origin.x, canvas.origin.y, int64_t{canvas.origin.x} + canvas.image.width,
            int64_t{canvas.origin.y} + canvas.image.height};
}

Box64 visible(const Canvas& canvas) {
    const auto vis = canvas.visible_area();
    // With nothing visible, the zero box makes every later cut come out empty.
    if (!vis) return {0, 0, 0, 0};
    return {vis->x0, vis->y0, vis->x1, vis->y1};
}

Point map(View v, float x, float y) { return {x * v.scale + v.offset_x, y * v.scale + v.offset_y}; }

StrokeStyle style(float width, LineCap cap, LineJoin join) { return StrokeStyle{{}, width, cap, join}; }

// fill_polylines takes points with the canvas transform already applied. Here flatten applies it;
// arrow_shape, which builds its own polyline, does so by hand.
void fill_path(Canvas& canvas, const Path& path, Color color) {
    canvas.fill_polylines(Path::flatten(path, canvas.transform, 0.1f), color, BlendMode::Normal);
}

void fill_dot(Canvas& canvas, float x, float y, float radius, Color color) {
    fill_path(canvas, Path::ellipse(x, y, radius, radius), color);
}

// Pen and marker strokes. The marker multiplies with what lies below: white takes on the marker
// colour and black stays black, so text under it can still be read.
void paint_points(Canvas& canvas, const std::vector<Point>& pts, float width, Color color, View v, bool marker) {
    if (pts.empty()) return;
    Path path;
    path.move_to(map(v, pts[0].x, pts[0].y));
    if (pts.size() == 1) {
        // A second point just right of the first lets the cap show a dot.
        const Point p = map(v, pts[0].x, pts[0].y);
        path.line_to({p.x + 0.01f, p.y});
    }
    // Begins at the second point, so a single-point stroke keeps just the short segment added
    // above.
    for (size_t i = 1; i < pts.size(); ++i) path.line_to(map(v, pts[i].x, pts[i].y));
    canvas.stroke_path(path, color, marker ? BlendMode::Multiply : BlendMode::Normal,
                       style(width * v.scale, marker ? LineCap::Square : LineCap::Round, LineJoin::Round));
}

// The fill goes first so that the outline lies on top of it. The rect is snapped to whole canvas
// pixels, while the line width is scaled without rounding. Miter joins keep the corners of a box
// sharp.
void paint_box(Canvas& canvas, const std::optional<Color>& fill, const Rect& rect, float width, Color color, View v,
               bool ellipse) {
    const Rect r = canvas_rect(rect, v);
    const float x = static_cast<float>(r.x), y = static_cast<float>(r.y);
    const float w = static_cast<float>(r.w), h = static_cast<float>(r.h);
    const Path path = ellipse ? Path::ellipse(x + w / 2, y + h / 2, w / 2, h / 2) : Path::rect(x, y, w, h);
    if (fill) fill_path(canvas, path, *fill);
    canvas.stroke_path(path, color, BlendMode::Normal,
                       style(width * v.scale, LineCap::Round, ellipse ? LineJoin::Round : LineJoin::Miter));
}

// Paints from back to front: background box, callout tail, letters, and last the dashed frame that
// marks an empty text being typed. S is the text size in canvas pixels, and the other measures
// here derive from it.
void paint_text(Canvas& canvas, const Mark& mark, const Mark::Text& t, View v, bool editing) {
    const font::Font& bold = font::embedded_font(FontId::Bold);
    const float S = t.size * v.scale;
    if (t.background) {
        // Bounds are in picture coordinates and are mapped afterwards. Only the left and right
        // sides get padding: size 20 at scale 2 gives S = 40, so 10 pixels on each side and a
        // corner radius of 10.
        const Rect b = canvas_rect(Mark::bounds(mark, measure_text), v);
        const float pad = std::round(S * 0.25f);
        const float bx = static_cast<float>(b.x) - pad, by = static_cast<float>(b.y);
        const float bw = static_cast<float>(b.w) + 2 * pad, bh = static_cast<float>(b.h);
        Path box;
        box.add_round_rect(bx, by, bw, bh, S * 0.25f);
        fill_path(canvas, box, *t.background);
        if (t.tail) {
            // The triangle's base is a level line through the centre of the box and its point is
            // the tail tip. As box and triangle share one colour, just the part beyond the box
            // shows as a tail. The half base is a quarter of the shorter side, at least 2 pixels.
            const float cx = bx + bw / 2, cy = by + bh / 2;
            const float hb = std::max(std::min(bw, bh) * 0.25f, 2.0f);
            Path tri;
            tri.move_to({cx - hb, cy});
            tri.line_to({cx + hb, cy});
            tri.line_to(map(v, t.tail->x, t.tail->y));
            tri.close();
            fill_path(canvas, tri, *t.background);
        }
    }
    const auto vis = canvas.visible_area();
    // draw_text writes straight into the image, so it is given the origin and the visible area;
    // without a visible area there is nothing to draw.
    if (vis) {
        const float pen_x = t.x * v.scale + v.offset_x;
        size_t j = 0;
        mark_text::for_each_line(t.text, [&](std::string_view piece) {
            // Lines are 1.25 S apart, and the letters start 0.125 S below the top of their line.
            // With S = 40 the first baseline lies 5 pixels plus 0.8 of the scaled ascent below the
            // mark's top, and the second lies 50 pixels further down.
            const float baseline = t.y * v.scale + v.offset_y + static_cast<float>(j) * 1.25f * S + 0.125f * S +
                                   0.8f * bold.ascent * S / bold.units_per_em;
            // A blank line draws nothing but still counts in j, so the lines after it keep their
            // place.
            if (!piece.empty())
                bold.draw_text(canvas.image, canvas.origin.x, canvas.origin.y, *vis, piece, pen_x, baseline, S,
                               t.color);
            ++j;
        });
    }
    // An empty text has no letters to show, so a dashed frame four sizes wide and one line high
    // marks where typing will appear.
    if (editing && t.text.empty()) {
        const auto whole = [](float f) { return static_cast<float>(num::saturate<int32_t>(f)); };
        const Path box = Path::rect(whole(t.x * v.scale + v.offset_x), whole(t.y * v.scale + v.offset_y),
                                    whole(4 * S), whole(1.25f * S));
        canvas.stroke_path(box, t.color, BlendMode::Normal, StrokeStyle{{4, 3}, 1.0f, LineCap::Round, LineJoin::Round});
    }
}

// The disc is filled first and the number is centred on it. The mark's size is the disc's radius.
void paint_step(Canvas& canvas, const Mark::Step& st, View v) {
    const Point c = map(v, st.x, st.y);
    const float r = st.size * v.scale;
    Path disc;
    disc.add_ellipse(c.x, c.y, r, r);
    fill_path(canvas, disc, st.color);
    const auto vis = canvas.visible_area();
    if (!vis) return;
    const font::Font& bold = font::embedded_font(FontId::Bold);
    // The digits are a little taller than the radius, so a radius of 20 gives a font size of 22.
    const float F = 1.1f * st.size * v.scale;
    const std::string digits = fmt::format("{}", st.number);
    const float w = bold.text_width(digits, F);
    // Centres the span from ascent to descent on the disc. With 20 pixels above the baseline and 6
    // below, the baseline goes 7 under the centre and the span reaches 13 to either side. The abs
    // makes the sign of the font's descent irrelevant.
    const float baseline =
        c.y + (bold.ascent * F / bold.units_per_em - std::abs(bold.descent * F / bold.units_per_em)) / 2;
    bold.draw_text(canvas.image, canvas.origin.x, canvas.origin.y, *vis, digits, c.x - w / 2, baseline, F,
                   contrast_color(st.color));
}

// Cuts the mark's rect to the area before blurring. If the two do not meet, width and height come
// out as 0 rather than negative.
void paint_blur(Canvas& canvas, const Mark::Blur& b, View v, const Rect& area) {
    const Rect r = canvas_rect(b.rect, v);
    const int64_t x = std::max<int64_t>(r.x, area.x), y = std::max<int64_t>(r.y, area.y);
    const int64_t w = std::max<int64_t>(std::min(int64_t{r.x} + r.w, int64_t{area.x} + area.w) - x, 0);
    const int64_t h = std::max<int64_t>(std::min(int64_t{r.y} + r.h, int64_t{area.y} + area.h) - y, 0);
    // The radius scales with the view so that a preview and a full-size painting look alike. It
    // stays at least 1: strength 6 at scale 0.05 gives 0.3, which would round to no blur.
    const uint32_t radius = std::max(num::round_to<uint32_t>(static_cast<float>(b.strength) * v.scale), 1u);
    canvas.blur_rect({num::clamp_to<int32_t>(x), num::clamp_to<int32_t>(y), num::clamp_to<int32_t>(w),
                      num::clamp_to<int32_t>(h)},
                     radius);
}

// Replaces each cell of a square grid by its average colour, in place. The rect is cut to the area
// and to what is visible, and the grid starts at the corner of that cut box; cells on the right
// and bottom edges may be smaller.
void paint_pixelate(Canvas& canvas, const Mark::Pixelate& p, View v, const Rect& area) {
    const Box64 box = Box64::of(canvas_rect(p.rect, v)).cut(Box64::of(area)).cut(visible(canvas));
    if (box.empty()) return;
    // Block 6 at scale 2 makes cells of (6 + 3) * 2 = 18 pixels. The lower limit of 2 matters when
    // zoomed far out, where a cell of one pixel would change nothing and a cell of 0 would keep
    // the loops from advancing.
    const float cell_f = static_cast<float>(uint64_t{p.block} + 3) * v.scale;
    const int64_t c = std::max<int64_t>(num::round_to<int32_t>(cell_f), 2);
    Image& img = canvas.image;
    for (int64_t cy = box.y0; cy < box.y1; cy += c) {
        const int64_t cy1 = std::min(cy + c, box.y1);
        for (int64_t cx = box.x0; cx < box.x1; cx += c) {
            const int64_t cx1 = std::min(cx + c, box.x1);
            float sa = 0, sr = 0, sg = 0, sb = 0;
            for (int64_t y = cy; y < cy1; ++y) {
                const uint32_t* row = img.pixels.data() + static_cast<size_t>(y - canvas.origin.y) * img.width;
                for (int64_t x = cx; x < cx1; ++x) {
                    const uint32_t px = row[x - canvas.origin.x];
                    // Colours are weighted by alpha, so see-through pixels do not tint the
                    // average.
                    const float A = static_cast<float>(px >> 24), a = A / 255;
                    sa += A;
                    sr += static_cast<float>((px >> 16) & 0xFF) * a;
                    sg += static_cast<float>((px >> 8) & 0xFF) * a;
                    sb += static_cast<float>(px & 0xFF) * a;
                }
            }
            const float n = static_cast<float>((cy1 - cy) * (cx1 - cx));
            const float m = sa / n;
            uint32_t colour = 0;
            // A mean alpha below one half would round to 0, so the cell becomes fully transparent;
            // this also keeps m away from zero in the division below.
            if (!(m < 0.5f)) {
                const auto channel = [&](float s) {
                    // Dividing by the mean alpha undoes the weighting. One opaque red and one
                    // fully transparent pixel give s / n = 127.5 and m = 127.5, hence red 255 with
                    // alpha 128.
                    return static_cast<uint32_t>(std::clamp(s / n * 255 / m + 0.5f, 0.0f, 255.0f));
                };
                colour = static_cast<uint32_t>(std::min(m, 255.0f) + 0.5f) << 24 | channel(sr) << 16 |
                         channel(sg) << 8 | channel(sb);
            }
            // Written only after the whole cell has been read. Cells do not overlap, so no result
            // feeds into another cell.
            for (int64_t y = cy; y < cy1; ++y) {
                uint32_t* row = img.pixels.data() + static_cast<size_t>(y - canvas.origin.y) * img.width;
                std::fill(row + (cx - canvas.origin.x), row + (cx1 - canvas.origin.x), colour);
            }
        }
    }
}

// Draws a round lens, the largest circle that fits centred in the rect, with a white ring along
// its edge. It samples base rather than the canvas, so marks painted earlier do not appear inside
// the lens.
void paint_magnify(Canvas& canvas, const Image* base, const Mark::Magnify& mg, View v, const Rect& area) {
    if (!base) return;
    const Rect r = canvas_rect(mg.rect, v);
    const float R = static_cast<float>(std::min(r.w, r.h)) / 2;
    const float cx = static_cast<float>(r.x) + static_cast<float>(r.w) / 2;
    const float cy = static_cast<float>(r.y) + static_cast<float>(r.h) / 2;
    const float z = static_cast<float>(std::max(mg.zoom, 1u));
    // The ring is 2 picture pixels wide, but at least 1.5 canvas pixels so that it stays visible
    // when zoomed out.
    const float k = std::max(2 * v.scale, 1.5f);
    // Cutting to the image extent keeps the direct row writes below inside the pixel buffer.
    const Box64 box = Box64::of(r).cut(Box64::of(area)).cut(image_extent(canvas));
    if (box.empty()) return;
    // The lens centre again, this time in picture pixels, because base is sampled in its own
    // coordinates.
    const float mx = static_cast<float>(mg.rect.x) + static_cast<float>(mg.rect.w) / 2;
    const float my = static_cast<float>(mg.rect.y) + static_cast<float>(mg.rect.h) / 2;
    const bool has_source = base->width > 0 && base->height > 0;
    const int64_t bw = base->width, bh = base->height;
    Image& img = canvas.image;
    for (int64_t py = box.y0; py < box.y1; ++py) {
        uint32_t* row = img.pixels.data() + static_cast<size_t>(py - canvas.origin.y) * img.width;
        // Half a pixel is added to measure from pixel centres, which keeps the circle symmetrical.
        const float dy = static_cast<float>(py) + 0.5f - cy;
        for (int64_t px = box.x0; px < box.x1; ++px) {
            const float dx = static_cast<float>(px) + 0.5f - cx;
            const float d = std::hypot(dx, dy);
            if (d > R) continue;
            uint32_t& out = row[px - canvas.origin.x];
            if (d > R - k) {
                out = 0xFFFFFFFFu;
            } else if (has_source) {
                // An empty base has nothing to show inside the ring.
                const int64_t sx = std::clamp<int64_t>(num::floor_to<int64_t>(dx / v.scale / z + mx), 0, bw - 1);
                // Dividing by the scale returns to picture pixels, and dividing by the zoom
                // narrows the region shown: at scale 2 and zoom 2, a pixel 40 below the centre
                // reads the row 10 below it. Clamping repeats the border pixels where the lens
                // reaches past the picture.
                const int64_t sy = std::clamp<int64_t>(num::floor_to<int64_t>(dy / v.scale / z + my), 0, bh - 1);
                out = base->pixels[static_cast<size_t>(sy) * base->width + static_cast<size_t>(sx)] | 0xFF000000u;
            }
        }
    }
}

void paint_image(Canvas& canvas, const Mark::Image& im, View v) {
    // Both sides are divisors in the transform below.
    if (im.image.width == 0 || im.image.height == 0) return;
    const Rect r = canvas_rect(im.rect, v);
    // Stretches the picture to the rounded rect, each axis on its own: 200 pixels shown 50 wide
    // give a horizontal factor of 0.25.
    const Transform t{static_cast<float>(r.w) / static_cast<float>(im.image.width), 0, 0,
                      static_cast<float>(r.h) / static_cast<float>(im.image.height), static_cast<float>(r.x),
                      static_cast<float>(r.y)};
    canvas.draw_image(im.image, t, 1.0f);
}

}  // namespace

// Rounds the two corners rather than the size, so marks that touch in the picture still touch on
// the canvas. At scale 1.3 a rect from 3 to 6 becomes 4 to 8, and a neighbour starting at 6 starts
// at 8 as well.
Rect canvas_rect(const Rect& r, View v) {
    const float x = static_cast<float>(r.x), y = static_cast<float>(r.y);
    const float xe = static_cast<float>(int64_t{r.x} + r.w), ye = static_cast<float>(int64_t{r.y} + r.h);
    return normalised(num::round_to<int32_t>(x * v.scale + v.offset_x), num::round_to<int32_t>(y * v.scale + v.offset_y),
                      num::round_to<int32_t>(xe * v.scale + v.offset_x),
                      num::round_to<int32_t>(ye * v.scale + v.offset_y));
}

void paint_marks(Canvas& canvas, const Image* base, std::span<const Mark> marks, size_t first, size_t end, View view,
                 const Rect& area, std::optional<size_t> editing) {
    std::vector<Rect> spots;
    for (size_t i = 0; i < marks.size(); ++i) {
        const Mark& m = marks[i];
        // Marks outside the range are not painted, but their spotlights are still gathered. When a
        // list is painted in several calls, the last one needs them all to know what stays bright.
        if (i < first || i >= end) {
            if (const auto* s = m.as<Mark::Spotlight>()) spots.push_back(canvas_rect(s->rect, view));
            continue;
        }
        std::visit(Overload{
                       [&](const Mark::Arrow& a) {
                           const Point p1 = map(view, a.x1, a.y1), p2 = map(view, a.x2, a.y2);
                           arrow_shape(canvas, a.color, p1.x, p1.y, p2.x, p2.y, a.width * view.scale);
                       },
                       [&](const Mark::Line& l) {
                           Path path;
                           path.move_to(map(view, l.x1, l.y1));
                           path.line_to(map(view, l.x2, l.y2));
                           canvas.stroke_path(path, l.color, BlendMode::Normal,
                                              style(l.width * view.scale, LineCap::Round, LineJoin::Round));
                       },
                       [&](const Mark::Box& b) { paint_box(canvas, b.fill, b.rect, b.width, b.color, view, false); },
                       [&](const Mark::Ellipse& e) { paint_box(canvas, e.fill, e.rect, e.width, e.color, view, true); },
                       [&](const Mark::Pen& p) { paint_points(canvas, p.points, p.width, p.color, view, false); },
                       [&](const Mark::Marker& p) { paint_points(canvas, p.points, p.width, p.color, view, true); },
                       [&](const Mark::Text& t) { paint_text(canvas, m, t, view, editing == i); },
                       [&](const Mark::Step& s) { paint_step(canvas, s, view); },
                       [&](const Mark::Stamp& s) {
                           const Point c = map(view, s.x, s.y);
                           draw_stamp(canvas, s.kind, s.color, c.x, c.y, s.size * view.scale);
                       },
                       [&](const Mark::Blur& b) { paint_blur(canvas, b, view, area); },
                       [&](const Mark::Pixelate& p) { paint_pixelate(canvas, p, view, area); },
                       [&](const Mark::Spotlight& s) { spots.push_back(canvas_rect(s.rect, view)); },
                       [&](const Mark::Magnify& mg) { paint_magnify(canvas, base, mg, view, area); },
                       [&](const Mark::Image& im) { paint_image(canvas, im, view); },
                   },
                   m.data);
    }
    // With five marks painted as [0, 3) and then [3, 5), only the second call dims; doing it in
    // both would darken the pixels twice. Without spotlights it must be skipped, since dim_outside
    // with no rects darkens the whole area.
    if (first < end && end == marks.size() && !spots.empty())
        dim_outside(canvas.image, canvas.origin.x, canvas.origin.y, area, spots);
}

// Builds shaft, head and rounded tail as one closed outline and fills it once, so a translucent
// colour does not show overlaps. The shaft widens from the tail to the head.
void arrow_shape(Canvas& canvas, Color color, float x1, float y1, float x2, float y2, float width) {
    const float dx = x2 - x1, dy = y2 - y1;
    const float length = std::hypot(dx, dy);
    // A length near zero has no direction to divide by. The negated comparisons also turn away
    // NaN.
    if (!(width > 0) || !(length > 0.001f)) return;
    // For width 4 the head is 13.6 long and reaches 10.3 to either side, and the shaft's half
    // width grows from 0.64 at the tail to 2 at the head.
    float head = std::max(3.4f * width, 9.0f);
    float half = 1.7f * width + 3.5f;
    float tail_w = 0.16f * width;
    float join_w = 0.5f * width;
    // Keeps the head within three quarters of the arrow by shrinking all four measures together.
    // At width 4 and length 10 the limit is 7.5, so k is about 0.55 and the head keeps its
    // proportions.
    if (head > 0.75f * length) {
        const float k = 0.75f * length / head;
        head *= k, half *= k, tail_w *= k, join_w *= k;
    }
    const Point u{dx / length, dy / length};
    // The unit vector at right angles to u; offsets along -n and n give the two sides of the
    // outline.
    const Point n{-u.y, u.x};
    const Point tip{x2, y2}, tail{x1, y1};
    const auto at = [](Point o, Point dir, float s) { return Point{o.x + dir.x * s, o.y + dir.y * s}; };
    const Point B = at(tip, u, -head);
    // The shaft meets the head at C, nearer the tip than the barbs at B, which gives the head its
    // notched back.
    const Point C = at(tip, u, -0.8f * head);

    // The order matters: up one side from the tail to the tip and back down the other, ending at
    // the tail on the n side, where the arc below takes over.
    std::vector<Point> pts = {at(tail, n, -tail_w), at(C, n, -join_w), at(B, n, -half), tip,
                              at(B, n, half),       at(C, n, join_w),  at(tail, n, tail_w)};
    const float r = tail_w;
    const Transform& t = canvas.transform;
    // The allowed gap between arc and chord: a quarter of 0.1 device pixel, divided by the
    // transform's mean scale, as the points are not transformed yet. The small floor prevents a
    // division by zero for a collapsed transform.
    const float L = 0.1f / std::max(std::sqrt(std::abs(t.a * t.d - t.b * t.c)), 0.000001f) * 0.25f;
    constexpr float pi = std::numbers::pi_v<float>;
    // The angle at which a chord of a circle of radius r strays from it by L. For r = 0.64 and L =
    // 0.025 it is about 0.56, so the half circle gets 6 steps. An arc no larger than L is drawn in
    // quarter turns.
    const float step = r > L ? std::max(2 * std::acos(1 - L / r), 0.001f) : pi / 2;
    const int m = static_cast<int>(std::clamp(std::ceil(pi / step), 1.0f, 1024.0f));
    // The direction of n. Adding half a turn from here passes behind the tail and arrives at -n,
    // the first point of the outline.
    const float start = std::atan2(u.x, -u.y);
    // Both ends of the arc are already in the outline, so only the points between them are added.
    for (int j = 1; j < m; ++j) {
        const float a = start + static_cast<float>(j) * pi / static_cast<float>(m);
        pts.push_back({tail.x + r * std::cos(a), tail.y + r * std::sin(a)});
    }
    for (Point& p : pts) p = t.apply(p);
    const Polyline outline{std::move(pts), true};
    canvas.fill_polylines(std::span(&outline, 1), color, BlendMode::Normal);
}

// The symbols are laid out in units of the radius around (0, 0) with y pointing down, and P places
// them on the canvas. Kinds drawn on a disc use sym to stand out from it; star, warning and heart
// fill their own shape instead.
void draw_stamp(Canvas& canvas, StampKind kind, Color color, float x, float y, float size) {
    const Color sym = contrast_color(color);
    // At centre (100, 100) and size 20, the point (-0.45, 0.02) lands on (91, 100.4).
    const auto P = [&](float px, float py) { return Point{x + size * px, y + size * py}; };
    const StrokeStyle plain = style(std::max(0.22f * size, 1.0f), LineCap::Round, LineJoin::Round);
    const auto stroke = [&](const Path& path, Color c, const StrokeStyle& s) {
        canvas.stroke_path(path, c, BlendMode::Normal, s);
    };
    // Each inner list starts with move_to, so the polylines stay separate strokes in one path and
    // no line links them.
    const auto lines = [&](std::initializer_list<std::initializer_list<Point>> polylines) {
        Path path;
        for (const auto& pl : polylines) {
            bool first_point = true;
            for (const Point& p : pl) {
                if (first_point)
                    path.move_to(P(p.x, p.y));
                else
                    path.line_to(P(p.x, p.y));
                first_point = false;
            }
        }
        return path;
    };
    switch (kind) {
        case StampKind::Check:
            fill_dot(canvas, x, y, size, color);
            stroke(lines({{{-0.45f, 0.02f}, {-0.12f, 0.35f}, {0.45f, -0.30f}}}), sym, plain);
            break;
        case StampKind::Cross:
            fill_dot(canvas, x, y, size, color);
            stroke(lines({{{-0.35f, -0.35f}, {0.35f, 0.35f}}, {{0.35f, -0.35f}, {-0.35f, 0.35f}}}), sym, plain);
            break;
        // Ten points alternate between the outer tips and the inner corners. The star has no disc
        // behind it, so a thin contrasting outline sets it off.
        case StampKind::Star: {
            static constexpr Point star[] = {{0, -1},         {0.247f, -0.34f}, {0.951f, -0.309f}, {0.399f, 0.13f},
                                             {0.588f, 0.809f}, {0, 0.42f},       {-0.588f, 0.809f}, {-0.399f, 0.13f},
                                             {-0.951f, -0.309f}, {-0.247f, -0.34f}};
            const Path path = Path::polyline(star, true, x, y, size);
            fill_path(canvas, path, color);
            stroke(path, sym, style(std::max(0.06f * size, 1.0f), LineCap::Round, LineJoin::Round));
            break;
        }
        case StampKind::Warning: {
            static constexpr Point tri[] = {{0, -0.92f}, {0.98f, 0.80f}, {-0.98f, 0.80f}};
            const Path path = Path::polyline(tri, true, x, y, size);
            fill_path(canvas, path, color);
            // Stroking the triangle in its own colour rounds its corners and enlarges it by 0.08
            // of the size on every side.
            stroke(path, color, style(0.16f * size, LineCap::Round, LineJoin::Round));
            stroke(lines({{{0, -0.40f}, {0, 0.22f}}}), sym, style(0.18f * size, LineCap::Round, LineJoin::Round));
            fill_dot(canvas, x, y + size * 0.52f, 0.11f * size, sym);
            break;
        }
        case StampKind::Arrow:
            fill_dot(canvas, x, y, size, color);
            stroke(lines({{{-0.45f, 0}, {0.40f, 0}}, {{0.05f, -0.35f}, {0.42f, 0}, {0.05f, 0.35f}}}), sym, plain);
            break;
        case StampKind::Question: {
            fill_dot(canvas, x, y, size, color);
            // k is the control distance with which a cubic curve approximates a quarter circle.
            // Two such quarters run from the left over the top to the right, around (0, -0.22);
            // the quadratic curve then leads back to the stem.
            const float r = 0.28f, k = kKappa * r;
            Path path;
            path.move_to(P(-r, -0.22f));
            path.cubic_to(P(-r, -0.22f - k), P(-k, -0.22f - r), P(0, -0.22f - r));
            path.cubic_to(P(k, -0.22f - r), P(r, -0.22f - k), P(r, -0.22f));
            path.quad_to(P(0.28f, 0.02f), P(0, 0.08f));
            path.line_to(P(0, 0.22f));
            stroke(path, sym, style(0.17f * size, LineCap::Round, LineJoin::Round));
            fill_dot(canvas, x, y + size * 0.5f, 0.11f * size, sym);
            break;
        }
        case StampKind::Info:
            fill_dot(canvas, x, y, size, color);
            fill_dot(canvas, x, y + size * -0.42f, 0.12f * size, sym);
            stroke(lines({{{0, -0.14f}, {0, 0.48f}}}), sym, plain);
            break;
        // Two mirrored curves, from the bottom point up to the dip and back down.
        case StampKind::Heart: {
            Path path;
            path.move_to(P(0, 0.82f));
            path.cubic_to(P(-0.9f, 0.2f), P(-0.98f, -0.82f), P(0, -0.42f));
            path.cubic_to(P(0.98f, -0.82f), P(0.9f, 0.2f), P(0, 0.82f));
            path.close();
            fill_path(canvas, path, color);
            stroke(path, sym, style(std::max(0.06f * size, 1.0f), LineCap::Round, LineJoin::Round));
            break;
        }
    }
}

// Visits each pixel once and darkens it unless some rect holds it, so overlapping rects need no
// special care. The area is first cut to the image, which keeps the row writes in bounds.
void dim_outside(Image& image, int32_t ox, int32_t oy, const Rect& area, std::span<const Rect> rects) {
    const Box64 box = Box64::of(area).cut({ox, oy, int64_t{ox} + image.width, int64_t{oy} + image.height});
    if (box.empty()) return;
    for (int64_t py = box.y0; py < box.y1; ++py) {
        uint32_t* row = image.pixels.data() + static_cast<size_t>(py - oy) * image.width;
        for (int64_t px = box.x0; px < box.x1; ++px) {
            const bool lit = std::any_of(rects.begin(), rects.end(), [&](const Rect& r) {
                return px >= r.x && py >= r.y && px < int64_t{r.x} + r.w && py < int64_t{r.y} + r.h;
            });
            if (lit) continue;
            uint32_t& p = row[px - ox];
            // Integer division rounds down: 255 becomes 102 and 4 becomes 1. The effect adds up if
            // the function runs twice over the same pixels.
            const uint32_t r = (p >> 16 & 0xFF) * 2 / 5, g = (p >> 8 & 0xFF) * 2 / 5, b = (p & 0xFF) * 2 / 5;
            p = (p & 0xFF000000u) | r << 16 | g << 8 | b;
        }
    }
}

}  // namespace editor_render
