#include "core/codec/jpeg_post.hpp"

#include <algorithm>
#include <array>

#include "core/base/cpu.hpp"
#include "core/base/vec.hpp"
#include "core/base/page_hint.hpp"
#include "core/codec/jpeg_decode_lanes.hpp"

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

// 3 * near + far for each column, into the column sums.
void column_sums(const uint8_t* near, const uint8_t* far, int32_t* s, uint32_t w) {
    for (uint32_t x = 0; x < w; ++x) s[x] = 3 * near[x] + far[x];
}

// The colour tables' terms in 16-bit lanes, each split so that its constant
// fits in 16 bits: r·91881 = r·2^16 + r·26345, b·116130 = b·2^17 − b·14942
// and r·−46802 = −r·2^16 + r·18734. The whole multiples of 2^16 come out of
// the shift unchanged, and a multiply-add of 16-bit pairs gives the rest,
// its rounding term included as a second pair member, exactly.
namespace ycc16 {
constexpr int16_t to_r[2] = {26345, 16384}, to_b[2] = {-14942, 16384}, to_g[2] = {-22554, 18734};
}  // namespace ycc16

using jpeg_lanes::S8;

inline S8 widen(const uint8_t* p) { return __builtin_convertvector(vec::load<vec::U8x8>(p), S8); }

inline S8 clamp_byte(S8 v) {
    v = v < 0 ? 0 : v;
    return v > 255 ? 255 : v;
}

void ycc_to_pixels_vec(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint32_t* out, uint32_t n) {
    using jpeg_lanes::madd;
    using jpeg_lanes::narrow;
    using jpeg_lanes::pair;
    uint32_t x = 0;
    const S8 two = S8{} + 2;
    for (; x + 8 <= n; x += 8) {
        const S8 yy = widen(y + x), b = widen(cb + x) - 128, r = widen(cr + x) - 128;
        const S8 red = clamp_byte(yy + r + narrow(madd(pair(r, two), ycc16::to_r) >> 16));
        const S8 green = clamp_byte(yy - r + narrow((madd(pair(b, r), ycc16::to_g) + 32768) >> 16));
        const S8 blue = clamp_byte(yy + b + b + narrow(madd(pair(b, two), ycc16::to_b) >> 16));
        // Words (B, G) and (R, 0xFF) interleaved: the pixels' bytes in memory order.
        const S8 bg = (S8)((vec::U16x8)blue | (vec::U16x8)green << 8);
        const S8 ra = (S8)((vec::U16x8)red | 0xFF00u);
        vec::store(out + x, __builtin_shufflevector(bg, ra, 0, 8, 1, 9, 2, 10, 3, 11));
        vec::store(out + x + 4, __builtin_shufflevector(bg, ra, 4, 12, 5, 13, 6, 14, 7, 15));
    }
    ycc_to_pixels_plain(y + x, cb + x, cr + x, out + x, n - x);
}

// The columns of triangle_rows_vec() and triangle_rows_avx2() their vectors
// do not make: the first, and those from x on to the end of the row.
template <bool Down>
struct TriangleEdges {
    static constexpr int32_t A = Down ? 8 : 1, B = Down ? 7 : 2, K = Down ? 4 : 2;
    const uint8_t* near;
    const uint8_t* far;

    int32_t sum(uint32_t x) const { return Down ? 3 * near[x] + far[x] : near[x]; }
    void first(uint8_t* out) const {
        out[0] = static_cast<uint8_t>((4 * sum(0) + A) >> K);
        out[1] = static_cast<uint8_t>((3 * sum(0) + sum(1) + B) >> K);
    }
    void rest(uint32_t x, uint32_t w, uint32_t width, uint8_t* out) const {
        for (; x + 1 < w; ++x) {
            const int32_t here = 3 * sum(x);
            out[2 * x] = static_cast<uint8_t>((here + sum(x - 1) + A) >> K);
            out[2 * x + 1] = static_cast<uint8_t>((here + sum(x + 1) + B) >> K);
        }
        out[2 * x] = static_cast<uint8_t>((3 * sum(x) + sum(x - 1) + A) >> K);
        if (2 * x + 1 < width) out[2 * x + 1] = static_cast<uint8_t>((4 * sum(x) + B) >> K);
    }
};

// The factor-2 triangle filter across (after the one down when Down) straight
// from the sample rows, eight columns at a time in 16-bit lanes: every sum
// stays below 2^13. Needs w >= 10; the edge columns go the plain way.
template <bool Down>
void triangle_rows_vec(const uint8_t* near, const uint8_t* far, uint32_t w, uint32_t width, uint8_t* out) {
    using Edges = TriangleEdges<Down>;
    constexpr int32_t A = Edges::A, B = Edges::B, K = Edges::K;
    const Edges edges{near, far};
    const auto sums = [&](uint32_t x) {
        if constexpr (Down) {
            return widen(near + x) * 3 + widen(far + x);
        } else {
            return widen(near + x);
        }
    };
    edges.first(out);
    uint32_t x = 1;
    for (; x + 9 <= w; x += 8) {
        const S8 here = sums(x) * 3;
        const S8 even = (here + sums(x - 1) + A) >> K;
        const S8 odd = (here + sums(x + 1) + B) >> K;
        vec::store(out + 2 * x, (vec::U16x8)even | (vec::U16x8)odd << 8);
    }
    edges.rest(x, w, width, out);
}

