#include "core/raster/icons.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "core/raster/canvas.hpp"
#include "core/raster/cover.hpp"
#include "core/raster/stroke.hpp"
#include "core/raster/thread_scratch.hpp"

namespace icons {
namespace {

using Pts = std::vector<Point>;

Command line(Pts p) { return {0, {}, std::move(p)}; }
Command polygon(Pts p) { return {1, {}, std::move(p)}; }
Command circle(float cx, float cy, float r) { return {2, {cx, cy, r, 0, 0}, {}}; }
Command ellipse(float cx, float cy, float rx, float ry) { return {3, {cx, cy, rx, ry, 0}, {}}; }
Command arc(float cx, float cy, float r, float start, float end) { return {4, {cx, cy, r, start, end}, {}}; }
Command rrect(float x, float y, float w, float h, float r) { return {5, {x, y, w, h, r}, {}}; }
Command dot(float cx, float cy, float r) { return {6, {cx, cy, r, 0, 0}, {}}; }
Command block(float x, float y, float w, float h, float r) { return {7, {x, y, w, h, r}, {}}; }
Command solid(Pts p) { return {8, {}, std::move(p)}; }

// An open V whose point is `tip`, opening back against the direction of travel
// (`deg`, screen angles, y down).
Command arrowhead(Point tip, float deg, float len) {
    const float a = deg * std::numbers::pi_v<float> / 180.0f;
    const float spread = 0.75f * std::numbers::pi_v<float>;
    return line({{tip.x + len * std::cos(a + spread), tip.y + len * std::sin(a + spread)},
                 tip,
                 {tip.x + len * std::cos(a - spread), tip.y + len * std::sin(a - spread)}});
}

// Four corner brackets framing the grid.
std::vector<Command> brackets() {
    return {line({{3, 8}, {3, 3}, {8, 3}}), line({{16, 3}, {21, 3}, {21, 8}}), line({{21, 16}, {21, 21}, {16, 21}}),
            line({{8, 21}, {3, 21}, {3, 16}})};
}

std::vector<Command> with(std::vector<Command> base, std::initializer_list<Command> more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

const Pts kStar = {{12, 3}, {14.4f, 9.3f}, {21, 9.6f}, {15.8f, 13.7f}, {17.6f, 20.2f},
                   {12, 16.5f}, {6.4f, 20.2f}, {8.2f, 13.7f}, {3, 9.6f}, {9.6f, 9.3f}};

std::vector<std::vector<Command>> make_table() {
    std::vector<std::vector<Command>> t(kCount);
    // 0 screen capture: corner brackets round a small circle
    t[0] = with(brackets(), {circle(12, 12, 3)});
    // 1 scrolling capture: tall rounded rectangle with a downward arrow
    t[1] = {rrect(6, 2, 12, 20, 3), line({{12, 7}, {12, 16}}), arrowhead({12, 16}, 90, 4)};
    // 2 video: camera body with a triangle at its right side
    t[2] = {rrect(2, 6, 13, 12, 3), polygon({{15, 10.5f}, {21.5f, 7}, {21.5f, 17}, {15, 13.5f}})};
    // 3 rounded rectangle with a 300-degree arc and an arrowhead
    {
        const float r = 5;
        const float end = 240.0f * std::numbers::pi_v<float> / 180.0f;
        const Point tip{12 + r * std::cos(end), 12 + r * std::sin(end)};
        // Travel at the arc's end is along (-sin, cos) of the angle: 330 degrees.
        t[3] = {rrect(2, 2, 20, 20, 5), arc(12, 12, r, -60, 240), arrowhead(tip, 330, 3.5f)};
    }
    // 4 arrow
    t[4] = {line({{5, 19}, {19, 5}}), line({{10, 5}, {19, 5}, {19, 14}})};
    // 5 line
    t[5] = {line({{5, 19}, {19, 5}})};
    // 6 box
    t[6] = {rrect(3, 5, 18, 14, 3)};
    // 7 ellipse
    t[7] = {ellipse(12, 12, 9, 7)};
    // 8 pencil: body, tip and the ferrule line
    t[8] = {polygon({{16, 3}, {21, 8}, {8, 21}, {3, 21}, {3, 16}}), line({{13, 6}, {18, 11}})};
    // 9 marker: slanted chisel body, filled tip, base line
    t[9] = {polygon({{15, 2.5f}, {20.5f, 8}, {13, 15.5f}, {7.5f, 10}}), solid({{7.5f, 10}, {13, 15.5f}, {9.5f, 18}, {5, 13.5f}}),
            line({{3, 21}, {21, 21}})};
    // 10 letter T
    t[10] = {line({{5, 7}, {5, 4}, {19, 4}, {19, 7}}), line({{12, 4}, {12, 20}}), line({{9, 20}, {15, 20}})};
    // 11 step: circle with the digit 1
    t[11] = {circle(12, 12, 9.5f), line({{9.5f, 9}, {12.5f, 6.5f}, {12.5f, 17}}), line({{9.5f, 17}, {15.5f, 17}})};
    // 12 blur: dots of three sizes on a 3 x 3 grid
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) {
            const int edge = (i == 1) + (j == 1);
            const float r = edge == 2 ? 2.4f : edge == 1 ? 1.6f : 1.2f;
            t[12].push_back(dot(6.0f + 6.0f * i, 6.0f + 6.0f * j, r));
        }
    }
    // 13 pixelate: rounded square with two filled squares in checker order
    t[13] = {rrect(3, 3, 18, 18, 3), block(6, 6, 6, 6, 0.5f), block(12, 12, 6, 6, 0.5f)};
    // 14 spotlight: rounded rectangle with a filled circle
    t[14] = {rrect(3, 5, 18, 14, 3), dot(12, 12, 3.5f)};
    // 15 crop: two interlocking right angles
    t[15] = {line({{6, 2}, {6, 18}, {22, 18}}), line({{2, 6}, {18, 6}, {18, 22}})};
    // 16 undo and 17 redo: an arrow turning back, mirror images
    t[16] = {line({{9, 13}, {4, 8}, {9, 3}}), line({{4, 8}, {14, 8}}), arc(14, 14, 6, -90, 90), line({{14, 20}, {9, 20}})};
    t[17] = {line({{15, 13}, {20, 8}, {15, 3}}), line({{20, 8}, {10, 8}}), arc(10, 14, 6, -90, -270), line({{10, 20}, {15, 20}})};
    // 18 copy: two overlapping sheets
    t[18] = {rrect(8, 8, 13, 13, 2.5f), line({{16, 8}, {16, 5}, {14, 3}, {5, 3}, {3, 5}, {3, 14}, {5, 16}, {8, 16}})};
    // 19 save: arrow down into a tray; 20: arrow up out of it
    t[19] = {line({{12, 3}, {12, 15}}), arrowhead({12, 15}, 90, 5), line({{4, 14}, {4, 20}, {20, 20}, {20, 14}})};
    t[20] = {line({{12, 15}, {12, 3}}), arrowhead({12, 3}, -90, 5), line({{4, 14}, {4, 20}, {20, 20}, {20, 14}})};
    // 21 waste bin
    t[21] = {line({{3, 6}, {21, 6}}), line({{9, 6}, {9, 3}, {15, 3}, {15, 6}}),
             line({{5.5f, 6}, {7, 21}, {17, 21}, {18.5f, 6}}), line({{10, 10}, {10, 17}}), line({{14, 10}, {14, 17}})};
    // 22 pause: two filled bars
    t[22] = {block(6, 4, 4, 16, 1), block(14, 4, 4, 16, 1)};
    // 23 stop: filled rounded square
    t[23] = {block(5, 5, 14, 14, 2.5f)};
    // 24 cancel: cross
    t[24] = {line({{6, 6}, {18, 18}}), line({{18, 6}, {6, 18}})};
    // 25 two sliders
    t[25] = {line({{3, 8}, {21, 8}}), line({{3, 16}, {21, 16}}), dot(8, 8, 3), dot(16, 16, 3)};
    // 26 two chain links
    t[26] = {rrect(2, 8, 12, 8, 4), rrect(10, 8, 12, 8, 4)};
    // 27 magnifying glass
    t[27] = {circle(10, 10, 6.5f), line({{15, 15}, {21, 21}})};
    // 28 folder
    t[28] = {polygon({{3, 5}, {9, 5}, {11, 7.5f}, {21, 7.5f}, {21, 19}, {3, 19}})};
    // 29 arrow pointer
    t[29] = {polygon({{6, 3}, {6, 19}, {10.3f, 15}, {13.2f, 21.3f}, {15.8f, 20.1f}, {13, 13.9f}, {19, 13.9f}})};
    // 30 tick
    t[30] = {line({{5, 12.5f}, {10, 17.5f}, {19, 7}})};
    // 31 play: filled triangle
    t[31] = {solid({{7, 4}, {20, 12}, {7, 20}})};
    // 32 grip: two columns of three dots
    for (int j = 0; j < 3; ++j) {
        t[32].push_back(dot(9, 6.0f + 6.0f * j, 1.7f));
        t[32].push_back(dot(15, 6.0f + 6.0f * j, 1.7f));
    }
    // 33 record: filled circle
    t[33] = {dot(12, 12, 8)};
    // 34 corner brackets round a filled circle
    t[34] = with(brackets(), {dot(12, 12, 4)});
    // 35 stopwatch
    t[35] = {circle(12, 13.5f, 7.5f), line({{12, 13.5f}, {12, 9.5f}}), line({{9.5f, 2.5f}, {14.5f, 2.5f}}),
             line({{12, 2.5f}, {12, 6}}), line({{17.5f, 6.5f}, {19.5f, 4.5f}})};
    // 36 speech bubble
    t[36] = {polygon({{3, 4}, {21, 4}, {21, 16}, {12.5f, 16}, {7, 20.5f}, {8, 16}, {3, 16}})};
    // 37 zoom: circle with a plus
    t[37] = {circle(12, 12, 9), line({{12, 8}, {12, 16}}), line({{8, 12}, {16, 12}})};
    // 38 scissors
    t[38] = {circle(6.5f, 17.5f, 3), circle(17.5f, 17.5f, 3), line({{8.7f, 15.3f}, {19, 3}}), line({{15.3f, 15.3f}, {5, 3}})};
    // 39 frame: a square with the edge of a second square showing behind it
    t[39] = {rrect(3, 3, 14, 14, 2.5f), line({{21, 7}, {21, 19}, {19, 21}, {7, 21}})};
    // 40 colour dropper: slanted tube, collar and bulb
    t[40] = {polygon({{13, 8}, {16, 11}, {7.5f, 19.5f}, {4, 20}, {4.5f, 16.5f}}), line({{11.5f, 6.5f}, {17.5f, 12.5f}}),
             solid({{14.5f, 7}, {17, 4.5f}, {19.5f, 4.5f}, {19.5f, 7}, {17, 9.5f}})};
    // 41 star outline; 43 filled star
    t[41] = {polygon(kStar)};
    // 42 tag with its hole
    t[42] = {polygon({{3, 3}, {12, 3}, {21, 12}, {12, 21}, {3, 12}}), dot(8, 8, 1.8f)};
    t[43] = {solid(kStar)};
    // 44 text recognition: brackets round two text lines
    t[44] = with(brackets(), {line({{7.5f, 10}, {16.5f, 10}}), line({{7.5f, 14}, {13.5f, 14}})});
    // 45 hide info: two switches, one on, one off
    t[45] = {rrect(3, 3, 18, 8, 4), dot(17, 7, 2.2f), rrect(3, 13, 18, 8, 4), dot(7, 17, 2.2f)};
    // 46 microphone
    t[46] = {rrect(9, 2, 6, 12, 3), arc(12, 11, 6, 0, 180), line({{12, 17}, {12, 21}}), line({{8.5f, 21}, {15.5f, 21}})};
    // 47 loudspeaker with two waves
    t[47] = {polygon({{3, 9}, {7, 9}, {12, 4.5f}, {12, 19.5f}, {7, 15}, {3, 15}}), arc(13, 12, 3.5f, -45, 45),
             arc(13, 12, 7.5f, -50, 50)};
    // 48 webcam on a stand
    t[48] = {circle(12, 9.5f, 7), dot(12, 9.5f, 2.5f), line({{12, 16.5f}, {12, 21}}), line({{7, 21}, {17, 21}})};
    // 49 mouse pointer with a curved tail
    t[49] = {polygon({{4, 3}, {4, 15}, {7.2f, 12.2f}, {9.4f, 17}, {11.4f, 16.1f}, {9.3f, 11.3f}, {13.5f, 11.3f}}),
             arc(16.4f, 16.5f, 6, 165, 90)};
    // 50 double chevron right; 51 chevron down
    t[50] = {line({{5, 6}, {11, 12}, {5, 18}}), line({{13, 6}, {19, 12}, {13, 18}})};
    t[51] = {line({{6, 9}, {12, 15}, {18, 9}})};
    // 52 slash that strikes another icon through
    t[52] = {line({{3, 3}, {21, 21}})};
    // 53 and 54: half-circle arcs with an arrowhead at the left or right end
    t[53] = {arc(12, 15, 7.5f, 180, 360), arrowhead({4.5f, 15}, 90, 3.5f)};
    t[54] = {arc(12, 15, 7.5f, 180, 360), arrowhead({19.5f, 15}, 90, 3.5f)};
    // 55 flip across a vertical line; 56 across a horizontal line
    t[55] = {line({{12, 3}, {12, 21}}), polygon({{9, 6}, {9, 18}, {3, 18}}), polygon({{15, 6}, {15, 18}, {21, 18}})};
    t[56] = {line({{3, 12}, {21, 12}}), polygon({{6, 9}, {18, 9}, {18, 3}}), polygon({{6, 15}, {18, 15}, {18, 21}})};
    // 57 picture with sun and hills
    t[57] = {rrect(2, 4, 20, 16, 2.5f), dot(8, 9, 2), line({{3, 18}, {9, 12}, {13, 16}, {16, 13}, {21, 18}})};
    // 58 page with a folded corner and two lines
    t[58] = {polygon({{5, 2}, {14, 2}, {19, 7}, {19, 22}, {5, 22}}), line({{14, 2}, {14, 7}, {19, 7}}),
             line({{8, 12}, {16, 12}}), line({{8, 16}, {16, 16}})};
    // 59 eraser over a base line
    t[59] = {polygon({{14, 3}, {21, 10}, {13, 18}, {6, 11}}), line({{9.5f, 7.5f}, {16.5f, 14.5f}}), line({{3, 21}, {21, 21}})};
    // 60 fill: paint bucket with its handle and a drop
    t[60] = {polygon({{3, 10}, {17, 10}, {15.5f, 21}, {4.5f, 21}}), arc(10, 10, 5, 180, 360),
             solid({{20.5f, 10.5f}, {22.3f, 15}, {22, 16.6f}, {20.5f, 17.6f}, {19, 16.6f}, {18.7f, 15}})};
    // 61 margin: square with a smaller filled square inside
    t[61] = {rrect(3, 3, 18, 18, 2.5f), block(8, 8, 8, 8, 1)};
    // 62 outlined square under a filled one at its lower right
    t[62] = {rrect(3, 3, 12, 12, 2), block(10, 10, 11, 11, 2)};
    // 63 filled square under an outlined one: fills draw last, so the filled
    // square leaves room for the outline that lies on top of it
    t[63] = {solid({{3, 3}, {15, 3}, {15, 8}, {8, 8}, {8, 15}, {3, 15}}), rrect(10, 10, 11, 11, 2)};
    return t;
}

const std::vector<std::vector<Command>>& table() {
    static const auto t = make_table();
    return t;
}

void add_arc(Path& path, float cx, float cy, float r, float start, float end) {
    const float a0 = start * std::numbers::pi_v<float> / 180.0f;
    const float a1 = end * std::numbers::pi_v<float> / 180.0f;
    const float sweep = a1 - a0;
    const int n = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / (std::numbers::pi_v<float> / 2))));
    const float delta = sweep / static_cast<float>(n);
    const float k = 4.0f / 3.0f * std::tan(delta / 4.0f);
    auto at = [&](float t) { return Point{cx + r * std::cos(t), cy + r * std::sin(t)}; };
    path.move_to(at(a0));
    for (int j = 0; j < n; ++j) {
        const float t0 = a0 + static_cast<float>(j) * delta;
        const float t1 = t0 + delta;
        const Point p0 = at(t0);
        const Point p1 = at(t1);
        path.cubic_to({p0.x + k * r * -std::sin(t0), p0.y + k * r * std::cos(t0)},
                      {p1.x - k * r * -std::sin(t1), p1.y - k * r * std::cos(t1)}, p1);
    }
}

}  // namespace

