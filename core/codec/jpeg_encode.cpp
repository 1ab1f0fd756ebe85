/*
 * Turns a picture into a complete baseline JPEG byte stream with full-resolution chroma and
 * Huffman tables fitted to that picture. encode() has transform() produce the quantised
 * coefficients of each block once, through the AVX2, four-lane or plain route, in the order the
 * scan needs them. It then walks that array twice: the first walk counts symbols, from which
 * build_spec() makes four code tables, and the second writes the codes through BitWriter. The two
 * walks must derive identical symbols, since one that was not counted may have no code. Headers go
 * straight into the output, between the two walks.
 */
#include "core/codec/jpeg_encode.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/base/cpu.hpp"
#include "core/base/num.hpp"
#include "core/base/vec.hpp"
#include "core/codec/flatten.hpp"
#include "core/codec/huffman.hpp"

namespace jpeg_enc {

namespace {

// Spectral index k to natural position: the diagonals of the block walked in
// alternating directions.
constexpr std::array<uint8_t, 64> kZigzag = [] {
    // On an even diagonal s the row falls from s, on an odd one it rises from 0; positions outside
    // the block are skipped. For s = 1 this gives 1, 8 and for s = 2 it gives 16, 9, 2.
    std::array<uint8_t, 64> z{};
    int k = 0;
    for (int s = 0; s < 15; ++s) {
        for (int i = 0; i < 8; ++i) {
            const int row = s % 2 == 0 ? s - i : i;
            const int col = s - row;
            if (row < 0 || row > 7 || col < 0 || col > 7) continue;
            z[k++] = static_cast<uint8_t>(row * 8 + col);
        }
    }
    return z;
}();
static_assert(kZigzag[2] == 8 && kZigzag[3] == 16 && kZigzag[63] == 63);

// ITU-T T.81 Annex K, tables K.1 and K.2, natural order.
constexpr uint8_t kLumaBase[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                   14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                   18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                   49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr uint8_t kChromaBase[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                     24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                     99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                     99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Takes a fifth of each base value, rounded to nearest: 16 gives 370 / 100 = 3 and 99 gives 2030 /
// 100 = 20. The smallest base, 10, still gives 2, so no divisor is zero, and the largest, 121,
// gives 24, so each entry fits the single byte encode() writes for it.
constexpr std::array<uint16_t, 64> scaled(const uint8_t (&base)[64]) {
    std::array<uint16_t, 64> q{};
    for (int i = 0; i < 64; ++i) q[i] = static_cast<uint16_t>((base[i] * 20 + 50) / 100);
    return q;
}
constexpr std::array<uint16_t, 64> kQuantLuma = scaled(kLumaBase);
constexpr std::array<uint16_t, 64> kQuantChroma = scaled(kChromaBase);

// One past the byte symbols. It takes part in building a code only to occupy the last codeword,
// because JPEG does not allow a code made of 1 bits alone.
constexpr uint32_t kReserved = 256;

// A table in two forms: bits and values are what the file stores (codes per length, then symbols
// in code order), while code and length are indexed by symbol for writing. A length of 0 marks a
// symbol without a code, and put() would write nothing for it.
struct HuffmanSpec {
    uint8_t bits[17] = {};  // bits[1..16]
    std::vector<uint8_t> values;
    uint32_t code[256] = {};
    uint8_t length[256] = {};
};

// Gets code lengths from the counts, then hands out canonical codes: shorter lengths first, equal
// lengths by symbol. A decoder rebuilds the same codes from bits and values alone, so this order
// must not change.
HuffmanSpec build_spec(const std::array<uint32_t, 257>& freq) {
    std::array<uint32_t, 257> counts = freq;
    counts[kReserved] = 1;
    // An empty histogram gets symbol 0, so that the table holds at least one real symbol besides
    // the reserved one.
    if (std::all_of(counts.begin(), counts.begin() + 256, [](uint32_t c) { return c == 0; })) counts[0] = 1;
    // The table segment has room for counts of lengths 1 to 16 only, hence the limit.
    std::vector<uint8_t> len = codec::deflate::limited_code_lengths(counts, 16);
    const uint8_t longest = *std::max_element(len.begin(), len.end());
    // The reserved symbol must have the longest length to receive the last code. Swapping two
    // lengths leaves the number of codes of each length as it was, so the set still forms a prefix
    // code.
    if (len[kReserved] != longest) {
        const auto first = std::find(len.begin(), len.end(), longest);
        std::swap(*first, len[kReserved]);
    }
    std::vector<uint32_t> order;
    for (uint32_t s = 0; s <= kReserved; ++s)
        if (len[s] != 0) order.push_back(s);
    // Among equal lengths the reserved symbol sorts last, as 256 is the highest number. With
    // lengths 1, 2 and 2 for symbols 0, 1 and 256, the codes are 0, 10 and 11, and 11 goes to the
    // reserved one.
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return len[a] != len[b] ? len[a] < len[b] : a < b; });
    HuffmanSpec spec;
    uint32_t code = 0;
    uint32_t cur = 1;
    for (const uint32_t s : order) {
        // Going to a longer length appends zero bits to the next free code: after code 0 of length
        // 1 the counter is 1, and a next length of 3 makes it 100.
        if (len[s] > cur) {
            code <<= len[s] - cur;
            cur = len[s];
        }
        // The reserved symbol is left out of the table, so its codeword stays unassigned in the
        // file.
        if (s < kReserved) {
            ++spec.bits[len[s]];
            spec.values.push_back(static_cast<uint8_t>(s));
            spec.code[s] = code;
            spec.length[s] = len[s];
        }
        ++code;
    }
    return spec;
}

// Bit k set for each AC coefficient k (zigzag order) that is not zero: both
// passes walk these alone, most of a block being zeros.
inline uint64_t ac_set(const int16_t* blk) {
    // Starts at 1 because the DC value is coded separately, as a difference; bit 0 therefore stays
    // clear.
    uint64_t set = 0;
    for (int k = 1; k < 64; ++k) set |= uint64_t{blk[k] != 0} << k;
    return set;
}

// This is the JPEG size category of a magnitude: 0 gives 0, 1 gives 1, 5 gives 3 and 255 gives 8.
inline uint32_t bit_length(uint32_t v) { return v == 0 ? 0 : 32 - static_cast<uint32_t>(std::countl_zero(v)); }

// Bits most significant first; a written 0xFF byte is followed by 0x00.
class BitWriter {
public:
    // Keeps a reference and appends to the vector, which must outlive the writer.
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}

