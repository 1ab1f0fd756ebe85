// The stand-in's CoreGraphics objects, for the other stand-in frameworks that
// read an image's pixels. They are counted objects of the stand-in runtime,
// so CFRetain and CFRelease treat them like every other object.
#pragma once

#include "mac/platform/coregraphics.hpp"
#include "mac/standin/runtime.hpp"

#include <cstdint>
#include <span>
#include <string>

struct CGDataProvider : standin::Object {
    id data = nullptr;  // a retained NSData
    ~CGDataProvider();
};

struct CGColorSpace : standin::Object {
    std::string name;
};

struct CGImage : standin::Object {
    size_t width = 0;
    size_t height = 0;
    size_t bits_per_pixel = 0;
    size_t bytes_per_row = 0;
    CGBitmapInfo bitmap_info = 0;
    CGDataProviderRef provider = nullptr;  // retained
    CGColorSpaceRef space = nullptr;       // retained
    ~CGImage();
};

namespace standin {

// The bytes behind an image's provider (at least bytes_per_row x height, as
// CGImageCreate checked).
std::span<const uint8_t> image_bytes(CGImageRef image);

}  // namespace standin
