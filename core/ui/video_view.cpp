/*
 * Turns the input events of the video editor into changes of the session, and answers with an
 * action code plus a value, which is the time for a seek and otherwise 0. A press picks its target
 * and records a gesture in the session, pointer moves feed that gesture to drag, and the release
 * hands it to cut_by_drag. The gesture's v1, v2 and index mean different things in each mode, so
 * the code that starts a gesture and the code that reads it must agree. Undo snapshots are pushed
 * before the edit changes, and the release drops one that turned out needless. View positions
 * become frame pixels through fit_frame, while the time bar has its own pair of conversions.
 */
#include "core/ui/video_view.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/base/num.hpp"
#include "core/editor/editor_render.hpp"

namespace ui::video_view {

namespace {

// How close a press must come to a trim handle to take it.
constexpr float handle_reach = 24.0f;

// Left and top edges count as inside, right and bottom ones do not, so two rectangles that touch
// never both claim a point.
bool contains(const Rect& r, float x, float y) {
    return x >= static_cast<float>(r.x) && x < static_cast<float>(r.x) + static_cast<float>(r.w) &&
           y >= static_cast<float>(r.y) && y < static_cast<float>(r.y) + static_cast<float>(r.h);
}

// Times are unsigned: a plain subtraction below zero would wrap to a huge time, so this one stops
// at 0.
uint32_t sub_floor(uint32_t a, uint32_t b) { return a > b ? a - b : 0; }

// Adds in 64 bits and stops at the largest time instead of wrapping round to a small one.
uint32_t add_sat(uint32_t a, uint32_t b) { return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{a} + b, UINT32_MAX)); }

// The playhead is set here and also returned, so the session and the caller agree on the time.
std::pair<uint32_t, uint32_t> seek_to(VideoSession& s, uint32_t t) {
    s.playhead_ms = t;
    return {video_action::seek, t};
}

