// The frame around every event: housekeeping, the core's copy of the event,
// the kinds that concern a window as a whole, the toast, and the timers.
#include <algorithm>

#include "core/app/app.hpp"
#include "core/app/app_screen_geometry.hpp"
#include "core/app/app_windows.hpp"
#include "core/app/share_start.hpp"
#include "core/base/num.hpp"

// Takes each platform event through the App. handle_event runs the housekeeping, converts the
// event with to_core_event, treats what concerns a window as a whole, and gives the rest to the
// handler of the slot. In its first switch, a return keeps the event from that handler and a break
// lets it through. title_item_at finds the title-bar item for both hovering and presses, and
// title_hover holds the last item for each window. Paths that return early call update_timers
// themselves, apart from a theme change.
Event to_core_event(Event event) {
    // Command fills both the first and the last field, so core code that tests either one sees it.
    const auto convert = [](Mods m) { return Mods{m.command, m.shift, m.option, m.command}; };
    switch (event.kind) {
        case EventKind::PointerDown:
        case EventKind::PointerUp:
        case EventKind::PointerMove:
            // A payload of another type gives null here and is left unchanged.
            if (auto* p = std::get_if<PointerPayload>(&event.payload)) p->mods = convert(p->mods);
            if (event.kind == EventKind::PointerMove) event.sub = 0;
            break;
        case EventKind::Scroll:
            if (auto* s = std::get_if<ScrollPayload>(&event.payload)) s->mods = convert(s->mods);
            break;
        case EventKind::Key:
            if (auto* k = std::get_if<KeyPayload>(&event.payload)) k->mods = convert(k->mods);
            break;
        default:
            break;
    }
    return event;
}

namespace {

constexpr uint8_t kCaption = 0;
constexpr uint8_t kMinimise = 1;
constexpr uint8_t kMaximise = 2;
constexpr uint8_t kClose = 3;
// Like kCaption, this means that no button is under the pointer, so callers test for both.
constexpr uint8_t kOffBar = 0xFF;
// title_item_at counts the buttons from kMinimise in the order they are drawn.
static_assert(kMaximise == kMinimise + 1 && kClose == kMaximise + 1);

// The title-bar item of window 1 or 2 under a pointer, with the geometry the
// title bar is drawn with.
uint8_t title_item_at(const App& app, uint8_t slot, const PointerPayload& p) {
    const float s = num::effective_scale(app.windows[slot].scale);
    const int64_t x = num::saturate<int32_t>(p.x);
    const int64_t y = num::saturate<int32_t>(p.y);
    const int64_t width = app.windows[slot].width;
    const int64_t bar = num::round_to<int32_t>(40.0f * s);
    // At least 1, because it is a divisor below.
    const int64_t button = std::max(1, num::round_to<int32_t>(46.0f * s));
    if (x < 0 || y < 0 || y >= bar || x >= width) return kOffBar;
    // Without buttons of its own, the whole bar counts as caption.
    if (app.hide_window_buttons) return kCaption;
    if (app.buttons_left) {
        // On the left, Close comes first, then Minimise and Maximise. With buttons 46 wide, 0 to
        // 45 is Close, 46 to 91 divides to 1 and 92 to 137 to 2, which are the other two codes.
        if (x < button) return kClose;
        if (x < 3 * button) return static_cast<uint8_t>(x / button);
        return kCaption;
    }
    const int64_t from = width - 3 * button;
    if (x < from) return kCaption;
    // With width 1000 and buttons 46 wide, the buttons start at 862; x 910 is 48 further, 48 / 46
    // is 1, and the result is kMaximise.
    return static_cast<uint8_t>(kMinimise + (x - from) / button);
}

// A press on the "Try again" of the toast shown in this window.
bool try_again_pressed(const App& app, uint64_t slot, const PointerPayload& p) {
    // The slot is checked before it is narrowed to 8 bits for banner_of, as a large value would
    // otherwise wrap to a valid window.
    if (!app.toast || app.toast->retry != retry_kind::share || !app.share_again || slot >= window_slot::count) return false;
    const auto banner = app_screens::banner_of(app, static_cast<uint8_t>(slot));
    // The button is recognised by its text, so a change of the label must be made here too.
    return banner && banner->button && banner->button_label == "Try again" &&
           app_screens::rect_holds(*banner->button, p.x, p.y);
}

}  // namespace

