// The pointer side of the editor's tools: what a press starts, how the
// gesture follows the pointer and what the release finishes. Each gesture is
// one undo step, bracketed by the press snapshot.
#include <algorithm>
#include <cmath>
#include <utility>

#include "core/base/num.hpp"
#include "core/base/text.hpp"
#include "core/editor/editor.hpp"
#include "core/editor/editor_render.hpp"
#include "core/editor/editor_view.hpp"
#include "core/editor/mark_edit.hpp"

namespace editor {
namespace {

int32_t round_i(float v) { return num::round_to<int32_t>(v); }

// Rects that do not overlap give a size of 0. The corner is the larger of two int32 values, so its
// cast loses nothing.
Rect clip_to(const Rect& r, const Rect& c) {
    const int64_t x = std::max(r.x, c.x), y = std::max(r.y, c.y);
    const int64_t w = std::max<int64_t>(0, std::min(int64_t{r.x} + r.w, int64_t{c.x} + c.w) - x);
    const int64_t h = std::max<int64_t>(0, std::min(int64_t{r.y} + r.h, int64_t{c.y} + c.h) - y);
    return {static_cast<int32_t>(x), static_cast<int32_t>(y), num::clamp_to<int32_t>(w), num::clamp_to<int32_t>(h)};
}

// Moves the edges a handle names to (tx, ty) and normalises the result.
// Handles: 0 top-left, 1 top, 2 top-right, 3 right, 4 bottom-right,
// 5 bottom, 6 bottom-left, 7 (and beyond) left.
Rect move_edges(const Rect& r, size_t handle, int32_t tx, int32_t ty) {
    // Edges are moved separately, so dragging one past its opposite flips the rect instead of
    // making a negative size: {10, 10, 20, 20} with the right edge moved to 5 becomes {5, 10, 5,
    // 20}.
    int64_t l = r.x, t = r.y, rt = int64_t{r.x} + r.w, b = int64_t{r.y} + r.h;
    const bool left = handle == 0 || handle == 6 || handle >= 7;
    const bool top = handle <= 2;
    const bool right = handle >= 2 && handle <= 4;
    const bool bottom = handle >= 4 && handle <= 6;
    if (left) l = tx;
    if (top) t = ty;
    if (right) rt = tx;
    if (bottom) b = ty;
    return {num::clamp_to<int32_t>(std::min(l, rt)), num::clamp_to<int32_t>(std::min(t, b)),
            num::clamp_to<int32_t>(std::abs(rt - l)), num::clamp_to<int32_t>(std::abs(b - t))};
}

// Gives a pointer into the mark itself for the kinds defined by a rect, so callers can change it
// in place, and null for the others. The generic case is picked only when no exact kind matches,
// so a new rect-based kind has to be listed here.
Rect* own_rect(Mark& m) {
    return std::visit(Overload{[](Mark::Box& k) -> Rect* { return &k.rect; },
                               [](Mark::Ellipse& k) -> Rect* { return &k.rect; },
                               [](Mark::Blur& k) -> Rect* { return &k.rect; },
                               [](Mark::Pixelate& k) -> Rect* { return &k.rect; },
                               [](Mark::Spotlight& k) -> Rect* { return &k.rect; },
                               [](Mark::Magnify& k) -> Rect* { return &k.rect; },
                               [](Mark::Image& k) -> Rect* { return &k.rect; },
                               [](auto&) -> Rect* { return nullptr; }},
                      m.data);
}

// Only boxes and ellipses can take a fill. The inside counts whether or not it is filled yet. A
// box includes its left and top edges but not its right and bottom ones.
bool fill_contains(const Mark& m, float px, float py) {
    const Rect* r = nullptr;
    bool ellipse = false;
    if (const auto* b = m.as<Mark::Box>()) r = &b->rect;
    if (const auto* e = m.as<Mark::Ellipse>()) r = &e->rect, ellipse = true;
    if (!r) return false;
    const float x = static_cast<float>(r->x), y = static_cast<float>(r->y);
    const float w = static_cast<float>(r->w), h = static_cast<float>(r->h);
    if (!ellipse) return x <= px && px < x + w && y <= py && py < y + h;
    const float rx = w / 2, ry = h / 2;
    // A flat ellipse has no inside, and its radii are divisors below.
    if (!(rx > 0 && ry > 0)) return false;
    return std::hypot((px - x - rx) / rx, (py - y - ry) / ry) <= 1.0f;
}

// Compares all four bytes, alpha included, one by one: a single channel beyond the tolerance is
// enough to fail, however close the others are.
bool channels_near(uint32_t a, uint32_t b) {
    for (int shift = 0; shift < 32; shift += 8) {
        const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        if (std::abs(d) > static_cast<int>(FILL_TOLERANCE)) return false;
    }
    return true;
}

// Recolours the connected region around the pressed pixel, run by run: a popped seed is widened to
// a full horizontal run, which is painted and then leaves seeds in the rows above and below.
// Neighbours count along rows and columns, not diagonally. A press outside the picture does
// nothing.
void flood_fill(EditorState& state, float px, float py) {
    Image& img = state.doc.image;
    const Color c = state.style.color;
    const int64_t w = img.width, h = img.height;
    // Rounding down sends -0.3 to -1, which the range check rejects; cutting off the fraction
    // would give column 0.
    const int64_t sx = num::floor_to<int32_t>(px), sy = num::floor_to<int32_t>(py);
    if (sx < 0 || sy < 0 || sx >= w || sy >= h) return;
    auto at = [&](int64_t x, int64_t y) -> uint32_t& { return img.pixels[static_cast<size_t>(y * w + x)]; };
    const uint32_t seed = at(sx, sy);
    // The pressed pixel already has the colour, so neither a change nor an undo step is made.
    if (seed == c) return;
    // Likeness is judged on this untouched copy, so paint already laid down cannot affect the
    // result. The copy then serves as the picture to undo to.
    Image old = img;
    // Needed because old never changes: without it, painted pixels would still match the seed and
    // the loop would not end.
    std::vector<uint8_t> visited(static_cast<size_t>(w * h), 0);
    auto fillable = [&](int64_t x, int64_t y) {
        return !visited[static_cast<size_t>(y * w + x)] && channels_near(old.pixels[static_cast<size_t>(y * w + x)], seed);
    };
    std::vector<std::pair<int64_t, int64_t>> stack{{sx, sy}};
    bool any = false;
    while (!stack.empty()) {
        const auto [x, y] = stack.back();
        stack.pop_back();
        // Another run may have covered this seed after it was pushed.
        if (!fillable(x, y)) continue;
        int64_t x0 = x, x1 = x;
        while (x0 > 0 && fillable(x0 - 1, y)) --x0;
        while (x1 + 1 < w && fillable(x1 + 1, y)) ++x1;
        for (int64_t i = x0; i <= x1; ++i) {
            visited[static_cast<size_t>(y * w + i)] = 1;
            at(i, y) = c;
        }
        any = true;
        // Pushes one seed for each stretch of fillable pixels, not one per pixel: yes, yes, no,
        // yes gives seeds at the first and fourth. A stretch that reaches beyond x0 or x1 is
        // widened when its seed is popped.
        for (const int64_t ny : {y - 1, y + 1}) {
            if (ny < 0 || ny >= h) continue;
            bool in_run = false;
            for (int64_t i = x0; i <= x1; ++i) {
                const bool f = fillable(i, ny);
                if (f && !in_run) stack.emplace_back(i, ny);
                in_run = f;
            }
        }
    }
    if (!any) return;
    // Pixels changed in place: a new identity keeps drawings made from the
    // old pixels from being reused.
    img.identity = PictureIdentity();
    // The snapshot is taken after the pixels changed, so the former picture is handed over beside
    // it.
    push_picture_step(state, snapshot_before(state.doc), std::move(old));
}

Mark new_mark(const EditorState& state, float px, float py) {
    const Color c = state.style.color;
    const float d = static_cast<float>(state.style.size);
    const float r = size_factor(state.doc);
    const Rect at{round_i(px), round_i(py), 0, 0};
    const auto step = [&] {
        return Mark::Step{.x = px, .y = py, .number = next_step_number(state.doc.marks), .size = (2 * d + 10) * r,
                          .color = c};
    };
    switch (state.tool) {
        case Tool::Arrow: return Mark::Arrow{px, py, px, py, 2 * d * r, c};
        case Tool::Line: return Mark::Line{px, py, px, py, 2 * d * r, c};
        case Tool::Box: return Mark::Box{std::nullopt, at, 2 * d * r, c};
        case Tool::Ellipse: return Mark::Ellipse{std::nullopt, at, 2 * d * r, c};
        case Tool::Pen: return Mark::Pen{{{px, py}}, 2 * d * r, c};
        // The marker is made opaque; it lets the picture show through by the Multiply blending it
        // is painted with.
        case Tool::Marker: return Mark::Marker{{{px, py}}, (6 * d + 6) * r, c | 0xFF000000u};
        case Tool::Text: {
            const float s = (4 * d + 12) * r;
            // A line is 1.25 s high, so moving up by 0.625 s puts the middle of the first line at
            // the pointer.
            return Mark::Text{"", std::nullopt, px, py - 0.625f * s, std::nullopt, s, c};
        }
        case Tool::Callout: {
            const float s = (4 * d + 12) * r;
            // The press sets the tail tip, and the text sits up and to the right of it. With s =
            // 24, a press at (100, 200) places the text at (136, 116). The chosen colour goes to
            // the background and the letters take the contrasting one.
            return Mark::Text{"", c, px + 1.5f * s, py - 3.5f * s, Point{px, py}, s, editor_render::contrast_color(c)};
        }
        case Tool::Step: return step();
        case Tool::Stamp:
            // 255 stands for the numbered step, not a symbol, so it must be caught before the cast
            // to StampKind.
            if (state.stamp_kind == 255) return step();
            return Mark::Stamp{px, py, (2 * d + 10) * r, c, static_cast<StampKind>(state.stamp_kind)};
        case Tool::Blur: return Mark::Blur{at, static_cast<uint32_t>(3 * d)};
        case Tool::Pixelate: return Mark::Pixelate{at, static_cast<uint32_t>(3 * d)};
        case Tool::Spotlight: return Mark::Spotlight{at};
        case Tool::Magnify: return Mark::Magnify{at, 2};
        default: return Mark::Arrow{px, py, px, py, 2 * d * r, c};
    }
}

bool is_text(const Mark& m) { return m.is<Mark::Text>(); }

// Tries, in this order, a handle of the selected mark, the topmost mark under the pointer and
// finally a new mark. Handles come first because they may lie over other marks. press has already
// stored the snapshot that the gesture will be undone to.
void press_marks(EditorState& state, Point p, float tol) {
    auto& marks = state.doc.marks;
    if (state.selection && *state.selection < marks.size()) {
        const size_t sel = *state.selection;
        const auto handles = editor_view::handle_points(state, sel, tol);
        const auto anchors = editor_view::anchor_points(state, sel);
        for (size_t i = 0; i < handles.size(); ++i) {
            if (std::hypot(handles[i].x - p.x, handles[i].y - p.y) <= tol) {
                // The distance from the pointer to the anchor is kept for the whole drag, so the
                // mark does not jump when a handle is caught off its centre.
                const Point grab{anchors[i].x - p.x, anchors[i].y - p.y};
                // The gesture holds a copy of the mark as pressed, and reshape starts from it each
                // time, so rounding does not build up over many moves.
                state.gesture = Gesture::Reshape{marks[sel], sel, i, grab};
                return;
            }
        }
    }
    // Later marks are painted over earlier ones, so searching from the end finds the one on top.
    for (size_t i = marks.size(); i-- > 0;) {
        if (!Mark::hit_test(marks[i], state.measure_text, p.x, p.y, tol)) continue;
        const bool text_reopen = state.tool == Tool::Text && is_text(marks[i]);
        // With a drawing tool, only the mark already selected can be moved. Pressing any other
        // starts a new mark over it, except that the Text tool reopens a text.
        if (state.tool == Tool::Select || state.selection == i) {
            state.selection = i;
            if (state.tool != Tool::Select && text_reopen)
                begin_text_edit(state, i);
            else
                state.gesture = Gesture::Move{marks[i], i, p};
            return;
        }
        if (text_reopen) {
            state.selection = i;
            begin_text_edit(state, i);
            return;
        }
        break;  // a new mark goes on top of it
    }
    if (state.tool == Tool::Select) {
        state.selection.reset();
        return;
    }
    // The new mark goes to the end of the list, where draw_last and release expect to find it.
    marks.push_back(new_mark(state, p.x, p.y));
    const size_t index = marks.size() - 1;
    state.selection = index;
    switch (state.tool) {
        case Tool::Text:
        case Tool::Callout:
            begin_text_edit(state, index);
            break;
        case Tool::Step:
        case Tool::Stamp:
            // A step or stamp is complete at the press, so its undo step is closed here. No
            // gesture is set, and release then returns at once.
            if (state.press_snapshot) {
                EditSnapshot before = std::move(*state.press_snapshot);
                state.press_snapshot.reset();
                commit_undo(state, std::move(before));
            }
            break;
        default:
            state.gesture = Gesture::Draw{p};
            break;
    }
}

// A press on one of the eight handles resizes the crop, one inside moves it and one elsewhere
// starts a new crop. Handles are tested first because part of their reach lies inside the crop.
// The gesture keeps the crop as pressed, and doc.crop is left alone until drag runs.
void press_crop(EditorState& state, Point p, float tol) {
    if (const auto crop = state.doc.crop) {
        const auto pts = editor_view::rect_points(*crop);
        for (uint32_t i = 0; i < 8; ++i) {
            if (std::hypot(pts[i].x - p.x, pts[i].y - p.y) <= tol) {
                state.gesture = Gesture::CropHandle{*crop, i};
                return;
            }
        }
        // Rounded down to the pixel under the pointer, to match the crop's whole-pixel bounds.
        const int64_t fx = num::floor_to<int32_t>(p.x), fy = num::floor_to<int32_t>(p.y);
        if (crop->x <= fx && fx < int64_t{crop->x} + crop->w && crop->y <= fy && fy < int64_t{crop->y} + crop->h) {
            state.gesture = Gesture::MoveCrop{*crop, p};
            return;
        }
    }
    state.gesture = Gesture::NewCrop{p};
}

// Rebuilds the mark from its copy at the press and the current pointer, then replaces the one in
// the list. B is the bounding box at the press and N is that box with the grabbed edges moved;
// what is done with them depends on the kind.
void reshape(EditorState& state, const Gesture::Reshape& g, bool shift, Point p) {
    if (g.index >= state.doc.marks.size()) return;
    const Point t{p.x + g.grab.x, p.y + g.grab.y};
    const int32_t tx = round_i(t.x), ty = round_i(t.y);
    const Rect B = Mark::bounds(g.at_press, state.measure_text);
    const Rect N = move_edges(B, g.handle, tx, ty);
    Mark m = g.at_press;
    // Handle 0 is the first end and any other handle the second. With shift, the line snaps to an
    // angle around the end that stays.
    const auto end_point = [&](float& x1, float& y1, float& x2, float& y2) {
        if (g.handle == 0) {
            const Point q = shift ? snap_angle(x2, y2, t.x, t.y) : t;
            x1 = q.x, y1 = q.y;
        } else {
            const Point q = shift ? snap_angle(x1, y1, t.x, t.y) : t;
            x2 = q.x, y2 = q.y;
        }
    };
    const auto rescale = [&](std::vector<Point>& points) {
        // A perfectly level or upright stroke can have a side of 0, hence the minimum of 1 for the
        // divisors.
        const float bw = static_cast<float>(std::max(B.w, 1)), bh = static_cast<float>(std::max(B.h, 1));
        for (Point& q : points) {
            // Keeps each point's relative place in the box: with B from 10 and 20 wide, and N from
            // 10 and 40 wide, x = 15 becomes 10 + 5 * 40 / 20 = 20.
            q.x = static_cast<float>(N.x) + (q.x - static_cast<float>(B.x)) * static_cast<float>(N.w) / bw;
            q.y = static_cast<float>(N.y) + (q.y - static_cast<float>(B.y)) * static_cast<float>(N.h) / bh;
        }
    };
    const auto centre = [&](float& x, float& y, float& size) {
        x = static_cast<float>(N.x) + static_cast<float>(N.w) / 2;
        y = static_cast<float>(N.y) + static_cast<float>(N.h) / 2;
        // Round marks have one radius, taken from the shorter side: a 30x50 box gives 15. The
        // minimum of 4 keeps the mark large enough to grab again.
        size = std::max(static_cast<float>(std::min(N.w, N.h)) / 2, 4.0f);
    };
    std::visit(Overload{[&](Mark::Arrow& k) { end_point(k.x1, k.y1, k.x2, k.y2); },
                        [&](Mark::Line& k) { end_point(k.x1, k.y1, k.x2, k.y2); },
                        [&](Mark::Pen& k) { rescale(k.points); },
                        [&](Mark::Marker& k) { rescale(k.points); },
                        [&](Mark::Text& k) {
                            const float bh = static_cast<float>(std::max(B.h, 1));
                            // Only the height sets the text size, and the width follows from the
                            // letters. Stretching 30 to 60 turns size 24 into 48. Neither the
                            // wording nor the tail changes.
                            k.size = std::clamp(static_cast<float>(N.h) * k.size / bh, 6.0f, 400.0f);
                            k.x = static_cast<float>(N.x);
                            k.y = static_cast<float>(N.y);
                        },
                        [&](Mark::Step& k) { centre(k.x, k.y, k.size); },
                        [&](Mark::Stamp& k) { centre(k.x, k.y, k.size); },
                        [&](auto&) {
                            // These kinds move the edges of their own rect rather than of B.
                            if (Rect* r = own_rect(m)) *r = move_edges(*r, g.handle, tx, ty);
                        }},
               m.data);
    state.doc.marks[g.index] = std::move(m);
}

// Grows the mark that press_marks added last, so nothing may be appended to the list while a draw
// is under way.
void draw_last(EditorState& state, const Gesture::Draw& g, bool shift, Point p) {
    if (state.doc.marks.empty()) return;
    Mark& m = state.doc.marks.back();
    const auto line_end = [&](float& x2, float& y2) {
        const Point q = shift ? snap_angle(g.start.x, g.start.y, p.x, p.y) : p;
        x2 = q.x, y2 = q.y;
    };
    const auto add_point = [&](std::vector<Point>& pts) {
        // Points closer than 1.5 to the last kept one are dropped, so a slow hand does not pile up
        // points.
        if (pts.empty() || std::hypot(p.x - pts.back().x, p.y - pts.back().y) >= 1.5f) pts.push_back(p);
    };
    std::visit(Overload{[&](Mark::Arrow& k) { line_end(k.x2, k.y2); },
                        [&](Mark::Line& k) { line_end(k.x2, k.y2); },
                        [&](Mark::Pen& k) { add_point(k.points); },
                        [&](Mark::Marker& k) { add_point(k.points); },
                        [&](Mark::Text&) {},
                        [&](Mark::Step&) {},
                        [&](Mark::Stamp&) {},
                        [&](Mark::Image&) {},
                        [&](auto&) {
                            // Worked out from the press point each time, not from the previous
                            // rect, so shift can be pressed or let go during the drag.
                            if (Rect* r = own_rect(m)) *r = rect_from_drag(g.start.x, g.start.y, p.x, p.y, shift);
                        }},
               m.data);
}

// Tells whether a draw was hardly more than a click, so that release can drop the mark. Lines need
// a length of 3, strokes two points, and rects at least 3 on both sides.
bool too_small(const Mark& m) {
    if (const auto* a = m.as<Mark::Arrow>()) return std::hypot(a->x2 - a->x1, a->y2 - a->y1) < 3;
    if (const auto* l = m.as<Mark::Line>()) return std::hypot(l->x2 - l->x1, l->y2 - l->y1) < 3;
    if (const auto* p = m.as<Mark::Pen>()) return p->points.size() < 2;
    if (const auto* k = m.as<Mark::Marker>()) return k->points.size() < 2;
    // own_rect takes a mutable mark, but the rect is only read here, so the cast changes nothing.
    if (const Rect* r = own_rect(const_cast<Mark&>(m))) return r->w < 3 || r->h < 3;
    return false;
}

// Closes the gesture's undo step. The snapshot is emptied before the commit, so a second call does
// nothing.
void commit_press(EditorState& state) {
    if (!state.press_snapshot) return;
    EditSnapshot before = std::move(*state.press_snapshot);
    state.press_snapshot.reset();
    commit_undo(state, std::move(before));
}

// Removes a band of columns or rows from the picture and closes the gap. The longer pointer
// movement picks the direction, with a tie counting as columns. Cutting 30 to 50 from a width of
// 100 leaves 80, and new column 30 reads old column 50.
void finish_cut(EditorState& state, const Gesture::Cut& g) {
    EditDocument& doc = state.doc;
    const bool columns = std::abs(g.current.x - g.start.x) >= std::abs(g.current.y - g.start.y);
    const int64_t G = columns ? doc.image.width : doc.image.height;
    const float a = columns ? g.start.x : g.start.y, b = columns ? g.current.x : g.current.y;
    const int64_t lo = std::clamp<int64_t>(round_i(std::min(a, b)), 0, G);
    const int64_t hi = std::clamp<int64_t>(round_i(std::max(a, b)), 0, G);
    const int64_t n = hi - lo;
    // A band under 2 pixels counts as a slip, and one that covers the whole side would leave no
    // picture. Both drop the snapshot, so no undo step appears.
    if (n < 2 || n >= G) {
        state.press_snapshot.reset();
        return;
    }
    const uint32_t ow = doc.image.width, oh = doc.image.height;
    const uint32_t nw = columns ? ow - static_cast<uint32_t>(n) : ow;
    const uint32_t nh = columns ? oh : oh - static_cast<uint32_t>(n);
    Image cut = Image::create(nw, nh);
    for (uint32_t y = 0; y < nh; ++y) {
        const uint32_t sy = (!columns && y >= lo) ? y + static_cast<uint32_t>(n) : y;
        for (uint32_t x = 0; x < nw; ++x) {
            const uint32_t sx = (columns && x >= lo) ? x + static_cast<uint32_t>(n) : x;
            cut.pixels[size_t{y} * nw + x] = doc.image.pixels[size_t{sy} * ow + sx];
        }
    }
    // Marks that start at or beyond the band's far edge move with the pixels under them. Marks
    // that begin before that edge stay put, even where they overlap the band.
    for (Mark& m : doc.marks) {
        const Rect bb = Mark::bounds(m, state.measure_text);
        if (columns && bb.x >= hi) Mark::translate(m, -static_cast<float>(n), 0);
        if (!columns && bb.y >= hi) Mark::translate(m, 0, -static_cast<float>(n));
    }
    // The crop was given in the old picture's coordinates.
    doc.crop.reset();
    state.selection.reset();
    Image old = std::exchange(doc.image, std::move(cut));
    // The press snapshot comes from before the marks were moved and the crop cleared, so it is the
    // state to return to.
    EditSnapshot before = state.press_snapshot ? std::move(*state.press_snapshot) : snapshot_before(doc);
    state.press_snapshot.reset();
    push_picture_step(state, std::move(before), std::move(old));
}

}  // namespace

// Scales new marks with the picture, so they look alike on large ones: a shorter side of 2160
// gives 2. Anything up to 1080 gives 1.
float size_factor(const EditDocument& doc) {
    const float shorter = static_cast<float>(std::min(doc.image.width, doc.image.height));
    return std::max(1.0f, shorter / 1080.0f);
}

void press(EditorState& state, float x, float y, float tol) {
    const Point p{x, y};
    if (const auto index = state.text_edit) {
        const auto& marks = state.doc.marks;
        // Checked before finish_text_edit, while the index still refers to the text being edited.
        const bool hit = *index < marks.size() && Mark::hit_test(marks[*index], state.measure_text, x, y, tol);
        finish_text_edit(state);
        // With the Text tool, a press on the text being edited only ends the typing; otherwise it
        // would go on and reopen the same text.
        if (state.tool == Tool::Text && hit) return;
    }
    // Taken after the text edit is finished and before any tool acts, so the typing does not
    // become part of the new gesture's undo step.
    state.press_snapshot = snapshot_before(state.doc);
    state.gesture.reset();
    switch (state.tool) {
        case Tool::Eraser:
            state.gesture = Gesture::Erase{tol};
            // Erases at the press as well, so a click without movement works.
            erase_at(state, x, y, tol);
            return;
        case Tool::Cut:
            state.gesture = Gesture::Cut{p, p};
            return;
        case Tool::Fill: {
            // Filling is finished at the press and makes its own undo step, so the gesture
            // snapshot is not needed.
            state.press_snapshot.reset();
            auto& marks = state.doc.marks;
            // The topmost box or ellipse around the point takes the fill; if there is none, the
            // picture's own pixels are flooded.
            for (size_t i = marks.size(); i-- > 0;) {
                if (!fill_contains(marks[i], x, y)) continue;
                EditSnapshot before = snapshot_before(state.doc);
                if (auto* b = marks[i].as<Mark::Box>()) b->fill = state.style.color;
                if (auto* e = marks[i].as<Mark::Ellipse>()) e->fill = state.style.color;
                commit_undo(state, std::move(before));
                return;
            }
            flood_fill(state, x, y);
            return;
        }
        case Tool::Crop:
            press_crop(state, p, tol);
            return;
        default:
            press_marks(state, p, tol);
            return;
    }
}

// Applies the pointer position to the running gesture. Moves, reshapes and crop changes are
// computed from what was stored at the press plus the total distance, so repeated calls with the
// same point give the same result. Pen strokes and the eraser instead build on earlier calls.
void drag(EditorState& state, bool shift, float x, float y) {
    if (!state.gesture) return;
    const Point p{x, y};
    EditDocument& doc = state.doc;
    std::visit(
        Overload{
            [&](Gesture::Draw& g) { draw_last(state, g, shift, p); },
            [&](Gesture::Move& g) {
                if (g.index >= doc.marks.size()) return;
                Mark m = g.at_press;
                Mark::translate(m, p.x - g.press.x, p.y - g.press.y);
                doc.marks[g.index] = std::move(m);
            },
            [&](Gesture::Reshape& g) { reshape(state, g, shift, p); },
            [&](Gesture::NewCrop& g) {
                doc.crop = clip_to(rect_from_drag(g.start.x, g.start.y, p.x, p.y, shift),
                                   EditDocument::canvas_rect(doc, state.measure_text));
            },
            [&](Gesture::CropHandle& g) {
                doc.crop = clip_to(move_edges(g.crop, g.handle, round_i(p.x), round_i(p.y)),
                                   EditDocument::canvas_rect(doc, state.measure_text));
            },
            [&](Gesture::MoveCrop& g) {
                const Rect c = EditDocument::canvas_rect(doc, state.measure_text);
                const int64_t dx = round_i(p.x - g.press.x), dy = round_i(p.y - g.press.y);
                // The size is limited first, so the crop fits the canvas before its position is
                // clamped.
                const int64_t w = std::min(g.crop.w, c.w), h = std::min(g.crop.h, c.h);
                // Moving keeps the size and stops at the edge: a crop 40 wide at x = 50 on a
                // canvas from 0 to 100, moved by 30, ends at 60 and not at 80. The max keeps the
                // upper limit from falling below the lower one, which std::clamp requires.
                const int64_t nx = std::clamp<int64_t>(g.crop.x + dx, c.x, std::max<int64_t>(c.x, c.x + c.w - w));
                const int64_t ny = std::clamp<int64_t>(g.crop.y + dy, c.y, std::max<int64_t>(c.y, c.y + c.h - h));
                doc.crop = Rect{num::clamp_to<int32_t>(nx), num::clamp_to<int32_t>(ny), num::clamp_to<int32_t>(w),
                                num::clamp_to<int32_t>(h)};
            },
            [&](Gesture::Cut& g) { g.current = p; },
            [&](Gesture::Erase& g) { erase_at(state, x, y, g.tolerance); },
        },
        state.gesture->data);
}

// Runs drag once more, so the release point counts even if no move came before it, then ends the
// gesture by kind. This must happen while the gesture is still set, because drag works on
// state.gesture and a cut stores its end point there.
void release(EditorState& state, bool shift, float x, float y) {
    if (!state.gesture) return;
    drag(state, shift, x, y);
    Gesture g = std::move(*state.gesture);
    state.gesture.reset();
    EditDocument& doc = state.doc;
    if (g.as<Gesture::Draw>()) {
        // The dropped mark was the selected one, so the selection has to go with it.
        if (!doc.marks.empty() && too_small(doc.marks.back())) {
            doc.marks.pop_back();
            state.selection.reset();
        }
        commit_press(state);
    } else if (g.as<Gesture::NewCrop>() || g.as<Gesture::CropHandle>()) {
        // A crop under 4 pixels on a side, or one equal to the whole canvas, is stored as no crop.
        if (const auto c = doc.crop)
            if (c->w < 4 || c->h < 4 || *c == EditDocument::canvas_rect(doc, state.measure_text)) doc.crop.reset();
        commit_press(state);
    } else if (const auto* cut = g.as<Gesture::Cut>()) {
        // finish_cut uses up the press snapshot itself, so commit_press is not called here.
        finish_cut(state, *cut);
    } else {
        commit_press(state);
    }
}

}  // namespace editor
