/*
 * Gives the window-server tests their fixture, event pump, screen grabs and a view that records
 * its input. A view made here is looked up by its id in one map, so the plain functions behind its
 * Objective-C methods can reach the colour and the Seen record it was created with. pump hands
 * events to the application, the view's handlers turn them into lines of text in Seen, and the
 * test compares those lines afterwards. The three grab functions end in take_image, which turns
 * the picture into one uint32_t per pixel and releases it.
 */
#include "tests/mac/standin/standin_ws_support.hpp"

#include "mac/bridge/bridge.hpp"
#include "mac/platform/foundation.hpp"
#include "mac/platform/windowserver.hpp"
#include "mac/standin/control.hpp"

#include <dlfcn.h>

#include <chrono>
#include <fmt/format.h>
#include <map>

namespace ws_test {

using objc::selector;
using objc::send;

namespace {

// What a view needs beyond NSView's own state. The record is borrowed, not owned; with a null one
// the view still draws but notes nothing.
struct ViewData {
    uint32_t colour = 0;
    Seen* seen = nullptr;
};

// Allocated once and not freed, so that a view deallocated while the process exits still finds a
// map to erase itself from. There is no lock, so views are made, messaged and released on one
// thread.
std::map<id, ViewData>& view_data() {
    static auto* data = new std::map<id, ViewData>;
    return *data;
}

Class view_class();

void record(id self, const std::string& what) {
    const auto it = view_data().find(self);
    if (it != view_data().end() && it->second.seen != nullptr) it->second.seen->calls.push_back(what);
}

// Works only while the application is drawing, since it takes its context from currentContext. The
// rectangle passed in is ignored and the whole bounds filled, so draws counts calls and not areas.
void view_draw(id self, SEL, CGRect) {
    const auto it = view_data().find(self);
    if (it == view_data().end()) return;
    if (it->second.seen != nullptr) ++it->second.seen->draws;
    const id context = send<id>(objc::class_named("NSGraphicsContext"), selector("currentContext"));
    auto cg = send<CGContextRef>(context, selector("CGContext"));
    const CGRect bounds = send<CGRect>(self, selector("bounds"));
    // With interpolation off, the 8 x 8 picture stretches over the bounds by plain copying, so a
    // grab can be compared with the colour exactly.
    CGImageRef image = solid_image(8, 8, it->second.colour);
    CGContextSetInterpolationQuality(cg, kCGInterpolationNone);
    CGContextDrawImage(cg, bounds, image);
    CGImageRelease(image);
}

// Serves every mouse method in the class: the selector gives the line its first word, so a press
// at (25, 50) in the view is noted as "mouseDown: 25,50". Converting from a nil view means from
// window coordinates.
void view_pointer(id self, SEL sel, id event) {
    const CGPoint in_window = send<CGPoint>(event, selector("locationInWindow"));
    const CGPoint p = send<CGPoint>(self, selector("convertPoint:fromView:"), in_window, nil);
    record(self, fmt::format("{} {},{}", sel_getName(sel), p.x, p.y));
}

// Both keyDown: and keyUp: come here; the S key gives "keyDown: s 1", the characters and then the
// key code.
void view_key(id self, SEL sel, id event) {
    const std::string chars = objc::string_from_nsstring(send<id>(event, selector("characters")));
    const auto code = send<uint16_t>(event, selector("keyCode"));
    record(self, fmt::format("{} {} {}", sel_getName(sel), chars, code));
}

void view_scroll(id self, SEL sel, id event) {
    record(self, fmt::format("{} {}", sel_getName(sel), send<double>(event, selector("scrollingDeltaY"))));
}

BOOL yes(id, SEL) { return YES; }
BOOL yes_event(id, SEL, id) { return YES; }

// The entry has to go with the view, because the map is keyed by address and a stale entry would
// keep a pointer to a Seen that may be gone. NSView's own dealloc then frees the object, so it
// comes last.
void view_dealloc(id self, SEL sel) {
    view_data().erase(self);
    objc::send_super<void>(self, objc::class_named("NSView"), sel);
}

Class view_class() {
    static const Class cls = [] {
        // The string before each selector is the runtime's type encoding and must match the
        // function: v is void, @ an object, : a selector, c a BOOL.
        const objc::MethodSpec methods[] = {
            objc::method<"v@:{CGRect={CGPoint=dd}{CGSize=dd}}">("drawRect:", &view_draw),
            objc::method<"v@:@">("mouseDown:", &view_pointer),
            objc::method<"v@:@">("mouseUp:", &view_pointer),
            objc::method<"v@:@">("mouseDragged:", &view_pointer),
            objc::method<"v@:@">("mouseMoved:", &view_pointer),
            objc::method<"v@:@">("rightMouseDown:", &view_pointer),
            objc::method<"v@:@">("keyDown:", &view_key),
            objc::method<"v@:@">("keyUp:", &view_key),
            objc::method<"v@:@">("scrollWheel:", &view_scroll),
            objc::method<"c@:">("acceptsFirstResponder", &yes),
            objc::method<"c@:@">("acceptsFirstMouse:", &yes_event),
            objc::method<"v@:">("dealloc", &view_dealloc),
        };
        return objc::define_class("WsTestView", "NSView", methods);
    }();
    return cls;
}

// NSWindow answers NO to canBecomeKeyWindow for a borderless window, which would keep key events
// away from it; this subclass answers YES for any style.
Class window_class() {
    static const Class cls = [] {
        const objc::MethodSpec methods[] = {objc::method<"c@:">("canBecomeKeyWindow", &yes)};
        return objc::define_class("WsTestWindow", "NSWindow", methods);
    }();
    return cls;
}

}  // namespace

void StandinTest::SetUp() {
    home_ = std::make_unique<test::TempDir>();
    standin::control::use_home(home_->path().string());
    ASSERT_TRUE(standin::control::configure(config()).has_value());
}

void StandinTest::TearDown() {
    const objc::AutoreleasePool pool;
    const id windows = send<id>(objc::shared_app(), selector("windows"));
    const auto count = send<NSUInteger>(windows, selector("count"));
    std::vector<id> open;
    // Copied out first, so that ordering windows out cannot upset a walk by index over the
    // application's own list.
    for (NSUInteger i = 0; i < count; ++i) open.push_back(send<id>(windows, selector("objectAtIndex:"), i));
    for (const id w : open) send<void>(w, selector("orderOut:"), nil);
    // Dispatches what the ordering out left pending, without waiting, before the empty
    // configuration is put back.
    pump(0);
    ASSERT_TRUE(standin::control::configure("").has_value());
}

void pump(double seconds) {
    const objc::AutoreleasePool pool;
    const id app = objc::shared_app();
    const Class date = objc::class_named("NSDate");
    id until = send<id>(date, selector("dateWithTimeIntervalSinceNow:"), seconds);
    while (const id event = send<id>(app, selector("nextEventMatchingMask:untilDate:inMode:dequeue:"),
                                     NSEventMaskAny, until, NSDefaultRunLoopMode, YES)) {
        send<void>(app, selector("sendEvent:"), event);
        // Only the first request may wait. From here on the date lies in the past, so the queue is
        // drained and the first nil ends the loop; pump(0) therefore handles just what is already
        // there.
        until = send<id>(date, selector("distantPast"));
    }
}

void pump_for(double seconds) {
    // Each turn waits 20 ms at most, so the end is overshot by about one turn and the time its
    // events take.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) pump(0.02);
}

Pixels take_image(CGImageRef image) {
    Pixels out;
    // A width of 0 is how callers learn that nothing could be grabbed.
    if (image == nullptr) return out;
    out.width = static_cast<uint32_t>(CGImageGetWidth(image));
    out.height = static_cast<uint32_t>(CGImageGetHeight(image));
    // Sized before the context is made, because the context draws straight into this memory; the
    // vector must not be resized until the context is released.
    out.pixels.assign(static_cast<size_t>(out.width) * out.height, 0);
    CGColorSpaceRef space = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
    CGContextRef context = CGBitmapContextCreate(out.pixels.data(), out.width, out.height, 8, out.width * 4, space,
                                                 kCGBitmapByteOrder32Little | kCGImageAlphaPremultipliedFirst);
    CGColorSpaceRelease(space);
    CGContextDrawImage(context, CGRect{{0, 0}, {double(out.width), double(out.height)}}, image);
    CGContextRelease(context);
    CGImageRelease(image);
    return out;
}

Pixels grab_display(uint32_t display) {
    const auto fn = reinterpret_cast<CGDisplayCreateImageFn>(dlsym(RTLD_DEFAULT, "CGDisplayCreateImage"));
    if (fn == nullptr) return {};
    return take_image(fn(display));
}

Pixels grab_window(uint32_t window_number) {
    const auto fn = reinterpret_cast<CGWindowListCreateImageFn>(dlsym(RTLD_DEFAULT, "CGWindowListCreateImage"));
    if (fn == nullptr) return {};
    // CGRectNull asks for the window's own bounds, and ignoring the framing leaves its shadow out
    // of the picture.
    return take_image(fn(CGRectNull, kCGWindowListOptionIncludingWindow, window_number,
                         kCGWindowImageBoundsIgnoreFraming | kCGWindowImageBestResolution));
}

Pixels grab_rect(CGRect global) {
    const auto fn = reinterpret_cast<CGWindowListCreateImageFn>(dlsym(RTLD_DEFAULT, "CGWindowListCreateImage"));
    if (fn == nullptr) return {};
    return take_image(fn(global, kCGWindowListOptionOnScreenOnly, kCGNullWindowID, kCGWindowImageBestResolution));
}

id new_test_view(CGRect frame, uint32_t colour, Seen* seen) {
    const id view = send<id>(send<id>(view_class(), selector("alloc")), selector("initWithFrame:"), frame);
    // The view is returned still owned by the caller, who gives it to a window and then releases
    // it.
    view_data()[view] = ViewData{colour, seen};
    return view;
}

id new_test_window(CGRect content, NSUInteger style) {
    return send<id>(send<id>(window_class(), selector("alloc")), selector("initWithContentRect:styleMask:backing:defer:"),
                    content, style, NSBackingStoreBuffered, NO);
}

CGImageRef solid_image(uint32_t width, uint32_t height, uint32_t colour) {
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height, colour);
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const uint8_t*>(pixels.data()),
                                  static_cast<CFIndex>(pixels.size() * 4));
    CGDataProviderRef provider = CGDataProviderCreateWithCFData(data);
    // CFDataCreate has copied the pixels, and each object made after it retains the one before, so
    // the pieces are released as soon as they are handed on and the caller owns just the image.
    CFRelease(data);
    CGColorSpaceRef space = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
    CGImageRef image = CGImageCreate(width, height, 8, 32, width * 4, space,
                                     kCGBitmapByteOrder32Little | kCGImageAlphaNoneSkipFirst, provider, nullptr,
                                     false, kCGRenderingIntentDefault);
    CGColorSpaceRelease(space);
    CGDataProviderRelease(provider);
    return image;
}

id nsstring(const char* text) { return objc::nsstring_from_str(text); }

}  // namespace ws_test
