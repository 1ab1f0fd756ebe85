// The platform's basic value and handle types, declared with the platform's
// own names and layouts so that the shell compiles unchanged against the real
// frameworks on a Mac and against the stand-in here. Nothing in this folder
// uses Objective-C syntax.
#pragma once

#include <cstddef>
#include <cstdint>

// Opaque runtime handles. Only the runtime (the real one, or the stand-in)
// ever sees inside them.
struct objc_object;
struct objc_class;
struct objc_selector;
struct objc_protocol;

using id = objc_object*;
using Class = objc_class*;
using SEL = objc_selector*;
using Protocol = objc_protocol;
// A method implementation. Stored as the one function type that converts to
// and from every other function pointer type without a warning.
using IMP = void (*)();

inline constexpr id nil = nullptr;
inline constexpr Class Nil = nullptr;

// BOOL is a signed byte in the method encodings the shell registers ("c").
using BOOL = signed char;
inline constexpr BOOL YES = 1;
inline constexpr BOOL NO = 0;

using NSInteger = int64_t;
using NSUInteger = uint64_t;
using CGFloat = double;

// The geometry types are plain C structs, as the platform's are: functions of
// C linkage return them by value. Nothing initialises them by itself, so a
// declaration that wants zero says so ({}).
struct CGPoint {
    CGFloat x;
    CGFloat y;
};

struct CGSize {
    CGFloat width;
    CGFloat height;
};

struct CGRect {
    CGPoint origin;
    CGSize size;
};

struct NSRange {
    NSUInteger location = 0;
    NSUInteger length = 0;
};

static_assert(sizeof(CGRect) == 32 && sizeof(NSRange) == 16, "platform layouts");
static_assert(sizeof(long) == 8, "the method encodings assume an LP64 platform");

// Text encodings understood by string constructors that take raw bytes.
inline constexpr NSUInteger NSUTF8StringEncoding = 4;
