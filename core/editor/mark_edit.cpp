/*
 * Turns raw pointer input into changes of the mark list and plain geometry for new marks. The
 * erasing and text-editing helpers change the EditorState in place, while the others compute a
 * value from their arguments alone and leave storing it to the caller.
 */
#include "core/editor/mark_edit.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/base/num.hpp"
#include "core/editor/editor.hpp"

namespace editor {

void erase_at(EditorState& state, float x, float y, float tolerance) {
    auto& marks = state.doc.marks;
    const auto gone = std::remove_if(marks.begin(), marks.end(), [&](const Mark& m) {
        return Mark::hit_test(m, state.measure_text, x, y, tolerance);
    });
    // Returning here keeps the current selection when the point hits nothing.
    if (gone == marks.end()) return;
    marks.erase(gone, marks.end());
    state.selection.reset();
}

Point snap_angle(float x0, float y0, float x1, float y1) {
    constexpr float q = 0.7853982f;
    const float len = std::hypot(x1 - x0, y1 - y0);
    const float a = std::atan2(y1 - y0, x1 - x0);
    // Works in radians, q being an eighth of a turn. From (0, 0) to (10, 1) the angle 0.0997
    // rounds to 0 steps, giving about (10.05, 0).
    const float snapped = std::round(a / q) * q;
    return {x0 + len * std::cos(snapped), y0 + len * std::sin(snapped)};
}

Rect rect_from_drag(float x0, float y0, float x1, float y1, bool square) {
    const int64_t X0 = num::round_to<int32_t>(x0), Y0 = num::round_to<int32_t>(y0);
    int64_t X1 = num::round_to<int32_t>(x1), Y1 = num::round_to<int32_t>(y1);
    if (square) {
        const int64_t s = std::max(std::abs(X1 - X0), std::abs(Y1 - Y0));
        // The start corner stays fixed and the square grows towards the pointer: (10, 10) to (4,
        // 13) has s = 6 and gives x 4, y 10, size 6 by 6.
        X1 = X1 < X0 ? X0 - s : X0 + s;
        Y1 = Y1 < Y0 ? Y0 - s : Y0 + s;
    }
    return {num::clamp_to<int32_t>(std::min(X0, X1)), num::clamp_to<int32_t>(std::min(Y0, Y1)),
            num::clamp_to<int32_t>(std::abs(X1 - X0)), num::clamp_to<int32_t>(std::abs(Y1 - Y0))};
}

uint32_t next_step_number(std::span<const Mark> marks) {
    uint32_t largest = 0;
    bool any = false;
    for (const Mark& m : marks)
        if (const auto* s = m.as<Mark::Step>()) {
            largest = any ? std::max(largest, s->number) : s->number;
            any = true;
        }
    // A step already at the largest number keeps the next at that number
    // instead of wrapping round to 0.
    return any ? (largest == UINT32_MAX ? largest : largest + 1) : 1;
}

void begin_text_edit(EditorState& state, size_t index) {
    state.text_snapshot = std::move(state.press_snapshot);
    state.press_snapshot.reset();
    state.text_edit = index;
}

}  // namespace editor