std::span<const Command> commands(Icon icon) {
    if (icon >= kCount) return {};
    return table()[icon];
}

void build_paths(Icon icon, float x, float y, float size, Path& stroke, Path& fill) {
    const float s = size / 24.0f;
    auto px = [&](float v) { return x + s * v; };
    auto py = [&](float v) { return y + s * v; };
    for (const Command& c : commands(icon)) {
        const auto& v = c.v;
        switch (c.kind) {
            case 0:
                for (size_t i = 0; i < c.pts.size(); ++i) {
                    const Point p{px(c.pts[i].x), py(c.pts[i].y)};
                    if (i == 0) stroke.move_to(p);
                    else stroke.line_to(p);
                }
                break;
            case 1: stroke.add_polygon(c.pts, x, y, s); break;
            case 2: stroke.add_ellipse(px(v[0]), py(v[1]), s * v[2], s * v[2]); break;
            case 3: stroke.add_ellipse(px(v[0]), py(v[1]), s * v[2], s * v[3]); break;
            case 4: add_arc(stroke, px(v[0]), py(v[1]), s * v[2], v[3], v[4]); break;
            case 5: stroke.add_round_rect(px(v[0]), py(v[1]), s * v[2], s * v[3], s * v[4]); break;
            case 6: fill.add_ellipse(px(v[0]), py(v[1]), s * v[2], s * v[2]); break;
            case 7: fill.add_round_rect(px(v[0]), py(v[1]), s * v[2], s * v[3], s * v[4]); break;
            case 8: fill.add_polygon(c.pts, x, y, s); break;
            default: break;
        }
    }
}

}  // namespace icons

