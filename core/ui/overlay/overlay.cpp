/*
 * Runs the capture overlay as a state machine: handle_event takes one input event and the time,
 * changes OverlayState and returns the action for the caller to carry out. The phase goes from
 * Hover through Pressing and Dragging to Selected, and through Moving while a selection is
 * dragged. A running countdown gets events before anything else, and a camera drag or a quick mark
 * gets pointer moves before the selection does. Captures use the selection clipped to the
 * screenshot and store it as last_area. Rectangle sums are made in 64 bits and clamped back to 32.
 */
#include "core/ui/overlay/overlay.hpp"

#include <algorithm>
#include <cmath>

#include "core/base/num.hpp"
#include "core/editor/render_picture.hpp"
#include "core/ui/overlay/layout.hpp"
#include "core/ui/overlay/note.hpp"

namespace {

// Rounds down and not toward zero, so -0.5 becomes -1 and is not taken for pixel 0.
int32_t floor_px(float v) { return num::floor_to<int32_t>(v); }

using overlay::shot_h;
using overlay::shot_w;

// The common part of two rectangles. Ones that only touch or lie apart give a rectangle of zero
// size, which is_empty catches, so callers need no separate result for "no overlap".
Rect clipped(Rect a, Rect b) {
    const int64_t x0 = std::max<int64_t>(a.x, b.x), y0 = std::max<int64_t>(a.y, b.y);
    const int64_t x1 = std::min<int64_t>(int64_t{a.x} + a.w, int64_t{b.x} + b.w);
    const int64_t y1 = std::min<int64_t>(int64_t{a.y} + a.h, int64_t{b.y} + b.h);
    if (x1 <= x0 || y1 <= y0) return {num::clamp_to<int32_t>(x0), num::clamp_to<int32_t>(y0), 0, 0};
    return {num::clamp_to<int32_t>(x0), num::clamp_to<int32_t>(y0), num::clamp_to<int32_t>(x1 - x0),
            num::clamp_to<int32_t>(y1 - y0)};
}

bool is_empty(Rect r) { return r.w < 1 || r.h < 1; }

// The right and bottom edges are outside: a rectangle at x 10 with width 5 holds 10 to 14.
// Neighbouring rectangles thus never share a pixel.
bool holds(Rect r, int32_t x, int32_t y) {
    return x >= r.x && y >= r.y && int64_t{x} < int64_t{r.x} + r.w && int64_t{y} < int64_t{r.y} + r.h;
}

// Both the option items 1 to 4 and the number keys 1 to 4 come through here, so they choose the
// same kinds.
CaptureKind kind_of_choice(uint32_t n) {
    switch (n) {
        case 2: return CaptureKind::Scroll;
        case 3: return CaptureKind::Video;
        case 4: return CaptureKind::Gif;
        default: return CaptureKind::Image;
    }
}

bool is_recording(CaptureKind k) { return k == CaptureKind::Video || k == CaptureKind::Gif; }

// Uses now_ms as handle_event stored it for the current event. The camera drag is dropped because
// countdown_event ignores the pointer release that would have ended it.
void start_countdown(OverlayState& state) {
    state.countdown_start = state.now_ms;
    state.camera_drag.reset();
}

void release_tip_press(HoverTip& tip) {
    tip.pressed_item.reset();
    tip.shown = false;
    tip.label.clear();
}

uint32_t upper_ascii(uint32_t c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

// c must be a capital letter, since the key's code is raised to upper case before the comparison.
bool is_char(const Key& key, char c) { return key.kind == KeyKind::Char && upper_ascii(key.code) == uint32_t(c); }

bool text_editing(const OverlayState& state) { return state.note && state.note->text_edit.has_value(); }

// Goes back one step: an unfinished drag returns to Hover and a move puts the old rectangle back.
// In the other phases, Selected included, it closes the overlay.
OverlayAction escape(OverlayState& state) {
    switch (state.phase) {
        case DragPhase::Pressing:
        case DragPhase::Dragging:
            state.phase = DragPhase::Hover;
            return OverlayAction::redraw();
        case DragPhase::Moving:
            state.selection = state.move_start;
            state.phase = DragPhase::Selected;
            return OverlayAction::redraw();
        default: return OverlayAction::close();
    }
}

// A size limited to the screenshot and an origin kept inside it.
Rect keep_inside(Rect r, int32_t W, int32_t H) { return overlay::clamp_into(r, {0, 0, W, H}); }

// Moves the selection, or with Shift changes its size at the right and bottom edges. Callers make
// sure that the phase is Selected.
OverlayAction arrow_key(OverlayState& state, KeyKind kind, Mods mods) {
    const int32_t d = mods.primary ? 10 : 1;
    int32_t dx = 0, dy = 0;
    if (kind == KeyKind::Left) dx = -d;
    if (kind == KeyKind::Right) dx = d;
    if (kind == KeyKind::Up) dy = -d;
    if (kind == KeyKind::Down) dy = d;
    const int32_t W = shot_w(state), H = shot_h(state);
    Rect r = state.selection;
    if (!mods.shift) {
        r.w = std::min(r.w, W);
        r.h = std::min(r.h, H);
        r.x = num::clamp_to<int32_t>(int64_t{r.x} + dx);
        r.y = num::clamp_to<int32_t>(int64_t{r.y} + dy);
        state.selection = keep_inside(r, W, H);
    } else {
        r.w = std::max(1, num::clamp_to<int32_t>(int64_t{r.w} + dx));
        r.h = std::max(1, num::clamp_to<int32_t>(int64_t{r.h} + dy));
        // Growth past the edge is cut off and does not shift the origin: in a screenshot 100 wide,
        // x 90 and width 10 stay as they are when Right is pressed.
        state.selection = clipped(r, {0, 0, W, H});
    }
    return OverlayAction::redraw();
}

OverlayAction take_button(OverlayState& state, uint32_t id) {
    const CaptureKind previous = state.kind;
    state.kind = id == 10 ? CaptureKind::Image : id == 11 ? CaptureKind::Video : CaptureKind::Gif;
    // On a finished selection, the change from Image to a recording kind only switches the kind. A
    // second press finds a recording kind in previous and goes on to finish_selection.
    if (state.phase == DragPhase::Selected && previous == CaptureKind::Image && state.kind != CaptureKind::Image)
        return OverlayAction::redraw();
    const Rect c = state.clipped_selection();
    if (is_empty(c)) return OverlayAction::nothing();
    if (state.kind == CaptureKind::Image) {
        state.last_area = c;
        return OverlayAction::capture(c, state.kind);
    }
    return overlay::finish_selection(state);
}

OverlayAction left_press(OverlayState& state, float x, float y) {
    // Controls are tested first, and every path in the block below returns, so a press on one
    // never starts a drag or a mark.
    const auto [found, id] = options_row::item_at(state, x, y);
    if (found) {
        state.tip.pressed_item = id;
        state.tip.shown = false;
        state.tip.label.clear();
        if (id >= 1 && id <= 4) {
            state.kind = kind_of_choice(id);
            return OverlayAction::redraw();
        }
        switch (id) {
            case 5:
                if (!state.last_area) return OverlayAction::nothing();
                // last_area is fitted to the present screenshot by moving it inside, which keeps
                // its size where there is room.
                state.selection = overlay::clamp_into(*state.last_area, {0, 0, shot_w(state), shot_h(state)});
                return overlay::finish_selection(state);
            case 6: return OverlayAction::delay(3000, state.kind);
            case 7: return OverlayAction::delay(5000, state.kind);
            case 8: return OverlayAction::delay(10000, state.kind);
            case 10:
            case 11:
            case 12: return take_button(state, id);
            case 20: state.rec.mic = !state.rec.mic; return OverlayAction::redraw();
            case 21:
                state.rec.mic_device = overlay::next_device(state.rec.mic_device, state.mic_names);
                return OverlayAction::redraw();
            case 22: state.rec.system_audio = !state.rec.system_audio; return OverlayAction::redraw();
            case 23: state.rec.webcam = !state.rec.webcam; return OverlayAction::redraw();
            case 24:
                state.rec.webcam_device = overlay::next_device(state.rec.webcam_device, state.camera_names);
                return OverlayAction::redraw();
            case 25: state.rec.cursor = !state.rec.cursor; return OverlayAction::redraw();
            case 26:
                state.rec.quality = state.rec.quality == RecQuality::Standard30 ? RecQuality::Smooth60
                                                                                 : RecQuality::Standard30;
                return OverlayAction::redraw();
            case 27: state.rec.countdown = !state.rec.countdown; return OverlayAction::redraw();
            case 28: {
                // Stores where within the camera square the pointer took hold. Later moves
                // subtract this offset, so the square does not jump its corner to the pointer.
                const Rect b = overlay::camera_rect(state.selection, state.rec.webcam_pos);
                state.camera_drag = std::pair{num::clamp_to<int32_t>(int64_t{floor_px(x)} - b.x),
                                              num::clamp_to<int32_t>(int64_t{floor_px(y)} - b.y)};
                return OverlayAction::redraw();
            }
            default:
                if (id >= 40) return quick::panel_click(state, id).value_or(OverlayAction::nothing());
                return OverlayAction::nothing();
        }
    }
    const bool inside = holds(state.selection, floor_px(x), floor_px(y));
    if (state.phase == DragPhase::Selected && state.kind == CaptureKind::Image) {
        if (state.quick_tool != 255 && inside) return note::start_mark(state);
        // With marks present the selection must stay put: a note whose origin differs from the
        // selection is neither drawn on by start_mark nor rendered for copying.
        if (state.note_has_marks()) return OverlayAction::nothing();
    }
    // Both the distance that turns a press into a drag and the shift of a moved selection are
    // measured from this point.
    state.press_point = state.pointer;
    if (state.phase == DragPhase::Selected && inside) {
        state.phase = DragPhase::Moving;
        state.move_start = state.selection;
    } else {
        // Whether this becomes a click or a drag is not known yet; handle_move decides by
        // distance, and pointer_up treats what is still Pressing as a click.
        state.phase = DragPhase::Pressing;
    }
    return OverlayAction::redraw();
}

OverlayAction pointer_down(OverlayState& state, const Event& event) {
    const PointerPayload* p = event.pointer();
    if (!p) return OverlayAction::nothing();
    if (event.sub == 0) {
        state.pointer = {p->x, p->y};
        return left_press(state, p->x, p->y);
    }
    // Button 1 takes back one layer at each press: first the whole note if it has marks, then the
    // selection, and at last the overlay itself.
    if (event.sub != 1) return OverlayAction::nothing();
    state.pointer = {p->x, p->y};
    if (state.note_has_marks()) {
        state.note.reset();
        state.noting = false;
        ++state.note_version;
        return OverlayAction::redraw();
    }
    if (state.phase == DragPhase::Selected) {
        state.phase = DragPhase::Hover;
        return OverlayAction::redraw();
    }
    return OverlayAction::close();
}

OverlayAction pointer_up(OverlayState& state, const Event& event, uint64_t now_ms) {
    const PointerPayload* p = event.pointer();
    if (!p) return OverlayAction::nothing();
    const float x = p->x, y = p->y;
    // The camera drag ends here with snapping on, while the moves before it passed false, so the
    // square follows the pointer freely and goes to a corner only when let go.
    if (event.sub == 0 && state.camera_drag) {
        const auto [dx, dy] = *state.camera_drag;
        state.pointer = {x, y};
        state.rec.webcam_pos = overlay::camera_pos_at(state.selection, num::clamp_to<int32_t>(int64_t{floor_px(x)} - dx),
                                                      num::clamp_to<int32_t>(int64_t{floor_px(y)} - dy), true);
        state.camera_drag.reset();
        release_tip_press(state.tip);
        return OverlayAction::redraw();
    }
    // One last move brings the selection to the release point, even if no move event was sent for
    // that position.
    if (event.sub == 0 && (state.phase == DragPhase::Dragging || state.phase == DragPhase::Moving))
        overlay::handle_move(state, p->mods, now_ms, x, y);
    release_tip_press(state.tip);
    if (event.sub != 0) return OverlayAction::nothing();
    state.pointer = {x, y};
    const bool was_noting = state.noting;
    state.noting = false;
    if (was_noting && state.note) return note::release(state, x, y);
    switch (state.phase) {
        case DragPhase::Pressing: {
            // The pointer never went far enough for a drag, so this is a click on a window or
            // screen. As the phase is not Selected, finish_selection captures at once for Image
            // and Scroll but only selects the area for Video and Gif.
            state.phase = DragPhase::Hover;
            const std::optional<Rect> r = overlay::pick_under_pointer(state);
            if (!r) return OverlayAction::redraw();
            state.selection = *r;
            return overlay::finish_selection(state);
        }
        case DragPhase::Dragging:
            // A drag that ends less than 3 pixels wide or high leaves no selection: 40 x 2 goes
            // back to Hover.
            state.phase = state.selection.w >= 3 && state.selection.h >= 3 ? DragPhase::Selected : DragPhase::Hover;
            return OverlayAction::redraw();
        case DragPhase::Moving:
            // Selected must be set before finish_selection, which starts a recording only in that
            // phase. A release close to the press point counts as a click on the selection, so the
            // small shift made meanwhile is undone first.
            state.phase = DragPhase::Selected;
            if (std::hypot(x - state.press_point.x, y - state.press_point.y) >= overlay::drag_start_px)
                return OverlayAction::redraw();
            state.selection = state.move_start;
            return overlay::finish_selection(state);
        default: return OverlayAction::nothing();
    }
}

OverlayAction key_event(OverlayState& state, const Event& event) {
    const KeyPayload* k = event.key();
    if (!k || event.sub == 0) return OverlayAction::nothing();
    const Key& key = k->key;
    const Mods mods = k->mods;
    // While a text is open, all keys but the copy shortcut go to it, so that letters, digits and
    // Return do not set off the overlay's own shortcuts. The typed characters come separately, as
    // Text events.
    if (text_editing(state)) {
        if (is_char(key, 'C') && mods.primary) return overlay::copy_result(state);
        return note::typing_key(state, key, mods);
    }
    if (state.phase == DragPhase::Selected && state.kind == CaptureKind::Image) {
        const bool marks = state.note_has_marks();
        if (is_char(key, 'C') && mods.primary) return overlay::copy_result(state);
        // R and the arrow keys would change the selection, and then the marks would no longer
        // match it and be left out of the copy.
        if (is_char(key, 'R') && marks) return OverlayAction::nothing();
        if (is_char(key, 'Z') && mods.primary && state.note) return overlay::undo_redo(state, mods.shift != 0);
        // With marks, Return copies the marked picture; without them it falls through to
        // handle_key and captures the area.
        if (key.kind == KeyKind::Return && marks) return overlay::copy_result(state);
        const bool arrow = key.kind == KeyKind::Left || key.kind == KeyKind::Right || key.kind == KeyKind::Up ||
                           key.kind == KeyKind::Down;
        if (arrow && marks) return OverlayAction::nothing();
    }
    return overlay::handle_key(state, key, mods);
}

OverlayAction resize(OverlayState& state, const Event& event) {
    if (const SizePayload* s = event.size()) {
        state.window_w = s->width;
        state.window_h = s->height;
        state.scale = num::effective_scale(s->scale);
    }
    return OverlayAction::redraw();
}

// Called only while countdown_start is set. Any pointer press, or Escape, cancels and leaves the
// selection as it was; other keys, moves and text are swallowed so that the area cannot change
// before the capture.
OverlayAction countdown_event(OverlayState& state, const Event& event, uint64_t now_ms) {
    switch (event.kind) {
        case EventKind::PointerDown:
            state.countdown_start.reset();
            return OverlayAction::redraw();
        case EventKind::Key:
            if (event.sub != 0 && event.key() && event.key()->key.kind == KeyKind::Escape) {
                state.countdown_start.reset();
                return OverlayAction::redraw();
            }
            return OverlayAction::nothing();
        case EventKind::Resize: return resize(state, event);
        case EventKind::Timer: {
            const uint64_t start = *state.countdown_start;
            // The times are unsigned, so a clock reading before start would wrap to a huge value
            // and capture at once; it counts as 0 instead.
            const uint64_t elapsed = now_ms >= start ? now_ms - start : 0;
            if (elapsed < overlay::countdown_ms) return OverlayAction::redraw();
            // Must be cleared before returning, or later events would still be sent to the
            // countdown.
            state.countdown_start.reset();
            const Rect c = state.clipped_selection();
            state.last_area = c;
            return OverlayAction::capture(c, state.kind);
        }
        default: return OverlayAction::nothing();
    }
}

}  // namespace

// The part of the selection that lies on the screenshot, with zero size if there is none. A
// selection at x -20 with width 100 gives x 0 and width 80.
Rect OverlayState::clipped_selection() const {
    const int64_t x0 = std::max(selection.x, 0), y0 = std::max(selection.y, 0);
    const int64_t w = std::max<int64_t>(0, std::min<int64_t>(int64_t{selection.x} + selection.w, shot.width) - x0);
    const int64_t h = std::max<int64_t>(0, std::min<int64_t>(int64_t{selection.y} + selection.h, shot.height) - y0);
    return {static_cast<int32_t>(x0), static_cast<int32_t>(y0), num::clamp_to<int32_t>(w), num::clamp_to<int32_t>(h)};
}

namespace overlay {

OverlayAction handle_event(OverlayState& state, const Event& event, uint64_t now_ms) {
    // Stored before any handler runs, because start_countdown reads it from the state and gets no
    // time of its own.
    state.now_ms = now_ms;
    if (state.countdown_start) return countdown_event(state, event, now_ms);
    switch (event.kind) {
        case EventKind::PointerDown: return pointer_down(state, event);
        case EventKind::PointerMove: {
            const PointerPayload* p = event.pointer();
            if (!p) return OverlayAction::nothing();
            if (state.camera_drag) {
                const auto [dx, dy] = *state.camera_drag;
                state.pointer = {p->x, p->y};
                state.rec.webcam_pos =
                    camera_pos_at(state.selection, num::clamp_to<int32_t>(int64_t{floor_px(p->x)} - dx),
                                  num::clamp_to<int32_t>(int64_t{floor_px(p->y)} - dy), false);
                return OverlayAction::redraw();
            }
            return handle_move(state, p->mods, now_ms, p->x, p->y);
        }
        case EventKind::PointerUp: return pointer_up(state, event, now_ms);
        case EventKind::Key: return key_event(state, event);
        case EventKind::Text: {
            const TextPayload* t = event.text();
            if (!t || !state.note) return OverlayAction::nothing();
            return note::type(state, *t);
        }
        case EventKind::Resize: return resize(state, event);
        case EventKind::Timer:
            if (state.tip.show_if_due(now_ms)) return OverlayAction::redraw();
            return OverlayAction::nothing();
        default: return OverlayAction::nothing();
    }
}

OverlayAction handle_move(OverlayState& state, Mods mods, uint64_t now_ms, float x, float y) {
    state.pointer = {x, y};
    const auto items = options_row::hint_items(state);
    state.tip.update(items, now_ms, x, y);
    // A mark in progress takes the move and returns, so the selection stays still under it.
    if (state.noting && state.note) {
        note::drag(state, mods.shift != 0, x, y);
        return OverlayAction::redraw();
    }
    const int32_t W = shot_w(state), H = shot_h(state);
    if (state.phase == DragPhase::Pressing) {
        if (std::hypot(x - state.press_point.x, y - state.press_point.y) < drag_start_px)
            return OverlayAction::redraw();
        // There is no return here: the branch below runs in the same event and makes the first
        // rectangle at once.
        state.phase = DragPhase::Dragging;
    }
    if (state.phase == DragPhase::Dragging) {
        const int64_t ax = floor_px(state.press_point.x), ay = floor_px(state.press_point.y);
        int64_t bx = floor_px(x), by = floor_px(y);
        // With Shift the longer of the two distances is used on both axes, each in its own
        // direction. From (10, 10) to (50, 30), s is 40 and the corner goes to (50, 50). Clipping
        // comes afterwards, so a square that crosses the screenshot's edge is cut.
        if (mods.shift) {
            const int64_t s = std::max(std::abs(bx - ax), std::abs(by - ay));
            const auto sign = [](int64_t v) { return int64_t{(v > 0) - (v < 0)}; };
            bx = ax + sign(bx - ax) * s;
            by = ay + sign(by - ay) * s;
        }
        const Rect area{num::clamp_to<int32_t>(std::min(ax, bx)), num::clamp_to<int32_t>(std::min(ay, by)),
                        num::clamp_to<int32_t>(std::abs(bx - ax)), num::clamp_to<int32_t>(std::abs(by - ay))};
        state.selection = clipped(area, {0, 0, W, H});
    } else if (state.phase == DragPhase::Moving) {
        const int64_t dx = num::round_to<int32_t>(x - state.press_point.x);
        const int64_t dy = num::round_to<int32_t>(y - state.press_point.y);
        // Each move is worked out from the rectangle at the press, not from the last one. Rounding
        // does not add up, and a drag past the edge and back returns to the same place.
        Rect r = state.move_start;
        r.w = std::min(r.w, W);
        r.h = std::min(r.h, H);
        r.x = num::clamp_to<int32_t>(int64_t{r.x} + dx);
        r.y = num::clamp_to<int32_t>(int64_t{r.y} + dy);
        state.selection = keep_inside(r, W, H);
    }
    return OverlayAction::redraw();
}

// The keys that work without regard to a note. key_event filters out those that would clash with
// marks before it calls this; the quick panel's close button comes here directly as Escape.
OverlayAction handle_key(OverlayState& state, const Key& key, Mods mods) {
    const int32_t W = shot_w(state), H = shot_h(state);
    switch (key.kind) {
        case KeyKind::Char: {
            const uint32_t c = upper_ascii(key.code);
            if (c == 'R') {
                if (!state.last_area) return OverlayAction::nothing();
                Rect r = *state.last_area;
                r.w = std::min(r.w, W);
                r.h = std::min(r.h, H);
                state.selection = keep_inside(r, W, H);
                state.phase = DragPhase::Selected;
                return OverlayAction::redraw();
            }
            if (c >= '1' && c <= '4') {
                state.kind = kind_of_choice(c - '0');
                return OverlayAction::redraw();
            }
            return OverlayAction::nothing();
        }
        case KeyKind::Escape: return escape(state);
        case KeyKind::Return:
        case KeyKind::Space: {
            if (state.phase == DragPhase::Selected) {
                const Rect c = state.clipped_selection();
                if (is_empty(c)) return OverlayAction::nothing();
                if (is_recording(state.kind) && state.rec.countdown) {
                    start_countdown(state);
                    return OverlayAction::redraw();
                }
                state.last_area = c;
                return OverlayAction::capture(c, state.kind);
            }
            // Without a finished selection, the key acts on what the pointer is over, or on the
            // rectangle of a drag still under way.
            const std::optional<Rect> r = pick_under_pointer(state);
            if (!r) return OverlayAction::nothing();
            state.selection = *r;
            const Rect c = state.clipped_selection();
            if (is_empty(c)) return OverlayAction::nothing();
            if (!is_recording(state.kind)) {
                state.last_area = c;
                return OverlayAction::capture(c, state.kind);
            }
            // A recording does not start from a pick. The area becomes the selection first, and
            // the next Return or Space starts it.
            state.selection = c;
            state.phase = DragPhase::Selected;
            return OverlayAction::redraw();
        }
        case KeyKind::Left:
        case KeyKind::Right:
        case KeyKind::Up:
        case KeyKind::Down:
            if (state.phase != DragPhase::Selected) return OverlayAction::nothing();
            return arrow_key(state, key.kind, mods);
        default: return OverlayAction::nothing();
    }
}

// Image and Scroll are captured at once. Video and Gif take two calls: the first only makes the
// area the selection, and the second, with the phase Selected, starts the countdown or the
// capture.
OverlayAction finish_selection(OverlayState& state) {
    const Rect c = state.clipped_selection();
    if (is_empty(c)) return OverlayAction::nothing();
    if (!is_recording(state.kind)) {
        state.last_area = c;
        return OverlayAction::capture(c, state.kind);
    }
    if (state.phase != DragPhase::Selected) {
        state.selection = c;
        state.phase = DragPhase::Selected;
        return OverlayAction::redraw();
    }
    if (state.rec.countdown) {
        // last_area is left alone here; countdown_event sets it when the time is up, so a
        // cancelled countdown does not change it.
        start_countdown(state);
        return OverlayAction::redraw();
    }
    state.last_area = c;
    return OverlayAction::capture(c, state.kind);
}

std::optional<Rect> pick_under_pointer(const OverlayState& state) {
    if (state.phase == DragPhase::Dragging || state.phase == DragPhase::Moving || state.phase == DragPhase::Selected)
        return state.selection;
    const int32_t px = floor_px(state.pointer.x), py = floor_px(state.pointer.y);
    const int32_t W = shot_w(state), H = shot_h(state);
    if (px < 0 || py < 0 || px >= W || py >= H) return std::nullopt;
    // The first window in the list that holds the pixel wins, so the order of state.windows
    // decides between overlapping ones. Only the part on the screenshot is returned.
    for (const OverlayWindow& w : state.windows) {
        const Rect r = clipped(w.rect, {0, 0, W, H});
        if (!is_empty(r) && holds(r, px, py)) return r;
    }
    return layout::nearest_screen(state, px, py);
}

OverlayAction copy_result(OverlayState& state) {
    const Rect c = state.clipped_selection();
    if (is_empty(c)) return OverlayAction::nothing();
    state.last_area = c;
    // The marked picture can cover more than c, since marks may reach past the selection;
    // last_area still keeps the plain selection. Without marks to draw, the bare crop is copied.
    if (std::optional<Image> marked = render_annotated_selection(state)) return OverlayAction::copy(std::move(*marked));
    return OverlayAction::copy(state.shot.crop(c));
}

OverlayAction undo_redo(OverlayState& state, bool redo) {
    if (!state.note) return OverlayAction::nothing();
    editor::finish_text_edit(*state.note);
    const bool changed = redo ? editor::redo(*state.note) : editor::undo(*state.note);
    if (!changed) return OverlayAction::nothing();
    ++state.note_version;
    return OverlayAction::redraw();
}

std::optional<Image> render_annotated_selection(OverlayState& state) {
    // Marks count only while the note's origin equals the present selection; otherwise they would
    // be drawn over the wrong part of the screen.
    if (!state.note || state.note_origin != state.clipped_selection() || state.note->doc.marks.empty())
        return std::nullopt;
    editor::finish_text_edit(*state.note);
    // Checked again because ending the text edit can change the list of marks.
    if (state.note->doc.marks.empty()) return std::nullopt;
    const Rect area = marks_area(state).value_or(state.note_origin);
    EditDocument doc;
    doc.image = state.shot.crop(area);
    doc.look = state.note->doc.look;
    // Marks are placed relative to note_origin, but the new picture starts at area. With the note
    // at x 100 and the area at x 80, each mark moves 20 to the right.
    const float dx = static_cast<float>(int64_t{state.note_origin.x} - area.x);
    const float dy = static_cast<float>(int64_t{state.note_origin.y} - area.y);
    for (const Mark& m : state.note->doc.marks) {
        // The marks are cloned, so the note keeps its own positions and can still be edited or
        // undone after a copy.
        Mark copy = Mark::clone(m);
        Mark::translate(copy, dx, dy);
        doc.marks.push_back(std::move(copy));
    }
    return effects::render_picture(doc, state.note->measure_text, false);
}

// The area to copy: the selection joined with the room its marks need. That room is limited to the
// screen that holds most of the note, so marks do not pull in part of a neighbouring screen.
std::optional<Rect> marks_area(const OverlayState& state) {
    if (!state.note) return std::nullopt;
    Rect r = EditDocument::canvas_rect(state.note->doc, state.note->measure_text);
    // canvas_rect answers in the note's own coordinates, so its origin is shifted to screenshot
    // pixels before it is compared with screens.
    r.x = num::clamp_to<int32_t>(int64_t{r.x} + state.note_origin.x);
    r.y = num::clamp_to<int32_t>(int64_t{r.y} + state.note_origin.y);
    const Rect s = layout::screen_for_rect(state, state.note_origin);
    const Rect v = clipped(clipped(r, s), {0, 0, shot_w(state), shot_h(state)});
    const Rect o = state.note_origin;
    if (is_empty(v)) return o;
    // Joining with the selection means that the result is never smaller than it. A selection from
    // 100 to 300 and marks from 80 to 230 give 80 to 300, a width of 220.
    const int64_t x0 = std::min(o.x, v.x), y0 = std::min(o.y, v.y);
    const int64_t x1 = std::max(int64_t{o.x} + o.w, int64_t{v.x} + v.w);
    const int64_t y1 = std::max(int64_t{o.y} + o.h, int64_t{v.y} + v.h);
    return Rect{static_cast<int32_t>(x0), static_cast<int32_t>(y0), num::clamp_to<int32_t>(x1 - x0),
                num::clamp_to<int32_t>(y1 - y0)};
}

// The camera square in screenshot pixels. pos is in thousandths of the selection, so it keeps its
// relative place when the selection changes size. The side is 22% of the width but at most the
// height: 1000 x 500 gives 220, and 1000 x 100 gives 100.
Rect camera_rect(Rect sel, WebcamPos pos) {
    int64_t side = int64_t{sel.w} * 220 / 1000;
    side = std::min<int64_t>(side, sel.h);
    if (side < 2) side = 1;
    const Rect r{num::clamp_to<int32_t>(int64_t{sel.x} + int64_t{pos.x} * sel.w / 1000),
                 num::clamp_to<int32_t>(int64_t{sel.y} + int64_t{pos.y} * sel.h / 1000),
                 static_cast<int32_t>(side), static_cast<int32_t>(side)};
    return clamp_into(r, sel);
}

// The reverse of camera_rect: turns a corner in pixels into thousandths of the selection. The side
// must be worked out as it is there, or the limits below would not fit the square that is drawn.
WebcamPos camera_pos_at(Rect sel, int32_t x, int32_t y, bool snap) {
    int64_t side = int64_t{sel.w} * 220 / 1000;
    side = std::min<int64_t>(side, sel.h);
    if (side < 2) side = 1;
    const auto axis = [&](int64_t size, int64_t origin, int64_t p) -> std::pair<int64_t, int64_t> {
        if (size <= 0) return {0, 0};
        const int64_t free = size - std::min(size, side);
        // The largest position that keeps the square inside. For a width of 1000 and a side of
        // 220, free is 780 and so is max.
        const int64_t max = free * 1000 / size;
        return {std::clamp<int64_t>((p - origin) * 1000 / size, 0, max), max};
    };
    auto [px, max_x] = axis(sel.w, sel.x, x);
    auto [py, max_y] = axis(sel.h, sel.y, y);
    if (snap) {
        const auto target = [](int64_t v, int64_t max) {
            // The two resting places are 30 from either end of the range. With max 780 they are 30
            // and 750, and a value of 600 goes to 750, being 150 away from it. If max is under 30,
            // they become max and 0.
            const int64_t a = std::min<int64_t>(max, 30);
            const int64_t b = max < 30 ? 0 : max - 30;
            return std::abs(v - a) <= std::abs(v - b) ? a : b;
        };
        const int64_t tx = target(px, max_x), ty = target(py, max_y);
        // Both axes must be within 160 of their targets, so the square snaps into a corner and
        // never to one edge alone.
        if (std::abs(px - tx) <= 160 && std::abs(py - ty) <= 160) {
            px = tx;
            py = ty;
        }
    }
    return {static_cast<uint16_t>(std::clamp<int64_t>(px, 0, 65535)),
            static_cast<uint16_t>(std::clamp<int64_t>(py, 0, 65535))};
}

// Steps through the names and then back to none: with A and B the order is none, A, B, none. A
// current name that is no longer in the list leads to the first one.
std::optional<std::string> next_device(const std::optional<std::string>& current,
                                       const std::vector<std::string>& names) {
    if (names.empty()) return std::nullopt;
    if (!current) return names.front();
    const auto it = std::find(names.begin(), names.end(), *current);
    if (it == names.end()) return names.front();
    if (it + 1 == names.end()) return std::nullopt;
    return *(it + 1);
}

// Moves r inside b, where clipped would cut it: x 90 with width 20 in a span of 0 to 100 gives x
// 80 and width 20. The size is limited first, so max_x is never below b.x and the origin always
// has a valid place.
Rect clamp_into(Rect r, Rect b) {
    const int32_t w = std::min(r.w, b.w), h = std::min(r.h, b.h);
    const int64_t max_x = int64_t{b.x} + b.w - w, max_y = int64_t{b.y} + b.h - h;
    const int64_t x = std::max<int64_t>(b.x, std::min<int64_t>(r.x, max_x));
    const int64_t y = std::max<int64_t>(b.y, std::min<int64_t>(r.y, max_y));
    return {num::clamp_to<int32_t>(x), num::clamp_to<int32_t>(y), w, h};
}

}  // namespace overlay
