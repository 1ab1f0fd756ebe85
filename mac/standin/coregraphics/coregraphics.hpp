// The stand-in's CoreGraphics objects, for the other stand-in frameworks that
// read an image's pixels or draw into a window. They are counted objects of
// the stand-in runtime, so CFRetain and CFRelease treat them like every other
// object.
#pragma once

#include "mac/platform/coregraphics.hpp"
#include "mac/standin/coregraphics/server.hpp"
#include "mac/standin/runtime.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct CGDataProvider : standin::Object {
    id data = nullptr;  // a retained NSData
    // Or, for a grab, the pixels themselves, handed back to the grabs when
    // the image goes (standin::grab_image).
    std::vector<uint32_t> grabbed;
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

// A context drawing into 32-bit pixels. User space has its origin at the
// bottom-left and is mapped to pixels by a scale and an offset (a window's
// views draw in points onto a backing store of points x scale).
struct CGContext : standin::Object {
    uint8_t* data = nullptr;
    size_t width = 0;
    size_t height = 0;
    size_t bytes_per_row = 0;
    CGBitmapInfo bitmap_info = 0;
    CGColorSpaceRef space = nullptr;  // retained
    std::vector<uint8_t> own;         // the memory when the creator gave none
    CGInterpolationQuality quality = kCGInterpolationDefault;
    CGBlendMode blend = kCGBlendModeNormal;  // Copy, or else source over
    double scale = 1;
    double offset_x = 0;  // pixels
    double offset_y = 0;  // pixels up from the bottom edge
    // Drawing is clipped to this pixel rectangle (top-left origin).
    int64_t clip_left = 0;
    int64_t clip_top = 0;
    int64_t clip_right = 0;
    int64_t clip_bottom = 0;
    ~CGContext();
};

struct __CGEvent : standin::Object {
    standin::ws::InputEvent event;
};

namespace standin {

// The bytes behind an image's provider (at least bytes_per_row x height, as
// CGImageCreate checked).
std::span<const uint8_t> image_bytes(CGImageRef image);

// Whether a bitmap info names a 32-bit layout the stand-in reads and writes:
// alpha first or last, premultiplied or skipped, either byte order.
bool supported_layout(CGBitmapInfo info);

// One pixel of a supported layout as premultiplied 0xAARRGGBB, and back.
uint32_t read_pixel(const uint8_t* at, CGBitmapInfo info);
void write_pixel(uint8_t* at, CGBitmapInfo info, uint32_t argb);

// An image of premultiplied 0xAARRGGBB pixels (a grab), sRGB.
CGImageRef make_argb_image(uint32_t width, uint32_t height, std::span<const uint32_t> pixels);

// A grab as an image of premultiplied 0xAARRGGBB pixels, sRGB (alpha
// skipped when every pixel is opaque); none where
// ws::grab gives none. The compositor draws straight into the image's
// memory, and memory of a grab image that has gone is drawn into again, as
// a window server keeps its surfaces: a stream of grabs of one area, each
// released before the next, touches no new memory.
CGImageRef grab_image(const ws::GrabRequest& request);

// A context over a window's backing store: `pixels` is width x height
// premultiplied 0xAARRGGBB words; user space is points from the bottom-left
// of the given pixel rectangle, at `scale` pixels per point, clipped to it.
CGContextRef make_window_context(uint32_t* pixels, size_t width, size_t height, double scale, int64_t left,
                                 int64_t top, int64_t right, int64_t bottom);

CGColorSpaceRef new_color_space(std::string_view name);

}  // namespace standin
