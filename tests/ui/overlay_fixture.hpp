/*
 * Builds a synthetic overlay state and feeds it input events, so tests can exercise the overlay
 * without a real screen. A test makes a state, binds a Driver to it, and calls gesture helpers
 * that all funnel through send into overlay::handle_event. Effects accumulate in the shared state,
 * so the order of calls matters.
 */
#pragma once

#include <gtest/gtest.h>

#include "core/platform/event.hpp"
#include "core/ui/overlay/layout.hpp"
#include "core/ui/overlay/overlay.hpp"

namespace overlay_test {

using Type = OverlayAction::Type;

// A 1000 x 800 frozen screen with one display and two windows, the front one
// partly off screen.
inline OverlayState make_state(CaptureKind kind = CaptureKind::Image) {
    OverlayState s;
    s.shot = Image::create(1000, 800);
    // The product wraps at 32 bits and the shift leaves 24, so the alpha byte stays 0xFF while
    // colours vary by index: i = 1 gives 0xFF9E3779.
    for (uint32_t i = 0; i < s.shot.pixels.size(); ++i) s.shot.pixels[i] = 0xFF000000u | (i * 2654435761u >> 8);
    s.screens = {{0, 0, 1000, 800}};
    // The front window spans to (1200, 1000), so just its top-left 100 x 100 is on screen.
    s.windows = {{"front", {900, 700, 300, 300}}, {"back", {100, 100, 400, 300}}};
    s.kind = kind;
    s.window_w = 1000;
    s.window_h = 800;
    return s;
}

// Holds a reference, so the state must outlive the driver.
struct Driver {
    OverlayState& s;
    // Stays put until tick changes it, so consecutive events carry the same time.
    uint64_t now = 1000;

    OverlayAction send(const Event& e) { return overlay::handle_event(s, e, now); }
    OverlayAction down(float x, float y, uint8_t button = 0, Mods m = {}) {
        return send(Event::pointer_down(0, x, y, button, m));
    }
    OverlayAction move(float x, float y, Mods m = {}) { return send(Event::pointer_move(0, x, y, m)); }
    OverlayAction up(float x, float y, uint8_t button = 0, Mods m = {}) {
        return send(Event::pointer_up(0, x, y, button, m));
    }
    OverlayAction key(Key k, Mods m = {}) { return send(Event::key_press(0, k, true, m)); }
    OverlayAction ch(char c, Mods m = {}) { return key(Key::character(static_cast<char32_t>(c)), m); }
    OverlayAction named(KeyKind k, Mods m = {}) { return key(Key::named(k), m); }
    OverlayAction tick(uint64_t at) {
        now = at;
        return send(Event::timer(0));
    }
    // Presses, drags in steps and releases.
    OverlayAction drag(float x0, float y0, float x1, float y1, Mods m = {}) {
        down(x0, y0, 0, m);
        move((x0 + x1) / 2, (y0 + y1) / 2, m);
        move(x1, y1, m);
        // Actions from the press and moves are dropped; callers see the release's.
        return up(x1, y1, 0, m);
    }
    // Drags out an area and leaves it selected.
    void select(Rect r) {
        // The end point is origin plus size: {10, 20, 100, 50} drags to (110, 70).
        drag(static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.x + r.w),
             static_cast<float>(r.y + r.h));
    }
    // Clicks at the centre of the hint item with this id.
    OverlayAction click_item(uint32_t id) {
        for (const LabeledRect& item : options_row::hint_items(s)) {
            if (item.id != id) continue;
            const float x = static_cast<float>(item.rect.x) + static_cast<float>(item.rect.w) / 2;
            const float y = static_cast<float>(item.rect.y) + static_cast<float>(item.rect.h) / 2;
            // Keeps the press's action, unlike drag; the release still goes out so the button
            // doesn't stay down.
            OverlayAction a = down(x, y);
            up(x, y);
            return a;
        }
        // Non-fatal: the test is marked failed but continues with a default action.
        ADD_FAILURE() << "no item " << id;
        return {};
    }
};

inline Mods cmd() { return {1, 0, 0, 1}; }
inline Mods shift() { return {0, 1, 0, 0}; }
inline Mods cmd_shift() { return {1, 1, 0, 1}; }

}  // namespace overlay_test
