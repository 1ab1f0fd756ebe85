/*
 * Drives the application from inside its own process: it builds mouse and key events, posts them,
 * and pumps the event loop so that they are handled before the caller looks at the result. A
 * posted event waits until the loop runs; post_key pumps by itself, while post_pointer leaves that
 * to its caller. Positions cross between AppKit's bottom-left origin and Core Graphics' top-left
 * origin, and the flips use the first listed screen's height, whichever screen the window is on.
 */
#include "mac/selftest/input.hpp"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "core/platform/event.hpp"
#include "mac/bridge/bridge.hpp"
#include "mac/bridge/short_names.hpp"
#include "mac/platform/appkit.hpp"
#include "mac/platform/cgevent.hpp"
#include "mac/platform/corefoundation.hpp"
#include "mac/platform/windowserver.hpp"
#include "mac/shell/event_queue.hpp"
#include "mac/shell/pump.hpp"
#include "mac/shell/screen_grab.hpp"
#include "mac/shell/shell_state.hpp"
#include "mac/shell/windows.hpp"

namespace selftest {
namespace {

using objc::short_names::cls;
using objc::short_names::sel;

shell::Frame from_cg(const CGRect& r) { return {r.origin.x, r.origin.y, r.size.width, r.size.height}; }

}  // namespace

std::string_view path_name(SyntheticInputPath path) {
    return path == SyntheticInputPath::CgEventToPid ? "CgEventToPid" : "NsEventPost";
}

shell::Frame window_frame(uint8_t slot) {
    const id window = shell::window_of(slot);
    if (window == nil) return {};
    return from_cg(objc::send<CGRect>(window, sel("frame")));
}

void post_pointer(SyntheticInputPath path, uint8_t slot, int kind, double x, double y) {
    const shell::Frame f = window_frame(slot);
    if (path == SyntheticInputPath::CgEventToPid) {
        const double h = first_screen_height();
        // With a screen height of 1000, a window at y 200 with height 500 and a point 30 below its
        // top edge, the AppKit height is 200 + 500 - 30 = 670 and the global y is 1000 - 670 =
        // 330.
        const CGPoint global{f.x + x, h - (f.y + f.h - y)};
        const CGEventType type = kind == kPress ? kCGEventLeftMouseDown
                                 : kind == kRelease ? kCGEventLeftMouseUp
                                                    : kCGEventLeftMouseDragged;
        CGEventRef event = CGEventCreateMouseEvent(nullptr, type, global, kCGMouseButtonLeft);
        if (event == nullptr) return;
        CGEventPostToPid(getpid(), event);
        // The Create call handed over ownership, and posting does not take it, so the event is
        // released here.
        CFRelease(event);
        return;
    }
    // The NSEvent comes back autoreleased; the pool frees it when this call ends rather than at
    // some later turn of the loop.
    const objc::AutoreleasePool pool;
    // The location is relative to the window with a bottom-left origin, so only y is flipped,
    // within the frame height. The kind goes in unchanged because kPress, kRelease and kDrag equal
    // AppKit's left-button event types 1, 2 and 6.
    const id event = objc::send<id>(
        cls("NSEvent"),
        sel("mouseEventWithType:location:modifierFlags:timestamp:windowNumber:context:eventNumber:clickCount:pressure:"),
        NSUInteger(kind), CGPoint{x, f.h - y}, NSUInteger{0}, 0.0, NSInteger{shell::window_number(slot)}, id{nil},
        NSInteger{0}, NSInteger{1}, 1.0f);
    objc::send<void>(objc::shared_app(), sel("postEvent:atStart:"), event, NO);
}

// The CgEventToPid way uses only the key code and leaves slot and text alone; the NsEventPost way
// also names the slot's window and carries the character.
void post_key(SyntheticInputPath path, uint8_t slot, uint16_t key_code, std::string_view text) {
    for (const bool down : {true, false}) {
        if (path == SyntheticInputPath::CgEventToPid) {
            CGEventRef event = CGEventCreateKeyboardEvent(nullptr, key_code, down);
            if (event != nullptr) {
                CGEventPostToPid(getpid(), event);
                CFRelease(event);
            }
        } else {
            const objc::AutoreleasePool pool;
            // Takes one byte, not one character, so the text has to start with an ASCII character.
            // An empty text gives an empty string.
            const id chars = objc::nsstring_from_str(text.substr(0, 1));
            const id event = objc::send<id>(cls("NSEvent"),
                                            sel("keyEventWithType:location:modifierFlags:timestamp:windowNumber:"
                                                "context:characters:charactersIgnoringModifiers:isARepeat:keyCode:"),
                                            NSUInteger(down ? NSEventTypeKeyDown : NSEventTypeKeyUp), CGPoint{0, 0},
                                            NSUInteger{0}, 0.0, NSInteger{shell::window_number(slot)}, id{nil}, chars,
                                            chars, NO, key_code);
            objc::send<void>(objc::shared_app(), sel("postEvent:atStart:"), event, NO);
        }
        // Runs inside the loop, so the key-down has its own time to be handled before the key-up
        // is posted.
        pump_for(60);
    }
}

void redraw_and_wait(uint8_t slot) {
    objc::send<void>(shell::view_of(slot), sel("setNeedsDisplay:"), YES);
    // Marking the view alone would leave the drawing to a later turn of the loop; this draws the
    // window now, and the wait that follows gives the result time to reach the screen.
    objc::send<void>(shell::window_of(slot), sel("display"));
    pump_for(250);
}

// The clock is read only between turns, so a wait can run over by about one turn, and 0 ms pumps
// nothing. The steady clock keeps the length right when the system time changes.
void pump_for(uint32_t ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) shell::pump_events(0.02);
}

