#include "core/raster/sample.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>

#include "core/base/cpu.hpp"
#include "core/base/num.hpp"
#include "core/base/vec.hpp"
#include "core/raster/premul.hpp"
#include "core/raster/thread_scratch.hpp"
#include "core/raster/vector_isa.hpp"

#if VORLANTA_X86
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace sample {
namespace {

using raster::premul;
using raster::premul_run;
using raster::V4;
using raster::V4i;

// A reduced copy in premultiplied floats, kept with a border of one
// transparent pixel all round, so that sampling next to the edge needs no
// bounds tests: pixel (x, y) is at (y + 1)·stride + x + 1. Only the border is
// cleared when made: every inner pixel is written next.
//
// Of an opaque picture, for up to four halvings, the copy is kept as whole
// numbers instead (`sums`, four 16-bit lanes a pixel, no border): each float
// of the copy is then a sum of 8-bit channels times 4^-halvings, which a
// float holds exactly and 16 bits hold too (4^4 · 255 < 2^16). Drawing reads
// the whole copy every frame, so half the bytes is most of its cost.
//
// The first halving, the one drawn from most (at scales from a half down to a
// quarter), goes further (`packed`): its sums need ten bits (4 · 255 < 2^10),
// so the three colour sums share one word, B, G << 10 and R << 20, and the
// alpha sum, 4 · 255 in every pixel, is not kept. Four bytes a pixel, as many
// as the picture's own, at a quarter of its pixels.
inline constexpr uint32_t kPackedAlpha = 4 * 255;

struct ReducedImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::unique_ptr<V4[]> pixels;
    std::unique_ptr<uint16_t[]> sums;
    std::unique_ptr<uint32_t[]> packed;
    float unit = 1.0f;  // the value of 1 in `sums` or `packed`

    ReducedImage() = default;
    ReducedImage(uint32_t w, uint32_t h)
        : width(w), height(h), pixels(new V4[(size_t{w} + 2) * (size_t{h} + 2)]) {
        const size_t s = stride(), last = (size_t{h} + 1) * s;
        std::fill_n(pixels.get(), s, V4{});
        std::fill_n(pixels.get() + last, s, V4{});
        for (size_t at = s; at < last; at += s) pixels[at] = pixels[at + s - 1] = V4{};
    }
    static ReducedImage whole(uint32_t w, uint32_t h, float unit) {
        ReducedImage r;
        r.width = w;
        r.height = h;
        r.sums.reset(new uint16_t[size_t{w} * h * 4]);
        r.unit = unit;
        return r;
    }
    static ReducedImage first_packed(uint32_t w, uint32_t h) {
        ReducedImage r;
        r.width = w;
        r.height = h;
        r.packed.reset(new uint32_t[size_t{w} * h]);
        r.unit = 0.25f;
        return r;
    }
    bool is_whole() const { return sums != nullptr || packed != nullptr; }
    size_t stride() const { return size_t{width} + 2; }
    V4* row(uint32_t y) { return pixels.get() + (size_t{y} + 1) * stride() + 1; }
    const V4* row(int64_t y) const { return pixels.get() + static_cast<size_t>(y + 1) * stride() + 1; }
    uint16_t* sums_row(uint32_t y) { return sums.get() + size_t{y} * width * 4; }
    const uint16_t* sums_row(int64_t y) const { return sums.get() + static_cast<size_t>(y) * width * 4; }
    uint32_t* packed_row(uint32_t y) { return packed.get() + size_t{y} * width; }
    const uint32_t* packed_row(int64_t y) const { return packed.get() + static_cast<size_t>(y) * width; }
    V4 at(int64_t x, int64_t y) const {
        if (!is_whole()) return row(y)[x];
        if (packed) {
            const uint32_t p = packed_row(y)[x];
            return V4{static_cast<float>(p & 1023), static_cast<float>(p >> 10 & 1023),
                      static_cast<float>(p >> 20), static_cast<float>(kPackedAlpha)} *
                   unit;
        }
        const uint16_t* p = sums_row(y) + x * 4;
        return V4{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]),
                  static_cast<float>(p[3])} *
               unit;
    }
};

void prefetch(const void* p, size_t bytes) {
    for (size_t b = 0; b < bytes; b += 64) __builtin_prefetch(static_cast<const char*>(p) + b);
}

// Whole-number lanes to the floats they stand for: v·unit, exact.
void widen_run(const uint16_t* src, V4* dst, size_t n, float unit) {
    size_t i = 0;
    if (raster::isa_allows(raster::Isa::Baseline)) {
        // Two pixels' eight lanes read as four words: the low halves hold
        // lanes 0 and 2 of each, the high halves lanes 1 and 3.
        for (; i + 2 <= n; i += 2) {
            const vec::U4 w = vec::load_u4(src + 4 * i);
            const vec::F4 even = vec::to_float(w & 0xFFFFu), odd = vec::to_float(w >> 16);
            dst[i] = __builtin_shufflevector(even, odd, 0, 4, 1, 5) * unit;
            dst[i + 1] = __builtin_shufflevector(even, odd, 2, 6, 3, 7) * unit;
        }
    }
    for (; i < n; ++i) {
        const uint16_t* p = src + 4 * i;
        dst[i] = V4{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]),
                    static_cast<float>(p[3])} *
                 unit;
    }
}

// widen_run() of packed words.
void widen_packed_run(const uint32_t* src, V4* dst, size_t n, float unit) {
    size_t i = 0;
    if (raster::isa_allows(raster::Isa::Baseline)) {
        for (; i + 4 <= n; i += 4) {
            const vec::U4 v = vec::load_u4(src + i);
            vec::F4 b = vec::to_float(v & 1023u) * unit, g = vec::to_float(v >> 10 & 1023u) * unit;
            vec::F4 r = vec::to_float(v >> 20) * unit, a = vec::splat(static_cast<float>(kPackedAlpha)) * unit;
            vec::transpose(b, g, r, a);
            dst[i] = b, dst[i + 1] = g, dst[i + 2] = r, dst[i + 3] = a;
        }
    }
    for (; i < n; ++i) {
        const uint32_t p = src[i];
        dst[i] = V4{static_cast<float>(p & 1023), static_cast<float>(p >> 10 & 1023), static_cast<float>(p >> 20),
                    static_cast<float>(kPackedAlpha)} *
                 unit;
    }
}

// Columns x0 … x0 + n − 1 of row y of a whole-number copy as floats.
void widen_whole(const ReducedImage& r, int64_t y, size_t x0, size_t n, V4* dst) {
    if (r.packed)
        widen_packed_run(r.packed_row(y) + x0, dst, n, r.unit);
    else
        widen_run(r.sums_row(y) + 4 * x0, dst, n, r.unit);
}

#if VORLANTA_X86
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)  // a GCC-only warning
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// halve_opaque_row() eight output columns at a time: the bytes of each pair
// of neighbours in a row brought side by side and added by a multiply-add,
// then the two rows added. The same whole-number sums. Returns how many
// output columns it made; `all` gathers the AND of the pixels read.
__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"))) uint32_t halve_opaque_avx512(
    const uint32_t* s0, const uint32_t* s1, const uint32_t* ahead, uint32_t w, uint32_t* dst, uint32_t& all) {
    const __m512i pairs = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15));
    const __m512i ones = _mm512_set1_epi8(1);
    const __m512i pack = _mm512_set1_epi64(0x0000000104000001ll);  // 16-bit lanes 1, 1024, 1, 0
    __m512i and_all = _mm512_set1_epi32(-1);
    uint32_t x = 0;
    for (; 2 * x + 16 <= w; x += 8) {
        __builtin_prefetch(ahead + 2 * x);
        __builtin_prefetch(ahead + w + 2 * x);
        const __m512i a = _mm512_loadu_si512(s0 + 2 * x), b = _mm512_loadu_si512(s1 + 2 * x);
        and_all = _mm512_ternarylogic_epi32(and_all, a, b, 0x80);
        const __m512i sums = _mm512_add_epi16(_mm512_maddubs_epi16(_mm512_shuffle_epi8(a, pairs), ones),
                                              _mm512_maddubs_epi16(_mm512_shuffle_epi8(b, pairs), ones));
        const __m512i m = _mm512_madd_epi16(sums, pack);
        const __m512i words = _mm512_add_epi32(m, _mm512_slli_epi64(_mm512_srli_epi64(m, 32), 20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), _mm512_cvtepi64_epi32(words));
    }
    all &= static_cast<uint32_t>(_mm512_reduce_and_epi32(and_all));
    return x;
}
#pragma GCC diagnostic pop

// halve_opaque_avx512() four output columns at a time.
__attribute__((target("avx2"))) uint32_t halve_opaque_avx2(const uint32_t* s0, const uint32_t* s1,
                                                           const uint32_t* ahead, uint32_t w, uint32_t* dst,
                                                           uint32_t& all) {
    const __m256i pairs =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15));
    const __m256i ones = _mm256_set1_epi8(1);
    const __m256i pack = _mm256_set1_epi64x(0x0000000104000001ll);  // 16-bit lanes 1, 1024, 1, 0
    const __m256i low_words = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    __m256i and_all = _mm256_set1_epi32(-1);
    uint32_t x = 0;
    for (; 2 * x + 8 <= w; x += 4) {
        if (x % 8 == 0) {
            __builtin_prefetch(ahead + 2 * x);
            __builtin_prefetch(ahead + w + 2 * x);
        }
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s0 + 2 * x));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s1 + 2 * x));
        and_all = _mm256_and_si256(and_all, _mm256_and_si256(a, b));
        const __m256i sums = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(a, pairs), ones),
                                              _mm256_maddubs_epi16(_mm256_shuffle_epi8(b, pairs), ones));
        const __m256i m = _mm256_madd_epi16(sums, pack);
        const __m256i words = _mm256_add_epi32(m, _mm256_slli_epi64(_mm256_srli_epi64(m, 32), 20));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x),
                         _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(words, low_words)));
    }
    alignas(32) uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), and_all);
    for (const uint32_t l : lanes) all &= l;
    return x;
}
#endif

#if defined(__aarch64__)
// halve_opaque_row() eight output columns at a time with NEON: sixteen
// pixels of each row loaded as planes of B, G, R and A bytes, each plane's
// neighbours added pairwise into 16-bit lanes, the other row's pairs added
// on, and the three sums widened and packed. Instead of an AND of every
// pixel, the smallest alpha read is kept.
uint32_t halve_opaque_neon(const uint32_t* s0, const uint32_t* s1, const uint32_t* ahead, uint32_t w, uint32_t* dst,
                           uint32_t& all) {
    uint8x16_t least = vdupq_n_u8(0xFF);
    uint32_t x = 0;
    for (; 2 * x + 16 <= w; x += 8) {
        __builtin_prefetch(ahead + 2 * x);
        __builtin_prefetch(ahead + w + 2 * x);
        const uint8x16x4_t a = vld4q_u8(reinterpret_cast<const uint8_t*>(s0 + 2 * x));
        const uint8x16x4_t b = vld4q_u8(reinterpret_cast<const uint8_t*>(s1 + 2 * x));
        least = vminq_u8(least, vminq_u8(a.val[3], b.val[3]));
        const uint16x8_t blue = vpadalq_u8(vpaddlq_u8(a.val[0]), b.val[0]);
        const uint16x8_t green = vpadalq_u8(vpaddlq_u8(a.val[1]), b.val[1]);
        const uint16x8_t red = vpadalq_u8(vpaddlq_u8(a.val[2]), b.val[2]);
        // Each sum below 2^10: shifting one in above the others keeps them.
        const uint32x4_t low = vsliq_n_u32(
            vsliq_n_u32(vmovl_u16(vget_low_u16(blue)), vmovl_u16(vget_low_u16(green)), 10),
            vmovl_u16(vget_low_u16(red)), 20);
        const uint32x4_t high =
            vsliq_n_u32(vsliq_n_u32(vmovl_high_u16(blue), vmovl_high_u16(green), 10), vmovl_high_u16(red), 20);
        vst1q_u32(dst + x, low);
        vst1q_u32(dst + x + 4, high);
    }
    if (vminvq_u8(least) != 0xFF) all = 0;
    return x;
}
#endif

// Row y of the first halving of an opaque picture as whole numbers: each
// lane the sum of the four 8-bit channels, packed. False when the two source rows
// hold a pixel that is not opaque. The rows a few on are asked of memory
// meanwhile.
bool halve_opaque_row(const Image& img, uint32_t y, uint32_t* dst) {
    const uint32_t w = img.width, h = img.height, out_w = w - w / 2;
    const uint32_t* s0 = img.pixels.data() + size_t{2 * y} * w;
    const uint32_t* s1 = img.pixels.data() + size_t{std::min(2 * y + 1, h - 1)} * w;
    // Only the vector loops prefetch.
    const uint32_t* ahead = img.pixels.data() + size_t{std::min(2 * y + 8, h - 1)} * w;
    uint32_t all = 0xFFFFFFFFu, x = 0;
#if VORLANTA_X86
    if (raster::isa_allows(raster::Isa::Avx512))
        x = halve_opaque_avx512(s0, s1, ahead, w, dst, all);
    else if (raster::isa_allows(raster::Isa::Avx2))
        x = halve_opaque_avx2(s0, s1, ahead, w, dst, all);
#elif defined(__aarch64__)
    if (raster::isa_allows(raster::Isa::Baseline)) x = halve_opaque_neon(s0, s1, ahead, w, dst, all);
#endif
    if (raster::isa_allows(raster::Isa::Baseline)) {
        vec::U4 and4 = vec::splat(0xFFFFFFFFu);
        // Each source column's two rows added, B and R in the 16-bit halves
        // of one word and G, left in place, in another (2·255 fits), then
        // neighbouring columns added (4·255 fits), then packed as
        // B + G·1024 + R·2^20.
        const vec::U4 blue_red = vec::splat(0x00FF00FFu), green = vec::splat(0xFF00u);
        // Output columns x … x + 3 from source columns 2x … 2x + 7.
        const auto four = [&](uint32_t at) {
            const vec::U4 a0 = vec::load_u4(s0 + 2 * at), a1 = vec::load_u4(s0 + 2 * at + 4);
            const vec::U4 b0 = vec::load_u4(s1 + 2 * at), b1 = vec::load_u4(s1 + 2 * at + 4);
            and4 &= (a0 & a1) & (b0 & b1);
            const vec::U4 rb0 = (a0 & blue_red) + (b0 & blue_red), rb1 = (a1 & blue_red) + (b1 & blue_red);
            const vec::U4 g0 = (a0 & green) + (b0 & green), g1 = (a1 & green) + (b1 & green);
            const vec::U4 rb =
                __builtin_shufflevector(rb0, rb1, 0, 2, 4, 6) + __builtin_shufflevector(rb0, rb1, 1, 3, 5, 7);
            const vec::U4 g =
                __builtin_shufflevector(g0, g1, 0, 2, 4, 6) + __builtin_shufflevector(g0, g1, 1, 3, 5, 7);
            vec::store(dst + at, (rb & 0x3FFu) | g << 2 | (rb & 0x3FF0000u) << 4);
        };
        for (; 2 * x + 16 <= w; x += 8) {
            __builtin_prefetch(ahead + 2 * x);
            __builtin_prefetch(ahead + w + 2 * x);
            four(x);
            four(x + 4);
        }
        if (2 * x + 8 <= w) {
            four(x);
            x += 4;
        }
        all &= and4[0] & and4[1] & and4[2] & and4[3];
    }
    for (; x < out_w; ++x) {
        const uint32_t x0 = 2 * x, x1 = std::min(2 * x + 1, w - 1);
        const uint32_t p[4] = {s0[x0], s0[x1], s1[x0], s1[x1]};
        uint32_t word = 0;
        for (int c = 0; c < 3; ++c) {
            uint32_t sum = 0;
            for (const uint32_t q : p) sum += (q >> (8 * c)) & 0xFF;
            word |= sum << (10 * c);
        }
        dst[x] = word;
        all &= p[0] & p[1] & p[2] & p[3];
    }
    return (all >> 24) == 0xFF;
}

