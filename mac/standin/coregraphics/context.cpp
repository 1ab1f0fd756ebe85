// Bitmap contexts and drawing an image into one. Only drawing images is
// offered, the one drawing operation the shell makes: its frame buffers into
// windows, grabs into memory. Images are scaled with nearest-neighbour
// sampling when interpolation is off and bilinear sampling otherwise, and
// blended source-over in premultiplied alpha, or put in place of what was
// there in the copy blend mode (other blend modes draw source-over). No
// colour management is applied: every colour space is taken as sRGB.
#include "mac/standin/coregraphics/coregraphics.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace standin {
namespace {

// Draws 32-bit images into pixel memory that a context either owns or borrows.
// CGBitmapContextCreate and make_window_context fill in a CGContext with its layout, scale, offset
// and clip, and CGContextDrawImage reads all of these together with the quality and blend mode set
// before the call. Drawing turns the rectangle from bottom-up user space into top-down pixel rows,
// clips it, and then either copies pixel for pixel or samples the image for each destination
// pixel. Pixels pass between layouts as premultiplied 0xAARRGGBB words, the one form that over and
// mix work on.
constexpr size_t kMaxSide = 1u << 16;

// Each channel, alpha included, becomes s + d * (255 - a) / 255, rounded. Half-transparent red
// 0x80800000 over white has a = 128 and inv = 127, so red is 128 + 127 = 255, green and blue are
// 127, and the result is 0xFFFF7F7F.
uint32_t over(uint32_t src, uint32_t dst) {
    const uint32_t a = src >> 24;
    if (a == 255) return src;
    if (a == 0) return dst;
    const uint32_t inv = 255 - a;
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t s = (src >> shift) & 0xFF;
        const uint32_t d = (dst >> shift) & 0xFF;
        // The cap matters when a source channel is larger than its alpha, which premultiplied data
        // should not have: a sum above 255 would carry into the next channel.
        out |= std::min<uint32_t>(255, s + (d * inv + 127) / 255) << shift;
    }
    return out;
}

// Bilinear mix of four premultiplied pixels with weights in 1/256.
uint32_t mix(uint32_t p00, uint32_t p10, uint32_t p01, uint32_t p11, uint32_t fx, uint32_t fy) {
    // fx and fy run from 0 to 256 inclusive, and 256 takes the second pixel alone. The largest
    // sum, 255 * 65536 + 32768, fits 32 bits. With p00 = 0, p10 = 255, fx = 64 and fy = 0 a
    // channel is 63.75, rounded to 64. Four equal channels give the same value back, so opaque
    // pixels stay opaque.
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t a = (p00 >> shift) & 0xFF;
        const uint32_t b = (p10 >> shift) & 0xFF;
        const uint32_t c = (p01 >> shift) & 0xFF;
        const uint32_t d = (p11 >> shift) & 0xFF;
        const uint32_t top = a * (256 - fx) + b * fx;
        const uint32_t bottom = c * (256 - fx) + d * fx;
        out |= ((top * (256 - fy) + bottom * fy + 32768) >> 16) << shift;
    }
    return out;
}

// A view of an image's pixels that owns nothing; the image must stay alive while it is used.
struct Source {
    const uint8_t* bytes;
    size_t width;
    size_t height;
    size_t stride;
    CGBitmapInfo info;

    // Coordinates outside the image take the nearest edge pixel. Bilinear sampling relies on this,
    // as it asks for column -1 or column width along the borders.
    uint32_t at(int64_t x, int64_t y) const {
        x = std::clamp<int64_t>(x, 0, static_cast<int64_t>(width) - 1);
        y = std::clamp<int64_t>(y, 0, static_cast<int64_t>(height) - 1);
        return read_pixel(bytes + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4, info);
    }
};

}  // namespace

