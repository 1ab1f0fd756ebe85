// NSNumber: a signed or unsigned 64-bit integer, a double or a BOOL, read back
// in any of the accessors' types with C's conversions (floating-point values
// that do not fit are saturated instead of being undefined).
#include "mac/standin/foundation/foundation.hpp"

#include <cmath>
#include <functional>
#include <limits>

#include <fmt/format.h>

namespace standin {
namespace {

// Integers and BOOLs fill all three of i, u and d, so a reader can pick the member that suits it;
// kind tells which type was given. A Real sets d alone and leaves i and u at 0, so kind has to be
// checked before those two are read.
struct NumberObject : Object {
    enum class Kind { Signed, Unsigned, Real, Bool } kind = Kind::Signed;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
};

NumberObject& number_of(id self) { return storage<NumberObject>(self); }

// The lookup is cached on first use, so that has to come after install_number has defined the
// class; a null result would be kept for good.
Class number_class() {
    static const Class cls = objc_getClass("NSNumber");
    return cls;
}

id make_number(Class cls, NumberObject::Kind kind, int64_t i, uint64_t u, double d) {
    id object = alloc(cls);
    NumberObject& n = number_of(object);
    n.kind = kind;
    n.i = i;
    n.u = u;
    n.d = d;
    return object;
}

// One instance serves each factory method. BOOL is tested before the signed case because it is a
// signed char here (encoded as "c") and would otherwise be stored as Signed.
template <typename T>
id number_with(Class self, SEL, T value) {
    using Kind = NumberObject::Kind;
    if constexpr (std::is_floating_point_v<T>) {
        return autorelease(make_number(self, Kind::Real, 0, 0, value));
    } else if constexpr (std::is_same_v<T, BOOL>) {
        // Compared with NO instead of converted, so a BOOL holding 5 is stored as 1 in all three
        // members.
        return autorelease(make_number(self, Kind::Bool, value != NO, value != NO, value != NO));
    } else if constexpr (std::is_signed_v<T>) {
        // A negative value wraps in u: -1 gives i = -1, u = 18446744073709551615 and d = -1.0.
        // number_value relies on u holding the same 64 bits.
        return autorelease(make_number(self, Kind::Signed, value, static_cast<uint64_t>(value),
                                       static_cast<double>(value)));
    } else {
        return autorelease(make_number(self, Kind::Unsigned, static_cast<int64_t>(value), value,
                                       static_cast<double>(value)));
    }
}

// Converts like a C cast, towards zero, but clamps to the range of T: for int, 2.9 gives 2 and 3e9
// gives 2147483647. NaN gives 0 and has to be caught first, as it fails both comparisons below and
// would reach the cast.
template <typename T>
T saturated(double value) {
    if (std::isnan(value)) return T{0};
    if (value <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    // The test needs >=, not >: the largest int64_t rounds up to 2^63 as a double, and 2^63 itself
    // no longer fits the cast.
    if (value >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(value);
}

template <typename T>
T number_value(id self, SEL) {
    const NumberObject& n = number_of(self);
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(n.d);
    } else if constexpr (std::is_same_v<T, BOOL>) {
        // Tests for non-zero in the stored type. 0.5 is YES although it truncates to 0, and 256 is
        // YES although its low byte is 0.
        return n.kind == NumberObject::Kind::Real ? (n.d != 0 ? YES : NO) : (n.u != 0 ? YES : NO);
    } else {
        if (n.kind == NumberObject::Kind::Real) return saturated<T>(n.d);
        // Integers wrap instead of saturating, since u carries the bits of signed values too: a
        // stored -1 reads as -1 through intValue and as 4294967295 through unsignedIntValue.
        return static_cast<T>(n.u);
    }
}

bool numbers_equal(const NumberObject& a, const NumberObject& b) {
    using Kind = NumberObject::Kind;
    // One Real makes it a comparison of doubles, so the integer 1 equals 1.0. A NaN equals
    // nothing, itself included.
    if (a.kind == Kind::Real || b.kind == Kind::Real) return a.d == b.d;
    // Signed -1 and unsigned 18446744073709551615 have the same u, so a negative on one side alone
    // settles it before u is compared.
    if ((a.kind == Kind::Signed && a.i < 0) != (b.kind == Kind::Signed && b.i < 0)) return false;
    return a.u == b.u;
}

BOOL number_equal(id self, SEL, id other) {
    // The class is checked before number_of, which would otherwise read some other object's
    // storage as a number.
    return other != nullptr && is_kind_of(other, number_class()) && numbers_equal(number_of(self), number_of(other))
               ? YES
               : NO;
}

// Equal objects need equal hashes, so a whole Real goes through int64_t: 3.0 hashes from 3, as the
// integer 3 does. That relies on std::hash<int64_t> returning the value itself, as the common
// standard libraries do, because integers return u directly.
NSUInteger number_hash(id self, SEL) {
    const NumberObject& n = number_of(self);
    if (n.kind == NumberObject::Kind::Real && n.d != std::trunc(n.d)) return std::hash<double>{}(n.d);
    return n.kind == NumberObject::Kind::Real ? std::hash<int64_t>{}(saturated<int64_t>(n.d)) : n.u;
}

id number_description(id self, SEL) {
    const NumberObject& n = number_of(self);
    using Kind = NumberObject::Kind;
    switch (n.kind) {
    case Kind::Real:
        return autorelease(new_string(fmt::format("{}", n.d)));
    case Kind::Unsigned:
        return autorelease(new_string(fmt::format("{}", n.u)));
    // Signed and Bool both end here, so a BOOL prints as 1 or 0.
    default:
        return autorelease(new_string(fmt::format("{}", n.i)));
    }
}

// No method changes a number once it is made, so a copy can be the same object with one more
// reference.
id number_copy(id self, SEL) { return retain(self); }

}  // namespace

void install_number() {
    using objc::method;
    define_class<NumberObject>(
        "NSNumber", "NSObject",
        {
            method<"q@:">("longLongValue", &number_value<long long>),
            method<"Q@:">("unsignedLongLongValue", &number_value<unsigned long long>),
            method<"q@:">("integerValue", &number_value<NSInteger>),
            method<"Q@:">("unsignedIntegerValue", &number_value<NSUInteger>),
            method<"i@:">("intValue", &number_value<int>),
            method<"I@:">("unsignedIntValue", &number_value<unsigned int>),
            method<"d@:">("doubleValue", &number_value<double>),
            method<"f@:">("floatValue", &number_value<float>),
            method<"c@:">("boolValue", &number_value<BOOL>),
            method<"c@:@">("isEqual:", &number_equal),
            method<"c@:@">("isEqualToNumber:", &number_equal),
            method<"Q@:">("hash", &number_hash),
            method<"@@:">("description", &number_description),
            method<"@@:">("copy", &number_copy),
        },
        {
            method<"@@:q">("numberWithLongLong:", &number_with<long long>),
            method<"@@:Q">("numberWithUnsignedLongLong:", &number_with<unsigned long long>),
            method<"@@:q">("numberWithInteger:", &number_with<NSInteger>),
            method<"@@:Q">("numberWithUnsignedInteger:", &number_with<NSUInteger>),
            method<"@@:i">("numberWithInt:", &number_with<int>),
            method<"@@:I">("numberWithUnsignedInt:", &number_with<unsigned int>),
            method<"@@:d">("numberWithDouble:", &number_with<double>),
            method<"@@:f">("numberWithFloat:", &number_with<float>),
            method<"@@:c">("numberWithBool:", &number_with<BOOL>),
        });
}

// Not autoreleased, unlike the results of number_with.
id new_number(int64_t value) {
    return make_number(number_class(), NumberObject::Kind::Signed, value, static_cast<uint64_t>(value),
                       static_cast<double>(value));
}

}  // namespace standin
