// Coefficients to samples: dequantisation and the accurate integer inverse
// DCT (13-bit constants, 2 extra bits between the passes), then the hand-over
// to upsampling and colour conversion.
#include <algorithm>
#include <cstring>

#include "core/base/cpu.hpp"
#include "core/base/vec.hpp"
#include "core/codec/jpeg_decode_lanes.hpp"
#include "core/codec/jpeg_decode_state.hpp"
#include "core/codec/jpeg_post.hpp"

#if VORLANTA_X86
#include <immintrin.h>
#endif

namespace jpeg {

namespace {

// One 1-D pass over x0..x7 (x0 the DC term), outputs not yet descaled: on
// 64-bit integers for the plain path, and on the lanes of the portable vector
// types, which give the same values wherever the inputs keep every step
// within 32 bits (see kLaneSafeInput).
template <typename V>
inline void idct_1d(const V x[8], V out[8]) {
    const V z1e = (x[2] + x[6]) * 4433;
    const V e2 = z1e - x[6] * 15137;
    const V e3 = z1e + x[2] * 6270;
    const V e0 = (x[0] + x[4]) << 13;
    const V e1 = (x[0] - x[4]) << 13;
    const V a10 = e0 + e3, a13 = e0 - e3, a11 = e1 + e2, a12 = e1 - e2;

    const V o0 = x[7], o1 = x[5], o2 = x[3], o3 = x[1];
    const V z5 = ((o0 + o1) + (o2 + o3)) * 9633;
    const V z1 = (o0 + o3) * -7373;
    const V z2 = (o1 + o2) * -20995;
    const V z3 = (o0 + o2) * -16069 + z5;
    const V z4 = (o1 + o3) * -3196 + z5;
    const V b0 = o0 * 2446 + z1 + z3;
    const V b1 = o1 * 16819 + z2 + z4;
    const V b2 = o2 * 25172 + z2 + z3;
    const V b3 = o3 * 12299 + z1 + z4;

    out[0] = a10 + b3;
    out[1] = a11 + b2;
    out[2] = a12 + b1;
    out[3] = a13 + b0;
    out[4] = a13 - b0;
    out[5] = a12 - b1;
    out[6] = a11 - b2;
    out[7] = a10 - b3;
}

inline uint8_t to_sample(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

bool ac_all_zero(const int16_t* coef) {
    // Words loaded one by one and or-ed in registers: every block passes here.
    uint64_t any = static_cast<uint16_t>(coef[1] | coef[2] | coef[3]);
    for (int i = 1; i < 16; ++i) {
        uint64_t w;
        std::memcpy(&w, coef + 4 * i, sizeof w);
        any |= w;
    }
    return any == 0;
}

// The block of one value both passes give when no AC coefficient is set.
void fill_dc(int16_t coef0, const QuantTable& q, uint8_t* out, size_t stride) {
    const int64_t dc = int64_t{coef0} * q[0] * 4;
    uint64_t row = 0x0101010101010101ull * to_sample(((dc + 16) >> 5) + 128);
    for (int r = 0; r < 8; ++r) std::memcpy(out + r * stride, &row, 8);
}

// The second pass over rows of the first pass's results, into samples.
void rows_to_samples(int64_t* ws, uint8_t* out, size_t stride) {
    for (int r = 0; r < 8; ++r) {
        int64_t* v = ws + r * 8;
        uint8_t* dst = out + r * stride;
        if ((v[1] | v[2] | v[3] | v[4] | v[5] | v[6] | v[7]) == 0) {
            std::memset(dst, to_sample(((v[0] + 16) >> 5) + 128), 8);
            continue;
        }
        v[0] += 16;
        int64_t o[8];
        idct_1d(v, o);
        for (int i = 0; i < 8; ++i) dst[i] = to_sample((o[i] >> 18) + 128);
    }
}

// Every value idct_1d() forms — each sum and product along the way and each
// output — is a fixed combination of its eight inputs whose constants'
// magnitudes add up to at most 61214 (the outputs reach it; no step on the
// way goes higher). With no input beyond this bound, every value and the
// rounding term added to an output stay within 32 bits, so 32-bit lanes give
// the 64-bit results exactly.
constexpr uint32_t kLaneSafeInput = 35081;
static_assert(int64_t{61214} * kLaneSafeInput + 1024 < (int64_t{1} << 31));

// The portable vector types of core/base/vec.hpp: four
// 32-bit lanes, NEON on arm64 and SSE2 on x86.
using vec::I4;
using vec::U4;
using namespace jpeg_lanes;

inline void transpose(I4& a, I4& b, I4& c, I4& d) {
    vec::F4 fa = (vec::F4)a, fb = (vec::F4)b, fc = (vec::F4)c, fd = (vec::F4)d;
    vec::transpose(fa, fb, fc, fd);
    a = (I4)fa, b = (I4)fb, c = (I4)fc, d = (I4)fd;
}

// Lanes set where v lies beyond -limit … limit.
inline I4 beyond(I4 v, int32_t limit) { return (v > limit) | (v < -limit); }

// idct_block_plain() in 32-bit lanes: the columns four at a time, then the
// rows four at a time; a pass whose inputs could leave 32 bits is done the
// plain way.
void idct_block_vec(const int16_t* coef, const QuantTable& q, uint8_t* out, size_t stride) {
    // x[h][r]: row r, columns 4h … 4h + 3, dequantised.
    I4 x[2][8];
    I4 bad{};
    for (int r = 0; r < 8; ++r) {
        // Two 16-bit values in each lane, the even column in the low half.
        const I4 c = (I4)vec::load_u4(coef + 8 * r);
        const U4 k = vec::load_u4(q.data() + 8 * r);
        const I4 c_even = (c << 16) >> 16, c_odd = c >> 16;
        const I4 k_even = (I4)(k & 0xFFFFu), k_odd = (I4)(k >> 16);
        x[0][r] = __builtin_shufflevector(c_even, c_odd, 0, 4, 1, 5) * __builtin_shufflevector(k_even, k_odd, 0, 4, 1, 5);
        x[1][r] = __builtin_shufflevector(c_even, c_odd, 2, 6, 3, 7) * __builtin_shufflevector(k_even, k_odd, 2, 6, 3, 7);
        bad |= beyond(x[0][r], kLaneSafeInput) | beyond(x[1][r], kLaneSafeInput);
    }
    if (vec::any(bad)) return idct_block_plain(coef, q, out, stride);
    I4 ws[2][8];
    for (int h = 0; h < 2; ++h) {
        idct_1d(x[h], ws[h]);
        for (int r = 0; r < 8; ++r) {
            ws[h][r] = (ws[h][r] + 1024) >> 11;
            // The second pass adds 16 to its first input.
            bad |= beyond(ws[h][r], kLaneSafeInput - 16);
        }
    }
    if (vec::any(bad)) {
        int64_t w64[64];
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) w64[r * 8 + c] = ws[c / 4][r][c % 4];
        return rows_to_samples(w64, out, stride);
    }
    for (int g = 0; g < 2; ++g) {
        // Rows 4g … 4g + 3: y[i] holds column i of each of them.
        I4 y[8];
        for (int h = 0; h < 2; ++h) {
            I4* t = y + 4 * h;
            t[0] = ws[h][4 * g], t[1] = ws[h][4 * g + 1], t[2] = ws[h][4 * g + 2], t[3] = ws[h][4 * g + 3];
            transpose(t[0], t[1], t[2], t[3]);
        }
        y[0] += 16;
        I4 o[8];
        idct_1d(y, o);
        for (int i = 0; i < 8; ++i) {
            I4 v = (o[i] >> 18) + 128;
            v = v < 0 ? 0 : v;
            o[i] = v > 255 ? 255 : v;
        }
        // Each row's eight samples as two words, side by side in memory.
        const I4 lo = o[0] | o[1] << 8 | o[2] << 16 | o[3] << 24;
        const I4 hi = o[4] | o[5] << 8 | o[6] << 16 | o[7] << 24;
        uint8_t rows[32];
        vec::store(rows, __builtin_shufflevector(lo, hi, 0, 4, 1, 5));
        vec::store(rows + 16, __builtin_shufflevector(lo, hi, 2, 6, 3, 7));
        for (int r = 0; r < 4; ++r) std::memcpy(out + (4 * g + r) * stride, rows + 8 * r, 8);
    }
}

// The same transform on 16-bit lanes with 32-bit products and sums: each
// output of idct_1d() is regrouped as sums of two-term products, a
// coefficient pair times a pair of constants (the even part's x0 and x4, x2
// and x6, the odd part's x7 and x5, x3 and x1), which is what a multiply-add
// of 16-bit pairs gives in one step. The regrouping changes no value: the
// sums are exact in 32 bits whenever every input fits in 16 (see
// kLaneSafeInput), and a block whose dequantised values or first-pass results
// do not is handed to the 32-bit lanes.
namespace k16 {
// (a, b) of each pair for the even part's e3 and e2, and the odd part's b0 … b3.
constexpr int16_t e3[2] = {10703, 4433}, e2[2] = {4433, -10704};
constexpr int16_t b0[2][2] = {{-11363, 9633}, {-6436, 2260}};
constexpr int16_t b1[2][2] = {{9633, 2261}, {-11362, 6437}};
constexpr int16_t b2[2][2] = {{-6436, -11362}, {-2259, 9633}};
constexpr int16_t b3[2][2] = {{2260, 6437}, {9633, 11363}};
// The second pass's 16 added to x0, carried through e0 and e1.
constexpr int32_t pass2_bias = 16 << 13;
}  // namespace k16

// The largest coefficient whose product with every value of `q` fits in 16 bits.
inline int16_t coef_limit_16(const QuantTable& q) {
    const uint32_t most = *std::max_element(q.begin(), q.end());
    return static_cast<int16_t>(most == 0 ? 32767 : 32767 / most);
}


// idct_1d() from the four pairs, `bias` added to both e0 and e1 (so once to every output).
inline void idct_1d_pairs(const Pair& p04, const Pair& p26, const Pair& p75, const Pair& p31, int32_t bias,
                          W out[8]) {
    constexpr int16_t even_sum[2] = {8192, 8192}, even_diff[2] = {8192, -8192};
    const W e0 = madd(p04, even_sum) + bias, e1 = madd(p04, even_diff) + bias;
    const W e3 = madd(p26, k16::e3), e2 = madd(p26, k16::e2);
    const W a10 = e0 + e3, a13 = e0 - e3, a11 = e1 + e2, a12 = e1 - e2;
    const W b0 = madd(p75, k16::b0[0]) + madd(p31, k16::b0[1]);
    const W b1 = madd(p75, k16::b1[0]) + madd(p31, k16::b1[1]);
    const W b2 = madd(p75, k16::b2[0]) + madd(p31, k16::b2[1]);
    const W b3 = madd(p75, k16::b3[0]) + madd(p31, k16::b3[1]);
    out[0] = a10 + b3;
    out[1] = a11 + b2;
    out[2] = a12 + b1;
    out[3] = a13 + b0;
    out[4] = a13 - b0;
    out[5] = a12 - b1;
    out[6] = a11 - b2;
    out[7] = a10 - b3;
}

// Eight rows of eight 16-bit values to eight columns.
inline void transpose8(S8 v[8]) {
    S8 a[8], b[8];
    for (int i = 0; i < 4; ++i) {
        a[2 * i] = __builtin_shufflevector(v[2 * i], v[2 * i + 1], 0, 8, 1, 9, 2, 10, 3, 11);
        a[2 * i + 1] = __builtin_shufflevector(v[2 * i], v[2 * i + 1], 4, 12, 5, 13, 6, 14, 7, 15);
    }
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            const vec::I4 x = (vec::I4)a[4 * i + j], y = (vec::I4)a[4 * i + j + 2];
            b[4 * i + 2 * j] = (S8)__builtin_shufflevector(x, y, 0, 4, 1, 5);
            b[4 * i + 2 * j + 1] = (S8)__builtin_shufflevector(x, y, 2, 6, 3, 7);
        }
    }
    for (int j = 0; j < 4; ++j) {
        const vec::I64x2 x = (vec::I64x2)b[j], y = (vec::I64x2)b[j + 4];
        v[2 * j] = (S8)__builtin_shufflevector(x, y, 0, 2);
        v[2 * j + 1] = (S8)__builtin_shufflevector(x, y, 1, 3);
    }
}

