#include "core/net/sha2.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#include "core/base/cpu.hpp"

#if VORLANTA_X86
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace sha2 {
namespace {

constexpr uint32_t kK256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr uint64_t kK512[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

template <typename Word>
Word load_be(const uint8_t* p) {
    Word v;
    std::memcpy(&v, p, sizeof v);
    return std::endian::native == std::endian::little ? std::byteswap(v) : v;
}

template <typename Word>
void store_be(uint8_t* p, Word v) {
    if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
    std::memcpy(p, &v, sizeof v);
}

// Round constants and rotation amounts of each word size.
template <typename Word>
struct Params;

template <>
struct Params<uint32_t> {
    static constexpr int kRounds = 64;
    static constexpr const uint32_t* kK = kK256;
    static constexpr int kS0[3] = {7, 18, 3}, kS1[3] = {17, 19, 10};  // schedule: rotr, rotr, shr
    static constexpr int kE[3] = {6, 11, 25}, kA[3] = {2, 13, 22};    // rounds: rotr of e and a
    static constexpr std::array<uint32_t, 8> kInitial = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
};

template <>
struct Params<uint64_t> {
    static constexpr int kRounds = 80;
    static constexpr const uint64_t* kK = kK512;
    static constexpr int kS0[3] = {1, 8, 7}, kS1[3] = {19, 61, 6};
    static constexpr int kE[3] = {14, 18, 41}, kA[3] = {28, 34, 39};
    static constexpr std::array<uint64_t, 8> kInitial = {
        0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
        0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
};

// Keeps the compiler from regrouping a sum across this point or from folding a
// table's entries into immediates: its cost is nothing, the value stays put.
template <typename T>
[[gnu::always_inline]] inline void pin(T& v) {
    asm("" : "+r"(v));
}

// One round, with the roles of the working variables rotated by the caller
// instead of the values moved. kTuned is the form for the BMI engine; the
// plain form is the textbook one.
template <bool kTuned, typename Word>
[[gnu::always_inline]] inline void round(Word* w, const Word* k, Word a, Word b, Word c, Word& d, Word e, Word f,
                                         Word g, Word& h, int i) {
    using P = Params<Word>;
    // The ring of schedule words lives in memory and each round reads what it
    // needs: left to itself the compiler holds some words in registers across
    // rounds and then spills the working variables instead.
    if constexpr (kTuned) asm volatile("" : : "r"(w) : "memory");
    if (i >= 16) {
        const Word w15 = w[(i + 1) & 15], w2 = w[(i + 14) & 15];
        const Word s0 = std::rotr(w15, P::kS0[0]) ^ std::rotr(w15, P::kS0[1]) ^ (w15 >> P::kS0[2]);
        const Word s1 = std::rotr(w2, P::kS1[0]) ^ std::rotr(w2, P::kS1[1]) ^ (w2 >> P::kS1[2]);
        w[i & 15] += s0 + w[(i + 9) & 15] + s1;
    }
    if constexpr (kTuned) {
        // h, K and W do not wait for e and go first; the Sigma of e, the
        // longest path, is added last. Ch as (e & f) + (~e & g) is an and and
        // an andn, the two halves having no bit in common.
        Word t = h + k[i] + w[i & 15];
        t += (e & f) + (~e & g);
        pin(t);
        t += std::rotr(e, P::kE[0]) ^ std::rotr(e, P::kE[1]) ^ std::rotr(e, P::kE[2]);
        d += t;
        // a ^ b is the next round's b ^ c, which the compiler keeps.
        t += b ^ ((a ^ b) & (b ^ c));
        pin(t);
        h = t + (std::rotr(a, P::kA[0]) ^ std::rotr(a, P::kA[1]) ^ std::rotr(a, P::kA[2]));
    } else {
        const Word t1 = h + (std::rotr(e, P::kE[0]) ^ std::rotr(e, P::kE[1]) ^ std::rotr(e, P::kE[2])) +
                        (g ^ (e & (f ^ g))) + P::kK[i] + w[i & 15];
        const Word t2 = (std::rotr(a, P::kA[0]) ^ std::rotr(a, P::kA[1]) ^ std::rotr(a, P::kA[2])) +
                        (b ^ ((a ^ b) & (b ^ c)));
        d += t1;
        h = t1 + t2;
    }
}

// Compresses `count` consecutive blocks into the state. The schedule is made
// as the rounds go, in a ring of 16 words. Inlined into each engine's entry so
// that each is compiled for its own instruction set.
template <bool kTuned, typename Word>
[[gnu::always_inline]] inline void compress_blocks(std::array<Word, 8>& state, const uint8_t* data, size_t count) {
    using P = Params<Word>;
    constexpr size_t kBlock = 16 * sizeof(Word);
    const Word* k = P::kK;
    // SHA-512's constants do not fit an instruction's 32-bit immediate; read
    // from the table, each is a memory operand of an add instead of a
    // separate 64-bit load of an immediate. SHA-256's fold into a lea.
    if constexpr (kTuned && sizeof(Word) == 8) pin(k);
    for (; count > 0; --count, data += kBlock) {
        Word w[16];
        for (int i = 0; i < 16; ++i) w[i] = load_be<Word>(data + sizeof(Word) * i);
        Word a = state[0], b = state[1], c = state[2], d = state[3];
        Word e = state[4], f = state[5], g = state[6], h = state[7];
#pragma GCC unroll 10
        for (int i = 0; i < P::kRounds; i += 8) {
            round<kTuned>(w, k, a, b, c, d, e, f, g, h, i);
            round<kTuned>(w, k, h, a, b, c, d, e, f, g, i + 1);
            round<kTuned>(w, k, g, h, a, b, c, d, e, f, i + 2);
            round<kTuned>(w, k, f, g, h, a, b, c, d, e, i + 3);
            round<kTuned>(w, k, e, f, g, h, a, b, c, d, i + 4);
            round<kTuned>(w, k, d, e, f, g, h, a, b, c, i + 5);
            round<kTuned>(w, k, c, d, e, f, g, h, a, b, i + 6);
            round<kTuned>(w, k, b, c, d, e, f, g, h, a, i + 7);
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

template <typename Word>
void compress_plain(std::array<Word, 8>& state, const uint8_t* data, size_t count) {
    compress_blocks<false>(state, data, count);
}

#if VORLANTA_X86
// The scalar code where the processor has BMI1 and BMI2: rorx rotates into a
// fresh register and andn needs no copy, so a round has almost no moves
// between registers: a quarter fewer instructions than the plain code for
// SHA-256 and a fifth fewer for SHA-512, for the same arithmetic.
template <typename Word>
[[gnu::target("bmi,bmi2")]] void compress_bmi(std::array<Word, 8>& state, const uint8_t* data, size_t count) {
    compress_blocks<true>(state, data, count);
}

// SHA-512 with the message schedule on 128-bit AVX vectors, two words a
// step, made 16 rounds ahead of the rounds that use it and kept with the
// round constants added; the rounds, the BMI form of the scalar code, then
// read one sum from memory each and no longer make the schedule themselves.
// The vector units do the schedule beside the integer units' rounds.
template <int kBits>
[[gnu::target("avx2")]] inline __m128i rotr64(__m128i x) {
    return _mm_xor_si128(_mm_srli_epi64(x, kBits), _mm_slli_epi64(x, 64 - kBits));
}

// One round of the BMI form with W + K given.
[[gnu::always_inline]] inline void round_wk(uint64_t wk, uint64_t a, uint64_t b, uint64_t c, uint64_t& d,
                                            uint64_t e, uint64_t f, uint64_t g, uint64_t& h) {
    using P = Params<uint64_t>;
    uint64_t t = h + wk;
    t += (e & f) + (~e & g);
    pin(t);
    t += std::rotr(e, P::kE[0]) ^ std::rotr(e, P::kE[1]) ^ std::rotr(e, P::kE[2]);
    d += t;
    t += b ^ ((a ^ b) & (b ^ c));
    pin(t);
    h = t + (std::rotr(a, P::kA[0]) ^ std::rotr(a, P::kA[1]) ^ std::rotr(a, P::kA[2]));
}

// Rounds 2j and 2j + 1; every four steps the eight roles are back in place.
[[gnu::always_inline]] inline void two_rounds(int j, uint64_t w0, uint64_t w1, uint64_t& a, uint64_t& b,
                                              uint64_t& c, uint64_t& d, uint64_t& e, uint64_t& f, uint64_t& g,
                                              uint64_t& h) {
    switch (j % 4) {
    case 0:
        round_wk(w0, a, b, c, d, e, f, g, h);
        round_wk(w1, h, a, b, c, d, e, f, g);
        break;
    case 1:
        round_wk(w0, g, h, a, b, c, d, e, f);
        round_wk(w1, f, g, h, a, b, c, d, e);
        break;
    case 2:
        round_wk(w0, e, f, g, h, a, b, c, d);
        round_wk(w1, d, e, f, g, h, a, b, c);
        break;
    default:
        round_wk(w0, c, d, e, f, g, h, a, b);
        round_wk(w1, b, c, d, e, f, g, h, a);
        break;
    }
}

// Sixteen rounds a pass, `passes` passes, from sums kStride words apart
// (rounds 2j and 2j + 1 at p[kStride * j] and the word after). A loop and not
// all eighty rounds written out: unrolled, the rounds outgrow the processor's
// cache of decoded instructions and the decoders, not the arithmetic, set the
// pace (a third slower on Zen 4).
template <int kStride>
[[gnu::always_inline]] inline void rounds_from_sums(const uint64_t* p, int passes, uint64_t& a, uint64_t& b,
                                                    uint64_t& c, uint64_t& d, uint64_t& e, uint64_t& f, uint64_t& g,
                                                    uint64_t& h) {
#pragma GCC unroll 1
    for (; passes > 0; --passes, p += 8 * kStride) {
#pragma GCC unroll 8
        for (int s = 0; s < 8; ++s) two_rounds(s, p[kStride * s], p[kStride * s + 1], a, b, c, d, e, f, g, h);
    }
}

template <int kBits>
[[gnu::target("avx2")]] inline __m256i rotr64(__m256i x) {
    return _mm256_xor_si256(_mm256_srli_epi64(x, kBits), _mm256_slli_epi64(x, 64 - kBits));
}

// The two round constants at k in both halves.
[[gnu::target("avx2")]] inline __m256i constants_pair(const uint64_t* k) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(k)));
}

// Two blocks at once: the high halves of 256-bit vectors make the second
// block's schedule beside the first's, while the first block's rounds run;
// the second block's rounds then find all of theirs made. The schedule is
// made by one of two steps, with AVX2 or with AVX-512's rotations and
// three-way logic, in one of two functions that are otherwise the same: the
// instructions a function may use are set for the whole function, and an
// AVX-512 step cannot be inlined into a body compiled for AVX2.
//
// The words of both blocks into x, and their sums of steps 0 to 7 into wk:
// step j's four sums are the first block's W + K of rounds 2j and 2j + 1, then
// the second's.
[[gnu::target("avx2"), gnu::always_inline]] inline void load_pair(const uint8_t* data, __m256i (&x)[8], uint64_t* wk) {
    const __m256i byteswap = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3,
                                              2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    for (int i = 0; i < 8; ++i) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 128 + 16 * i));
        x[i] = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1), byteswap);
        _mm256_store_si256(reinterpret_cast<__m256i*>(wk + 4 * i), _mm256_add_epi64(x[i], constants_pair(kK512 + 2 * i)));
    }
}