namespace icons {
namespace {

// The coverage runs an icon's stroke and fill gave where it was last drawn:
// every input of the rasteriser is in the key, so the runs are the ones a new
// rasterisation would give, and only their blending is done again.
struct CoverageKey {
    Icon icon = 0;
    uint32_t x = 0, y = 0, size = 0;  // the floats' bits
    std::array<uint32_t, 6> transform{};
    ClipBox box{};
    bool operator==(const CoverageKey&) const = default;
};

struct Run {
    int32_t y = 0, x = 0;
    uint32_t first = 0, count = 0;  // in `coverage`
};

struct IconCoverage {
    CoverageKey key;
    std::vector<Run> stroke, fill;
    std::vector<float> coverage;
};

struct CoverageCache {
    std::vector<IconCoverage> icons;  // most recently used first
};

using Cache = raster::ThreadScratch<CoverageCache>;
constexpr size_t kKeptIcons = 256;

struct Recorder {
    std::vector<Run>* runs;
    std::vector<float>* coverage;
    static void span(void* context, int32_t y, int32_t x, std::span<const float> c) {
        auto& r = *static_cast<Recorder*>(context);
        r.runs->push_back({y, x, static_cast<uint32_t>(r.coverage->size()), static_cast<uint32_t>(c.size())});
        r.coverage->insert(r.coverage->end(), c.begin(), c.end());
    }
};

IconCoverage rasterize_icon(const CoverageKey& key, const Transform& transform, float x, float y, float size) {
    IconCoverage out{key, {}, {}, {}};
    Path stroke;
    Path fill;
    build_paths(key.icon, x, y, size, stroke, fill);
    if (!stroke.empty()) {
        // As Canvas::stroke_path does.
        StrokeStyle style;
        style.width = std::max(2.0f * size / 24.0f, 1.0f);
        style.cap = LineCap::Round;
        style.join = LineJoin::Round;
        const float det = transform.determinant();
        const float r = std::sqrt(std::fabs(det));
        if (std::isfinite(r) && det != 0.0f && style.width > 0.0f) {
            std::vector<Polyline> polys = stroke::outline(stroke, style, 0.1f / r);
            for (Polyline& pl : polys)
                for (Point& q : pl.points) q = transform.apply(q);
            Recorder rec{&out.stroke, &out.coverage};
            cover::rasterize(polys, key.box, 0, 0, &rec, &Recorder::span);
        }
    }
    if (!fill.empty()) {
        Recorder rec{&out.fill, &out.coverage};
        cover::rasterize(Path::flatten(fill, transform, 0.1f), key.box, 0, 0, &rec, &Recorder::span);
    }
    return out;
}

}  // namespace
}  // namespace icons

