#include "core/raster/shadow.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "core/base/cpu.hpp"
#include "core/base/vec.hpp"
#include "core/raster/canvas.hpp"
#include "core/raster/premul.hpp"
#include "core/raster/thread_scratch.hpp"
#include "core/raster/vector_isa.hpp"

#if VORLANTA_X86
#include <immintrin.h>
#endif

namespace shadow {
// Internal pieces, also used by the Canvas operations below.
namespace {

using raster::V4;

struct ShadowMask {
    int32_t w = 0;
    int32_t h = 0;
    uint32_t radius_bits = 0;
    uint32_t blur = 0;
    Color color = 0;
    Image mask;
};

struct ShadowCache {
    std::vector<ShadowMask> masks;  // most recently used first
    size_t built = 0;
};

using Cache = raster::ThreadScratch<ShadowCache>;

// Reflects j into 0 … m−1 with the edge value repeated (−1 → 0, m → m−1),
// for any distance outside.
inline size_t mirror(int64_t j, int64_t m) {
    if (j >= 0 && j < m) return static_cast<size_t>(j);
    const int64_t period = 2 * m;
    int64_t k = j % period;
    if (k < 0) k += period;
    if (k >= m) k = period - 1 - k;
    return static_cast<size_t>(k);
}

// One box pass of window 2r + 1 along a line of m values, as a running sum.
void box_line(const V4* in, V4* out, int64_t m, int64_t r) {
    const float inv = 1.0f / static_cast<float>(2 * r + 1);
    V4 s{};
    for (int64_t j = -r; j <= r; ++j) s += in[mirror(j, m)];
    for (int64_t i = 0; i < m; ++i) {
        out[i] = s * inv;
        s += in[mirror(i + r + 1, m)];
        s -= in[mirror(i - r, m)];
    }
}

// Columns are blurred a strip at a time, all three passes while the strip is
// in cache; each column still sums its values in the same order.
constexpr size_t kStrip = 16;

// One box pass down the n columns of a strip of h rows: whole strip rows are
// added and removed. In rows are in_stride apart, out rows n.
void box_strip(const V4* in, size_t in_stride, V4* out, size_t n, int64_t h, int64_t r) {
    const float inv = 1.0f / static_cast<float>(2 * r + 1);
    V4 sums[kStrip] = {};
    for (int64_t j = -r; j <= r; ++j) {
        const V4* row = in + mirror(j, h) * in_stride;
        for (size_t x = 0; x < n; ++x) sums[x] += row[x];
    }
    for (int64_t i = 0; i < h; ++i) {
        V4* dst = out + static_cast<size_t>(i) * n;
        const V4* plus = in + mirror(i + r + 1, h) * in_stride;
        const V4* minus = in + mirror(i - r, h) * in_stride;
        for (size_t x = 0; x < n; ++x) {
            dst[x] = sums[x] * inv;
            sums[x] += plus[x];
            sums[x] -= minus[x];
        }
    }
}

#if VORLANTA_X86
// Pixels 2p and 2p + 1 of a row.
__attribute__((target("avx2"))) inline __m256 at(const V4* row, size_t p) {
    return _mm256_loadu_ps(reinterpret_cast<const float*>(row + 2 * p));
}

// box_strip() two pixels to a register.
__attribute__((target("avx2"))) void box_strip_avx2(const V4* in, size_t in_stride, V4* out, size_t n, int64_t h,
                                                    int64_t r) {
    const float inv = 1.0f / static_cast<float>(2 * r + 1);
    const __m256 inv8 = _mm256_set1_ps(inv);
    const size_t pairs = n / 2;
    __m256 sums[kStrip / 2];
    for (size_t p = 0; p < pairs; ++p) sums[p] = _mm256_setzero_ps();
    V4 last{};  // an odd last column
    for (int64_t j = -r; j <= r; ++j) {
        const V4* row = in + mirror(j, h) * in_stride;
        for (size_t p = 0; p < pairs; ++p) sums[p] = _mm256_add_ps(sums[p], at(row, p));
        if (n & 1) last += row[n - 1];
    }
    for (int64_t i = 0; i < h; ++i) {
        V4* dst = out + static_cast<size_t>(i) * n;
        const V4* plus = in + mirror(i + r + 1, h) * in_stride;
        const V4* minus = in + mirror(i - r, h) * in_stride;
        for (size_t p = 0; p < pairs; ++p) {
            _mm256_storeu_ps(reinterpret_cast<float*>(dst + 2 * p), _mm256_mul_ps(sums[p], inv8));
            sums[p] = _mm256_add_ps(sums[p], at(plus, p));
            sums[p] = _mm256_sub_ps(sums[p], at(minus, p));
        }
        if (n & 1) {
            dst[n - 1] = last * inv;
            last += plus[n - 1];
            last -= minus[n - 1];
        }
    }
}
#endif

// Blurs the w × h pixels of img starting at (x0, y0) in place; pixels
// outside that area are never read.
void blur_pixels(Image& img, size_t x0, size_t y0, size_t w, size_t h, uint32_t radius) {
    const int64_t r = radius - radius / 2;
    std::unique_ptr<V4[]> rows(new V4[w * h]);
    std::vector<V4> line(w), line2(w);
    for (size_t y = 0; y < h; ++y) {
        V4* out = rows.get() + y * w;
        raster::premul_run(img.pixels.data() + (y0 + y) * img.width + x0, line.data(), w);
        box_line(line.data(), line2.data(), static_cast<int64_t>(w), r);
        box_line(line2.data(), line.data(), static_cast<int64_t>(w), r);
        box_line(line.data(), out, static_cast<int64_t>(w), r);
    }
    auto strip = box_strip;
#if VORLANTA_X86
    if (raster::isa_allows(raster::Isa::Avx2)) strip = box_strip_avx2;
#endif
    std::vector<V4> a(kStrip * h), b(kStrip * h);
    for (size_t xs = 0; xs < w; xs += kStrip) {
        const size_t n = std::min(kStrip, w - xs);
        strip(rows.get() + xs, w, a.data(), n, static_cast<int64_t>(h), r);
        strip(a.data(), n, b.data(), n, static_cast<int64_t>(h), r);
        strip(b.data(), n, a.data(), n, static_cast<int64_t>(h), r);
        for (size_t y = 0; y < h; ++y)
            raster::from_premul_run(a.data() + y * n, img.pixels.data() + (y0 + y) * img.width + x0 + xs, n);
    }
}

// Blends n mask pixels over n pixels as blend_pixel does at full coverage;
// transparent mask pixels leave theirs alone.
void blend_mask_run_plain(uint32_t* dst, const uint32_t* mask, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (mask[i] >> 24) cover::blend_pixel(dst[i], mask[i], BlendMode::Normal, 1.0f);
}

// blend_mask_run_plain() four pixels at a time in the portable vector types,
// as the AVX2 loop below explains.
inline vec::U16x8 blend_pairs_vec(vec::U16x8 ms, vec::U16x8 ds, vec::U16x8 a2, vec::U16x8 keep2) {
    const vec::U16x8 t = a2 * ms + keep2 * ds + static_cast<uint16_t>(127);
    return (t + static_cast<uint16_t>(1) + (t >> 8)) >> 8;
}

void blend_mask_run_vec(uint32_t* dst, const uint32_t* mask, size_t n) {
    using vec::U4, vec::I4, vec::U16x8;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const U4 m = vec::load_u4(mask + i);
        const U4 a = m >> 24;
        const I4 untouched = a == 0u;
        if (vec::all(untouched)) continue;
        const U4 d = vec::load_u4(dst + i);
        if (!vec::all(untouched | ((d >> 24) == 255u) | (a == 255u))) {
            blend_mask_run_plain(dst + i, mask + i, 4);
            continue;
        }
        const auto a2 = std::bit_cast<U16x8>(a | a << 16);
        const U16x8 keep2 = static_cast<uint16_t>(255) - a2;
        const auto rb = std::bit_cast<U4>(
            blend_pairs_vec(std::bit_cast<U16x8>(m & 0x00FF00FFu), std::bit_cast<U16x8>(d & 0x00FF00FFu), a2, keep2));
        const auto g = std::bit_cast<U4>(
            blend_pairs_vec(std::bit_cast<U16x8>(m >> 8 & 0xFFu), std::bit_cast<U16x8>(d >> 8 & 0xFFu), a2, keep2));
        const U4 px = 0xFF000000u | rb | g << 8;
        const U4 keep_old = std::bit_cast<U4>(untouched);
        vec::store(dst + i, (px & ~keep_old) | (d & keep_old));
    }
    blend_mask_run_plain(dst + i, mask + i, n - i);
}

#if VORLANTA_X86
// blend_mask_run_plain() eight pixels at a time where every pixel that the
// mask touches is opaque, which is all of them over a painted window: there
// blend_pixel takes the mask's alpha a as it is and gives each channel
// (a·s + (255 − a)·d + 127) / 255, which stays below 65535, where the
// division by 255 is exactly (t + 1 + (t >> 8)) >> 8. A fully opaque mask
// pixel gives s that way too. Other groups go the plain way.
// The sums are worked in 16-bit lanes, red and blue of a pixel sharing a
// 32-bit lane and green (with nothing beside it) in another: every sum and
// the division's terms stay below 65536.
__attribute__((target("avx2"))) inline __m256i blend_pairs(__m256i ms, __m256i ds, __m256i a2, __m256i keep2) {
    const __m256i t = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(a2, ms), _mm256_mullo_epi16(keep2, ds)),
                                       _mm256_set1_epi16(127));
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(t, _mm256_set1_epi16(1)), _mm256_srli_epi16(t, 8)), 8);
}

