#include "core/codec/webp.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/base/cpu.hpp"
#include "core/codec/huffman.hpp"

#if VORLANTA_X86
#include <immintrin.h>
#endif

namespace webp {

namespace {

// The per-pixel loops are written once and compiled twice: plainly and, on
// x86, for AVX2, picked once from the CPU (see Kernels below).
#define WEBP_KERNEL inline __attribute__((always_inline))

constexpr uint32_t kTileBits = 5;
constexpr uint32_t kTile = 1u << kTileBits;
constexpr uint32_t kMaxLength = 4096;
constexpr uint32_t kMaxDistance = 1048455;
constexpr uint32_t kHashBits = 16;
constexpr uint32_t kNone32 = ~uint32_t{0};

// Per-channel arithmetic on ARGB words.
inline uint32_t sub_pixels(uint32_t a, uint32_t b) {
    const uint32_t ag = (0x00FF00FFu + (a & 0xFF00FF00u) - (b & 0xFF00FF00u)) & 0xFF00FF00u;
    const uint32_t rb = (0xFF00FF00u + (a & 0x00FF00FFu) - (b & 0x00FF00FFu)) & 0x00FF00FFu;
    return ag | rb;
}

inline uint32_t average2(uint32_t l, uint32_t t) { return (((l ^ t) >> 1) & 0x7F7F7F7Fu) + (l & t); }

inline uint32_t clamp_add_subtract_full(uint32_t l, uint32_t t, uint32_t tl) {
    uint32_t out = 0;
    for (int s = 0; s < 32; s += 8) {
        const int v = static_cast<int>((l >> s) & 0xFF) + static_cast<int>((t >> s) & 0xFF) -
                      static_cast<int>((tl >> s) & 0xFF);
        out |= static_cast<uint32_t>(std::clamp(v, 0, 255)) << s;
    }
    return out;
}

// |b| for a byte b read as signed.
constexpr std::array<uint8_t, 256> kSignedMagnitude = [] {
    std::array<uint8_t, 256> t{};
    for (int b = 0; b < 256; ++b) t[b] = static_cast<uint8_t>(b < 128 ? b : 256 - b);
    return t;
}();

// The sum over the four channels of |residual| read as a signed byte.
inline uint32_t residual_cost(uint32_t px, uint32_t pred) {
    const uint32_t r = sub_pixels(px, pred);
    return kSignedMagnitude[r & 0xFF] + kSignedMagnitude[(r >> 8) & 0xFF] + kSignedMagnitude[(r >> 16) & 0xFF] +
           kSignedMagnitude[r >> 24];
}

// The prediction of an inner pixel (not in the first row or column).
inline uint32_t predict_inner(uint32_t l, uint32_t t, uint32_t tl, uint32_t mode) {
    switch (mode) {
        case 1: return l;
        case 2: return t;
        case 7: return average2(l, t);
        default: return clamp_add_subtract_full(l, t, tl);
    }
}

// Four pixels side by side, one byte per lane, for the mode choice and the
// residuals; the sums are the same integers as one pixel at a time.
typedef uint8_t U8x16 __attribute__((vector_size(16)));
typedef int8_t I8x16 __attribute__((vector_size(16)));
typedef int16_t I16x16 __attribute__((vector_size(32)));
typedef uint16_t U16x16 __attribute__((vector_size(32)));

inline U8x16 load4(const uint32_t* p) {
    U8x16 v;
    std::memcpy(&v, p, 16);
    return v;
}

inline U8x16 average2_x4(U8x16 l, U8x16 t) { return ((l ^ t) >> 1) + (l & t); }

inline U8x16 clamp_add_subtract_full_x4(U8x16 l, U8x16 t, U8x16 tl) {
    I16x16 v = __builtin_convertvector(l, I16x16) + __builtin_convertvector(t, I16x16) -
               __builtin_convertvector(tl, I16x16);
    const I16x16 zero = {};
    const I16x16 top = zero + 255;
    v = v < zero ? zero : v;
    v = v > top ? top : v;
    return __builtin_convertvector(v, U8x16);
}

inline U8x16 predict_inner_x4(U8x16 l, U8x16 t, U8x16 tl, uint32_t mode) {
    switch (mode) {
        case 1: return l;
        case 2: return t;
        case 7: return average2_x4(l, t);
        default: return clamp_add_subtract_full_x4(l, t, tl);
    }
}

// |residual| per byte, read as signed (0 to 128).
inline U8x16 magnitude_x4(U8x16 px, U8x16 pred) {
    const U8x16 r = px - pred;
    // All ones where the byte is negative; (r ^ m) - m negates those lanes,
    // in unsigned lanes so that -128 becomes 128 without overflow.
    const U8x16 m = reinterpret_cast<U8x16>(reinterpret_cast<I8x16>(r) >> 7);
    return (r ^ m) - m;
}

inline uint32_t hash3(const uint32_t* p) {
    return ((p[0] * 0x9E3779B1u) ^ (p[1] * 0x85EBCA6Bu) ^ (p[2] * 0xC2B2AE35u)) >> (32 - kHashBits);
}

// VP8L prefix coding of a length or distance code v >= 1.
struct Prefix {
    uint32_t code;
    uint32_t extra_bits;
    uint32_t extra_value;
};

inline Prefix prefix_of(uint32_t v) {
    const uint32_t m = v - 1;
    if (m < 4) return {m, 0, 0};
    const uint32_t h = 31 - static_cast<uint32_t>(std::countl_zero(m));
    return {2 * h + ((m >> (h - 1)) & 1), h - 1, m & ((1u << (h - 1)) - 1)};
}

// A backward reference and the number of literals just before it; the
// literals themselves are read back from the pixels.
struct Match {
    uint32_t literals;
    uint32_t length;
    uint32_t distance;
};

// How many pixels from a equal those from s, at most max_len; two pixels are
// compared at a time.
inline size_t match_length(const uint32_t* a, const uint32_t* s, size_t max_len) {
    size_t len = 0;
    while (len + 2 <= max_len) {
        uint64_t x, y;
        std::memcpy(&x, a + len, 8);
        std::memcpy(&y, s + len, 8);
        const uint64_t diff = x ^ y;
        if (diff != 0) return len + (a[len] == s[len] ? 1 : 0);
        len += 2;
    }
    if (len < max_len && a[len] == s[len]) ++len;
    return len;
}

// Bits for the token stream: the same bits as VP8LWriter::put, but bytes
// leave four at a time into a buffer grown in large steps. finish() hands the
// writer back with fewer than 8 bits pending, as its own put would.
class BitSink {
public:
    explicit BitSink(VP8LWriter& w) : w_(w), acc_(w.acc), count_(w.count), pos_(w.bytes.size()) {}