#if VORLANTA_X86
// triangle_rows_vec() sixteen columns at a time.
template <bool Down>
__attribute__((target("avx2"))) void triangle_rows_avx2(const uint8_t* near, const uint8_t* far, uint32_t w,
                                                        uint32_t width, uint8_t* out) {
    using Edges = TriangleEdges<Down>;
    constexpr int32_t A = Edges::A, B = Edges::B, K = Edges::K;
    const Edges edges{near, far};
    edges.first(out);
    uint32_t x = 1;
    const __m256i a = _mm256_set1_epi16(A), b = _mm256_set1_epi16(B);
    for (; x + 17 <= w; x += 16) {
        __m256i s[3];  // columns x - 1, x, x + 1 on
        for (int i = 0; i < 3; ++i) {
            const __m256i n = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(near + x - 1 + i)));
            if constexpr (Down) {
                const __m256i f = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(far + x - 1 + i)));
                s[i] = _mm256_add_epi16(_mm256_add_epi16(n, _mm256_add_epi16(n, n)), f);
            } else {
                s[i] = n;
            }
        }
        const __m256i here = _mm256_add_epi16(s[1], _mm256_add_epi16(s[1], s[1]));
        const __m256i even = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(here, s[0]), a), K);
        const __m256i odd = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(here, s[2]), b), K);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * x), _mm256_or_si256(even, _mm256_slli_epi16(odd, 8)));
    }
    edges.rest(x, w, width, out);
}
#endif

// Row y of one component at the full picture width, in `out` (or a pointer
// straight into the plane when the component is not subsampled).
const uint8_t* upsample_row(ComponentPlane& p, uint32_t y, uint32_t width, uint8_t* out) {
    if (p.h == p.h_max && p.v == p.v_max) return p.row(std::min(p.height - 1, y));

    const uint32_t w = p.width;
    const uint32_t n = std::min(p.height - 1, static_cast<uint32_t>(uint64_t{y} * p.v / p.v_max));
    // The filter down takes the next row on odd output rows and the one before on even ones.
    const uint32_t f = !p.v_double ? n : (y & 1) != 0 ? std::min(p.height - 1, n + 1) : (n == 0 ? 0 : n - 1);
    const uint8_t* near = p.row(n);
    const uint8_t* far = p.row(f);
    if (p.h_double && w >= 10 && cpu::isa_allows(cpu::Isa::Baseline)) {
#if VORLANTA_X86
        if (cpu::features().avx2) {
            (p.v_double ? triangle_rows_avx2<true> : triangle_rows_avx2<false>)(near, far, w, width, out);
            return out;
        }
#endif
        (p.v_double ? triangle_rows_vec<true> : triangle_rows_vec<false>)(near, far, w, width, out);
        return out;
    }
    int32_t* s = p.column_sums.data();
    if (p.v_double) {
        column_sums(near, far, s, w);
    } else {
        for (uint32_t x = 0; x < w; ++x) s[x] = near[x];
    }

    if (p.h_double) {
        if (p.v_double) {
            triangle_across<8, 7, 4>(s, w, width, out);
        } else {
            triangle_across<1, 2, 2>(s, w, width, out);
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
// Sixteen samples widened to 16-bit lanes.
__attribute__((target("avx2"))) inline __m256i load16(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// ycc_to_pixels_vec() sixteen pixels at a time.
__attribute__((target("avx2"))) void ycc_to_pixels_avx2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                                                        uint32_t* out, uint32_t n) {
    const auto pair_const = [](const int16_t (&k)[2]) {
        return static_cast<int32_t>(static_cast<uint16_t>(k[0]) | static_cast<uint32_t>(static_cast<uint16_t>(k[1])) << 16);
    };
    const __m256i to_r = _mm256_set1_epi32(pair_const(ycc16::to_r)), to_b = _mm256_set1_epi32(pair_const(ycc16::to_b));
    const __m256i to_g = _mm256_set1_epi32(pair_const(ycc16::to_g)), half = _mm256_set1_epi32(32768);
    const __m256i k128 = _mm256_set1_epi16(128), two = _mm256_set1_epi16(2), opaque = _mm256_set1_epi16(255);
    uint32_t x = 0;
    for (; x + 16 <= n; x += 16) {
        const __m256i yy = load16(y + x);
        const __m256i b = _mm256_sub_epi16(load16(cb + x), k128), r = _mm256_sub_epi16(load16(cr + x), k128);
        // Lanes 0-3 and 8-11 in the first half of each pair, 4-7 and 12-15 in
        // the second; the packs put them back in order.
        const __m256i rr = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(r, two), to_r), 16),
                                              _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(r, two), to_r), 16));
        const __m256i bb = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(b, two), to_b), 16),
                                              _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(b, two), to_b), 16));
        const __m256i gg = _mm256_packs_epi32(
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(b, r), to_g), half), 16),
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(b, r), to_g), half), 16));
        const __m256i red = _mm256_add_epi16(_mm256_add_epi16(yy, r), rr);
        const __m256i green = _mm256_add_epi16(_mm256_sub_epi16(yy, r), gg);
        const __m256i blue = _mm256_add_epi16(_mm256_add_epi16(yy, _mm256_add_epi16(b, b)), bb);
        // Saturating packs clamp as clamp255() does: (B, R) and (G, 0xFF) bytes,
        // then interleaved into the pixels' byte order.
        const __m256i br = _mm256_packus_epi16(blue, red), ga = _mm256_packus_epi16(green, opaque);
        const __m256i bg = _mm256_unpacklo_epi8(br, ga), ra = _mm256_unpackhi_epi8(br, ga);
        const __m256i p0 = _mm256_unpacklo_epi16(bg, ra), p1 = _mm256_unpackhi_epi16(bg, ra);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_permute2x128_si256(p0, p1, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x + 8), _mm256_permute2x128_si256(p0, p1, 0x31));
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
