/*
 * Fills a run of pixels with one colour, using the widest stores that the current instruction
 * level allows. fill_pixels tests the levels from the widest down and hands the whole run to one
 * loop. That loop stores full unaligned vectors, so `dst` needs no special alignment, and leaves
 * the few pixels at the end to narrower stores.
 */
#include "core/raster/vector_isa.hpp"

#include <algorithm>

#include "core/base/cpu.hpp"
#include "core/base/vec.hpp"

#if VORLANTA_X86
#include <immintrin.h>
#endif

namespace raster {
namespace {

// Compilers leave std::fill a store a pixel at the optimisation level we
// build at: the portable vector types store four.
void fill_vec(uint32_t* dst, size_t n, uint32_t colour) {
    const vec::U4 v = vec::splat(colour);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        vec::store(dst + i, v);
        vec::store(dst + i + 4, v);
    }
    for (; i + 4 <= n; i += 4) vec::store(dst + i, v);
    std::fill(dst + i, dst + n, colour);
}

#if VORLANTA_X86
__attribute__((target("avx2"))) void fill_avx2(uint32_t* dst, size_t n, uint32_t colour) {
    const __m256i v = _mm256_set1_epi32(static_cast<int>(colour));
    size_t i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), v);
    std::fill(dst + i, dst + n, colour);
}

__attribute__((target("avx512f"))) void fill_avx512(uint32_t* dst, size_t n, uint32_t colour) {
    const __m512i v = _mm512_set1_epi32(static_cast<int>(colour));
    size_t i = 0;
    for (; i + 16 <= n; i += 16) _mm512_storeu_si512(dst + i, v);
    // At most 15 pixels are left here. For n = 37 the loop above stores 32, and of the other 5
    // none fills a 256-bit store, so they go one by one.
    fill_avx2(dst + i, n - i, colour);
}
#endif

}  // namespace

void fill_pixels(uint32_t* dst, size_t n, uint32_t colour) {
#if VORLANTA_X86
    if (isa_allows(Isa::Avx512)) return fill_avx512(dst, n, colour);
    if (isa_allows(Isa::Avx2)) return fill_avx2(dst, n, colour);
#endif
    if (isa_allows(Isa::Baseline)) return fill_vec(dst, n, colour);
    std::fill(dst, dst + n, colour);
}

}  // namespace raster
