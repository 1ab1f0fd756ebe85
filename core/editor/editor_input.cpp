// The editor window's input entry: hover tips of the bar items, presses and
// releases on them, panning and zooming the view, the eyedropper, the size
// slider, and the pointer on the canvas for the tools.
#include <algorithm>
#include <cmath>

#include "core/base/num.hpp"
#include "core/editor/editor.hpp"
#include "core/editor/editor_bar.hpp"
#include "core/editor/editor_view.hpp"
#include "core/platform/event.hpp"

namespace editor {
namespace {

// The right and bottom edges are outside, so touching rects never both claim a pixel: x = 10 with
// w = 5 holds 10 to 14. A rect without width or height holds nothing.
bool holds(const Rect& r, int64_t x, int64_t y) {
    return r.x <= x && x < int64_t{r.x} + r.w && r.y <= y && y < int64_t{r.y} + r.h;
}

std::optional<uint32_t> item_at(const EditorState& state, float x, float y) {
    const auto items = editor_view::hover_items(state);
    const int64_t fx = num::floor_to<int32_t>(x), fy = num::floor_to<int32_t>(y);
    // Searches from the end, so where items overlap the later one wins.
    for (size_t i = items.size(); i-- > 0;)
        if (holds(items[i].rect, fx, fy)) return items[i].id;
    return std::nullopt;
}

// The area starts at the bar's right edge, shares its top and bottom, and gives up 148 scaled
// units on the right while the strip is open.
bool in_canvas_area(const EditorState& state, float x, float y) {
    const Rect bar = editor_view::layout_bar(state);
    const int64_t x0 = int64_t{bar.x} + bar.w;
    const int64_t x1 = int64_t{state.window_w} - (state.strip_open ? num::units(148, state.scale) : 0);
    const int64_t fx = num::floor_to<int32_t>(x), fy = num::floor_to<int32_t>(y);
    return x0 <= fx && fx < x1 && bar.y <= fy && fy < int64_t{bar.y} + bar.h;
}

// Undoes the view's offset and zoom: with offset 100 and zoom 2, window x 300 is picture x 100.
// The result may lie outside the picture.
Point picture_point(const EditorState& s, float x, float y) {
    return {(x - s.offset_x) / s.zoom, (y - s.offset_y) / s.zoom};
}

void slide_size(EditorState& s, float x) {
    const auto rows = editor_bar::layout_rows(s.window_w, s.window_h, s.picked_color.has_value(), s.scale);
    const Rect box = editor_bar::size_box(rows, s.scale);
    const float u = 10 * s.scale;
    // The track is inset by u at both ends, and the lower bound of 1 avoids dividing by zero in a
    // narrow box. At scale 1, in a box 200 wide, a press 70 from its left gives 60 / 180, which
    // becomes size 4.
    const float v = std::clamp((x - static_cast<float>(box.x) - u) / std::max(static_cast<float>(box.w) - 2 * u, 1.0f),
                               0.0f, 1.0f);
    s.style.size = static_cast<uint32_t>(std::clamp(num::round_to<int32_t>(9 * v + 1), 1, 10));
    apply_style(s, false, true);
}

void set_color(EditorState& s, Color c) {
    s.style.color = c;
    apply_style(s, true, false);
}

EditorResult pointer_down(EditorState& s, const Event& e, const PointerPayload& p) {
    // Tested before the items, so a pan can start anywhere in the window.
    if (e.sub == 2 || (e.sub == 0 && s.space_held)) {
        // Starting from whole offsets and adding whole distances in pointer_move keeps the offsets
        // whole during the pan.
        s.offset_x = num::round_half_away(s.offset_x);
        s.offset_y = num::round_half_away(s.offset_y);
        s.pan = PanStart{{p.x, p.y}, s.zoom, s.offset_x, s.offset_y};
        return redraw;
    }
    if (e.sub != 0) return nothing;
    // Items come before the canvas. The slider, swatches, saved looks and eyedropper act on the
    // press; pointer_up passes an id to run_action if the release is on the same item.
    if (const auto id = item_at(s, p.x, p.y)) {
        s.tip.pressed_item = *id;
        s.tip.shown = false;
        s.tip.label.clear();
        if (*id == 300) {
            s.size_drag = true;
            slide_size(s, p.x);
        } else if (*id >= 200 && *id <= 207) {
            set_color(s, editor_bar::SWATCH_COLORS[*id - 200]);
        } else if (*id >= 600 && *id <= 606) {
            saved_look_action(s, *id);
        } else if (*id == 307) {
            s.eyedropper = !s.eyedropper;
        } else if (*id == 308) {
            if (s.picked_color) set_color(s, *s.picked_color);
        }
        return redraw;
    }
    s.tip.pressed_item.reset();
    s.tip.shown = false;
    s.tip.label.clear();
    if (!in_canvas_area(s, p.x, p.y)) return nothing;
    const Point q = picture_point(s, p.x, p.y);
    if (s.eyedropper) {
        const Image& img = s.doc.image;
        // The bounds are tested before the casts to unsigned. A press outside the picture leaves
        // the eyedropper on for another try.
        if (q.x >= 0 && q.y >= 0 && q.x < static_cast<float>(img.width) && q.y < static_cast<float>(img.height)) {
            // The top byte is forced to full, so 0x80102030 is picked as 0xFF102030.
            const Color c = img.get(static_cast<uint32_t>(q.x), static_cast<uint32_t>(q.y)) | 0xFF000000u;
            set_color(s, c);
            s.picked_color = c;
            s.eyedropper = false;
        }
        return redraw;
    }
    // The last argument is 6 scaled window pixels in picture units, so at scale 1 and zoom 2 it is
    // 3.
    press(s, q.x, q.y, s.scale * 6 / s.zoom);
    return redraw;
}

EditorResult pointer_move(EditorState& s, const PointerPayload& p, uint64_t now_ms) {
    s.pointer = {p.x, p.y};
    s.shift_held = p.mods.shift != 0;
    const bool tip_changed = s.tip.update(editor_view::hover_items(s), now_ms, p.x, p.y);
    bool acted = true;
    if (s.size_drag) {
        slide_size(s, p.x);
    } else if (s.pan) {
        s.zoom = s.pan->zoom;
        // Measured from where the pan began, not from the previous move, so rounding errors do not
        // add up.
        s.offset_x = num::round_half_away(p.x - s.pan->point.x) + s.pan->offset_x;
        s.offset_y = num::round_half_away(p.y - s.pan->point.y) + s.pan->offset_y;
        s.fitted = false;
    } else if (s.gesture) {
        const Point q = picture_point(s, p.x, p.y);
        drag(s, p.mods.shift != 0, q.x, q.y);
    } else {
        acted = false;
    }
    return tip_changed || acted ? redraw : nothing;
}

EditorResult pointer_up(EditorState& s, const Event& e, const PointerPayload& p) {
    if (s.pan) {
        if (e.sub == 1) return nothing;
        s.pan.reset();
        return redraw;
    }
    if (e.sub != 0) return nothing;
    if (s.size_drag) {
        s.size_drag = false;
        s.tip.pressed_item.reset();
        return redraw;
    }
    if (!s.gesture) {
        // The pressed item is cleared whatever happens next. Equality with a set `pressed` also
        // means `id` holds a value, so it can be dereferenced.
        const auto pressed = std::exchange(s.tip.pressed_item, std::nullopt);
        const auto id = item_at(s, p.x, p.y);
        if (pressed && id == pressed) return run_action(s, *id);
        return redraw;
    }
    const Point q = picture_point(s, p.x, p.y);
    release(s, p.mods.shift != 0, q.x, q.y);
    // Applies only while the view is still fitted; panning and scrolling clear that flag.
    if (s.fitted) fit_view(s);
    s.tip.pressed_item.reset();
    return redraw;
}

EditorResult scroll(EditorState& s, const ScrollPayload& p) {
    if (p.mods.primary) {
        const float z = std::clamp(s.zoom * std::pow(1.15f, p.dy), 0.05f, 16.0f);
        // Keeps the picture point under the pointer still. With the pointer at 300, offset 100 and
        // zoom going from 1 to 2, the offset becomes -100 and the point stays 200. Both lines need
        // the old zoom, so it is replaced last.
        s.offset_x = p.x - z * (p.x - s.offset_x) / s.zoom;
        s.offset_y = p.y - z * (p.y - s.offset_y) / s.zoom;
        s.zoom = z;
    } else if (p.mods.shift) {
        s.offset_x += 48 * s.scale * p.dy;
    } else {
        s.offset_x -= 48 * s.scale * p.dx;
        s.offset_y += 48 * s.scale * p.dy;
    }
    s.fitted = false;
    return redraw;
}

}  // namespace

// An event whose payload does not match its kind yields a null pointer here and is ignored.
EditorResult handle_event(EditorState& s, const Event& e, uint64_t now_ms) {
    EditorResult r = nothing;
    switch (e.kind) {
        case EventKind::PointerDown:
            if (const auto* p = e.pointer()) r = pointer_down(s, e, *p);
            break;
        case EventKind::PointerMove:
            if (const auto* p = e.pointer()) r = pointer_move(s, *p, now_ms);
            break;
        case EventKind::PointerUp:
            if (const auto* p = e.pointer()) r = pointer_up(s, e, *p);
            break;
        case EventKind::Scroll:
            if (const auto* p = e.scroll()) r = scroll(s, *p);
            break;
        case EventKind::Key:
            if (const auto* k = e.key()) {
                // Outside a text edit Space is the pan modifier, so its press and release both
                // count; other keys act on the press alone.
                if (k->key.kind == KeyKind::Space && !s.text_edit) {
                    s.space_held = e.sub != 0;
                    r = redraw;
                } else if (e.sub != 0) {
                    r = handle_key(s, k->key, k->mods.primary != 0, k->mods.shift != 0);
                }
            }
            break;
        case EventKind::Text:
            if (const auto* t = e.text()) r = handle_text(s, *t);
            break;
        case EventKind::Resize:
            if (const auto* z = e.size()) {
                s.window_w = z->width;
                s.window_h = z->height;
                // A scale that is not finite or not positive falls back to 1, which keeps it from
                // spoiling the layout and slider arithmetic.
                s.scale = std::isfinite(z->scale) && z->scale > 0 ? std::clamp(z->scale, 0.5f, 4.0f) : 1.0f;
                if (s.fitted) fit_view(s);
                r = redraw;
            }
            break;
        case EventKind::Timer:
            if (s.text_action == 0 || s.text_action == 1) {
                // Setting 2 marks the action as taken, so the next timer does not run it again. A
                // waiting action goes before a due tip.
                const uint8_t waiting = std::exchange(s.text_action, uint8_t{2});
                r = {EditorOutcome::TextActionRun, waiting};
            } else if (s.tip.show_if_due(now_ms)) {
                r = redraw;
            }
            break;
        default:
            break;
    }
    // Handlers need not set the flag themselves: any outcome other than Nothing asks for a redraw
    // here.
    if (r.outcome != EditorOutcome::Nothing) s.redraw = true;
    return r;
}

}  // namespace editor