std::optional<std::string> first_file_url_path(ArrayWalk& walk) {
    while (walk.next < walk.end) {
        const id element = objc::send<id>(walk.array, sel("objectAtIndex:"), NSUInteger{walk.next});
        // Advances before the test, so a later call resumes after the element just returned. The
        // walk's end must not exceed the array's count, as objectAtIndex: raises an exception
        // beyond it.
        ++walk.next;
        if (objc::send<BOOL>(element, sel("isFileURL")) == YES)
            return objc::string_from_nsstring(objc::send<id>(element, sel("path")));
    }
    return std::nullopt;
}

std::vector<Image> grab_rects(std::span<const shell::Frame> rects) {
    std::vector<Image> out;
    for (const shell::Frame& r : rects) {
        std::optional<Image> picture = screen_grab::grab_rect(r);
        // A failed grab still takes its place, so result i belongs to rectangle i and two grabs of
        // the same list can be compared pair by pair.
        out.push_back(picture ? std::move(*picture) : Image{});
    }
    return out;
}

std::vector<int64_t> window_numbers(std::span<const id> windows) {
    std::vector<int64_t> out;
    for (const id w : windows) out.push_back(objc::send<NSInteger>(w, sel("windowNumber")));
    return out;
}

void warp_pointer_to_screen(size_t n) {
    const std::vector<shell::ScreenInfo> screens = shell::list_screens();
    // Also covers an empty list, so reading screens[0] below is valid.
    if (n >= screens.size()) return;
    const shell::Frame& f = screens[n].frame;
    const double h = screens[0].frame.h;
    // The bracket is the display's top edge in top-left coordinates. For a display 1080 high
    // sitting at y 900 above a first display 900 high, it is 900 - 900 - 1080 = -1080, and the
    // centre is at -540.
    CGWarpMouseCursorPosition(CGPoint{f.x + f.w / 2, (h - f.y - f.h) + f.h / 2});
    pump_for(100);
}

int32_t saturate_i32(double x) {
    if (std::isnan(x)) return 0;
    x = std::trunc(x);
    // Converting an out-of-range double to an integer is undefined in C++, so both limits are
    // tested as doubles, which hold them exactly. Infinities end at the limits too.
    if (x <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    if (x >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(x);
}

uint32_t round_u32(double x) {
    if (std::isnan(x) || x <= 0) return 0;
    x = std::round(x);
    if (x >= 4294967295.0) return 4294967295u;
    return static_cast<uint32_t>(x);
}

namespace {
int32_t round_i32(double x) {
    if (std::isnan(x)) return 0;
    return saturate_i32(std::round(x));
}
}  // namespace

shell::Frame window_frame_top_left(id window) {
    const shell::Frame f = from_cg(objc::send<CGRect>(window, sel("frame")));
    return {f.x, first_screen_height() - f.y - f.h, f.w, f.h};
}

Rect window_rect_px(id window) {
    const shell::Frame f = window_frame_top_left(window);
    const double s = first_screen_scale();
    // Each value is rounded by itself, so x + w can miss the rounded right edge by a pixel: at
    // scale 1.5, x 1 and w 1 give 2 and 2, a right edge of 4 where 1.5 * 2 is 3.
    return {round_i32(s * f.x), round_i32(s * f.y), round_i32(s * f.w), round_i32(s * f.h)};
}

std::string last_capture_text() { return shell::test_hooks().last_capture; }

void close_editor() {
    shell::with_app([](App& app, shell::MacPlatform& platform) { app.handle_event(platform, 1, Event::close_request(1)); });
    pump_for(150);
    objc::send<void>(shell::window_of(1), sel("orderOut:"), nil);
}

Image frame_slot_picture(uint8_t slot) {
    Image picture;
    const auto* slots = shell::frame_slots();
    if (slots == nullptr) return picture;
    const shell::FrameSlot& f = (*slots)[slot];
    picture = Image::create(f.width, f.height);
    // Copies only when the buffer holds exactly width times height pixels; otherwise the picture
    // keeps the contents Image::create gave it. The slot indexes the array unchecked.
    if (f.pixels.size() == picture.pixels.size()) std::copy(f.pixels.begin(), f.pixels.end(), picture.pixels.begin());
    return picture;
}

void set_frame_slot_picture(uint8_t slot, const Image& picture) {
    auto* slots = shell::frame_slots();
    if (slots == nullptr) return;
    shell::FrameSlot& f = (*slots)[slot];
    f.pixels.assign(picture.pixels.begin(), picture.pixels.end());
    // The size changes together with the pixels, because frame_slot_picture compares the two.
    // Nothing here asks for a redraw.
    f.width = picture.width;
    f.height = picture.height;
}

Result<Image> grab_slot(uint8_t slot) {
    return screen_grab::grab_window(static_cast<uint32_t>(shell::window_number(slot)));
}

double first_screen_height() {
    const std::vector<shell::ScreenInfo> screens = shell::list_screens();
    return screens.empty() ? 0.0 : screens[0].frame.h;
}

double first_screen_scale() {
    const std::vector<shell::ScreenInfo> screens = shell::list_screens();
    // The fallback is 1 rather than 0, so that multiplying by it leaves point values as they are.
    return screens.empty() ? 1.0 : screens[0].scale;
}

}  // namespace selftest
