// Drawing an image into a bitmap context: the two 32-bit layouts the shell
// uses, nearest-neighbour scaling when interpolation is off, blending of
// premultiplied pixels, and clipping to the context.
#include "tests/mac/standin/standin_ws_support.hpp"

#include <array>

namespace ws_test {
namespace {

CGImageRef image_of(uint32_t width, uint32_t height, const std::vector<uint32_t>& pixels, CGBitmapInfo info) {
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const uint8_t*>(pixels.data()),
                                  static_cast<CFIndex>(pixels.size() * 4));
    CGDataProviderRef provider = CGDataProviderCreateWithCFData(data);
    CFRelease(data);
    CGColorSpaceRef space = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
    CGImageRef image = CGImageCreate(width, height, 8, 32, width * 4, space, info, provider, nullptr, false,
                                     kCGRenderingIntentDefault);
    CGColorSpaceRelease(space);
    CGDataProviderRelease(provider);
    return image;
}

struct Canvas {
    uint32_t width;
    uint32_t height;
    std::vector<uint32_t> pixels;
    CGContextRef context;

    Canvas(uint32_t w, uint32_t h, CGBitmapInfo info, uint32_t fill) : width(w), height(h), pixels(w * h, fill) {
        CGColorSpaceRef space = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
        context = CGBitmapContextCreate(pixels.data(), w, h, 8, w * 4, space, info);
        CGColorSpaceRelease(space);
    }
    ~Canvas() { CGContextRelease(context); }
    uint32_t at(uint32_t x, uint32_t y) const { return pixels[y * width + x]; }
};

constexpr CGBitmapInfo kSkipFirst = kCGBitmapByteOrder32Little | kCGImageAlphaNoneSkipFirst;   // 8198
constexpr CGBitmapInfo kPremulFirst = kCGBitmapByteOrder32Little | kCGImageAlphaPremultipliedFirst;  // 8194

TEST(StandinDrawing, NearestNeighbourDoublesEachPixelWhenInterpolationIsOff) {
    const std::vector<uint32_t> source{0xFF102030, 0xFF405060, 0xFF708090, 0xFFA0B0C0};
    CGImageRef image = image_of(2, 2, source, kSkipFirst);
    Canvas canvas(4, 4, kPremulFirst, 0);
    CGContextSetInterpolationQuality(canvas.context, kCGInterpolationNone);
    CGContextDrawImage(canvas.context, CGRect{{0, 0}, {4, 4}}, image);
    CGImageRelease(image);
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(canvas.at(x, y), source[(y / 2) * 2 + x / 2]) << x << "," << y;
    }
}

TEST(StandinDrawing, SmoothScalingMixesNeighboursAndKeepsFlatAreas) {
    const std::vector<uint32_t> source{0xFF000000, 0xFFFFFFFF};
    CGImageRef image = image_of(2, 1, source, kSkipFirst);
    Canvas canvas(4, 1, kPremulFirst, 0);
    CGContextDrawImage(canvas.context, CGRect{{0, 0}, {4, 1}}, image);
    CGImageRelease(image);
    EXPECT_EQ(canvas.at(0, 0), 0xFF000000u);  // clamped at the edge
    EXPECT_EQ(canvas.at(3, 0), 0xFFFFFFFFu);
    EXPECT_EQ(canvas.at(1, 0), 0xFF404040u);  // a quarter of the way
    EXPECT_EQ(canvas.at(2, 0), 0xFFBFBFBFu);
}

TEST(StandinDrawing, ImagesLandBottomUpInUserSpaceAndAreClipped) {
    // A 1 x 2 image: top row red, bottom row blue, drawn at the bottom-left
    // 1 x 2 of a 3 x 3 context whose origin is at the bottom.
    CGImageRef image = image_of(1, 2, {0xFFFF0000, 0xFF0000FF}, kSkipFirst);
    Canvas canvas(3, 3, kSkipFirst, 0xFF000000);
    CGContextDrawImage(canvas.context, CGRect{{0, 0}, {1, 2}}, image);
    CGContextDrawImage(canvas.context, CGRect{{2, 2}, {1, 2}}, image);  // half above the top edge
    CGImageRelease(image);
    EXPECT_EQ(canvas.at(0, 0), 0xFF000000u);
    EXPECT_EQ(canvas.at(0, 1), 0xFFFF0000u);
    EXPECT_EQ(canvas.at(0, 2), 0xFF0000FFu);
    EXPECT_EQ(canvas.at(2, 0), 0xFF0000FFu);  // only the image's bottom row fits
}

// A window's frame drawn pixel for pixel: the unused byte of an opaque
// source is whatever the painter left there, and must arrive as full alpha.
TEST(StandinDrawing, OpaqueImagesPlacedExactlyArriveOpaqueAndClipped) {
    CGImageRef image = image_of(3, 2, {0x00112233, 0x7F445566, 0xFF778899, 0x01AABBCC, 0x80DDEEFF, 0x00010203},
                                kSkipFirst);
    for (const CGBitmapInfo info : {kPremulFirst, kSkipFirst}) {
        Canvas canvas(4, 2, info, 0x12345678);
        CGContextDrawImage(canvas.context, CGRect{{2, 0}, {3, 2}}, image);  // the last column falls outside
        EXPECT_EQ(canvas.at(0, 0), 0x12345678u);
        EXPECT_EQ(canvas.at(2, 0), 0xFF112233u);
        EXPECT_EQ(canvas.at(3, 0), 0xFF445566u);
        EXPECT_EQ(canvas.at(2, 1), 0xFFAABBCCu);
        EXPECT_EQ(canvas.at(3, 1), 0xFFDDEEFFu);
    }
    CGImageRelease(image);
}

TEST(StandinDrawing, PremultipliedPixelsBlendSourceOver) {
    // Half-transparent white (premultiplied 0x80808080) over opaque blue.
    Canvas source_canvas(1, 1, kPremulFirst, 0x80808080);
    CGImageRef image = CGBitmapContextCreateImage(source_canvas.context);
    Canvas canvas(1, 1, kPremulFirst, 0xFF0000FF);
    CGContextDrawImage(canvas.context, CGRect{{0, 0}, {1, 1}}, image);
    CGImageRelease(image);
    EXPECT_EQ(canvas.at(0, 0), 0xFF8080FFu);
}

TEST(StandinDrawing, ContextsRefuseLayoutsAndSizesTheyCannotServe) {
    std::vector<uint32_t> pixels(16);
    CGColorSpaceRef space = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
    const std::array<std::pair<CGBitmapInfo, size_t>, 4> bad{{
        {kCGImageAlphaNone, 16},                             // 24-bit RGB
        {kCGBitmapByteOrder32Little | 3, 16},                // straight alpha
        {kPremulFirst, 8},                                   // rows shorter than the width
        {kPremulFirst | (1u << 8), 16},                      // floating-point components
    }};
    for (const auto& [info, row] : bad) {
        EXPECT_EQ(CGBitmapContextCreate(pixels.data(), 4, 4, 8, row, space, info), nullptr) << info;
    }
    EXPECT_EQ(CGBitmapContextCreate(pixels.data(), 4, 4, 8, 16, nullptr, kPremulFirst), nullptr);
    CGContextRef own = CGBitmapContextCreate(nullptr, 4, 4, 8, 0, space, kPremulFirst);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(CGBitmapContextGetBytesPerRow(own), 16u);
    CGContextRelease(own);
    CGColorSpaceRelease(space);
}

}  // namespace
}  // namespace ws_test
