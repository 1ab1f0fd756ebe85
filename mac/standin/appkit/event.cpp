// NSEvent, and the dispatch of an event inside a window (NSWindow
// sendEvent:). Asking an event for what its type does not carry (the
// characters of a mouse event) stops the program, as the platform raises.
#include "mac/standin/appkit/appkit.hpp"
#include "mac/standin/coregraphics/coregraphics.hpp"
#include "mac/standin/keys.hpp"

#include <unistd.h>

#include <atomic>
#include <cmath>

namespace standin::appkit {

// Builds NSEvent objects from a caller's own fields, from a CGEvent or from a routed event, and
// delivers them to the views of a window. Each event keeps its place twice: location is in
// AppKit's bottom-left coordinates, of the window if there is one, and input.location is global
// with a top-left origin. window_send_event picks the target by hit test, by the view that took
// the press, or by first responder. The window's press_view ties a press to the drags and release
// after it. The destructor gives up the two strings an event owns.
EventObject::~EventObject() {
    release(characters);
    release(characters_ignoring_modifiers);
}

namespace {

// Shared by make_event and new_event; atomic, so that events made on different threads still get
// different numbers.
std::atomic<NSInteger> event_numbers{1};

EventObject& event_of(id self) { return storage<EventObject>(self); }

// Two ranges, because the platform numbers the other-button types apart from the left and right
// ones. The first range also spans mouse moved, which lies between them.
bool is_mouse(NSEventType t) {
    return (t >= NSEventTypeLeftMouseDown && t <= NSEventTypeRightMouseDragged) ||
           (t >= NSEventTypeOtherMouseDown && t <= NSEventTypeOtherMouseDragged);
}
bool is_key(NSEventType t) { return t == NSEventTypeKeyDown || t == NSEventTypeKeyUp; }

std::string describe(id self, const char* selector) {
    return std::string("-[NSEvent ") + selector + "]: not valid for an event of type " +
           std::to_string(event_of(self).type);
}

// Guards the getters: it must run before the field is read, since a field the type does not carry
// holds only its default.
void need(bool ok, id self, const char* selector) {
    if (!ok) fatal(describe(self, selector));
}

// The global point (top-left origin) of a location in a window, or of a
// global AppKit point when there is no window.
CGPoint global_point(NSInteger window_number, CGPoint location) {
    // A location counts up from the window's bottom edge, a global point down from the top. With
    // frame.x 100 and bottom() 500, location (10, 20) becomes (110, 480).
    if (const id window = window_with_number(window_number)) {
        const ws::Rect frame = to_global(storage<WindowObject>(window).frame);
        return CGPoint{frame.x + location.x, frame.bottom() - location.y};
    }
    // Also taken when the number matches no window. With a main height of 900, a y of 20 becomes
    // 880.
    return CGPoint{location.x, ws::main_height() - location.y};
}

// Fills in what mouse and key events share and returns an owned reference; the callers add their
// own fields and then autorelease it.
id make_event(Class cls, NSEventType type, CGPoint location, NSUInteger flags, double timestamp, NSInteger window) {
    id object = alloc(cls);
    EventObject& e = event_of(object);
    e.type = type;
    e.location = location;
    e.window_number = window;
    e.event_number = event_numbers.fetch_add(1);
    e.input.type = static_cast<uint32_t>(type);
    e.input.flags = flags;
    e.input.timestamp = timestamp;
    e.input.location = global_point(window, location);
    return object;
}

id event_mouse(Class self, SEL, NSEventType type, CGPoint location, NSUInteger flags, double timestamp,
               NSInteger window, id, NSInteger number, NSInteger clicks, float pressure) {
    if (!is_mouse(type) && type != NSEventTypeMouseMoved) {
        fatal("+[NSEvent mouseEventWithType:...]: type " + std::to_string(type) + " is no mouse event type");
    }
    id object = make_event(self, type, location, flags, timestamp, window);
    EventObject& e = event_of(object);
    // The caller's number replaces the one make_event drew from the counter, which then goes
    // unused.
    e.event_number = number;
    e.input.click_count = clicks;
    e.input.pressure = pressure;
    // The button follows from the type alone: 1 for right, 2 for other, 0 for left and moved.
    // Every other-button event therefore reports 2, whichever button was meant.
    e.input.button = type == NSEventTypeRightMouseDown || type == NSEventTypeRightMouseUp ||
                             type == NSEventTypeRightMouseDragged
                         ? 1
                     : type >= NSEventTypeOtherMouseDown ? 2
                                                         : 0;
    return autorelease(object);
}

id event_key(Class self, SEL, NSEventType type, CGPoint location, NSUInteger flags, double timestamp,
             NSInteger window, id, id characters, id ignoring, BOOL repeat, uint16_t key_code) {
    if (!is_key(type) && type != NSEventTypeFlagsChanged) {
        fatal("+[NSEvent keyEventWithType:...]: type " + std::to_string(type) + " is no key event type");
    }
    // A flags-changed event may come without characters; a key down or up may not, as its getters
    // hand them out.
    if (is_key(type) && (characters == nullptr || ignoring == nullptr)) {
        fatal("+[NSEvent keyEventWithType:...]: nil characters");
    }
    id object = make_event(self, type, location, flags, timestamp, window);
    EventObject& e = event_of(object);
    e.input.key_code = key_code;
    e.input.autorepeat = repeat != NO;
    // The text is kept in two forms: here in input, which event_cg passes on, and below as the
    // string objects the getters return.
    e.input.characters = text_of(characters);
    e.input.characters_ignoring_modifiers = text_of(ignoring);
    static const SEL copy = sel("copy");
    // The copy gives the event its own reference, which the destructor releases, and keeps it
    // unaffected if the caller later changes a mutable string.
    e.characters = characters == nullptr ? nullptr : objc::send<id>(characters, copy);
    e.characters_ignoring_modifiers = ignoring == nullptr ? nullptr : objc::send<id>(ignoring, copy);
    return autorelease(object);
}

id event_with_cg(Class, SEL, void* ref) {
    if (ref == nullptr) return nullptr;
    ws::RoutedEvent routed;
    // Works on a copy, so the characters filled in below do not change the caller's CGEvent.
    routed.event = static_cast<__CGEvent*>(ref)->event;
    const auto window = ws::window_at(routed.event.location, 0, getpid());
    // Zero stands for no window; new_event then derives the location from the global point instead
    // of window_location.
    routed.window = window.value_or(0);
    if (window) {
        const ws::Rect f = ws::window(*window)->frame;
        // The reverse of global_point: with f.x 100 and bottom() 500, the global point (110, 480)
        // becomes (10, 20).
        routed.window_location = CGPoint{routed.event.location.x - f.x, f.bottom() - routed.event.location.y};
    }
    // Text already on the event wins; only a key event without any gets it derived from its key
    // code and flags.
    if (is_key(routed.event.type) && routed.event.characters.empty()) {
        const KeyText text = key_text(routed.event.key_code, routed.event.flags);
        routed.event.characters = text.characters;
        routed.event.characters_ignoring_modifiers = text.ignoring_modifiers;
    }
    return autorelease(new_event(routed));
}

CGPoint event_mouse_location(Class, SEL) {
    const CGPoint p = ws::pointer();
    // Flips to a bottom-left origin: with a main height of 900, a pointer y of 100 is reported as
    // 800.
    return CGPoint{p.x, ws::main_height() - p.y};
}

// These two class methods report nothing held, whatever events were sent; the modifiers of one
// event come from its instance method.
NSUInteger event_current_modifiers(Class, SEL) { return 0; }
NSUInteger event_pressed_buttons(Class, SEL) { return 0; }

NSEventType event_type(id self, SEL) { return event_of(self).type; }
CGPoint event_location(id self, SEL) { return event_of(self).location; }
NSUInteger event_flags(id self, SEL) { return event_of(self).input.flags; }
double event_timestamp(id self, SEL) { return event_of(self).input.timestamp; }
NSInteger event_window_number(id self, SEL) { return event_of(self).window_number; }
// Looked up by number at each call, so an event does not keep its window alive.
id event_window(id self, SEL) { return window_with_number(event_of(self).window_number); }
NSInteger event_number(id self, SEL) { return event_of(self).event_number; }

NSInteger event_click_count(id self, SEL) {
    need(is_mouse(event_of(self).type), self, "clickCount");
    return event_of(self).input.click_count;
}

float event_pressure(id self, SEL) { return static_cast<float>(event_of(self).input.pressure); }

NSInteger event_button(id self, SEL) {
    need(is_mouse(event_of(self).type), self, "buttonNumber");
    return event_of(self).input.button;
}

id event_characters(id self, SEL) {
    need(is_key(event_of(self).type), self, "characters");
    return event_of(self).characters;
}

id event_characters_ignoring(id self, SEL) {
    need(is_key(event_of(self).type), self, "charactersIgnoringModifiers");
    return event_of(self).characters_ignoring_modifiers;
}

uint16_t event_key_code(id self, SEL) {
    const NSEventType t = event_of(self).type;
    // Unlike the characters, the key code is also valid for a flags-changed event, where it tells
    // which modifier key changed.
    need(is_key(t) || t == NSEventTypeFlagsChanged, self, "keyCode");
    return event_of(self).input.key_code;
}

BOOL event_repeat(id self, SEL) {
    need(is_key(event_of(self).type), self, "isARepeat");
    return event_of(self).input.autorepeat ? YES : NO;
}

double event_scroll_dx(id self, SEL) { return event_of(self).input.scroll_dx; }
double event_scroll_dy(id self, SEL) { return event_of(self).input.scroll_dy; }

// The coarse deltas: lines, a tenth of the points of a precise scroll.
double event_delta_x(id self, SEL) {
    const ws::InputEvent& e = event_of(self).input;
    // Only a continuous scroll is scaled: 30 gives 3, while a 3 from a scroll that is not
    // continuous stays 3.
    return e.continuous ? e.scroll_dx / 10 : e.scroll_dx;
}
double event_delta_y(id self, SEL) {
    const ws::InputEvent& e = event_of(self).input;
    return e.continuous ? e.scroll_dy / 10 : e.scroll_dy;
}

BOOL event_precise(id self, SEL) {
    need(event_of(self).type == 22, self, "hasPreciseScrollingDeltas");
    return event_of(self).input.continuous ? YES : NO;
}

void* event_cg(id self, SEL) {
    // Each call makes a new autoreleased CGEvent with a copy of input. Its location is the global
    // one, which event_with_cg needs to find the window again.
    auto* cg = static_cast<__CGEvent*>(alloc(objc_getClass("CGEvent")));
    cg->event = event_of(self).input;
    return autorelease(cg);
}

// Returns null when the window has no content view; otherwise the content view's own hitTest:
// decides, so overrides in views take part.
id hit_view(id window, CGPoint location) {
    const id content = storage<WindowObject>(window).content_view;
    if (content == nullptr) return nullptr;
    static const SEL hit = sel("hitTest:");
    return objc::send<id>(content, hit, location);
}

const char* press_selector(NSEventType t) {
    switch (t) {
    case NSEventTypeLeftMouseDown:
        return "mouseDown:";
    case NSEventTypeRightMouseDown:
        return "rightMouseDown:";
    default:
        return "otherMouseDown:";
    }
}

const char* follow_selector(NSEventType t) {
    switch (t) {
    case NSEventTypeLeftMouseUp:
        return "mouseUp:";
    case NSEventTypeRightMouseUp:
        return "rightMouseUp:";
    case NSEventTypeOtherMouseUp:
        return "otherMouseUp:";
    case NSEventTypeLeftMouseDragged:
        return "mouseDragged:";
    case NSEventTypeRightMouseDragged:
        return "rightMouseDragged:";
    default:
        return "otherMouseDragged:";
    }
}

}  // namespace

// Returns an owned reference, which the caller must release or autorelease, as event_with_cg does.
id new_event(const ws::RoutedEvent& routed) {
    id object = alloc(objc_getClass("NSEvent"));
    EventObject& e = event_of(object);
    e.type = routed.event.type;
    e.input = routed.event;
    e.window_number = routed.window;
    // Without a window the global point is only flipped to a bottom-left origin.
    e.location = routed.window != 0
                     ? routed.window_location
                     : CGPoint{routed.event.location.x, ws::main_height() - routed.event.location.y};
    e.event_number = event_numbers.fetch_add(1);
    // Other types keep null strings; the character getters stop the program for them before
    // reading one.
    if (is_key(e.type)) {
        e.characters = new_string(routed.event.characters);
        e.characters_ignoring_modifiers = new_string(routed.event.characters_ignoring_modifiers);
    }
    return object;
}

void window_send_event(id self, SEL, id event) {
    WindowObject& w = storage<WindowObject>(self);
    const EventObject& e = event_of(event);
    // A handler may drop the last reference to the window while w still points into it. The
    // matching release is at the end, so the cases must leave by break, not return.
    retain(self);
    const auto send = [&](id target, const char* selector) {
        if (target != nullptr) objc::send<void>(target, sel(selector), event);
    };
    switch (e.type) {
    case NSEventTypeLeftMouseDown:
    case NSEventTypeRightMouseDown:
    case NSEventTypeOtherMouseDown: {
        const id view = hit_view(self, e.location);
        // Read before make_key, which would change the answer; the first-mouse test below needs
        // the state from before the click.
        const bool was_key = key_window() == self;
        static const SEL can_key = sel("canBecomeKeyWindow");
        if (!was_key && objc::send<BOOL>(self, can_key) != NO) make_key(self);
        if (view == nullptr) break;
        static const SEL first_mouse = sel("acceptsFirstMouse:");
        // A click on a window that was not key goes no further unless the view accepts the first
        // mouse. The window may have become key by then, but the view gets no press and press_view
        // stays as it was.
        if (!was_key && objc::send<BOOL>(view, first_mouse, event) == NO) break;
        static const SEL accepts = sel("acceptsFirstResponder");
        static const SEL make_first = sel("makeFirstResponder:");
        // The answer is not used: the view gets its press even if the window refuses to change the
        // first responder.
        if (objc::send<BOOL>(view, accepts) != NO) objc::send<BOOL>(self, make_first, view);
        // Set before the handler runs, so a drag or release dispatched from inside it already
        // finds the pressed view.
        w.press_view = view;
        send(view, press_selector(e.type));
        break;
    }
    case NSEventTypeLeftMouseUp:
    case NSEventTypeRightMouseUp:
    case NSEventTypeOtherMouseUp:
    case NSEventTypeLeftMouseDragged:
    case NSEventTypeRightMouseDragged:
    case NSEventTypeOtherMouseDragged: {
        // Drags and the release go to the view that took the press, even when the pointer has left
        // it; the hit test serves only when there is none.
        const id target = w.press_view != nullptr ? w.press_view : hit_view(self, e.location);
        if (e.type == NSEventTypeLeftMouseUp || e.type == NSEventTypeRightMouseUp ||
            e.type == NSEventTypeOtherMouseUp) {
            // Cleared before the release is sent, so a new press started by its handler is not
            // wiped out afterwards.
            w.press_view = nullptr;
        }
        send(target, follow_selector(e.type));
        break;
    }
    case NSEventTypeMouseMoved:
        // Moves are dropped unless the window has asked for them.
        if (w.accepts_mouse_moved) send(hit_view(self, e.location), "mouseMoved:");
        break;
    case NSEventTypeScrollWheel:
        // Scrolling goes to the view under the pointer, whichever view is first responder.
        send(hit_view(self, e.location), "scrollWheel:");
        break;
    case NSEventTypeKeyDown:
    case NSEventTypeKeyUp:
    case NSEventTypeFlagsChanged: {
        static const SEL first = sel("firstResponder");
        // Key events ignore the location. The responder is asked for by message, so a window class
        // that overrides firstResponder is respected.
        const id responder = objc::send<id>(self, first);
        send(responder, e.type == NSEventTypeKeyDown ? "keyDown:" : e.type == NSEventTypeKeyUp ? "keyUp:" : "flagsChanged:");
        break;
    }
    default:
        break;
    }
    // This may destroy the window, so neither self nor w may be used after it.
    release(self);
}

void install_events() {
    using objc::method;
    // modifierFlags is bound twice: on an instance it gives that event's flags, on the class the
    // constant from event_current_modifiers.
    define_class<EventObject>(
        "NSEvent", "NSObject",
        {
            method<"Q@:">("type", &event_type),
            method<"{CGPoint=dd}@:">("locationInWindow", &event_location),
            method<"Q@:">("modifierFlags", &event_flags),
            method<"d@:">("timestamp", &event_timestamp),
            method<"q@:">("windowNumber", &event_window_number),
            method<"@@:">("window", &event_window),
            method<"q@:">("eventNumber", &event_number),
            method<"q@:">("clickCount", &event_click_count),
            method<"f@:">("pressure", &event_pressure),
            method<"q@:">("buttonNumber", &event_button),
            method<"@@:">("characters", &event_characters),
            method<"@@:">("charactersIgnoringModifiers", &event_characters_ignoring),
            method<"S@:">("keyCode", &event_key_code),
            method<"c@:">("isARepeat", &event_repeat),
            method<"d@:">("scrollingDeltaX", &event_scroll_dx),
            method<"d@:">("scrollingDeltaY", &event_scroll_dy),
            method<"d@:">("deltaX", &event_delta_x),
            method<"d@:">("deltaY", &event_delta_y),
            method<"c@:">("hasPreciseScrollingDeltas", &event_precise),
            method<"^v@:">("CGEvent", &event_cg),
        },
        {
            method<"@@:Q{CGPoint=dd}Qdq@qqf">(
                "mouseEventWithType:location:modifierFlags:timestamp:windowNumber:context:eventNumber:clickCount:"
                "pressure:",
                &event_mouse),
            method<"@@:Q{CGPoint=dd}Qdq@@@cS">(
                "keyEventWithType:location:modifierFlags:timestamp:windowNumber:context:characters:"
                "charactersIgnoringModifiers:isARepeat:keyCode:",
                &event_key),
            method<"@@:^v">("eventWithCGEvent:", &event_with_cg),
            method<"{CGPoint=dd}@:">("mouseLocation", &event_mouse_location),
            method<"Q@:">("modifierFlags", &event_current_modifiers),
            method<"Q@:">("pressedMouseButtons", &event_pressed_buttons),
        });
}

}  // namespace standin::appkit