    void put(uint32_t value, uint32_t n) {
        acc_ |= static_cast<uint64_t>(value) << count_;
        count_ += n;
        if (count_ >= 32) {
            if (pos_ + 4 > w_.bytes.size()) w_.bytes.resize(std::max<size_t>(w_.bytes.size() * 2, pos_ + 65536));
            const uint8_t four[4] = {static_cast<uint8_t>(acc_), static_cast<uint8_t>(acc_ >> 8),
                                     static_cast<uint8_t>(acc_ >> 16), static_cast<uint8_t>(acc_ >> 24)};
            std::memcpy(w_.bytes.data() + pos_, four, 4);
            pos_ += 4;
            acc_ >>= 32;
            count_ -= 32;
        }
    }

    void finish() {
        w_.bytes.resize(pos_);
        w_.acc = 0;
        w_.count = 0;
        w_.put(static_cast<uint32_t>(acc_), count_);
    }

private:
    VP8LWriter& w_;
    uint64_t acc_;
    uint32_t count_;
    size_t pos_;
};

// Writes one histogram's code and returns it for coding the symbols.
CodeTable write_histogram_code(VP8LWriter& w, const std::vector<uint32_t>& counts) {
    std::vector<uint32_t> used;
    for (uint32_t s = 0; s < counts.size(); ++s)
        if (counts[s] != 0) used.push_back(s);
    if (used.empty()) used.push_back(0);
    CodeTable table;
    table.lengths.assign(counts.size(), 0);
    if (used.size() <= 2 && used.back() < 256) {
        w.put(1, 1);
        w.put(static_cast<uint32_t>(used.size() - 1), 1);
        const uint32_t first = used[0];
        w.put(first >= 2 ? 1 : 0, 1);
        w.put(first, first >= 2 ? 8 : 1);
        if (used.size() == 2) {
            w.put(used[1], 8);
            table.lengths[used[0]] = 1;
            table.lengths[used[1]] = 1;
        }
        table.codes = codec::deflate::assign_canonical_codes(table.lengths);
        return table;
    }

    table.lengths = codec::deflate::limited_code_lengths(counts, 15);
    // Run-length items: symbol in the low byte, extra value above.
    std::vector<uint16_t> items;
    const size_t n = table.lengths.size();
    for (size_t i = 0; i < n;) {
        const uint8_t v = table.lengths[i];
        if (v != 0) {
            items.push_back(v);
            ++i;
            continue;
        }
        size_t run = 0;
        while (i + run < n && table.lengths[i + run] == 0) ++run;
        if (run > 10) {
            const size_t k = std::min<size_t>(run, 138);
            items.push_back(static_cast<uint16_t>(18 | ((k - 11) << 8)));
            i += k;
        } else if (run >= 3) {
            items.push_back(static_cast<uint16_t>(17 | ((run - 3) << 8)));
            i += run;
        } else {
            items.push_back(0);
            ++i;
        }
    }
    std::array<uint32_t, 19> cl_counts{};
    for (const uint16_t it : items) ++cl_counts[it & 0xFF];
    if (std::count_if(cl_counts.begin(), cl_counts.end(), [](uint32_t c) { return c != 0; }) < 2) {
        if (cl_counts[0] == 0)
            cl_counts[0] = 1;
        else
            cl_counts[1] = 1;
    }
    const std::vector<uint8_t> cl_len = codec::deflate::limited_code_lengths(cl_counts, 7);
    const std::vector<uint16_t> cl_code = codec::deflate::assign_canonical_codes(cl_len);
    static constexpr uint8_t kOrder[19] = {17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    uint32_t k = 19;
    while (k > 4 && cl_len[kOrder[k - 1]] == 0) --k;
    w.put(0, 1);
    w.put(k - 4, 4);
    for (uint32_t i = 0; i < k; ++i) w.put(cl_len[kOrder[i]], 3);
    w.put(0, 1);
    for (const uint16_t it : items) {
        const uint32_t s = it & 0xFF;
        w.put(cl_code[s], cl_len[s]);
        if (s == 17) w.put(it >> 8, 3);
        if (s == 18) w.put(it >> 8, 7);
    }
    table.codes = codec::deflate::assign_canonical_codes(table.lengths);
    return table;
}

// Sums of |residual| of the four modes over one tile; 16-bit lanes hold at
// most 32 rows of 8 groups of 128. Aligned for the AVX2 kernels, which assume
// 32-byte lanes are aligned although plain builds give them 16.
struct alignas(32) TileCost {
    U16x16 acc[4];
    uint32_t tail[4];

    void total(uint32_t out[4]) const {
        for (int m = 0; m < 4; ++m) {
            out[m] = tail[m];
            for (int i = 0; i < 16; ++i) out[m] += acc[m][i];
        }
    }
};

typedef uint32_t U32x4 __attribute__((vector_size(16)));

// Writes the subtract-green pixels of one row and returns the AND of the
// original pixels (for the alpha test).
inline uint32_t subtract_green_row(const uint32_t* src, uint32_t* dst, uint32_t w) {
    U32x4 all = ~U32x4{};
    uint32_t x = 0;
    for (; x + 4 <= w; x += 4) {
        U32x4 c;
        std::memcpy(&c, src + x, 16);
        all &= c;
        const U32x4 g = (c >> 8) & 0xFF;
        const U8x16 d = reinterpret_cast<U8x16>(c) - reinterpret_cast<U8x16>(g | (g << 16));
        std::memcpy(dst + x, &d, 16);
    }
    uint32_t bits = all[0] & all[1] & all[2] & all[3];
    for (; x < w; ++x) {
        const uint32_t c = src[x];
        bits &= c;
        const uint32_t g = (c >> 8) & 0xFF;
        dst[x] = sub_pixels(c, (g << 16) | g);
    }
    return bits;
}

// The columns [x, x1) of a tile one pixel at a time: what is left after a
// kernel's groups.
WEBP_KERNEL void add_tail_costs(const uint32_t* row, const uint32_t* up, uint32_t x, uint32_t x1, TileCost& c) {
    for (; x < x1; ++x) {
        const uint32_t px = row[x], l = row[x - 1], t = up[x], tl = up[x - 1];
        c.tail[0] += residual_cost(px, l);
        c.tail[1] += residual_cost(px, t);
        c.tail[2] += residual_cost(px, average2(l, t));
        c.tail[3] += residual_cost(px, clamp_add_subtract_full(l, t, tl));
    }
}

// Adds one row (not the first of the picture) to the costs of its tiles.
WEBP_KERNEL void add_row_costs(const uint32_t* row, const uint32_t* up, uint32_t w, TileCost* costs) {
    for (uint32_t tx = 0, x0 = 0; x0 < w; ++tx, x0 += kTile) {
        TileCost& c = costs[tx];
        const uint32_t x1 = std::min(w, x0 + kTile);
        uint32_t x = std::max(x0, 1u);
        for (; x + 4 <= x1; x += 4) {
            const U8x16 px = load4(row + x), l = load4(row + x - 1), t = load4(up + x), tl = load4(up + x - 1);
            c.acc[0] += __builtin_convertvector(magnitude_x4(px, l), U16x16);
            c.acc[1] += __builtin_convertvector(magnitude_x4(px, t), U16x16);
            c.acc[2] += __builtin_convertvector(magnitude_x4(px, average2_x4(l, t)), U16x16);
            c.acc[3] += __builtin_convertvector(magnitude_x4(px, clamp_add_subtract_full_x4(l, t, tl)), U16x16);
        }
        add_tail_costs(row, up, x, x1, c);
    }
}

// The residuals of one row below the first, each tile with its mode.
WEBP_KERNEL void residual_row(const uint32_t* row, const uint32_t* up, uint32_t w, const uint32_t* row_modes, uint32_t* out) {
    out[0] = sub_pixels(row[0], up[0]);
    for (uint32_t x = 1; x < w;) {
        const uint32_t mode = row_modes[x >> kTileBits];
        const uint32_t end = std::min(w, ((x >> kTileBits) + 1) << kTileBits);
        for (; x + 4 <= end; x += 4) {
            const U8x16 r = load4(row + x) - predict_inner_x4(load4(row + x - 1), load4(up + x), load4(up + x - 1), mode);
            std::memcpy(out + x, &r, 16);
        }
        for (; x < end; ++x) out[x] = sub_pixels(row[x], predict_inner(row[x - 1], up[x], up[x - 1], mode));
    }
}

// Enters positions from..to-1 in the hash table in order, a later position
// replacing an earlier one of the same hash; the hashes of eight positions are
// computed side by side first.
WEBP_KERNEL void insert_hashes(uint32_t* head, const uint32_t* p, size_t from, size_t to) {
    typedef uint32_t U32x8 __attribute__((vector_size(32)));
    size_t q = from;
    for (; q + 8 <= to; q += 8) {
        U32x8 a, b, c;
        std::memcpy(&a, p + q, 32);
        std::memcpy(&b, p + q + 1, 32);
        std::memcpy(&c, p + q + 2, 32);
        const U32x8 h = ((a * 0x9E3779B1u) ^ (b * 0x85EBCA6Bu) ^ (c * 0xC2B2AE35u)) >> (32 - kHashBits);
        for (int i = 0; i < 8; ++i) head[h[i]] = static_cast<uint32_t>(q + i);
    }
    for (; q < to; ++q) head[hash3(p + q)] = static_cast<uint32_t>(q);
}

struct Kernels {
    void (*add_row_costs)(const uint32_t*, const uint32_t*, uint32_t, TileCost*);
    void (*residual_row)(const uint32_t*, const uint32_t*, uint32_t, const uint32_t*, uint32_t*);
    void (*insert_hashes)(uint32_t*, const uint32_t*, size_t, size_t);
};

void add_row_costs_plain(const uint32_t* row, const uint32_t* up, uint32_t w, TileCost* costs) {
    add_row_costs(row, up, w, costs);
}
void residual_row_plain(const uint32_t* row, const uint32_t* up, uint32_t w, const uint32_t* modes, uint32_t* out) {
    residual_row(row, up, w, modes, out);
}
void insert_hashes_plain(uint32_t* head, const uint32_t* p, size_t from, size_t to) { insert_hashes(head, p, from, to); }
constexpr Kernels kPlain = {add_row_costs_plain, residual_row_plain, insert_hashes_plain};

#if VORLANTA_X86
#define WEBP_HAVE_AVX2 1
__attribute__((target("avx2"), always_inline)) inline __m256i load8(const uint32_t* q) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
}
// The eight byte magnitudes of |px - pred| of each quarter, summed.
__attribute__((target("avx2"), always_inline)) inline __m256i sad(__m256i px, __m256i pred) {
    return _mm256_sad_epu8(_mm256_abs_epi8(_mm256_sub_epi8(px, pred)), _mm256_setzero_si256());
}

// Eight pixels at a time; each mode's byte magnitudes are summed by SAD
// against zero, and the four modes' sums share one 64-bit lane as 16-bit
// fields (at most 4 groups of 8 x 128 per lane, 4 lanes: below 2^16).
__attribute__((target("avx2"))) void add_row_costs_avx2(const uint32_t* row, const uint32_t* up, uint32_t w,
                                                        TileCost* costs) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i low7 = _mm256_set1_epi8(0x7F);
    for (uint32_t tx = 0, x0 = 0; x0 < w; ++tx, x0 += kTile) {
        TileCost& c = costs[tx];
        const uint32_t x1 = std::min(w, x0 + kTile);
        uint32_t x = std::max(x0, 1u);
        if (x + 8 <= x1) {
            __m256i packed = zero;
            for (; x + 8 <= x1; x += 8) {
                const __m256i px = load8(row + x), l = load8(row + x - 1), t = load8(up + x), tl = load8(up + x - 1);
                const __m256i avg =
                    _mm256_add_epi8(_mm256_and_si256(_mm256_srli_epi16(_mm256_xor_si256(l, t), 1), low7), _mm256_and_si256(l, t));
                const __m256i lo = _mm256_sub_epi16(_mm256_add_epi16(_mm256_unpacklo_epi8(l, zero), _mm256_unpacklo_epi8(t, zero)),
                                                    _mm256_unpacklo_epi8(tl, zero));
                const __m256i hi = _mm256_sub_epi16(_mm256_add_epi16(_mm256_unpackhi_epi8(l, zero), _mm256_unpackhi_epi8(t, zero)),
                                                    _mm256_unpackhi_epi8(tl, zero));
                const __m256i clamped = _mm256_packus_epi16(lo, hi);
                packed = _mm256_add_epi64(packed, sad(px, l));
                packed = _mm256_add_epi64(packed, _mm256_slli_epi64(sad(px, t), 16));
                packed = _mm256_add_epi64(packed, _mm256_slli_epi64(sad(px, avg), 32));
                packed = _mm256_add_epi64(packed, _mm256_slli_epi64(sad(px, clamped), 48));
            }
            const __m128i two = _mm_add_epi64(_mm256_castsi256_si128(packed), _mm256_extracti128_si256(packed, 1));
            const uint64_t sum = static_cast<uint64_t>(_mm_cvtsi128_si64(two)) + static_cast<uint64_t>(_mm_extract_epi64(two, 1));
            for (int m = 0; m < 4; ++m) c.tail[m] += static_cast<uint32_t>(sum >> (16 * m)) & 0xFFFF;
        }
        add_tail_costs(row, up, x, x1, c);
    }
}
__attribute__((target("avx2"))) void residual_row_avx2(const uint32_t* row, const uint32_t* up, uint32_t w,
                                                       const uint32_t* modes, uint32_t* out) {
    residual_row(row, up, w, modes, out);
}
__attribute__((target("avx2"))) void insert_hashes_avx2(uint32_t* head, const uint32_t* p, size_t from, size_t to) {
    insert_hashes(head, p, from, to);
}
constexpr Kernels kAvx2 = {add_row_costs_avx2, residual_row_avx2, insert_hashes_avx2};
#endif

// At each call, so that the processor switch reaches a running encoder's
// next picture.
Kernels kernels() {
#ifdef WEBP_HAVE_AVX2
    if (cpu::features().avx2) return kAvx2;
#endif
    return kPlain;
}

}  // namespace