// After the first block's rounds: the last 16 of them, then the second block's 80.
[[gnu::always_inline]] inline void finish_pair(std::array<uint64_t, 8>& state, const uint64_t* wk, uint64_t a,
                                               uint64_t b, uint64_t c, uint64_t d, uint64_t e, uint64_t f, uint64_t g,
                                               uint64_t h) {
    rounds_from_sums<4>(wk + 128, 1, a, b, c, d, e, f, g, h);
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
    a = state[0], b = state[1], c = state[2], d = state[3];
    e = state[4], f = state[5], g = state[6], h = state[7];
    rounds_from_sums<4>(wk + 2, 5, a, b, c, d, e, f, g, h);
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

// W[t+16] and W[t+17] for t = 2j of both blocks, from W[t], W[t+1..t+2],
// W[t+9..t+10] and W[t+14..t+15]; x[s] holds W[t..t+1] for s = j % 8.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i next_words_avx2(const __m256i (&x)[8], int s) {
    // Rotating each word right by 8 bits is one byte shuffle.
    const __m256i rotr8 = _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8, 1, 2, 3, 4, 5, 6, 7,
                                           0, 9, 10, 11, 12, 13, 14, 15, 8);
    const __m256i w0 = x[s];
    const __m256i w1 = _mm256_alignr_epi8(x[(s + 1) % 8], w0, 8);
    const __m256i w9 = _mm256_alignr_epi8(x[(s + 5) % 8], x[(s + 4) % 8], 8);
    const __m256i w14 = x[(s + 7) % 8];
    const __m256i s0 =
        _mm256_xor_si256(_mm256_xor_si256(rotr64<1>(w1), _mm256_shuffle_epi8(w1, rotr8)), _mm256_srli_epi64(w1, 7));
    const __m256i s1 =
        _mm256_xor_si256(_mm256_xor_si256(rotr64<19>(w14), rotr64<61>(w14)), _mm256_srli_epi64(w14, 6));
    return _mm256_add_epi64(_mm256_add_epi64(w0, s0), _mm256_add_epi64(w9, s1));
}

