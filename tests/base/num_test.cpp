/*
 * Pins down how floating-point values become integers in num: rounding, saturation at the limits
 * of each width, and scaling of design units to pixels. One template runs the shared limit checks
 * for eight integer types, and separate checks cover the places where float and double cannot
 * represent a limit exactly. The debug text of Rect is checked here too.
 */
#include "core/base/geom.hpp"
#include "core/base/num.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// 0.49999997 catches rounding done by adding 0.5 and truncating: in float that sum is already 1.
// 1e20 is beyond any 64-bit integer, so it catches a detour through one.
TEST(Num, RoundHalfAwayFromZero) {
    struct Case { double in, out; };
    for (const Case c : {Case{0.5, 1}, Case{-0.5, -1}, Case{1.5, 2}, Case{2.5, 3}, Case{-2.5, -3},
                         Case{0.49999997, 0}, Case{-0.0, -0.0}, Case{1e20, 1e20}}) {
        EXPECT_EQ(num::round_half_away(c.in), c.out) << c.in;
        EXPECT_EQ(num::round_half_away(static_cast<float>(c.in)), static_cast<float>(c.out)) << c.in;
    }
    EXPECT_TRUE(std::isnan(num::round_half_away(kNaN)));
}

// T is the target integer type. NaN must give 0, and values out of range must give the nearest
// limit.
template <typename T>
void check_limits() {
    using L = std::numeric_limits<T>;
    EXPECT_EQ(num::saturate<T>(kNaN), T{0});
    EXPECT_EQ(num::saturate<T>(kInf), L::max());
    EXPECT_EQ(num::saturate<T>(-kInf), L::min());
    EXPECT_EQ(num::saturate<T>(1e30), L::max());
    EXPECT_EQ(num::saturate<T>(-1e30), L::min());
    // For 64-bit types the maximum has no exact double: INT64_MAX becomes 2^63, one past the
    // range, so this line then tests saturation and not a plain conversion.
    EXPECT_EQ(num::saturate<T>(static_cast<double>(L::max())), L::max());
    EXPECT_EQ(num::saturate<T>(static_cast<double>(L::min())), L::min());
    // saturate drops the fraction towards zero, so 3.99 gives 3, while round_to takes halves away
    // from zero.
    EXPECT_EQ(num::saturate<T>(3.99), T{3});
    EXPECT_EQ(num::round_to<T>(2.5f), T{3});
    EXPECT_EQ(num::round_to<T>(kNaN), T{0});
    // The branch must be chosen at compile time: T{-3} is a narrowing error for an unsigned T.
    if constexpr (L::is_signed) {
        EXPECT_EQ(num::saturate<T>(-3.99), T{-3});
        EXPECT_EQ(num::round_to<T>(-2.5), T{-3});
        EXPECT_EQ(num::floor_to<T>(-0.5), T{-1});
    } else {
        EXPECT_EQ(num::saturate<T>(-3.99), T{0});
        EXPECT_EQ(num::round_to<T>(-2.5), T{0});
    }
    EXPECT_EQ(num::ceil_to<T>(0.1), T{1});
}

