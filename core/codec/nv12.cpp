#include "core/codec/nv12.hpp"

#include <algorithm>

#include "core/base/cpu.hpp"

#if VORLANTA_X86
#include <immintrin.h>
#endif

namespace nv12 {
namespace {

inline int red_of(uint32_t p) { return static_cast<int>((p >> 16) & 0xFF); }
inline int green_of(uint32_t p) { return static_cast<int>((p >> 8) & 0xFF); }
inline int blue_of(uint32_t p) { return static_cast<int>(p & 0xFF); }

// The weighted sum stays below 2^16, so 16-bit vector lanes hold it too.
inline uint8_t luma_of(uint32_t p) {
    return static_cast<uint8_t>(16 + ((47 * red_of(p) + 157 * green_of(p) + 16 * blue_of(p) + 128) >> 8));
}

// Cb and Cr of a 2 x 2 block from its pixels' channel sums; the shift of a
// negative sum rounds toward minus infinity. Both stay within 15 ... 241.
inline void chroma_of(int sr, int sg, int sb, uint8_t* out) {
    out[0] = static_cast<uint8_t>(128 + ((-26 * sr - 87 * sg + 113 * sb + 512) >> 10));
    out[1] = static_cast<uint8_t>(128 + ((112 * sr - 102 * sg - 10 * sb + 512) >> 10));
}

// One 2 x 2 block: a, b above c, d.
inline void convert_block(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint8_t* top_luma, uint8_t* bottom_luma,
                          uint8_t* chroma) {
    top_luma[0] = luma_of(a);
    top_luma[1] = luma_of(b);
    bottom_luma[0] = luma_of(c);
    bottom_luma[1] = luma_of(d);
    chroma_of(red_of(a) + red_of(b) + red_of(c) + red_of(d), green_of(a) + green_of(b) + green_of(c) + green_of(d),
              blue_of(a) + blue_of(b) + blue_of(c) + blue_of(d), chroma);
}

inline void convert_from(const uint32_t* top, const uint32_t* bottom, uint32_t x, uint32_t width,
                         uint8_t* top_luma, uint8_t* bottom_luma, uint8_t* chroma) {
    for (; x + 1 < width; x += 2) {
        convert_block(top[x], top[x + 1], bottom[x], bottom[x + 1], top_luma + x, bottom_luma + x, chroma + x);
    }
}

#if VORLANTA_X86
// Eight pixels' channels as 16-bit lanes, from two groups of four.
struct Channels {
    __m128i r, g, b;
};

inline Channels channels_of(const uint32_t* p) {
    const __m128i byte = _mm_set1_epi32(0xFF);
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4));
    return {_mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(lo, 16), byte), _mm_and_si128(_mm_srli_epi32(hi, 16), byte)),
            _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(lo, 8), byte), _mm_and_si128(_mm_srli_epi32(hi, 8), byte)),
            _mm_packs_epi32(_mm_and_si128(lo, byte), _mm_and_si128(hi, byte))};
}

inline void store_luma(const Channels& c, uint8_t* out) {
    const __m128i sum = _mm_add_epi16(
        _mm_add_epi16(_mm_mullo_epi16(c.r, _mm_set1_epi16(47)), _mm_mullo_epi16(c.g, _mm_set1_epi16(157))),
        _mm_add_epi16(_mm_mullo_epi16(c.b, _mm_set1_epi16(16)), _mm_set1_epi16(128)));
    const __m128i y = _mm_add_epi16(_mm_srli_epi16(sum, 8), _mm_set1_epi16(16));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(y, y));
}

// a x p + b x q for four (p, q) pairs of 32-bit lanes whose values fit 16
// bits, exactly.
inline __m128i weigh(__m128i p, __m128i q, int16_t a, int16_t b) {
    const __m128i pairs = _mm_unpacklo_epi16(_mm_packs_epi32(p, p), _mm_packs_epi32(q, q));
    return _mm_madd_epi16(pairs, _mm_set_epi16(b, a, b, a, b, a, b, a));
}

