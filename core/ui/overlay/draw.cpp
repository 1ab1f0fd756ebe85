#include "core/ui/overlay/draw.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <tuple>

#include "core/base/num.hpp"
#include "core/editor/editor_render.hpp"
#include "core/raster/font.hpp"
#include "core/ui/overlay/dim.hpp"
#include "core/ui/overlay/layout.hpp"
#include "core/ui/overlay/overlay.hpp"
#include "core/ui/screen_paint.hpp"

namespace draw {
namespace {

int32_t u(float n, float s) { return num::units(n, s); }

bool touches(const OverlayFrame& layout, PieceKind kind, Rect damage) {
    return std::any_of(layout.pieces.begin(), layout.pieces.end(),
                       [&](const OverlayPiece& p) { return p.kind == kind && intersect(p.rect, damage); });
}

// Quick marks are painted over their whole area into a scratch picture and
// only the damaged part is copied back: the rasteriser's results then never
// depend on where a damage rectangle cuts a shape.
void draw_quick_marks(Image& frame, const OverlayState& state, const OverlayFrame& layout, Color tint, Rect damage) {
    const EditorState& note = *state.note;
    const Rect frame_rect{0, 0, num::clamp_to<int32_t>(int64_t{frame.width}), num::clamp_to<int32_t>(int64_t{frame.height})};
    const std::optional<Rect> area = intersect(overlay::marks_area(state).value_or(state.note_origin), frame_rect);
    if (!area) return;
    const std::optional<Rect> copy = intersect(*area, damage);
    if (!copy) return;
    Image scratch = Image::create(static_cast<uint32_t>(area->w), static_cast<uint32_t>(area->h));
    // No hole is an empty one.
    const Rect hole = layout.target ? intersect(*layout.target, *area).value_or(Rect{}) : Rect{};
    const Image& shot = state.shot;
    for (int32_t y = 0; y < area->h; ++y) {
        const int64_t fy = int64_t{area->y} + y;
        for (int32_t x = 0; x < area->w; ++x) {
            const int64_t fx = int64_t{area->x} + x;
            if (fx >= shot.width || fy >= shot.height) continue;
            const Color p = shot.pixels[size_t(fy) * shot.width + size_t(fx)];
            const bool in_hole =
                fx >= hole.x && fx < int64_t{hole.x} + hole.w && fy >= hole.y && fy < int64_t{hole.y} + hole.h;
            scratch.pixels[size_t(y) * scratch.width + size_t(x)] = in_hole ? p : dim_pixel(p, tint);
        }
    }
    Canvas canvas{scratch, Transform::identity(), {area->x, area->y}, *area};
    const editor_render::View view{1.0f, static_cast<float>(state.note_origin.x),
                                   static_cast<float>(state.note_origin.y)};
    editor_render::paint_marks(canvas, &note.doc.image, note.doc.marks, 0, note.doc.marks.size(), view, *area,
                               note.text_edit);
    for (int32_t y = copy->y; y < copy->y + copy->h; ++y) {
        const uint32_t* from = scratch.pixels.data() + size_t(y - area->y) * scratch.width + size_t(copy->x - area->x);
        std::copy(from, from + copy->w, frame.pixels.data() + size_t(y) * frame.width + size_t(copy->x));
    }
}

// The frame's dashes start at multiples of the period in overlay coordinates,
// so any split of the frame into damage rectangles continues one pattern.
template <class Fill>
void dash_run(int64_t a, int64_t b, float d, float p, Fill fill) {
    if (a >= b) return;
    for (float k = std::floor(static_cast<float>(a) / p);; k += 1.0f) {
        const int64_t start = num::round_to<int64_t>(k * p);
        if (start >= b) break;
        const int64_t end = num::round_to<int64_t>(k * p + d);
        const int64_t c0 = std::max(start, a), c1 = std::min(end, b);
        if (c1 - c0 >= 1) fill(c0, c1 - c0);
    }
}

Rect rect64(int64_t x, int64_t y, int64_t w, int64_t h) {
    return {num::clamp_to<int32_t>(x), num::clamp_to<int32_t>(y), num::clamp_to<int32_t>(w), num::clamp_to<int32_t>(h)};
}

void draw_selection_frame(Canvas& canvas, const OverlayState& state, const Palette& palette, Rect target,
                          Rect visible) {
    const float s = state.scale;
    const int64_t t = std::max(u(2, s), 1);
    const int64_t x = target.x, y = target.y, w = target.w, h = target.h;
    canvas.fill_rect(rect64(x - t, y - t, w + 2 * t, t), palette.white);
    canvas.fill_rect(rect64(x - t, y + h, w + 2 * t, t), palette.white);
    canvas.fill_rect(rect64(x - t, y, t, h), palette.white);
    canvas.fill_rect(rect64(x + w, y, t, h), palette.white);

    const float d = std::max(4.0f * s, 1.0f), p = std::max(7.0f * s, 2.0f);
    dash_run(std::max<int64_t>(visible.x, x - t), std::min<int64_t>(int64_t{visible.x} + visible.w, x + w + t), d, p,
             [&](int64_t at, int64_t len) {
                 canvas.fill_rect(rect64(at, y - t, len, t), palette.danger);
                 canvas.fill_rect(rect64(at, y + h, len, t), palette.danger);
             });
    dash_run(std::max<int64_t>(visible.y, y - t), std::min<int64_t>(int64_t{visible.y} + visible.h, y + h + t), d, p,
             [&](int64_t at, int64_t len) {
                 canvas.fill_rect(rect64(x - t, at, t, len), palette.danger);
                 canvas.fill_rect(rect64(x + w, at, t, len), palette.danger);
             });

    if (state.phase != DragPhase::Dragging && state.phase != DragPhase::Selected) return;
    const float fx = static_cast<float>(target.x), fy = static_cast<float>(target.y);
    const float fw = static_cast<float>(target.w), fh = static_cast<float>(target.h);
    const Point points[] = {{fx, fy},           {fx + fw * 0.5f, fy},      {fx + fw, fy},      {fx + fw, fy + fh * 0.5f},
                            {fx + fw, fy + fh}, {fx + fw * 0.5f, fy + fh}, {fx, fy + fh},      {fx, fy + fh * 0.5f}};
    // A damage rectangle along one side meets only a few of the handles; the
    // others would be flattened only for the rasteriser to find them outside.
    const float reach = 6.75f * s + 2.0f;
    const auto meets = [&](const Point& pt) {
        return pt.x + reach > static_cast<float>(visible.x) &&
               pt.x - reach < static_cast<float>(int64_t{visible.x} + visible.w) &&
               pt.y + reach > static_cast<float>(visible.y) &&
               pt.y - reach < static_cast<float>(int64_t{visible.y} + visible.h);
    };
    for (const Point& pt : points) {
        if (!meets(pt)) continue;
        canvas.fill_circle(palette.handle_ring, pt.x, pt.y, 6.75f * s);
        canvas.fill_circle(palette.white, pt.x, pt.y, 5.25f * s);
    }
}

void draw_size_badge(Canvas& canvas, const OverlayState& state, const Palette& palette, Rect target) {
    const float s = state.scale;
    const Rect b = size_badge_rect(state, target);
    canvas.fill_round_rect(b, palette.badge, static_cast<float>(b.h) * 0.5f);
    const std::string text = std::to_string(target.w) + " x " + std::to_string(target.h);
    const float tw = font::embedded_font(FontId::Bold).text_width(text, 13.0f * s);
    canvas.draw_text(text, FontId::Bold, 0xFFFFFFFF,
                     static_cast<float>(b.x) + static_cast<float>(b.w) * 0.5f - tw * 0.5f,
                     static_cast<float>(b.y) + static_cast<float>(b.h) * 0.5f, 13.0f * s);
}

void draw_camera_bubble(Canvas& canvas, const OverlayState& state, const Palette& palette, Rect r) {
    const float s = state.scale;
    const float x = static_cast<float>(r.x), y = static_cast<float>(r.y);
    const float w = static_cast<float>(r.w), h = static_cast<float>(r.h);
    const float radius = std::min(10.0f * s, w * 0.25f);
    canvas.fill_round_rect(r, palette.badge, radius);
    const bool hot = state.camera_drag.has_value() || (state.tip.hovered && *state.tip.hovered == 28);
    Path outline;
    outline.add_round_rect(x + s, y + s, w - 2.0f * s, h - 2.0f * s, radius - s);
    canvas.stroke_path(outline, hot ? palette.danger : 0xFFFFFFFF, BlendMode::Normal,
                       {{}, 2.0f * s, LineCap::Round, LineJoin::Round});
    const float q = std::min(48.0f * s, w * 0.4f);
    canvas.draw_icon(48, 0xFFFFFFFF, x + (w - q) * 0.5f, y + (h - q) * 0.5f, q);
}

void draw_hint(Canvas& canvas, const OverlayState& state) {
    const float s = state.scale;
    const Rect row = options_row::bar_rect(state);
    const float size = 15.0f * s;
    const float tw = font::embedded_font(FontId::Regular).text_width(hint_text, size);
    const int32_t w = num::saturate<int32_t>(32.0f * s + tw), h = u(36, s);
    const Rect pill{row.x + (row.w - w) / 2, row.y + row.h + u(12, s), w, h};
    canvas.fill_round_rect(pill, 0xB0000000, static_cast<float>(h) * 0.5f);
    canvas.draw_text(hint_text, FontId::Regular, 0xFFFFFFFF,
                     static_cast<float>(pill.x) + (static_cast<float>(w) - tw) * 0.5f,
                     static_cast<float>(pill.y) + static_cast<float>(h) * 0.5f, size);
}

void draw_countdown(Canvas& canvas, const OverlayState& state) {
    const uint64_t start = *state.countdown_start;
    const uint64_t elapsed = state.now_ms >= start ? state.now_ms - start : 0;
    const uint32_t n = 3 - static_cast<uint32_t>(std::min<uint64_t>(elapsed / 1000, 2));
    const Rect& sel = state.selection;
    const int32_t side = std::clamp(num::saturate<int32_t>(0.6f * static_cast<float>(std::min(sel.w, sel.h))), 1,
                                    std::max(1, u(220, state.scale)));
    const Rect square{sel.x + sel.w / 2 - side / 2, sel.y + sel.h / 2 - side / 2, side, side};
    screens::draw_countdown_badge(canvas, square, n, 0xB0000000, 0xFFFFFFFF);
}

// The parts of a that lie outside b, as up to four strips.
void add_difference(std::vector<Rect>& out, Rect a, Rect b) {
    if (a.w < 1 || a.h < 1) return;
    const std::optional<Rect> common = intersect(a, b);
    if (!common) {
        out.push_back(a);
        return;
    }
    const Rect c = *common;
    if (c.y > a.y) out.push_back({a.x, a.y, a.w, c.y - a.y});
    if (c.y + c.h < a.y + a.h) out.push_back({a.x, c.y + c.h, a.w, a.y + a.h - c.y - c.h});
    if (c.x > a.x) out.push_back({a.x, c.y, c.x - a.x, c.h});
    if (c.x + c.w < a.x + a.w) out.push_back({c.x + c.w, c.y, a.x + a.w - c.x - c.w, c.h});
}

bool same_piece(const OverlayPiece& a, const OverlayPiece& b) {
    return a.kind == b.kind && a.rect == b.rect && a.key == b.key;
}

// The options row stays put while the pointer moves, and its card, shadows
// and buttons are the costliest part of a redraw after the background. What
// they make of the frame is kept from one redraw to the next, with the
// screenshot pixels under them, and copied in with the background while
// nothing they are drawn over or from has changed.
struct RowLayer {
    Rect rect;  // the row's piece, inside the frame and the screenshot
    // The row's card: clipped to a narrow frame, rows of other widths or
    // places have the same piece.
    Rect bar;
    std::string key;  // the piece's: which items are hovered, pressed, chosen
    std::optional<Rect> hole;
    Palette palette{};
    float scale = 0.0f;
    std::vector<uint32_t> under;   // the screenshot there
    std::vector<uint32_t> pixels;  // the frame there once the row is drawn
};

// Larger layers are drawn each time: keeping them would cost more memory
// than they save.
constexpr int64_t kMaxLayerPixels = 4194304;

std::optional<RowLayer>& row_layer() {
    thread_local std::optional<RowLayer> layer;
    return layer;
}

RowLayerStats& layer_stats() {
    thread_local RowLayerStats stats;
    return stats;
}

// Member by member: comparing the bytes would compare padding as well, and
// any float member by its bits (0 and -0 differ, a NaN equals itself).
// The binding lists every member, so a member added to Palette stops this
// from compiling until it is compared too.
bool same_palette(const Palette& a, const Palette& b) {
    const auto members = [](const Palette& p) {
        const auto& [background, panel, control, control_hover, control_pressed, border, text, text_secondary,
                     text_dim, accent, accent_hover, accent_soft, on_accent, alert, record, shadow, dim, danger,
                     near_black, neutral, badge, card_shadow, white, handle_ring, dark] = p;
        return std::tie(background, panel, control, control_hover, control_pressed, border, text, text_secondary,
                        text_dim, accent, accent_hover, accent_soft, on_accent, alert, record, shadow, dim, danger,
                        near_black, neutral, badge, card_shadow, white, handle_ring, dark);
    };
    return members(a) == members(b);
}

// Whether the screenshot's pixels under r are those in `under`, but for
// those under `covered`, which the row's card stores over whatever they are.
bool same_under(const Image& shot, Rect r, const std::vector<uint32_t>& under, std::optional<Rect> covered) {
    int64_t c0 = r.x, c1 = r.x, cy0 = 0, cy1 = 0;
    if (covered) {
        c0 = std::clamp<int64_t>(covered->x, r.x, int64_t{r.x} + r.w);
        c1 = std::clamp<int64_t>(int64_t{covered->x} + covered->w, c0, int64_t{r.x} + r.w);
        cy0 = covered->y;
        cy1 = int64_t{covered->y} + covered->h;
    }
    const auto same = [&](const uint32_t* a, const uint32_t* b, int64_t n) {
        return n <= 0 || std::memcmp(a, b, size_t(n) * sizeof(uint32_t)) == 0;
    };
    for (int32_t y = 0; y < r.h; ++y) {
        const uint32_t* row = shot.pixels.data() + size_t(r.y + y) * shot.width + size_t(r.x);
        const uint32_t* kept = under.data() + size_t(y) * size_t(r.w);
        const int64_t fy = int64_t{r.y} + y;
        if (fy >= cy0 && fy < cy1) {
            if (!same(row, kept, c0 - r.x) || !same(row + (c1 - r.x), kept + (c1 - r.x), int64_t{r.x} + r.w - c1))
                return false;
        } else if (!same(row, kept, r.w)) {
            return false;
        }
    }
    return true;
}

// Where a layer of the options row may stand in for drawing it: its piece,
// but for rows at its top or bottom that something drawn before it reaches
// (there it lies over that, which the layer cannot know), and only while the
// take bar, drawn with it, stays away. Those rows are drawn as usual.
struct RowPlan {
    Rect rect;
    std::vector<Rect> strips;  // the rest of the piece
    const OverlayPiece* piece = nullptr;
    std::optional<Rect> hole;
    bool hit = false;
};

std::optional<RowPlan> plan_row_layer(const OverlayState& state, const Palette& palette, const OverlayFrame& layout,
                                      Rect whole) {
    const auto piece = std::find_if(layout.pieces.begin(), layout.pieces.end(),
                                    [](const OverlayPiece& p) { return p.kind == PieceKind::OptionsRow; });
    if (piece == layout.pieces.end()) return std::nullopt;
    const std::optional<Rect> r = intersect(piece->rect, whole);
    if (!r || int64_t{r->x} + r->w > state.shot.width || int64_t{r->y} + r->h > state.shot.height ||
        int64_t{r->w} * r->h > kMaxLayerPixels)
        return std::nullopt;
    int64_t top = r->y, bottom = int64_t{r->y} + r->h;
    for (const OverlayPiece& p : layout.pieces) {
        const bool below = p.kind == PieceKind::QuickMarks || p.kind == PieceKind::Frame ||
                           p.kind == PieceKind::SizeBadge || p.kind == PieceKind::CameraBubble;
        if (p.kind == PieceKind::TakeBar && intersect(p.rect, *r)) return std::nullopt;
        if (!below || !intersect(p.rect, *r)) continue;
        const int64_t p0 = p.rect.y, p1 = int64_t{p.rect.y} + p.rect.h;
        if (p1 <= int64_t{r->y} + r->h / 2)
            top = std::max(top, p1);
        else if (p0 >= int64_t{r->y} + r->h / 2)
            bottom = std::min(bottom, p0);
        else
            return std::nullopt;
    }
    if (bottom - top < 1) return std::nullopt;
    RowPlan plan;
    plan.rect = Rect{r->x, int32_t(top), r->w, int32_t(bottom - top)};
    if (top > r->y) plan.strips.push_back({r->x, r->y, r->w, int32_t(top - r->y)});
    if (bottom < int64_t{r->y} + r->h)
        plan.strips.push_back({r->x, int32_t(bottom), r->w, int32_t(int64_t{r->y} + r->h - bottom)});
    plan.piece = &*piece;
    plan.hole = layout.target ? intersect(*layout.target, plan.rect) : std::nullopt;
    const std::optional<RowLayer>& kept = row_layer();
    plan.hit = kept && kept->rect == plan.rect && kept->bar == options_row::bar_rect(state) &&
               kept->key == piece->key && kept->hole == plan.hole &&
               kept->scale == state.scale && same_palette(kept->palette, palette) &&
               same_under(state.shot, plan.rect, kept->under, options_row_cover(state, palette));
    return plan;
}

// Keeps what the frame holds under the row's piece, just drawn whole.
void keep_row_layer(const OverlayState& state, const Image& frame, const Palette& palette, const RowPlan& plan) {
    std::optional<RowLayer>& kept = row_layer();
    if (!kept) kept.emplace();
    RowLayer& l = *kept;
    const Rect r = plan.rect;
    l.rect = r;
    l.bar = options_row::bar_rect(state);
    l.key = plan.piece->key;
    l.hole = plan.hole;
    l.palette = palette;
    l.scale = state.scale;
    ++layer_stats().kept;
    l.under.resize(size_t(r.w) * size_t(r.h));
    l.pixels.resize(l.under.size());
    for (int32_t y = 0; y < r.h; ++y) {
        const size_t at = size_t(y) * size_t(r.w);
        const uint32_t* shot_row = state.shot.pixels.data() + size_t(r.y + y) * state.shot.width + size_t(r.x);
        const uint32_t* frame_row = frame.pixels.data() + size_t(r.y + y) * frame.width + size_t(r.x);
        std::copy(shot_row, shot_row + r.w, l.under.begin() + std::ptrdiff_t(at));
        std::copy(frame_row, frame_row + r.w, l.pixels.begin() + std::ptrdiff_t(at));
    }
}

}  // namespace

void draw_body(const OverlayState& state, Image& frame, const Palette& palette, Rect damage,
               const OverlayFrame& layout) {
    const Rect whole{0, 0, num::clamp_to<int32_t>(int64_t{frame.width}), num::clamp_to<int32_t>(int64_t{frame.height})};
    const std::optional<Rect> visible = intersect(damage, whole);
    if (!visible) return;
    const Rect v = *visible;
    const auto hit = [&](PieceKind kind) { return touches(layout, kind, v); };
    const int32_t px = num::floor_to<int32_t>(state.pointer.x), py = num::floor_to<int32_t>(state.pointer.y);
    const bool loupe = !layout.pieces.empty() && hit(PieceKind::Loupe) &&
                       (state.phase == DragPhase::Hover || state.phase == DragPhase::Pressing ||
                        state.phase == DragPhase::Dragging) &&
                       px >= 0 && py >= 0 && std::cmp_less(px, state.shot.width) &&
                       std::cmp_less(py, state.shot.height) &&
                       !options_row::item_at(state, state.pointer.x, state.pointer.y).first;
    const bool panel = !layout.pieces.empty() && hit(PieceKind::QuickPanel);

    // The inside of an opaque card drawn here is stored over whatever lies
    // below, so the largest such part of the damage is not dimmed first.
    std::optional<Rect> keep;
    const auto consider = [&](std::optional<Rect> inside) {
        if (!inside || inside->w < 1 || inside->h < 1) return;
        const std::optional<Rect> part = intersect(*inside, v);
        const auto area = [](const Rect& r) { return int64_t{r.w} * r.h; };
        if (part && (!keep || area(*part) > area(*keep))) keep = part;
    };
    if (panel) consider(quick_panel_cover(state, palette));
    if (loupe) consider(loupe_cover(state, palette, px, py));
    const bool row = hit(PieceKind::OptionsRow), take = hit(PieceKind::TakeBar);
    std::optional<RowPlan> row_plan = row ? plan_row_layer(state, palette, layout, whole) : std::nullopt;
    std::optional<Layer> row_pixels;
    if (row_plan && row_plan->hit) {
        row_pixels = Layer{row_plan->rect, row_layer()->pixels.data()};
        ++layer_stats().used;
    }
    dim_background(frame, state.shot, damage, layout.target, palette.dim, keep, row_pixels);
    // A layer is kept only from a redraw that drew all of it over the background.
    if (row_plan && !row_plan->hit &&
        (intersect(row_plan->rect, v) != row_plan->rect || (keep && intersect(*keep, row_plan->rect))))
        row_plan.reset();

    Canvas canvas{frame, Transform::identity(), {0, 0}, damage};

    if (state.note && hit(PieceKind::QuickMarks)) draw_quick_marks(frame, state, layout, palette.dim, v);
    if (layout.target) {
        if (hit(PieceKind::Frame)) draw_selection_frame(canvas, state, palette, *layout.target, v);
        if (hit(PieceKind::SizeBadge)) draw_size_badge(canvas, state, palette, *layout.target);
    }
    if (layout.pieces.empty()) return;
    if (hit(PieceKind::CameraBubble)) {
        if (const auto cam = options_row::camera_item_rect(state)) draw_camera_bubble(canvas, state, palette, *cam);
    }
    if (row_plan && row_plan->hit) {
        for (const Rect& strip : row_plan->strips) {
            const std::optional<Rect> part = intersect(strip, v);
            if (!part) continue;
            Canvas clipped{frame, Transform::identity(), {0, 0}, *part};
            draw_options_row(clipped, state, palette, true, false);
        }
        if (take) draw_options_row(canvas, state, palette, false, take);
    } else if (row || take) {
        draw_options_row(canvas, state, palette, row, take);
        if (row_plan) keep_row_layer(state, frame, palette, *row_plan);
    }
    if (hit(PieceKind::RecBar)) draw_rec_bar(canvas, state, palette);
    if (panel) draw_quick_panel(canvas, state, palette);
    if (hit(PieceKind::Hint)) draw_hint(canvas, state);
    if (loupe) draw_loupe(canvas, state, palette, px, py);
    if (state.countdown_start && hit(PieceKind::Countdown)) draw_countdown(canvas, state);
    if (hit(PieceKind::Tip))
        widgets::draw_tip(canvas, state.tip.rect, state.tip.label, num::clamp_to<int32_t>(int64_t{layout.width}),
                          num::clamp_to<int32_t>(int64_t{layout.height}), state.scale, palette);
}

RowLayerStats row_layer_stats() { return layer_stats(); }

void forget_row_layer() { row_layer().reset(); }

void draw_overlay(const OverlayState& state, Image& frame, const Palette& palette) {
    if (frame.width == 0 || frame.height == 0) return;
    draw_overlay(state, frame, palette,
                 {Rect{0, 0, num::clamp_to<int32_t>(int64_t{frame.width}), num::clamp_to<int32_t>(int64_t{frame.height})}});
}

void draw_overlay(const OverlayState& state, Image& frame, const Palette& palette, const std::vector<Rect>& damage) {
    if (frame.width == 0 || frame.height == 0) return;
    const OverlayFrame layout = layout_frame(state, palette, frame.width, frame.height);
    for (const Rect& d : damage) draw_body(state, frame, palette, d, layout);
}

std::vector<Rect> changed_areas(const OverlayFrame& before, const OverlayFrame& after) {
    std::vector<Rect> out;
    const auto lacking = [&](const OverlayFrame& from, const OverlayFrame& other) {
        for (const OverlayPiece& p : from.pieces) {
            if (std::any_of(other.pieces.begin(), other.pieces.end(),
                            [&](const OverlayPiece& q) { return same_piece(p, q); }))
                continue;
            // An edge that only grew or shrank along its line changed where
            // the other does not reach; the other's own pass adds its part.
            const auto on_line = std::find_if(other.pieces.begin(), other.pieces.end(), [&](const OverlayPiece& q) {
                return p.run != PieceRun::None && q.run == p.run && q.kind == p.kind && q.key == p.key &&
                       (p.run == PieceRun::Across ? q.rect.y == p.rect.y && q.rect.h == p.rect.h
                                                  : q.rect.x == p.rect.x && q.rect.w == p.rect.w);
            });
            if (on_line != other.pieces.end())
                add_difference(out, p.rect, on_line->rect);
            else
                out.push_back(p.rect);
        }
    };
    lacking(before, after);
    lacking(after, before);
    if (before.target != after.target) {
        if (before.target && after.target) {
            add_difference(out, *before.target, *after.target);
            add_difference(out, *after.target, *before.target);
        } else {
            if (before.target) out.push_back(*before.target);
            if (after.target) out.push_back(*after.target);
        }
    }
    // Overlapping areas are joined when their bounding box holds no more
    // pixels than the two do apart, as for the old and new place of an element
    // that moved a little; a box over different elements would repaint the
    // space between them, and over a large frame it would be dimmed in
    // threads that cost more to start than the few rows they share.
    const auto area = [](const Rect& r) { return int64_t{r.w} * r.h; };
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 0; i < out.size() && !merged; ++i) {
            for (size_t j = i + 1; j < out.size() && !merged; ++j) {
                if (!intersect(out[i], out[j])) continue;
                const int64_t x0 = std::min(out[i].x, out[j].x), y0 = std::min(out[i].y, out[j].y);
                const int64_t x1 = std::max(int64_t{out[i].x} + out[i].w, int64_t{out[j].x} + out[j].w);
                const int64_t y1 = std::max(int64_t{out[i].y} + out[i].h, int64_t{out[j].y} + out[j].h);
                if ((x1 - x0) * (y1 - y0) > area(out[i]) + area(out[j])) continue;
                out[i] = rect64(x0, y0, x1 - x0, y1 - y0);
                out.erase(out.begin() + static_cast<std::ptrdiff_t>(j));
                merged = true;
            }
        }
    }
    if (before.width != after.width || before.height != after.height || before.palette.dark != after.palette.dark ||
        before.scale != after.scale)
        out = {Rect{0, 0, num::clamp_to<int32_t>(int64_t{std::max(before.width, after.width)}),
                    num::clamp_to<int32_t>(int64_t{std::max(before.height, after.height)})}};
    return out;
}

}  // namespace draw
