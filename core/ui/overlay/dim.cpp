#include "core/ui/overlay/dim.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include <unistd.h>

#if defined(__linux__)
#include <sched.h>
#endif

#include "core/base/cpu.hpp"
#include "core/base/vec.hpp"
#include "core/raster/vector_isa.hpp"

#if VORLANTA_X86
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The processors this thread may run on, where the system can confine it to
// some (the threads it starts inherit that): more bands than those would
// only wait for one another. Elsewhere every processor online.
uint32_t processors_online() {
#if defined(__linux__)
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int n = CPU_COUNT(&allowed);
        if (n > 0) return static_cast<uint32_t>(std::min(n, 1024));
    }
#endif
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<uint32_t>(std::min<long>(n, 1024)) : 1;
}

}  // namespace

namespace draw {

namespace {

// Dims a run of pixels. The channels are worked out side by side in one
// word, two pixels' red and blue in one and their green (with the alpha
// beside it) in another: each channel's sum, tint·a + (256 − a)·c, is at
// most 255·256 and so stays inside its 16 bits. The alpha lane's result is
// overwritten by 255.
void dim_run_plain(const uint32_t* src, uint32_t* out, size_t n, uint32_t a, Color tint) {
    const uint64_t keep = 256 - a;
    const uint64_t t_rb = uint64_t{((tint >> 16) & 0xFF) * a << 16 | (tint & 0xFF) * a} * 0x0000000100000001u;
    const uint64_t t_g = uint64_t{((tint >> 8) & 0xFF) * a} * 0x0000000100000001u;
    constexpr uint64_t pair = 0x00FF00FF00FF00FFu, opaque = 0xFF000000FF000000u;
    const auto dim2 = [&](uint64_t p) {
        const uint64_t rb = ((t_rb + keep * (p & pair)) >> 8) & pair;
        const uint64_t g = ((t_g + keep * ((p >> 8) & pair)) >> 8) & pair;
        return opaque | rb | g << 8;
    };
    size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        uint64_t p;
        std::memcpy(&p, src + i, sizeof p);
        const uint64_t d = dim2(p);
        std::memcpy(out + i, &d, sizeof d);
    }
    if (i < n) out[i] = static_cast<uint32_t>(dim2(src[i]));
}

// A whole frame's runs are read faster than the processor's own read-ahead
// brings them in when the loop asks for the pixels this far ahead, once per
// 64-byte line. The address is only a hint: past the run it may point
// anywhere, so it is made as a number, not as a pointer into the run.
constexpr uintptr_t kReadAhead = 4096;

inline void read_ahead(const uint32_t* p) {
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(p) + kReadAhead));
}

// Rows at least this long are read ahead by the processor without being asked.
constexpr uint32_t kFollowedRun = 1024;

// Orders the streamed stores before whatever the thread does next, as its
// band is handed back to the thread that joins it.
inline void end_streaming() {
#if VORLANTA_X86 || defined(__SSE2__)
    _mm_sfence();
#elif defined(__aarch64__)
    __asm__ __volatile__("dmb ishst" ::: "memory");
#endif
}

// Stores four pixels at a 16-byte aligned address past the caches where the
// compiler can say so, as a plain store elsewhere.
inline void stream4(uint32_t* out, vec::U4 v) {
#if defined(__has_builtin) && __has_builtin(__builtin_nontemporal_store)
    __builtin_nontemporal_store(v, reinterpret_cast<vec::U4*>(out));
#elif VORLANTA_X86 || defined(__SSE2__)
    _mm_stream_si128(reinterpret_cast<__m128i*>(out), std::bit_cast<__m128i>(v));
#else
    vec::store(out, v);
#endif
}

