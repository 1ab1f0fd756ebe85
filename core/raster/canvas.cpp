#include "core/raster/canvas.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "core/base/cpu.hpp"
#include "core/base/vec.hpp"
#include "core/raster/thread_scratch.hpp"
#include "core/raster/vector_isa.hpp"

#if VORLANTA_X86
#include <immintrin.h>
#endif

namespace {

int32_t clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Coverage up to this leaves a pixel as it is, in every mode and level.
constexpr float kNoCoverage = 0.001f;

// Puts a colour on n pixels by their coverage: below 0.001 nothing, from
// 0.998 on a plain store when `store` allows it, else the blend.
void cover_run_plain(uint32_t* px, const float* cov, size_t n, Color color, BlendMode mode, bool store) {
    for (size_t i = 0; i < n; ++i) {
        const float c = cov[i];
        if (store && c >= 0.998f)
            px[i] = color;
        else if (c > kNoCoverage)
            cover::blend_pixel(px[i], color, mode, c);
    }
}

// see_through_avx2() below for four pixels, in the portable vector types.
vec::U4 see_through_vec(vec::U4 a, vec::U4 d, vec::U4 da, vec::U4 src) {
    using vec::F4, vec::U4;
    const F4 sa = vec::to_float(a) / 255.0f, daf = vec::to_float(da) / 255.0f;
    const F4 rest = 1.0f - sa;
    const F4 oa = sa + daf * rest;
    const F4 under = rest * daf;
    U4 out = vec::to_whole(255.0f * oa + 0.5f) << 24;
    for (const int shift : {16, 8, 0}) {
        const F4 sc = vec::to_float(src >> shift & 0xFFu), dc = vec::to_float(d >> shift & 0xFFu);
        const F4 v = (sa * sc / 255.0f + under * dc / 255.0f) / oa * 255.0f + 0.5f;
        out |= vec::to_whole(vec::min(vec::max(v, vec::splat(0.0f)), vec::splat(255.0f))) << shift;
    }
    return out;
}

// blend_group_avx2() below for four pixels, in the portable vector types: the
// same ways lane by lane. The integer sums are worked in 16-bit lanes as
// blend_mask_run_vec() works them, red and blue of a pixel sharing a 32-bit
// lane: every term stays below 65536. For n < 4 only the first n pixels are
// read and written; the missing lanes have coverage 0.
void blend_group_vec(uint32_t* px, vec::F4 c, Color color, bool store, size_t n = 4) {
    using vec::F4, vec::I4, vec::U4, vec::U16x8;
    U4 d{};
    if (n == 4)
        d = vec::load_u4(px);
    else
        std::memcpy(&d, px, n * 4);
    const I4 scaled = __builtin_convertvector(
        vec::min(c, vec::splat(1.0f)) * static_cast<float>(color >> 24) + 0.5f, I4);
    const U4 a = std::bit_cast<U4>(scaled < 0 ? I4{} : scaled);
    const I4 stored = store ? I4(c >= 0.998f) : I4{};
    const I4 blended = ~stored & I4(c > 0.001f);
    const I4 none = I4(a == 0u), whole = I4(a > 254u);
    const U4 da = d >> 24;
    const I4 clear = I4(da == 0u), opaque = I4(da == 255u);
    const I4 hard = blended & ~(none | whole | clear | opaque);

    const auto a2 = std::bit_cast<U16x8>(a | a << 16);
    const U16x8 keep2 = static_cast<uint16_t>(255) - a2;
    const auto mix = [&](U4 sc, U4 dc) {
        const U16x8 t = a2 * std::bit_cast<U16x8>(sc) + keep2 * std::bit_cast<U16x8>(dc) + static_cast<uint16_t>(127);
        return std::bit_cast<U4>((t + static_cast<uint16_t>(1) + (t >> 8)) >> 8);
    };
    const U4 src = vec::splat(static_cast<uint32_t>(color));
    const U4 rb = mix(src & 0x00FF00FFu, d & 0x00FF00FFu), g = mix(src >> 8 & 0xFFu, d >> 8 & 0xFFu);
    const U4 mixed = 0xFF000000u | rb | g << 8;
    const U4 tinted = a << 24 | (color & 0x00FFFFFFu);
    const auto pick = [](I4 m, U4 yes, U4 no) { return (yes & std::bit_cast<U4>(m)) | (no & ~std::bit_cast<U4>(m)); };
    U4 out = pick(clear, tinted, mixed);
    out = pick(whole, vec::splat(color | 0xFF000000u), out);
    out = pick(none, d, out);
    out = pick(blended, out, d);
    out = pick(stored, src, out);
    if (vec::any(hard)) out = pick(hard, see_through_vec(a, d, da, src), out);
    if (n == 4)
        vec::store(px, out);
    else
        std::memcpy(px, &out, n * 4);
}

void cover_run_vec(uint32_t* px, const float* cov, size_t n, Color color, BlendMode mode, bool store) {
    const auto group = [&](uint32_t* p, const float* f, vec::F4 c, size_t k) {
        if (!vec::any(c > 0.001f)) return;
        if (k == 4 && store && vec::all(c >= 0.998f)) {
            vec::store(p, vec::splat(static_cast<uint32_t>(color)));
            return;
        }
        if (mode == BlendMode::Normal)
            blend_group_vec(p, c, color, store, k);
        else
            cover_run_plain(p, f, k, color, mode, store);
    };
    size_t i = 0;
    for (; i + 4 <= n; i += 4) group(px + i, cov + i, vec::load<vec::F4>(cov + i), 4);
    if (i == n) return;
    vec::F4 c{};
    std::memcpy(&c, cov + i, (n - i) * 4);
    group(px + i, cov + i, c, n - i);
}

#if VORLANTA_X86
// The first n of eight lanes, as a mask.
__attribute__((target("avx2"), always_inline)) inline __m256i first_lanes(size_t n) {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(n)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// blend_pixel's float blend over a partly transparent pixel, eight lanes at
// once, each operation the same and in the same order: what glyphs and shape
// edges drawn over one another on a see-through layer take.
__attribute__((target("avx2"), always_inline)) inline __m256i see_through_avx2(__m256i a, __m256i d, __m256i da,
                                                                              __m256i src) {
    const __m256 k255 = _mm256_set1_ps(255.0f), half = _mm256_set1_ps(0.5f), zero = _mm256_setzero_ps();
    const __m256 sa = _mm256_div_ps(_mm256_cvtepi32_ps(a), k255);
    const __m256 daf = _mm256_div_ps(_mm256_cvtepi32_ps(da), k255);
    const __m256 rest = _mm256_sub_ps(_mm256_set1_ps(1.0f), sa);
    const __m256 oa = _mm256_add_ps(sa, _mm256_mul_ps(daf, rest));
    const __m256 under = _mm256_mul_ps(rest, daf);
    const __m256i byte = _mm256_set1_epi32(0xFF);
    __m256i out = _mm256_slli_epi32(_mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(k255, oa), half)), 24);
    for (const int shift : {16, 8, 0}) {
        const __m256 sc = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(src, shift), byte));
        const __m256 dc = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(d, shift), byte));
        const __m256 sum = _mm256_add_ps(_mm256_div_ps(_mm256_mul_ps(sa, sc), k255),
                                         _mm256_div_ps(_mm256_mul_ps(under, dc), k255));
        const __m256 v = _mm256_add_ps(_mm256_mul_ps(_mm256_div_ps(sum, oa), k255), half);
        const __m256i q = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(v, zero), k255));
        out = _mm256_or_si256(out, _mm256_slli_epi32(q, shift));
    }
    return out;
}