__attribute__((target("avx2"))) void blend_mask_run_avx2(uint32_t* dst, const uint32_t* mask, size_t n) {
    const __m256i full = _mm256_set1_epi32(255), zero = _mm256_setzero_si256();
    const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const __m256i pair = _mm256_set1_epi32(0x00FF00FF), byte = _mm256_set1_epi32(0xFF);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask + i));
        const __m256i a = _mm256_srli_epi32(m, 24);
        const __m256i untouched = _mm256_cmpeq_epi32(a, zero);
        if (_mm256_movemask_epi8(untouched) == -1) continue;
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
        // Lanes that need the other cases: a partly transparent pixel under a
        // partly transparent mask pixel.
        const __m256i plain_d = _mm256_cmpeq_epi32(_mm256_srli_epi32(d, 24), full);
        const __m256i plain_a = _mm256_cmpeq_epi32(a, full);
        const __m256i easy = _mm256_or_si256(_mm256_or_si256(untouched, plain_d), plain_a);
        if (_mm256_movemask_epi8(easy) != -1) {
            blend_mask_run_plain(dst + i, mask + i, 8);
            continue;
        }
        const __m256i a2 = _mm256_or_si256(a, _mm256_slli_epi32(a, 16));
        const __m256i keep2 = _mm256_sub_epi16(_mm256_set1_epi16(255), a2);
        const __m256i rb = blend_pairs(_mm256_and_si256(m, pair), _mm256_and_si256(d, pair), a2, keep2);
        const __m256i g = blend_pairs(_mm256_and_si256(_mm256_srli_epi32(m, 8), byte),
                                      _mm256_and_si256(_mm256_srli_epi32(d, 8), byte), a2, keep2);
        const __m256i px = _mm256_or_si256(_mm256_or_si256(opaque, rb), _mm256_slli_epi32(g, 8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_blendv_epi8(px, d, untouched));
    }
    blend_mask_run_plain(dst + i, mask + i, n - i);
}