// The whole groups of eight columns; gives the first column not done.
uint32_t convert_rows_sse2(const uint32_t* top, const uint32_t* bottom, uint32_t width, uint8_t* top_luma,
                           uint8_t* bottom_luma, uint8_t* chroma, uint32_t x) {
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i one32 = _mm_set1_epi32(1);
    const __m128i middle = _mm_set1_epi32(128);
    for (; x + 8 <= width; x += 8) {
        const Channels t = channels_of(top + x), u = channels_of(bottom + x);
        store_luma(t, top_luma + x);
        store_luma(u, bottom_luma + x);
        // Each block's sums: the two rows added, then neighbouring columns.
        const __m128i sr = _mm_madd_epi16(_mm_add_epi16(t.r, u.r), ones);
        const __m128i sg = _mm_madd_epi16(_mm_add_epi16(t.g, u.g), ones);
        const __m128i sb = _mm_madd_epi16(_mm_add_epi16(t.b, u.b), ones);
        const __m128i cb = _mm_add_epi32(
            _mm_srai_epi32(_mm_add_epi32(weigh(sr, sg, -26, -87), weigh(sb, one32, 113, 512)), 10), middle);
        const __m128i cr = _mm_add_epi32(
            _mm_srai_epi32(_mm_add_epi32(weigh(sr, sg, 112, -102), weigh(sb, one32, -10, 512)), 10), middle);
        const __m128i pairs = _mm_packs_epi32(_mm_unpacklo_epi32(cb, cr), _mm_unpackhi_epi32(cb, cr));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(chroma + x), _mm_packus_epi16(pairs, pairs));
    }
    return x;
}

// Sixteen pixels' channel as 16-bit lanes in column order. The pack works
// within each half, so its groups of four come out as 0, 8, 4, 12 and are
// put back in order.
__attribute__((target("avx2"))) inline __m256i channel16(__m256i lo, __m256i hi, int shift) {
    const __m256i byte = _mm256_set1_epi32(0xFF);
    const __m256i packed = _mm256_packs_epi32(_mm256_and_si256(_mm256_srli_epi32(lo, shift), byte),
                                              _mm256_and_si256(_mm256_srli_epi32(hi, shift), byte));
    return _mm256_permute4x64_epi64(packed, 0xD8);
}

// Sixteen bytes from sixteen 16-bit lanes of values within 0 ... 255.
__attribute__((target("avx2"))) inline void store16(__m256i v, uint8_t* out) {
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
}

__attribute__((target("avx2"))) inline __m256i luma16(__m256i r, __m256i g, __m256i b) {
    const __m256i sum = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(r, _mm256_set1_epi16(47)), _mm256_mullo_epi16(g, _mm256_set1_epi16(157))),
        _mm256_add_epi16(_mm256_mullo_epi16(b, _mm256_set1_epi16(16)), _mm256_set1_epi16(128)));
    return _mm256_add_epi16(_mm256_srli_epi16(sum, 8), _mm256_set1_epi16(16));
}

// A pair of 16-bit factors as one 32-bit lane, the low one first.
constexpr int32_t factors(int16_t low, int16_t high) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(low)) |
                                (static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16));
}