// The same with a rotation one instruction and each three-way xor another:
// a third fewer instructions for the schedule, whose instructions take issue
// slots from the rounds wherever they are placed.
[[gnu::target("avx512f,avx512vl"), gnu::always_inline]] inline __m256i next_words_avx512(const __m256i (&x)[8], int s) {
    constexpr int kXor3 = 0x96;  // a ^ b ^ c as a truth table
    const __m256i w0 = x[s];
    const __m256i w1 = _mm256_alignr_epi8(x[(s + 1) % 8], w0, 8);
    const __m256i w9 = _mm256_alignr_epi8(x[(s + 5) % 8], x[(s + 4) % 8], 8);
    const __m256i w14 = x[(s + 7) % 8];
    const __m256i s0 =
        _mm256_ternarylogic_epi64(_mm256_ror_epi64(w1, 1), _mm256_ror_epi64(w1, 8), _mm256_srli_epi64(w1, 7), kXor3);
    const __m256i s1 = _mm256_ternarylogic_epi64(_mm256_ror_epi64(w14, 19), _mm256_ror_epi64(w14, 61),
                                                 _mm256_srli_epi64(w14, 6), kXor3);
    return _mm256_add_epi64(_mm256_add_epi64(w0, s0), _mm256_add_epi64(w9, s1));
}