// cover_run_plain() in the normal mode for eight pixels, as blend_pixel works
// each out: the alpha a = coverage·A + 0.5 cut to a whole number; then
// nothing for a = 0, the colour for a = 255, the colour with alpha a over a
// transparent pixel, over an opaque one (a·s + (255 − a)·d + 127) / 255 per
// channel, below 65535, where the division by 255 is exactly
// (t + 1 + (t >> 8)) >> 8, and the float blend over any other.
// For n < 8 only the first n pixels are read and written, so that the short
// runs at the ends of rows, most of a small shape's or a glyph's pixels, take
// the vector way too; the caller gives the missing lanes a coverage of 0.
__attribute__((target("avx2"), always_inline)) inline void blend_group_avx2(uint32_t* px, __m256 c, Color color, bool store,
                                                                            size_t n = 8) {
    const __m256i d = n == 8 ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px))
                             : _mm256_maskload_epi32(reinterpret_cast<const int*>(px), first_lanes(n));
    const __m256 scaled = _mm256_add_ps(_mm256_mul_ps(_mm256_min_ps(c, _mm256_set1_ps(1.0f)),
                                                      _mm256_set1_ps(static_cast<float>(color >> 24))),
                                        _mm256_set1_ps(0.5f));
    const __m256i a = _mm256_max_epi32(_mm256_cvttps_epi32(scaled), _mm256_setzero_si256());
    const __m256i zero = _mm256_setzero_si256(), full = _mm256_set1_epi32(255);
    const __m256i stored = store ? _mm256_castps_si256(_mm256_cmp_ps(c, _mm256_set1_ps(0.998f), _CMP_GE_OQ)) : zero;
    const __m256i blended = _mm256_andnot_si256(
        stored, _mm256_castps_si256(_mm256_cmp_ps(c, _mm256_set1_ps(0.001f), _CMP_GT_OQ)));
    const __m256i none = _mm256_cmpeq_epi32(a, zero);
    const __m256i whole = _mm256_cmpgt_epi32(a, _mm256_set1_epi32(254));
    const __m256i da = _mm256_srli_epi32(d, 24);
    const __m256i clear = _mm256_cmpeq_epi32(da, zero), opaque = _mm256_cmpeq_epi32(da, full);
    // Lanes blended with 0 < a < 255 over a pixel neither clear nor opaque.
    const __m256i hard = _mm256_andnot_si256(_mm256_or_si256(_mm256_or_si256(none, whole), _mm256_or_si256(clear, opaque)),
                                             blended);
    const __m256i byte = _mm256_set1_epi32(0xFF), keep = _mm256_sub_epi32(full, a);
    const __m256i src = _mm256_set1_epi32(static_cast<int>(color));
    __m256i mixed = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    for (const int shift : {16, 8, 0}) {
        const __m256i sc = _mm256_and_si256(_mm256_srli_epi32(src, shift), byte);
        const __m256i dc = _mm256_and_si256(_mm256_srli_epi32(d, shift), byte);
        const __m256i t = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(a, sc), _mm256_mullo_epi32(keep, dc)),
                                           _mm256_set1_epi32(127));
        const __m256i q = _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(t, _mm256_set1_epi32(1)),
                                                             _mm256_srli_epi32(t, 8)),
                                            8);
        mixed = _mm256_or_si256(mixed, _mm256_slli_epi32(q, shift));
    }
    const __m256i tinted = _mm256_or_si256(_mm256_slli_epi32(a, 24), _mm256_set1_epi32(static_cast<int>(color & 0x00FFFFFFu)));
    __m256i out = _mm256_blendv_epi8(mixed, tinted, clear);
    out = _mm256_blendv_epi8(out, _mm256_set1_epi32(static_cast<int>(color | 0xFF000000u)), whole);
    out = _mm256_blendv_epi8(out, d, none);
    out = _mm256_blendv_epi8(d, out, blended);
    out = _mm256_blendv_epi8(out, src, stored);
    if (!_mm256_testz_si256(hard, hard)) out = _mm256_blendv_epi8(out, see_through_avx2(a, d, da, src), hard);
    if (n == 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(px), out);
    else
        _mm256_maskstore_epi32(reinterpret_cast<int*>(px), first_lanes(n), out);
}