// dim_run_plain() in 16-bit lanes, four pixels at a time, as the AVX2 loop
// below explains.
struct DimVec {
    vec::U16x8 keep, keep_g, t_rb, t_g;
    DimVec(uint32_t a, Color tint)
        : keep(vec::U16x8{} + static_cast<uint16_t>(256 - a)),
          keep_g(std::bit_cast<vec::U16x8>(vec::splat(256 - a))),
          t_rb(std::bit_cast<vec::U16x8>(vec::splat(((tint >> 16) & 0xFF) * a << 16 | (tint & 0xFF) * a))),
          t_g(std::bit_cast<vec::U16x8>(vec::splat(0xFF000000u | ((tint >> 8) & 0xFF) * a))) {}
    vec::U4 operator()(const uint32_t* p4) const {
        const vec::U4 p = vec::load_u4(p4);
        const auto rb = std::bit_cast<vec::U16x8>(p & 0x00FF00FFu);
        const auto g = std::bit_cast<vec::U16x8>(p) >> 8;  // the alpha beside it
        const auto drb = std::bit_cast<vec::U4>((t_rb + keep * rb) >> 8);
        const auto dg = std::bit_cast<vec::U4>(t_g + keep_g * g) & 0xFF00FF00u;
        return drb | dg;
    }
};

void dim_run_vec(const uint32_t* src, uint32_t* out, size_t n, uint32_t a, Color tint) {
    const DimVec dim4(a, tint);
    size_t i = 0;
    for (; i + 4 <= n; i += 4) vec::store(out + i, dim4(src + i));
    dim_run_plain(src + i, out + i, n - i, a, tint);
}

// n pixels, a multiple of four, at a 16-byte aligned `out`, stored past the
// caches.
void dim_chunks_vec(const uint32_t* src, uint32_t* out, size_t n, uint32_t a, Color tint) {
    const DimVec dim4(a, tint);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        read_ahead(src + i);
        for (size_t k = 0; k < 16; k += 4) stream4(out + i + k, dim4(src + i + k));
    }
    for (; i < n; i += 4) stream4(out + i, dim4(src + i));
}

void copy_chunks_vec(const uint32_t* src, uint32_t* out, size_t n) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        read_ahead(src + i);
        for (size_t k = 0; k < 16; k += 4) stream4(out + i + k, vec::load_u4(src + i + k));
    }
    for (; i < n; i += 4) stream4(out + i, vec::load_u4(src + i));
}

#if VORLANTA_X86
// dim_run_plain() in 16-bit lanes, red and blue of a pixel in one 32-bit lane
// and green (with the alpha beside it) in another. Each channel's sum,
// tint·a + (256 − a)·c, is at most 255·256 and so fits 16 bits; the products
// and shifts are those of the plain loop. The green sum is not shifted down
// and back up: its high byte is the green result in place. The alpha lane is
// multiplied by 0 and its sum is 0xFF00, whose high byte is the opaque alpha,
// also in place.
struct DimAvx2 {
    __m256i keep, keep_g, pair, t_rb, t_g, high;
    __attribute__((target("avx2"))) DimAvx2(uint32_t a, Color tint)
        : keep(_mm256_set1_epi16(static_cast<short>(256 - a))),
          keep_g(_mm256_set1_epi32(static_cast<int>(256 - a))),
          pair(_mm256_set1_epi32(0x00FF00FF)),
          t_rb(_mm256_set1_epi32(static_cast<int>(((tint >> 16) & 0xFF) * a << 16 | (tint & 0xFF) * a))),
          t_g(_mm256_set1_epi32(static_cast<int>(0xFF000000u | ((tint >> 8) & 0xFF) * a))),
          high(_mm256_set1_epi32(static_cast<int>(0xFF00FF00u))) {}
    __attribute__((target("avx2"))) __m256i operator()(const uint32_t* p8) const {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p8));
        const __m256i rb = _mm256_and_si256(p, pair);
        const __m256i g = _mm256_srli_epi16(p, 8);
        const __m256i drb = _mm256_srli_epi16(_mm256_add_epi16(t_rb, _mm256_mullo_epi16(keep, rb)), 8);
        const __m256i dg = _mm256_add_epi16(t_g, _mm256_mullo_epi16(keep_g, g));
        return _mm256_or_si256(drb, _mm256_and_si256(dg, high));
    }
};

__attribute__((target("avx2"))) void dim_run_avx2(const uint32_t* src, uint32_t* out, size_t n, uint32_t a,
                                                  Color tint) {
    const DimAvx2 dim8(a, tint);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), dim8(src + i));
    _mm256_zeroupper();  // before the plain loop, which may be SSE code
    dim_run_plain(src + i, out + i, n - i, a, tint);
}