// idct_block_plain() on 16-bit lanes; false, with nothing written, for a
// block whose values need the 32-bit lanes.
bool idct_block_s16(const int16_t* coef, const QuantTable& q, int16_t limit, uint8_t* out, size_t stride) {
    S8 x[8];
    S8 bad{};
    for (int r = 0; r < 8; ++r) {
        const S8 c = vec::load<S8>(coef + 8 * r);
        bad |= (c > limit) | (c < static_cast<int16_t>(-limit));
        // The table's values as 16-bit words: the low 16 bits of each product
        // are the product itself within the limit.
        x[r] = (S8)((vec::U16x8)c * (vec::U16x8)vec::load<S8>(q.data() + 8 * r));
    }
    if (vec::any((I4)bad)) return false;
    W o[8];
    idct_1d_pairs(pair(x[0], x[4]), pair(x[2], x[6]), pair(x[7], x[5]), pair(x[3], x[1]), 1024, o);
    I4 wide{};
    S8 w[8];
    for (int r = 0; r < 8; ++r) {
        const W v = o[r] >> 11;
        wide |= beyond_16(v);
        w[r] = narrow(v);
    }
    if (vec::any(wide)) return false;
    transpose8(w);  // w[c]: column c of every row
    idct_1d_pairs(pair(w[0], w[4]), pair(w[2], w[6]), pair(w[7], w[5]), pair(w[3], w[1]), k16::pass2_bias, o);
    for (int c = 0; c < 8; ++c) w[c] = narrow((o[c] >> 18) + 128);
    transpose8(w);  // back to rows
    for (int r = 0; r < 8; r += 2) store_rows(w[r], w[r + 1], out + r * stride, stride);
    return true;
}