// Tests the targets in order of priority and returns at the first that takes the press, so moving
// a test changes which target wins where areas overlap.
std::pair<uint32_t, uint32_t> press(VideoSession& s, const VideoBarLayout& layout, float x, float y) {
    VideoEdit& e = s.edit;
    // end_text_edit stands first in the condition so that it runs on each press, wherever it
    // lands. A press on the picture that ended an edit does nothing more, unless the text tool is
    // on and may start the next text.
    if (s.end_text_edit() && contains(layout.frame_area, x, y) && s.tool != video_tool::text)
        return {video_action::redraw, 0};

    if (!s.is_gif()) {
        // An open size row swallows the next press: it closes whether or not a size was hit, and
        // nothing below it reacts.
        if (s.size_row_open) {
            s.size_row_open = false;
            for (size_t i = 0; i < layout.sizes.size(); ++i) {
                if (contains(layout.sizes[i], x, y)) {
                    // Holds the index of the chosen entry in the row, not a height in pixels.
                    s.out_height = static_cast<uint8_t>(i);
                    s.size_chosen = true;
                    return {video_action::size_chosen, 0};
                }
            }
            return {video_action::redraw, 0};
        }
        if (contains(layout.size_button, x, y)) {
            s.size_row_open = true;
            return {video_action::redraw, 0};
        }
    }
    if (contains(layout.done_button, x, y)) return {video_action::done, 0};
    for (size_t i = 0; i < layout.buttons.size(); ++i) {
        if (!contains(layout.buttons[i], x, y)) continue;
        const uint32_t code = s.run_command(i);
        // Only a seek carries a value, the playhead as it stands after the command ran.
        return {code, code == video_action::seek ? s.playhead_ms : 0};
    }

    // The time handles of the selected mark are taken in the strip of the time area above the
    // track. This must come before the test of the whole time area, which would make the same
    // press a seek, a trim or a cut.
    if (const std::optional<size_t> mark = s.selected_mark()) {
        const TimedMark& m = e.marks[*mark];
        const float reach = 2.0f * static_cast<float>(layout.track.h);
        const float ds = std::fabs(x - static_cast<float>(x_of_time(e, layout, m.start_ms)));
        const float de = std::fabs(x - static_cast<float>(x_of_time(e, layout, m.end_ms)));
        if (y >= static_cast<float>(layout.time_area.y) && y < static_cast<float>(layout.track.y) &&
            (ds <= reach || de <= reach)) {
            s.push_undo();
            // Flag 1 means the start handle and 0 the end; at equal distance the start wins. The
            // mark's index travels in v2 here, and drag reads it from there.
            s.drag = {video_drag::mark_time, static_cast<uint8_t>(ds <= de ? 1 : 0), 0, *mark, 0};
            return drag(s, layout, s.drag, x, y);
        }
    }

    if (contains(layout.time_area, x, y)) {
        if (s.tool == video_tool::cut) {
            // v1 keeps the time where the cut began. The edit stays untouched until the release,
            // so no undo snapshot is pushed yet.
            s.drag = {video_drag::cut_range, 0, time_at(e, layout, x), 0, 0};
            return {video_action::redraw, 0};
        }
        uint8_t mode = video_drag::seek;
        // The end handle is tested first and wins when both are in reach: with the start at x 100
        // and the end at 110, a press at 102 takes the end.
        if (std::fabs(x - static_cast<float>(x_of_time(e, layout, e.trim_end))) <= handle_reach)
            mode = video_drag::trim_end;
        else if (std::fabs(x - static_cast<float>(x_of_time(e, layout, e.trim_start))) <= handle_reach)
            mode = video_drag::trim_start;
        // A seek moves only the playhead, so it needs no snapshot, and cut_by_drag accordingly has
        // none to drop for it.
        if (mode != video_drag::seek) s.push_undo();
        s.drag = {mode, 0, 0, 0, 0};
        // Applied at once, so a press without any movement already moves the handle or the
        // playhead to the pointer.
        return drag(s, layout, s.drag, x, y);
    }

    if (contains(layout.frame_area, x, y)) {
        const auto [fx, fy] = to_frame_point(e.width, e.height, layout.frame_area, x, y);
        // A negative result means the press was not taken; otherwise it is the action code to
        // return. With the text tool on the press is always taken, so that tool never gets as far
        // as starting a box.
        const int32_t taken = ui::video_marks::hit_mark(s, layout.frame_area.w, layout.frame_area.h, fx, fy);
        if (taken >= 0) return {static_cast<uint32_t>(taken), 0};
        if (s.tool != video_tool::none) {
            // v1 and v2 hold the first corner in frame pixels, which cut_by_drag reads back as
            // signed numbers.
            s.drag = {video_drag::draw_box, 0, static_cast<uint32_t>(fx), static_cast<uint32_t>(fy), 0};
            return {video_action::redraw, 0};
        }
        const Fit fit = fit_frame(e.width, e.height, layout.frame_area);
        // The reach is 16 pixels in the view, turned into frame pixels: at scale 0.5 it becomes
        // 32.
        const auto tolerance = static_cast<int32_t>(std::trunc(16.0f / fit.scale));
        if (const auto found = ui::video_marks::hit_overlay(e.overlays, fx, fy, tolerance)) {
            const Rect r = e.overlays[*found].rect;
            s.push_undo();
            // Sums are made in 64 bits because position plus size could overflow 32 bits.
            const bool corner = std::abs(int64_t{r.x} + r.w - fx) <= tolerance &&
                                std::abs(int64_t{r.y} + r.h - fy) <= tolerance;
            if (corner)
                s.drag = {video_drag::resize_overlay, 0, static_cast<uint32_t>(fx), *found, *found};
            else
                s.drag = {video_drag::move_overlay, 0, static_cast<uint32_t>(fx - r.x),
                          static_cast<uint64_t>(static_cast<uint32_t>(fy - r.y)), *found};
            return {video_action::redraw, 0};
        }
        return {video_action::none, 0};
    }
    return {video_action::none, 0};
}