// A further halving of a whole-number copy: the sums of four, a quarter of
// the unit. Callers keep to four halvings in all, so no lane overflows.
std::shared_ptr<ReducedImage> halve_sums(const ReducedImage& src) {
    const uint32_t w = src.width, h = src.height;
    auto out = std::make_shared<ReducedImage>(ReducedImage::whole(w - w / 2, h - h / 2, src.unit * 0.25f));
    // A packed copy's rows are read as lanes.
    std::vector<uint16_t> lanes[2];
    const auto source_row = [&](uint32_t y, int k) -> const uint16_t* {
        if (!src.packed) return src.sums_row(int64_t{y});
        lanes[k].resize(size_t{w} * 4);
        const uint32_t* p = src.packed_row(int64_t{y});
        for (uint32_t x = 0; x < w; ++x) {
            for (uint32_t c = 0; c < 3; ++c) lanes[k][4 * x + c] = static_cast<uint16_t>(p[x] >> (10 * c) & 1023);
            lanes[k][4 * x + 3] = kPackedAlpha;
        }
        return lanes[k].data();
    };
    for (uint32_t y = 0; y < out->height; ++y) {
        const uint16_t* s0 = source_row(2 * y, 0);
        const uint16_t* s1 = source_row(std::min(2 * y + 1, h - 1), 1);
        uint16_t* dst = out->sums_row(y);
        uint32_t x = 0;
        if (raster::isa_allows(raster::Isa::Baseline)) {
            // Two output pixels from four source columns, a pixel's four
            // lanes taken together as one 64-bit half.
            for (; 2 * x + 4 <= w; x += 2) {
                const auto at = [&](const uint16_t* r, uint32_t col) {
                    vec::U16x8 v;
                    std::memcpy(&v, r + 4 * col, sizeof v);
                    return v;
                };
                const auto lo = std::bit_cast<vec::U64x2>(at(s0, 2 * x) + at(s1, 2 * x));
                const auto hi = std::bit_cast<vec::U64x2>(at(s0, 2 * x + 2) + at(s1, 2 * x + 2));
                vec::store(dst + 4 * x, std::bit_cast<vec::U16x8>(__builtin_shufflevector(lo, hi, 0, 2)) +
                                            std::bit_cast<vec::U16x8>(__builtin_shufflevector(lo, hi, 1, 3)));
            }
        }
        for (; x < out->width; ++x) {
            const uint32_t x0 = 2 * x, x1 = std::min(2 * x + 1, w - 1);
            for (uint32_t c = 0; c < 4; ++c)
                dst[4 * x + c] =
                    static_cast<uint16_t>(s0[4 * x0 + c] + s0[4 * x1 + c] + s1[4 * x0 + c] + s1[4 * x1 + c]);
        }
    }
    return out;
}

// The float copy with the same values.
std::shared_ptr<ReducedImage> to_floats(const ReducedImage& src) {
    auto out = std::make_shared<ReducedImage>(src.width, src.height);
    for (uint32_t y = 0; y < src.height; ++y) widen_whole(src, y, 0, src.width, out->row(y));
    return out;
}

struct Entry {
    // Which picture: its identity, as its storage's address alone may belong
    // to a later picture once the first is gone.
    uint64_t identity = 0;
    const uint32_t* address = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t level = 0;
    uint64_t fingerprint = 0;
    uint32_t halvings = 0;
    std::shared_ptr<const ReducedImage> copy;
};

struct ReducedCache {
    std::vector<Entry> entries;  // most recently used first
};

using Cache = raster::ThreadScratch<ReducedCache>;

// One halving; an odd last column or row repeats its edge.
template <typename Row>
ReducedImage halve(uint32_t w, uint32_t h, Row row) {
    ReducedImage out(w - w / 2, h - h / 2);
    for (uint32_t y = 0; y < out.height; ++y) {
        const V4* r0 = row(2 * y, 0);
        const V4* r1 = row(std::min(2 * y + 1, h - 1), 1);
        V4* dst = out.row(y);
        for (uint32_t x = 0; x < out.width; ++x) {
            const uint32_t x0 = 2 * x, x1 = std::min(2 * x + 1, w - 1);
            dst[x] = (r0[x0] + r0[x1] + r1[x0] + r1[x1]) * 0.25f;
        }
    }
    return out;
}

#if VORLANTA_X86
// Four 8-bit channels of pixels p and q premultiplied, p in the low half:
// the operations of premul().
__attribute__((target("avx2"))) inline __m256 premul_pair(__m128i pq) {
    const __m256 v = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(pq));
    constexpr uint64_t kAlphas = 0xFF000000FF000000ull;
    if ((static_cast<uint64_t>(_mm_cvtsi128_si64(pq)) & kAlphas) == kAlphas) return v;  // c·255/255 is exactly c
    const __m256 k255 = _mm256_set1_ps(255.0f);
    const __m256 a = _mm256_permute_ps(v, _MM_SHUFFLE(3, 3, 3, 3));
    return _mm256_div_ps(_mm256_mul_ps(_mm256_blend_ps(v, k255, 0x88), a), k255);
}

// The first halving read straight from the picture's pixels, two output
// pixels to a register; the same sums as halve() over premul() values.
// Returns how many output columns of the row it made.
__attribute__((target("avx2"))) uint32_t halve_row_avx2(const uint32_t* s0, const uint32_t* s1, uint32_t w,
                                                        V4* dst) {
    uint32_t x = 0;
    const __m256 quarter = _mm256_set1_ps(0.25f);
    // Output columns x and x + 1 read source columns 2x … 2x + 3.
    for (; 2 * x + 4 <= w; x += 2) {
        // Pixels 0 1 2 3 as 0 2 1 3: the low half holds the left pixel of each
        // output column, the high half the right.
        const __m128i a = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s0 + 2 * x)), 0xD8);
        const __m128i b = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s1 + 2 * x)), 0xD8);
        __m256 sum = _mm256_add_ps(premul_pair(a), premul_pair(_mm_unpackhi_epi64(a, a)));
        sum = _mm256_add_ps(sum, premul_pair(b));
        sum = _mm256_add_ps(sum, premul_pair(_mm_unpackhi_epi64(b, b)));
        _mm256_storeu_ps(reinterpret_cast<float*>(dst + x), _mm256_mul_ps(sum, quarter));
    }
    return x;
}
#endif

// Row y of the first halving in floats: the sums of premul() values.
void halve_float_row(const Image& img, uint32_t y, V4* dst) {
    const uint32_t w = img.width, out_w = w - w / 2;
    const uint32_t* s0 = img.pixels.data() + size_t{2 * y} * w;
    const uint32_t* s1 = img.pixels.data() + size_t{std::min(2 * y + 1, img.height - 1)} * w;
    uint32_t x = 0;
#if VORLANTA_X86
    if (raster::isa_allows(raster::Isa::Avx2)) x = halve_row_avx2(s0, s1, w, dst);
#endif
    for (; x < out_w; ++x) {
        const uint32_t x0 = 2 * x, x1 = std::min(2 * x + 1, w - 1);
        dst[x] = (premul(s0[x0]) + premul(s0[x1]) + premul(s1[x0]) + premul(s1[x1])) * 0.25f;
    }
}

// The first halving of a picture, made a row at a time: all at once for the
// cache, or as drawing reaches each row, so that a copy made for this draw is
// read while it is still in the caches. It starts as whole numbers and turns
// to floats at the first row pair with a pixel that is not opaque; the rows
// made until then keep their values, which floats hold exactly.
struct FirstHalving {
    const Image* picture = nullptr;
    ReducedImage* copy = nullptr;
    uint32_t built = 0;

    static std::shared_ptr<ReducedImage> start(const Image& img) {
        return std::make_shared<ReducedImage>(
            ReducedImage::first_packed(img.width - img.width / 2, img.height - img.height / 2));
    }
    // Rows 0 … rows − 1 made.
    void build_to(uint32_t rows) {
        for (rows = std::min(rows, copy->height); built < rows; ++built) {
            if (copy->is_whole()) {
                if (halve_opaque_row(*picture, built, copy->packed_row(built))) continue;
                const ReducedImage& whole = *copy;
                ReducedImage floats(whole.width, whole.height);
                for (uint32_t y = 0; y < built; ++y)
                    widen_whole(whole, y, 0, whole.width, floats.row(y));
                *copy = std::move(floats);
            }
            halve_float_row(*picture, built, copy->row(built));
        }
    }
    void finish() { build_to(copy->height); }
};

std::shared_ptr<const ReducedImage> reduce(const Image& img, uint32_t level, uint32_t& halvings) {
    halvings = 0;
    auto copy = std::make_shared<ReducedImage>();
    if (img.width < 2 && img.height < 2) {
        *copy = ReducedImage(img.width, img.height);
        for (uint32_t y = 0; y < img.height; ++y)
            for (uint32_t x = 0; x < img.width; ++x) copy->row(y)[x] = premul(img.pixels[size_t{y} * img.width + x]);
        return copy;
    }
    auto first = FirstHalving::start(img);
    FirstHalving{&img, first.get()}.finish();
    halvings = 1;
    if (first->is_whole()) {
        auto whole = std::move(first);
        const uint32_t last = std::min(level, 4u);
        while (halvings < last && (whole->width > 1 || whole->height > 1)) {
            whole = halve_sums(*whole);
            ++halvings;
        }
        if (halvings == level || (whole->width == 1 && whole->height == 1)) return whole;
        copy = to_floats(*whole);
    } else {
        copy = std::move(first);
    }
    while (halvings < level && (copy->width > 1 || copy->height > 1)) {
        const ReducedImage& src = *copy;
        auto next = std::make_shared<ReducedImage>(
            halve(src.width, src.height, [&](uint32_t y, int) { return src.row(int64_t{y}); }));
        copy = std::move(next);
        ++halvings;
    }
    return copy;
}

// The copy to draw from, found in the thread's cache or made and put there.
// With `lazy`, a copy of one halving may be left for the caller to make as it
// draws (`lazy` then set); the caller must finish it before anything else
// can see it.
std::shared_ptr<const ReducedImage> cached_copy(const Image& img, uint32_t level, uint32_t& halvings,
                                                std::optional<FirstHalving>* lazy) {
    const uint64_t fp = fingerprint_picture(img);
    auto cache = Cache::borrow("reduced-image cache");
    auto& entries = cache->entries;
    const auto hit = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) {
        return e.identity == img.identity.value() && e.address == img.pixels.data() && e.width == img.width &&
               e.height == img.height && e.level == level && e.fingerprint == fp;
    });
    if (hit != entries.end()) {
        std::rotate(entries.begin(), hit, hit + 1);
    } else {
        Entry e{img.identity.value(), img.pixels.data(), img.width, img.height, level, fp, 0, nullptr};
        if (lazy && level == 1 && (img.width > 1 || img.height > 1)) {
            auto copy = FirstHalving::start(img);
            lazy->emplace(FirstHalving{&img, copy.get()});
            e.copy = std::move(copy);
            e.halvings = 1;
        } else {
            e.copy = reduce(img, level, e.halvings);
        }
        entries.insert(entries.begin(), std::move(e));
        size_t keep = 0, pixels = 0;
        while (keep < entries.size()) {
            const size_t n = size_t{entries[keep].copy->width} * entries[keep].copy->height;
            if (keep > 0 && pixels + n > kReducedBudget) break;
            pixels += n;
            ++keep;
        }
        entries.resize(keep);
    }
    halvings = entries.front().halvings;
    return entries.front().copy;
}

// The picture being sampled: the source's 32-bit pixels or a reduced copy.
struct Source {
    const Image* image = nullptr;
    const ReducedImage* reduced = nullptr;
    int64_t width = 0;
    int64_t height = 0;

    V4 at(int64_t x, int64_t y) const {
        if (reduced) return reduced->at(x, y);
        return premul(image->pixels[static_cast<size_t>(y * width + x)]);
    }
};

// Writes one sampled value into a canvas pixel: left alone below half an
// alpha step, stored over a transparent or under an opaque result, blended
// otherwise.
inline void put(uint32_t& dst, const V4& s, float op) {
    const float a = s[3];
    if (!(a * op >= 0.5f)) return;
    const uint32_t alpha = static_cast<uint32_t>(std::min(op * a, 255.0f) + 0.5f);
    // Colour lanes: trunc(clamp(255·c/A + 0.5, 0, 255)); c ≥ 0, so only the
    // upper bound can bite.
    V4 q = s * 255.0f / a + 0.5f;
    q = q > 255.0f ? V4{} + 255.0f : q;
    const V4i c = __builtin_convertvector(q, V4i);
    const uint32_t color = alpha << 24 | static_cast<uint32_t>(c[2]) << 16 | static_cast<uint32_t>(c[1]) << 8 |
                           static_cast<uint32_t>(c[0]);
    if ((dst >> 24) == 0 || alpha == 255)
        dst = color;
    else
        cover::blend_pixel(dst, color, BlendMode::Normal, 1.0f);
}

// put() for four pixels given a channel of all four to a register: the same
// operations lane by lane, so the same pixels. Only the first `lanes` are
// canvas pixels.
inline void put4(uint32_t* dst, vec::F4 b, vec::F4 g, vec::F4 r, vec::F4 a, float op, size_t lanes = 4) {
    const vec::F4 top = vec::splat(255.0f);
    vec::I4 keep = a * op >= 0.5f;
    if (lanes < 4) keep &= vec::I4{0, 1, 2, 3} < static_cast<int32_t>(lanes);
    if (!vec::any(keep)) return;
    const vec::U4 alpha = vec::to_whole(vec::min(op * a, top) + 0.5f);
    // Lanes left alone divide by 1, so that nothing is out of range.
    const vec::F4 divisor = keep ? a : vec::splat(1.0f);
    const auto channel = [&](vec::F4 c) { return vec::to_whole(vec::min(c * 255.0f / divisor + 0.5f, top)); };
    const vec::U4 color = channel(b) | channel(g) << 8 | channel(r) << 16 | alpha << 24;
    if (lanes == 4) {
        const vec::U4 under = vec::load_u4(dst);
        const vec::I4 direct = keep & (((under >> 24) == 0u) | (alpha == 255u));
        if (vec::all(direct)) {
            vec::store(dst, color);
            return;
        }
    }
    for (size_t k = 0; k < lanes; ++k) {
        if (keep[k] == 0) continue;
        if ((dst[k] >> 24) == 0 || alpha[k] == 255)
            dst[k] = color[k];
        else
            cover::blend_pixel(dst[k], color[k], BlendMode::Normal, 1.0f);
    }
}