// The context borrows pixels, so the backing store must outlive it. The rectangle's edges are
// pixels from the top left, and right and bottom are exclusive.
CGContextRef make_window_context(uint32_t* pixels, size_t width, size_t height, double scale, int64_t left,
                                 int64_t top, int64_t right, int64_t bottom) {
    auto* context = static_cast<CGContext*>(alloc(objc_getClass("CGContext")));
    context->data = reinterpret_cast<uint8_t*>(pixels);
    context->width = width;
    context->height = height;
    context->bytes_per_row = width * 4;
    context->bitmap_info = kCGBitmapByteOrder32Little | kCGImageAlphaPremultipliedFirst;
    context->space = new_color_space("kCGColorSpaceSRGB");
    context->scale = scale;
    context->offset_x = static_cast<double>(left);
    // Counts pixels up from the store's bottom edge to the rectangle's. With height 100 and bottom
    // 80 it is 20, so user y = 0 lands on the edge above row 80; at scale 2, y = 30 lands on 100 -
    // (60 + 20) = row 20.
    context->offset_y = static_cast<double>(static_cast<int64_t>(height) - bottom);
    // The clip is the rectangle cut to the store, so a view partly outside the window cannot write
    // past the memory. The offsets keep the uncut edges, so the picture does not shift.
    context->clip_left = std::max<int64_t>(left, 0);
    context->clip_top = std::max<int64_t>(top, 0);
    context->clip_right = std::min<int64_t>(right, static_cast<int64_t>(width));
    context->clip_bottom = std::min<int64_t>(bottom, static_cast<int64_t>(height));
    return context;
}

}  // namespace standin

extern "C" {

CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bits_per_component,
                                   size_t bytes_per_row, CGColorSpaceRef space, uint32_t bitmap_info) {
    using standin::kMaxSide;
    // The limit on the sides also keeps width * 4 far from overflowing.
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return nullptr;
    if (bits_per_component != 8 || space == nullptr || !standin::supported_layout(bitmap_info)) return nullptr;
    // A stride of 0 means tightly packed rows, but only when the context makes its own memory;
    // with memory from the caller it fails the next test.
    if (bytes_per_row == 0 && data == nullptr) bytes_per_row = width * 4;
    if (bytes_per_row < width * 4) return nullptr;
    auto* context = static_cast<CGContext*>(standin::alloc(objc_getClass("CGContext")));
    if (data == nullptr) {
        // New memory starts as all zero bytes. data points into this vector, so own must not be
        // resized afterwards.
        context->own.assign(bytes_per_row * height, 0);
        data = context->own.data();
    }
    context->data = static_cast<uint8_t*>(data);
    context->width = width;
    context->height = height;
    context->bytes_per_row = bytes_per_row;
    context->bitmap_info = bitmap_info;
    context->space = CGColorSpaceRetain(space);
    // Left and top are already 0, but right and bottom default to 0 too, and with those every
    // drawing would be clipped away.
    context->clip_right = static_cast<int64_t>(width);
    context->clip_bottom = static_cast<int64_t>(height);
    return context;
}

// The pointer stays the context's or its creator's; the caller must not free it.
void* CGBitmapContextGetData(CGContextRef context) { return context == nullptr ? nullptr : context->data; }
size_t CGBitmapContextGetWidth(CGContextRef context) { return context == nullptr ? 0 : context->width; }
size_t CGBitmapContextGetHeight(CGContextRef context) { return context == nullptr ? 0 : context->height; }
size_t CGBitmapContextGetBytesPerRow(CGContextRef context) {
    return context == nullptr ? 0 : context->bytes_per_row;
}

CGImageRef CGBitmapContextCreateImage(CGContextRef context) {
    if (context == nullptr) return nullptr;
    // The pixels are gathered into a packed array in one fixed layout, dropping any padding at the
    // row ends and any difference in byte order.
    std::vector<uint32_t> pixels(context->width * context->height);
    for (size_t y = 0; y < context->height; ++y) {
        const uint8_t* row = context->data + y * context->bytes_per_row;
        for (size_t x = 0; x < context->width; ++x) {
            pixels[y * context->width + x] = standin::read_pixel(row + x * 4, context->bitmap_info);
        }
    }
    return standin::make_argb_image(static_cast<uint32_t>(context->width), static_cast<uint32_t>(context->height),
                                    pixels);
}

CGContextRef CGContextRetain(CGContextRef context) {
    standin::retain(context);
    return context;
}

void CGContextRelease(CGContextRef context) { standin::release(context); }

// CGContextDrawImage tests only for kCGInterpolationNone, so the low, medium and high qualities
// all draw alike.
void CGContextSetInterpolationQuality(CGContextRef context, CGInterpolationQuality quality) {
    if (context != nullptr) context->quality = quality;
}

void CGContextSetBlendMode(CGContextRef context, CGBlendMode mode) {
    if (context != nullptr) context->blend = mode;
}