// Done and size answer 13 and 14, in the same numbering as the bar buttons, which are tested
// first.
std::optional<size_t> hover_at(const VideoBarLayout& layout, float x, float y) {
    for (size_t i = 0; i < layout.buttons.size(); ++i)
        if (contains(layout.buttons[i], x, y)) return i;
    if (contains(layout.done_button, x, y)) return 13;
    if (contains(layout.size_button, x, y)) return 14;
    return std::nullopt;
}

uint32_t key_down(VideoSession& s, const Event& event) {
    const KeyPayload* key = event.key();
    if (key == nullptr) return video_action::none;
    // An open text edit gets all keys, so Escape, Return or Space cannot close the window, finish
    // or run a command meanwhile.
    if (s.text_edit) return s.text_key(event) ? video_action::redraw : video_action::none;
    switch (key->key.kind) {
        case KeyKind::Char: {
            if (key->mods.primary == 0) return video_action::none;
            const uint32_t c = key->key.code | 0x20;  // ASCII letters in lower case
            if (c == 'c') return video_action::copy;
            if (c == 'v') return video_action::paste;
            if (c == 'z') return s.run_command(6);
            return video_action::none;
        }
        case KeyKind::Escape:
            // Escape works in two steps: the first puts the tool away, and only with no tool left
            // does it close.
            if (s.tool != video_tool::none) {
                s.tool = video_tool::none;
                return video_action::redraw;
            }
            return video_action::close;
        case KeyKind::Return:
            return video_action::done;
        case KeyKind::Delete:
        case KeyKind::ForwardDelete:
            if (s.selection_kind == 0) return video_action::none;
            return s.delete_selected() ? video_action::redraw : video_action::redraw;
        case KeyKind::Space:
            return s.run_command(0);
        default:
            return video_action::none;
    }
}

}  // namespace

// Scales by the smaller of the two ratios, so the whole frame fits, and centres it. A 1920x1080
// frame in a 960x600 area at the origin gets scale 0.5, is 960x540 in size and starts at (0, 30).
Fit fit_frame(uint32_t width, uint32_t height, Rect area) {
    const float W = static_cast<float>(std::max<uint32_t>(width, 1));
    const float H = static_cast<float>(std::max<uint32_t>(height, 1));
    const float a = static_cast<float>(area.w) / W, b = static_cast<float>(area.h) / H;
    float scale = std::isnan(b) ? a : std::min(a, b);
    // Written as a negated test so that NaN is caught too. An empty area also ends here, which
    // keeps the divisions by the scale finite.
    if (!(scale >= 0.001f)) scale = 0.001f;
    const auto fw = static_cast<int64_t>(std::trunc(W * scale));
    const auto fh = static_cast<int64_t>(std::trunc(H * scale));
    const int64_t x = int64_t{area.x} + (int64_t{area.w} - fw) / 2;
    const int64_t y = int64_t{area.y} + (int64_t{area.h} - fh) / 2;
    return {scale, static_cast<float>(x), static_cast<float>(y)};
}

// Undoes fit_frame and clamps to the frame, so a pointer beyond the picture counts as its nearest
// edge. The result may equal width or height, one past the last pixel. In the 960x600 example the
// point (480, 300) gives (960, 540).
std::pair<int32_t, int32_t> to_frame_point(uint32_t width, uint32_t height, Rect area, float x, float y) {
    const Fit fit = fit_frame(width, height, area);
    const float fx = std::clamp((x - fit.x) / fit.scale, 0.0f, static_cast<float>(width));
    const float fy = std::clamp((y - fit.y) / fit.scale, 0.0f, static_cast<float>(height));
    return {num::saturate<int32_t>(std::trunc(fx)), num::saturate<int32_t>(std::trunc(fy))};
}