#if VORLANTA_X86
__attribute__((target("avx2"))) inline __m256i mul(__m256i a, int32_t k) {
    return _mm256_mullo_epi32(a, _mm256_set1_epi32(k));
}

// idct_1d() on eight columns (or rows) at once, one value of each in the
// lanes of x[i].
__attribute__((target("avx2"))) inline void idct_1d_lanes(const __m256i x[8], __m256i out[8]) {
    const __m256i z1e = mul(_mm256_add_epi32(x[2], x[6]), 4433);
    const __m256i e2 = _mm256_sub_epi32(z1e, mul(x[6], 15137));
    const __m256i e3 = _mm256_add_epi32(z1e, mul(x[2], 6270));
    const __m256i e0 = _mm256_slli_epi32(_mm256_add_epi32(x[0], x[4]), 13);
    const __m256i e1 = _mm256_slli_epi32(_mm256_sub_epi32(x[0], x[4]), 13);
    const __m256i a10 = _mm256_add_epi32(e0, e3), a13 = _mm256_sub_epi32(e0, e3);
    const __m256i a11 = _mm256_add_epi32(e1, e2), a12 = _mm256_sub_epi32(e1, e2);

    const __m256i o0 = x[7], o1 = x[5], o2 = x[3], o3 = x[1];
    const __m256i z5 = mul(_mm256_add_epi32(_mm256_add_epi32(o0, o1), _mm256_add_epi32(o2, o3)), 9633);
    const __m256i z1 = mul(_mm256_add_epi32(o0, o3), -7373);
    const __m256i z2 = mul(_mm256_add_epi32(o1, o2), -20995);
    const __m256i z3 = _mm256_add_epi32(mul(_mm256_add_epi32(o0, o2), -16069), z5);
    const __m256i z4 = _mm256_add_epi32(mul(_mm256_add_epi32(o1, o3), -3196), z5);
    const __m256i b0 = _mm256_add_epi32(_mm256_add_epi32(mul(o0, 2446), z1), z3);
    const __m256i b1 = _mm256_add_epi32(_mm256_add_epi32(mul(o1, 16819), z2), z4);
    const __m256i b2 = _mm256_add_epi32(_mm256_add_epi32(mul(o2, 25172), z2), z3);
    const __m256i b3 = _mm256_add_epi32(_mm256_add_epi32(mul(o3, 12299), z1), z4);

    out[0] = _mm256_add_epi32(a10, b3);
    out[1] = _mm256_add_epi32(a11, b2);
    out[2] = _mm256_add_epi32(a12, b1);
    out[3] = _mm256_add_epi32(a13, b0);
    out[4] = _mm256_sub_epi32(a13, b0);
    out[5] = _mm256_sub_epi32(a12, b1);
    out[6] = _mm256_sub_epi32(a11, b2);
    out[7] = _mm256_sub_epi32(a10, b3);
}

