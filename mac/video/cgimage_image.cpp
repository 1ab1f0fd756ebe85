#include "mac/video/cgimage_image.hpp"

namespace screen_grab {

namespace {

// Each pixel reads as one little-endian 32-bit word 0xAARRGGBB.
constexpr uint32_t kArgbWords = kCGBitmapByteOrder32Little | kCGImageAlphaPremultipliedFirst;

CGContextRef make_context(Image& out, CGColorSpaceRef space) {
    return CGBitmapContextCreate(out.pixels.data(), out.width, out.height, 8, size_t{out.width} * 4, space,
                                 kArgbWords);
}

// Every alpha to 255, eight pixels to a step: a block of known length is one
// the compiler does in vector registers, where the plain loop went a pixel at
// a time over a full screen on every recorded frame.
void opaque_alpha(uint32_t* pixels, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        for (size_t k = 0; k < 8; ++k) pixels[i + k] |= 0xFF000000u;
    }
    for (; i < count; ++i) pixels[i] |= 0xFF000000u;
}

}  // namespace

bool cgimage_into_image(CGImageRef image, bool own_space, Image& into) {
    if (image == nullptr) return false;
    const size_t width = CGImageGetWidth(image), height = CGImageGetHeight(image);
    if (width == 0 || height == 0 || width > UINT32_MAX || height > UINT32_MAX) return false;
    into.width = static_cast<uint32_t>(width);
    into.height = static_cast<uint32_t>(height);
    into.pixels.resize(width * height);

    CGColorSpaceRef own = own_space ? CGImageGetColorSpace(image) : nullptr;
    CGColorSpaceRef space = own != nullptr ? CGColorSpaceRetain(own) : CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
    CGContextRef context = make_context(into, space);
    CGColorSpaceRelease(space);
    if (context == nullptr && own_space) {
        space = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
        context = make_context(into, space);
        CGColorSpaceRelease(space);
    }
    if (context == nullptr) return false;
    // In place of what the memory held: on fresh zeroed memory the same as
    // drawing over it, and a reused picture keeps nothing of its last frame.
    CGContextSetBlendMode(context, kCGBlendModeCopy);
    CGContextDrawImage(context, CGRect{{0, 0}, {static_cast<CGFloat>(width), static_cast<CGFloat>(height)}}, image);
    CGContextRelease(context);
    // An image without alpha drawn over the whole picture has left every
    // alpha at 255 already.
    const CGBitmapInfo alpha = CGImageGetBitmapInfo(image) & kCGBitmapAlphaInfoMask;
    if (alpha != kCGImageAlphaNone && alpha != kCGImageAlphaNoneSkipFirst && alpha != kCGImageAlphaNoneSkipLast) {
        opaque_alpha(into.pixels.data(), into.pixels.size());
    }
    return true;
}

std::optional<Image> cgimage_to_image(CGImageRef image, bool own_space) {
    Image out;
    if (!cgimage_into_image(image, own_space, out)) return std::nullopt;
    return out;
}

}  // namespace screen_grab