[[gnu::target("avx2,bmi,bmi2")]] void compress512_avx2_pair(std::array<uint64_t, 8>& state, const uint8_t* data) {
    alignas(32) uint64_t wk[160];
    __m256i x[8];
    load_pair(data, x, wk);
    uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
    // Each pass makes the sums of the steps 8 ahead while running its own 16 rounds.
    const uint64_t* k = kK512 + 16;
    uint64_t* ahead = wk + 32;
#pragma GCC unroll 1
    for (int pass = 0; pass < 4; ++pass, k += 16, ahead += 32) {
#pragma GCC unroll 8
        for (int s = 0; s < 8; ++s) {
            x[s] = next_words_avx2(x, s);
            _mm256_store_si256(reinterpret_cast<__m256i*>(ahead + 4 * s), _mm256_add_epi64(x[s], constants_pair(k + 2 * s)));
            two_rounds(s, ahead[4 * s - 32], ahead[4 * s - 31], a, b, c, d, e, f, g, h);
        }
    }
    finish_pair(state, wk, a, b, c, d, e, f, g, h);
    _mm256_zeroupper();
}

[[gnu::target("avx512f,avx512vl,avx2,bmi,bmi2")]] void compress512_avx512_pair(std::array<uint64_t, 8>& state,
                                                                              const uint8_t* data) {
    alignas(32) uint64_t wk[160];
    __m256i x[8];
    load_pair(data, x, wk);
    uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
    const uint64_t* k = kK512 + 16;
    uint64_t* ahead = wk + 32;
#pragma GCC unroll 1
    for (int pass = 0; pass < 4; ++pass, k += 16, ahead += 32) {
#pragma GCC unroll 8
        for (int s = 0; s < 8; ++s) {
            x[s] = next_words_avx512(x, s);
            _mm256_store_si256(reinterpret_cast<__m256i*>(ahead + 4 * s), _mm256_add_epi64(x[s], constants_pair(k + 2 * s)));
            two_rounds(s, ahead[4 * s - 32], ahead[4 * s - 31], a, b, c, d, e, f, g, h);
        }
    }
    finish_pair(state, wk, a, b, c, d, e, f, g, h);
    _mm256_zeroupper();
}

