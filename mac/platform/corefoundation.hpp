// The CoreFoundation calls the shell makes: counted references, and reading
// the arrays, dictionaries and numbers that CoreGraphics hands back (window
// lists). The objects are the Foundation objects of the same name, so an
// NSString and a CFStringRef are one object.
#pragma once

#include "mac/platform/types.hpp"

#include <cstddef>
#include <cstdint>

struct __CFData;
struct __CFString;
struct __CFAllocator;
struct __CFArray;
struct __CFNumber;
struct __CFBoolean;

using CFTypeRef = const void*;
using CFIndex = long;
using CFDataRef = const __CFData*;
using CFStringRef = const __CFString*;
using CFAllocatorRef = const __CFAllocator*;
using CFArrayRef = const __CFArray*;
// Dictionaries go to the media calls as the objects they are (media.hpp
// declares the same), so this one handle is the object type itself.
using CFDictionaryRef = id;
using CFNumberRef = const __CFNumber*;
using CFBooleanRef = const __CFBoolean*;
using CFNumberType = CFIndex;

// The numeric types CFNumberGetValue converts to.
inline constexpr CFNumberType kCFNumberSInt32Type = 3;
inline constexpr CFNumberType kCFNumberSInt64Type = 4;
inline constexpr CFNumberType kCFNumberFloat64Type = 6;
inline constexpr CFNumberType kCFNumberIntType = 9;
inline constexpr CFNumberType kCFNumberLongLongType = 11;
inline constexpr CFNumberType kCFNumberDoubleType = 13;

extern "C" {
CFTypeRef CFRetain(CFTypeRef object);
void CFRelease(CFTypeRef object);

CFDataRef CFDataCreate(CFAllocatorRef allocator, const uint8_t* bytes, CFIndex length);

CFIndex CFArrayGetCount(CFArrayRef array);
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);

const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key);
CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary);

// Writes the number converted to `type` into *out; false when the type is
// unknown or the value does not fit exactly (the nearest value is written).
bool CFNumberGetValue(CFNumberRef number, CFNumberType type, void* out);

extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;
bool CFBooleanGetValue(CFBooleanRef boolean);
}