    // Appends the low n bits of value; n must stay below 32 for the shift to be defined. At most 7
    // bits wait between calls, so the 64-bit accumulator has ample room. Bits already written stay
    // above count_ and are cut off by the narrowing to a byte.
    void put(uint32_t value, uint32_t n) {
        if (n == 0) return;
        acc_ = (acc_ << n) | (value & ((1u << n) - 1));
        count_ += n;
        while (count_ >= 8) {
            count_ -= 8;
            emit(static_cast<uint8_t>(acc_ >> count_));
        }
    }

    // Fills the last partial byte with 1 bits, as JPEG asks: with 3 bits waiting, 5 ones are
    // added. It has to follow the last code, or up to 7 bits would remain in the accumulator and
    // be lost.
    void pad() {
        if (count_ > 0) put(0x7F, 8 - count_);
    }

private:
    // Inside scan data a 0xFF followed by anything but zero reads as a marker, so the extra zero
    // byte tells the decoder it is data. Real markers must therefore bypass this writer.
    void emit(uint8_t b) {
        out_.push_back(b);
        if (b == 0xFF) out_.push_back(0);
    }

    std::vector<uint8_t>& out_;
    uint64_t acc_ = 0;
    uint32_t count_ = 0;
};

// The portable vector code, in the four lanes of core/base/vec.hpp (NEON on
// arm64, SSE2 on x86). Each lane does the IEEE operations of the plain code
// in the same order (no contraction), so the coefficients are the same bits.
using vec::F4;
using vec::I4;
using vec::U4;

// Round half away from zero of lanes well inside the 32-bit range, as
// num::round_to<int32_t>() does it: truncation, then one step away from zero
// when the part cut off (exact in float) is at least a half.
inline I4 round_half_away(F4 v) {
    // A true vector comparison is -1 in its lane, so subtracting it adds one and adding it takes
    // one away. 2.5 truncates to 2 with 0.5 cut off and becomes 3; -2.5 becomes -2, then -3.
    const I4 t = __builtin_convertvector(v, I4);
    const F4 cut = v - __builtin_convertvector(t, F4);
    return t - (cut >= 0.5f) + (cut <= -0.5f);
}

// The 64 pixels of block (bx, by) of a w x h picture, row by row, the last
// column and row standing in for pixels past its edges.
inline void block_pixels(const Image& image, uint32_t w, uint32_t h, uint32_t bx, uint32_t by, uint32_t pixels[64]) {
    // Needs w and h of at least 1, as h - 1 and w - 1 would wrap at zero. With w = 10, block 1
    // covers columns 8 to 15, and columns 10 to 15 repeat column 9.
    for (uint32_t j = 0; j < 8; ++j, pixels += 8) {
        const uint32_t* row = image.pixels.data() + size_t{std::min(by * 8 + j, h - 1)} * w;
        if (bx * 8 + 8 <= w) {
            std::memcpy(pixels, row + bx * 8, 8 * sizeof pixels[0]);
        } else {
            for (uint32_t i = 0; i < 8; ++i) pixels[i] = row[std::min(bx * 8 + i, w - 1)];
        }
    }
}

// Gathers every difference without an early exit. The raw values are compared, alpha included,
// before anything is laid onto white.
inline bool one_colour(const uint32_t pixels[64]) {
    uint32_t differ = 0;
    for (int i = 1; i < 64; ++i) differ |= pixels[i] ^ pixels[0];
    return differ == 0;
}

// The coefficients of the last block seen that was one colour throughout:
// most of a screenshot is such blocks, mostly of the colour of the block
// before, and the same pixels always give the same coefficients.
struct FlatBlock {
    // Needed besides colour, whose starting value 0 is also a possible pixel: without it a first
    // block of such pixels would be given zeros that were not computed.
    bool held = false;
    uint32_t colour = 0;
    int16_t coef[3 * 64] = {};