__attribute__((target("avx2"))) inline void transpose8(__m256i v[8]) {
    const __m256i t0 = _mm256_unpacklo_epi32(v[0], v[1]), t1 = _mm256_unpackhi_epi32(v[0], v[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(v[2], v[3]), t3 = _mm256_unpackhi_epi32(v[2], v[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(v[4], v[5]), t5 = _mm256_unpackhi_epi32(v[4], v[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(v[6], v[7]), t7 = _mm256_unpackhi_epi32(v[6], v[7]);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    v[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    v[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    v[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    v[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    v[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    v[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    v[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    v[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

__attribute__((target("avx2"))) inline __m256i lane_max_abs(const __m256i v[8]) {
    __m256i m = _mm256_abs_epi32(v[0]);
    for (int i = 1; i < 8; ++i) m = _mm256_max_epu32(m, _mm256_abs_epi32(v[i]));
    m = _mm256_max_epu32(m, _mm256_permute2x128_si256(m, m, 0x01));
    m = _mm256_max_epu32(m, _mm256_shuffle_epi32(m, 0x4E));
    return _mm256_max_epu32(m, _mm256_shuffle_epi32(m, 0xB1));
}

// idct_block_plain() in 32-bit lanes, eight columns and then eight rows at a
// time; a pass whose inputs could leave 32 bits is done the plain way.
__attribute__((target("avx2"))) void idct_block_avx2(const int16_t* coef, const QuantTable& q, uint8_t* out,
                                                     size_t stride) {
    __m256i x[8];
    for (int r = 0; r < 8; ++r)
        x[r] = _mm256_mullo_epi32(
            _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + 8 * r))),
            _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q.data() + 8 * r))));
    // Every product of a 16-bit coefficient and a 16-bit table value fits.
    if (static_cast<uint32_t>(_mm256_cvtsi256_si32(lane_max_abs(x))) > kLaneSafeInput)
        return idct_block_plain(coef, q, out, stride);
    __m256i ws[8];
    idct_1d_lanes(x, ws);
    const __m256i round1 = _mm256_set1_epi32(1024);
    for (int r = 0; r < 8; ++r) ws[r] = _mm256_srai_epi32(_mm256_add_epi32(ws[r], round1), 11);
    // The second pass adds 16 to its first input.
    if (static_cast<uint32_t>(_mm256_cvtsi256_si32(lane_max_abs(ws))) > kLaneSafeInput - 16) {
        alignas(32) int32_t w32[64];
        int64_t w64[64];
        for (int r = 0; r < 8; ++r) _mm256_store_si256(reinterpret_cast<__m256i*>(w32 + 8 * r), ws[r]);
        for (int i = 0; i < 64; ++i) w64[i] = w32[i];
        return rows_to_samples(w64, out, stride);
    }
    transpose8(ws);  // ws[i] now holds column i of every row
    ws[0] = _mm256_add_epi32(ws[0], _mm256_set1_epi32(16));
    __m256i o[8];
    idct_1d_lanes(ws, o);
    const __m256i k128 = _mm256_set1_epi32(128);
    for (int i = 0; i < 8; ++i) o[i] = _mm256_add_epi32(_mm256_srai_epi32(o[i], 18), k128);
    transpose8(o);  // back to rows
    for (int r = 0; r < 8; r += 2) {
        // Saturating packs clamp to 0 … 255 as to_sample() does.
        const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(o[r], o[r + 1]), 0xD8);
        const __m256i bytes = _mm256_packus_epi16(words, words);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + r * stride), _mm256_castsi256_si128(bytes));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + (r + 1) * stride), _mm256_extracti128_si256(bytes, 1));
    }
}

// idct_block_s16() in 256-bit lanes: each pass does all eight columns (or
// rows) with one multiply-add per pair and constant. False, with nothing
// written, for a block whose values need the 32-bit lanes.
__attribute__((target("avx2"))) inline __m256i madd8(__m256i p, const int16_t (&k)[2]) {
    return _mm256_madd_epi16(p, _mm256_set1_epi32(static_cast<int32_t>(
                                    static_cast<uint16_t>(k[0]) | static_cast<uint32_t>(static_cast<uint16_t>(k[1])) << 16)));
}

__attribute__((target("avx2"))) inline void idct_1d_pairs8(__m256i p04, __m256i p26, __m256i p75, __m256i p31,
                                                           int32_t bias, __m256i out[8]) {
    constexpr int16_t even_sum[2] = {8192, 8192}, even_diff[2] = {8192, -8192};
    const __m256i b = _mm256_set1_epi32(bias);
    const __m256i e0 = _mm256_add_epi32(madd8(p04, even_sum), b), e1 = _mm256_add_epi32(madd8(p04, even_diff), b);
    const __m256i e3 = madd8(p26, k16::e3), e2 = madd8(p26, k16::e2);
    const __m256i a10 = _mm256_add_epi32(e0, e3), a13 = _mm256_sub_epi32(e0, e3);
    const __m256i a11 = _mm256_add_epi32(e1, e2), a12 = _mm256_sub_epi32(e1, e2);
    const __m256i b0 = _mm256_add_epi32(madd8(p75, k16::b0[0]), madd8(p31, k16::b0[1]));
    const __m256i b1 = _mm256_add_epi32(madd8(p75, k16::b1[0]), madd8(p31, k16::b1[1]));
    const __m256i b2 = _mm256_add_epi32(madd8(p75, k16::b2[0]), madd8(p31, k16::b2[1]));
    const __m256i b3 = _mm256_add_epi32(madd8(p75, k16::b3[0]), madd8(p31, k16::b3[1]));
    out[0] = _mm256_add_epi32(a10, b3);
    out[1] = _mm256_add_epi32(a11, b2);
    out[2] = _mm256_add_epi32(a12, b1);
    out[3] = _mm256_add_epi32(a13, b0);
    out[4] = _mm256_sub_epi32(a13, b0);
    out[5] = _mm256_sub_epi32(a12, b1);
    out[6] = _mm256_sub_epi32(a11, b2);
    out[7] = _mm256_sub_epi32(a10, b3);
}

// [row a | row b] of 16-bit values to the pairs (a, b) of columns 0 … 7.
__attribute__((target("avx2"))) inline __m256i interleave_rows(__m256i ab) {
    const __m256i order = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3,
                                           10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    return _mm256_shuffle_epi8(_mm256_permute4x64_epi64(ab, 0xD8), order);
}

__attribute__((target("avx2"))) bool idct_block_avx2_16(const int16_t* coef, const QuantTable& q, int16_t limit,
                                                        uint8_t* out, size_t stride) {
    const __m256i hi = _mm256_set1_epi16(limit), lo = _mm256_set1_epi16(static_cast<int16_t>(-limit));
    __m256i d[4];  // rows 2i and 2i + 1, dequantised
    __m256i bad = _mm256_setzero_si256();
    for (int i = 0; i < 4; ++i) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coef + 16 * i));
        bad = _mm256_or_si256(bad, _mm256_or_si256(_mm256_cmpgt_epi16(c, hi), _mm256_cmpgt_epi16(lo, c)));
        d[i] = _mm256_mullo_epi16(c, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q.data() + 16 * i)));
    }
    if (!_mm256_testz_si256(bad, bad)) return false;
    __m256i o[8];
    idct_1d_pairs8(interleave_rows(_mm256_permute2x128_si256(d[0], d[2], 0x20)),
                   interleave_rows(_mm256_permute2x128_si256(d[1], d[3], 0x20)),
                   interleave_rows(_mm256_permute2x128_si256(d[3], d[2], 0x31)),
                   interleave_rows(_mm256_permute2x128_si256(d[1], d[0], 0x31)), 1024, o);
    // Each result in 16 bits: v + 2^15 below 2^16.
    __m256i wide = _mm256_setzero_si256();
    const __m256i half = _mm256_set1_epi32(0x8000);
    for (int r = 0; r < 8; ++r) {
        o[r] = _mm256_srai_epi32(o[r], 11);
        wide = _mm256_or_si256(wide, _mm256_add_epi32(o[r], half));
    }
    if (!_mm256_testz_si256(wide, _mm256_set1_epi32(static_cast<int32_t>(0xFFFF0000u)))) return false;
    // y[r]: [row r | row r + 4], each reordered to the pairs (0, 4), (2, 6), (7, 5), (3, 1).
    const __m256i order = _mm256_setr_epi8(0, 1, 8, 9, 4, 5, 12, 13, 14, 15, 10, 11, 6, 7, 2, 3, 0, 1, 8, 9, 4, 5,
                                           12, 13, 14, 15, 10, 11, 6, 7, 2, 3);
    __m256i y[4];
    for (int r = 0; r < 4; ++r)
        y[r] = _mm256_shuffle_epi8(_mm256_permute4x64_epi64(_mm256_packs_epi32(o[r], o[r + 4]), 0xD8), order);
    const __m256i t0 = _mm256_unpacklo_epi32(y[0], y[1]), t1 = _mm256_unpackhi_epi32(y[0], y[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(y[2], y[3]), t3 = _mm256_unpackhi_epi32(y[2], y[3]);
    // Lanes now the rows 0 … 7.
    idct_1d_pairs8(_mm256_unpacklo_epi64(t0, t2), _mm256_unpackhi_epi64(t0, t2), _mm256_unpacklo_epi64(t1, t3),
                   _mm256_unpackhi_epi64(t1, t3), k16::pass2_bias, o);
    const __m256i k128 = _mm256_set1_epi32(128);
    for (int c = 0; c < 8; ++c) o[c] = _mm256_add_epi32(_mm256_srai_epi32(o[c], 18), k128);
    // Saturating packs clamp to 0 … 255 as to_sample() does; a 4 x 4 byte
    // transposition in each half and the column halves joined give the rows.
    const __m256i cols = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9,
                                          13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m256i left = _mm256_shuffle_epi8(
        _mm256_packus_epi16(_mm256_packs_epi32(o[0], o[1]), _mm256_packs_epi32(o[2], o[3])), cols);
    const __m256i right = _mm256_shuffle_epi8(
        _mm256_packus_epi16(_mm256_packs_epi32(o[4], o[5]), _mm256_packs_epi32(o[6], o[7])), cols);
    const __m256i rows01 = _mm256_unpacklo_epi32(left, right), rows23 = _mm256_unpackhi_epi32(left, right);
    const auto put = [&](int r, __m128i two) __attribute__((target("avx2"))) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + r * stride), two);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + (r + 1) * stride), _mm_unpackhi_epi64(two, two));
    };
    put(0, _mm256_castsi256_si128(rows01));
    put(2, _mm256_castsi256_si128(rows23));
    put(4, _mm256_extracti128_si256(rows01, 1));
    put(6, _mm256_extracti128_si256(rows23, 1));
    return true;
}
#endif

