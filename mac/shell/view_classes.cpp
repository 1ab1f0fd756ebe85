/*
 * Defines the program's view, window and delegate classes at run time and turns what AppKit calls
 * on them into events for the shell's queue. Most handlers first look up the slot of their view or
 * window and drop the call when there is none; then they convert position and modifiers and post
 * an event. Drawing, drops, title bar presses and quitting are handed to other shell functions
 * instead. define_classes must run before an object of one of these classes is created.
 */
#include "mac/shell/view_classes.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "mac/bridge/bridge.hpp"
#include "mac/bridge/short_names.hpp"
#include "mac/platform/objc.hpp"
#include "mac/shell/event_queue.hpp"
#include "mac/shell/keys.hpp"
#include "mac/shell/pasteboard.hpp"
#include "mac/shell/shell_state.hpp"
#include "mac/shell/windows.hpp"

namespace shell {
namespace {

using objc::short_names::msg;
using objc::short_names::sel;

// A view that is in no window yet gives nil here and counts as scale 1.
double window_scale(id window) {
    if (window == nil) return 1.0;
    return std::max(1.0, objc::send<double>(window, sel("backingScaleFactor")));
}

Mods mods_of(id event) { return modifier_bytes(objc::send<NSUInteger>(event, sel("modifierFlags"))); }

// The button matters for presses and releases only; a move is posted without it.
void post_pointer(id self, id event, EventKind kind, uint8_t button) {
    const std::optional<uint8_t> slot = slot_of_view(self);
    if (!slot) return;
    const PixelPoint p = view_point_px(self, event);
    const Mods mods = mods_of(event);
    switch (kind) {
        case EventKind::PointerDown: post_event(Event::pointer_down(*slot, p.x, p.y, button, mods)); break;
        case EventKind::PointerUp: post_event(Event::pointer_up(*slot, p.x, p.y, button, mods)); break;
        default: post_event(Event::pointer_move(*slot, p.x, p.y, mods)); break;
    }
}

// A press in the top band of the editor or the main window moves or zooms
// the window the way a title bar does.
bool handle_title_band(id self, id event, uint8_t slot) {
    if (slot != 1 && slot != 2) return false;
    // Without the state the press counts as not handled, and mouse_down posts it as an ordinary
    // one.
    if (!state_available()) return false;
    const PixelPoint p = view_point_px(self, event);
    bool band = false;
    // Only the test runs inside with_app. The window calls follow after it has returned, because
    // zooming or dragging can make AppKit call back into handlers here.
    with_app([&](App& app, MacPlatform&) {
        const WindowSize& size = app.windows[slot];
        // Without drawn window buttons the whole band is the title bar.
        band = is_title_band_press(p.x, p.y, size.scale, size.width, app.buttons_left, app.hide_window_buttons);
    });
    if (!band) return false;
    // The first click of a double click arrives with count 1 and takes the drag branch; the second
    // toggles between maximised (1) and back (2).
    if (objc::send<NSInteger>(event, sel("clickCount")) == 2) {
        set_window_state(slot, is_window_maximised(slot) ? 2 : 1);
    } else {
        objc::send<void>(msg(self, "window"), sel("performWindowDragWithEvent:"), event);
    }
    return true;
}

void mouse_down(id self, SEL, id event) {
    const std::optional<uint8_t> slot = slot_of_view(self);
    if (!slot) return;
    if (handle_title_band(self, event, *slot)) return;
    post_pointer(self, event, EventKind::PointerDown, 0);
}
void mouse_up(id self, SEL, id event) { post_pointer(self, event, EventKind::PointerUp, 0); }
// Also registered for the three dragged selectors, so a move looks the same in the queue whether
// or not a button is held.
void mouse_moved(id self, SEL, id event) { post_pointer(self, event, EventKind::PointerMove, 0); }
void right_down(id self, SEL, id event) { post_pointer(self, event, EventKind::PointerDown, 1); }
void right_up(id self, SEL, id event) { post_pointer(self, event, EventKind::PointerUp, 1); }
// Every button besides left and right is reported as 2, whatever its own number.
void other_down(id self, SEL, id event) { post_pointer(self, event, EventKind::PointerDown, 2); }
void other_up(id self, SEL, id event) { post_pointer(self, event, EventKind::PointerUp, 2); }

void scroll_wheel(id self, SEL, id event) {
    const std::optional<uint8_t> slot = slot_of_view(self);
    if (!slot) return;
    // Precise deltas, as from a trackpad, are much finer than wheel steps, so they are scaled
    // down: 25 becomes 2.5, while a wheel delta of 3 stays 3.
    const double factor = objc::send<BOOL>(event, sel("hasPreciseScrollingDeltas")) ? 0.1 : 1.0;
    const double dx = objc::send<double>(event, sel("scrollingDeltaX")) * factor;
    const double dy = objc::send<double>(event, sel("scrollingDeltaY")) * factor;
    const PixelPoint p = view_point_px(self, event);
    post_event(Event::scroll_by(*slot, p.x, p.y, static_cast<float>(dx), static_cast<float>(dy), mods_of(event)));
}

// One key down can post two events, in this order: the key press, then the text it typed. The key
// is identified from its code and its characters without modifiers, whereas the text comes from
// the characters with modifiers applied.
void key_event(id self, id event, bool down) {
    const std::optional<uint8_t> slot = slot_of_view(self);
    if (!slot) return;
    const uint16_t code = objc::send<unsigned short>(event, sel("keyCode"));
    const std::string text = objc::string_from_nsstring(msg(event, "charactersIgnoringModifiers"));
    const Mods mods = mods_of(event);
    // Quitting is caught before anything is posted, so the core doesn't see this press.
    if (down && code == kQuitKeyCode && mods.command) {
        request_quit();
        return;
    }
    post_event(Event::key_press(*slot, key_from_event(code, text), down, mods));
    // Shortcuts held with primary or command must not type their letter as well.
    if (down && !mods.primary && !mods.command) {
        std::string typed = objc::string_from_nsstring(msg(event, "characters"));
        if (is_typed_text(typed)) post_event(Event::text_input(*slot, std::move(typed)));
    }
}
void key_down(id self, SEL, id event) { key_event(self, event, true); }
void key_up(id self, SEL, id event) { key_event(self, event, false); }

void draw_rect(id self, SEL, CGRect) { draw_frame(self); }
BOOL answer_yes(id, SEL) { return YES; }
// Lets the click that activates an inactive window also arrive as a normal press.
BOOL first_mouse(id, SEL, id) { return YES; }
// 1 is NSDragOperationCopy: a drop copies the data and leaves the source alone.
NSUInteger dragging_entered(id, SEL, id) { return 1; }
BOOL perform_drag(id self, SEL, id info) { return pasteboard::take_drop(self, info) ? YES : NO; }
// Drags that start here offer copying only, inside the program as well as to others.
NSUInteger source_mask(id, SEL, id, NSInteger) { return 1; }

// ---- the delegate ----

BOOL window_should_close(id, SEL, id window) {
    if (const auto slot = slot_of_window(window)) post_event(Event::close_request(*slot));
    // AppKit must not close the window itself; the posted request leaves that decision to whoever
    // handles the event.
    return NO;
}

// Serves size changes and backing scale changes alike, since moving to another display can alter
// the pixel size while the size in points stays. The size is read afresh, not taken from the
// notification.
void window_resized(id, SEL, id notification) {
    const auto slot = slot_of_window(msg(notification, "object"));
    if (!slot) return;
    const ViewSize size = view_size_px(*slot);
    post_event(Event::resize(*slot, size.width, size.height, size.scale));
}

void theme_changed(id, SEL, id) { post_event(Event::of_kind(EventKind::ThemeChanged)); }

BOOL should_reopen(id, SEL, id, BOOL) {
    post_event(Event::menu_command(1));
    return YES;
}

id dock_menu(id self, SEL, id) { return make_dock_menu(self); }

void menu_pick(id, SEL, id sender) {
    // A tag that has no event is ignored.
    if (auto e = event_for_menu_tag(objc::send<NSInteger>(sender, sel("tag")))) post_event(std::move(*e));
}

NSUInteger should_terminate(id, SEL, id) {
    request_quit();
    // 0 is NSTerminateCancel: AppKit would otherwise end the process itself, so its request is
    // refused and quitting goes through request_quit.
    return 0;
}

}  // namespace

// Converts from AppKit's points with the origin at the bottom left to pixels with the origin at
// the top left. In a view 600 points high at scale 2, the point (100, 580) becomes (200, 40).
PixelPoint view_point_px(id view, id event) {
    const CGPoint in_window = objc::send<CGPoint>(event, sel("locationInWindow"));
    // A nil source view means that the point is in window coordinates.
    const CGPoint p = objc::send<CGPoint>(view, sel("convertPoint:fromView:"), in_window, nil);
    const CGRect bounds = objc::send<CGRect>(view, sel("bounds"));
    const double scale = window_scale(msg(view, "window"));
    return PixelPoint{static_cast<float>(p.x * scale), static_cast<float>((bounds.size.height - p.y) * scale)};
}

void define_classes() {
    using objc::method;
    // Each encoding string must agree with its function's signature: return type, self, selector,
    // then the arguments. "v@:@" returns nothing and takes one object, "c" stands for BOOL, and
    // "Q" and "q" for the unsigned and signed 64-bit integers.
    const std::array view_methods = {
        method<"v@:{CGRect={CGPoint=dd}{CGSize=dd}}">("drawRect:", &draw_rect),
        method<"c@:">("isOpaque", &answer_yes),
        method<"c@:">("acceptsFirstResponder", &answer_yes),
        method<"c@:@">("acceptsFirstMouse:", &first_mouse),
        method<"v@:@">("mouseDown:", &mouse_down),
        method<"v@:@">("mouseUp:", &mouse_up),
        method<"v@:@">("mouseDragged:", &mouse_moved),
        method<"v@:@">("mouseMoved:", &mouse_moved),
        method<"v@:@">("rightMouseDown:", &right_down),
        method<"v@:@">("rightMouseUp:", &right_up),
        method<"v@:@">("rightMouseDragged:", &mouse_moved),
        method<"v@:@">("otherMouseDown:", &other_down),
        method<"v@:@">("otherMouseUp:", &other_up),
        method<"v@:@">("otherMouseDragged:", &mouse_moved),
        method<"v@:@">("scrollWheel:", &scroll_wheel),
        method<"v@:@">("keyDown:", &key_down),
        method<"v@:@">("keyUp:", &key_up),
        method<"Q@:@">("draggingEntered:", &dragging_entered),
        method<"c@:@">("performDragOperation:", &perform_drag),
        method<"Q@:@q">("draggingSession:sourceOperationMaskForDraggingContext:", &source_mask),
    };
    objc::define_class("VorlantaView", "NSView", view_methods);

    // NSWindow refuses key and main status to a window without a title bar, which would then get
    // no keyboard input; these overrides allow both.
    const std::array window_methods = {
        method<"c@:">("canBecomeKeyWindow", &answer_yes),
        method<"c@:">("canBecomeMainWindow", &answer_yes),
    };
    objc::define_class("VorlantaWindow", "NSWindow", window_methods);

    // One class answers for the windows and the application. themeChanged: and menuPick: are no
    // AppKit delegate methods, so they run only where they are registered as an observer's or a
    // menu item's action.
    const std::array delegate_methods = {
        method<"c@:@">("windowShouldClose:", &window_should_close),
        method<"v@:@">("windowDidResize:", &window_resized),
        method<"v@:@">("windowDidChangeBackingProperties:", &window_resized),
        method<"v@:@">("themeChanged:", &theme_changed),
        method<"c@:@c">("applicationShouldHandleReopen:hasVisibleWindows:", &should_reopen),
        method<"@@:@">("applicationDockMenu:", &dock_menu),
        method<"v@:@">("menuPick:", &menu_pick),
        method<"Q@:@">("applicationShouldTerminate:", &should_terminate),
    };
    objc::define_class("VorlantaDelegate", "NSObject", delegate_methods);
}

}  // namespace shell
