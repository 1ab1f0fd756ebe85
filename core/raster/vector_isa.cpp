#include "core/raster/vector_isa.hpp"

#include <algorithm>
#include <atomic>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/base/cpu.hpp"

namespace raster {
namespace {

std::atomic<Isa>& chosen() {
    static std::atomic<Isa> isa{cpu::features().avx512 ? Isa::Avx512
                                : cpu::features().avx2 ? Isa::Avx2
                                                       : Isa::Baseline};
    return isa;
}

#if defined(__x86_64__)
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
    fill_avx2(dst + i, n - i, colour);
}
#endif

}  // namespace

void fill_pixels(uint32_t* dst, size_t n, uint32_t colour) {
#if defined(__x86_64__)
    if (isa_allows(Isa::Avx512)) return fill_avx512(dst, n, colour);
    if (isa_allows(Isa::Avx2)) return fill_avx2(dst, n, colour);
#endif
    std::fill(dst, dst + n, colour);
}

bool isa_available(Isa isa) {
    switch (isa) {
        case Isa::Baseline: return true;
        case Isa::Avx2: return cpu::features().avx2;
        case Isa::Avx512: return cpu::features().avx512;
    }
    return false;
}

Isa current_isa() { return chosen().load(std::memory_order_relaxed); }

void use_isa(Isa isa) {
    if (isa_available(isa)) chosen().store(isa, std::memory_order_relaxed);
}

}  // namespace raster