// n pixels, a multiple of eight, at a 32-byte aligned `out`, stored past the
// caches.
__attribute__((target("avx2"))) void dim_chunks_avx2(const uint32_t* src, uint32_t* out, size_t n, uint32_t a,
                                                     Color tint) {
    const DimAvx2 dim8(a, tint);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        read_ahead(src + i);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(out + i), dim8(src + i));
        _mm256_stream_si256(reinterpret_cast<__m256i*>(out + i + 8), dim8(src + i + 8));
    }
    if (i < n) _mm256_stream_si256(reinterpret_cast<__m256i*>(out + i), dim8(src + i));
}

__attribute__((target("avx2"))) void copy_chunks_avx2(const uint32_t* src, uint32_t* out, size_t n) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        read_ahead(src + i);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i)));
        _mm256_stream_si256(reinterpret_cast<__m256i*>(out + i + 8),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 8)));
    }
    if (i < n)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i)));
}

// GCC 12's AVX-512 shift intrinsics start from an undefined register, which
// its own warnings then take for an uninitialised read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)  // a GCC-only warning
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// DimAvx2 sixteen pixels at a time, its last mask and OR one ternary
// operation.
struct DimAvx512 {
    __m512i keep, keep_g, pair, t_rb, t_g, high;
    __attribute__((target("avx512f,avx512bw"))) DimAvx512(uint32_t a, Color tint)
        : keep(_mm512_set1_epi16(static_cast<short>(256 - a))),
          keep_g(_mm512_set1_epi32(static_cast<int>(256 - a))),
          pair(_mm512_set1_epi32(0x00FF00FF)),
          t_rb(_mm512_set1_epi32(static_cast<int>(((tint >> 16) & 0xFF) * a << 16 | (tint & 0xFF) * a))),
          t_g(_mm512_set1_epi32(static_cast<int>(0xFF000000u | ((tint >> 8) & 0xFF) * a))),
          high(_mm512_set1_epi32(static_cast<int>(0xFF00FF00u))) {}
    __attribute__((target("avx512f,avx512bw"))) __m512i operator()(const uint32_t* p16) const {
        const __m512i p = _mm512_loadu_si512(p16);
        const __m512i rb = _mm512_and_si512(p, pair);
        const __m512i g = _mm512_srli_epi16(p, 8);
        const __m512i drb = _mm512_srli_epi16(_mm512_add_epi16(t_rb, _mm512_mullo_epi16(keep, rb)), 8);
        const __m512i dg = _mm512_add_epi16(t_g, _mm512_mullo_epi16(keep_g, g));
        return _mm512_ternarylogic_epi32(drb, dg, high, 0xF8);  // drb | (dg & high)
    }
};

__attribute__((target("avx512f,avx512bw"))) void dim_run_avx512(const uint32_t* src, uint32_t* out, size_t n,
                                                                uint32_t a, Color tint) {
    const DimAvx512 dim16(a, tint);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) _mm512_storeu_si512(out + i, dim16(src + i));
    dim_run_avx2(src + i, out + i, n - i, a, tint);
}

// n pixels, a multiple of sixteen, at a 64-byte aligned `out`, stored past
// the caches a whole line at a time. The dimming's arithmetic, not only the
// memory, holds a streamed frame back: at half the instructions per pixel of
// the AVX2 loop this one keeps up with a copy better.
__attribute__((target("avx512f,avx512bw"))) void dim_chunks_avx512(const uint32_t* src, uint32_t* out, size_t n,
                                                                   uint32_t a, Color tint) {
    const DimAvx512 dim16(a, tint);
    for (size_t i = 0; i < n; i += 16) {
        read_ahead(src + i);
        _mm512_stream_si512(reinterpret_cast<__m512i*>(out + i), dim16(src + i));
    }
}

__attribute__((target("avx512f,avx512bw"))) void copy_chunks_avx512(const uint32_t* src, uint32_t* out, size_t n) {
    for (size_t i = 0; i < n; i += 16) {
        read_ahead(src + i);
        _mm512_stream_si512(reinterpret_cast<__m512i*>(out + i), _mm512_loadu_si512(src + i));
    }
}
#pragma GCC diagnostic pop
#endif

