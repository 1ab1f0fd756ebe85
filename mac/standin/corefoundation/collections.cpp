// CoreFoundation's readers of arrays, dictionaries and numbers. The objects
// are the Foundation objects (NSArray, NSDictionary, NSNumber), so each call
// is the matching message.
#include "mac/platform/corefoundation.hpp"
#include "mac/standin/foundation/foundation.hpp"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Reads CoreFoundation booleans, arrays, dictionaries and numbers by sending the Foundation
// message to the same pointer, with no wrapper object in between. as_object only changes the
// pointer's type; it takes no reference and copies nothing. Numbers need more work:
// CFNumberGetValue reads the value both as a double and as a long long, decides whether the long
// long holds it, and passes both to store, which fits the value into the caller's C type and
// reports whether it fitted.
id as_object(const void* ref) { return reinterpret_cast<id>(const_cast<void*>(ref)); }

id boolean(bool value) {
    static const SEL with_bool = standin::sel("numberWithBool:");
    // numberWithBool: gives the caller no ownership, so the object is retained before it becomes a
    // constant for the life of the process.
    return standin::make_immortal(
        standin::retain(objc::send<id>(objc_getClass("NSNumber"), with_bool, static_cast<BOOL>(value ? YES : NO))));
}

template <typename T>
bool store(void* out, long long whole, double real, bool is_integral) {
    T value{};
    bool exact = true;
    if constexpr (std::is_floating_point_v<T>) {
        value = is_integral ? static_cast<T>(whole) : static_cast<T>(real);
    } else {
        if (!is_integral) {
            exact = false;
            if (std::isnan(real)) {
                value = 0;
            } else if (real <= static_cast<double>(std::numeric_limits<T>::min())) {
                value = std::numeric_limits<T>::min();
            } else if (real >= static_cast<double>(std::numeric_limits<T>::max())) {
                // As a double the int64_t maximum rounds up to 2^63, so the inclusive test keeps
                // out every value the cast below could not hold.
                value = std::numeric_limits<T>::max();
            } else {
                value = static_cast<T>(real);
            }
        } else if (whole < static_cast<long long>(std::numeric_limits<T>::min()) ||
                   whole > static_cast<long long>(std::numeric_limits<T>::max())) {
            exact = false;
            value = whole < 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
        } else {
            value = static_cast<T>(whole);
        }
    }
    // A byte copy, so out may have any alignment.
    std::memcpy(out, &value, sizeof(T));
    return exact;
}

}  // namespace

extern "C" {

const CFBooleanRef kCFBooleanTrue = reinterpret_cast<CFBooleanRef>(boolean(true));
const CFBooleanRef kCFBooleanFalse = reinterpret_cast<CFBooleanRef>(boolean(false));

bool CFBooleanGetValue(CFBooleanRef boolean) {
    static const SEL bool_value = standin::sel("boolValue");
    return objc::send<BOOL>(as_object(boolean), bool_value) != NO;
}

CFIndex CFArrayGetCount(CFArrayRef array) {
    static const SEL count = standin::sel("count");
    return static_cast<CFIndex>(objc::send<NSUInteger>(as_object(array), count));
}

const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index) {
    static const SEL object_at = standin::sel("objectAtIndex:");
    // A negative index would turn into a huge NSUInteger in the cast below.
    if (index < 0) standin::fatal("CFArrayGetValueAtIndex: negative index");
    return objc::send<id>(as_object(array), object_at, static_cast<NSUInteger>(index));
}

const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key) {
    static const SEL object_for_key = standin::sel("objectForKey:");
    return objc::send<id>(dictionary, object_for_key, as_object(key));
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary) {
    static const SEL count = standin::sel("count");
    return static_cast<CFIndex>(objc::send<NSUInteger>(dictionary, count));
}

bool CFNumberGetValue(CFNumberRef number, CFNumberType type, void* out) {
    if (number == nullptr || out == nullptr) return false;
    static const SEL long_long_value = standin::sel("longLongValue");
    static const SEL double_value = standin::sel("doubleValue");
    const id object = as_object(number);
    const double real = objc::send<double>(object, double_value);
    const long long whole = objc::send<long long>(object, long_long_value);
    // Both sides are compared as doubles, which keeps large integers on the whole path:
    // 9007199254740993 rounds to 9007199254740992 on either side, so it counts as integral and is
    // stored from the long long with its last digit.
    const bool is_integral = std::isfinite(real) && real == std::trunc(real) &&
                             static_cast<double>(whole) == real;
    switch (type) {
    case kCFNumberSInt32Type:
    case kCFNumberIntType:
        return store<int32_t>(out, whole, real, is_integral);
    case kCFNumberSInt64Type:
    case kCFNumberLongLongType:
        return store<int64_t>(out, whole, real, is_integral);
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
        return store<double>(out, whole, real, is_integral);
    default:
        return false;
    }
}

}  // extern "C"