// One block at a time, for what pairs leave.
[[gnu::target("avx2,bmi,bmi2")]] void compress512_avx2_single(std::array<uint64_t, 8>& state, const uint8_t* data,
                                                              size_t count) {
    const __m128i byteswap = _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    // Rotating each word right by 8 bits is one byte shuffle.
    const __m128i rotr8 = _mm_setr_epi8(1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8);
    for (; count > 0; --count, data += 128) {
        alignas(16) uint64_t wk[80];
        __m128i x[8];
        for (int i = 0; i < 8; ++i) {
            x[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byteswap);
            _mm_store_si128(reinterpret_cast<__m128i*>(wk + 2 * i),
                            _mm_add_epi64(x[i], _mm_loadu_si128(reinterpret_cast<const __m128i*>(kK512 + 2 * i))));
        }
        uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
        const uint64_t* k = kK512 + 16;
        uint64_t* ahead = wk + 16;
#pragma GCC unroll 1
        for (int pass = 0; pass < 4; ++pass, k += 16, ahead += 16) {
#pragma GCC unroll 8
            for (int s = 0; s < 8; ++s) {
                // W[t+16] and W[t+17] for t = 2j, from W[t], W[t+1..t+2],
                // W[t+9..t+10] and W[t+14..t+15].
                const __m128i w0 = x[s];
                const __m128i w1 = _mm_alignr_epi8(x[(s + 1) % 8], w0, 8);
                const __m128i w9 = _mm_alignr_epi8(x[(s + 5) % 8], x[(s + 4) % 8], 8);
                const __m128i w14 = x[(s + 7) % 8];
                const __m128i s0 = _mm_xor_si128(_mm_xor_si128(rotr64<1>(w1), _mm_shuffle_epi8(w1, rotr8)),
                                                 _mm_srli_epi64(w1, 7));
                const __m128i s1 = _mm_xor_si128(_mm_xor_si128(rotr64<19>(w14), rotr64<61>(w14)),
                                                 _mm_srli_epi64(w14, 6));
                const __m128i w = _mm_add_epi64(_mm_add_epi64(w0, s0), _mm_add_epi64(w9, s1));
                x[s] = w;
                _mm_store_si128(reinterpret_cast<__m128i*>(ahead + 2 * s),
                                _mm_add_epi64(w, _mm_loadu_si128(reinterpret_cast<const __m128i*>(k + 2 * s))));
                two_rounds(s, ahead[2 * s - 16], ahead[2 * s - 15], a, b, c, d, e, f, g, h);
            }
        }
        rounds_from_sums<2>(wk + 64, 1, a, b, c, d, e, f, g, h);
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

void compress512_avx2(std::array<uint64_t, 8>& state, const uint8_t* data, size_t count) {
    for (; count >= 2; count -= 2, data += 256) compress512_avx2_pair(state, data);
    if (count > 0) compress512_avx2_single(state, data, count);
}

void compress512_avx512(std::array<uint64_t, 8>& state, const uint8_t* data, size_t count) {
    for (; count >= 2; count -= 2, data += 256) compress512_avx512_pair(state, data);
    if (count > 0) compress512_avx2_single(state, data, count);
}

// The same compression with the SHA instructions. They keep the state as the
// word pairs ABEF and CDGH and do two rounds per instruction; the schedule
// is made four words at a time.
__attribute__((target("sha,sse4.1,ssse3"))) void compress256_sha(std::array<uint32_t, 8>& state,
                                                                 const uint8_t* data, size_t count) {
    const __m128i byteswap = _mm_set_epi64x(0x0c0d0e0f08090a0bll, 0x0405060700010203ll);
    __m128i dcba = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0])), 0xB1);
    __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4])), 0x1B);
    __m128i abef = _mm_alignr_epi8(dcba, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, dcba, 0xF0);
    for (; count > 0; --count, data += 64) {
        const __m128i abef_in = abef, cdgh_in = cdgh;
        __m128i w[4];
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            __m128i& cur = w[g % 4];
            if (g < 4) {
                cur = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)), byteswap);
            } else {
                const __m128i& prev = w[(g + 3) % 4];
                const __m128i t = _mm_add_epi32(_mm_sha256msg1_epu32(cur, w[(g + 1) % 4]),
                                                _mm_alignr_epi8(prev, w[(g + 2) % 4], 4));
                cur = _mm_sha256msg2_epu32(t, prev);
            }
            __m128i msg = _mm_add_epi32(cur, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kK256 + 4 * g)));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, msg);
            msg = _mm_shuffle_epi32(msg, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, msg);
        }
        abef = _mm_add_epi32(abef, abef_in);
        cdgh = _mm_add_epi32(cdgh, cdgh_in);
    }
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), _mm_alignr_epi8(dchg, feba, 8));
}
#endif

