// Numeric helpers shared by every module: rounding, saturating conversion and
// design-unit scaling. Several outputs of the system are defined to the bit, so
// these are the only places where floats become integers.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <utility>

namespace num {

// The quotient rounded toward negative infinity (b != 0), as calendar days
// before 1970 need.
constexpr int64_t floor_div(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Rounds half away from zero (2.5 -> 3, -2.5 -> -3). NaN and infinities pass through.
inline float round_half_away(float v) { return std::round(v); }
inline double round_half_away(double v) { return std::round(v); }

// Converts toward zero, saturating at the limits of T. NaN gives 0.
// A plain static_cast is undefined behaviour outside T's range.
//
// The bounds are compared in F itself: 2^digits (one past T's maximum) and
// T's minimum (0 or -2^digits) are powers of two, exact in float and double
// for every width, so no wider type is needed and each test is one compare.
// On arm64 the whole function is one saturating conversion; a wider type
// there would be software floating point.
template <std::integral T, std::floating_point F>
constexpr T saturate(F v) {
    using L = std::numeric_limits<T>;
    static_assert(L::digits < 128, "2^digits must be a finite F");
    constexpr F past_max = [] {
        F p = 1;
        for (int i = 0; i < L::digits; ++i) p *= 2;
        return p;
    }();
    constexpr F min = L::is_signed ? -past_max : F{0};
    if (std::isnan(v)) return 0;
    if (v >= past_max) return L::max();
    if (v <= min) return L::min();
    return static_cast<T>(v);
}

// Rounds half away from zero, then saturates to T (NaN gives 0).
template <std::integral T, std::floating_point F>
constexpr T round_to(F v) {
    return saturate<T>(std::round(v));
}

// Floor, then saturate to T (NaN gives 0).
template <std::integral T, std::floating_point F>
constexpr T floor_to(F v) {
    return saturate<T>(std::floor(v));
}

// Ceiling, then saturate to T (NaN gives 0).
template <std::integral T, std::floating_point F>
constexpr T ceil_to(F v) {
    return saturate<T>(std::ceil(v));
}

// Clamps an integer of any width into T.
template <std::integral T, std::integral U>
constexpr T clamp_to(U v) {
    if (std::cmp_less(v, std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (std::cmp_greater(v, std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

// A window's scale as used for layout: not finite or not above 0 counts as 1,
// anything else is clamped to 0.5..4.
inline float effective_scale(float scale) {
    if (!std::isfinite(scale) || !(scale > 0.0f)) return 1.0f;
    if (scale < 0.5f) return 0.5f;
    if (scale > 4.0f) return 4.0f;
    return scale;
}

// n design units at the given window scale, in whole pixels.
inline int32_t units(float n, float scale) {
    return round_to<int32_t>(n * effective_scale(scale));
}

}  // namespace num