// GCC 12's AVX-512 shift intrinsics start from an undefined register, which
// its own warnings then take for an uninitialised read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)  // a GCC-only warning
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
__attribute__((target("avx512f,avx512bw"))) inline __m512i blend_pairs512(__m512i ms, __m512i ds, __m512i a2,
                                                                          __m512i keep2) {
    const __m512i t = _mm512_add_epi16(_mm512_add_epi16(_mm512_mullo_epi16(a2, ms), _mm512_mullo_epi16(keep2, ds)),
                                       _mm512_set1_epi16(127));
    return _mm512_srli_epi16(_mm512_add_epi16(_mm512_add_epi16(t, _mm512_set1_epi16(1)), _mm512_srli_epi16(t, 8)), 8);
}

// blend_mask_run_avx2() sixteen pixels at a time.
__attribute__((target("avx512f,avx512bw"))) void blend_mask_run_avx512(uint32_t* dst, const uint32_t* mask, size_t n) {
    const __m512i full = _mm512_set1_epi32(255), zero = _mm512_setzero_si512();
    const __m512i opaque = _mm512_set1_epi32(static_cast<int>(0xFF000000u));
    const __m512i pair = _mm512_set1_epi32(0x00FF00FF), byte = _mm512_set1_epi32(0xFF);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512i m = _mm512_loadu_si512(mask + i);
        const __m512i a = _mm512_srli_epi32(m, 24);
        const __mmask16 touched = _mm512_cmpneq_epi32_mask(a, zero);
        if (touched == 0) continue;
        const __m512i d = _mm512_loadu_si512(dst + i);
        const __mmask16 easy = static_cast<__mmask16>(~touched | _mm512_cmpeq_epi32_mask(_mm512_srli_epi32(d, 24), full) |
                                                      _mm512_cmpeq_epi32_mask(a, full));
        if (easy != 0xFFFF) {
            blend_mask_run_avx2(dst + i, mask + i, 16);
            continue;
        }
        const __m512i a2 = _mm512_or_si512(a, _mm512_slli_epi32(a, 16));
        const __m512i keep2 = _mm512_sub_epi16(_mm512_set1_epi16(255), a2);
        const __m512i rb = blend_pairs512(_mm512_and_si512(m, pair), _mm512_and_si512(d, pair), a2, keep2);
        const __m512i g = blend_pairs512(_mm512_and_si512(_mm512_srli_epi32(m, 8), byte),
                                         _mm512_and_si512(_mm512_srli_epi32(d, 8), byte), a2, keep2);
        const __m512i px = _mm512_or_si512(_mm512_or_si512(opaque, rb), _mm512_slli_epi32(g, 8));
        _mm512_mask_storeu_epi32(dst + i, touched, px);
    }
    blend_mask_run_avx2(dst + i, mask + i, n - i);
}
#pragma GCC diagnostic pop
#endif

