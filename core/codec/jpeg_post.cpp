#include "core/codec/jpeg_post.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/base/cpu.hpp"
#include "core/base/vec.hpp"
#include "core/base/page_hint.hpp"

#if VORLANTA_X86
#include <immintrin.h>
#endif

namespace jpeg_post {

namespace {

struct ColorTables {
    std::array<int32_t, 256> cr_to_r;
    std::array<int32_t, 256> cb_to_b;
    std::array<int32_t, 256> cb_to_g;
    std::array<int32_t, 256> cr_to_g;
};

constexpr ColorTables make_color_tables() {
    ColorTables t{};
    for (int32_t c = 0; c < 256; ++c) {
        const int32_t x = c - 128;
        // >> on negative values is an arithmetic shift (rounds toward minus infinity).
        t.cr_to_r[c] = (x * 91881 + 32768) >> 16;
        t.cb_to_b[c] = (x * 116130 + 32768) >> 16;
        t.cb_to_g[c] = x * -22554;
        t.cr_to_g[c] = x * -46802 + 32768;
    }
    return t;
}

constexpr ColorTables tables = make_color_tables();

// clamp(v, 0, 255) by look-up for v from -384 to 639, which covers every sum
// of a sample and a colour-table term.
constexpr std::array<uint8_t, 1024> make_range_limit() {
    std::array<uint8_t, 1024> t{};
    for (int32_t i = 0; i < 1024; ++i) t[static_cast<size_t>(i)] = static_cast<uint8_t>(std::clamp(i - 384, 0, 255));
    return t;
}

constexpr std::array<uint8_t, 1024> range_limit = make_range_limit();

inline uint32_t clamp255(int32_t v) { return range_limit[static_cast<size_t>(v + 384)]; }

constexpr bool sums_fit_range_limit() {
    for (int32_t c = 0; c < 256; ++c) {
        for (const int32_t term : {tables.cr_to_r[c], tables.cb_to_b[c]}) {
            if (term < -384 || term + 255 > 639) return false;
        }
        for (int32_t d = 0; d < 256; ++d) {
            const int32_t g = (tables.cb_to_g[c] + tables.cr_to_g[d]) >> 16;
            if (g < -384 || g + 255 > 639) return false;
        }
    }
    return true;
}
static_assert(sums_fit_range_limit());

struct Rgb {
    uint32_t r, g, b;
};

inline Rgb ycc_to_rgb(uint32_t y, uint32_t cb, uint32_t cr) {
    const auto yy = static_cast<int32_t>(y);
    return {clamp255(yy + tables.cr_to_r[cr]), clamp255(yy + ((tables.cb_to_g[cb] + tables.cr_to_g[cr]) >> 16)),
            clamp255(yy + tables.cb_to_b[cb])};
}

inline uint32_t pack(uint32_t r, uint32_t g, uint32_t b) { return 0xFF000000u | (r << 16) | (g << 8) | b; }

// A stored 255 means no ink.
inline uint32_t ink(uint32_t c, uint32_t k) { return (c * k + 127) / 255; }

// Two output samples for every input column: 3/4 of the column and 1/4 of its
// left or right neighbour (the edges repeat), rounded by A and B and scaled
// down by K bits. The last pair's second sample is dropped when the width is odd.
template <int32_t A, int32_t B, int K>
void triangle_across(const int32_t* s, uint32_t w, uint32_t width, uint8_t* out) {
    if (w == 1) {
        out[0] = static_cast<uint8_t>((4 * s[0] + A) >> K);
        if (width > 1) out[1] = static_cast<uint8_t>((4 * s[0] + B) >> K);
        return;
    }
    out[0] = static_cast<uint8_t>((4 * s[0] + A) >> K);
    out[1] = static_cast<uint8_t>((3 * s[0] + s[1] + B) >> K);
    for (uint32_t x = 1; x + 1 < w; ++x) {
        const int32_t here = 3 * s[x];
        out[2 * x] = static_cast<uint8_t>((here + s[x - 1] + A) >> K);
        out[2 * x + 1] = static_cast<uint8_t>((here + s[x + 1] + B) >> K);
    }
    const uint32_t x = w - 1;
    out[2 * x] = static_cast<uint8_t>((3 * s[x] + s[x - 1] + A) >> K);
    if (2 * x + 1 < width) out[2 * x + 1] = static_cast<uint8_t>((4 * s[x] + B) >> K);
}

// The portable vector code, in the four 32-bit lanes of core/base/vec.hpp
// (NEON on arm64, SSE2 on x86). Sixteen bytes are loaded as four lanes of
// four: byte j of every lane, (v >> 8j) & 0xFF, holds samples j, 4 + j,
// 8 + j and 12 + j, and a 4x4 transposition puts the results back in order.
using vec::I4;
using vec::U4;

inline void transpose(U4& a, U4& b, U4& c, U4& d) {
    vec::F4 fa = (vec::F4)a, fb = (vec::F4)b, fc = (vec::F4)c, fd = (vec::F4)d;
    vec::transpose(fa, fb, fc, fd);
    a = (U4)fa, b = (U4)fb, c = (U4)fc, d = (U4)fd;
}

inline I4 byte_lanes(U4 v, int j) { return (I4)((v >> (8 * j)) & 0xFFu); }

inline I4 load_i4(const int32_t* p) { return (I4)vec::load_u4(p); }

// triangle_across() eight columns at a time; the edge columns and what is
// left at the end go the plain way.
template <int32_t A, int32_t B, int K>
void triangle_across_vec(const int32_t* s, uint32_t w, uint32_t width, uint8_t* out) {
    if (w < 10) return triangle_across<A, B, K>(s, w, width, out);
    out[0] = static_cast<uint8_t>((4 * s[0] + A) >> K);
    out[1] = static_cast<uint8_t>((3 * s[0] + s[1] + B) >> K);
    uint32_t x = 1;
    for (; x + 9 <= w; x += 8) {
        I4 pair[2];
        for (int h = 0; h < 2; ++h) {
            const int32_t* c = s + x + 4 * h;
            const I4 here = load_i4(c) * 3;
            const I4 even = (here + load_i4(c - 1) + A) >> K;
            const I4 odd = (here + load_i4(c + 1) + B) >> K;
            pair[h] = even | odd << 8;  // out[2x], out[2x + 1] of each column
        }
        const I4 words = __builtin_shufflevector(pair[0], pair[1], 0, 2, 4, 6) |
                         __builtin_shufflevector(pair[0], pair[1], 1, 3, 5, 7) << 16;
        vec::store(out + 2 * x, words);
    }
    for (; x + 1 < w; ++x) {
        const int32_t here = 3 * s[x];
        out[2 * x] = static_cast<uint8_t>((here + s[x - 1] + A) >> K);
        out[2 * x + 1] = static_cast<uint8_t>((here + s[x + 1] + B) >> K);
    }
    out[2 * x] = static_cast<uint8_t>((3 * s[x] + s[x - 1] + A) >> K);
    if (2 * x + 1 < width) out[2 * x + 1] = static_cast<uint8_t>((4 * s[x] + B) >> K);
}

// 3 * near + far for each column, into the column sums.
void column_sums(const uint8_t* near, const uint8_t* far, int32_t* s, uint32_t w, bool vec) {
    uint32_t x = 0;
    if (vec) {
        for (; x + 16 <= w; x += 16) {
            const U4 n = vec::load_u4(near + x), f = vec::load_u4(far + x);
            U4 sum[4];
            for (int j = 0; j < 4; ++j) sum[j] = (U4)(byte_lanes(n, j) * 3 + byte_lanes(f, j));
            transpose(sum[0], sum[1], sum[2], sum[3]);
            for (int k = 0; k < 4; ++k) vec::store(s + x + 4 * k, sum[k]);
        }
    }
    for (; x < w; ++x) s[x] = 3 * near[x] + far[x];
}

// The colour tables' terms worked out in lanes: the same products, roundings
// and arithmetic shifts, and the clamp.
void ycc_to_pixels_vec(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint32_t* out, uint32_t n) {
    uint32_t x = 0;
    const auto limit = [](I4 v) {
        v = v < 0 ? 0 : v;
        return (U4)(v > 255 ? 255 : v);
    };
    for (; x + 16 <= n; x += 16) {
        const U4 y16 = vec::load_u4(y + x), cb16 = vec::load_u4(cb + x), cr16 = vec::load_u4(cr + x);
        U4 px[4];
        for (int j = 0; j < 4; ++j) {
            const I4 yy = byte_lanes(y16, j);
            const I4 b = byte_lanes(cb16, j) - 128;
            const I4 r = byte_lanes(cr16, j) - 128;
            const I4 rr = (r * 91881 + 32768) >> 16;
            const I4 bb = (b * 116130 + 32768) >> 16;
            const I4 gg = (b * -22554 + (r * -46802 + 32768)) >> 16;
            px[j] = 0xFF000000u | limit(yy + rr) << 16 | limit(yy + gg) << 8 | limit(yy + bb);
        }
        transpose(px[0], px[1], px[2], px[3]);
        for (int k = 0; k < 4; ++k) vec::store(out + x + 4 * k, px[k]);
    }
    ycc_to_pixels_plain(y + x, cb + x, cr + x, out + x, n - x);
}

// Row y of one component at the full picture width, in `out` (or a pointer
// straight into the plane when the component is not subsampled).
const uint8_t* upsample_row(ComponentPlane& p, uint32_t y, uint32_t width, uint8_t* out) {
    if (p.h == p.h_max && p.v == p.v_max) return p.row(std::min(p.height - 1, y));

    const uint32_t w = p.width;
    const uint32_t n = std::min(p.height - 1, static_cast<uint32_t>(uint64_t{y} * p.v / p.v_max));
    int32_t* s = p.column_sums.data();
    const bool vec = cpu::isa_allows(cpu::Isa::Baseline);
    if (p.v_double) {
        const uint32_t f = (y & 1) != 0 ? std::min(p.height - 1, n + 1) : (n == 0 ? 0 : n - 1);
        column_sums(p.row(n), p.row(f), s, w, vec);
    } else {
        const uint8_t* near = p.row(n);
        for (uint32_t x = 0; x < w; ++x) s[x] = near[x];
    }

    if (p.h_double) {
        if (p.v_double) {
            (vec ? triangle_across_vec<8, 7, 4> : triangle_across<8, 7, 4>)(s, w, width, out);
        } else {
            (vec ? triangle_across_vec<1, 2, 2> : triangle_across<1, 2, 2>)(s, w, width, out);
        }
        return out;
    }
    if (p.v_double) {
        const int32_t bias = (y & 1) != 0 ? 2 : 1;
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t src = std::min(w - 1, static_cast<uint32_t>(uint64_t{x} * p.h / p.h_max));
            out[x] = static_cast<uint8_t>((s[src] + bias) >> 2);
        }
        return out;
    }
    for (uint32_t x = 0; x < width; ++x) {
        const uint32_t src = std::min(w - 1, static_cast<uint32_t>(uint64_t{x} * p.h / p.h_max));
        out[x] = static_cast<uint8_t>(s[src]);
    }
    return out;
}

#if VORLANTA_X86
// Eight samples widened to 32-bit lanes.
__attribute__((target("avx2"))) inline __m256i load8(const uint8_t* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// The colour tables' terms worked out in 32-bit lanes: the same products,
// roundings and arithmetic shifts, and the clamp by saturation.
__attribute__((target("avx2"))) void ycc_to_pixels_avx2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                                                        uint32_t* out, uint32_t n) {
    uint32_t x = 0;
    const __m256i k128 = _mm256_set1_epi32(128), half = _mm256_set1_epi32(32768);
    const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi32(255);
    const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const auto limit = [&](__m256i v) __attribute__((target("avx2"))) {
        return _mm256_min_epi32(_mm256_max_epi32(v, zero), top);
    };
    for (; x + 8 <= n; x += 8) {
        const __m256i yy = load8(y + x);
        const __m256i b = _mm256_sub_epi32(load8(cb + x), k128);
        const __m256i r = _mm256_sub_epi32(load8(cr + x), k128);
        const __m256i rr = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(r, _mm256_set1_epi32(91881)), half), 16);
        const __m256i bb = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(b, _mm256_set1_epi32(116130)), half), 16);
        const __m256i gg = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_mullo_epi32(b, _mm256_set1_epi32(-22554)),
                             _mm256_add_epi32(_mm256_mullo_epi32(r, _mm256_set1_epi32(-46802)), half)),
            16);
        const __m256i px = _mm256_or_si256(
            _mm256_or_si256(opaque, _mm256_slli_epi32(limit(_mm256_add_epi32(yy, rr)), 16)),
            _mm256_or_si256(_mm256_slli_epi32(limit(_mm256_add_epi32(yy, gg)), 8), limit(_mm256_add_epi32(yy, bb))));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), px);
    }
    ycc_to_pixels_plain(y + x, cb + x, cr + x, out + x, n - x);
}
#endif

}  // namespace

