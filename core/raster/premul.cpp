#include "core/raster/premul.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace raster {

void premul_run(const uint32_t* src, V4* dst, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    // Four pixels at a time: the same operations as premul(), lane by lane.
    const __m128 lane3 = _mm_castsi128_ps(_mm_set_epi32(-1, 0, 0, 0));
    const __m128 k255 = _mm_set1_ps(255.0f);
    const __m128i zero = _mm_setzero_si128();
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (; i + 4 <= n; i += 4) {
        const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i lo = _mm_unpacklo_epi8(px, zero), hi = _mm_unpackhi_epi8(px, zero);
        const __m128i ints[4] = {_mm_unpacklo_epi16(lo, zero), _mm_unpackhi_epi16(lo, zero),
                                 _mm_unpacklo_epi16(hi, zero), _mm_unpackhi_epi16(hi, zero)};
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(px, opaque), opaque)) == 0xFFFF) {
            // Four opaque pixels: c·255/255 is exactly c.
            for (int k = 0; k < 4; ++k) dst[i + static_cast<size_t>(k)] = _mm_cvtepi32_ps(ints[k]);
            continue;
        }
        for (int k = 0; k < 4; ++k) {
            const __m128 v = _mm_cvtepi32_ps(ints[k]);  // (B, G, R, A)
            const __m128 a = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3));
            const __m128 c = _mm_or_ps(_mm_andnot_ps(lane3, v), _mm_and_ps(lane3, k255));
            dst[i + static_cast<size_t>(k)] = _mm_div_ps(_mm_mul_ps(c, a), k255);
        }
    }
#endif
    for (; i < n; ++i) dst[i] = premul(src[i]);
}

void from_premul_run(const V4* src, uint32_t* dst, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    // The same operations as from_premul(), one pixel's four lanes at once:
    // k·c + 0.5 clamped to 0…255 and truncated in every lane, then the alpha
    // lane replaced. max() and min() stand for clamp(), as nothing is NaN
    // once A ≥ 0.5.
    const __m128 zero = _mm_setzero_ps(), half = _mm_set1_ps(0.5f), top = _mm_set1_ps(255.0f);
    for (; i < n; ++i) {
        const __m128 p = src[i];
        const float a = p[3];
        if (a < 0.5f) {
            dst[i] = 0;
            continue;
        }
        const uint32_t alpha = static_cast<uint32_t>(std::min(a, 255.0f) + 0.5f);
        const __m128 k = _mm_div_ps(top, _mm_set1_ps(a));
        const __m128 q = _mm_min_ps(_mm_max_ps(_mm_add_ps(_mm_mul_ps(k, p), half), zero), top);
        __m128i c = _mm_cvttps_epi32(q);
        c = _mm_packs_epi32(c, c);
        c = _mm_packus_epi16(c, c);
        dst[i] = (static_cast<uint32_t>(_mm_cvtsi128_si32(c)) & 0x00FFFFFFu) | alpha << 24;
    }
#endif
    for (; i < n; ++i) dst[i] = from_premul(src[i]);
}

}  // namespace raster