void Canvas::draw_icon(Icon icon, Color color, float x, float y, float size) {
    const auto vis = visible_area();
    if (!vis) return;
    const icons::CoverageKey key{icon,
                                 std::bit_cast<uint32_t>(x),
                                 std::bit_cast<uint32_t>(y),
                                 std::bit_cast<uint32_t>(size),
                                 {std::bit_cast<uint32_t>(transform.a), std::bit_cast<uint32_t>(transform.b),
                                  std::bit_cast<uint32_t>(transform.c), std::bit_cast<uint32_t>(transform.d),
                                  std::bit_cast<uint32_t>(transform.tx), std::bit_cast<uint32_t>(transform.ty)},
                                 *vis};
    auto cache = icons::Cache::borrow("icon coverage cache");
    auto& kept = cache->icons;
    const auto hit = std::find_if(kept.begin(), kept.end(), [&](const icons::IconCoverage& c) { return c.key == key; });
    if (hit != kept.end()) {
        std::rotate(kept.begin(), hit, hit + 1);
    } else {
        if (kept.size() >= icons::kKeptIcons) kept.pop_back();
        kept.insert(kept.begin(), icons::rasterize_icon(key, transform, x, y, size));
    }
    const icons::IconCoverage& c = kept.front();
    SpanTarget target = SpanTarget::make(image, origin.x, origin.y, color, BlendMode::Normal);
    for (const auto* runs : {&c.stroke, &c.fill})
        for (const icons::Run& r : *runs)
            fill_span(&target, r.y, r.x, std::span<const float>(c.coverage.data() + r.first, r.count));
}