#if defined(__aarch64__)
// The same compressions with ARMv8's SHA instructions, four rounds' words and
// two rounds a step for SHA-256 (state as ABCD and EFGH), two for SHA-512
// (state as the pairs AB, CD, EF, GH, whose roles turn by one each step).
__attribute__((target("+crypto"))) void compress256_arm(std::array<uint32_t, 8>& state, const uint8_t* data,
                                                       size_t count) {
    uint32x4_t abcd = vld1q_u32(&state[0]), efgh = vld1q_u32(&state[4]);
    for (; count > 0; --count, data += 64) {
        const uint32x4_t abcd_in = abcd, efgh_in = efgh;
        uint32x4_t w[4];
        for (int i = 0; i < 4; ++i) w[i] = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(data + 16 * i)));
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            uint32x4_t& cur = w[g % 4];
            if (g >= 4) cur = vsha256su1q_u32(vsha256su0q_u32(cur, w[(g + 1) % 4]), w[(g + 2) % 4], w[(g + 3) % 4]);
            const uint32x4_t wk = vaddq_u32(cur, vld1q_u32(kK256 + 4 * g));
            const uint32x4_t abcd_before = abcd;
            abcd = vsha256hq_u32(abcd, efgh, wk);
            efgh = vsha256h2q_u32(efgh, abcd_before, wk);
        }
        abcd = vaddq_u32(abcd, abcd_in);
        efgh = vaddq_u32(efgh, efgh_in);
    }
    vst1q_u32(&state[0], abcd);
    vst1q_u32(&state[4], efgh);
}