TEST(Num, SaturatingConversionForEveryWidth) {
    check_limits<int8_t>();
    check_limits<uint8_t>();
    check_limits<int16_t>();
    check_limits<uint16_t>();
    check_limits<int32_t>();
    check_limits<uint32_t>();
    check_limits<int64_t>();
    check_limits<uint64_t>();
    // Just below the top of a 32-bit type in float is still in range.
    EXPECT_EQ(num::saturate<int32_t>(2147483520.0f), 2147483520);
    // The float just below 2^31 is 2^31 - 128, as floats there are 128 apart. The next one, 2^31,
    // is one more than INT32_MAX.
    EXPECT_EQ(num::saturate<int32_t>(2147483648.0f), INT32_MAX);
    // The same at the 64-bit limits, from float and from double: the last
    // value below 2^63 (2^64) converts exactly, 2^63 (2^64) itself saturates.
    const float below63f = std::nextafter(0x1p63f, 0.0f), below64f = std::nextafter(0x1p64f, 0.0f);
    const double below63 = std::nextafter(0x1p63, 0.0), below64 = std::nextafter(0x1p64, 0.0);
    struct Wide { int64_t got, want; };
    // Just below 2^63 floats are 2^39 apart and doubles 1024 apart. The neighbours are therefore
    // 2^63 - 2^39 and 2^63 - 1024, written here as distances from INT64_MAX, which is 2^63 - 1.
    for (const Wide w : {Wide{num::saturate<int64_t>(below63f), INT64_MAX - ((int64_t{1} << 39) - 1)},
                         Wide{num::saturate<int64_t>(0x1p63f), INT64_MAX},
                         Wide{num::saturate<int64_t>(-0x1p63f), INT64_MIN},
                         Wide{num::saturate<int64_t>(-below63f), -(INT64_MAX - ((int64_t{1} << 39) - 1))},
                         Wide{num::saturate<int64_t>(below63), INT64_MAX - 1023},
                         Wide{num::saturate<int64_t>(0x1p63), INT64_MAX},
                         Wide{num::saturate<int64_t>(-0x1p63), INT64_MIN},
                         Wide{num::saturate<int64_t>(-0.99f), 0}})
        EXPECT_EQ(w.got, w.want);
    // Below 2^64 the steps double: 2^40 in float and 2048 in double.
    EXPECT_EQ(num::saturate<uint64_t>(below64f), UINT64_MAX - ((uint64_t{1} << 40) - 1));
    EXPECT_EQ(num::saturate<uint64_t>(0x1p64f), UINT64_MAX);
    EXPECT_EQ(num::saturate<uint64_t>(below64), UINT64_MAX - 2047);
    EXPECT_EQ(num::saturate<uint64_t>(0x1p64), UINT64_MAX);
    EXPECT_EQ(num::saturate<uint64_t>(-0.99), 0u);
    // Being in a static_assert, these also require saturate to work in constant expressions.
    static_assert(num::saturate<int64_t>(-0x1p70) == INT64_MIN && num::saturate<int16_t>(40000.0f) == INT16_MAX);
    // clamp_to goes from integer to integer, so only the limits matter: 300 becomes 255 in eight
    // bits.
    EXPECT_EQ(num::clamp_to<uint8_t>(-5), 0);
    EXPECT_EQ(num::clamp_to<uint8_t>(300), 255);
    EXPECT_EQ(num::clamp_to<int32_t>(int64_t{1} << 40), INT32_MAX);
}

// The product is rounded and then saturated: -3 at 1.5 is -4.5, which gives -5. A NaN length gives
// 0, unlike a NaN scale, which still leaves a usable length.
TEST(Num, DesignUnits) {
    struct Case { float n, scale; int32_t px; };
    const Case cases[] = {
        {40, 1, 40}, {40, 2, 80}, {15, 1.5f, 23},  // 22.5 rounds away from zero
        {10, 0.1f, 5}, {10, 9, 40},                  // scale clamped to 0.5..4
        {10, 0, 10}, {10, -2, 10}, {10, kNaN, 10}, {10, kInf, 10},  // unusable scale counts as 1
        {-3, 1.5f, -5}, {kNaN, 1, 0}, {1e30f, 1, INT32_MAX},
    };
    for (const Case& c : cases) EXPECT_EQ(num::units(c.n, c.scale), c.px) << c.n << " at " << c.scale;
}

TEST(Geom, RectDebugText) {
    EXPECT_EQ(to_debug_text(Rect{0, 40, 320, 48}), "Rect { x: 0, y: 40, w: 320, h: 48 }");
    // The fmt formatter must give the same layout as to_debug_text.
    EXPECT_EQ(fmt::format("{}", Rect{-1, 2, 3, 4}), "Rect { x: -1, y: 2, w: 3, h: 4 }");
}

}  // namespace
