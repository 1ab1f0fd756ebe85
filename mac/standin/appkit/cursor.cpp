// NSCursor: the shapes a program can set, recorded by name, and hiding,
// which (as on the platform) is counted: each hide needs its unhide. The
// window-resize shapes are private to the system and missing from some of
// its versions; the stand-in can be such a system.
#include "mac/standin/appkit/appkit.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace standin::appkit {
namespace {

struct CursorObject : Object {
    std::string name;
};

struct CursorState {
    std::mutex lock;
    std::string current = "arrowCursor";
    int hidden = 0;
    bool private_shapes = true;
    std::function<void(const std::string&, bool)> link;
};

bool is_private(std::string_view method) { return method.starts_with('_'); }

CursorState& cursors() {
    static auto* state = new CursorState;
    return *state;
}

bool private_shapes() {
    const std::lock_guard guard(cursors().lock);
    return cursors().private_shapes;
}

// Called with the lock held, so that the link hears the changes in order.
void tell_link(const CursorState& state) {
    if (state.link) state.link(state.current, state.hidden > 0);
}

BOOL cursor_class_responds(Class self, SEL, SEL sel) {
    if (sel != nullptr && is_private(sel_getName(sel)) && !private_shapes()) return NO;
    return class_respondsToSelector(self->isa, sel);
}

id named_cursor(Class self, SEL sel) {
    if (is_private(sel_getName(sel)) && !private_shapes()) {
        // A system without the shape has no such method: the platform's
        // runtime ends the program on the message, and so does this one.
        std::fprintf(stderr, "stand-in: NSCursor does not respond to %s\n", sel_getName(sel));
        std::abort();
    }
    id object = alloc(self);
    storage<CursorObject>(object).name = sel_getName(sel);
    return autorelease(object);
}

void cursor_set(id self, SEL) {
    const std::lock_guard guard(cursors().lock);
    cursors().current = storage<CursorObject>(self).name;
    tell_link(cursors());
}

id cursor_current(Class self, SEL) {
    id object = alloc(self);
    {
        const std::lock_guard guard(cursors().lock);
        storage<CursorObject>(object).name = cursors().current;
    }
    return autorelease(object);
}

void cursor_hide(Class, SEL) {
    const std::lock_guard guard(cursors().lock);
    if (++cursors().hidden == 1) tell_link(cursors());
}

void cursor_unhide(Class, SEL) {
    const std::lock_guard guard(cursors().lock);
    if (--cursors().hidden == 0) tell_link(cursors());
}

}  // namespace

std::string cursor_name() {
    const std::lock_guard guard(cursors().lock);
    return cursors().current;
}

bool cursor_hidden() {
    const std::lock_guard guard(cursors().lock);
    return cursors().hidden > 0;
}

void set_private_cursors(bool present) {
    const std::lock_guard guard(cursors().lock);
    cursors().private_shapes = present;
}

void set_pointer_link(std::function<void(const std::string& shape, bool hidden)> link) {
    const std::lock_guard guard(cursors().lock);
    cursors().link = std::move(link);
    tell_link(cursors());
}

void install_cursors() {
    using objc::method;
    define_class<CursorObject>("NSCursor", "NSObject", {method<"v@:">("set", &cursor_set)},
                               {
                                   method<"@@:">("arrowCursor", &named_cursor),
                                   method<"@@:">("crosshairCursor", &named_cursor),
                                   method<"@@:">("pointingHandCursor", &named_cursor),
                                   method<"@@:">("openHandCursor", &named_cursor),
                                   method<"@@:">("closedHandCursor", &named_cursor),
                                   method<"@@:">("IBeamCursor", &named_cursor),
                                   method<"@@:">("resizeUpDownCursor", &named_cursor),
                                   method<"@@:">("resizeLeftRightCursor", &named_cursor),
                                   method<"@@:">("_windowResizeNorthWestSouthEastCursor", &named_cursor),
                                   method<"@@:">("_windowResizeNorthEastSouthWestCursor", &named_cursor),
                                   method<"@@:">("currentCursor", &cursor_current),
                                   method<"v@:">("hide", &cursor_hide),
                                   method<"v@:">("unhide", &cursor_unhide),
                                   method<"c@::">("respondsToSelector:", &cursor_class_responds),
                               });
}

}  // namespace standin::appkit