// cover_run_plain() with groups of eight pixels that all take the same way,
// all left alone or all stored, done at once; mixed groups go one by one.
__attribute__((target("avx2"))) void cover_run_avx2(uint32_t* px, const float* cov, size_t n, Color color,
                                                    BlendMode mode, bool store) {
    const __m256 low = _mm256_set1_ps(0.001f), high = _mm256_set1_ps(0.998f);
    const __m256i fill = _mm256_set1_epi32(static_cast<int>(color));
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 c = _mm256_loadu_ps(cov + i);
        if (_mm256_movemask_ps(_mm256_cmp_ps(c, low, _CMP_GT_OQ)) == 0) continue;
        if (store && _mm256_movemask_ps(_mm256_cmp_ps(c, high, _CMP_GE_OQ)) == 0xFF) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(px + i), fill);
            continue;
        }
        if (mode == BlendMode::Normal)
            blend_group_avx2(px + i, c, color, store);
        else
            cover_run_plain(px + i, cov + i, 8, color, mode, store);
    }
    if (i == n) return;
    const size_t rest = n - i;
    const __m256 c = _mm256_maskload_ps(cov + i, first_lanes(rest));
    if (_mm256_movemask_ps(_mm256_cmp_ps(c, low, _CMP_GT_OQ)) == 0) return;
    if (mode == BlendMode::Normal)
        blend_group_avx2(px + i, c, color, store, rest);
    else
        cover_run_plain(px + i, cov + i, rest, color, mode, store);
}
#endif