// put() for a run of pixels, four at a time where the instruction set allows;
// the same operations lane by lane, so the same pixels.
void put_run(uint32_t* dst, const V4* s, size_t n, float op) {
    size_t i = 0;
    if (raster::isa_allows(raster::Isa::Baseline)) {
        for (; i + 4 <= n; i += 4) {
            vec::F4 b = s[i], g = s[i + 1], r = s[i + 2], a = s[i + 3];
            vec::transpose(b, g, r, a);  // now one channel of four pixels each
            put4(dst + i, b, g, r, a, op);
        }
    }
    for (; i < n; ++i) put(dst[i], s[i], op);
}

struct Axis {
    int64_t i = 0;   // first neighbour
    float f = 0.0f;  // weight of the second
};

inline Axis split(float s) {
    const float fl = std::floor(s);
    // Clamped as a float and converted in one instruction: this runs for
    // every pixel, and a wider comparison is done in software on arm64. Far
    // beyond any picture, ±2^62 serves as well as the 64-bit limits.
    const float c = std::clamp(fl, -0x1p62f, 0x1p62f);
    return {c == c ? static_cast<int64_t>(c) : 0, s - fl};
}

// The columns of a draw without rotation or shear: the weights 1 − fx and fx
// in every lane, and the first neighbour in a padded row, from −1.
struct ScaledRow {
    std::vector<V4> wx0, wx1;
    std::vector<int64_t> index;
};

// The canvas rows that fall between the same two source rows: at most
// kSharedRows of them are drawn in one pass over the columns.
inline constexpr size_t kSharedRows = 8;
struct SharedRows {
    size_t count = 0;
    float wy0[kSharedRows], wy1[kSharedRows];
    uint32_t* dst[kSharedRows];
};

// The weighted sums of the four neighbours for n canvas columns from `first`,
// between source rows r0 and r1 (each pointing at its column 0). Each weight
// wx·wy is formed in every lane.
void sum_row(const V4* r0, const V4* r1, const ScaledRow& cols, size_t first, size_t n, V4 wy0, V4 wy1, V4* sums) {
    const V4* wx0 = cols.wx0.data() + first;
    const V4* wx1 = cols.wx1.data() + first;
    const int64_t* index = cols.index.data() + first;
    for (size_t k = 0; k < n; ++k) {
        const int64_t i = index[k];
        sums[k] = r0[i] * (wx0[k] * wy0) + r0[i + 1] * (wx1[k] * wy0) + r1[i] * (wx0[k] * wy1) +
                  r1[i + 1] * (wx1[k] * wy1);
    }
}

// The columns of a draw without rotation or shear in groups of four, for the
// portable loop that works four canvas pixels a channel to a register. Past
// the last column, groups are padded with columns of weight 0 whose
// neighbours are the transparent pixel before the row and its first pixel.
struct Columns4 {
    size_t n = 0;
    std::vector<int64_t> index;
    std::vector<float> wx0, wx1;

    std::vector<uint8_t> inside;  // all the group's neighbours lie inside the source rows

    Columns4(const ScaledRow& cols, size_t first, size_t count, int64_t width) : n(count) {
        const size_t padded = (count + 3) & ~size_t{3};
        index.assign(padded, -1);
        wx0.assign(padded, 0.0f);
        wx1.assign(padded, 0.0f);
        for (size_t k = 0; k < count; ++k) {
            index[k] = cols.index[first + k];
            wx0[k] = cols.wx0[first + k][0];
            wx1[k] = cols.wx1[first + k][0];
        }
        for (size_t k = 0; k < padded; k += 4) {
            const int64_t* ix = index.data() + k;
            inside.push_back(std::min({ix[0], ix[1], ix[2], ix[3]}) >= 0 &&
                             std::max({ix[0], ix[1], ix[2], ix[3]}) + 1 < width);
        }
    }
    size_t groups() const { return index.size() / 4; }
};

// The left and right neighbours of group g of four columns in a row of
// 32-bit words; words outside the row read as 0, and `inside` says whether
// any was.
__attribute__((always_inline)) inline void pick_words(const uint32_t* row, int64_t width, const Columns4& cols, size_t g, vec::U4& left,
                       vec::U4& right, bool& inside) {
    const int64_t* ix = cols.index.data() + 4 * g;
    inside = cols.inside[g] != 0;
    if (inside) {
        // Each column's two neighbours are next to each other: one 64-bit
        // read, then the left ones and the right ones brought together. Read
        // one by one into the vectors' lanes: through an array, GCC for arm64
        // stores them to memory and loads them back as vectors.
        const auto pair = [&](int k) {
            uint64_t p;
            std::memcpy(&p, row + ix[k], sizeof p);
            return p;
        };
        const auto p01 = std::bit_cast<vec::U4>(vec::U64x2{pair(0), pair(1)});
        const auto p23 = std::bit_cast<vec::U4>(vec::U64x2{pair(2), pair(3)});
        left = __builtin_shufflevector(p01, p23, 0, 2, 4, 6);
        right = __builtin_shufflevector(p01, p23, 1, 3, 5, 7);
        return;
    }
    const auto at = [&](int64_t i) { return i >= 0 && i < width ? row[i] : 0u; };
    left = vec::U4{at(ix[0]), at(ix[1]), at(ix[2]), at(ix[3])};
    right = vec::U4{at(ix[0] + 1), at(ix[1] + 1), at(ix[2] + 1), at(ix[3] + 1)};
}

// pick_row4() straight from a row of the picture's pixels, each converted as
// premul() does, lane by lane: no row of floats is made first.
void pick_pixels4(const uint32_t* row, int64_t width, const Columns4& cols, vec::F4* out, uint8_t* opaque) {
    const auto convert = [](vec::U4 px, vec::F4* o) {
        const vec::U4 byte = vec::splat(0xFFu);
        vec::F4 b = vec::to_float(px & byte), g = vec::to_float(px >> 8 & byte);
        vec::F4 r = vec::to_float(px >> 16 & byte);
        const vec::F4 a = vec::to_float(px >> 24);
        // c·255/255 is exactly c: opaque pixels need no arithmetic.
        const bool solid = vec::all((px >> 24) == 0xFFu);
        if (!solid) {
            b = b * a / 255.0f;
            g = g * a / 255.0f;
            r = r * a / 255.0f;
        }
        o[0] = b, o[1] = g, o[2] = r, o[3] = a;
        return solid;
    };
    for (size_t g = 0; g < cols.groups(); ++g) {
        vec::U4 left, right;
        bool inside;
        pick_words(row, width, cols, g, left, right, inside);
        const bool l = convert(left, out + 8 * g), r = convert(right, out + 8 * g + 4);
        opaque[g] = l && r;
    }
}

// Channel c (0 to 2) of packed words, as floats.
__attribute__((always_inline)) inline vec::F4 packed_channel(vec::U4 w, int c) {
    return vec::to_float(c == 2 ? w >> 20 : w >> (10 * c) & 1023u);
}

// Group g of pick_packed4(), its eight vectors at `out`. Returns whether all
// its neighbours lie inside the row.
__attribute__((always_inline)) inline bool pick_packed_group(const uint32_t* row, int64_t width, const Columns4& cols,
                                                             size_t g, vec::F4* out) {
    const vec::F4 alpha = vec::splat(static_cast<float>(kPackedAlpha));
    const auto convert = [&](vec::U4 w, vec::F4* o) {
        for (int c = 0; c < 3; ++c) o[c] = packed_channel(w, c);
        o[3] = alpha;
    };
    vec::U4 left, right;
    bool inside;
    const int64_t* ix = cols.index.data() + 4 * g;
    pick_words(row, width, cols, g, left, right, inside);
    convert(left, out);
    convert(right, out + 4);
    if (!inside) {
        // Outside the row the alpha is 0 too.
        for (int k = 0; k < 4; ++k) {
            if (ix[k] < 0 || ix[k] >= width) out[3][k] = 0.0f;
            if (ix[k] + 1 < 0 || ix[k] + 1 >= width) out[7][k] = 0.0f;
        }
    }
    return inside;
}

// pick_row4() straight from a row of a packed copy, the whole numbers as
// they are: the unit is left for sample_rows4() to put into its weights.
void pick_packed4(const uint32_t* row, int64_t width, const Columns4& cols, vec::F4* out, uint8_t* opaque) {
    for (size_t g = 0; g < cols.groups(); ++g) opaque[g] = pick_packed_group(row, width, cols, g, out + 8 * g);
}

// One source row's neighbours of every canvas column, picked once for all
// the canvas rows that read the row: for each group of four columns, 32
// floats, the left neighbours' B, G, R and A, then the right ones'. `row`
// points at column 0 of a row with a transparent pixel at each end.
// `opaque` tells for each group whether all its neighbours have alpha 255.
void pick_row4(const V4* row, const Columns4& cols, vec::F4* out, uint8_t* opaque) {
    for (size_t g = 0; g < cols.groups(); ++g) {
        const int64_t* ix = cols.index.data() + 4 * g;
        vec::F4 l0 = row[ix[0]], l1 = row[ix[1]], l2 = row[ix[2]], l3 = row[ix[3]];
        vec::F4 r0 = row[ix[0] + 1], r1 = row[ix[1] + 1], r2 = row[ix[2] + 1], r3 = row[ix[3] + 1];
        vec::transpose(l0, l1, l2, l3);
        vec::transpose(r0, r1, r2, r3);
        vec::F4* o = out + 8 * g;
        o[0] = l0, o[1] = l1, o[2] = l2, o[3] = l3, o[4] = r0, o[5] = r1, o[6] = r2, o[7] = r3;
        opaque[g] = vec::all((l3 == 255.0f) & (r3 == 255.0f));
    }
}

// Canvas rows from the picked neighbours of their two source rows: sum_row()
// and put() for four canvas pixels at a time, lane by lane the same
// operations. Each group's neighbours are read once for all the canvas rows
// between the same two source rows, which drawing a picture enlarged has
// several of.
//
// Where all four neighbours of four canvas pixels are opaque and the opacity
// is 1, the weights sum to 1 within a few rounding steps, so the alpha sum is
// 255 within far less than half a step: each pixel shows with alpha 255 and
// is stored whatever lies under it.
//
// Each row's picked values are to be taken times its unit, a power of two
// (1 for values already scaled): the unit goes into that row's weights
// instead, which stay exact, and v·(w·unit) is the same float as (v·unit)·w.
// An opaque neighbour's alpha, 255, is then 255/unit.
//
// Only groups `first` … `last` − 1 are drawn, their picked values and flags
// from p0, p1, opaque0 and opaque1 on.
void sample_rows4(const vec::F4* p0, const vec::F4* p1, const uint8_t* opaque0, const uint8_t* opaque1, float unit0,
                  float unit1, const Columns4& cols, const SharedRows& rows, float op, size_t first = 0,
                  size_t last = SIZE_MAX) {
    const size_t whole = cols.n / 4;
    const vec::F4 solid0 = vec::splat(255.0f / unit0), solid1 = vec::splat(255.0f / unit1);
    // Each canvas row's weights, with its units, in every lane.
    vec::F4 ys0[kSharedRows], ys1[kSharedRows];
    for (size_t j = 0; j < rows.count; ++j) {
        ys0[j] = vec::splat(rows.wy0[j] * unit0);
        ys1[j] = vec::splat(rows.wy1[j] * unit1);
    }
    for (size_t g = first; g < std::min(last, cols.groups()); ++g) {
        vec::F4 x0, x1;
        std::memcpy(&x0, cols.wx0.data() + 4 * g, sizeof x0);
        std::memcpy(&x1, cols.wx1.data() + 4 * g, sizeof x1);
        const vec::F4* u = p0 + 8 * (g - first);
        const vec::F4* v = p1 + 8 * (g - first);
        if (op == 1.0f && g < whole && opaque0[g - first] && opaque1[g - first]) {
            for (size_t j = 0; j < rows.count; ++j) {
                const vec::F4 y0 = ys0[j], y1 = ys1[j];
                const vec::F4 w00 = x0 * y0, w01 = x1 * y0, w10 = x0 * y1, w11 = x1 * y1;
                const vec::F4 a = solid0 * w00 + solid0 * w01 + solid1 * w10 + solid1 * w11;
                // Read from the picked rows for each canvas row: kept in
                // registers across rows, they would not all fit in SSE2's.
                // No cap at 255: no neighbour's colour exceeds its alpha, and
                // rounding keeps that order through the same weighted sums,
                // so s ≤ a, and 255·s/a passes 255 by a rounding step at
                // most, which the half added and the truncation never carry
                // to 256.
                const auto channel = [&](int c) {
                    const vec::F4 s = u[c] * w00 + u[4 + c] * w01 + v[c] * w10 + v[4 + c] * w11;
                    return vec::to_whole(s * 255.0f / a + 0.5f);
                };
                vec::store(rows.dst[j] + 4 * g, channel(0) | channel(1) << 8 | channel(2) << 16 | 0xFF000000u);
            }
            continue;
        }
        for (size_t j = 0; j < rows.count; ++j) {
            const vec::F4 y0 = ys0[j], y1 = ys1[j];
            const vec::F4 w00 = x0 * y0, w01 = x1 * y0, w10 = x0 * y1, w11 = x1 * y1;
            const auto sum = [&](int c) { return u[c] * w00 + u[4 + c] * w01 + v[c] * w10 + v[4 + c] * w11; };
            const vec::F4 a = sum(3);
            if (!vec::any(a * op >= 0.5f)) continue;
            put4(rows.dst[j] + 4 * g, sum(0), sum(1), sum(2), a, op, std::min<size_t>(4, cols.n - 4 * g));
        }
    }
}