void blend_mask_run(uint32_t* dst, const uint32_t* mask, size_t n) {
#if VORLANTA_X86
    if (raster::isa_allows(raster::Isa::Avx512)) return blend_mask_run_avx512(dst, mask, n);
    if (raster::isa_allows(raster::Isa::Avx2)) return blend_mask_run_avx2(dst, mask, n);
#endif
    if (raster::isa_allows(raster::Isa::Baseline)) return blend_mask_run_vec(dst, mask, n);
    blend_mask_run_plain(dst, mask, n);
}

// Keeps the longest run of leading masks within the budget: at most 8, at
// least 1, their pixels adding up to at most 4,194,304.
void trim(std::vector<ShadowMask>& masks) {
    size_t keep = 0, pixels = 0;
    while (keep < masks.size() && keep < kMaxMasks) {
        const size_t n = masks[keep].mask.pixels.size();
        if (keep > 0 && pixels + n > kMaxPixels) break;
        pixels += n;
        ++keep;
    }
    masks.resize(keep);
}

}  // namespace

CacheStats cache_stats() {
    auto cache = Cache::borrow("shadow cache");
    CacheStats s;
    s.masks = cache->masks.size();
    s.built = cache->built;
    for (const ShadowMask& m : cache->masks) s.pixels += m.mask.pixels.size();
    return s;
}

void clear_cache() { Cache::borrow("shadow cache")->masks.clear(); }

}  // namespace shadow

void Canvas::blur_rect(const Rect& rect, uint32_t radius) {
    const auto vis = visible_area();
    if (!vis || radius == 0) return;
    const int64_t x0 = std::max<int64_t>(vis->x0, rect.x), y0 = std::max<int64_t>(vis->y0, rect.y);
    const int64_t x1 = std::min<int64_t>(vis->x1, int64_t{rect.x} + rect.w);
    const int64_t y1 = std::min<int64_t>(vis->y1, int64_t{rect.y} + rect.h);
    if (x1 - x0 < 1 || y1 - y0 < 1) return;
    shadow::blur_pixels(image, static_cast<size_t>(x0 - origin.x), static_cast<size_t>(y0 - origin.y),
                        static_cast<size_t>(x1 - x0), static_cast<size_t>(y1 - y0), radius);
}