void dim_run(const uint32_t* src, uint32_t* out, size_t n, uint32_t a, Color tint) {
#if VORLANTA_X86
    if (raster::isa_allows(raster::Isa::Avx512)) return dim_run_avx512(src, out, n, a, tint);
    if (raster::isa_allows(raster::Isa::Avx2)) return dim_run_avx2(src, out, n, a, tint);
#endif
    if (raster::isa_allows(raster::Isa::Baseline)) return dim_run_vec(src, out, n, a, tint);
    dim_run_plain(src, out, n, a, tint);
}

// The vector loops that store whole aligned chunks past the caches.
// Their chunks are whole 64-byte lines: the one, two or four stores of a line
// come one after the other, and the processor writes it out whole at once.
struct ChunkLoops {
    static constexpr size_t width = 16;  // pixels per chunk, whose bytes are its alignment
    void (*dim)(const uint32_t* src, uint32_t* out, size_t n, uint32_t a, Color tint) = nullptr;
    void (*copy)(const uint32_t* src, uint32_t* out, size_t n) = nullptr;
};

// None in the plain code, which stores as the drawing rules are written.
std::optional<ChunkLoops> chunk_loops() {
#if VORLANTA_X86
    if (raster::isa_allows(raster::Isa::Avx512)) return ChunkLoops{dim_chunks_avx512, copy_chunks_avx512};
    if (raster::isa_allows(raster::Isa::Avx2)) return ChunkLoops{dim_chunks_avx2, copy_chunks_avx2};
#endif
    if (raster::isa_allows(raster::Isa::Baseline)) return ChunkLoops{dim_chunks_vec, copy_chunks_vec};
    return std::nullopt;
}

// Writes the runs of a band, dimmed or copied, left to right and row after
// row, storing every whole aligned chunk past the caches. A whole frame is
// far larger than the caches and its pixels are written without being read:
// stored past the caches, they cost no read of the old line first, and they
// do not push out the screenshot rows still to be read. A chunk that two
// runs share, also those at the end of one row and the start of the next, is
// gathered and then stored whole the same way; only a chunk at the edge of
// what the band writes, part of which is not its own, is stored as usual,
// pixel by pixel.
class ChunkWriter {
public:
    ChunkWriter(const ChunkLoops& loops, uint32_t a, Color tint) : loops_(loops), a_(a), tint_(tint) {}
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;
    ~ChunkWriter() {
        flush();
        end_streaming();
    }

    void put(bool dim, const uint32_t* src, uint32_t* out, size_t n) {
        if (n == 0) return;
        if (out != next_) flush();
        next_ = out + n;
        const size_t w = loops_.width;
        // Up to the next chunk, into the gathered one.
        if (const size_t lead = first_ ? w - hi_ : (w - offset(out)) % w; lead > 0) {
            const size_t k = std::min(lead, n);
            gather(dim, src, out, k);
            src += k;
            out += k;
            n -= k;
        }
        if (const size_t chunks = n / w; chunks > 0) {
            if (dim)
                loops_.dim(src, out, chunks * w, a_, tint_);
            else
                loops_.copy(src, out, chunks * w);
            src += chunks * w;
            out += chunks * w;
            n -= chunks * w;
        }
        if (n > 0) gather(dim, src, out, n);
    }

private:
    // Where in its chunk a pixel's address falls, in pixels.
    size_t offset(const uint32_t* out) const {
        return (reinterpret_cast<uintptr_t>(out) % (loops_.width * sizeof(uint32_t))) / sizeof(uint32_t);
    }
    // Adds k pixels, no more than the chunk has room for, dimmed at once by
    // the portable vector loop, whose pixels every vector path's equal.
    void gather(bool dim, const uint32_t* src, uint32_t* out, size_t k) {
        if (!first_) {
            first_ = out;
            lo_ = hi_ = offset(out);
        }
        if (dim) {
            uint32_t part[ChunkLoops::width] = {};
            std::copy_n(src, k, part);
            dim_run_vec(part, part, std::size(part), a_, tint_);
            std::copy_n(part, k, gathered_ + hi_);
        } else {
            std::copy_n(src, k, gathered_ + hi_);
        }
        hi_ += k;
        if (hi_ == loops_.width) flush();
    }
    void flush() {
        if (!first_) return;
        if (lo_ == 0 && hi_ == loops_.width)
            loops_.copy(gathered_, first_, loops_.width);
        else
            std::copy(gathered_ + lo_, gathered_ + hi_, first_);
        first_ = nullptr;
    }