// sample_rows4() for one canvas row at opacity 1, straight from two rows of
// a packed copy (null for a row outside it): drawing a picture reduced reads
// each row of the copy for one or two canvas rows, and converting its words
// where they are used costs less than storing what they convert to and
// reading it back. The same operations, so the same pixels.
void sample_row_packed4(const uint32_t* r0, const uint32_t* r1, int64_t width, float unit, const Columns4& cols,
                        const SharedRows& row) {
    const size_t whole = r0 && r1 ? cols.n / 4 : 0;
    const vec::F4 y0 = vec::splat(row.wy0[0] * unit), y1 = vec::splat(row.wy1[0] * unit);
    const vec::F4 solid = vec::splat(255.0f / unit);
    uint32_t* const dst = row.dst[0];
    for (size_t g = 0; g < cols.groups(); ++g) {
        if (g >= whole || !cols.inside[g]) {
            // At the edges, the way of sample_rows4().
            vec::F4 p[2][8] = {};
            uint8_t opaque[2] = {};
            if (r0) opaque[0] = pick_packed_group(r0, width, cols, g, p[0]);
            if (r1) opaque[1] = pick_packed_group(r1, width, cols, g, p[1]);
            sample_rows4(p[0], p[1], &opaque[0], &opaque[1], r0 ? unit : 1.0f, r1 ? unit : 1.0f, cols, row, 1.0f, g,
                         g + 1);
            continue;
        }
        vec::U4 l0, h0, l1, h1;
        bool inside;
        pick_words(r0, width, cols, g, l0, h0, inside);
        pick_words(r1, width, cols, g, l1, h1, inside);
        vec::F4 x0, x1;
        std::memcpy(&x0, cols.wx0.data() + 4 * g, sizeof x0);
        std::memcpy(&x1, cols.wx1.data() + 4 * g, sizeof x1);
        const vec::F4 w00 = x0 * y0, w01 = x1 * y0, w10 = x0 * y1, w11 = x1 * y1;
        const vec::F4 a = solid * w00 + solid * w01 + solid * w10 + solid * w11;
        // As in sample_rows4(), no cap at 255 is needed.
        const auto channel = [&](int c) {
            const vec::F4 s = packed_channel(l0, c) * w00 + packed_channel(h0, c) * w01 +
                              packed_channel(l1, c) * w10 + packed_channel(h1, c) * w11;
            return vec::to_whole(s * 255.0f / a + 0.5f);
        };
        vec::store(dst + 4 * g, channel(0) | channel(1) << 8 | channel(2) << 16 | 0xFF000000u);
    }
}

#if VORLANTA_X86
// Two pixels, a and b, in one register.
__attribute__((target("avx2"))) inline __m256 pair(const V4& a, const V4& b) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(a), b, 1);
}

// sum_row() two canvas pixels to a register, for the canvas rows between the
// same two source rows, the sums of row j at sums + j·n: each pair of canvas
// pixels' neighbours is read once for all of them.
__attribute__((target("avx2"))) void sum_rows_avx2(const V4* r0, const V4* r1, const ScaledRow& cols, size_t first,
                                                   size_t n, const SharedRows& rows, V4* sums) {
    const V4* wx0 = cols.wx0.data() + first;
    const V4* wx1 = cols.wx1.data() + first;
    const int64_t* index = cols.index.data() + first;
    size_t k = 0;
    for (; k + 2 <= n; k += 2) {
        const __m256 x0 = _mm256_loadu_ps(reinterpret_cast<const float*>(wx0 + k));
        const __m256 x1 = _mm256_loadu_ps(reinterpret_cast<const float*>(wx1 + k));
        const int64_t i = index[k], j = index[k + 1];
        const __m256 n00 = pair(r0[i], r0[j]), n01 = pair(r0[i + 1], r0[j + 1]);
        const __m256 n10 = pair(r1[i], r1[j]), n11 = pair(r1[i + 1], r1[j + 1]);
        for (size_t m = 0; m < rows.count; ++m) {
            const __m256 y0 = _mm256_set1_ps(rows.wy0[m]), y1 = _mm256_set1_ps(rows.wy1[m]);
            __m256 sum = _mm256_mul_ps(n00, _mm256_mul_ps(x0, y0));
            sum = _mm256_add_ps(sum, _mm256_mul_ps(n01, _mm256_mul_ps(x1, y0)));
            sum = _mm256_add_ps(sum, _mm256_mul_ps(n10, _mm256_mul_ps(x0, y1)));
            sum = _mm256_add_ps(sum, _mm256_mul_ps(n11, _mm256_mul_ps(x1, y1)));
            _mm256_storeu_ps(reinterpret_cast<float*>(sums + m * n + k), sum);
        }
    }
    if (k < n)
        for (size_t m = 0; m < rows.count; ++m)
            sum_row(r0, r1, cols, first + k, n - k, V4{} + rows.wy0[m], V4{} + rows.wy1[m], sums + m * n + k);
}

// put_run() eight pixels at a time.
__attribute__((target("avx2"))) void put_run_avx2(uint32_t* dst, const V4* s, size_t n, float op) {
    size_t i = 0;
    const __m256 opv = _mm256_set1_ps(op), half = _mm256_set1_ps(0.5f), top = _mm256_set1_ps(255.0f);
    // The transposed lanes hold pixels 0 2 4 6 1 3 5 7; this puts them back.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (; i + 8 <= n; i += 8) {
        const float* p = reinterpret_cast<const float*>(s + i);
        const __m256 p01 = _mm256_loadu_ps(p), p23 = _mm256_loadu_ps(p + 8);
        const __m256 p45 = _mm256_loadu_ps(p + 16), p67 = _mm256_loadu_ps(p + 24);
        const __m256 t0 = _mm256_unpacklo_ps(p01, p23), t1 = _mm256_unpackhi_ps(p01, p23);
        const __m256 t2 = _mm256_unpacklo_ps(p45, p67), t3 = _mm256_unpackhi_ps(p45, p67);
        const __m256 b = _mm256_shuffle_ps(t0, t2, 0x44), g = _mm256_shuffle_ps(t0, t2, 0xEE);
        const __m256 r = _mm256_shuffle_ps(t1, t3, 0x44), a = _mm256_shuffle_ps(t1, t3, 0xEE);
        const __m256 keep_lanes = _mm256_cmp_ps(_mm256_mul_ps(a, opv), half, _CMP_GE_OQ);
        if (_mm256_movemask_ps(keep_lanes) == 0) continue;
        const __m256i alpha = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_min_ps(_mm256_mul_ps(opv, a), top), half));
        const auto channel = [&](__m256 c) __attribute__((target("avx2"))) {
            return _mm256_cvttps_epi32(_mm256_min_ps(_mm256_add_ps(_mm256_div_ps(_mm256_mul_ps(c, top), a), half), top));
        };
        const __m256i color = _mm256_permutevar8x32_epi32(
            _mm256_or_si256(_mm256_or_si256(channel(b), _mm256_slli_epi32(channel(g), 8)),
                            _mm256_or_si256(_mm256_slli_epi32(channel(r), 16), _mm256_slli_epi32(alpha, 24))),
            order);
        const int keep =
            _mm256_movemask_ps(_mm256_permutevar8x32_ps(keep_lanes, order));
        const __m256i under = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
        const __m256i store =
            _mm256_or_si256(_mm256_cmpeq_epi32(_mm256_srli_epi32(under, 24), _mm256_setzero_si256()),
                            _mm256_cmpeq_epi32(_mm256_srli_epi32(color, 24), _mm256_set1_epi32(255)));
        const int direct = _mm256_movemask_ps(_mm256_castsi256_ps(store)) & keep;
        if (direct == 0xFF) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), color);
            continue;
        }
        alignas(32) uint32_t c[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(c), color);
        for (int k = 0; k < 8; ++k) {
            if (!(keep >> k & 1)) continue;
            if (direct >> k & 1)
                dst[i + k] = c[k];
            else
                cover::blend_pixel(dst[i + k], c[k], BlendMode::Normal, 1.0f);
        }
    }
    put_run(dst + i, s + i, n - i, op);
}

// GCC 12's AVX-512 headers fill unused operands with a self-initialised
// value, which its own uninitialised-value warnings then report.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)  // a GCC-only warning
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define SAMPLE_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl")))

// With AVX-512 the source rows are kept as four planes, B, G, R and A, so
// that sixteen canvas pixels are worked one channel to a register (eight with
// AVX2 alone). Each plane holds a transparent pixel at x = −1 and zeros from
// x = width on, far enough for a window of 32 floats read from any sampled
// column.
struct Planes {
    size_t stride = 0;
    std::vector<float> data;
    bool opaque = false;  // every pixel loaded has alpha 255
    // With AVX2 alone, each group of eight canvas columns' left and right
    // neighbours in this row, 64 floats a group: B, G, R and A, left then
    // right. Picked once for the row, they serve both pairs of rows it is
    // in, and are read from memory as the sums need them.
    std::vector<float> picked;

    void reset(int64_t width) {
        stride = static_cast<size_t>(width) + 2 + 32;
        data.assign(4 * stride, 0.0f);
    }
    float* plane(int c) { return data.data() + static_cast<size_t>(c) * stride + 1; }
    const float* plane(int c) const { return data.data() + static_cast<size_t>(c) * stride + 1; }
};

// The columns i … n − 1 a vector loader leaves, one at a time, and whether the
// whole row is opaque, given whether the columns before i were.
void finish_picture_row(const uint32_t* px, size_t i, size_t n, Planes& out, size_t lo, bool opaque) {
    float* b = out.plane(0) + lo;
    float* g = out.plane(1) + lo;
    float* r = out.plane(2) + lo;
    float* a = out.plane(3) + lo;
    for (; i < n; ++i) {
        const V4 v = premul(px[i]);
        b[i] = v[0], g[i] = v[1], r[i] = v[2], a[i] = v[3];
        opaque = opaque && (px[i] >> 24) == 0xFF;
    }
    out.opaque = opaque;
}

// Loaders: columns lo … lo + n − 1 of one source row into the planes, with the
// values premul(), the whole-number copy or the float copy give; `ahead` is
// the same place a few rows on, asked of memory as this row is read.
SAMPLE_AVX512 void load_picture_row(const uint32_t* px, const uint32_t* ahead, size_t n, Planes& out, size_t lo) {
    __mmask16 translucent = 0;
    float* b = out.plane(0) + lo;
    float* g = out.plane(1) + lo;
    float* r = out.plane(2) + lo;
    float* a = out.plane(3) + lo;
    const __m512i byte = _mm512_set1_epi32(0xFF);
    const __m512 k255 = _mm512_set1_ps(255.0f);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __builtin_prefetch(ahead + i);
        const __m512i p = _mm512_loadu_si512(px + i);
        __m512 cb = _mm512_cvtepi32_ps(_mm512_and_si512(p, byte));
        __m512 cg = _mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(p, 8), byte));
        __m512 cr = _mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(p, 16), byte));
        const __m512 ca = _mm512_cvtepi32_ps(_mm512_srli_epi32(p, 24));
        // c·255/255 is exactly c, so opaque pixels need no arithmetic.
        const __mmask16 below = _mm512_cmpneq_ps_mask(ca, k255);
        translucent |= below;
        if (below != 0) {
            cb = _mm512_div_ps(_mm512_mul_ps(cb, ca), k255);
            cg = _mm512_div_ps(_mm512_mul_ps(cg, ca), k255);
            cr = _mm512_div_ps(_mm512_mul_ps(cr, ca), k255);
        }
        _mm512_storeu_ps(b + i, cb);
        _mm512_storeu_ps(g + i, cg);
        _mm512_storeu_ps(r + i, cr);
        _mm512_storeu_ps(a + i, ca);
    }
    finish_picture_row(px, i, n, out, lo, translucent == 0);
}

SAMPLE_AVX512 void load_whole_row(const uint16_t* sums, const uint16_t* ahead, size_t n, float unit, Planes& out,
                                  size_t lo) {
    float* planes[4] = {out.plane(0) + lo, out.plane(1) + lo, out.plane(2) + lo, out.plane(3) + lo};
    const __m512 u = _mm512_set1_ps(unit);
    // Lanes 4j and 4j + 1 of sixteen pixels, then 4j + 2 and 4j + 3.
    alignas(64) int16_t first[32], second[32];
    for (int j = 0; j < 16; ++j) {
        first[j] = static_cast<int16_t>(4 * j), first[16 + j] = static_cast<int16_t>(4 * j + 1);
        second[j] = static_cast<int16_t>(4 * j + 2), second[16 + j] = static_cast<int16_t>(4 * j + 3);
    }
    const __m512i i01 = _mm512_load_si512(first), i23 = _mm512_load_si512(second);
    const auto put = [&](float* dst, __m256i lanes) SAMPLE_AVX512 {
        _mm512_storeu_ps(dst, _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_cvtepu16_epi32(lanes)), u));
    };
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __builtin_prefetch(ahead + 4 * i);
        __builtin_prefetch(ahead + 4 * i + 32);
        const __m512i lo8 = _mm512_loadu_si512(sums + 4 * i), hi8 = _mm512_loadu_si512(sums + 4 * i + 32);
        const __m512i bg = _mm512_permutex2var_epi16(lo8, i01, hi8), ra = _mm512_permutex2var_epi16(lo8, i23, hi8);
        put(planes[0] + i, _mm512_castsi512_si256(bg));
        put(planes[1] + i, _mm512_extracti64x4_epi64(bg, 1));
        put(planes[2] + i, _mm512_castsi512_si256(ra));
        put(planes[3] + i, _mm512_extracti64x4_epi64(ra, 1));
    }
    for (; i < n; ++i)
        for (int c = 0; c < 4; ++c) planes[c][i] = static_cast<float>(sums[4 * i + static_cast<size_t>(c)]) * unit;
}

SAMPLE_AVX512 void load_packed_row(const uint32_t* words, const uint32_t* ahead, size_t n, float unit, Planes& out,
                                   size_t lo) {
    float* b = out.plane(0) + lo;
    float* g = out.plane(1) + lo;
    float* r = out.plane(2) + lo;
    float* a = out.plane(3) + lo;
    const __m512 u = _mm512_set1_ps(unit);
    const __m512 alpha = _mm512_mul_ps(_mm512_set1_ps(static_cast<float>(kPackedAlpha)), u);
    const __m512i ten = _mm512_set1_epi32(1023);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __builtin_prefetch(ahead + i);
        const __m512i p = _mm512_loadu_si512(words + i);
        _mm512_storeu_ps(b + i, _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_and_si512(p, ten)), u));
        _mm512_storeu_ps(g + i, _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(p, 10), ten)), u));
        _mm512_storeu_ps(r + i, _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_srli_epi32(p, 20)), u));
        _mm512_storeu_ps(a + i, alpha);
    }
    for (; i < n; ++i) {
        const uint32_t p = words[i];
        b[i] = static_cast<float>(p & 1023) * unit;
        g[i] = static_cast<float>(p >> 10 & 1023) * unit;
        r[i] = static_cast<float>(p >> 20) * unit;
        a[i] = static_cast<float>(kPackedAlpha) * unit;
    }
}

void load_float_row(const V4* px, size_t n, Planes& out, size_t lo) {
    float* planes[4] = {out.plane(0) + lo, out.plane(1) + lo, out.plane(2) + lo, out.plane(3) + lo};
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 4; ++c) planes[c][i] = px[i][c];
}

// The columns of a draw in groups of sixteen, for the planar loop: each
// group's smallest first neighbour, the others' distance from it, and the
// weights 1 − fx and fx, padded to whole groups. The loop needs all of a
// group's neighbours within 32 floats from its smallest, so that two
// registers of a plane hold them; a step under two source pixels a canvas
// pixel gives that, which the reduced copies are there to keep.
// With AVX2 the groups are of eight, and their windows of 16 floats.
struct PlanarColumns {
    std::vector<int64_t> base;
    std::vector<uint8_t> inside;  // all the group's neighbours lie inside the row
    std::vector<uint8_t> narrow;  // ... and in the window's first half
    std::vector<int32_t> offset;
    // With AVX2, the right neighbour's offset, and whether each neighbour
    // lies in the window's upper half (all bits set) or lower: read with the
    // offsets instead of worked out again for every row.
    std::vector<int32_t> right, left_high, right_high;
    std::vector<float> wx0, wx1;
    bool windows = true;  // every group has its window
};