jpeg_post::ColorKind color_kind(const Decoder& d) {
    using jpeg_post::ColorKind;
    const auto& comps = d.frame->components;
    if (comps.size() == 1) return ColorKind::Grey;
    if (comps.size() == 4) return d.adobe && d.adobe_transform == 2 ? ColorKind::Ycck : ColorKind::Cmyk;
    if (d.adobe) return d.adobe_transform == 0 ? ColorKind::Rgb : ColorKind::YCbCr;
    if (d.jfif) return ColorKind::YCbCr;
    const std::vector<uint8_t> rgb = {'R', 'G', 'B'};
    return component_ids(comps) == rgb ? ColorKind::Rgb : ColorKind::YCbCr;
}

}  // namespace

void idct_block_plain(const int16_t* coef, const QuantTable& q, uint8_t* out, size_t stride) {
    // Both passes take their all-zero shortcuts: one value for the block.
    if (ac_all_zero(coef)) return fill_dc(coef[0], q, out, stride);
    int64_t ws[64];
    for (int c = 0; c < 8; ++c) {
        // A zero coefficient dequantises to zero, so the shortcut can be taken
        // on the coefficients alone (a zero table value gives the same result
        // through the full butterfly).
        if ((coef[8 + c] | coef[16 + c] | coef[24 + c] | coef[32 + c] | coef[40 + c] | coef[48 + c] |
             coef[56 + c]) == 0) {
            const int64_t dc = int64_t{coef[c]} * q[static_cast<size_t>(c)] * 4;
            for (int r = 0; r < 8; ++r) ws[r * 8 + c] = dc;
            continue;
        }
        int64_t x[8];
        for (int r = 0; r < 8; ++r) x[r] = int64_t{coef[r * 8 + c]} * q[static_cast<size_t>(r * 8 + c)];
        int64_t o[8];
        idct_1d(x, o);
        for (int r = 0; r < 8; ++r) ws[r * 8 + c] = (o[r] + 1024) >> 11;
    }
    rows_to_samples(ws, out, stride);
}