    const ChunkLoops& loops_;
    const uint32_t a_;
    const Color tint_;
    uint32_t gathered_[ChunkLoops::width] = {};
    uint32_t* first_ = nullptr;  // where the chunk being gathered is written from: its pixels [lo_, hi_) so far
    size_t lo_ = 0, hi_ = 0;
    const uint32_t* next_ = nullptr;  // where the last run ended
};

}  // namespace

void dim_rows(DimBand band) {
    if (band.row_width == 0 || !band.src) return;
    const uint32_t alpha = band.tint >> 24;
    const uint32_t a = alpha >= 128 ? alpha + 1 : alpha;
    const uint32_t* src = band.src->pixels.data();
    const uint64_t src_rows = band.src_stride == 0 ? 0 : band.src->pixels.size() / band.src_stride;
    const size_t rows = band.rows.size() / band.row_width;
    // Frame pixels beyond the screenshot are left as they are.
    const uint32_t x_end = std::min({band.x_end, band.row_width, band.src_stride});
    const uint32_t x_start = std::min(band.x_start, x_end);
    // Streamed bands go through one writer, so that the runs of a row, and
    // the rows of a band as wide as the frame, are stored as one stretch.
    const std::optional<ChunkLoops> loops = band.stream ? chunk_loops() : std::nullopt;
    std::optional<ChunkWriter> writer;
    if (loops) writer.emplace(*loops, a, band.tint);
    const auto emit = [&](bool dim, const uint32_t* from, uint32_t* to, size_t n) {
        if (writer)
            writer->put(dim, from, to, n);
        else if (dim)
            dim_run(from, to, n, a, band.tint);
        else
            std::copy(from, from + n, to);
    };
    for (size_t i = 0; i < rows; ++i) {
        const uint64_t y = uint64_t{band.first_row} + i;
        if (y >= src_rows) break;
        uint32_t* out = band.rows.data() + i * band.row_width;
        const uint32_t* in = src + y * band.src_stride;
        // A damage rectangle's rows are short runs far apart in memory, too
        // short for the processor to see the pattern: the next row is asked
        // for while this one is worked on. Long runs it follows by itself,
        // and asking for them only stalls the loop.
        if (x_end - x_start < kFollowedRun && i + 1 < rows && y + 1 < src_rows) {
            for (uint32_t x = x_start; x < x_end; x += 16) {
                __builtin_prefetch(in + band.src_stride + x);
                __builtin_prefetch(out + band.row_width + x, 1);
            }
        }
        const auto within = [&](const std::optional<Rect>& r) {
            return r && int64_t(y) >= r->y && int64_t(y) < int64_t{r->y} + r->h;
        };
        // Columns [from, to): dimmed but for the hole's, which are copied.
        const auto span = [&](uint32_t from, uint32_t to) {
            uint32_t hx0 = to, hx1 = to;
            if (within(band.hole)) {
                hx0 = static_cast<uint32_t>(std::clamp<int64_t>(band.hole->x, from, to));
                hx1 = static_cast<uint32_t>(std::clamp<int64_t>(int64_t{band.hole->x} + band.hole->w, hx0, to));
            }
            emit(true, in + from, out + from, hx0 - from);
            emit(false, in + hx0, out + hx0, hx1 - hx0);
            emit(true, in + hx1, out + hx1, to - hx1);
        };
        // Columns [from, to) not kept: the layer's copied, the rest as above.
        const auto paint = [&](uint32_t from, uint32_t to) {
            if (!band.layer_pixels || !within(band.layer)) return span(from, to);
            const Rect& l = *band.layer;
            const uint32_t lx0 = static_cast<uint32_t>(std::clamp<int64_t>(l.x, from, to));
            const uint32_t lx1 = static_cast<uint32_t>(std::clamp<int64_t>(int64_t{l.x} + l.w, lx0, to));
            const uint32_t* row = band.layer_pixels + size_t(int64_t(y) - l.y) * size_t(l.w);
            span(from, lx0);
            if (lx1 > lx0) emit(false, row + (int64_t{lx0} - l.x), out + lx0, lx1 - lx0);
            span(lx1, to);
        };
        if (within(band.keep)) {
            const uint32_t kx0 = static_cast<uint32_t>(std::clamp<int64_t>(band.keep->x, x_start, x_end));
            const uint32_t kx1 =
                static_cast<uint32_t>(std::clamp<int64_t>(int64_t{band.keep->x} + band.keep->w, kx0, x_end));
            paint(x_start, kx0);
            paint(kx1, x_end);
        } else {
            paint(x_start, x_end);
        }
    }
}