void cover_run(uint32_t* px, const float* cov, size_t n, Color color, BlendMode mode, bool store) {
#if VORLANTA_X86
    if (raster::isa_allows(raster::Isa::Avx2)) return cover_run_avx2(px, cov, n, color, mode, store);
#endif
    if (raster::isa_allows(raster::Isa::Baseline)) return cover_run_vec(px, cov, n, color, mode, store);
    cover_run_plain(px, cov, n, color, mode, store);
}

void blend_byte_run_plain(uint32_t* px, const uint8_t* coverage, size_t n, Color color) {
    for (size_t i = 0; i < n; ++i)
        if (coverage[i] != 0) cover::blend_pixel(px[i], color, BlendMode::Normal, coverage[i] / 255.0f);
}

#if VORLANTA_X86
// Eight coverages at a time through blend_group_avx2(): c / 255 is above its
// lower cut for every c from 1 on, as blend_pixel leaves nothing for 0.
__attribute__((target("avx2"))) void blend_byte_run_avx2(uint32_t* px, const uint8_t* coverage, size_t n,
                                                         Color color) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(coverage + i));
        if (_mm_cvtsi128_si64(bytes) == 0) continue;
        const __m256 c = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes)), _mm256_set1_ps(255.0f));
        blend_group_avx2(px + i, c, color, false);
    }
    if (i == n) return;
    const size_t rest = n - i;
    uint64_t bytes = 0;
    std::memcpy(&bytes, coverage + i, rest);
    if (bytes == 0) return;
    const __m256 c = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(bytes)))),
                                   _mm256_set1_ps(255.0f));
    blend_group_avx2(px + i, c, color, false, rest);
}
#endif

void blend_byte_run_vec(uint32_t* px, const uint8_t* coverage, size_t n, Color color) {
    for (size_t i = 0; i < n; i += 4) {
        const size_t k = std::min<size_t>(4, n - i);
        uint32_t bytes = 0;
        if (k == 4)
            std::memcpy(&bytes, coverage + i, 4);
        else
            std::memcpy(&bytes, coverage + i, k);
        if (bytes == 0) continue;
        const vec::U4 lanes = (vec::splat(bytes) >> vec::U4{0, 8, 16, 24}) & 0xFFu;
        const vec::F4 c = vec::to_float(lanes) / 255.0f;
        blend_group_vec(px + i, c, color, false, k);
    }
}

}  // namespace

void cover::blend_byte_run(uint32_t* px, const uint8_t* coverage, size_t n, Color color) {
#if VORLANTA_X86
    if (raster::isa_allows(raster::Isa::Avx2)) return blend_byte_run_avx2(px, coverage, n, color);
#endif
    if (raster::isa_allows(raster::Isa::Baseline)) return blend_byte_run_vec(px, coverage, n, color);
    blend_byte_run_plain(px, coverage, n, color);
}

std::optional<ClipBox> Canvas::visible_area() const {
    int64_t x0 = origin.x, y0 = origin.y;
    int64_t x1 = int64_t{origin.x} + image.width, y1 = int64_t{origin.y} + image.height;
    if (clip) {
        x0 = std::max<int64_t>(clip->x, x0);
        y0 = std::max<int64_t>(clip->y, y0);
        x1 = std::min<int64_t>(x1, int64_t{clip->x} + clip->w);
        y1 = std::min<int64_t>(y1, int64_t{clip->y} + clip->h);
    }
    if (x1 - x0 < 1 || y1 - y0 < 1) return std::nullopt;
    return ClipBox{clamp32(x0), clamp32(y0), clamp32(x1), clamp32(y1)};
}