PlanarColumns planar_columns(const ScaledRow& cols, size_t first, size_t n, int64_t width, size_t group) {
    PlanarColumns pc;
    const size_t groups = (n + group - 1) / group;
    pc.offset.assign(groups * group, 0);
    pc.wx0.assign(groups * group, 0.0f);
    pc.wx1.assign(groups * group, 0.0f);
    for (size_t g = 0; g < groups; ++g) {
        const size_t k0 = g * group, k1 = std::min(n, k0 + group);
        int64_t lo = cols.index[first + k0], hi = lo;
        for (size_t k = k0; k < k1; ++k) {
            lo = std::min(lo, cols.index[first + k]);
            hi = std::max(hi, cols.index[first + k]);
        }
        pc.base.push_back(lo);
        pc.inside.push_back(lo >= 0 && hi + 1 < width);
        pc.narrow.push_back(hi + 1 - lo < static_cast<int64_t>(group));
        pc.windows = pc.windows && hi + 1 - lo < static_cast<int64_t>(2 * group);
        for (size_t k = k0; k < k1; ++k) {
            pc.offset[k] = static_cast<int32_t>(cols.index[first + k] - lo);
            pc.wx0[k] = cols.wx0[first + k][0];
            pc.wx1[k] = cols.wx1[first + k][0];
        }
    }
    if (group == 8) {
        const auto high = [](int32_t at) { return at > 7 ? int32_t{-1} : 0; };
        for (const int32_t at : pc.offset) {
            pc.right.push_back(at + 1);
            pc.left_high.push_back(high(at));
            pc.right_high.push_back(high(at + 1));
        }
    }
    return pc;
}

// trunc(min(255·c/A + 0.5, 255)), the colour byte of put().
SAMPLE_AVX512 __attribute__((always_inline)) inline __m512i color_byte(__m512 c, __m512 a) {
    const __m512 top = _mm512_set1_ps(255.0f);
    const __m512 q = _mm512_add_ps(_mm512_div_ps(_mm512_mul_ps(c, top), a), _mm512_set1_ps(0.5f));
    return _mm512_cvttps_epi32(_mm512_min_ps(q, top));
}

// Sixteen sampled values written as put() writes them, lane by lane, where
// that is a store: `keep` the lanes of `lanes` with alpha enough to show.
// Returns the lanes left to blend, their colours in `color`. Opaque results,
// the usual case, need not read the canvas.
SAMPLE_AVX512 __attribute__((always_inline)) inline __mmask16 store16(__m512 a, __m512 sb, __m512 sg, __m512 sr,
                                                                      __m512 opv, __mmask16 lanes, __mmask16 keep,
                                                                      uint32_t* dst, __m512i& color) {
    const __m512 half = _mm512_set1_ps(0.5f), top = _mm512_set1_ps(255.0f);
    const __m512i alpha = _mm512_cvttps_epi32(_mm512_add_ps(_mm512_min_ps(_mm512_mul_ps(opv, a), top), half));
    const __m512i cb = color_byte(sb, a), cg = color_byte(sg, a), cr = color_byte(sr, a);
    color = _mm512_or_si512(_mm512_or_si512(cb, _mm512_slli_epi32(cg, 8)),
                            _mm512_or_si512(_mm512_slli_epi32(cr, 16), _mm512_slli_epi32(alpha, 24)));
    const __mmask16 opaque = _mm512_mask_cmpeq_epi32_mask(keep, alpha, _mm512_set1_epi32(255));
    if (opaque == keep) {
        _mm512_mask_storeu_epi32(dst, keep, color);
        return 0;
    }
    const __m512i under = lanes == 0xFFFF ? _mm512_loadu_si512(dst) : _mm512_maskz_loadu_epi32(lanes, dst);
    const __mmask16 direct = static_cast<__mmask16>(
        (_mm512_mask_cmpeq_epi32_mask(keep, _mm512_srli_epi32(under, 24), _mm512_setzero_si512()) | opaque));
    _mm512_mask_storeu_epi32(dst, direct, color);
    return static_cast<__mmask16>(keep & ~direct);
}

SAMPLE_AVX512 __attribute__((always_inline)) inline void put16(__m512 a, __m512 sb, __m512 sg, __m512 sr, __m512 opv,
                                                               __mmask16 lanes, __mmask16 keep, uint32_t* dst) {
    __m512i color;
    const __mmask16 blend = store16(a, sb, sg, sr, opv, lanes, keep, dst, color);
    if (blend == 0) return;
    alignas(64) uint32_t c[16];
    _mm512_store_si512(c, color);
    for (unsigned j = 0; j < 16; ++j)
        if (blend >> j & 1) cover::blend_pixel(dst[j], c[j], BlendMode::Normal, 1.0f);
}

// Canvas pixels to blend into, with their colours, kept until a pass over
// the columns is done: a call in that loop would have the compiler keep its
// registers in memory throughout. Every canvas pixel is written once a draw,
// so the order does not matter.
struct PendingBlends {
    std::vector<uint32_t*> at;
    std::vector<uint32_t> color;
    size_t count = 0;

    void reserve(size_t n) {
        if (at.size() < n) at.resize(n), color.resize(n);
    }
    void run() {
        for (size_t i = 0; i < count; ++i) cover::blend_pixel(*at[i], color[i], BlendMode::Normal, 1.0f);
        count = 0;
    }
};

// The four neighbours of sixteen canvas pixels in one channel: 00 and 01
// from the upper source row, 10 and 11 from the lower.
struct Neighbours {
    __m512 n00, n01, n10, n11;
};

SAMPLE_AVX512 __attribute__((always_inline)) inline Neighbours pick16(const float* p0, const float* p1, __m512i left,
                                                                      __m512i right) {
    const __m512 lo0 = _mm512_loadu_ps(p0), hi0 = _mm512_loadu_ps(p0 + 16);
    const __m512 lo1 = _mm512_loadu_ps(p1), hi1 = _mm512_loadu_ps(p1 + 16);
    return {_mm512_permutex2var_ps(lo0, left, hi0), _mm512_permutex2var_ps(lo0, right, hi0),
            _mm512_permutex2var_ps(lo1, left, hi1), _mm512_permutex2var_ps(lo1, right, hi1)};
}

SAMPLE_AVX512 __attribute__((always_inline)) inline __m512 weigh16(const Neighbours& n, __m512 w00, __m512 w01,
                                                                   __m512 w10, __m512 w11) {
    __m512 s = _mm512_mul_ps(n.n00, w00);
    s = _mm512_add_ps(s, _mm512_mul_ps(n.n01, w01));
    s = _mm512_add_ps(s, _mm512_mul_ps(n.n10, w10));
    return _mm512_add_ps(s, _mm512_mul_ps(n.n11, w11));
}

// Canvas rows from planar source rows r0 and r1: the same sums as sum_row()
// and the same writing as put(), lane by lane. Each group's neighbours are
// picked from the source rows once for all the canvas rows between them,
// which drawing a picture enlarged has several of.
SAMPLE_AVX512 void sample_rows_planar(const Planes& r0, const Planes& r1, const PlanarColumns& pc, size_t n,
                                      const SharedRows& rows, float op, PendingBlends& pending) {
    const __m512 opv = _mm512_set1_ps(op), half = _mm512_set1_ps(0.5f);
    const __m512i one = _mm512_set1_epi32(1);
    const float *b0 = r0.plane(0), *g0 = r0.plane(1), *red0 = r0.plane(2), *a0 = r0.plane(3);
    const float *b1 = r1.plane(0), *g1 = r1.plane(1), *red1 = r1.plane(2), *a1 = r1.plane(3);
    // Between two opaque rows, a group whose neighbours all lie inside them
    // has the alpha 255 for every neighbour, without picking.
    const bool opaque = r0.opaque && r1.opaque;
    const __m512 opaque_alpha = _mm512_set1_ps(255.0f);
    pending.reserve(pending.count + rows.count * ((n + 15) & ~size_t{15}));
    uint32_t** blend_at = pending.at.data();
    uint32_t* blend_color = pending.color.data();
    size_t blends = pending.count;
    for (size_t k = 0, g = 0; k < n; k += 16, ++g) {
        const __mmask16 lanes = n - k >= 16 ? __mmask16(0xFFFF) : static_cast<__mmask16>((1u << (n - k)) - 1);
        const __m512i left = _mm512_loadu_si512(pc.offset.data() + k), right = _mm512_add_epi32(left, one);
        const __m512 x0 = _mm512_loadu_ps(pc.wx0.data() + k), x1 = _mm512_loadu_ps(pc.wx1.data() + k);
        const int64_t at = pc.base[g];
        Neighbours na{opaque_alpha, opaque_alpha, opaque_alpha, opaque_alpha};
        if (!opaque || !pc.inside[g]) {
            na = pick16(a0 + at, a1 + at, left, right);
            // All four neighbours transparent: every row's alpha sum is zero.
            const __m512 any = _mm512_or_ps(_mm512_or_ps(na.n00, na.n01), _mm512_or_ps(na.n10, na.n11));
            if (_mm512_mask_cmpneq_ps_mask(lanes, any, _mm512_setzero_ps()) == 0) continue;
        }
        const Neighbours nb = pick16(b0 + at, b1 + at, left, right);
        const Neighbours ng = pick16(g0 + at, g1 + at, left, right);
        const Neighbours nr = pick16(red0 + at, red1 + at, left, right);
        for (size_t j = 0; j < rows.count; ++j) {
            const __m512 y0 = _mm512_set1_ps(rows.wy0[j]), y1 = _mm512_set1_ps(rows.wy1[j]);
            const __m512 w00 = _mm512_mul_ps(x0, y0), w01 = _mm512_mul_ps(x1, y0);
            const __m512 w10 = _mm512_mul_ps(x0, y1), w11 = _mm512_mul_ps(x1, y1);
            const __m512 a = weigh16(na, w00, w01, w10, w11);
            const __mmask16 keep = _mm512_mask_cmp_ps_mask(lanes, _mm512_mul_ps(a, opv), half, _CMP_GE_OQ);
            if (keep == 0) continue;
            uint32_t* dst = rows.dst[j] + k;
            __m512i color;
            const __mmask16 blend = store16(a, weigh16(nb, w00, w01, w10, w11), weigh16(ng, w00, w01, w10, w11),
                                            weigh16(nr, w00, w01, w10, w11), opv, lanes, keep, dst, color);
            if (blend == 0) continue;
            _mm512_mask_compressstoreu_epi32(blend_color + blends, blend, color);
            for (unsigned l = 0; l < 16; ++l)
                if (blend >> l & 1) blend_at[blends++] = dst + l;
        }
    }
    pending.count = blends;
    pending.run();
}

// Rows of a packed copy are sampled from their words as they are, without
// planes: sixteen canvas pixels' neighbours are picked as whole words and
// their colours taken apart after. A colour's value is its whole-number sum
// times the unit, a power of two, so sum·unit·w is computed as sum·(w·unit),
// which is the same float; the alpha of every pixel in the copy is the
// planes' one value. Rows outside the copy are null: all zero.
SAMPLE_AVX512 void sample_row_packed(const uint32_t* r0, const uint32_t* r1, const uint32_t* ahead, int64_t width,
                                     float unit, const PlanarColumns& pc, size_t n, float wy0, float wy1, float op,
                                     uint32_t* dst) {
    const __m512 y0 = _mm512_set1_ps(wy0), y1 = _mm512_set1_ps(wy1), u = _mm512_set1_ps(unit);
    const __m512 opv = _mm512_set1_ps(op), half = _mm512_set1_ps(0.5f);
    const __m512 opaque = _mm512_mul_ps(_mm512_set1_ps(static_cast<float>(kPackedAlpha)), u);
    const __m512i one = _mm512_set1_epi32(1), ten = _mm512_set1_epi32(1023);
    const __m512i columns = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __mmask16 row0 = r0 ? 0xFFFF : 0, row1 = r1 ? 0xFFFF : 0;
    for (size_t k = 0, g = 0; k < n; k += 16, ++g) {
        const __mmask16 lanes = n - k >= 16 ? __mmask16(0xFFFF) : static_cast<__mmask16>((1u << (n - k)) - 1);
        const __m512i left = _mm512_loadu_si512(pc.offset.data() + k), right = _mm512_add_epi32(left, one);
        const __m512 x0 = _mm512_loadu_ps(pc.wx0.data() + k), x1 = _mm512_loadu_ps(pc.wx1.data() + k);
        const __m512 w00 = _mm512_mul_ps(x0, y0), w01 = _mm512_mul_ps(x1, y0);
        const __m512 w10 = _mm512_mul_ps(x0, y1), w11 = _mm512_mul_ps(x1, y1);
        const int64_t at = pc.base[g];
        // The 32-word window from `at`, words outside the row read as zero,
        // and which neighbours lie inside the row.
        __mmask16 lo = 0xFFFF, hi = 0xFFFF, in_left = 0xFFFF, in_right = 0xFFFF;
        if (at < 0 || at + 32 > width) {
            const __m512i first = _mm512_add_epi32(columns, _mm512_set1_epi32(static_cast<int32_t>(at)));
            const __m512i end = _mm512_set1_epi32(static_cast<int32_t>(width)), zero = _mm512_setzero_si512();
            const auto inside = [&](__m512i c) SAMPLE_AVX512 {
                return static_cast<__mmask16>(_mm512_cmpge_epi32_mask(c, zero) & _mm512_cmplt_epi32_mask(c, end));
            };
            lo = inside(first);
            hi = inside(_mm512_add_epi32(first, _mm512_set1_epi32(16)));
            const __m512i l = _mm512_add_epi32(left, _mm512_set1_epi32(static_cast<int32_t>(at)));
            in_left = inside(l);
            in_right = inside(_mm512_add_epi32(l, one));
        }
        const auto window = [&](const uint32_t* r, __mmask16 m, int part) SAMPLE_AVX512 {
            if (!r) return _mm512_setzero_si512();
            return m == 0xFFFF ? _mm512_loadu_si512(r + at + 16 * part)
                               : _mm512_maskz_loadu_epi32(m, r + at + 16 * part);
        };
        if (ahead) {
            __builtin_prefetch(ahead + at);
            __builtin_prefetch(ahead + at + 16);
        }
        const __m512i lo0 = window(r0, lo, 0), hi0 = window(r0, hi, 1);
        const __m512i lo1 = window(r1, lo, 0), hi1 = window(r1, hi, 1);
        const __m512 a =
            _mm512_add_ps(_mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(_mm512_maskz_mov_ps(row0 & in_left, opaque), w00),
                                                      _mm512_mul_ps(_mm512_maskz_mov_ps(row0 & in_right, opaque), w01)),
                                        _mm512_mul_ps(_mm512_maskz_mov_ps(row1 & in_left, opaque), w10)),
                          _mm512_mul_ps(_mm512_maskz_mov_ps(row1 & in_right, opaque), w11));
        const __mmask16 keep = _mm512_mask_cmp_ps_mask(lanes, _mm512_mul_ps(a, opv), half, _CMP_GE_OQ);
        if (keep == 0) continue;
        const __m512i p00 = _mm512_permutex2var_epi32(lo0, left, hi0), p01 = _mm512_permutex2var_epi32(lo0, right, hi0);
        const __m512i p10 = _mm512_permutex2var_epi32(lo1, left, hi1), p11 = _mm512_permutex2var_epi32(lo1, right, hi1);
        const __m512 u00 = _mm512_mul_ps(w00, u), u01 = _mm512_mul_ps(w01, u);
        const __m512 u10 = _mm512_mul_ps(w10, u), u11 = _mm512_mul_ps(w11, u);
        const auto sum = [&](auto part) SAMPLE_AVX512 {
            __m512 s = _mm512_mul_ps(_mm512_cvtepi32_ps(part(p00)), u00);
            s = _mm512_add_ps(s, _mm512_mul_ps(_mm512_cvtepi32_ps(part(p01)), u01));
            s = _mm512_add_ps(s, _mm512_mul_ps(_mm512_cvtepi32_ps(part(p10)), u10));
            return _mm512_add_ps(s, _mm512_mul_ps(_mm512_cvtepi32_ps(part(p11)), u11));
        };
        const __m512 sb = sum([&](__m512i p) SAMPLE_AVX512 { return _mm512_and_si512(p, ten); });
        const __m512 sg = sum([&](__m512i p) SAMPLE_AVX512 { return _mm512_and_si512(_mm512_srli_epi32(p, 10), ten); });
        const __m512 sr = sum([&](__m512i p) SAMPLE_AVX512 { return _mm512_srli_epi32(p, 20); });
        put16(a, sb, sg, sr, opv, lanes, keep, dst + k);
    }
}
#pragma GCC diagnostic pop

