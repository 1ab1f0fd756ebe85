#include "mac/video/cgimage_image.hpp"

namespace screen_grab {

namespace {

// Each pixel reads as one little-endian 32-bit word 0xAARRGGBB.
constexpr uint32_t kArgbWords = kCGBitmapByteOrder32Little | kCGImageAlphaPremultipliedFirst;

CGContextRef make_context(Image& out, CGColorSpaceRef space) {
    return CGBitmapContextCreate(out.pixels.data(), out.width, out.height, 8, size_t{out.width} * 4, space,
                                 kArgbWords);
}

}  // namespace

std::optional<Image> cgimage_to_image(CGImageRef image, bool own_space) {
    if (image == nullptr) return std::nullopt;
    const size_t width = CGImageGetWidth(image), height = CGImageGetHeight(image);
    if (width == 0 || height == 0 || width > UINT32_MAX || height > UINT32_MAX) return std::nullopt;
    Image out = Image::create(static_cast<uint32_t>(width), static_cast<uint32_t>(height));

    CGColorSpaceRef own = own_space ? CGImageGetColorSpace(image) : nullptr;
    CGColorSpaceRef space = own != nullptr ? CGColorSpaceRetain(own) : CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
    CGContextRef context = make_context(out, space);
    CGColorSpaceRelease(space);
    if (context == nullptr && own_space) {
        space = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
        context = make_context(out, space);
        CGColorSpaceRelease(space);
    }
    if (context == nullptr) return std::nullopt;
    CGContextDrawImage(context, CGRect{{0, 0}, {static_cast<CGFloat>(width), static_cast<CGFloat>(height)}}, image);
    CGContextRelease(context);
    for (uint32_t& p : out.pixels) p |= 0xFF000000u;
    return out;
}

}  // namespace screen_grab