__attribute__((target("arch=armv8.2-a+sha3"))) void compress512_arm(std::array<uint64_t, 8>& state, const uint8_t* data,
                                                       size_t count) {
    uint64x2_t v[4] = {vld1q_u64(&state[0]), vld1q_u64(&state[2]), vld1q_u64(&state[4]), vld1q_u64(&state[6])};
    for (; count > 0; --count, data += 128) {
        const uint64x2_t in[4] = {v[0], v[1], v[2], v[3]};
        uint64x2_t s[8];
        for (int i = 0; i < 8; ++i) s[i] = vreinterpretq_u64_u8(vrev64q_u8(vld1q_u8(data + 16 * i)));
#pragma GCC unroll 40
        for (int j = 0; j < 40; ++j) {
            uint64x2_t& m = s[j % 8];
            if (j >= 8)
                m = vsha512su1q_u64(vsha512su0q_u64(m, s[(j + 1) % 8]), s[(j + 7) % 8],
                                    vextq_u64(s[(j + 4) % 8], s[(j + 5) % 8], 1));
            // This step's A, B, C and D among the four pairs.
            uint64x2_t& a = v[(8 - j % 4) % 4];
            uint64x2_t& b = v[(9 - j % 4) % 4];
            uint64x2_t& c = v[(10 - j % 4) % 4];
            uint64x2_t& d = v[(11 - j % 4) % 4];
            const uint64x2_t wk = vaddq_u64(m, vld1q_u64(kK512 + 2 * j));
            const uint64x2_t sum = vaddq_u64(vextq_u64(wk, wk, 1), d);
            const uint64x2_t mid = vsha512hq_u64(sum, vextq_u64(c, d, 1), vextq_u64(b, c, 1));
            d = vsha512h2q_u64(mid, b, a);
            b = vaddq_u64(b, mid);
        }
        for (int i = 0; i < 4; ++i) v[i] = vaddq_u64(v[i], in[i]);
    }
    for (int i = 0; i < 4; ++i) vst1q_u64(&state[2 * i], v[i]);
}
#endif

template <typename Word>
using Compress = void (*)(std::array<Word, 8>&, const uint8_t*, size_t);

bool has_bmi() {
#if VORLANTA_X86
    return cpu::detected().bmi2;
#else
    return false;
#endif
}

// With BMI2, which the AVX2 engine's rounds use.
bool has_avx2() {
#if VORLANTA_X86
    return cpu::detected().avx2 && cpu::detected().bmi2;
#else
    return false;
#endif
}

// With AVX-512's F and VL parts, which the Avx512 engine's schedule uses.
bool has_avx512() {
#if VORLANTA_X86
    return cpu::detected().avx512 && has_avx2();
#else
    return false;
#endif
}

bool has_sha() {
#if VORLANTA_X86 || defined(__aarch64__)
    return cpu::detected().sha;
#else
    return false;
#endif
}

template <typename Word>
Compress<Word> engine_code(Engine engine) {
#if VORLANTA_X86
    if constexpr (std::is_same_v<Word, uint32_t>) {
        if (engine == Engine::ShaExtensions && has_sha()) return compress256_sha;
    }
    if constexpr (std::is_same_v<Word, uint64_t>) {
        if (engine == Engine::Avx512 && has_avx512()) return compress512_avx512;
        if (engine == Engine::Avx2 && has_avx2()) return compress512_avx2;
    }
    if ((engine == Engine::Bmi || engine == Engine::Avx2 || engine == Engine::Avx512) && has_bmi())
        return compress_bmi<Word>;
#elif defined(__aarch64__)
    if (engine == Engine::ShaExtensions) {
        if constexpr (std::is_same_v<Word, uint32_t>) {
            if (has_sha()) return compress256_arm;
        } else {
            if (cpu::detected().sha512) return compress512_arm;
        }
    }
#endif
    (void)engine;
    return compress_plain<Word>;
}