#define SAMPLE_AVX2 __attribute__((target("avx2")))

// The loaders above eight pixels at a time, for processors with AVX2 alone.
SAMPLE_AVX2 void load_picture_row_avx2(const uint32_t* px, const uint32_t* ahead, size_t n, Planes& out, size_t lo) {
    int translucent = 0;
    float* b = out.plane(0) + lo;
    float* g = out.plane(1) + lo;
    float* r = out.plane(2) + lo;
    float* a = out.plane(3) + lo;
    const __m256i byte = _mm256_set1_epi32(0xFF);
    const __m256 k255 = _mm256_set1_ps(255.0f);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        if (i % 16 == 0) __builtin_prefetch(ahead + i);
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px + i));
        __m256 cb = _mm256_cvtepi32_ps(_mm256_and_si256(p, byte));
        __m256 cg = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(p, 8), byte));
        __m256 cr = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(p, 16), byte));
        const __m256 ca = _mm256_cvtepi32_ps(_mm256_srli_epi32(p, 24));
        const int below = _mm256_movemask_ps(_mm256_cmp_ps(ca, k255, _CMP_NEQ_UQ));
        translucent |= below;
        if (below != 0) {
            cb = _mm256_div_ps(_mm256_mul_ps(cb, ca), k255);
            cg = _mm256_div_ps(_mm256_mul_ps(cg, ca), k255);
            cr = _mm256_div_ps(_mm256_mul_ps(cr, ca), k255);
        }
        _mm256_storeu_ps(b + i, cb);
        _mm256_storeu_ps(g + i, cg);
        _mm256_storeu_ps(r + i, cr);
        _mm256_storeu_ps(a + i, ca);
    }
    finish_picture_row(px, i, n, out, lo, translucent == 0);
}

void load_whole_row_sse2(const uint16_t* sums, const uint16_t* ahead, size_t n, float unit, Planes& out,
                         size_t lo) {
    float* planes[4] = {out.plane(0) + lo, out.plane(1) + lo, out.plane(2) + lo, out.plane(3) + lo};
    size_t i = 0;
    const __m128 u = _mm_set1_ps(unit);
    const __m128i zero = _mm_setzero_si128();
    for (; i + 4 <= n; i += 4) {
        if (i % 8 == 0) __builtin_prefetch(ahead + 4 * i);
        const __m128i v01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + 4 * i));
        const __m128i v23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + 4 * i + 8));
        __m128 b = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(v01, zero)), u);
        __m128 g = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(v01, zero)), u);
        __m128 r = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(v23, zero)), u);
        __m128 a = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(v23, zero)), u);
        _MM_TRANSPOSE4_PS(b, g, r, a);  // from one pixel a register to one channel
        _mm_storeu_ps(planes[0] + i, b);
        _mm_storeu_ps(planes[1] + i, g);
        _mm_storeu_ps(planes[2] + i, r);
        _mm_storeu_ps(planes[3] + i, a);
    }
    for (; i < n; ++i)
        for (int c = 0; c < 4; ++c) planes[c][i] = static_cast<float>(sums[4 * i + static_cast<size_t>(c)]) * unit;
}

SAMPLE_AVX2 void load_packed_row_avx2(const uint32_t* words, const uint32_t* ahead, size_t n, float unit,
                                      Planes& out, size_t lo) {
    float* b = out.plane(0) + lo;
    float* g = out.plane(1) + lo;
    float* r = out.plane(2) + lo;
    float* a = out.plane(3) + lo;
    const __m256 u = _mm256_set1_ps(unit);
    const __m256 alpha = _mm256_mul_ps(_mm256_set1_ps(static_cast<float>(kPackedAlpha)), u);
    const __m256i ten = _mm256_set1_epi32(1023);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        if (i % 16 == 0) __builtin_prefetch(ahead + i);
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + i));
        _mm256_storeu_ps(b + i, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(p, ten)), u));
        _mm256_storeu_ps(g + i,
                         _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(p, 10), ten)), u));
        _mm256_storeu_ps(r + i, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(p, 20)), u));
        _mm256_storeu_ps(a + i, alpha);
    }
    for (; i < n; ++i) {
        const uint32_t p = words[i];
        b[i] = static_cast<float>(p & 1023) * unit;
        g[i] = static_cast<float>(p >> 10 & 1023) * unit;
        r[i] = static_cast<float>(p >> 20) * unit;
        a[i] = static_cast<float>(kPackedAlpha) * unit;
    }
}

// The lanes of an eight-bit mask as a vector mask.
SAMPLE_AVX2 __attribute__((always_inline)) inline __m256i lane_mask(int bits) {
    const __m256i bit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    return _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(bits), bit), bit);
}

// The colour byte of put(), trunc(255·c/A + 0.5), without its cap at 255:
// pixels8()'s saturating packs cap any value below 2^15, and the quotient
// passes 255 by a rounding step at most, as a colour's weighted sum never
// exceeds the alpha's (no premultiplied channel exceeds its alpha). One
// operation fewer for every channel of every pixel drawn.
SAMPLE_AVX2 __attribute__((always_inline)) inline __m256i color_byte8(__m256 c, __m256 a) {
    const __m256 q = _mm256_add_ps(_mm256_div_ps(_mm256_mul_ps(c, _mm256_set1_ps(255.0f)), a), _mm256_set1_ps(0.5f));
    return _mm256_cvttps_epi32(q);
}

// Eight pixels from their channels' bytes. Packing keeps to each half of the
// register: B0‥B3 G0‥G3 R0‥R3 A0‥A3 as bytes, then put in pixel order. Lanes
// that are not stored may be out of range.
SAMPLE_AVX2 __attribute__((always_inline)) inline __m256i pixels8(__m256i cb, __m256i cg, __m256i cr, __m256i alpha) {
    const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(cb, cg), _mm256_packus_epi32(cr, alpha));
    return _mm256_shuffle_epi8(
        bytes, _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15)));
}

// store16() for eight pixels, the lanes as bits.
SAMPLE_AVX2 __attribute__((always_inline)) inline int store8(__m256 a, __m256 sb, __m256 sg, __m256 sr, __m256 opv,
                                                             int lanes, int keep, uint32_t* dst, __m256i& color) {
    const __m256 half = _mm256_set1_ps(0.5f), top = _mm256_set1_ps(255.0f);
    const __m256i alpha = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_min_ps(_mm256_mul_ps(opv, a), top), half));
    color = pixels8(color_byte8(sb, a), color_byte8(sg, a), color_byte8(sr, a), alpha);
    const int opaque =
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(alpha, _mm256_set1_epi32(255)))) & keep;
    if (opaque == keep) {
        if (keep == 0xFF)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), color);
        else
            _mm256_maskstore_epi32(reinterpret_cast<int*>(dst), lane_mask(keep), color);
        return 0;
    }
    const __m256i under = lanes == 0xFF ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst))
                                        : _mm256_maskload_epi32(reinterpret_cast<const int*>(dst), lane_mask(lanes));
    const int clear = _mm256_movemask_ps(
        _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_srli_epi32(under, 24), _mm256_setzero_si256())));
    const int direct = (clear & keep) | opaque;
    _mm256_maskstore_epi32(reinterpret_cast<int*>(dst), lane_mask(direct), color);
    return keep & ~direct;
}

// store8() where all four neighbours of every lane are opaque and the
// opacity is 1: the weights then sum to 1 within a few rounding steps, so the
// alpha sum is 255 within far less than half a step, and every lane shows
// with alpha 255, stored whatever lies under it.
SAMPLE_AVX2 __attribute__((always_inline)) inline void store8_opaque(__m256 a, __m256 sb, __m256 sg, __m256 sr,
                                                                     int lanes, uint32_t* dst) {
    const __m256i color =
        pixels8(color_byte8(sb, a), color_byte8(sg, a), color_byte8(sr, a), _mm256_set1_epi32(255));
    if (lanes == 0xFF)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), color);
    else
        _mm256_maskstore_epi32(reinterpret_cast<int*>(dst), lane_mask(lanes), color);
}

struct Neighbours8 {
    __m256 n00, n01, n10, n11;
};

SAMPLE_AVX2 __attribute__((always_inline)) inline __m256 weigh8(const Neighbours8& n, __m256 w00, __m256 w01,
                                                                __m256 w10, __m256 w11) {
    __m256 s = _mm256_mul_ps(n.n00, w00);
    s = _mm256_add_ps(s, _mm256_mul_ps(n.n01, w01));
    s = _mm256_add_ps(s, _mm256_mul_ps(n.n10, w10));
    return _mm256_add_ps(s, _mm256_mul_ps(n.n11, w11));
}

// pick16() for eight canvas pixels, of one row, for all its groups, into
// `row.picked`: a window of 16 floats, or of 8 for a `narrow` group, its
// lanes picked by index. Inside the row, an opaque row's alpha is 255
// without picking.
SAMPLE_AVX2 void pick_row_avx2(Planes& row, const PlanarColumns& pc, size_t n) {
    const size_t groups = (n + 7) / 8;
    row.picked.resize(groups * 64);
    const __m256 opaque_alpha = _mm256_set1_ps(255.0f);
    const float* const plane[4] = {row.plane(0), row.plane(1), row.plane(2), row.plane(3)};
    float* const picked = row.picked.data();
    // Each count of planes and width of window its own code, the count known
    // to the compiler.
    const auto group = [&](size_t g, auto planes_count, auto narrow_way) SAMPLE_AVX2 {
        constexpr int planes = decltype(planes_count)::value;
        constexpr bool narrow = decltype(narrow_way)::value;
        float* const out = picked + 64 * g;
        const __m256i left = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pc.offset.data() + 8 * g));
        const __m256i right = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pc.right.data() + 8 * g));
        const int64_t at = pc.base[g];
        if constexpr (planes == 3) {
            _mm256_storeu_ps(out + 48, opaque_alpha);
            _mm256_storeu_ps(out + 56, opaque_alpha);
        }
        if constexpr (narrow) {
            for (int c = 0; c < planes; ++c) {
                const __m256 lo = _mm256_loadu_ps(plane[c] + at);
                _mm256_storeu_ps(out + 16 * c, _mm256_permutevar8x32_ps(lo, left));
                _mm256_storeu_ps(out + 16 * c + 8, _mm256_permutevar8x32_ps(lo, right));
            }
        } else {
            const __m256 left_high = _mm256_loadu_ps(reinterpret_cast<const float*>(pc.left_high.data() + 8 * g));
            const __m256 right_high = _mm256_loadu_ps(reinterpret_cast<const float*>(pc.right_high.data() + 8 * g));
            for (int c = 0; c < planes; ++c) {
                const __m256 lo = _mm256_loadu_ps(plane[c] + at), hi = _mm256_loadu_ps(plane[c] + at + 8);
                _mm256_storeu_ps(out + 16 * c, _mm256_blendv_ps(_mm256_permutevar8x32_ps(lo, left),
                                                                _mm256_permutevar8x32_ps(hi, left), left_high));
                _mm256_storeu_ps(out + 16 * c + 8,
                                 _mm256_blendv_ps(_mm256_permutevar8x32_ps(lo, right),
                                                  _mm256_permutevar8x32_ps(hi, right), right_high));
            }
        }
    };
    using three = std::integral_constant<int, 3>;
    using four = std::integral_constant<int, 4>;
    for (size_t g = 0; g < groups; ++g) {
        const bool skip_alpha = row.opaque && pc.inside[g];
        if (pc.narrow[g]) {
            if (skip_alpha)
                group(g, three{}, std::true_type{});
            else
                group(g, four{}, std::true_type{});
        } else if (skip_alpha) {
            group(g, three{}, std::false_type{});
        } else {
            group(g, four{}, std::false_type{});
        }
    }
}