void idct_block(const int16_t* coef, const QuantTable& q, uint8_t* out, size_t stride) {
    idct_blocks(coef, 1, q, out, stride);
}

namespace {

// The way to transform the blocks of one table, picked once for a row of them.
class BlockTransform {
public:
    explicit BlockTransform(const QuantTable& q)
        : q_(q), vec_(cpu::isa_allows(cpu::Isa::Baseline)), limit_(vec_ ? coef_limit_16(q) : 0) {
#if VORLANTA_X86
        avx2_ = cpu::features().avx2;
#endif
    }

    void operator()(const int16_t* coef, uint8_t* out, size_t stride) const {
#if VORLANTA_X86
        if (avx2_) {
            // A block of one value is as quick the plain way.
            if (ac_all_zero(coef)) return fill_dc(coef[0], q_, out, stride);
            if (!idct_block_avx2_16(coef, q_, limit_, out, stride)) idct_block_avx2(coef, q_, out, stride);
            return;
        }
#endif
        if (vec_ && !ac_all_zero(coef)) {
            if (!idct_block_s16(coef, q_, limit_, out, stride)) idct_block_vec(coef, q_, out, stride);
            return;
        }
        idct_block_plain(coef, q_, out, stride);
    }

private:
    const QuantTable& q_;
    bool vec_ = false;
    [[maybe_unused]] bool avx2_ = false;  // x86 alone
    int16_t limit_ = 0;
};

}  // namespace

