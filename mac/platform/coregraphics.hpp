// The CoreFoundation and CoreGraphics calls that turn pixels into an image
// for the platform's image services, declared with the platform's names.
#pragma once

#include "mac/platform/types.hpp"

#include <cstddef>
#include <cstdint>

struct __CFData;
struct __CFString;
struct __CFAllocator;
struct CGDataProvider;
struct CGColorSpace;
struct CGImage;

using CFTypeRef = const void*;
using CFIndex = long;
using CFDataRef = const __CFData*;
using CFStringRef = const __CFString*;
using CFAllocatorRef = const __CFAllocator*;
using CGDataProviderRef = CGDataProvider*;
using CGColorSpaceRef = CGColorSpace*;
using CGImageRef = CGImage*;
using CGBitmapInfo = uint32_t;
using CGColorRenderingIntent = int32_t;

inline constexpr CGBitmapInfo kCGImageAlphaNoneSkipFirst = 6;
inline constexpr CGBitmapInfo kCGBitmapByteOrder32Little = 2u << 12;
inline constexpr CGColorRenderingIntent kCGRenderingIntentDefault = 0;

extern "C" {
CFDataRef CFDataCreate(CFAllocatorRef allocator, const uint8_t* bytes, CFIndex length);
CFTypeRef CFRetain(CFTypeRef object);
void CFRelease(CFTypeRef object);

CGDataProviderRef CGDataProviderCreateWithCFData(CFDataRef data);
void CGDataProviderRelease(CGDataProviderRef provider);

extern const CFStringRef kCGColorSpaceSRGB;
CGColorSpaceRef CGColorSpaceCreateWithName(CFStringRef name);
void CGColorSpaceRelease(CGColorSpaceRef space);

CGImageRef CGImageCreate(size_t width, size_t height, size_t bits_per_component, size_t bits_per_pixel,
                         size_t bytes_per_row, CGColorSpaceRef space, CGBitmapInfo bitmap_info,
                         CGDataProviderRef provider, const CGFloat* decode, bool should_interpolate,
                         CGColorRenderingIntent intent);
size_t CGImageGetWidth(CGImageRef image);
size_t CGImageGetHeight(CGImageRef image);
void CGImageRelease(CGImageRef image);
}