DimPlan plan_dimming(uint32_t w, uint32_t h, uint32_t processors) {
    DimPlan plan;
    if (w == 0 || h == 0) return plan;
    if (uint64_t{w} * h > dim_single_thread_limit) plan.threads = std::clamp<uint32_t>(processors, 1, 16);
    plan.rows_per_band = (h + plan.threads - 1) / plan.threads;
    plan.bands = (h + plan.rows_per_band - 1) / plan.rows_per_band;
    return plan;
}

DimPlan dim_background(Image& frame, const Image& shot, Rect damage, std::optional<Rect> target, Color tint,
                       std::optional<Rect> keep, std::optional<Layer> layer) {
    const int64_t fw = frame.width, fh = frame.height;
    const int64_t x0 = std::max<int64_t>(damage.x, 0), y0 = std::max<int64_t>(damage.y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t{damage.x} + damage.w, fw);
    const int64_t y1 = std::min<int64_t>(int64_t{damage.y} + damage.h, fh);
    const int64_t w = std::max<int64_t>(x1 - x0, 0), h = std::max<int64_t>(y1 - y0, 0);
    if (w < 1 || h < 1) return {};
    std::optional<Rect> hole;
    if (target) {
        const int64_t hx0 = std::max<int64_t>(target->x, x0), hy0 = std::max<int64_t>(target->y, y0);
        const int64_t hx1 = std::min<int64_t>(int64_t{target->x} + target->w, x1);
        const int64_t hy1 = std::min<int64_t>(int64_t{target->y} + target->h, y1);
        if (hx1 - hx0 >= 1 && hy1 - hy0 >= 1)
            hole = Rect{int32_t(hx0), int32_t(hy0), int32_t(hx1 - hx0), int32_t(hy1 - hy0)};
    }
    const DimPlan plan = plan_dimming(uint32_t(w), uint32_t(h),
                                      uint64_t(w) * uint64_t(h) > dim_single_thread_limit ? processors_online() : 1);
    const auto band_at = [&](uint32_t k) {
        const uint32_t first = uint32_t(y0) + k * plan.rows_per_band;
        const uint32_t count = std::min<uint32_t>(plan.rows_per_band, uint32_t(y1) - first);
        DimBand band;
        band.rows = std::span<uint32_t>(frame.pixels.data() + size_t(first) * frame.width, size_t(count) * frame.width);
        band.row_width = frame.width;
        band.first_row = first;
        band.src = &shot;
        band.src_stride = shot.width;
        band.x_start = uint32_t(x0);
        band.x_end = uint32_t(x1);
        band.tint = tint;
        band.hole = hole;
        band.keep = keep;
        if (layer && layer->pixels) {
            band.layer = layer->rect;
            band.layer_pixels = layer->pixels;
        }
        band.stream = uint64_t(w) * uint64_t(h) > dim_single_thread_limit;
        return band;
    };
    if (plan.threads == 1) {
        dim_rows(band_at(0));
        return plan;
    }
    // std::thread joined at the end, not std::jthread, which not every
    // standard library has yet.
    std::vector<std::thread> workers;
    struct JoinAll {
        std::vector<std::thread>& threads;
        ~JoinAll() {
            for (auto& t : threads) t.join();
        }
    } join_all{workers};
    workers.reserve(plan.bands);
    for (uint32_t k = 0; k < plan.bands; ++k) {
        const DimBand band = band_at(k);
        try {
            workers.emplace_back([band] { dim_rows(band); });
        } catch (const std::system_error&) {
            dim_rows(band);  // no thread to be had: this one does the band
        }
    }
    return plan;  // the workers join as the vector goes
}

}  // namespace draw
