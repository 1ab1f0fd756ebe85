// Geometry shared by the main window's screen handlers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/app/app.hpp"
#include "core/base/num.hpp"
#include "core/widgets/labeled_rect.hpp"

namespace app_screens {

// Window 2 below its 40-unit bar.
inline Rect content_area(const App& app) {
    const WindowSize& w = app.windows[window_slot::main];
    const int32_t bar = num::units(40.0f, w.scale);
    const int64_t h = int64_t{num::clamp_to<int32_t>(w.height)} - bar;
    return Rect{0, bar, num::clamp_to<int32_t>(w.width), num::clamp_to<int32_t>(std::max<int64_t>(h, 0))};
}

inline float main_scale(const App& app) { return num::effective_scale(app.windows[window_slot::main].scale); }

// The pointer as whole pixels for hit tests: truncated toward zero.
inline bool rect_holds(const Rect& r, float x, float y) {
    const int64_t px = num::saturate<int32_t>(x), py = num::saturate<int32_t>(y);
    return px >= r.x && px < int64_t{r.x} + r.w && py >= r.y && py < int64_t{r.y} + r.h;
}

// The id of the first item holding the point.
inline std::optional<uint32_t> first_hit(std::span<const LabeledRect> items, float x, float y) {
    for (const LabeledRect& item : items)
        if (rect_holds(item.rect, x, y)) return item.id;
    return std::nullopt;
}

inline bool is_key_down(const Event& event, KeyKind kind) {
    const KeyPayload* k = event.key();
    return event.kind == EventKind::Key && event.sub != 0 && k && k->key.kind == kind;
}

}  // namespace app_screens

#include "core/ui/screens_input.hpp"

namespace app_screens {

// The banner of the toast in window `slot`, if the toast belongs there.
inline std::optional<screens::BannerLayout> banner_of(const App& app, uint8_t slot) {
    if (!app.toast || app.toast->window != slot || slot >= window_slot::count) return std::nullopt;
    const WindowSize& w = app.windows[slot];
    screens::BannerInput in;
    in.text = app.toast->text;
    in.undo = app.toast->undo;
    in.download = app.toast->download.has_value();
    in.disk_full = app.toast->disk_full;
    in.retry = app.toast->retry != 255;
    in.width = w.width;
    in.height = w.height;
    in.scale = w.scale;
    in.editor_window = slot == window_slot::editor;
    in.item_selected = app.library_view.selected.has_value();
    return screens::layout_banner(in);
}

}  // namespace app_screens