void Canvas::fill_rect(const Rect& rect, Color color) {
    const auto vis = visible_area();
    if (!vis) return;
    const int64_t x0 = std::max<int64_t>(vis->x0, rect.x), y0 = std::max<int64_t>(vis->y0, rect.y);
    const int64_t x1 = std::min<int64_t>(vis->x1, int64_t{rect.x} + rect.w);
    const int64_t y1 = std::min<int64_t>(vis->y1, int64_t{rect.y} + rect.h);
    if (x1 - x0 < 1 || y1 - y0 < 1) return;
    const size_t n = static_cast<size_t>(x1 - x0);
    for (int64_t y = y0; y < y1; ++y) {
        const size_t start = static_cast<size_t>(y - origin.y) * image.width + static_cast<size_t>(x0 - origin.x);
        uint32_t* row = image.pixels.data() + start;
        if (color > 0xFEFFFFFFu) {
            raster::fill_pixels(row, n, color);
        } else {
            for (size_t i = 0; i < n; ++i) cover::blend_pixel(row[i], color, BlendMode::Normal, 1.0f);
        }
    }
}

namespace {

// The coverage runs recent shapes gave, kept per thread: a control's circles,
// rings and rounded tiles, and the marks, come back at the same places frame
// after frame, and then only their blending needs doing again. A shape's key
// holds, to the bit, everything its coverage follows from: what is drawn (the
// points, or the path, transform and stroke from which they come), the
// visible box and the origin, and the level, so that each level's code is
// the one that runs under it. A kept run is then the one a new rasterisation
// would give.
struct ShapeRun {
    int32_t y = 0, x = 0;
    uint32_t first = 0, count = 0;  // in `coverage`
};

struct ShapeCoverage {
    std::vector<uint32_t> key;
    std::vector<ShapeRun> runs;
    std::vector<float> coverage;
};

// Where a key was last met, by the key's hash: a shape is kept only when it
// comes again within kShapeRecent shapes, so that one-off shapes neither pay
// for keeping their coverage nor push out the ones a frame repeats.
struct ShapeSighting {
    uint64_t hash = 0;
    uint64_t when = 0;
};

constexpr size_t kShapeSightings = 4096;
constexpr uint64_t kShapeRecent = 1024;

struct ShapeCache {
    std::unordered_map<uint64_t, ShapeCoverage> kept;  // by the key's hash
    size_t floats = 0;                                  // coverage held by all
    std::vector<uint32_t> probe;                        // the key being looked up
    std::vector<ShapeSighting> seen = std::vector<ShapeSighting>(kShapeSightings);
    uint64_t shapes = 0;  // shapes met so far
};

using ShapeCacheScratch = raster::ThreadScratch<ShapeCache>;

// Larger keys or coverage are rasterised every time: such shapes are rarely
// redrawn unchanged, and would push the small ones out. When the kept
// coverage grows past the total, everything kept is dropped.
constexpr size_t kShapeKeyLimit = 8192;
constexpr size_t kShapeFloatLimit = size_t{1} << 17;
constexpr size_t kShapeFloatTotal = size_t{1} << 20;
constexpr size_t kShapeEntryTotal = 1024;

// Runs of at least this many pixels that the coverage leaves as they are are
// not kept, which spares hollow shapes the walk through their insides.
constexpr size_t kShapeGap = 16;

enum class ShapeKind : uint32_t { Polylines, Stroke, Circle, RoundRect };

struct ShapeKey {
    std::vector<uint32_t>& words;
    void add(uint32_t v) { words.push_back(v); }
    void add(int32_t v) { words.push_back(std::bit_cast<uint32_t>(v)); }
    void add(float v) { words.push_back(std::bit_cast<uint32_t>(v)); }
    void add(Point p) {
        add(p.x);
        add(p.y);
    }
    void add(const Transform& t) {
        for (const float v : {t.a, t.b, t.c, t.d, t.tx, t.ty}) add(v);
    }
};

uint64_t shape_hash(std::span<const uint32_t> words) {
    uint64_t h = 0x243F6A8885A308D3ull;
    for (const uint32_t w : words) {
        h = (h ^ w) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
    }
    return h;
}

struct ShapeRecorder {
    Canvas::SpanTarget* target;
    ShapeCoverage* entry;
    bool overflow = false;

