/*
 * Changes the picture as a whole and keeps what is drawn on it in place. Adding space, turning and
 * resizing share one path: finish an open text edit, take a snapshot, swap in new pixels, carry
 * the marks along by the same mapping, map or drop the crop, then push the snapshot together with
 * the old pixels. The snapshot has to come before the first change, because undo goes back to it.
 * Reordering marks and setting the look leave the pixels alone and use the ordinary commit. The
 * resize tray keeps its fields in the editor state and reloads them from the picture after it
 * resizes.
 */
#include "core/editor/editor_extras.hpp"

#include <algorithm>
#include <cmath>

#include "core/base/num.hpp"
#include "core/editor/editor.hpp"
#include "core/raster/editor_resize.hpp"

// Any nonzero margin or radius counts as on, so a margin of 10 is switched off, not replaced by 6.
// The colour c matters only when the margin is switched on; switching it off puts the default
// colour back.
void PictureLook::toggle(uint32_t id, PictureLook& look, Color c) {
    switch (id) {
        case 400:
            if (look.margin == 0) {
                look.margin = 6;
                look.margin_color = c;
            } else {
                look.margin = 0;
                look.margin_color = 0xFF1C1C1E;
            }
            break;
        case 401:
            look.has_shadow = !look.has_shadow;
            break;
        case 402:
            look.corner_radius = look.corner_radius == 0 ? 16 : 0;
            break;
        case 403:
            // none → top → bottom → sides → none; an unknown value starts over
            look.torn_edge = look.torn_edge >= 3 ? 0 : look.torn_edge + 1;
            break;
        default:
            break;
    }
}

namespace {

// Maps every coordinate of a mark: points through `pt`, rects through `rect`,
// and a Text box by its centre so that the text stays upright at its size.
template <class PointFn, class RectFn>
void map_mark(Mark& m, MeasureFn measure, PointFn pt, RectFn rect) {
    // Both coordinates go through `pt` together, since a quarter turn makes the new x depend on
    // the old y.
    const auto move = [&](float& x, float& y) {
        const Point p = pt(Point{x, y});
        x = p.x;
        y = p.y;
    };
    std::visit(Overload{
                   [&](Mark::Arrow& a) { move(a.x1, a.y1), move(a.x2, a.y2); },
                   [&](Mark::Line& a) { move(a.x1, a.y1), move(a.x2, a.y2); },
                   [&](Mark::Pen& p) {
                       for (Point& q : p.points) q = pt(q);
                   },
                   [&](Mark::Marker& p) {
                       for (Point& q : p.points) q = pt(q);
                   },
                   [&](Mark::Text& t) {
                       const mark_text::Extent e = mark_text::measure(t.text, t.size, measure);
                       // The minimum width of half the size keeps a box around text that measures
                       // as zero wide. The height is 1.25 sizes per line, so two lines at size 20
                       // are 50 high.
                       const float bw = std::max(e.widest, t.size / 2);
                       const float bh = static_cast<float>(e.lines) * t.size * 1.25f;
                       // Only the centre is mapped; the unturned box is then laid around it again.
                       // Mapping the top left corner instead would shift the text, because a turn
                       // or mirror makes that corner a different one.
                       const Point c = pt(Point{t.x + bw / 2, t.y + bh / 2});
                       t.x = c.x - bw / 2;
                       t.y = c.y - bh / 2;
                       if (t.tail) *t.tail = pt(*t.tail);
                   },
                   [&](Mark::Step& s) { move(s.x, s.y); },
                   [&](Mark::Stamp& s) { move(s.x, s.y); },
                   [&](auto& k) { k.rect = rect(k.rect); },
               },
               m.data);
}

// A turn or mirror can swap which corner is top left, so the smaller coordinates become the
// origin. The differences are taken in 64 bits because two int32 values can lie further apart than
// an int32 holds.
Rect normalised_corners(Point a, Point b) {
    const int64_t x0 = num::round_to<int32_t>(a.x), y0 = num::round_to<int32_t>(a.y);
    const int64_t x1 = num::round_to<int32_t>(b.x), y1 = num::round_to<int32_t>(b.y);
    return {static_cast<int32_t>(std::min(x0, x1)), static_cast<int32_t>(std::min(y0, y1)),
            num::clamp_to<int32_t>(std::abs(x1 - x0)), num::clamp_to<int32_t>(std::abs(y1 - y0))};
}

// The sum is made in 64 bits, so a rect near the int32 limit does not overflow before the
// conversion to float.
float far_x(const Rect& r) { return static_cast<float>(int64_t{r.x} + r.w); }
float far_y(const Rect& r) { return static_cast<float>(int64_t{r.y} + r.h); }

// Neighbouring rects stay edge to edge: both edges are scaled and rounded.
Rect scale_rect(const Rect& r, float sx, float sy) {
    // The width comes from the two rounded edges, not from scaling w. With x = 3, w = 5 and sx =
    // 0.25 the edges 0.75 and 2 become 1 and 2, so the width is 1, and a neighbour starting at 8
    // also starts at 2.
    const int64_t x0 = num::round_to<int32_t>(static_cast<float>(r.x) * sx);
    const int64_t y0 = num::round_to<int32_t>(static_cast<float>(r.y) * sy);
    const int64_t x1 = num::round_to<int32_t>(far_x(r) * sx);
    const int64_t y1 = num::round_to<int32_t>(far_y(r) * sy);
    return {static_cast<int32_t>(x0), static_cast<int32_t>(y0), num::clamp_to<int32_t>(x1 - x0),
            num::clamp_to<int32_t>(y1 - y0)};
}

// Reads the size from the document, so after a resize the fields show the size really reached,
// limits included. Focus 2 means neither field: resize_action uses 0 for the width and 1 for the
// height.
void set_resize_fields(EditorState& state) {
    state.resize_width = state.doc.image.width;
    state.resize_height = state.doc.image.height;
    state.resize_focus = 2;
    state.resize_tray = true;
    state.keep_aspect = true;
}

// Rounds to the nearest pixel and stays within 1 to max_side. 25 percent of 10 gives 250, then 300
// / 100 = 3; 25 percent of 1 gives 25, which would round to 0 and so becomes 1. The 64-bit product
// cannot overflow.
uint32_t percent_of(uint32_t percent, uint32_t side) {
    const uint64_t v = uint64_t{percent} * side;
    if (v < 50) return 1;
    return static_cast<uint32_t>(std::min<uint64_t>((v + 50) / 100, editor_extras::max_side));
}

// Finds the side that keeps the old proportions: for an 800 × 600 picture and a new width of 400,
// the height is 600 * 400 / 800 = 300. The clamp comes before the cast, since converting a double
// too large for uint32_t is undefined.
uint32_t aspect_side(double other_new, double this_old, double other_old) {
    if (other_old == 0) return 1;
    const double v = std::round(this_old * other_new / other_old);
    return static_cast<uint32_t>(std::clamp(v, 1.0, double{editor_extras::max_side}));
}

}  // namespace