    // Writes the block's coefficients when they are known; false otherwise.
    bool reuse(bool flat, const uint32_t pixels[64], int16_t*& out) const {
        // On success out moves past all three components, so the caller can go straight to the
        // next block; on failure it is untouched.
        if (!flat || !held || pixels[0] != colour) return false;
        std::memcpy(out, coef, sizeof coef);
        out += 3 * 64;
        return true;
    }
    // Copies 192 values from block, so it may be called only once Y, Cb and Cr have all been
    // written there.
    void keep(const uint32_t pixels[64], const int16_t* block) {
        held = true;
        colour = pixels[0];
        std::memcpy(coef, block, sizeof coef);
    }
};

// transform() for a picture with pixels, four lanes at a time: half a row of
// a block for the colour conversion, four outputs of each DCT pass, half a
// row of coefficients for the quantisation. Every coefficient is far inside
// the 32-bit range: at most 8 * 128 before the division.
std::vector<int16_t> transform_vec(const Image& image, uint32_t w, uint32_t h) {
    // The table is turned round so that one sample, multiplied by a vector, adds its share to
    // several output frequencies at once.
    Cosines cos;
    init_cosines(cos);
    F4 by_x[8][2];  // by_x[x][half][u] = cos[4 * half + u][x]
    for (int x = 0; x < 8; ++x)
        for (int u = 0; u < 8; ++u) by_x[x][u / 4][u % 4] = cos[static_cast<size_t>(u)][static_cast<size_t>(x)];
    F4 divisor[2][8][2];
    for (int r = 0; r < 8; ++r)
        for (int i = 0; i < 8; ++i) {
            const auto at = static_cast<size_t>(r * 8 + i);
            divisor[0][r][i / 4][i % 4] = static_cast<float>(kQuantLuma[at]);
            divisor[1][r][i / 4][i % 4] = static_cast<float>(kQuantChroma[at]);
        }

    // Rounds up to whole blocks: a width of 10 gives 2. Partial blocks are filled out by
    // block_pixels().
    const uint32_t bw = (w + 7) / 8;
    const uint32_t bh = (h + 7) / 8;
    // The size_t operand comes first so that the whole product is computed in that width. A 10 x
    // 10 picture takes 2 * 2 * 3 * 64 = 768 values.
    std::vector<int16_t> coef(size_t{bw} * bh * 3 * 64);
    alignas(16) float plane[3][64];
    FlatBlock last_flat;
    int16_t* out = coef.data();
    for (uint32_t by = 0; by < bh; ++by) {
        for (uint32_t bx = 0; bx < bw; ++bx) {
            alignas(16) uint32_t pixels[64];
            block_pixels(image, w, h, bx, by, pixels);
            const bool flat = one_colour(pixels);
            if (last_flat.reuse(flat, pixels, out)) continue;
            const int16_t* const block = out;
            for (uint32_t j = 0; j < 8; ++j) {
                for (int half = 0; half < 2; ++half) {
                    U4 px = vec::load_u4(pixels + 8 * j + 4 * half);
                    // Opaque pixels lay onto white as themselves.
                    if (!vec::all((I4)(px >= 0xFF000000u)))
                        for (int i = 0; i < 4; ++i) px[i] = flatten::onto_white(px[i]);
                    const F4 r = vec::to_float(px >> 16 & 0xFFu);
                    const F4 g = vec::to_float(px >> 8 & 0xFFu);
                    const F4 b = vec::to_float(px & 0xFFu);
                    const size_t at = j * 8 + 4 * static_cast<size_t>(half);
                    // The brackets fix the order of the float operations, which must match the
                    // plain code for equal results. Taking off 128 centres luma around zero, as
                    // JPEG requires; the chroma planes are centred already, so they have no
                    // offset.
                    vec::store(plane[0] + at, ((0.299f * r + 0.587f * g) + 0.114f * b) - 128.0f);
                    vec::store(plane[1] + at, 0.5f * b + (-0.168736f * r + -0.331264f * g));
                    vec::store(plane[2] + at, (0.5f * r + -0.418688f * g) + -0.081312f * b);
                }
            }
            for (int c = 0; c < 3; ++c) {
                // forward_dct(): the rows, then the columns, every output
                // summed in index order from 0.
                F4 tmp[8][2];
                // After this pass tmp[y] holds the eight horizontal frequencies of row y; the next
                // pass combines the rows into vertical frequencies.
                for (int y = 0; y < 8; ++y) {
                    F4 lo{}, hi{};
                    for (int x = 0; x < 8; ++x) {
                        const float v = plane[c][y * 8 + x];
                        lo += v * by_x[x][0];
                        hi += v * by_x[x][1];
                    }
                    tmp[y][0] = lo, tmp[y][1] = hi;
                }
                alignas(16) int32_t whole[64];
                const F4(&div)[8][2] = divisor[c == 0 ? 0 : 1];
                for (int v = 0; v < 8; ++v) {
                    F4 lo{}, hi{};
                    for (int y = 0; y < 8; ++y) {
                        const float k = cos[static_cast<size_t>(v)][static_cast<size_t>(y)];
                        lo += k * tmp[y][0];
                        hi += k * tmp[y][1];
                    }
                    vec::store(whole + v * 8, round_half_away(lo / div[v][0]));
                    vec::store(whole + v * 8 + 4, round_half_away(hi / div[v][1]));
                }
                // The transform and the divisors are in natural order, so zigzag order is applied
                // only here, after rounding.
                for (int k = 0; k < 64; ++k) out[k] = static_cast<int16_t>(whole[kZigzag[static_cast<size_t>(k)]]);
                out += 64;
            }
            // block still points at the first of the 192 values, while out has moved beyond them.
            if (flat) last_flat.keep(pixels, block);
        }
    }
    return coef;
}

#if VORLANTA_X86
// transform_vec() eight lanes at a time in AVX registers: the same operations
// on each lane, in the same order (AVX2 brings no fused multiply-add).
using vec::F8;
using vec::I8;
using vec::U8;

// The attribute lets AVX2 instructions be used in this function whatever the build targets, so it
// may be called only after transform() has found the processor to have them.
__attribute__((target("avx2"))) std::vector<int16_t> transform_avx2(const Image& image, uint32_t w, uint32_t h) {
    Cosines cos;
    init_cosines(cos);
    F8 by_x[8];  // by_x[x][u] = cos[u][x]
    for (int x = 0; x < 8; ++x)
        for (int u = 0; u < 8; ++u) by_x[x][u] = cos[static_cast<size_t>(u)][static_cast<size_t>(x)];
    F8 divisor[2][8];
    for (int r = 0; r < 8; ++r)
        for (int i = 0; i < 8; ++i) {
            const auto at = static_cast<size_t>(r * 8 + i);
            divisor[0][r][i] = static_cast<float>(kQuantLuma[at]);
            divisor[1][r][i] = static_cast<float>(kQuantChroma[at]);
        }

    const uint32_t bw = (w + 7) / 8;
    const uint32_t bh = (h + 7) / 8;
    std::vector<int16_t> coef(size_t{bw} * bh * 3 * 64);
    F8 plane[3][8];
    FlatBlock last_flat;
    int16_t* out = coef.data();
    for (uint32_t by = 0; by < bh; ++by) {
        for (uint32_t bx = 0; bx < bw; ++bx) {
            alignas(32) uint32_t pixels[64];
            block_pixels(image, w, h, bx, by, pixels);
            const bool flat = one_colour(pixels);
            if (last_flat.reuse(flat, pixels, out)) continue;
            const int16_t* const block = out;
            for (uint32_t j = 0; j < 8; ++j) {
                U8 px;
                std::memcpy(&px, pixels + 8 * j, sizeof px);
                // Opaque pixels lay onto white as themselves.
                const I8 opaque = px >= 0xFF000000u;
                // Each opaque lane is all ones, so the AND is zero as soon as one lane is not
                // opaque; then all eight pixels are laid onto white one by one.
                if ((opaque[0] & opaque[1] & opaque[2] & opaque[3] & opaque[4] & opaque[5] & opaque[6] & opaque[7]) == 0)
                    for (int i = 0; i < 8; ++i) px[i] = flatten::onto_white(px[i]);
                const F8 r = __builtin_convertvector((I8)(px >> 16 & 0xFFu), F8);
                const F8 g = __builtin_convertvector((I8)(px >> 8 & 0xFFu), F8);
                const F8 b = __builtin_convertvector((I8)(px & 0xFFu), F8);
                plane[0][j] = ((0.299f * r + 0.587f * g) + 0.114f * b) - 128.0f;
                plane[1][j] = 0.5f * b + (-0.168736f * r + -0.331264f * g);
                plane[2][j] = (0.5f * r + -0.418688f * g) + -0.081312f * b;
            }
            for (int c = 0; c < 3; ++c) {
                F8 tmp[8];
                for (int y = 0; y < 8; ++y) {
                    F8 acc{};
                    for (int x = 0; x < 8; ++x) acc += plane[c][y][x] * by_x[x];
                    tmp[y] = acc;
                }
                alignas(32) int32_t whole[64];
                const F8* div = divisor[c == 0 ? 0 : 1];
                for (int v = 0; v < 8; ++v) {
                    F8 acc{};
                    // Row vectors are weighted by the vertical cosine and summed from y = 0 up,
                    // the same order as in the other routes, since float sums depend on it.
                    for (int y = 0; y < 8; ++y) acc += cos[static_cast<size_t>(v)][static_cast<size_t>(y)] * tmp[y];
                    // round_half_away() on eight lanes.
                    const F8 q = acc / div[v];
                    const I8 t = __builtin_convertvector(q, I8);
                    const F8 cut = q - __builtin_convertvector(t, F8);
                    const I8 rounded = t - (cut >= 0.5f) + (cut <= -0.5f);
                    std::memcpy(whole + v * 8, &rounded, sizeof rounded);
                }
                for (int k = 0; k < 64; ++k) out[k] = static_cast<int16_t>(whole[kZigzag[static_cast<size_t>(k)]]);
                out += 64;
            }
            if (flat) last_flat.keep(pixels, block);
        }
    }
    return coef;
}
#endif

// Quantised coefficients of every block, zigzag order, MCU by MCU (Y, Cb, Cr).
// Computed once: both passes read the same values.
std::vector<int16_t> transform(const Image& image, uint32_t w, uint32_t h) {
#if VORLANTA_X86
    // The widest route is tried first. All routes must give the same coefficients, or a file's
    // bytes would depend on the processor. A picture without pixels skips both vector routes,
    // because they read image.pixels unconditionally.
    if (!image.pixels.empty() && cpu::features().avx2) return transform_avx2(image, w, h);
#endif
    if (!image.pixels.empty() && cpu::isa_allows(cpu::Isa::Baseline)) return transform_vec(image, w, h);
    Cosines cos;
    init_cosines(cos);
    const uint32_t bw = (w + 7) / 8;
    const uint32_t bh = (h + 7) / 8;
    std::vector<int16_t> coef(size_t{bw} * bh * 3 * 64);
    const bool blank = image.pixels.empty();
    float plane[3][64];
    float freq[64];
    int16_t* out = coef.data();
    for (uint32_t by = 0; by < bh; ++by) {
        for (uint32_t bx = 0; bx < bw; ++bx) {
            for (uint32_t j = 0; j < 8; ++j) {
                const uint32_t y = std::min(by * 8 + j, h - 1);
                for (uint32_t i = 0; i < 8; ++i) {
                    const uint32_t x = std::min(bx * 8 + i, w - 1);
                    // A picture without pixels is encoded as white. Each luma sample is then 127,
                    // the DC term 8 * 127 = 1016, and dividing by 3 and rounding stores 339; the
                    // other coefficients come to 0.
                    const uint32_t px = blank ? 0xFFFFFFFFu : flatten::onto_white(image.pixels[size_t{y} * w + x]);
                    const float r = static_cast<float>((px >> 16) & 0xFF);
                    const float g = static_cast<float>((px >> 8) & 0xFF);
                    const float b = static_cast<float>(px & 0xFF);
                    plane[0][j * 8 + i] = ((0.299f * r + 0.587f * g) + 0.114f * b) - 128.0f;
                    plane[1][j * 8 + i] = 0.5f * b + (-0.168736f * r + -0.331264f * g);
                    plane[2][j * 8 + i] = (0.5f * r + -0.418688f * g) + -0.081312f * b;
                }
            }
            for (int c = 0; c < 3; ++c) {
                forward_dct(freq, plane[c], cos);
                const std::array<uint16_t, 64>& q = c == 0 ? kQuantLuma : kQuantChroma;
                for (int k = 0; k < 64; ++k) {
                    const int pos = kZigzag[k];
                    out[k] = static_cast<int16_t>(num::round_to<int32_t>(freq[pos] / static_cast<float>(q[pos])));
                }
                out += 64;
            }
        }
    }
    return coef;
}

// Most significant byte first, as JPEG header fields are stored; bits above the low 16 are
// dropped.
void put_be16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

}  // namespace