CGInterpolationQuality CGContextGetInterpolationQuality(CGContextRef context) {
    return context == nullptr ? kCGInterpolationDefault : context->quality;
}

void CGContextDrawImage(CGContextRef context, CGRect rect, CGImageRef image) {
    if (context == nullptr || image == nullptr || image->bits_per_pixel != 32) return;
    // Written as a negated test so that a NaN size is refused along with zero and negative ones.
    if (!(rect.size.width > 0 && rect.size.height > 0)) return;
    const auto bytes = standin::image_bytes(image);
    const standin::Source source{bytes.data(), image->width, image->height, image->bytes_per_row,
                                 image->bitmap_info};
    if (!standin::supported_layout(source.info)) return;
    const bool copy = context->blend == kCGBlendModeCopy;

    // The rectangle in pixels, rows counted from the top.
    const double s = context->scale;
    // User y grows upwards and rows grow downwards, so the rectangle's upper edge gives top. With
    // height 100, scale 2, no offset, y = 10 and a height of 20, top is 100 - 60 = 40 and bottom
    // is 100 - 20 = 80.
    const double left = rect.origin.x * s + context->offset_x;
    const double right = (rect.origin.x + rect.size.width) * s + context->offset_x;
    const double top = static_cast<double>(context->height) - ((rect.origin.y + rect.size.height) * s + context->offset_y);
    const double bottom = static_cast<double>(context->height) - (rect.origin.y * s + context->offset_y);
    // The first pixel whose centre is at or past the edge: 2.4 and 2.5 give pixel 2, 2.6 gives 3.
    // Using it for both the start and the exclusive end lets two rectangles that share an edge
    // meet with no gap and no pixel drawn twice.
    const auto first = [](double edge) { return static_cast<int64_t>(std::ceil(edge - 0.5)); };
    const int64_t x0 = std::max(first(left), context->clip_left);
    const int64_t x1 = std::min(first(right), context->clip_right);
    const int64_t y0 = std::max(first(top), context->clip_top);
    const int64_t y1 = std::min(first(bottom), context->clip_bottom);
    if (x0 >= x1 || y0 >= y1) return;

    // An image placed pixel for pixel is copied without sampling.
    const bool exact = right - left == static_cast<double>(image->width) &&
                       bottom - top == static_cast<double>(image->height) && left == std::floor(left) &&
                       top == std::floor(top);
    // x0 to x1 and y0 to y1 lie inside the uncut rectangle, which here is the image's own size, so
    // x - ox and y - oy are valid image coordinates and the loops below need no clamping.
    if (exact) {
        const auto ox = static_cast<int64_t>(left);
        const auto oy = static_cast<int64_t>(top);
        // In these layouts the alpha byte carries no meaning, so the pixels replace the
        // destination without blending.
        const bool opaque_source = (source.info & kCGBitmapAlphaInfoMask) == kCGImageAlphaNoneSkipFirst ||
                                   (source.info & kCGBitmapAlphaInfoMask) == kCGImageAlphaNoneSkipLast;
        // Every window's frame is drawn this way on every redraw: when both
        // sides keep blue first in memory and alpha in the top byte, a pixel
        // is the source word with its alpha set, done a row at a time.
        const auto little_first = [](CGBitmapInfo info) {
            const CGBitmapInfo alpha = info & kCGBitmapAlphaInfoMask;
            return (info & kCGBitmapByteOrderMask) == kCGBitmapByteOrder32Little &&
                   (alpha == kCGImageAlphaPremultipliedFirst || alpha == kCGImageAlphaNoneSkipFirst);
        };
        if (std::endian::native == std::endian::little && opaque_source && little_first(source.info) &&
            little_first(context->bitmap_info)) {
            const auto count = static_cast<size_t>(x1 - x0);
            // memcpy is used because rows may start at any address. On a little-endian machine the
            // top byte of the word is the fourth in memory, so 0x00112233 becomes 0xFF112233.
            const auto opaque_word = [](uint8_t* to, const uint8_t* from) {
                uint32_t word;
                std::memcpy(&word, from, 4);
                word |= 0xFF000000u;
                std::memcpy(to, &word, 4);
            };
            for (int64_t y = y0; y < y1; ++y) {
                uint8_t* at = context->data + static_cast<size_t>(y) * context->bytes_per_row + static_cast<size_t>(x0) * 4;
                const uint8_t* src = source.bytes + static_cast<size_t>(y - oy) * source.stride +
                                     static_cast<size_t>(x0 - ox) * 4;
                // Eight at a step, which the compiler does in vector
                // registers: a full-screen grab comes through here each frame.
                size_t i = 0;
                for (; i + 8 <= count; i += 8) {
                    for (size_t k = 0; k < 8; ++k) opaque_word(at + (i + k) * 4, src + (i + k) * 4);
                }
                // The pixels left over from the steps of eight: a run of 19 takes two steps and
                // then three single pixels.
                for (; i < count; ++i) opaque_word(at + i * 4, src + i * 4);
            }
            return;
        }
        // A grab drawn in place of the last one: the same words, row by row.
        if (copy && !opaque_source && source.info == context->bitmap_info) {
            // The two bitmap infos are equal here, byte order included, so the bytes mean the same
            // on both sides and need no conversion.
            const auto bytes = static_cast<size_t>(x1 - x0) * 4;
            for (int64_t y = y0; y < y1; ++y) {
                std::memcpy(context->data + static_cast<size_t>(y) * context->bytes_per_row + static_cast<size_t>(x0) * 4,
                            source.bytes + static_cast<size_t>(y - oy) * source.stride + static_cast<size_t>(x0 - ox) * 4,
                            bytes);
            }
            return;
        }
        // The remaining pixel-for-pixel cases, where the layouts differ or blending is needed. The
        // destination is read only when blending.
        for (int64_t y = y0; y < y1; ++y) {
            uint8_t* row = context->data + static_cast<size_t>(y) * context->bytes_per_row;
            const uint8_t* src = source.bytes + static_cast<size_t>(y - oy) * source.stride;
            for (int64_t x = x0; x < x1; ++x) {
                const uint32_t p = standin::read_pixel(src + static_cast<size_t>(x - ox) * 4, source.info);
                uint8_t* at = row + static_cast<size_t>(x) * 4;
                standin::write_pixel(at, context->bitmap_info,
                                     opaque_source || copy
                                         ? p
                                         : standin::over(p, standin::read_pixel(at, context->bitmap_info)));
            }
        }
        return;
    }
    // Source pixels per destination pixel, taken from the unclipped rectangle so that clipping
    // does not change the scale. An image 100 wide drawn 200 wide gives sx = 0.5.
    const double sx = static_cast<double>(image->width) / (right - left);
    const double sy = static_cast<double>(image->height) / (bottom - top);
    const bool nearest = context->quality == kCGInterpolationNone;
    for (int64_t y = y0; y < y1; ++y) {
        uint8_t* row = context->data + static_cast<size_t>(y) * context->bytes_per_row;
        // The half puts the sample at the pixel's centre; without it the picture would shift by
        // half a destination pixel.
        const double v = (static_cast<double>(y) + 0.5 - top) * sy;
        for (int64_t x = x0; x < x1; ++x) {
            const double u = (static_cast<double>(x) + 0.5 - left) * sx;
            uint32_t src = 0;
            if (nearest) {
                src = source.at(static_cast<int64_t>(std::floor(u)), static_cast<int64_t>(std::floor(v)));
            } else {
                // Source pixel centres lie at halves, so subtracting 0.5 makes whole numbers fall
                // on centres. With sx = 0.5 and left = 0, x = 1 gives u = 0.75 and fu = 0.25:
                // pixel 0 mixed with a quarter of pixel 1 (wx = 64). x = 0 gives fu = -0.25 and iu
                // = -1, where the clamp in at makes both columns pixel 0.
                const double fu = u - 0.5;
                const double fv = v - 0.5;
                const auto iu = static_cast<int64_t>(std::floor(fu));
                const auto iv = static_cast<int64_t>(std::floor(fv));
                const auto wx = static_cast<uint32_t>(std::lround((fu - static_cast<double>(iu)) * 256));
                const auto wy = static_cast<uint32_t>(std::lround((fv - static_cast<double>(iv)) * 256));
                src = standin::mix(source.at(iu, iv), source.at(iu + 1, iv), source.at(iu, iv + 1),
                                   source.at(iu + 1, iv + 1), wx, wy);
            }
            uint8_t* at = row + static_cast<size_t>(x) * 4;
            standin::write_pixel(at, context->bitmap_info,
                                 copy ? src : standin::over(src, standin::read_pixel(at, context->bitmap_info)));
        }
    }
}

}  // extern "C"
