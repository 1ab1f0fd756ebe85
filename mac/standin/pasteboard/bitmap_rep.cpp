// NSBitmapImageRep as the clipboard uses it: made from TIFF or PNG data, and
// written back as either. Other file types are refused with nil.
#include "mac/standin/pasteboard/bitmap.hpp"
#include "mac/standin/pasteboard/pasteboard.hpp"

#include "mac/platform/pasteboard.hpp"
#include "mac/standin/foundation/foundation.hpp"

namespace standin::pasteboard {
namespace {

constexpr NSUInteger kFileTypeTiff = NSBitmapImageFileTypeTIFF;
constexpr NSUInteger kFileTypePng = NSBitmapImageFileTypePNG;

struct RepObject : Object {
    bitmap::Bitmap pixels;
};

RepObject& rep_of(id self) { return storage<RepObject>(self); }

id rep_init_data(id self, SEL, id data) {
    auto pixels = bitmap::decode(bytes_of(data));
    if (!pixels) {
        release(self);
        return nullptr;
    }
    rep_of(self).pixels = std::move(*pixels);
    return self;
}

id rep_with_data(Class self, SEL sel, id data) { return autorelease(rep_init_data(alloc(self), sel, data)); }

id encoded(std::expected<std::vector<uint8_t>, std::string> bytes) {
    return bytes ? make_data(*bytes) : nullptr;
}

id rep_tiff(id self, SEL) { return encoded(bitmap::encode_tiff(rep_of(self).pixels)); }

id rep_representation(id self, SEL, NSUInteger type, id) {
    if (type == kFileTypePng) return encoded(bitmap::encode_png(rep_of(self).pixels));
    if (type == kFileTypeTiff) return encoded(bitmap::encode_tiff(rep_of(self).pixels));
    return nullptr;
}

NSInteger rep_wide(id self, SEL) { return rep_of(self).pixels.width; }
NSInteger rep_high(id self, SEL) { return rep_of(self).pixels.height; }
BOOL rep_has_alpha(id self, SEL) { return rep_of(self).pixels.has_alpha ? YES : NO; }

}  // namespace

void install_bitmap_rep() {
    using objc::method;
    // Under NSImageRep when the stand-in's AppKit has it.
    define_class<RepObject>(
        "NSBitmapImageRep", find_class("NSImageRep") != nullptr ? "NSImageRep" : "NSObject",
        {
            method<"@@:@">("initWithData:", &rep_init_data),
            method<"@@:">("TIFFRepresentation", &rep_tiff),
            method<"@@:Q@">("representationUsingType:properties:", &rep_representation),
            method<"q@:">("pixelsWide", &rep_wide),
            method<"q@:">("pixelsHigh", &rep_high),
            method<"c@:">("hasAlpha", &rep_has_alpha),
        },
        {
            method<"@@:@">("imageRepWithData:", &rep_with_data),
        });
}

}  // namespace standin::pasteboard