void Canvas::draw_shadow(const Rect& rect, uint32_t blur, Color color, float radius, std::optional<Rect> covered) {
    if (rect.w < 1 || rect.h < 1) return;
    const auto vis = visible_area();
    if (!vis) return;
    const int64_t k = 2 * int64_t{blur} + 2;
    const int64_t mw = rect.w + 2 * k, mh = rect.h + 2 * k;
    // A mask this large cannot be addressed as an Image; nothing sensible to draw.
    if (mw > INT32_MAX || mh > INT32_MAX) return;
    const int64_t mx = rect.x - k, my = rect.y - k;
    const int64_t vx0 = std::max<int64_t>(vis->x0, mx), vy0 = std::max<int64_t>(vis->y0, my);
    const int64_t vx1 = std::min<int64_t>(vis->x1, mx + mw), vy1 = std::min<int64_t>(vis->y1, my + mh);
    if (vx1 - vx0 < 1 || vy1 - vy0 < 1) return;

    auto cache = shadow::Cache::borrow("shadow cache");
    std::vector<shadow::ShadowMask>& masks = cache->masks;
    const uint32_t bits = std::bit_cast<uint32_t>(radius);
    const auto hit = std::find_if(masks.begin(), masks.end(), [&](const shadow::ShadowMask& m) {
        return m.w == rect.w && m.h == rect.h && m.radius_bits == bits && m.blur == blur && m.color == color;
    });
    if (hit != masks.end()) {
        std::rotate(masks.begin(), hit, hit + 1);
    } else {
        shadow::ShadowMask m{rect.w, rect.h, bits, blur, color,
                             Image::create(static_cast<uint32_t>(mw), static_cast<uint32_t>(mh))};
        const Path outline = Path::round_rect(static_cast<float>(k), static_cast<float>(k), static_cast<float>(rect.w),
                                              static_cast<float>(rect.h), radius);
        SpanTarget target = SpanTarget::make(m.mask, 0, 0, color, BlendMode::Normal);
        cover::rasterize(Path::flatten(outline, Transform::identity(), 0.1f),
                         ClipBox{0, 0, static_cast<int32_t>(mw), static_cast<int32_t>(mh)}, 0, 0, &target,
                         &Canvas::fill_span);
        Canvas{.image = m.mask}.blur_rect({0, 0, static_cast<int32_t>(mw), static_cast<int32_t>(mh)}, blur);
        masks.insert(masks.begin(), std::move(m));
        ++cache->built;
        shadow::trim(masks);
    }

    const Image& mask = masks.front().mask;
    // The covered columns of a row, cut to the visible ones; none when empty.
    int64_t cx0 = vx1, cx1 = vx1, cy0 = 0, cy1 = 0;
    if (covered && covered->w > 0 && covered->h > 0) {
        cx0 = std::clamp<int64_t>(covered->x, vx0, vx1);
        cx1 = std::clamp<int64_t>(int64_t{covered->x} + covered->w, cx0, vx1);
        cy0 = covered->y;
        cy1 = int64_t{covered->y} + covered->h;
    }
    for (int64_t py = vy0; py < vy1; ++py) {
        const uint32_t* src = mask.pixels.data() + static_cast<size_t>(py - my) * mask.width;
        uint32_t* dst = image.pixels.data() + static_cast<size_t>(py - origin.y) * image.width;
        const auto run = [&](int64_t from, int64_t to) {
            shadow::blend_mask_run(dst + (from - origin.x), src + (from - mx), static_cast<size_t>(to - from));
        };
        if (py >= cy0 && py < cy1 && cx1 > cx0) {
            run(vx0, cx0);
            run(cx1, vx1);
        } else {
            run(vx0, vx1);
        }
    }
}