    void keep(int32_t y, int32_t x, std::span<const float> c) {
        entry->runs.push_back({y, x, static_cast<uint32_t>(entry->coverage.size()), static_cast<uint32_t>(c.size())});
        entry->coverage.insert(entry->coverage.end(), c.begin(), c.end());
    }
    static void span(void* context, int32_t y, int32_t x, std::span<const float> c) {
        auto& r = *static_cast<ShapeRecorder*>(context);
        Canvas::fill_span(r.target, y, x, c);
        if (r.overflow) return;
        if (r.entry->coverage.size() + c.size() > kShapeFloatLimit) {
            r.overflow = true;
            return;
        }
        size_t start = 0, i = 0;
        while (i < c.size()) {
            if (c[i] > kNoCoverage) {
                ++i;
                continue;
            }
            size_t end = i;
            while (end < c.size() && c[end] <= kNoCoverage) ++end;
            if (end - i >= kShapeGap) {
                if (i > start) r.keep(y, x + static_cast<int32_t>(start), c.subspan(start, i - start));
                start = end;
            }
            i = end;
        }
        if (c.size() > start) r.keep(y, x + static_cast<int32_t>(start), c.subspan(start));
    }
};

// Fills the shape that `describe` writes the key of and `outline` gives the
// polylines of (canvas pixels), from the kept coverage when there is one.
template <typename Describe, typename Outline>
void fill_shape(Canvas& canvas, ShapeKind kind, Color color, BlendMode mode, Describe&& describe, Outline&& outline) {
    const auto vis = canvas.visible_area();
    if (!vis) return;
    Canvas::SpanTarget target = Canvas::SpanTarget::make(canvas.image, canvas.origin.x, canvas.origin.y, color, mode);
    auto cache = ShapeCacheScratch::borrow("shape coverage cache");
    std::vector<uint32_t>& probe = cache->probe;
    probe.clear();
    ShapeKey key{probe};
    key.add(static_cast<uint32_t>(kind));
    key.add(static_cast<uint32_t>(raster::current_isa()));
    for (const int32_t v : {vis->x0, vis->y0, vis->x1, vis->y1, canvas.origin.x, canvas.origin.y}) key.add(v);
    const bool keep = describe(key) && probe.size() <= kShapeKeyLimit;
    if (!keep) {
        const auto& polylines = outline();
        cover::rasterize(polylines, *vis, canvas.origin.x, canvas.origin.y, &target, &Canvas::fill_span);
        return;
    }
    const uint64_t h = shape_hash(probe);
    const auto found = cache->kept.find(h);
    if (found != cache->kept.end()) {
        const ShapeCoverage& e = found->second;
        if (e.key == probe) {
            for (const ShapeRun& r : e.runs)
                Canvas::fill_span(&target, r.y, r.x, std::span<const float>(e.coverage.data() + r.first, r.count));
            return;
        }
        cache->floats -= e.coverage.size();
        cache->kept.erase(found);
    }
    // A shape met again soon after is kept; the hash alone decides, as a
    // wrong guess only costs the keeping.
    ShapeSighting& sighting = cache->seen[h % kShapeSightings];
    const uint64_t now = ++cache->shapes;
    const bool again = sighting.hash == h && now - sighting.when <= kShapeRecent;
    sighting = {h, now};
    if (!again) {
        const auto& polylines = outline();
        cover::rasterize(polylines, *vis, canvas.origin.x, canvas.origin.y, &target, &Canvas::fill_span);
        return;
    }
    if (cache->floats > kShapeFloatTotal || cache->kept.size() >= kShapeEntryTotal) {
        cache->kept.clear();
        cache->floats = 0;
    }
    ShapeCoverage& e = cache->kept[h];
    e.key = probe;
    ShapeRecorder rec{&target, &e};
    const auto& polylines = outline();
    cover::rasterize(polylines, *vis, canvas.origin.x, canvas.origin.y, &rec, &ShapeRecorder::span);
    if (rec.overflow) {
        cache->kept.erase(h);
        return;
    }
    e.runs.shrink_to_fit();
    e.coverage.shrink_to_fit();
    cache->floats += e.coverage.size();
}

}  // namespace

void Canvas::fill_round_rect(const Rect& rect, Color color, float radius) {
    const auto describe = [&](ShapeKey& key) {
        for (const int32_t v : {rect.x, rect.y, rect.w, rect.h}) key.add(v);
        key.add(radius);
        key.add(transform);
        return true;
    };
    const auto outline = [&] {
        Path path;
        path.add_round_rect(static_cast<float>(rect.x), static_cast<float>(rect.y), static_cast<float>(rect.w),
                            static_cast<float>(rect.h), radius);
        return Path::flatten(path, transform, 0.1f);
    };
    fill_shape(*this, ShapeKind::RoundRect, color, BlendMode::Normal, describe, outline);
}