// Fills table[u][x] with the 8-point DCT basis, scale included: the square root of 1/8 for u = 0,
// otherwise half of cos((2x + 1) * u * pi / 16). forward_dct() thus needs no scaling of its own.
void init_cosines(Cosines& table) {
    for (int x = 0; x < 8; ++x) table[0][x] = 0.35355339f;
    for (int u = 1; u < 8; ++u)
        for (int x = 0; x < 8; ++x) {
            const float a = static_cast<float>(u * (2 * x + 1)) * 3.1415927f * 0.0625f;
            table[u][x] = 0.5f * std::cos(a);
        }
}

// Splits the 2-D transform into a pass over rows and one over columns, 1024 multiplications in
// place of the 4096 of a direct sum. The output is in natural order, vertical frequency v
// selecting the row, and is not yet quantised.
void forward_dct(float out[64], const float block[64], const Cosines& cosines) {
    // Transposed cosines let each pass run over eight outputs side by side,
    // every output still summed in index order.
    float ct[8][8];
    for (int u = 0; u < 8; ++u)
        for (int x = 0; x < 8; ++x) ct[x][u] = cosines[u][x];
    float tmp[64];
    for (int y = 0; y < 8; ++y) {
        float acc[8] = {};
        for (int x = 0; x < 8; ++x) {
            const float v = block[y * 8 + x];
            for (int u = 0; u < 8; ++u) acc[u] += v * ct[x][u];
        }
        std::memcpy(tmp + y * 8, acc, sizeof acc);
    }
    for (int v = 0; v < 8; ++v) {
        float acc[8] = {};
        for (int y = 0; y < 8; ++y) {
            const float c = cosines[v][y];
            for (int u = 0; u < 8; ++u) acc[u] += c * tmp[y * 8 + u];
        }
        std::memcpy(out + v * 8, acc, sizeof acc);
    }
}