uint32_t time_at(const VideoEdit& edit, const VideoBarLayout& layout, float x) {
    float f = (x - static_cast<float>(layout.track.x)) / static_cast<float>(layout.track.w);
    // A track of width 0 gives 0/0 when x is at its left edge; that NaN counts as the start. The
    // clamp pins positions left or right of the track to its ends.
    f = std::isnan(f) ? 0.0f : std::clamp(f, 0.0f, 1.0f);
    return num::round_to<uint32_t>(static_cast<float>(edit.duration_ms) * f);
}

// Inverse of time_at: with 10000 ms on a track 400 wide at x 100, 2500 ms gives 200. The time is
// not clamped, so one past the duration lands right of the track. A duration of 0 counts as 1 to
// avoid dividing by zero.
int32_t x_of_time(const VideoEdit& edit, const VideoBarLayout& layout, uint32_t t) {
    const double d = std::max<uint32_t>(edit.duration_ms, 1);
    return layout.track.x + num::round_to<int32_t>(static_cast<double>(layout.track.w) * t / d);
}

std::pair<uint32_t, uint32_t> handle_input(VideoSession& s, Rect view, float scale, const Event& event) {
    // While saving, all input is dropped, so the edit cannot change from here and a held gesture
    // stays as it is.
    if (s.saving != 0) return {video_action::none, 0};
    const VideoBarLayout layout = ui::video_bar::layout(view, scale);
    switch (event.kind) {
        case EventKind::PointerDown: {
            const PointerPayload* p = event.pointer();
            if (p == nullptr || event.sub != 0) return {video_action::none, 0};
            s.pointer = {p->x, p->y};
            return press(s, layout, p->x, p->y);
        }
        case EventKind::PointerMove: {
            const PointerPayload* p = event.pointer();
            if (p == nullptr) return {video_action::none, 0};
            s.pointer = {p->x, p->y};
            // A held gesture takes the move for itself; the hover state stays frozen until the
            // release.
            if (s.drag.mode != video_drag::none) return drag(s, layout, s.drag, p->x, p->y);
            const std::optional<size_t> hover = hover_at(layout, p->x, p->y);
            // Only a change of the hovered button asks for a redraw, so moving within one button
            // costs no painting.
            if (hover == s.hover) return {video_action::none, 0};
            s.hover = hover;
            return {video_action::redraw, 0};
        }
        case EventKind::PointerUp: {
            const PointerPayload* p = event.pointer();
            if (p == nullptr || event.sub != 0 || s.drag.mode == video_drag::none) return {video_action::none, 0};
            // Copied before the reset, because cut_by_drag still needs the values, while the
            // session must no longer count as dragging.
            const VideoGesture gesture = s.drag;
            s.drag = {};
            return {cut_by_drag(s, layout, gesture, p->x, p->y), 0};
        }
        case EventKind::Key:
            if (event.sub == 0) return {video_action::none, 0};
            {
                const uint32_t code = key_down(s, event);
                return {code, code == video_action::seek ? s.playhead_ms : 0};
            }
        case EventKind::Text:
            if (const TextPayload* text = event.text())
                return {s.type_text(*text) ? video_action::redraw : video_action::none, 0};
            return {video_action::none, 0};
        default:
            return {video_action::none, 0};
    }
}