void App::handle_event(Platform& platform, uint64_t slot, Event platform_event) {
    run_housekeeping(platform);
    const Event event = to_core_event(std::move(platform_event));

    // Pointer moves in the editor's own window are left out because the editor asks for a redraw
    // itself when one matters.
    if (editor && event.kind != EventKind::Timer && !(event.kind == EventKind::PointerMove && slot == 1))
        editor->redraw = true;

    switch (event.kind) {
        case EventKind::Resize:
            if (const SizePayload* size = event.size()) {
                if (slot < window_slot::count) windows[slot] = WindowSize{size->width, size->height, size->scale};
                const int32_t bar = num::units(40.0f, size->scale);
                library_view.bar_height = bar;
                if (editor) editor->top = bar;
            }
            break;
        case EventKind::Theme:
            system_dark = event.sub != 0;
            // The theme affects all windows, so each is repainted and no slot handler gets the
            // event.
            for (uint8_t w = 0; w < window_slot::count; ++w) platform.request_redraw(w);
            return;
        case EventKind::Timer:
            if (toast && now >= toast->expires_at) {
                // Both fields are read before the reset destroys the toast. The repaint goes to
                // the toast's window, which need not be the slot of this event.
                const bool undo = toast->undo;
                const uint8_t window = toast->window;
                toast.reset();
                // The end of the "Deleted" notice makes the deletion final.
                if (undo) library::purge_deleted(library);
                platform.request_redraw(window);
            }
            break;
        case EventKind::PointerMove:
        case EventKind::PointerDown:
            if (event.kind == EventKind::PointerDown && event.sub == 0 && event.pointer() &&
                try_again_pressed(*this, slot, *event.pointer())) {
                // A copy, because share::start gets the whole App and could change share_again
                // while its values are in use.
                const ShareAgain again = *share_again;
                toast.reset();
                share::start(*this, platform, again.file, again.poster);
                platform.request_redraw(window_slot::editor);
                update_timers(platform);
                return;
            }
            if ((slot == window_slot::editor || slot == window_slot::main) && event.pointer()) {
                const auto window = static_cast<uint8_t>(slot);
                const uint8_t item = title_item_at(*this, window, *event.pointer());
                if (event.kind == EventKind::PointerMove) {
                    if (item != title_hover[window]) {
                        // Caption and off the bar look the same, so moving between them repaints
                        // nothing; entering or leaving a button does.
                        const bool repaint = item != kCaption && item != kOffBar;
                        const bool was_button = title_hover[window] != kCaption && title_hover[window] != kOffBar;
                        title_hover[window] = item;
                        if (repaint || was_button) platform.request_redraw(window);
                    }
                    // The move still reaches the content, which needs it for its own hovering.
                    break;
                }
                if (event.sub != 0 || item == kCaption || item == kOffBar) break;
                // A press on a window button is the window's, not the content's.
                title_hover[window] = kOffBar;
                platform.request_redraw(window);
                if (item == kClose) {
                    close_window(platform, window);
                } else {
                    // 0 minimises; the other button sends 2 when the window is maximised and 1
                    // when it is not.
                    platform.window_action(window, item == kMinimise ? 0u : maximised[window] ? 2u : 1u);
                }
                // Tested again because close_window may just have closed the editor.
                if (editor) editor->redraw = true;
                update_timers(platform);
                return;
            }
            break;
        case EventKind::CloseRequest:
        case EventKind::WindowState:
            if (slot == window_slot::editor || slot == window_slot::main) {
                if (event.kind == EventKind::CloseRequest) {
                    close_window(platform, static_cast<uint8_t>(slot));
                } else {
                    // Taken from the platform's report and not from the button press, so it also
                    // follows changes made in other ways.
                    maximised[slot] = event.sub != 0;
                    platform.request_redraw(static_cast<uint8_t>(slot));
                }
                if (editor) editor->redraw = true;
                update_timers(platform);
                return;
            }
            // Of these two kinds, only the overlay's events go on to a handler.
            if (slot != window_slot::overlay) {
                update_timers(platform);
                return;
            }
            break;
        default:
            break;
    }

    switch (slot) {
        case window_slot::overlay:
            app_windows::overlay_event(*this, platform, event);
            break;
        case window_slot::editor:
            // The video editor handles its window itself.
            if (video) {
                app_video::handle_window_event(*this, platform, event);
            } else if (editor && !app_windows::editor_side_event(*this, platform, event) && editor) {
                // The editor is tested a second time just before this call because a click on the
                // strip can load another item and leave no picture editor open.
                handle_editor_event(platform, event);
            }
            break;
        case window_slot::main:
            app_windows::main_window_event(*this, platform, event);
            break;
        case window_slot::recording_bar:
            app_windows::recording_bar_event(*this, platform, event);
            break;
        default:
            break;
    }

    // Runs after the handlers, since they may have set a toast or started something that needs a
    // timer.
    update_timers(platform);
}