namespace editor_extras {

bool add_space(uint32_t id, EditorState& state) {
    if (id == 500 || id == 501) {
        arrange(state, id == 500);
        return false;
    }
    if (id < 491 || id > 494) return false;
    // The id is used as an index, so SPACE_ROWS must stay in id order without gaps, starting at
    // 491.
    const SpaceRow& row = SPACE_ROWS[id - 491];
    const int64_t m = row.margin;
    const Color colour = row.color.value_or(state.style.color);
    // Comes before the snapshot, so whatever finishing the text changes is already part of the
    // state that undo returns to.
    editor::finish_text_edit(state);

    EditDocument& doc = state.doc;
    const int64_t pw = doc.image.width, ph = doc.image.height;
    int64_t rx = 0, ry = 0, rw = pw, rh = ph;
    // The crop may reach past the picture, so it is cut to the part inside. A crop with x = -10
    // and w = 50 gives rx = 0 and rw = 40.
    if (doc.crop) {
        const Rect& c = *doc.crop;
        rx = std::max<int64_t>(c.x, 0);
        ry = std::max<int64_t>(c.y, 0);
        rw = std::max<int64_t>(std::min(pw, int64_t{c.x} + c.w) - rx, 0);
        rh = std::max<int64_t>(std::min(ph, int64_t{c.y} + c.h) - ry, 0);
    }
    // An empty region or a result over the limit is refused before anything is recorded. A side of
    // 16300 fits with margin 40 (16380) but not with margin 80 (16460).
    if (rw <= 0 || rh <= 0 || rw + 2 * m > max_side || rh + 2 * m > max_side) return false;

    EditSnapshot before = editor::snapshot_before(doc);
    const Image region = doc.image.crop({static_cast<int32_t>(rx), static_cast<int32_t>(ry), static_cast<int32_t>(rw),
                                         static_cast<int32_t>(rh)});
    Image grown = Image::create(static_cast<uint32_t>(rw + 2 * m), static_cast<uint32_t>(rh + 2 * m));
    if (colour != 0) std::fill(grown.pixels.begin(), grown.pixels.end(), colour);
    // Each row lands m pixels in and m rows down, which leaves the margin on all four sides.
    for (uint32_t y = 0; y < region.height; ++y)
        std::copy_n(region.pixels.begin() + size_t{y} * region.width, region.width,
                    grown.pixels.begin() + (size_t{y} + static_cast<size_t>(m)) * grown.width + static_cast<size_t>(m));
    Image old = std::exchange(doc.image, std::move(grown));
    // Marks use picture coordinates, and the region's corner moves from rx to m. A crop at x = 100
    // with margin 40 shifts the marks by -60.
    const float dx = static_cast<float>(m - rx), dy = static_cast<float>(m - ry);
    for (Mark& mark : doc.marks) Mark::translate(mark, dx, dy);
    // The new pixels hold only the cropped region, so keeping the crop would cut the picture a
    // second time.
    doc.crop.reset();
    editor::push_picture_step(state, std::move(before), std::move(old));
    return true;
}

void arrange(EditorState& state, bool front) {
    editor::finish_text_edit(state);
    auto& marks = state.doc.marks;
    // The index is checked against the list as it is now, after the text edit has been finished.
    if (!state.selection || *state.selection >= marks.size()) return;
    const size_t i = *state.selection;
    const size_t t = front ? marks.size() - 1 : 0;
    if (i == t) return;
    EditSnapshot before = editor::snapshot_before(state.doc);
    Mark m = std::move(marks[i]);
    marks.erase(marks.begin() + static_cast<std::ptrdiff_t>(i));
    // The target was computed for the full list but still fits after the erase: with four marks
    // the front is 3, which is the end of the remaining three.
    marks.insert(marks.begin() + static_cast<std::ptrdiff_t>(t), std::move(m));
    state.selection = t;
    editor::commit_undo(state, std::move(before));
}

// Walks the source pixels and computes where each one goes. In a left turn of a 3 × 2 image, the
// top right pixel (2, 0) goes to (0, 0); in a right turn, (0, 0) goes to (1, 0).
Image turn_pixels(const Image& image, uint8_t kind) {
    const uint32_t w = image.width, h = image.height;
    const bool swap = kind == 0 || kind == 1;
    Image out = Image::create(swap ? h : w, swap ? w : h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t cx = x, cy = y;
            switch (kind) {
                case 0: cx = y, cy = w - 1 - x; break;
                case 1: cx = h - 1 - y, cy = x; break;
                case 2: cx = w - 1 - x; break;
                case 3: cy = h - 1 - y; break;
                default: break;
            }
            out.pixels[size_t{cy} * out.width + cx] = image.pixels[size_t{y} * w + x];
        }
    return out;
}

bool turn_picture(EditorState& state, uint8_t kind) {
    EditDocument& doc = state.doc;
    if (kind > 3 || doc.image.width == 0 || doc.image.height == 0) return false;
    editor::finish_text_edit(state);
    EditSnapshot before = editor::snapshot_before(doc);
    const float W = static_cast<float>(doc.image.width), H = static_cast<float>(doc.image.height);
    // Marks lie on a continuous plane where pixel x spans x to x + 1, so this uses W - x where
    // turn_pixels uses w - 1 - x. Mirrored in a picture 100 wide, a rect from 10 to 30 ends up
    // from 70 to 90.
    const auto pt = [&](Point p) -> Point {
        switch (kind) {
            case 0: return {p.y, W - p.x};
            case 1: return {H - p.y, p.x};
            case 2: return {W - p.x, p.y};
            default: return {p.x, H - p.y};
        }
    };
    const auto rect = [&](const Rect& r) {
        return normalised_corners(pt({static_cast<float>(r.x), static_cast<float>(r.y)}), pt({far_x(r), far_y(r)}));
    };
    Image old = std::exchange(doc.image, turn_pixels(doc.image, kind));
    for (Mark& m : doc.marks) {
        map_mark(m, state.measure_text, pt, rect);
        // map_mark has only moved the frame of a placed image; its own pixels need the same turn.
        if (auto* im = m.as<Mark::Image>()) im->image = turn_pixels(im->image, kind);
    }
    if (doc.crop) doc.crop = rect(*doc.crop);
    editor::push_picture_step(state, std::move(before), std::move(old));
    return true;
}

bool resize_action(EditorState& state, uint32_t id) {
    const uint32_t p = state.doc.image.width, q = state.doc.image.height;
    switch (id) {
        case 420: case 421: case 422: case 423: case 424: {
            const uint32_t P = RESIZE_PERCENTS[id - 420];
            // The percentage applies to the current size, so pressing 50 twice takes a width of
            // 800 to 400 and then 200.
            const bool changed = editor::resize_picture(state, percent_of(P, p), percent_of(P, q));
            set_resize_fields(state);
            return changed;
        }
        case 425: case 426:
            state.resize_focus = 0;
            return false;
        case 427:
            state.resize_focus = 1;
            return false;
        case 428:
            state.keep_aspect = !state.keep_aspect;
            // Switching the lock on recomputes one field at once from the picture's proportions.
            // The height is kept if it has the focus, otherwise the width; switching the lock off
            // changes neither.
            if (state.keep_aspect) {
                if (state.resize_focus == 1)
                    state.resize_width = aspect_side(state.resize_height, p, q);
                else
                    state.resize_height = aspect_side(state.resize_width, q, p);
            }
            return false;
        case 429: {
            const bool changed = editor::resize_picture(state, state.resize_width, state.resize_height);
            set_resize_fields(state);
            return changed;
        }
        case 430:
            set_resize_fields(state);
            return false;
        default:
            return false;
    }
}

}  // namespace editor_extras

