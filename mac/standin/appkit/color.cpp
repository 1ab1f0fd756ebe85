// NSColor (sRGB components) and NSImage (a size, as icons are handed
// around; their pictures are never drawn here).
#include "mac/standin/appkit/appkit.hpp"

#include <algorithm>
#include <cmath>

namespace standin::appkit {
namespace {

// Colours and images are kept as plain stored values behind two Objective-C classes. The colour
// constructors all go through make_color, which clamps and stores four components that are not
// multiplied by alpha; the getters read them back as stored, while color_argb multiplies by alpha
// and packs one 32-bit word. An image holds its size and nothing else. install_colors binds the
// functions to NSColor and NSImage, so it has to run before a program messages those classes.
struct ColorObject : Object {
    double r = 0, g = 0, b = 0, a = 1;
};

struct ImageObject : Object {
    CGSize size{};
};

id make_color(Class cls, double r, double g, double b, double a) {
    id object = alloc(cls);
    auto& c = storage<ColorObject>(object);
    c.r = std::clamp(r, 0.0, 1.0);
    c.g = std::clamp(g, 0.0, 1.0);
    c.b = std::clamp(b, 0.0, 1.0);
    c.a = std::clamp(a, 0.0, 1.0);
    return autorelease(object);
}

id color_rgba(Class self, SEL, double r, double g, double b, double a) { return make_color(self, r, g, b, a); }
id color_white(Class self, SEL, double white, double a) { return make_color(self, white, white, white, a); }
id color_clear(Class self, SEL) { return make_color(self, 0, 0, 0, 0); }
id color_black(Class self, SEL) { return make_color(self, 0, 0, 0, 1); }
id color_white_constant(Class self, SEL) { return make_color(self, 1, 1, 1, 1); }
id color_window(Class self, SEL) { return make_color(self, 236 / 255.0, 236 / 255.0, 236 / 255.0, 1); }

double color_red(id self, SEL) { return storage<ColorObject>(self).r; }
double color_green(id self, SEL) { return storage<ColorObject>(self).g; }
double color_blue(id self, SEL) { return storage<ColorObject>(self).b; }
double color_alpha(id self, SEL) { return storage<ColorObject>(self).a; }
id color_self(id self, SEL) { return self; }
// No colour management: every colour is already sRGB.
id color_in_space(id self, SEL, id) { return self; }

id image_init_size(id self, SEL, CGSize size) {
    storage<ImageObject>(self).size = size;
    return self;
}
CGSize image_size(id self, SEL) { return storage<ImageObject>(self).size; }
void image_set_size(id self, SEL, CGSize size) { storage<ImageObject>(self).size = size; }

}  // namespace

uint32_t color_argb(id color) {
    // Nil or an object of another class gives opaque black; the check has to come before the
    // storage is read as a ColorObject.
    if (color == nullptr || !is_kind_of(color, objc_getClass("NSColor"))) return 0xFF000000;
    const auto& c = storage<ColorObject>(color);
    // Premultiplies by alpha and rounds halves up: red 1 at alpha 0.5 is 127.5, so 128, and the
    // whole colour packs to 0x80800000. With components and alpha within 0 to 1 no channel exceeds
    // 255, so the shifted bytes cannot overlap.
    const auto channel = [&](double v) { return static_cast<uint32_t>(std::lround(v * c.a * 255)); };
    return static_cast<uint32_t>(std::lround(c.a * 255)) << 24 | channel(c.r) << 16 | channel(c.g) << 8 |
           channel(c.b);
}

void install_colors() {
    using objc::method;
    // Each encoding gives the return type, then self and the selector, then the arguments, and
    // must agree with the function bound to it.
    define_class<ColorObject>(
        "NSColor", "NSObject",
        {
            method<"d@:">("redComponent", &color_red),
            method<"d@:">("greenComponent", &color_green),
            method<"d@:">("blueComponent", &color_blue),
            method<"d@:">("alphaComponent", &color_alpha),
            method<"@@:@">("colorUsingColorSpace:", &color_in_space),
            method<"@@:">("copy", &color_self),
        },
        {
            method<"@@:dddd">("colorWithSRGBRed:green:blue:alpha:", &color_rgba),
            method<"@@:dddd">("colorWithRed:green:blue:alpha:", &color_rgba),
            method<"@@:dddd">("colorWithCalibratedRed:green:blue:alpha:", &color_rgba),
            method<"@@:dd">("colorWithWhite:alpha:", &color_white),
            method<"@@:">("clearColor", &color_clear),
            method<"@@:">("blackColor", &color_black),
            method<"@@:">("whiteColor", &color_white_constant),
            method<"@@:">("windowBackgroundColor", &color_window),
        });
    define_class<ImageObject>("NSImage", "NSObject",
                              {
                                  method<"@@:{CGSize=dd}">("initWithSize:", &image_init_size),
                                  method<"{CGSize=dd}@:">("size", &image_size),
                                  method<"v@:{CGSize=dd}">("setSize:", &image_set_size),
                              });
}

}  // namespace standin::appkit