uint32_t predict(const uint32_t* pixels, size_t /*count*/, uint32_t width, size_t index, uint32_t mode) {
    if (index == 0) return 0xFF000000u;
    if (index < width) return pixels[index - 1];
    if (index % width == 0) return pixels[index - width];
    return predict_inner(pixels[index - 1], pixels[index - width], pixels[index - width - 1], mode);
}

void write_code(const CodeTable& table, VP8LWriter& writer, uint32_t symbol) {
    writer.put(table.codes[symbol], table.lengths[symbol]);
}

void encode_pixels(VP8LWriter& writer, const uint32_t* p, size_t n, uint32_t width, bool main_image) {
    writer.put(0, 1);  // no colour cache
    if (main_image) writer.put(0, 1);  // no meta prefix codes

    // Positions fit 32 bits (at most 16384 x 16384 pixels), which halves the
    // table; all ones still means "none".
    std::vector<uint32_t> head(size_t{1} << kHashBits, kNone32);
    std::vector<Match> matches;
    size_t run_start = 0;  // where the literals before the next match begin
    size_t b = 0;
    // The last two pixels can never start a match.
    const size_t last = n >= 3 ? n - 2 : 0;
    while (b < last) {
        const uint32_t h = hash3(p + b);
        const size_t max_len = std::min<size_t>(n - b, kMaxLength);
        size_t best_len = 0;
        size_t best_dist = 0;
        if (b > 0) {
            best_len = match_length(p + b, p + b - 1, max_len);
            best_dist = 1;
        }
        if (width <= b && width <= kMaxDistance) {
            const size_t len = match_length(p + b, p + b - width, max_len);
            if (len > best_len) {
                best_len = len;
                best_dist = width;
            }
        }
        const uint32_t cand = head[h];
        if (cand != kNone32 && cand < b && b - cand <= kMaxDistance) {
            const size_t len = match_length(p + b, p + cand, max_len);
            if (len > best_len) {
                best_len = len;
                best_dist = b - cand;
            }
        }
        head[h] = static_cast<uint32_t>(b);
        if (best_len >= 3) {
            matches.push_back({static_cast<uint32_t>(b - run_start), static_cast<uint32_t>(best_len),
                               static_cast<uint32_t>(best_dist)});
            const size_t stop = std::min(n - 2, b + best_len);
            size_t q = b + 1;
            if (best_dist == 1) {
                // Inside a run of one colour every position up to b + length - 3
                // has the same hash: only the last of them is left in the table.
                const size_t same = std::min(stop, b + best_len - 2);
                if (q < same) head[h] = static_cast<uint32_t>(same - 1);
                q = std::max(q, same);
            }
            kernels().insert_hashes(head.data(), p, q, stop);
            b += best_len;
            run_start = b;
        } else {
            ++b;
        }
    }

    std::vector<uint32_t> green(280, 0), red(256, 0), blue(256, 0), alpha(256, 0), dist(40, 0);
    const auto count_literals = [&](const uint32_t* q, size_t k) {
        for (size_t i = 0; i < k; ++i) {
            const uint32_t v = q[i];
            ++green[(v >> 8) & 0xFF];
            ++red[(v >> 16) & 0xFF];
            ++blue[v & 0xFF];
            ++alpha[v >> 24];
        }
    };
    size_t at = 0;
    for (const Match& m : matches) {
        count_literals(p + at, m.literals);
        ++green[256 + prefix_of(m.length).code];
        ++dist[prefix_of(m.distance + 120).code];
        at += m.literals + m.length;
    }
    count_literals(p + at, n - at);

    const CodeTable g = write_histogram_code(writer, green);
    const CodeTable r = write_histogram_code(writer, red);
    const CodeTable bl = write_histogram_code(writer, blue);
    const CodeTable a = write_histogram_code(writer, alpha);
    const CodeTable d = write_histogram_code(writer, dist);

    BitSink sink(writer);
    const auto write_literals = [&](const uint32_t* q, size_t k) {
        for (size_t i = 0; i < k; ++i) {
            const uint32_t v = q[i];
            const uint32_t gs = (v >> 8) & 0xFF, rs = (v >> 16) & 0xFF, bs = v & 0xFF, as = v >> 24;
            sink.put(g.codes[gs], g.lengths[gs]);
            sink.put(r.codes[rs], r.lengths[rs]);
            sink.put(bl.codes[bs], bl.lengths[bs]);
            sink.put(a.codes[as], a.lengths[as]);
        }
    };
    at = 0;
    for (const Match& m : matches) {
        write_literals(p + at, m.literals);
        const Prefix lp = prefix_of(m.length);
        sink.put(g.codes[256 + lp.code], g.lengths[256 + lp.code]);
        sink.put(lp.extra_value, lp.extra_bits);
        const Prefix dp = prefix_of(m.distance + 120);
        sink.put(d.codes[dp.code], d.lengths[dp.code]);
        sink.put(dp.extra_value, dp.extra_bits);
        at += m.literals + m.length;
    }
    write_literals(p + at, n - at);
    sink.finish();
}