namespace editor {

void set_look(EditorState& state, const PictureLook& look) {
    // Taken before the assignment, so that it still holds the old look.
    EditSnapshot before = snapshot_before(state.doc);
    state.doc.look = look;
    commit_undo(state, std::move(before));
}

bool resize_picture(EditorState& state, uint32_t width, uint32_t height) {
    const auto side = [](uint32_t v) { return v == 0 ? 1u : std::min(v, editor_extras::max_side); };
    width = side(width);
    height = side(height);
    EditDocument& doc = state.doc;
    const uint32_t ow = doc.image.width, oh = doc.image.height;
    // Tested after the limits are applied, so a request that is clamped back to the current size
    // records no undo step.
    if (ow == 0 || oh == 0 || (width == ow && height == oh)) return false;
    finish_text_edit(state);
    EditSnapshot before = snapshot_before(doc);
    Image old = std::exchange(doc.image, editor_resize::resize_image(doc.image, width, height));
    const float sx = static_cast<float>(width) / static_cast<float>(ow);
    const float sy = static_cast<float>(height) / static_cast<float>(oh);
    // Stroke widths and stamp sizes are single numbers, so they take the geometric mean of both
    // factors. With sx = 4 and sy = 1 they double.
    const float s = std::sqrt(sx * sy);
    const auto pt = [&](Point p) { return Point{p.x * sx, p.y * sy}; };
    for (Mark& m : doc.marks) {
        // Text size follows the vertical factor alone. Mark types without an entry of their own
        // reach the last lambda, which scales just their rect, so a new type needs either a rect
        // or its own entry.
        std::visit(Overload{
                       [&](Mark::Arrow& a) { a.x1 *= sx, a.y1 *= sy, a.x2 *= sx, a.y2 *= sy, a.width *= s; },
                       [&](Mark::Line& a) { a.x1 *= sx, a.y1 *= sy, a.x2 *= sx, a.y2 *= sy, a.width *= s; },
                       [&](Mark::Box& b) { b.rect = scale_rect(b.rect, sx, sy), b.width *= s; },
                       [&](Mark::Ellipse& b) { b.rect = scale_rect(b.rect, sx, sy), b.width *= s; },
                       [&](Mark::Pen& p) {
                           for (Point& q : p.points) q = pt(q);
                           p.width *= s;
                       },
                       [&](Mark::Marker& p) {
                           for (Point& q : p.points) q = pt(q);
                           p.width *= s;
                       },
                       [&](Mark::Text& t) {
                           t.x *= sx, t.y *= sy, t.size *= sy;
                           if (t.tail) *t.tail = pt(*t.tail);
                       },
                       [&](Mark::Step& st) { st.x *= sx, st.y *= sy, st.size *= s; },
                       [&](Mark::Stamp& st) { st.x *= sx, st.y *= sy, st.size *= s; },
                       [&](auto& k) { k.rect = scale_rect(k.rect, sx, sy); },
                   },
                   m.data);
    }
    if (doc.crop) doc.crop = scale_rect(*doc.crop, sx, sy);
    push_picture_step(state, std::move(before), std::move(old));
    return true;
}

}  // namespace editor