// The whole groups of sixteen columns; gives the first column not done.
__attribute__((target("avx2"))) uint32_t convert_rows_avx2(const uint32_t* top, const uint32_t* bottom,
                                                           uint32_t width, uint8_t* top_luma, uint8_t* bottom_luma,
                                                           uint8_t* chroma, uint32_t x) {
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i one_high = _mm256_set1_epi32(1 << 16);
    const __m256i middle = _mm256_set1_epi32(128);
    const __m256i cb_rg = _mm256_set1_epi32(factors(-26, -87)), cb_b = _mm256_set1_epi32(factors(113, 512));
    const __m256i cr_rg = _mm256_set1_epi32(factors(112, -102)), cr_b = _mm256_set1_epi32(factors(-10, 512));
    for (; x + 16 <= width; x += 16) {
        const __m256i t0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + x));
        const __m256i t1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + x + 8));
        const __m256i u0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom + x));
        const __m256i u1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom + x + 8));
        const __m256i tr = channel16(t0, t1, 16), tg = channel16(t0, t1, 8), tb = channel16(t0, t1, 0);
        const __m256i ur = channel16(u0, u1, 16), ug = channel16(u0, u1, 8), ub = channel16(u0, u1, 0);
        store16(luma16(tr, tg, tb), top_luma + x);
        store16(luma16(ur, ug, ub), bottom_luma + x);
        // Each block's sums in a 32-bit lane, below 2^11; red and green, and
        // blue and 1, paired into the two halves of a lane for the products.
        const __m256i sr = _mm256_madd_epi16(_mm256_add_epi16(tr, ur), ones);
        const __m256i sg = _mm256_madd_epi16(_mm256_add_epi16(tg, ug), ones);
        const __m256i sb = _mm256_madd_epi16(_mm256_add_epi16(tb, ub), ones);
        const __m256i rg = _mm256_or_si256(sr, _mm256_slli_epi32(sg, 16));
        const __m256i b1 = _mm256_or_si256(sb, one_high);
        const __m256i cb = _mm256_add_epi32(
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(rg, cb_rg), _mm256_madd_epi16(b1, cb_b)), 10), middle);
        const __m256i cr = _mm256_add_epi32(
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(rg, cr_rg), _mm256_madd_epi16(b1, cr_b)), 10), middle);
        store16(_mm256_or_si256(cb, _mm256_slli_epi32(cr, 16)), chroma + x);
    }
    return x;
}
#endif

}  // namespace

void convert_rows_plain(const uint32_t* top, const uint32_t* bottom, uint32_t width, uint8_t* top_luma,
                        uint8_t* bottom_luma, uint8_t* chroma) {
    convert_from(top, bottom, 0, width, top_luma, bottom_luma, chroma);
}

void convert_rows(const uint32_t* top, const uint32_t* bottom, uint32_t width, uint8_t* top_luma,
                  uint8_t* bottom_luma, uint8_t* chroma) {
    uint32_t x = 0;
#if VORLANTA_X86
    if (cpu::features().avx2) x = convert_rows_avx2(top, bottom, width, top_luma, bottom_luma, chroma, x);
    if (cpu::isa_allows(cpu::Isa::Baseline)) x = convert_rows_sse2(top, bottom, width, top_luma, bottom_luma, chroma, x);
#endif
    convert_from(top, bottom, x, width, top_luma, bottom_luma, chroma);
}

void convert(const uint32_t* pixels, size_t pitch, uint32_t columns, uint32_t rows, uint32_t width, uint32_t height,
             uint8_t* luma, size_t luma_stride, uint8_t* chroma, size_t chroma_stride) {
    const uint32_t inside = std::min(width, columns) & ~1u;  // whole blocks of picture
    const auto pixel = [&](uint32_t x, uint32_t y) -> uint32_t {
        return y < rows && x < columns ? pixels[static_cast<size_t>(y) * pitch + x] : 0u;
    };
    for (uint32_t y = 0; y + 1 < height; y += 2) {
        uint8_t* top_out = luma + static_cast<size_t>(y) * luma_stride;
        uint8_t* bottom_out = top_out + luma_stride;
        uint8_t* chroma_out = chroma + static_cast<size_t>(y / 2) * chroma_stride;
        uint32_t x = 0;
        if (y + 1 < rows) {
            const uint32_t* top = pixels + static_cast<size_t>(y) * pitch;
            convert_rows(top, top + pitch, inside, top_out, bottom_out, chroma_out);
            x = inside;
        }
        // Blocks past the picture's edge, read pixel by pixel.
        for (; x + 1 < width; x += 2) {
            convert_block(pixel(x, y), pixel(x + 1, y), pixel(x, y + 1), pixel(x + 1, y + 1), top_out + x,
                          bottom_out + x, chroma_out + x);
        }
    }
}

}  // namespace nv12
