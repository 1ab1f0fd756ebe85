// Window 3: the countdown before a recording, then the recording control bar.
#include "core/app/app.hpp"
#include "core/app/app_windows.hpp"
#include "core/base/num.hpp"

namespace {

// Serves both an early cancel and the normal end of the count. Once app.countdown is empty,
// recording_bar_event sends this window's events to bar_event, so anything needed from the
// countdown must be copied before the call.
void cancel_countdown(App& app, Platform& platform) {
    app.countdown.reset();
    platform.show_window(window_slot::recording_bar, false);
    platform.set_countdown_window(false);
}

// Needs app.countdown to be set, since the Timer case reads it unchecked; recording_bar_event
// tests it first.
void countdown_event(App& app, Platform& platform, const Event& event) {
    switch (event.kind) {
        case EventKind::PointerDown:
            cancel_countdown(app, platform);
            break;
        case EventKind::Key: {
            const KeyPayload* k = event.key();
            if (event.sub == 0 || !k) break;
            // Shift is left out on purpose of the test: Shift+A cancels, Option+A does not. Escape
            // cancels whatever is held, and keys of kind Other are ignored.
            const bool held = k->mods.primary || k->mods.option || k->mods.command;
            if (k->key.kind == KeyKind::Escape || (!held && k->key.kind != KeyKind::Other))
                cancel_countdown(app, platform);
            break;
        }
        case EventKind::Resize:
            platform.request_redraw(window_slot::recording_bar);
            break;
        case EventKind::Timer: {
            const uint64_t start = app.countdown->started_at;
            // A clock behind the start counts as 0, because the unsigned difference would wrap to
            // a huge number and end the count at once. With a start of 5000, 7999 still waits and
            // 8000 goes on.
            if ((app.now > start ? app.now - start : 0) < 3000) break;
            // Copied now because cancel_countdown destroys the countdown that holds it.
            const Rect area = app.countdown->area;
            cancel_countdown(app, platform);
            // A countdown always leads to a video.
            app.start_area_capture(platform, CaptureKind::Video, area);
            break;
        }
        default:
            break;
    }
}

// The last item holding the point wins where rectangles overlap. Edges are half-open: x 10 with
// width 20 holds 10 to 29. Flooring puts -0.5 at -1, outside an item starting at 0, and the 64-bit
// sums cannot overflow.
std::optional<uint32_t> item_under(const std::vector<LabeledRect>& items, float x, float y) {
    const int64_t px = num::floor_to<int32_t>(x), py = num::floor_to<int32_t>(y);
    std::optional<uint32_t> found;
    for (const LabeledRect& item : items) {
        const Rect& r = item.rect;
        if (px >= r.x && px < int64_t{r.x} + r.w && py >= r.y && py < int64_t{r.y} + r.h) found = item.id;
    }
    return found;
}

// Carries out a button for both the pointer and the keyboard, so a change here affects both ways
// in.
void act(App& app, Platform& platform, uint32_t id) {
    RecBarState& bar = app.rec_bar;
    switch (id) {
        case rec_bar_item::pause:
            bar.paused = !bar.paused;
            platform.set_recording_paused(bar.paused);
            platform.request_redraw(window_slot::recording_bar);
            break;
        // Only asks for the stop; app.recording and the window stay as they are here.
        case rec_bar_item::stop:
            platform.request_stop_recording();
            break;
        case rec_bar_item::discard:
            // Set before the platform is called, so the choice is already on record when the
            // discard starts. Clearing app.recording also makes tell_microphone ignore later
            // microphone trouble.
            app.discard_recording = true;
            if (app.recording) {
                app.recording = false;
                platform.show_window(window_slot::recording_bar, false);
            }
            bar.mic_notice = 0;
            platform.discard_recording();
            break;
        case rec_bar_item::mic:
            bar.mic = bar.mic == 1 ? 0 : 1;
            platform.set_recording_control(bar.mic);
            platform.request_redraw(window_slot::recording_bar);
            break;
        case rec_bar_item::camera:
            bar.camera = bar.camera == 1 ? 0 : 1;
            platform.request_redraw(window_slot::recording_bar);
            break;
        case rec_bar_item::mic_settings:
            platform.open_microphone_settings();
            break;
        default:
            break;
    }
}

void bar_event(App& app, Platform& platform, const Event& event) {
    RecBarState& bar = app.rec_bar;
    switch (event.kind) {
        case EventKind::PointerDown: {
            const PointerPayload* p = event.pointer();
            if (event.sub != 0 || !p) break;
            // A press only remembers its item; the action waits for the release.
            bar.pressed = item_under(screens::layout_rec_bar(bar), p->x, p->y);
            bar.tip.label.clear();
            bar.tip.shown = false;
            platform.request_redraw(window_slot::recording_bar);
            break;
        }
        case EventKind::PointerMove: {
            const PointerPayload* p = event.pointer();
            if (!p) break;
            if (bar.tip.update(screens::layout_rec_bar(bar), app.now, p->x, p->y))
                platform.request_redraw(window_slot::recording_bar);
            break;
        }
        case EventKind::PointerUp: {
            const PointerPayload* p = event.pointer();
            if (event.sub != 0 || !p) break;
            // Taken and cleared before acting, so no press is left over. A release on another item
            // does nothing, and neither does one on empty space, where both values are empty.
            const std::optional<uint32_t> pressed = bar.pressed;
            bar.pressed.reset();
            const std::optional<uint32_t> under = item_under(screens::layout_rec_bar(bar), p->x, p->y);
            if (under && under == pressed) act(app, platform, *under);
            break;
        }
        case EventKind::Key: {
            const KeyPayload* k = event.key();
            if (event.sub == 0 || !k) break;
            if (k->key.kind == KeyKind::Return) act(app, platform, rec_bar_item::stop);
            else if (k->key.kind == KeyKind::Space) act(app, platform, rec_bar_item::pause);
            break;
        }
        case EventKind::Resize:
            if (const SizePayload* s = event.size()) {
                bar.width = s->width;
                bar.height = s->height;
                bar.scale = num::effective_scale(s->scale);
            }
            platform.request_redraw(window_slot::recording_bar);
            break;
        case EventKind::Timer:
            // While a button is held, the tip is not even asked whether it is due.
            if (!bar.pressed && bar.tip.show_if_due(app.now)) platform.request_redraw(window_slot::recording_bar);
            break;
        default:
            break;
    }
}

// The bar tells of its microphone below its buttons and drops the microphone
// button; the recording goes on without sound from it.
void tell_microphone(App& app, Platform& platform, uint8_t notice) {
    if (!app.recording) return;
    RecBarState& bar = app.rec_bar;
    bar.mic_notice = notice;
    // Set before the layout below is computed, so the tip is matched against the bar without its
    // microphone button.
    bar.mic = 2;
    // The pointer may rest where the microphone button was.
    app.now = platform.now_ms();
    bar.tip.update(screens::layout_rec_bar(bar), app.now, bar.tip.pointer_x, bar.tip.pointer_y);
    platform.request_redraw(window_slot::recording_bar);
}

}  // namespace

namespace app_windows {

void recording_bar_event(App& app, Platform& platform, const Event& event) {
    // Relies on the order of EventKind: a kind this window handles must not come after Timer, or
    // it is dropped here.
    if (static_cast<uint8_t>(event.kind) > static_cast<uint8_t>(EventKind::Timer)) return;
    if (app.countdown) countdown_event(app, platform, event);
    else bar_event(app, platform, event);
}

void microphone_lost(App& app, Platform& platform) { tell_microphone(app, platform, 1); }

void microphone_blocked(App& app, Platform& platform) { tell_microphone(app, platform, 2); }

}  // namespace app_windows