// Fails only on a side above kMaxSide; the frame header has 16 bits for each side, and put_be16()
// would silently cut a larger one.
Result<std::vector<uint8_t>> encode(const Image& image) {
    if (image.width > kMaxSide || image.height > kMaxSide) return fail("Too big for JPEG");
    const bool blank = image.pixels.empty();
    // A picture without pixels may have a zero side. Raising it to 1 gives at least one block and
    // keeps h - 1 and w - 1 from wrapping in transform().
    const uint32_t w = blank ? std::max<uint32_t>(image.width, 1) : image.width;
    const uint32_t h = blank ? std::max<uint32_t>(image.height, 1) : image.height;
    const std::vector<int16_t> coef = transform(image, w, h);
    const size_t blocks = coef.size() / 64;

    // Pass 1: counting. Tables: 0 DC luma, 1 AC luma, 2 DC chroma, 3 AC chroma.
    std::array<std::array<uint32_t, 257>, 4> freq{};
    std::vector<uint64_t> ac_sets(blocks);
    {
        // DC values are coded as differences from the previous block of the same component,
        // starting from 0. Blocks come as Y, Cb, Cr in turn, so b % 3 selects the component.
        int32_t pred[3] = {};
        for (size_t b = 0; b < blocks; ++b) {
            const int c = static_cast<int>(b % 3);
            const int16_t* blk = coef.data() + b * 64;
            auto& dc = freq[c == 0 ? 0 : 2];
            auto& ac = freq[c == 0 ? 1 : 3];
            const int32_t d = blk[0] - pred[c];
            ++dc[bit_length(static_cast<uint32_t>(std::abs(d)))];
            pred[c] = blk[0];
            int last = 0;
            ac_sets[b] = ac_set(blk);
            // nz &= nz - 1 clears the lowest set bit, so the coefficients are visited in rising k.
            for (uint64_t nz = ac_sets[b]; nz != 0; nz &= nz - 1) {
                const int k = std::countr_zero(nz);
                const auto run = static_cast<uint32_t>(k - last - 1);
                // A symbol can hold a run of at most 15 zeros, so each full 16 becomes a 0xF0
                // symbol. With last = 0 and value 5 at k = 21, the run is 20: one 0xF0 is counted,
                // then 0x43 for run 4 and size 3.
                ac[0xF0] += run / 16;
                ++ac[((run % 16) << 4) | bit_length(static_cast<uint32_t>(std::abs(blk[k])))];
                last = k;
            }
            // Symbol 0x00 ends a block whose remaining coefficients are zero. If coefficient 63 is
            // set the block is already full and must have no end symbol.
            if (last != 63) ++ac[0x00];
        }
    }
    HuffmanSpec specs[4];
    for (int t = 0; t < 4; ++t) specs[t] = build_spec(freq[t]);

    std::vector<uint8_t> out;
    // An estimate to avoid repeated growth, not a limit.
    out.reserve(blocks * 16 + 1024);
    const uint8_t head[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00,
                            0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
    out.insert(out.end(), std::begin(head), std::end(head));
    for (int t = 0; t < 2; ++t) {
        const std::array<uint16_t, 64>& q = t == 0 ? kQuantLuma : kQuantChroma;
        // The length 0x43 is 67: two bytes for itself, one for the table number and 64 entries,
        // which follow in zigzag order like the coefficients.
        out.insert(out.end(), {0xFF, 0xDB, 0x00, 0x43, static_cast<uint8_t>(t)});
        for (int k = 0; k < 64; ++k) out.push_back(static_cast<uint8_t>(q[kZigzag[k]]));
    }
    out.insert(out.end(), {0xFF, 0xC0, 0x00, 0x11, 0x08});
    put_be16(out, h);
    put_be16(out, w);
    // The three components have 1 x 1 sampling, so an MCU is one block of each, exactly the order
    // transform() writes. Y uses quantisation table 0, Cb and Cr table 1.
    out.insert(out.end(), {0x03, 0x01, 0x11, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01});
    // The high digit is 0 for DC and 1 for AC, the low digit the table number; the order must
    // match that of specs.
    const uint8_t classes[4] = {0x00, 0x10, 0x01, 0x11};
    for (int t = 0; t < 4; ++t) {
        out.insert(out.end(), {0xFF, 0xC4});
        // The 19 extra bytes are the length field (2), the class byte (1) and the 16 counts per
        // code length.
        put_be16(out, static_cast<uint32_t>(specs[t].values.size() + 19));
        out.push_back(classes[t]);
        out.insert(out.end(), specs[t].bits + 1, specs[t].bits + 17);
        out.insert(out.end(), specs[t].values.begin(), specs[t].values.end());
    }
    out.insert(out.end(), {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00});

    // Pass 2: coding.
    BitWriter bw(out);
    // Prediction starts again from 0, both to repeat the counting pass and because a decoder
    // starts there.
    int32_t pred[3] = {};
    for (size_t b = 0; b < blocks; ++b) {
        const int c = static_cast<int>(b % 3);
        const int16_t* blk = coef.data() + b * 64;
        const HuffmanSpec& dc = specs[c == 0 ? 0 : 2];
        const HuffmanSpec& ac = specs[c == 0 ? 1 : 3];
        const int32_t d = blk[0] - pred[c];
        const uint32_t size = bit_length(static_cast<uint32_t>(std::abs(d)));
        bw.put(dc.code[size], dc.length[size]);
        // A negative difference is sent as the low bits of d - 1, which begin with 0, where a
        // positive one begins with 1. Size 3 gives 101 for 5 and 010 for -5.
        if (d != 0) bw.put(static_cast<uint32_t>(d > 0 ? d : d - 1), size);
        pred[c] = blk[0];
        int last = 0;
        for (uint64_t nz = ac_sets[b]; nz != 0; nz &= nz - 1) {
            const int k = std::countr_zero(nz);
            const int32_t v = blk[k];
            auto run = static_cast<uint32_t>(k - last - 1);
            // Must emit as many 0xF0 codes as the first pass counted by run / 16; afterwards run
            // is below 16 and fits the upper four bits of the symbol.
            while (run >= 16) {
                bw.put(ac.code[0xF0], ac.length[0xF0]);
                run -= 16;
            }
            const uint32_t s = bit_length(static_cast<uint32_t>(std::abs(v)));
            const uint32_t sym = (run << 4) | s;
            bw.put(ac.code[sym], ac.length[sym]);
            bw.put(static_cast<uint32_t>(v > 0 ? v : v - 1), s);
            last = k;
        }
        if (last != 63) bw.put(ac.code[0x00], ac.length[0x00]);
    }
    // The last bits must be flushed before the end marker, which is appended directly so that its
    // 0xFF gets no zero byte after it.
    bw.pad();
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

}  // namespace jpeg_enc