// The fastest engine the processor switch allows, asked at each new hasher.
template <typename Word>
Engine best_engine() {
    const cpu::Features allowed = cpu::features();
    if (std::is_same_v<Word, uint32_t> ? allowed.sha && has_sha() : allowed.sha512) return Engine::ShaExtensions;
    if (std::is_same_v<Word, uint64_t> && allowed.avx512 && allowed.bmi2 && has_avx512()) return Engine::Avx512;
    if (std::is_same_v<Word, uint64_t> && allowed.avx2 && allowed.bmi2 && has_avx2()) return Engine::Avx2;
    return allowed.bmi2 && has_bmi() ? Engine::Bmi : Engine::Plain;
}

}  // namespace

bool engine_available(Engine engine) {
    switch (engine) {
    case Engine::Plain:
        return true;
    case Engine::Bmi:
        return has_bmi();
    case Engine::Avx2:
        return has_avx2();
    case Engine::Avx512:
        return has_avx512();
    case Engine::ShaExtensions:
        return has_sha();
    }
    return false;
}

Engine best_scalar_engine() { return has_bmi() ? Engine::Bmi : Engine::Plain; }

void compress256(Engine engine, std::array<uint32_t, 8>& state, const uint8_t* data, size_t count) {
    engine_code<uint32_t>(engine)(state, data, count);
}

void compress512(Engine engine, std::array<uint64_t, 8>& state, const uint8_t* data, size_t count) {
    engine_code<uint64_t>(engine)(state, data, count);
}

template <typename Word>
Hasher<Word>::Hasher() {
    engine_ = best_engine<Word>();
}

template <typename Word>
std::array<Word, 8> Hasher<Word>::initial_state() {
    return Params<Word>::kInitial;
}

template <typename Word>
void Hasher<Word>::update(std::span<const uint8_t> bytes) {
    const uint8_t* p = bytes.data();
    size_t n = bytes.size();
    if (n == 0) return;  // an empty span may carry a null pointer
    total_low_ += n;
    if (total_low_ < n) ++total_high_;
    // Top up the buffer, compress whole blocks straight from the caller's bytes, keep the tail.
    if (buffered_ > 0) {
        const size_t take = std::min(n, kBlockSize - buffered_);
        std::memcpy(block_.data() + buffered_, p, take);
        buffered_ += take;
        p += take;
        n -= take;
        if (buffered_ < kBlockSize) return;
        engine_code<Word>(engine_)(state_, block_.data(), 1);
        buffered_ = 0;
    }
    if (n >= kBlockSize) {
        engine_code<Word>(engine_)(state_, p, n / kBlockSize);
        p += n / kBlockSize * kBlockSize;
        n %= kBlockSize;
    }
    if (n > 0) std::memcpy(block_.data(), p, n);
    buffered_ = n;
}

template <typename Word>
typename Hasher<Word>::Digest Hasher<Word>::finish() {
    // The message length in bits, big-endian, in the last 8 (SHA-256) or 16 bytes.
    constexpr size_t kLengthSize = 2 * sizeof(Word);
    const uint64_t bits_high = (total_high_ << 3) | (total_low_ >> 61);
    const uint64_t bits_low = total_low_ << 3;
    block_[buffered_++] = 0x80;
    if (buffered_ > kBlockSize - kLengthSize) {
        std::memset(block_.data() + buffered_, 0, kBlockSize - buffered_);
        engine_code<Word>(engine_)(state_, block_.data(), 1);
        buffered_ = 0;
    }
    std::memset(block_.data() + buffered_, 0, kBlockSize - 8 - buffered_);
    if constexpr (kLengthSize == 16) store_be<uint64_t>(block_.data() + kBlockSize - 16, bits_high);
    store_be<uint64_t>(block_.data() + kBlockSize - 8, bits_low);
    engine_code<Word>(engine_)(state_, block_.data(), 1);
    Digest out;
    for (int i = 0; i < 8; ++i) store_be<Word>(out.data() + sizeof(Word) * i, state_[i]);
    *this = Hasher(engine_);
    return out;
}

template class Hasher<uint32_t>;
template class Hasher<uint64_t>;

}  // namespace sha2
