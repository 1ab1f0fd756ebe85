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

// The pixels themselves, as the frameworks lay out a rep read from a file of
// 8-bit samples: meshed, four bytes a pixel (the fourth unused without
// alpha), straight alpha last.
void* rep_bitmap_data(id self, SEL) { return rep_of(self).pixels.rgba.data(); }
NSInteger rep_bytes_per_row(id self, SEL) { return NSInteger{4} * rep_of(self).pixels.width; }
NSInteger rep_bits_per_pixel(id, SEL) { return 32; }
NSInteger rep_bits_per_sample(id, SEL) { return 8; }
NSInteger rep_samples_per_pixel(id self, SEL) { return rep_of(self).pixels.has_alpha ? 4 : 3; }
BOOL rep_is_planar(id, SEL) { return NO; }
NSUInteger rep_bitmap_format(id self, SEL) {
    return rep_of(self).pixels.has_alpha ? NSBitmapFormatAlphaNonpremultiplied : 0;
}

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
            method<"^v@:">("bitmapData", &rep_bitmap_data),
            method<"q@:">("bytesPerRow", &rep_bytes_per_row),
            method<"q@:">("bitsPerPixel", &rep_bits_per_pixel),
            method<"q@:">("bitsPerSample", &rep_bits_per_sample),
            method<"q@:">("samplesPerPixel", &rep_samples_per_pixel),
            method<"c@:">("isPlanar", &rep_is_planar),
            method<"Q@:">("bitmapFormat", &rep_bitmap_format),
        },
        {
            method<"@@:@">("imageRepWithData:", &rep_with_data),
        });
}

}  // namespace standin::pasteboard