// sample_rows_planar() eight canvas pixels at a time, from the neighbours
// pick_row_avx2() picked in both rows.
SAMPLE_AVX2 void sample_rows_planar_avx2(const Planes& r0, const Planes& r1, const PlanarColumns& pc, size_t n,
                                         const SharedRows& rows, float op, PendingBlends& pending) {
    const __m256 opv = _mm256_set1_ps(op), half = _mm256_set1_ps(0.5f), zero = _mm256_setzero_ps();
    const bool opaque = r0.opaque && r1.opaque, solid = opaque && op == 1.0f;
    const __m256 opaque_alpha = _mm256_set1_ps(255.0f);
    pending.reserve(pending.count + rows.count * ((n + 7) & ~size_t{7}));
    uint32_t** blend_at = pending.at.data();
    uint32_t* blend_color = pending.color.data();
    size_t blends = pending.count;
    const float* p0 = r0.picked.data();
    const float* p1 = r1.picked.data();
    const auto neighbours = [&](size_t g, int c) SAMPLE_AVX2 {
        const float* u = p0 + 64 * g + 16 * c;
        const float* v = p1 + 64 * g + 16 * c;
        return Neighbours8{_mm256_loadu_ps(u), _mm256_loadu_ps(u + 8), _mm256_loadu_ps(v), _mm256_loadu_ps(v + 8)};
    };
    for (size_t k = 0, g = 0; k < n; k += 8, ++g) {
        const int lanes = n - k >= 8 ? 0xFF : (1 << (n - k)) - 1;
        const __m256 x0 = _mm256_loadu_ps(pc.wx0.data() + k), x1 = _mm256_loadu_ps(pc.wx1.data() + k);
        if (solid && pc.inside[g]) {
            const Neighbours8 na{opaque_alpha, opaque_alpha, opaque_alpha, opaque_alpha};
            for (size_t j = 0; j < rows.count; ++j) {
                const __m256 y0 = _mm256_set1_ps(rows.wy0[j]), y1 = _mm256_set1_ps(rows.wy1[j]);
                const __m256 w00 = _mm256_mul_ps(x0, y0), w01 = _mm256_mul_ps(x1, y0);
                const __m256 w10 = _mm256_mul_ps(x0, y1), w11 = _mm256_mul_ps(x1, y1);
                store8_opaque(weigh8(na, w00, w01, w10, w11), weigh8(neighbours(g, 0), w00, w01, w10, w11),
                              weigh8(neighbours(g, 1), w00, w01, w10, w11),
                              weigh8(neighbours(g, 2), w00, w01, w10, w11), lanes, rows.dst[j] + k);
            }
            continue;
        }
        Neighbours8 na{opaque_alpha, opaque_alpha, opaque_alpha, opaque_alpha};
        if (!opaque || !pc.inside[g]) {
            na = neighbours(g, 3);
            const __m256 any = _mm256_or_ps(_mm256_or_ps(na.n00, na.n01), _mm256_or_ps(na.n10, na.n11));
            if ((_mm256_movemask_ps(_mm256_cmp_ps(any, zero, _CMP_NEQ_UQ)) & lanes) == 0) continue;
        }
        for (size_t j = 0; j < rows.count; ++j) {
            const __m256 y0 = _mm256_set1_ps(rows.wy0[j]), y1 = _mm256_set1_ps(rows.wy1[j]);
            const __m256 w00 = _mm256_mul_ps(x0, y0), w01 = _mm256_mul_ps(x1, y0);
            const __m256 w10 = _mm256_mul_ps(x0, y1), w11 = _mm256_mul_ps(x1, y1);
            const __m256 a = weigh8(na, w00, w01, w10, w11);
            const int keep = _mm256_movemask_ps(_mm256_cmp_ps(_mm256_mul_ps(a, opv), half, _CMP_GE_OQ)) & lanes;
            if (keep == 0) continue;
            uint32_t* dst = rows.dst[j] + k;
            __m256i color;
            const int blend = store8(a, weigh8(neighbours(g, 0), w00, w01, w10, w11),
                                     weigh8(neighbours(g, 1), w00, w01, w10, w11),
                                     weigh8(neighbours(g, 2), w00, w01, w10, w11), opv, lanes, keep, dst, color);
            if (blend == 0) continue;
            alignas(32) uint32_t c[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(c), color);
            for (unsigned l = 0; l < 8; ++l)
                if (blend >> l & 1) {
                    blend_color[blends] = c[l];
                    blend_at[blends++] = dst + l;
                }
        }
    }
    pending.count = blends;
    pending.run();
}

SAMPLE_AVX2 __attribute__((always_inline)) inline void put8(__m256 a, __m256 sb, __m256 sg, __m256 sr, __m256 opv,
                                                            int lanes, int keep, uint32_t* dst) {
    __m256i color;
    const int blend = store8(a, sb, sg, sr, opv, lanes, keep, dst, color);
    if (blend == 0) return;
    alignas(32) uint32_t c[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(c), color);
    for (unsigned j = 0; j < 8; ++j)
        if (blend >> j & 1) cover::blend_pixel(dst[j], c[j], BlendMode::Normal, 1.0f);
}

// sample_row_packed() eight canvas pixels at a time, from windows of 16
// words.
SAMPLE_AVX2 void sample_row_packed_avx2(const uint32_t* r0, const uint32_t* r1, const uint32_t* ahead, int64_t width,
                                        float unit, const PlanarColumns& pc, size_t n, float wy0, float wy1, float op,
                                        uint32_t* dst) {
    // The unit, a power of two, goes into the row's weights: each weight
    // w·unit is then exact, and a word's value v times it is v·unit·w, the
    // same float as (v·unit)·w. The alpha, kPackedAlpha·unit, is kPackedAlpha.
    const __m256 y0 = _mm256_set1_ps(wy0 * unit), y1 = _mm256_set1_ps(wy1 * unit);
    const __m256 opv = _mm256_set1_ps(op), half = _mm256_set1_ps(0.5f);
    const __m256 opaque = _mm256_set1_ps(static_cast<float>(kPackedAlpha));
    const __m256i one = _mm256_set1_epi32(1), ten = _mm256_set1_epi32(1023);
    const __m256i all = _mm256_set1_epi32(-1), zero = _mm256_setzero_si256();
    const __m256i columns = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    // The alpha of the neighbours from each row, inside the row.
    const __m256 alpha0 = _mm256_and_ps(_mm256_castsi256_ps(r0 ? all : zero), opaque);
    const __m256 alpha1 = _mm256_and_ps(_mm256_castsi256_ps(r1 ? all : zero), opaque);
    // Away from the copy's edges every neighbour is opaque: see store8_opaque().
    const bool solid = r0 && r1 && op == 1.0f;
    // A group whose window reaches past the row's ends, or one inside it:
    // each way its own code.
    const auto group = [&](size_t k, size_t g, auto edge_way) SAMPLE_AVX2 {
        constexpr bool edge = decltype(edge_way)::value;
        const int lanes = n - k >= 8 ? 0xFF : (1 << (n - k)) - 1;
        const __m256i left = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pc.offset.data() + k));
        const __m256i right = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pc.right.data() + k));
        const __m256 x0 = _mm256_loadu_ps(pc.wx0.data() + k), x1 = _mm256_loadu_ps(pc.wx1.data() + k);
        const __m256 w00 = _mm256_mul_ps(x0, y0), w01 = _mm256_mul_ps(x1, y0);
        const __m256 w10 = _mm256_mul_ps(x0, y1), w11 = _mm256_mul_ps(x1, y1);
        const int64_t at = pc.base[g];
        // The 16-word window from `at`, words outside the row read as zero,
        // and the alpha of each neighbour.
        __m256i lo = all, hi = all;
        __m256 a00 = alpha0, a01 = alpha0, a10 = alpha1, a11 = alpha1;
        if constexpr (edge) {
            const __m256i first = _mm256_add_epi32(columns, _mm256_set1_epi32(static_cast<int32_t>(at)));
            const __m256i end = _mm256_set1_epi32(static_cast<int32_t>(width));
            const auto inside = [&](__m256i c) SAMPLE_AVX2 {
                return _mm256_andnot_si256(_mm256_cmpgt_epi32(zero, c), _mm256_cmpgt_epi32(end, c));
            };
            lo = inside(first);
            hi = inside(_mm256_add_epi32(first, _mm256_set1_epi32(8)));
            const __m256i l = _mm256_add_epi32(left, _mm256_set1_epi32(static_cast<int32_t>(at)));
            const __m256 in_left = _mm256_castsi256_ps(inside(l));
            const __m256 in_right = _mm256_castsi256_ps(inside(_mm256_add_epi32(l, one)));
            a00 = _mm256_and_ps(a00, in_left), a01 = _mm256_and_ps(a01, in_right);
            a10 = _mm256_and_ps(a10, in_left), a11 = _mm256_and_ps(a11, in_right);
        }
        const auto window = [&](const uint32_t* r, __m256i m, int part) SAMPLE_AVX2 {
            if (!r) return zero;
            const uint32_t* p = r + at + 8 * part;
            if constexpr (edge) return _mm256_maskload_epi32(reinterpret_cast<const int*>(p), m);
            return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        };
        if (ahead) __builtin_prefetch(ahead + at + 16);
        const __m256 a = _mm256_add_ps(
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(a00, w00), _mm256_mul_ps(a01, w01)), _mm256_mul_ps(a10, w10)),
            _mm256_mul_ps(a11, w11));
        const bool all_show = solid && !edge;
        const int keep =
            all_show ? lanes
                     : _mm256_movemask_ps(_mm256_cmp_ps(_mm256_mul_ps(a, opv), half, _CMP_GE_OQ)) & lanes;
        if (keep == 0) return;
        const __m256i lo0 = window(r0, lo, 0), hi0 = window(r0, hi, 1);
        const __m256i lo1 = window(r1, lo, 0), hi1 = window(r1, hi, 1);
        const __m256i left_high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pc.left_high.data() + k));
        const __m256i right_high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pc.right_high.data() + k));
        const auto pick = [&](__m256i l, __m256i h, __m256i index, __m256i high) SAMPLE_AVX2 {
            return _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(l, index), _mm256_permutevar8x32_epi32(h, index),
                                      high);
        };
        const __m256i p00 = pick(lo0, hi0, left, left_high), p01 = pick(lo0, hi0, right, right_high);
        const __m256i p10 = pick(lo1, hi1, left, left_high), p11 = pick(lo1, hi1, right, right_high);
        const auto sum = [&](auto part) SAMPLE_AVX2 {
            __m256 s = _mm256_mul_ps(_mm256_cvtepi32_ps(part(p00)), w00);
            s = _mm256_add_ps(s, _mm256_mul_ps(_mm256_cvtepi32_ps(part(p01)), w01));
            s = _mm256_add_ps(s, _mm256_mul_ps(_mm256_cvtepi32_ps(part(p10)), w10));
            return _mm256_add_ps(s, _mm256_mul_ps(_mm256_cvtepi32_ps(part(p11)), w11));
        };
        const __m256 sb = sum([&](__m256i p) SAMPLE_AVX2 { return _mm256_and_si256(p, ten); });
        const __m256 sg = sum([&](__m256i p) SAMPLE_AVX2 { return _mm256_and_si256(_mm256_srli_epi32(p, 10), ten); });
        const __m256 sr = sum([&](__m256i p) SAMPLE_AVX2 { return _mm256_srli_epi32(p, 20); });
        if (all_show)
            store8_opaque(a, sb, sg, sr, lanes, dst + k);
        else
            put8(a, sb, sg, sr, opv, lanes, keep, dst + k);
    };
    for (size_t k = 0, g = 0; k < n; k += 8, ++g) {
        const int64_t at = pc.base[g];
        if (at < 0 || at + 16 > width)
            group(k, g, std::true_type{});
        else
            group(k, g, std::false_type{});
    }
}
#endif

}  // namespace

void draw_image(Canvas& canvas, const Image& picture, const Transform& t, float opacity, Loop loop) {
    if (picture.width == 0 || picture.height == 0) return;
    const Transform& c = canvas.transform;
    const Transform m{c.a * t.a + c.c * t.b,  c.b * t.a + c.d * t.b,          c.a * t.c + c.c * t.d,
                      c.b * t.c + c.d * t.d, c.a * t.tx + c.c * t.ty + c.tx, c.b * t.tx + c.d * t.ty + c.ty};
    for (const float v : {m.a, m.b, m.c, m.d, m.tx, m.ty})
        if (!std::isfinite(v)) return;
    const float det = m.a * m.d - m.b * m.c;
    if (!std::isfinite(det) || std::fabs(det) < 1e-12f) return;
    const float ia = m.d / det, ic = -m.c / det, ib = -m.b / det, id = m.a / det;
    const float u0 = ia * m.tx + ic * m.ty, v0 = ib * m.tx + id * m.ty;

    // Destination box: the mapped corners, cut to the visible area.
    const auto vis = canvas.visible_area();
    if (!vis) return;
    const float w = static_cast<float>(picture.width), h = static_cast<float>(picture.height);
    const Point corners[] = {m.apply({0, 0}), m.apply({w, 0}), m.apply({0, h}), m.apply({w, h})};
    float lx = corners[0].x, hx = corners[0].x, ly = corners[0].y, hy = corners[0].y;
    for (const Point& p : corners) {
        lx = std::min(lx, p.x);
        hx = std::max(hx, p.x);
        ly = std::min(ly, p.y);
        hy = std::max(hy, p.y);
    }
    const int32_t x0 = std::max(vis->x0, num::floor_to<int32_t>(std::max(lx, -1e9f)));
    const int32_t x1 = std::min(vis->x1, num::ceil_to<int32_t>(std::min(hx, 1e9f)));
    const int32_t y0 = std::max(vis->y0, num::floor_to<int32_t>(std::max(ly, -1e9f)));
    const int32_t y1 = std::min(vis->y1, num::ceil_to<int32_t>(std::min(hy, 1e9f)));
    if (x1 <= x0 || y1 <= y0) return;
    const float op = std::min(opacity, 1.0f);
    if (!(op > 0.0f)) return;

    // Source pixels per canvas pixel along the worse axis.
    const float s = std::max(std::sqrt(ia * ia + ib * ib), std::sqrt(ic * ic + id * id));
    std::shared_ptr<const ReducedImage> copy;
    float f = 1.0f;
    Source src{&picture, nullptr, picture.width, picture.height};
    // The loops for draws without rotation or shear make a new copy of one
    // halving as they draw, each row just before they first read it, while
    // the picture's rows it comes from are still in the caches; whatever way
    // the draw then goes, the copy is complete when it returns.
    const bool scaled = loop != Loop::General && ib == 0.0f && ic == 0.0f;
    std::optional<FirstHalving> pending;
    struct Finish {
        std::optional<FirstHalving>& halving;
        ~Finish() {
            if (halving) halving->finish();
        }
    } const finish{pending};
    if (s > 2.0f) {
        const uint32_t level = num::floor_to<uint32_t>(std::log2(s));
        uint32_t halvings = 0;
        copy = cached_copy(picture, level, halvings, scaled ? &pending : nullptr);
        f = std::ldexp(1.0f, -static_cast<int>(halvings));
        src = Source{nullptr, copy.get(), copy->width, copy->height};
    }

    Image& img = canvas.image;
    const auto canvas_row = [&](int32_t y) {
        return img.pixels.data() + static_cast<size_t>(int64_t{y} - canvas.origin.y) * img.width;
    };
    const int64_t sw = src.width, sh = src.height;

    if (!scaled) {
        for (int32_t y = y0; y < y1; ++y) {
            uint32_t* row = canvas_row(y);
            const float cy = static_cast<float>(y) + 0.5f;
            for (int32_t x = x0; x < x1; ++x) {
                const float cx = static_cast<float>(x) + 0.5f;
                const Axis ax = split((ia * cx + ic * cy - u0) * f - 0.5f);
                const Axis ay = split((ib * cx + id * cy - v0) * f - 0.5f);
                const float wx[2] = {1.0f - ax.f, ax.f}, wy[2] = {1.0f - ay.f, ay.f};
                V4 sum{};
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        const int64_t sx = ax.i + dx, sy = ay.i + dy;
                        const float wgt = wx[dx] * wy[dy];
                        if (sx < 0 || sx >= sw || sy < 0 || sy >= sh || wgt == 0.0f) continue;
                        sum += src.at(sx, sy) * wgt;
                    }
                put(row[x - canvas.origin.x], sum, op);
            }
        }
        return;
    }

    // No rotation or shear: columns are worked out once, source rows converted
    // once and reused while canvas rows fall on the same pair. Rows carry a
    // transparent pixel at each end, and rows outside the picture are all
    // transparent: a neighbour outside then adds zero, exactly as leaving it
    // out does.
    ScaledRow cols;
    const size_t ncols = static_cast<size_t>(x1 - x0);
    cols.wx0.reserve(ncols);
    cols.wx1.reserve(ncols);
    cols.index.reserve(ncols);
    int32_t cx0 = x1, cx1 = x0;  // canvas columns with a neighbour inside
    int64_t lo = sw, hi = -1;    // source columns they read
    for (int32_t x = x0; x < x1; ++x) {
        const float cx = static_cast<float>(x) + 0.5f;
        const Axis ax = split((ia * cx + ic * 0.0f - u0) * f - 0.5f);
        cols.wx0.push_back(V4{} + (1.0f - ax.f));
        cols.wx1.push_back(V4{} + ax.f);
        cols.index.push_back(ax.i);
        if (ax.i >= -1 && ax.i < sw) {
            cx0 = std::min(cx0, x);
            cx1 = std::max(cx1, x + 1);
            lo = std::min(lo, std::max<int64_t>(ax.i, 0));
            hi = std::max(hi, std::min<int64_t>(ax.i + 1, sw - 1));
        }
    }
    if (cx1 <= cx0) return;

    const auto row_axis = [&](int32_t y) {
        const float cy = static_cast<float>(y) + 0.5f;
        return split((ib * 0.0f + id * cy - v0) * f - 0.5f);
    };
    // Canvas row y, on source rows ay.i and ay.i + 1, with the rows after it
    // on the same two; y is left at the last of them.
    const auto shared_rows = [&](int32_t& y, Axis ay) {
        SharedRows rows;
        for (Axis next = ay;;) {
            rows.wy0[rows.count] = 1.0f - next.f;
            rows.wy1[rows.count] = next.f;
            rows.dst[rows.count] = canvas_row(y) + (cx0 - canvas.origin.x);
            if (++rows.count == kSharedRows || y + 1 >= y1) break;
            next = row_axis(y + 1);
            if (next.i != ay.i) break;
            ++y;
        }
        return rows;
    };