// Applies the pointer's position to the edit while a gesture is held. The cut and box gestures
// fall to the default and merely redraw, as their work is done on release.
std::pair<uint32_t, uint32_t> drag(VideoSession& s, const VideoBarLayout& layout, const VideoGesture& g, float x,
                                   float y) {
    VideoEdit& e = s.edit;
    const uint32_t t = time_at(e, layout, x);
    switch (g.mode) {
        case video_drag::trim_start:
            // Leaves at least 500 ms before the end: with the end at 3000, a pointer at 2800 gives
            // 2500. An end below 500 gives 0.
            e.trim_start = std::min(t, sub_floor(e.trim_end, 500));
            return seek_to(s, e.trim_start);
        case video_drag::trim_end: {
            const uint32_t lo = add_sat(e.trim_start, 500);
            // std::clamp needs its lower bound not above the upper one, hence the max: near the
            // end of the video, start plus 500 can exceed the duration.
            e.trim_end = std::clamp(t, lo, std::max(e.duration_ms, lo));
            // The end is exclusive, so the playhead goes to the millisecond before it.
            return seek_to(s, sub_floor(e.trim_end, 1));
        }
        case video_drag::seek:
            return seek_to(s, std::min(t, sub_floor(e.duration_ms, 1)));
        case video_drag::move_overlay:
        case video_drag::resize_overlay: {
            // The index was stored at the press and may be stale by now, so it is checked again.
            if (g.index >= e.overlays.size()) return {video_action::redraw, 0};
            ImageOverlay& o = e.overlays[g.index];
            const auto [fx, fy] = to_frame_point(e.width, e.height, layout.frame_area, x, y);
            if (g.mode == video_drag::move_overlay) {
                o.rect.x = fx - static_cast<int32_t>(g.v1);
                o.rect.y = fy - static_cast<int32_t>(static_cast<uint32_t>(g.v2));
            } else {
                // The width follows the pointer and the height comes from the picture's own
                // proportions: a 400x300 image at width 200 becomes 150 high. The minimum also
                // covers a pointer left of the overlay.
                const int32_t w = std::max(fx - o.rect.x, 16);
                const float h = static_cast<float>(w) * static_cast<float>(o.image->height) /
                                static_cast<float>(std::max<uint32_t>(o.image->width, 1));
                o.rect.w = w;
                o.rect.h = std::max(num::round_to<int32_t>(h), 1);
            }
            return {video_action::redraw, 0};
        }
        case video_drag::move_mark: {
            if (g.index >= e.marks.size()) return {video_action::redraw, 0};
            const auto [fx, fy] = to_frame_point(e.width, e.height, layout.frame_area, x, y);
            // The mark moves by the step since the last event. The new position must be stored
            // back below, or each move would add the whole distance from the press again. The
            // store goes to the session's drag, which is what both callers pass as g.
            const auto last_x = static_cast<int32_t>(s.drag.v1);
            const auto last_y = static_cast<int32_t>(static_cast<uint32_t>(s.drag.v2));
            Mark::translate(e.marks[g.index].mark, static_cast<float>(fx - last_x), static_cast<float>(fy - last_y));
            s.drag.v1 = static_cast<uint32_t>(fx);
            s.drag.v2 = static_cast<uint32_t>(fy);
            return {video_action::redraw, 0};
        }
        case video_drag::mark_time: {
            if (g.v2 >= e.marks.size()) return {video_action::redraw, 0};
            TimedMark& m = e.marks[static_cast<size_t>(g.v2)];
            if (g.flag == 1) {
                // Keeps a mark at least 100 ms long, as the trim handles keep 500.
                m.start_ms = std::min(t, sub_floor(m.end_ms, 100));
                return seek_to(s, m.start_ms);
            }
            const uint32_t lo = add_sat(m.start_ms, 100);
            m.end_ms = std::clamp(t, lo, std::max(e.duration_ms, lo));
            return seek_to(s, sub_floor(m.end_ms, 1));
        }
        default:
            return {video_action::redraw, 0};
    }
}