void Canvas::fill_circle(Color color, float cx, float cy, float r) {
    const auto describe = [&](ShapeKey& key) {
        for (const float v : {cx, cy, r}) key.add(v);
        key.add(transform);
        return true;
    };
    const auto outline = [&] { return Path::flatten(Path::ellipse(cx, cy, r, r), transform, 0.1f); };
    fill_shape(*this, ShapeKind::Circle, color, BlendMode::Normal, describe, outline);
}

void Canvas::fill_polylines(std::span<const Polyline> polylines, Color color, BlendMode mode) {
    const auto describe = [&](ShapeKey& key) {
        size_t points = 0;
        for (const Polyline& pl : polylines) points += pl.points.size();
        if (2 * points + polylines.size() > kShapeKeyLimit) return false;
        for (const Polyline& pl : polylines) {
            key.add(static_cast<uint32_t>(pl.points.size()));
            for (const Point& p : pl.points) key.add(p);
        }
        return true;
    };
    fill_shape(*this, ShapeKind::Polylines, color, mode, describe, [&] { return polylines; });
}

void Canvas::stroke_path(std::span<const PathCmd> path, Color color, BlendMode mode, const StrokeStyle& style) {
    const float det = transform.determinant();
    const float r = std::sqrt(std::fabs(det));
    if (!std::isfinite(r) || det == 0.0f || !(style.width > 0.0f)) return;
    const auto describe = [&](ShapeKey& key) {
        if (7 * path.size() + style.dash.size() > kShapeKeyLimit) return false;
        key.add(transform);
        key.add(style.width);
        key.add(static_cast<uint32_t>(style.cap));
        key.add(static_cast<uint32_t>(style.join));
        key.add(static_cast<uint32_t>(style.dash.size()));
        for (const float d : style.dash) key.add(d);
        key.add(static_cast<uint32_t>(path.size()));
        for (const PathCmd& c : path) {
            key.add(static_cast<uint32_t>(c.verb));
            // Only the points the verb uses: the others are never read.
            const int used = c.verb == PathVerb::Close                                   ? 0
                             : c.verb == PathVerb::MoveTo || c.verb == PathVerb::LineTo ? 1
                             : c.verb == PathVerb::QuadTo                                 ? 2
                                                                                          : 3;
            const Point pts[3] = {c.p0, c.p1, c.p2};
            for (int i = 0; i < used; ++i) key.add(pts[i]);
        }
        return true;
    };
    const auto outline = [&] {
        std::vector<Polyline> polys = stroke::outline(path, style, 0.1f / r);
        for (Polyline& pl : polys)
            for (Point& q : pl.points) q = transform.apply(q);
        return polys;
    };
    fill_shape(*this, ShapeKind::Stroke, color, mode, describe, outline);
}

Canvas::SpanTarget Canvas::SpanTarget::make(Image& image, int32_t ox, int32_t oy, Color color, BlendMode mode) {
    return SpanTarget{&image, ox, oy, color, mode, color >= 0xFF000000u && mode == BlendMode::Normal};
}

void Canvas::fill_span(void* context, int32_t y, int32_t x, std::span<const float> coverage) {
    const SpanTarget& t = *static_cast<const SpanTarget*>(context);
    Image& img = *t.image;
    const int64_t row = int64_t{y} - t.oy;
    if (row < 0 || row >= int64_t{img.height}) return;
    // Keep the run inside the row; the rasteriser's box already does, this
    // only guards the pixel array against a caller's wrong box.
    int64_t col = int64_t{x} - t.ox;
    size_t skip = 0;
    if (col < 0) {
        skip = static_cast<size_t>(std::min<int64_t>(-col, static_cast<int64_t>(coverage.size())));
        col = 0;
    }
    const size_t room = col < int64_t{img.width} ? static_cast<size_t>(img.width - col) : 0;
    const size_t n = std::min(coverage.size() - skip, room);
    uint32_t* px = img.pixels.data() + static_cast<size_t>(row) * img.width + static_cast<size_t>(col);
    const float* cov = coverage.data() + skip;
    cover_run(px, cov, n, t.color, t.mode, t.direct_store);
}
