// Vector types for the portable vector loops. GCC and Clang lower their lane
// operations to NEON on arm64 and to SSE2 on x86, so one loop serves both; a
// loop written with them does per lane exactly the IEEE operations of its
// plain form, in the same order, so the two give the same bits.
//
// Only operations both lower well are used here: lane-wise arithmetic,
// compares, shifts and masks on 32-bit lanes, and shuffles of 32- and 64-bit
// lanes (byte shuffles become scalar code on SSE2).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vec {

static_assert(std::endian::native == std::endian::little, "the loops read packed lanes in little-endian order");

using F4 = float __attribute__((vector_size(16)));
using I4 = int32_t __attribute__((vector_size(16)));
using U4 = uint32_t __attribute__((vector_size(16)));
using U16x8 = uint16_t __attribute__((vector_size(16)));
using U64x2 = uint64_t __attribute__((vector_size(16)));
using U8x16 = uint8_t __attribute__((vector_size(16)));
using I8x16 = int8_t __attribute__((vector_size(16)));
using U8x8 = uint8_t __attribute__((vector_size(8)));
using I16x8 = int16_t __attribute__((vector_size(16)));
using I16x4 = int16_t __attribute__((vector_size(8)));
using I64x2 = int64_t __attribute__((vector_size(16)));
// Eight 32-bit lanes, for the loops built for AVX2 only: a value of these
// types is passed only between functions built for it.
using F8 = float __attribute__((vector_size(32)));
using I8 = int32_t __attribute__((vector_size(32)));
using U8 = uint32_t __attribute__((vector_size(32)));

// Any of the vector types from unaligned memory.
template <typename V>
inline V load(const void* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline U4 load_u4(const void* p) {
    U4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store(void* p, const auto& v) { std::memcpy(p, &v, sizeof v); }

// Whole numbers below 2^31 to floats, exactly as a cast of each lane.
inline F4 to_float(U4 v) { return __builtin_convertvector(__builtin_convertvector(v, I4), F4); }
// Truncation toward zero of lanes known to lie in 0 … 2^31.
inline U4 to_whole(F4 v) { return __builtin_convertvector(__builtin_convertvector(v, I4), U4); }

inline F4 splat(float f) { return F4{} + f; }
inline U4 splat(uint32_t u) { return U4{} + u; }

// Lane-wise a < b ? b : a, and a > b ? b : a: std::max and std::min of
// each lane, the same choice for equal lanes. SSE's maxps and minps make the
// same choice, NaNs and zeros of either sign included, with the operands
// swapped; GCC does not see that and compiles the choice as four
// instructions. NEON's own min and max choose otherwise, so arm64 keeps the
// compare.
#if defined(__SSE2__)
inline F4 max(F4 a, F4 b) { return std::bit_cast<F4>(_mm_max_ps(std::bit_cast<__m128>(b), std::bit_cast<__m128>(a))); }
inline F4 min(F4 a, F4 b) { return std::bit_cast<F4>(_mm_min_ps(std::bit_cast<__m128>(b), std::bit_cast<__m128>(a))); }
#else
inline F4 max(F4 a, F4 b) { return a < b ? b : a; }
inline F4 min(F4 a, F4 b) { return b < a ? b : a; }
#endif

// Whether every lane, or any lane, of a compare result is set.
inline bool all(I4 m) {
    const I4 t = m & __builtin_shufflevector(m, m, 2, 3, 0, 1);
    return (t[0] & t[1]) != 0;
}
inline bool any(I4 m) {
    const I4 t = m | __builtin_shufflevector(m, m, 2, 3, 0, 1);
    return (t[0] | t[1]) != 0;
}

// Four rows of four lanes to four columns: pixels to channels and back.
inline void transpose(F4& a, F4& b, F4& c, F4& d) {
    const F4 t0 = __builtin_shufflevector(a, b, 0, 4, 1, 5);
    const F4 t1 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
    const F4 t2 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
    const F4 t3 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
    a = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    b = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    c = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    d = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

}  // namespace vec
