/*
 * Hit-tests the pointer against the laid-out items and restarts the rest timer whenever the
 * hovered item changes, which show_if_due later measures to show the tip.
 */
#include "core/widgets/hover_tip.hpp"

#include "core/base/num.hpp"

bool HoverTip::update(std::span<const LabeledRect> items, uint64_t now_ms, float x, float y) {
    pointer_x = x;
    pointer_y = y;
    const int64_t fx = num::floor_to<int32_t>(x);
    const int64_t fy = num::floor_to<int32_t>(y);
    for (size_t i = items.size(); i-- > 0;) {
        const Rect& r = items[i].rect;
        const bool inside = r.x <= fx && fx < int64_t{r.x} + r.w && r.y <= fy && fy < int64_t{r.y} + r.h;
        if (!inside) continue;
        // Moving within one item leaves since_ms alone, so the wait goes on.
        if (hovered == items[i].id) return false;
        hovered = items[i].id;
        since_ms = now_ms;
        shown = false;
        rect = r;
        label = items[i].label;
        return true;
    }
    if (!hovered) return false;
    hovered.reset();
    since_ms = now_ms;
    shown = false;
    label.clear();
    return true;
}

bool HoverTip::show_if_due(uint64_t now_ms) {
    if (!is_waiting()) return false;
    // A time before since_ms counts as no wait; the unsigned difference would wrap to a huge one.
    const uint64_t waited = now_ms > since_ms ? now_ms - since_ms : 0;
    if (waited < delay_ms) return false;
    shown = true;
    return true;
}