#if VORLANTA_X86
    const bool avx2 = raster::isa_allows(raster::Isa::Avx2), avx512 = raster::isa_allows(raster::Isa::Avx512);
    const size_t first = static_cast<size_t>(cx0 - x0), n = static_cast<size_t>(cx1 - cx0);
    PlanarColumns pc;
    if (avx2)
        pc = planar_columns(cols, first, n, sw, avx512 ? 16 : 8);
    else
        pc.windows = false;
    if (pc.windows) {
        Planes none, slot[2];
        PendingBlends blends;
        none.reset(sw);
        if (!avx512) pick_row_avx2(none, pc, n);
        int64_t held[2] = {-1, -1};
        // As fetch() below, into planes.
        const auto fetch_planes = [&](int64_t sy, int64_t keep) -> const Planes& {
            if (sy < 0 || sy >= sh) return none;
            for (int k = 0; k < 2; ++k)
                if (held[k] == sy) return slot[k];
            const int k = held[0] == keep ? 1 : 0;
            if (slot[k].data.empty()) slot[k].reset(sw);
            const size_t count = static_cast<size_t>(hi - lo + 1), at = static_cast<size_t>(lo);
            // A copy still being made asks memory for the picture's rows
            // instead, as it makes each row.
            const int64_t ahead = pending ? sy : std::min(sy + 4, sh - 1);
            if (pending) pending->build_to(static_cast<uint32_t>(sy) + 1);
            slot[k].opaque = false;
            if (!src.reduced) {
                const uint32_t* px = picture.pixels.data() + static_cast<size_t>(sy * sw + lo);
                const uint32_t* next = picture.pixels.data() + static_cast<size_t>(ahead * sw + lo);
                if (avx512)
                    load_picture_row(px, next, count, slot[k], at);
                else
                    load_picture_row_avx2(px, next, count, slot[k], at);
            } else if (src.reduced->packed) {
                const uint32_t* words = src.reduced->packed_row(sy) + at;
                const uint32_t* next = src.reduced->packed_row(ahead) + at;
                if (avx512)
                    load_packed_row(words, next, count, src.reduced->unit, slot[k], at);
                else
                    load_packed_row_avx2(words, next, count, src.reduced->unit, slot[k], at);
            } else if (src.reduced->is_whole()) {
                const uint16_t* sums = src.reduced->sums_row(sy) + at * 4;
                const uint16_t* next = src.reduced->sums_row(ahead) + at * 4;
                if (avx512)
                    load_whole_row(sums, next, count, src.reduced->unit, slot[k], at);
                else
                    load_whole_row_sse2(sums, next, count, src.reduced->unit, slot[k], at);
            } else
                load_float_row(src.reduced->row(sy) + lo, count, slot[k], at);
            if (!avx512) pick_row_avx2(slot[k], pc, n);
            held[k] = sy;
            return slot[k];
        };
        for (int32_t y = y0; y < y1; ++y) {
            const Axis ay = row_axis(y);
            if (ay.i < -1 || ay.i >= sh) continue;
            if (pending) pending->build_to(static_cast<uint32_t>(ay.i + 2));
            if (src.reduced && src.reduced->packed) {
                const ReducedImage& r = *src.reduced;
                const auto row = [&](int64_t sy) { return sy >= 0 && sy < sh ? r.packed_row(sy) : nullptr; };
                // The copy a few rows on is asked of memory meanwhile, unless
                // it is still being made.
                const uint32_t* ahead = pending ? nullptr : r.packed_row(std::min(ay.i + 5, sh - 1));
                if (avx512)
                    sample_row_packed(row(ay.i), row(ay.i + 1), ahead, sw, r.unit, pc, n, 1.0f - ay.f, ay.f, op,
                                      canvas_row(y) + (cx0 - canvas.origin.x));
                else
                    sample_row_packed_avx2(row(ay.i), row(ay.i + 1), ahead, sw, r.unit, pc, n, 1.0f - ay.f, ay.f,
                                           op, canvas_row(y) + (cx0 - canvas.origin.x));
                continue;
            }
            const Planes& r0 = fetch_planes(ay.i, ay.i + 1);
            const Planes& r1 = fetch_planes(ay.i + 1, ay.i);
            const SharedRows rows = shared_rows(y, ay);
            if (avx512)
                sample_rows_planar(r0, r1, pc, n, rows, op, blends);
            else
                sample_rows_planar_avx2(r0, r1, pc, n, rows, op, blends);
        }
        return;
    }
#endif
    const std::vector<V4> none(static_cast<size_t>(sw) + 2, V4{});
    const size_t cn = static_cast<size_t>(cx1 - cx0);
    std::vector<V4> sums(cn);
    std::vector<V4> buf[2];
    int64_t loaded[2] = {-1, -1};
    // Source row sy (pointing at its column 0), from the reduced copy or from
    // one of two slots of converted rows; a row is loaded over the slot that
    // does not hold `keep`, the other row this canvas row needs.
    const auto fetch = [&](int64_t sy, int64_t keep) -> const V4* {
        if (pending && sy >= 0) pending->build_to(static_cast<uint32_t>(sy) + 1);
        if (src.reduced && !src.reduced->is_whole()) return src.reduced->row(sy);
        if (sy < 0 || sy >= sh) return none.data() + 1;
        for (int k = 0; k < 2; ++k)
            if (loaded[k] == sy) return buf[k].data() + 1;
        const int k = loaded[0] == keep ? 1 : 0;
        if (buf[k].empty()) buf[k].assign(static_cast<size_t>(sw) + 2, V4{});
        const size_t n = static_cast<size_t>(hi - lo + 1);
        // The row a few ahead is asked for now, so that memory delivers it
        // while this one is drawn: the copy of a large picture is far larger
        // than the caches, and drawing it small reads nearly all of it.
        const int64_t ahead = std::min(sy + 4, sh - 1);
        if (src.reduced) {
            widen_whole(*src.reduced, sy, static_cast<size_t>(lo), n, buf[k].data() + lo + 1);
            // A copy still being made is not there to ask for; making it
            // asks for the picture's rows.
            if (!pending && src.reduced->packed)
                prefetch(src.reduced->packed_row(ahead) + lo, n * 4);
            else if (!pending)
                prefetch(src.reduced->sums_row(ahead) + lo * 4, n * 8);
        } else {
            premul_run(picture.pixels.data() + static_cast<size_t>(sy * sw + lo), buf[k].data() + lo + 1, n);
            prefetch(picture.pixels.data() + static_cast<size_t>(ahead * sw + lo), n * 4);
        }
        loaded[k] = sy;
        return buf[k].data() + 1;
    };
    bool four = raster::isa_allows(raster::Isa::Baseline);
#if VORLANTA_X86
    four = four && !avx2;
#endif
    if (four) {
        // Each source row's neighbours are picked once, into one of two
        // slots, for every canvas row that reads it; rows outside the picture
        // pick zeros.
        const Columns4 c4(cols, static_cast<size_t>(cx0 - x0), cn, sw);
        const std::vector<vec::F4> zeros(c4.groups() * 8, vec::F4{});
        const std::vector<uint8_t> translucent(c4.groups(), 0);
        std::vector<vec::F4> picked[2];
        std::vector<uint8_t> opaque[2];
        float unit[2] = {1.0f, 1.0f};  // what each slot's values are to be taken times
        int64_t held[2] = {-1, -1};
        // Slot of source row sy, loaded over the one not holding `keep`.
        const auto pick = [&](int64_t sy, int64_t keep) -> int {
            if (sy < 0 || sy >= sh) return -1;
            for (int k = 0; k < 2; ++k)
                if (held[k] == sy) return k;
            const int k = held[0] == keep ? 1 : 0;
            picked[k].resize(zeros.size());
            opaque[k].resize(c4.groups());
            // The row a few ahead is asked of memory meanwhile, unless the
            // copy is still being made (which asks for the picture's rows).
            const int64_t ahead = std::min(sy + 4, sh - 1);
            const size_t span = static_cast<size_t>(hi - lo + 1);
            unit[k] = 1.0f;
            if (!src.reduced) {
                prefetch(picture.pixels.data() + static_cast<size_t>(ahead * sw + lo), span * 4);
                pick_pixels4(picture.pixels.data() + static_cast<size_t>(sy * sw), sw, c4, picked[k].data(),
                             opaque[k].data());
            } else if (src.reduced->packed) {
                if (pending)
                    pending->build_to(static_cast<uint32_t>(sy) + 1);
                else
                    prefetch(src.reduced->packed_row(ahead) + lo, span * 4);
                // The copy may have turned to floats as it was made, so that
                // the other slot holds whole numbers and this one floats.
                if (src.reduced->packed) {
                    pick_packed4(src.reduced->packed_row(sy), sw, c4, picked[k].data(), opaque[k].data());
                    unit[k] = src.reduced->unit;
                } else
                    pick_row4(fetch(sy, keep), c4, picked[k].data(), opaque[k].data());
            } else {
                pick_row4(fetch(sy, keep), c4, picked[k].data(), opaque[k].data());
            }
            held[k] = sy;
            return k;
        };
        int64_t asked = -1;  // the last row of a packed copy asked of memory
        for (int32_t y = y0; y < y1; ++y) {
            const Axis ay = row_axis(y);
            if (ay.i < -1 || ay.i >= sh) continue;
            const SharedRows rows = shared_rows(y, ay);
            if (pending) pending->build_to(static_cast<uint32_t>(ay.i + 2));
            // Looked at for each row: a copy still being made may turn to
            // floats.
            if (src.reduced && src.reduced->packed && rows.count == 1 && op == 1.0f) {
                const ReducedImage& r = *src.reduced;
                const auto row = [&](int64_t sy) { return sy >= 0 && sy < sh ? r.packed_row(sy) : nullptr; };
                // Rows a few on are asked of memory meanwhile, unless the
                // copy is still being made (which asks for the picture's).
                if (!pending)
                    for (asked = std::max(asked, ay.i + 1); asked < std::min(ay.i + 5, sh - 1);)
                        prefetch(r.packed_row(++asked) + lo, static_cast<size_t>(hi - lo + 1) * 4);
                sample_row_packed4(row(ay.i), row(ay.i + 1), sw, r.unit, c4, rows);
                continue;
            }
            const int k0 = pick(ay.i, ay.i + 1), k1 = pick(ay.i + 1, ay.i);
            sample_rows4(k0 < 0 ? zeros.data() : picked[k0].data(), k1 < 0 ? zeros.data() : picked[k1].data(),
                         k0 < 0 ? translucent.data() : opaque[k0].data(),
                         k1 < 0 ? translucent.data() : opaque[k1].data(), k0 < 0 ? 1.0f : unit[k0],
                         k1 < 0 ? 1.0f : unit[k1], c4, rows, op);
        }
        return;
    }
    for (int32_t y = y0; y < y1; ++y) {
        const Axis ay = row_axis(y);
        if (ay.i < -1 || ay.i >= sh) continue;
        const V4 wy0 = V4{} + (1.0f - ay.f), wy1 = V4{} + ay.f;
        const V4* r0 = fetch(ay.i, ay.i + 1);
        const V4* r1 = fetch(ay.i + 1, ay.i);
        const size_t first = static_cast<size_t>(cx0 - x0);
        uint32_t* dst = canvas_row(y) + (cx0 - canvas.origin.x);
#if VORLANTA_X86
        if (avx2) {
            const SharedRows rows = shared_rows(y, ay);
            if (sums.size() < rows.count * cn) sums.resize(rows.count * cn);
            sum_rows_avx2(r0, r1, cols, first, cn, rows, sums.data());
            for (size_t j = 0; j < rows.count; ++j) put_run_avx2(rows.dst[j], sums.data() + j * cn, cn, op);
            continue;
        }
#endif
        sum_row(r0, r1, cols, first, cn, wy0, wy1, sums.data());
        put_run(dst, sums.data(), cn, op);
    }
}

std::vector<CachedCopy> cached_copies() {
    auto cache = Cache::borrow("reduced-image cache");
    std::vector<CachedCopy> out;
    for (const Entry& e : cache->entries)
        out.push_back({e.width, e.height, e.level, e.halvings, e.copy->width, e.copy->height});
    return out;
}

void clear_cache() { Cache::borrow("reduced-image cache")->entries.clear(); }

uint64_t fingerprint_picture(const Image& img) {
    const uint64_t n = uint64_t{img.width} * img.height;
    uint64_t h = 0xcbf29ce484222325ull;
    if (n == 0) return h;
    for (uint64_t i = 0; i < 256; ++i) {
        h ^= img.pixels[static_cast<size_t>(i * n / 256)];
        h *= 0x100000001b3ull;
    }
    return h;
}

}  // namespace sample

void Canvas::draw_image(const Image& picture, const Transform& transform, float opacity) {
    sample::draw_image(*this, picture, transform, opacity);
}
