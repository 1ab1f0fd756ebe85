// The editor window's view geometry for drawing and the pointer: where the
// shown canvas lies, the caret of the text being typed and the pointer kind.
#include <algorithm>
#include <cmath>

#include "core/base/num.hpp"
#include "core/editor/editor.hpp"
#include "core/editor/editor_view.hpp"

namespace {

float f(int64_t v) { return static_cast<float>(v); }

// A picture coordinate on screen: the whole part of the offset is added after
// rounding so that the picture's edges do not shimmer while it is panned.
int64_t screen_coord(float v, float zoom, float offset) {
    // Only the fraction of the offset takes part in the rounding. With v * zoom at 100.5 and an
    // offset of -10.25, the whole part is -11 and the fraction 0.75, so the result is 101 - 11 =
    // 90. Panning by whole pixels then moves every edge by the same amount.
    const float whole = std::floor(offset);
    return num::round_to<int32_t>(v * zoom + (offset - whole)) + num::saturate<int64_t>(whole);
}

// Accepts the corners in either order and works in 64 bits, so the differences are taken before
// anything is narrowed to the 32-bit fields.
Rect sorted(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    return {num::clamp_to<int32_t>(std::min(x0, x1)), num::clamp_to<int32_t>(std::min(y0, y1)),
            num::clamp_to<int32_t>(x0 > x1 ? x0 - x1 : x1 - x0), num::clamp_to<int32_t>(y0 > y1 ? y0 - y1 : y1 - y0)};
}

}  // namespace

namespace editor_view {

editor_render::View canvas_view(const EditorState& state) {
    // Only the crop tool in its fitted state gets a computed view; in every other case the stored
    // zoom and offsets are used as they are.
    if (state.tool != Tool::Crop || !state.fitted) return {state.zoom, state.offset_x, state.offset_y};
    const Rect area = canvas_area(state);
    const int64_t m = num::units(24, state.scale);
    const int64_t aw = int64_t{area.w} - 2 * m, ah = int64_t{area.h} - 2 * m;
    const Rect extent = EditDocument::canvas_rect(state.doc, state.measure_text);
    // An empty canvas, or an area no larger than its two margins, would give a division by zero or
    // a zoom of zero or less, so the view falls back to unscaled and unmoved.
    if (extent.w <= 0 || extent.h <= 0 || aw <= 0 || ah <= 0) return {1.0f, 0.0f, 0.0f};
    // Starting at 1 means a small canvas is centred but not enlarged. A 2000 by 1000 canvas in a
    // 1000 by 800 space gives 0.5 and 0.8, and the smaller wins so that both sides fit.
    float zoom = 1.0f;
    for (float q : {f(aw) / f(extent.w), f(ah) / f(extent.h)})
        if (!std::isnan(q)) zoom = std::min(zoom, q);
    // Half the spare room centres the canvas. The last term cancels an extent that does not start
    // at zero: with zoom 0.5, extent.x -100, margin 24, area.x 0 and no spare room, ox is 74 and
    // the left edge lands at -50 + 74 = 24.
    const float ox = num::round_half_away((f(aw) - f(extent.w) * zoom) / 2 + f(m) + f(area.x) - zoom * f(extent.x));
    const float oy = num::round_half_away((f(ah) - f(extent.h) * zoom) / 2 + f(m) + f(area.y) - zoom * f(extent.y));
    return {zoom, ox, oy};
}

Rect content_screen_rect(const EditorState& state, editor_render::View view, bool crop_tool) {
    // The crop tool works on the whole canvas even when a crop is already set.
    const Rect c = state.doc.crop && !crop_tool ? *state.doc.crop
                                                : EditDocument::canvas_rect(state.doc, state.measure_text);
    const float x0 = f(c.x), y0 = f(c.y);
    const float x1 = f(int64_t{c.x} + c.w), y1 = f(int64_t{c.y} + c.h);
    return sorted(screen_coord(x0, view.scale, view.offset_x), screen_coord(y0, view.scale, view.offset_y),
                  screen_coord(x1, view.scale, view.offset_x), screen_coord(y1, view.scale, view.offset_y));
}

bool mark_under(const EditorState& state, float x, float y, float tolerance) {
    const auto& marks = state.doc.marks;
    return std::any_of(marks.rbegin(), marks.rend(),
                       [&](const Mark& m) { return Mark::hit_test(m, state.measure_text, x, y, tolerance); });
}

uint8_t cursor_kind(const EditorState& state) {
    if (state.pan || state.space_held) return 3;
    if (state.tip.hovered) return 2;
    // The pointer is brought into the 32-bit range first, and the far edges below are summed in 64
    // bits so that they cannot wrap.
    const int64_t x = num::saturate<int32_t>(state.tip.pointer_x), y = num::saturate<int32_t>(state.tip.pointer_y);
    const Rect area = canvas_area(state);
    if (x < area.x || x >= int64_t{area.x} + area.w || y < area.y || y >= int64_t{area.y} + area.h) return 0;
    if (state.tool == Tool::Text) return 4;
    if (state.tool != Tool::Select) return 1;
    // Undoes the zoom and offset to get picture coordinates, which mark_under expects. The stored
    // view is right here because the crop tool has already returned.
    const float px = (f(x) - state.offset_x) / state.zoom, py = (f(y) - state.offset_y) / state.zoom;
    // The tolerance is divided by the zoom so that it stays the same size on screen: at an
    // effective scale of 1 and zoom 2 it is 3 picture units.
    return mark_under(state, px, py, num::effective_scale(state.scale) * 6.0f / state.zoom) ? 3 : 0;
}

}  // namespace editor_view

namespace editor_bar {

Rect to_view_rect(editor_render::View view, const Rect& r) {
    const auto map = [](int64_t v, float zoom, float offset) { return num::round_to<int32_t>(f(v) * zoom + offset); };
    return sorted(map(r.x, view.scale, view.offset_x), map(r.y, view.scale, view.offset_y),
                  map(int64_t{r.x} + r.w, view.scale, view.offset_x), map(int64_t{r.y} + r.h, view.scale, view.offset_y));
}

}  // namespace editor_bar

namespace editor {

std::optional<Rect> text_caret_rect(const EditorState& state) {
    // The index is checked against the marks as they are now, so one past the end gives no caret.
    if (!state.text_edit || *state.text_edit >= state.doc.marks.size()) return std::nullopt;
    const auto* text = state.doc.marks[*state.text_edit].as<Mark::Text>();
    if (!text) return std::nullopt;
    // The count of line feeds is the zero-based row of the caret, which sits after the last
    // character. For "ab\ncd" it is row 1, and only "cd" is measured for x.
    const size_t breaks = static_cast<size_t>(std::count(text->text.begin(), text->text.end(), '\n'));
    const size_t last = text->text.rfind('\n');
    const std::string_view line =
        last == std::string::npos ? std::string_view(text->text) : std::string_view(text->text).substr(last + 1);
    const float size = text->size;
    const float x = text->x + state.measure_text(line, size);
    // Uses the same line height of 1.25 sizes as Mark::bounds, and the two must agree. At size 24
    // one line feed puts the caret 30 lower, 2 wide and 30 high.
    const float y = text->y + static_cast<float>(breaks) * size * 1.25f;
    return Rect{num::round_to<int32_t>(x), num::round_to<int32_t>(y), num::round_to<int32_t>(std::max(size / 12.0f, 1.0f)),
                num::round_to<int32_t>(size * 1.25f)};
}

}  // namespace editor