void ycc_to_pixels_plain(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint32_t* out, uint32_t n) {
    for (uint32_t x = 0; x < n; ++x) {
        const Rgb rgb = ycc_to_rgb(y[x], cb[x], cr[x]);
        out[x] = pack(rgb.r, rgb.g, rgb.b);
    }
}

void ycc_to_pixels(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint32_t* out, uint32_t n) {
#if VORLANTA_X86
    if (cpu::features().avx2) return ycc_to_pixels_avx2(y, cb, cr, out, n);
#endif
    if (cpu::isa_allows(cpu::Isa::Baseline)) return ycc_to_pixels_vec(y, cb, cr, out, n);
    ycc_to_pixels_plain(y, cb, cr, out, n);
}

Image convert_planes(std::vector<ComponentPlane>& planes, ColorKind kind, uint32_t width, uint32_t height) {
    Image img = Image::create(width, height);
    // Every pixel is written once, top to bottom, straight after this.
    page_hint::prefer_large_pages(img.pixels.data(), img.pixels.size() * sizeof(uint32_t));
    const size_t count = planes.size();
    std::vector<uint8_t> row_buffers(count * width);
    for (ComponentPlane& p : planes) {
        p.column_sums.assign(p.width, 0);
        p.samples.assign(p.stride * ComponentPlane::ring_rows, 0);
        p.rows_made = 0;
    }

    std::array<const uint8_t*, 4> c{};
    for (uint32_t y = 0; y < height; ++y) {
        for (size_t i = 0; i < count; ++i) c[i] = upsample_row(planes[i], y, width, row_buffers.data() + i * width);
        uint32_t* out = img.pixels.data() + static_cast<size_t>(y) * width;
        switch (kind) {
            case ColorKind::Grey:
                for (uint32_t x = 0; x < width; ++x) out[x] = 0xFF000000u + c[0][x] * 0x010101u;
                break;
            case ColorKind::Rgb:
                for (uint32_t x = 0; x < width; ++x) out[x] = pack(c[0][x], c[1][x], c[2][x]);
                break;
            case ColorKind::YCbCr: ycc_to_pixels(c[0], c[1], c[2], out, width); break;
            case ColorKind::Cmyk:
                for (uint32_t x = 0; x < width; ++x) {
                    const uint32_t k = c[3][x];
                    out[x] = pack(ink(c[0][x], k), ink(c[1][x], k), ink(c[2][x], k));
                }
                break;
            case ColorKind::Ycck:
                for (uint32_t x = 0; x < width; ++x) {
                    const Rgb rgb = ycc_to_rgb(c[0][x], c[1][x], c[2][x]);
                    const uint32_t k = c[3][x];
                    out[x] = pack(ink(255 - rgb.r, k), ink(255 - rgb.g, k), ink(255 - rgb.b, k));
                }
                break;
        }
    }
    return img;
}

Image apply_orientation(Image img, uint8_t orientation) {
    if (orientation < 2 || orientation > 8) return img;
    const uint32_t w = img.width;
    const uint32_t h = img.height;
    const bool swap = orientation >= 5;
    Image out = Image::create(swap ? h : w, swap ? w : h);
    const uint32_t ow = out.width;
    const uint32_t* src = img.pixels.data();
    for (uint32_t i = 0; i < out.height; ++i) {
        uint32_t* row = out.pixels.data() + static_cast<size_t>(i) * ow;
        for (uint32_t j = 0; j < ow; ++j) {
            uint32_t x = 0;
            uint32_t y = 0;
            switch (orientation) {
                case 2: x = w - 1 - j, y = i; break;
                case 3: x = w - 1 - j, y = h - 1 - i; break;
                case 4: x = j, y = h - 1 - i; break;
                case 5: x = i, y = j; break;
                case 6: x = i, y = h - 1 - j; break;
                case 7: x = w - 1 - i, y = h - 1 - j; break;
                default: x = w - 1 - i, y = j; break;  // 8
            }
            row[j] = src[static_cast<size_t>(y) * w + x];
        }
    }
    return out;
}

}  // namespace jpeg_post