Result<std::vector<uint8_t>> encode(const Image& image) {
    const uint32_t w = image.width;
    const uint32_t h = image.height;
    if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide) return fail("Too big for WebP");
    const size_t n = size_t{w} * h;

    // One band of 32 rows at a time goes through subtract green, the mode
    // choice and the residuals while it is in cache; only the residual image
    // is kept whole. Row 0 of the band holds the row above it.
    const uint32_t tw = (w + kTile - 1) / kTile;
    const uint32_t th = (h + kTile - 1) / kTile;
    std::vector<uint32_t> modes(size_t{tw} * th);
    std::unique_ptr<uint32_t[]> residual(new uint32_t[n]);  // every pixel is written below
    std::vector<uint32_t> band(size_t{kTile + 1} * w);
    std::vector<TileCost> costs(tw);
    uint32_t all_bits = ~0u;
    for (uint32_t ty = 0; ty < th; ++ty) {
        const uint32_t y0 = ty * kTile;
        const uint32_t y1 = std::min(h, y0 + kTile);
        for (uint32_t y = y0; y < y1; ++y)
            all_bits &= subtract_green_row(image.pixels.data() + size_t{y} * w, band.data() + size_t{1 + y - y0} * w, w);

        // Pixels of the first row and column predict the same in every mode:
        // they add equally to all four costs and are left out.
        std::fill(costs.begin(), costs.end(), TileCost{});
        for (uint32_t y = std::max(y0, 1u); y < y1; ++y) {
            const uint32_t* row = band.data() + size_t{1 + y - y0} * w;
            kernels().add_row_costs(row, row - w, w, costs.data());
        }
        for (uint32_t tx = 0; tx < tw; ++tx) {
            uint32_t cost[4];
            costs[tx].total(cost);
            uint32_t mode = 1;
            if (cost[3] < std::min({cost[0], cost[1], cost[2]}))
                mode = 12;
            else if (cost[2] < std::min(cost[0], cost[1]))
                mode = 7;
            else if (cost[1] < cost[0])
                mode = 2;
            modes[size_t{ty} * tw + tx] = mode;
        }

        const uint32_t* row_modes = modes.data() + size_t{ty} * tw;
        for (uint32_t y = y0; y < y1; ++y) {
            const uint32_t* row = band.data() + size_t{1 + y - y0} * w;
            uint32_t* out = residual.get() + size_t{y} * w;
            if (y == 0) {
                out[0] = sub_pixels(row[0], 0xFF000000u);
                for (uint32_t x = 1; x < w; ++x) out[x] = sub_pixels(row[x], row[x - 1]);
                continue;
            }
            kernels().residual_row(row, row - w, w, row_modes, out);
        }
        std::memcpy(band.data(), band.data() + size_t{y1 - y0} * w, size_t{w} * 4);
    }
    const bool alpha_used = (all_bits >> 24) != 0xFF;
    std::vector<uint32_t>().swap(band);

    std::vector<uint32_t> sub_image(modes.size());
    for (size_t i = 0; i < modes.size(); ++i) sub_image[i] = 0xFF000000u | (modes[i] << 8);

    // The container header goes in front of the bitstream and its two sizes
    // are filled in at the end, so the bytes are never copied.
    VP8LWriter bw;
    bw.bytes.reserve(std::min<size_t>(n, size_t{1} << 20) + 64);
    bw.bytes.resize(20);
    bw.put(0x2F, 8);
    bw.put(w - 1, 14);
    bw.put(h - 1, 14);
    bw.put(alpha_used ? 1 : 0, 1);
    bw.put(0, 3);
    bw.put(1, 1);
    bw.put(2, 2);  // subtract green
    bw.put(1, 1);
    bw.put(0, 2);  // predictor
    bw.put(kTileBits - 2, 3);
    encode_pixels(bw, sub_image.data(), sub_image.size(), tw, false);
    bw.put(0, 1);
    encode_pixels(bw, residual.get(), n, w, true);
    residual.reset();
    bw.flush();

    std::vector<uint8_t> out = std::move(bw.bytes);
    const size_t len = out.size() - 20;
    const size_t padded = len + (len & 1);
    const auto put32 = [&out](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) out[at + k] = static_cast<uint8_t>(v >> (8 * k));
    };
    std::memcpy(out.data(), "RIFF", 4);
    put32(4, static_cast<uint32_t>(padded + 12));
    std::memcpy(out.data() + 8, "WEBPVP8L", 8);
    put32(16, static_cast<uint32_t>(len));
    if (len & 1) out.push_back(0);
    return out;
}

}  // namespace webp
