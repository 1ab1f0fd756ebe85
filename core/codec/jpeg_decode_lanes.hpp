// 16-bit lanes with 32-bit multiply-adds of pairs, for the JPEG decoder's
// portable vector code (the inverse DCT and colour conversion). The vector
// extensions have no such multiply-add, and SSE2 has no 32-bit lane multiply,
// so each target takes it from its own header: SSE2 on x86, NEON on arm64,
// and lane arithmetic elsewhere. Every form gives the same exact sums.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/base/vec.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace jpeg_lanes {

using vec::I4;
using S8 = vec::I16x8;

#if defined(__SSE2__)
struct Pair {
    __m128i lo, hi;  // (a, b) interleaved, lanes 0-3 and 4-7
};
inline Pair pair(S8 a, S8 b) {
    return {_mm_unpacklo_epi16((__m128i)a, (__m128i)b), _mm_unpackhi_epi16((__m128i)a, (__m128i)b)};
}
struct W {
    I4 lo, hi;
};
inline W madd(const Pair& p, const int16_t (&k)[2]) {
    const __m128i kk = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(k[0]) |
                                                           static_cast<uint32_t>(static_cast<uint16_t>(k[1])) << 16));
    return {(I4)_mm_madd_epi16(p.lo, kk), (I4)_mm_madd_epi16(p.hi, kk)};
}
inline S8 narrow(W w) { return (S8)_mm_packs_epi32((__m128i)w.lo, (__m128i)w.hi); }
// Rows r and r + 1 of samples, clamped to 0 … 255 by saturation.
inline void store_rows(S8 a, S8 b, uint8_t* out, size_t stride) {
    const __m128i bytes = _mm_packus_epi16((__m128i)a, (__m128i)b);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + stride), _mm_srli_si128(bytes, 8));
}
#elif defined(__aarch64__)
struct Pair {
    int16x8_t a, b;
};
inline Pair pair(S8 a, S8 b) { return {(int16x8_t)a, (int16x8_t)b}; }
struct W {
    I4 lo, hi;
};
inline W madd(const Pair& p, const int16_t (&k)[2]) {
    const int32x4_t lo = vmlal_n_s16(vmull_n_s16(vget_low_s16(p.a), k[0]), vget_low_s16(p.b), k[1]);
    const int32x4_t hi = vmlal_high_n_s16(vmull_high_n_s16(p.a, k[0]), p.b, k[1]);
    return {(I4)lo, (I4)hi};
}
inline S8 narrow(W w) { return (S8)vcombine_s16(vmovn_s32((int32x4_t)w.lo), vmovn_s32((int32x4_t)w.hi)); }
inline void store_rows(S8 a, S8 b, uint8_t* out, size_t stride) {
    vst1_u8(out, vqmovun_s16((int16x8_t)a));
    vst1_u8(out + stride, vqmovun_s16((int16x8_t)b));
}
#else
struct Pair {
    S8 a, b;
};
inline Pair pair(S8 a, S8 b) { return {a, b}; }
struct W {
    I4 lo, hi;
};
inline W madd(const Pair& p, const int16_t (&k)[2]) {
    const auto half = [&](auto a, auto b) { return __builtin_convertvector(a, I4) * k[0] + __builtin_convertvector(b, I4) * k[1]; };
    using S4 = vec::I16x4;
    const S4 al = __builtin_shufflevector(p.a, p.a, 0, 1, 2, 3), ah = __builtin_shufflevector(p.a, p.a, 4, 5, 6, 7);
    const S4 bl = __builtin_shufflevector(p.b, p.b, 0, 1, 2, 3), bh = __builtin_shufflevector(p.b, p.b, 4, 5, 6, 7);
    return {half(al, bl), half(ah, bh)};
}
inline S8 narrow(W w) {
    return __builtin_shufflevector((S8)w.lo, (S8)w.hi, 0, 2, 4, 6, 8, 10, 12, 14);
}
inline void store_rows(S8 a, S8 b, uint8_t* out, size_t stride) {
    for (int i = 0; i < 8; ++i) {
        out[i] = static_cast<uint8_t>(std::clamp<int>(a[i], 0, 255));
        out[stride + i] = static_cast<uint8_t>(std::clamp<int>(b[i], 0, 255));
    }
}
#endif

inline W operator+(W a, W b) { return {a.lo + b.lo, a.hi + b.hi}; }
inline W operator-(W a, W b) { return {a.lo - b.lo, a.hi - b.hi}; }
inline W operator+(W a, int32_t k) { return {a.lo + k, a.hi + k}; }
inline W operator>>(W a, int n) { return {a.lo >> n, a.hi >> n}; }
inline I4 beyond_16(W w) { return (w.lo > 32767) | (w.lo < -32768) | (w.hi > 32767) | (w.hi < -32768); }

}  // namespace jpeg_lanes