void idct_blocks(const int16_t* coef, uint32_t count, const QuantTable& q, uint8_t* out, size_t stride,
                 const uint8_t* dc_only, const int16_t* dc_alone) {
    const BlockTransform transform(q);
    for (uint32_t i = 0; i < count; ++i, coef += 64, out += 8) {
        if (dc_only != nullptr && dc_only[i] != 0) {
            fill_dc(dc_alone[i], q, out, stride);
        } else {
            transform(coef, out, stride);
        }
    }
}

void idct_blocks_split(const int16_t* coef, uint32_t count, const QuantTable& q, uint8_t* out, size_t stride,
                       const uint8_t* ac_seen, const int16_t* dc_values) {
    const BlockTransform transform(q);
    alignas(32) int16_t block[64];
    for (uint32_t i = 0; i < count; ++i, coef += 64, out += 8) {
        if (ac_seen[i] == 0) {
            fill_dc(dc_values[i], q, out, stride);
            continue;
        }
        std::memcpy(block, coef, sizeof block);
        block[0] = dc_values[i];
        transform(block, out, stride);
    }
}

Result<Image> finish_decode(const Decoder& d) {
    const JpegFrame& f = *d.frame;
    std::vector<jpeg_post::ComponentPlane> planes;
    planes.reserve(f.components.size());
    for (const FrameComponent& c : f.components) {
        if (!d.quant_tables[c.quant_table]) return fail("missing quant table");
    }
    for (size_t index = 0; index < f.components.size(); ++index) {
        const FrameComponent& c = f.components[index];
        const QuantTable& q = *d.quant_tables[c.quant_table];
        jpeg_post::ComponentPlane& p = planes.emplace_back();
        p.stride = size_t{c.blocks_per_line} * 8;
        p.h = c.h;
        p.v = c.v;
        p.h_max = f.h_max;
        p.v_max = f.v_max;
        p.width = (f.width * c.h + f.h_max - 1) / f.h_max;
        p.height = (f.height * c.v + f.v_max - 1) / f.v_max;
        // The triangle filters serve the factor-2 cases alone (2:1 across,
        // down, or both); against a factor-4 maximum on the other axis, say
        // 4:1:0 chroma, every sample is repeated instead.
        const bool half_across = 2 * c.h == f.h_max, full_across = c.h == f.h_max;
        const bool half_down = 2 * c.v == f.v_max, full_down = c.v == f.v_max;
        p.h_double = half_across && (full_down || half_down);
        p.v_double = half_down && (full_across || half_across);
        // Only the coded blocks are transformed; the upsampler never reads past them.
        p.make_block_row = [&c, &q, &d, index](uint32_t r, uint8_t* dst, size_t stride) {
            if (r >= c.blocks_down) return;
            if (d.streamed) d.streamed->need_block_row(index, r);
            const size_t first = c.block_number(r, 0);
            if (!c.ac_seen.empty())
                return idct_blocks_split(c.block(r, 0), c.blocks_across, q, dst, stride, c.ac_seen.data() + first,
                                         c.dc_values.data() + first);
            if (c.dc_only.empty()) return idct_blocks(c.block(r, 0), c.blocks_across, q, dst, stride);
            idct_blocks(c.block(r, 0), c.blocks_across, q, dst, stride, c.dc_only.data() + first,
                        c.dc_alone.data() + first);
        };
    }
    Image img = jpeg_post::convert_planes(planes, color_kind(d), f.width, f.height);
    // A scan decoded along the way fails as it would have on its own.
    if (d.streamed) {
        if (const char* error = d.streamed->finish()) return fail(error);
    }
    return img;
}

}  // namespace jpeg
