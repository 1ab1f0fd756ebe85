// NSCursor: the shapes a program can set, recorded by name, and hiding,
// which (as on the platform) is counted: each hide needs its unhide.
#include "mac/standin/appkit/appkit.hpp"

#include <mutex>

namespace standin::appkit {
namespace {

struct CursorObject : Object {
    std::string name;
};

struct CursorState {
    std::mutex lock;
    std::string current = "arrowCursor";
    int hidden = 0;
};

CursorState& cursors() {
    static auto* state = new CursorState;
    return *state;
}

id named_cursor(Class self, SEL sel) {
    id object = alloc(self);
    storage<CursorObject>(object).name = sel_getName(sel);
    return autorelease(object);
}

void cursor_set(id self, SEL) {
    const std::lock_guard guard(cursors().lock);
    cursors().current = storage<CursorObject>(self).name;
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
    ++cursors().hidden;
}

void cursor_unhide(Class, SEL) {
    const std::lock_guard guard(cursors().lock);
    --cursors().hidden;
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
                               });
}

}  // namespace standin::appkit
