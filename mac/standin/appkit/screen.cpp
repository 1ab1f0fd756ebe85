// NSScreen (one per display of the configuration, the first being the one
// with the menu bar) and NSColorSpace. A screen's visible frame leaves out
// the menu bar, 25 points at the top of the first screen; there is no Dock.
#include "mac/standin/appkit/appkit.hpp"
#include "mac/standin/coregraphics/coregraphics.hpp"

namespace standin::appkit {
namespace {

// Presents the configured displays as NSScreen objects and supplies one shared sRGB NSColorSpace.
// Each query for screens builds new objects through new_screen_object, which copies the display's
// data and notes whether it is the first one. Frames are derived from that copy on demand,
// converted from global to AppKit coordinates. The list of displays must not be empty, since its
// first entry is read without a check.
constexpr double kMenuBarHeight = 25;

// Holds a copy of the display, so the object keeps describing the display as it was when the
// object was made.
struct ScreenObject : Object {
    ws::Display display;
    bool first = false;
};

struct ColorSpaceObject : Object {
    CGColorSpaceRef space = nullptr;  // retained
    ~ColorSpaceObject() { release(space); }
};

ScreenObject& screen_of(id self) { return storage<ScreenObject>(self); }

id screens(Class, SEL) {
    std::vector<id> list;
    for (const ws::Display& d : ws::displays()) list.push_back(new_screen_object(d));
    return autorelease(new_array(list));
}

id main_screen(Class, SEL) {
    // The screen of the key window, else the first.
    if (const id key = key_window()) return new_screen_object(ws::display_for(to_global(storage<WindowObject>(key).frame)));
    return new_screen_object(ws::displays().front());
}

CGRect screen_frame(id self, SEL) { return from_global(screen_of(self).display.bounds); }

CGRect screen_visible_frame(id self, SEL) {
    CGRect frame = from_global(screen_of(self).display.bounds);
    // AppKit's origin is at the bottom left, so reducing the height alone takes the strip off the
    // top. A first screen of 1440 by 900 points gives 1440 by 875 with the same origin.
    if (screen_of(self).first) frame.size.height -= kMenuBarHeight;
    return frame;
}

double screen_scale(id self, SEL) { return screen_of(self).display.scale; }

id screen_description(id self, SEL) {
    static const SEL with_objects = sel("dictionaryWithObjects:forKeys:count:");
    static const SEL with_unsigned = sel("numberWithUnsignedInt:");
    // Programs read the display id under this key to get from an NSScreen to the CoreGraphics
    // display.
    const id key = autorelease(new_string("NSScreenNumber"));
    const id value = objc::send<id>(objc_getClass("NSNumber"), with_unsigned,
                                    static_cast<unsigned int>(screen_of(self).display.id));
    // The call takes C arrays of values and keys, so the addresses of the two single variables
    // serve as arrays of length one.
    return objc::send<id>(objc_getClass("NSDictionary"), with_objects, static_cast<const id*>(&value),
                          static_cast<const id*>(&key), NSUInteger{1});
}

// The same sRGB object for each screen, whatever its display.
id screen_color_space(id, SEL) {
    static const SEL srgb = sel("sRGBColorSpace");
    return objc::send<id>(objc_getClass("NSColorSpace"), srgb);
}

id screen_name(id self, SEL) {
    return autorelease(new_string(screen_of(self).first ? "Stand-in Display" :
                                  "Stand-in Display " + std::to_string(screen_of(self).display.id)));
}

id color_space_srgb(Class self, SEL) {
    // Built on the first call, once even if threads race, and made immortal because callers
    // receive it without a reference of their own.
    static const id shared = [self] {
        const id object = make_immortal(alloc(self));
        storage<ColorSpaceObject>(object).space = new_color_space("kCGColorSpaceSRGB");
        return object;
    }();
    return shared;
}

// The pointer is borrowed from the color space object, so a caller that releases it must retain it
// first.
void* color_space_cg(id self, SEL) { return storage<ColorSpaceObject>(self).space; }

}  // namespace

// The result is autoreleased, so callers pass it on without releasing it.
id new_screen_object(const ws::Display& display) {
    id object = alloc(objc_getClass("NSScreen"));
    screen_of(object).display = display;
    screen_of(object).first = display.id == ws::displays().front().id;
    return autorelease(object);
}

// The text in braces spells out CGRect as two structs of two doubles each, which tells the runtime
// that the rectangle is returned by value.
void install_screens() {
    using objc::method;
    define_class<ScreenObject>("NSScreen", "NSObject",
                               {
                                   method<"{CGRect={CGPoint=dd}{CGSize=dd}}@:">("frame", &screen_frame),
                                   method<"{CGRect={CGPoint=dd}{CGSize=dd}}@:">("visibleFrame", &screen_visible_frame),
                                   method<"d@:">("backingScaleFactor", &screen_scale),
                                   method<"@@:">("deviceDescription", &screen_description),
                                   method<"@@:">("colorSpace", &screen_color_space),
                                   method<"@@:">("localizedName", &screen_name),
                               },
                               {
                                   method<"@@:">("screens", &screens),
                                   method<"@@:">("mainScreen", &main_screen),
                               });
    define_class<ColorSpaceObject>("NSColorSpace", "NSObject", {method<"^v@:">("CGColorSpace", &color_space_cg)},
                                   {method<"@@:">("sRGBColorSpace", &color_space_srgb)});
}

}  // namespace standin::appkit