// Finishes a gesture on release. Trims, mark times and moves pushed their snapshot at the press;
// cuts and boxes push theirs here, just before they change the edit.
uint32_t cut_by_drag(VideoSession& s, const VideoBarLayout& layout, const VideoGesture& g, float x, float y) {
    VideoEdit& e = s.edit;
    switch (g.mode) {
        case video_drag::seek:
            return video_action::none;
        case video_drag::cut_range: {
            const uint32_t t = time_at(e, layout, x);
            s.push_undo();
            // The cut may be dragged either way. From 4000 to 4080 the span is 80, under the 100
            // ms needed, so cut_range is not even called and the snapshot is popped again.
            const uint32_t span = t > g.v1 ? t - g.v1 : g.v1 - t;
            if (!(span > 99 && VideoEdit::cut_range(e, g.v1, t))) s.undo.pop_back();
            return video_action::redraw;
        }
        case video_drag::draw_box: {
            const auto [fx, fy] = to_frame_point(e.width, e.height, layout.frame_area, x, y);
            const auto x0 = static_cast<int32_t>(g.v1), y0 = static_cast<int32_t>(static_cast<uint32_t>(g.v2));
            // Puts the corners in order whichever way the box was drawn: from (300, 200) to (100,
            // 250) it starts at (100, 200) and is 200x50.
            const Rect box{std::min(x0, fx), std::min(y0, fy), std::abs(fx - x0), std::abs(fy - y0)};
            s.push_undo();
            if (s.tool == video_tool::crop) {
                VideoEdit::set_crop(e, box);
            } else if (s.tool == video_tool::arrow) {
                const float dx = static_cast<float>(fx - x0), dy = static_cast<float>(fy - y0);
                // Drops arrows shorter than 8 frame pixels, so a mere click leaves none: a drag of
                // (5, 5) is about 7.1 long and ignored, (6, 6) is about 8.5 and kept.
                if (std::sqrt(dx * dx + dy * dy) >= 8.0f) {
                    Mark::Arrow arrow;
                    arrow.x1 = static_cast<float>(x0);
                    arrow.y1 = static_cast<float>(y0);
                    arrow.x2 = static_cast<float>(fx);
                    arrow.y2 = static_cast<float>(fy);
                    // The width grows with the video, 7.2 for a height of 1080, but never goes
                    // below 3.
                    arrow.width = std::max(static_cast<float>(e.height) / 150.0f, 3.0f);
                    arrow.color = 0xFFFF3B30u;
                    const TimeRange shown = ui::video_marks::new_mark_time(e, s.playhead_ms);
                    e.marks.push_back({Mark(arrow), shown.start, shown.end});
                    s.selection_kind = 1;
                    s.selection_index = e.marks.size() - 1;
                }
            } else {
                (void)VideoEdit::add_blur_box(e, box);
            }
            // The snapshot was pushed before it was known whether the tool would change anything;
            // a too short arrow, for one, does not.
            s.drop_unchanged_undo();
            return video_action::redraw;
        }
        case video_drag::move_mark:
            // An edit equal to its snapshot means the mark was clicked, not moved. The snapshot
            // goes, and a click on a text opens it for typing under a fresh one.
            if (!s.undo.empty() && VideoEdit::eq(s.undo.back(), e)) {
                s.undo.pop_back();
                if (g.index < e.marks.size() && e.marks[g.index].mark.is<Mark::Text>()) {
                    s.push_undo();
                    s.text_edit = g.index;
                }
            }
            return video_action::redraw;
        default:
            s.drop_unchanged_undo();
            return video_action::redraw;
    }
}

}  // namespace ui::video_view

