// CoreGraphics' images, colour spaces and bitmap contexts as the shell uses
// them: pixels made into images for the platform's image services and for
// drawing a window's frame buffer, and images drawn into memory the shell
// owns (grabs).
#pragma once

#include "mac/platform/corefoundation.hpp"
#include "mac/platform/types.hpp"

#include <cstddef>
#include <cstdint>

struct CGDataProvider;
struct CGColorSpace;
struct CGImage;
struct CGContext;

using CGDataProviderRef = CGDataProvider*;
using CGColorSpaceRef = CGColorSpace*;
using CGImageRef = CGImage*;
using CGContextRef = CGContext*;
using CGBitmapInfo = uint32_t;
using CGColorRenderingIntent = int32_t;
using CGInterpolationQuality = int32_t;
using CGBlendMode = int32_t;

// The alpha part of a bitmap info (its low five bits).
inline constexpr CGBitmapInfo kCGBitmapAlphaInfoMask = 0x1F;
inline constexpr CGBitmapInfo kCGImageAlphaNone = 0;
inline constexpr CGBitmapInfo kCGImageAlphaPremultipliedLast = 1;
inline constexpr CGBitmapInfo kCGImageAlphaPremultipliedFirst = 2;
inline constexpr CGBitmapInfo kCGImageAlphaNoneSkipLast = 5;
inline constexpr CGBitmapInfo kCGImageAlphaNoneSkipFirst = 6;
// The byte order part (bits 12 to 14).
inline constexpr CGBitmapInfo kCGBitmapByteOrderMask = 7u << 12;
inline constexpr CGBitmapInfo kCGBitmapByteOrder32Little = 2u << 12;
inline constexpr CGBitmapInfo kCGBitmapByteOrder32Big = 4u << 12;
inline constexpr CGColorRenderingIntent kCGRenderingIntentDefault = 0;

inline constexpr CGInterpolationQuality kCGInterpolationDefault = 0;
inline constexpr CGInterpolationQuality kCGInterpolationNone = 1;
inline constexpr CGInterpolationQuality kCGInterpolationLow = 2;
inline constexpr CGInterpolationQuality kCGInterpolationHigh = 3;

// How drawn pixels meet what the context holds: source over it, or in place
// of it (a grab drawn into memory that held the last one must not show
// through where the grab is transparent).
inline constexpr CGBlendMode kCGBlendModeNormal = 0;
inline constexpr CGBlendMode kCGBlendModeCopy = 17;

extern "C" {
CGDataProviderRef CGDataProviderCreateWithCFData(CFDataRef data);
void CGDataProviderRelease(CGDataProviderRef provider);

extern const CFStringRef kCGColorSpaceSRGB;
CGColorSpaceRef CGColorSpaceCreateWithName(CFStringRef name);
CGColorSpaceRef CGColorSpaceCreateDeviceRGB(void);
CGColorSpaceRef CGColorSpaceRetain(CGColorSpaceRef space);
void CGColorSpaceRelease(CGColorSpaceRef space);

CGImageRef CGImageCreate(size_t width, size_t height, size_t bits_per_component, size_t bits_per_pixel,
                         size_t bytes_per_row, CGColorSpaceRef space, CGBitmapInfo bitmap_info,
                         CGDataProviderRef provider, const CGFloat* decode, bool should_interpolate,
                         CGColorRenderingIntent intent);
size_t CGImageGetWidth(CGImageRef image);
size_t CGImageGetHeight(CGImageRef image);
size_t CGImageGetBytesPerRow(CGImageRef image);
CGBitmapInfo CGImageGetBitmapInfo(CGImageRef image);
CGColorSpaceRef CGImageGetColorSpace(CGImageRef image);
CGImageRef CGImageRetain(CGImageRef image);
void CGImageRelease(CGImageRef image);

// A context drawing into width x height pixels of 32 bits at `data` (or into
// memory of its own when data is null), rows bytes_per_row apart.
CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bits_per_component,
                                   size_t bytes_per_row, CGColorSpaceRef space, uint32_t bitmap_info);
void* CGBitmapContextGetData(CGContextRef context);
size_t CGBitmapContextGetWidth(CGContextRef context);
size_t CGBitmapContextGetHeight(CGContextRef context);
size_t CGBitmapContextGetBytesPerRow(CGContextRef context);
CGImageRef CGBitmapContextCreateImage(CGContextRef context);
CGContextRef CGContextRetain(CGContextRef context);
void CGContextRelease(CGContextRef context);
void CGContextSetInterpolationQuality(CGContextRef context, CGInterpolationQuality quality);
CGInterpolationQuality CGContextGetInterpolationQuality(CGContextRef context);
void CGContextSetBlendMode(CGContextRef context, CGBlendMode mode);
// Draws the image scaled into rect (user space: origin at the bottom left).
void CGContextDrawImage(CGContextRef context, CGRect rect, CGImageRef image);
}