namespace ui::video_marks {

// Shows a new mark for 3000 ms from the playhead, cut off at the end of the video but at least 1
// ms long. With 10000 ms, a playhead at 8500 gives 8500 to 10000, and one at 10000 gives 9999 to
// 10000. The comparisons with UINT32_MAX keep the sums from wrapping.
TimeRange new_mark_time(const VideoEdit& edit, uint32_t playhead_ms) {
    const uint32_t a = std::min(edit.duration_ms > 0 ? edit.duration_ms - 1 : 0, playhead_ms);
    const uint32_t end = std::max(std::min<uint32_t>(edit.duration_ms, a > UINT32_MAX - 3000 ? UINT32_MAX : a + 3000),
                                  a == UINT32_MAX ? a : a + 1);
    return {a, end};
}

// Takes a point in frame pixels and returns an action code when the press is used up, or -1 when
// press should go on to boxes and overlays.
int32_t hit_mark(VideoSession& s, int32_t area_w, int32_t area_h, int32_t x, int32_t y) {
    VideoEdit& e = s.edit;
    // Only the scale is used from this fit, so the area can sit at the origin.
    const ui::video_view::Fit fit = ui::video_view::fit_frame(e.width, e.height, Rect{0, 0, area_w, area_h});
    const float tolerance = 6.0f / std::max(fit.scale, 0.001f);
    std::optional<size_t> hit;
    // Runs from the last mark to the first, so of overlapping marks the one added later is taken.
    // Marks not shown at the playhead are skipped; the end time itself no longer counts as shown.
    for (size_t i = e.marks.size(); i-- > 0;) {
        const TimedMark& m = e.marks[i];
        if (m.start_ms > s.playhead_ms || s.playhead_ms >= m.end_ms) continue;
        if (Mark::hit_test(m.mark, editor_render::measure_text, static_cast<float>(x), static_cast<float>(y),
                           tolerance)) {
            hit = i;
            break;
        }
    }
    // A press on a text opens it again; anywhere else, even on another kind of mark, a new empty
    // text is added and opened.
    if (s.tool == video_tool::text) {
        s.push_undo();
        if (hit && e.marks[*hit].mark.is<Mark::Text>()) {
            s.selection_kind = 1;
            s.selection_index = *hit;
            s.text_edit = *hit;
            return static_cast<int32_t>(video_action::redraw);
        }
        const float z = std::max(static_cast<float>(e.height) / 14.0f, 14.0f);
        Mark::Text text;
        text.background = 0xFFFF3B30u;
        text.color = 0xFFFFFFFFu;
        text.size = z;
        text.x = static_cast<float>(x);
        // Raises the text by 0.625 of its size, so that the press falls within the line and not on
        // its top edge: at size 80 it starts 50 above.
        text.y = static_cast<float>(y) - 0.625f * z;
        const TimeRange shown = new_mark_time(e, s.playhead_ms);
        e.marks.push_back({Mark(std::move(text)), shown.start, shown.end});
        s.selection_kind = 1;
        s.selection_index = e.marks.size() - 1;
        s.text_edit = e.marks.size() - 1;
        return static_cast<int32_t>(video_action::redraw);
    }
    // With a drawing tool on, the selection stays as it is and the press goes on to start a box.
    if (s.tool != video_tool::none) return -1;
    if (!hit) {
        s.selection_kind = 0;
        s.selection_index = 0;
        return -1;
    }
    s.selection_kind = 1;
    s.selection_index = *hit;
    s.push_undo();
    // v1 and v2 start as the pressed point, from which drag measures its first step.
    s.drag = {video_drag::move_mark, 0, static_cast<uint32_t>(x), static_cast<uint32_t>(y), *hit};
    return static_cast<int32_t>(video_action::redraw);
}

// Searches from the last overlay to the first, so a later one wins. The bottom right corner also
// counts from outside within the tolerance, so it can be grabbed for resizing: with both edges at
// 300 and tolerance 32, a press at (320, 320) still hits.
std::optional<size_t> hit_overlay(const std::vector<ImageOverlay>& overlays, int32_t x, int32_t y, int32_t tolerance) {
    for (size_t i = overlays.size(); i-- > 0;) {
        const Rect& r = overlays[i].rect;
        const int64_t right = int64_t{r.x} + r.w, bottom = int64_t{r.y} + r.h;
        const bool inside = x >= r.x && x < right && y >= r.y && y < bottom;
        const bool corner = std::abs(right - x) <= tolerance && std::abs(bottom - y) <= tolerance;
        if (inside || corner) return i;
    }
    return std::nullopt;
}

}  // namespace ui::video_marks
