#include "core/codec/deflate.hpp"

#include <algorithm>
#include <bit>
#include <array>
#include <cstring>
#include <memory>

#include "core/base/cpu.hpp"
#include "core/base/vec.hpp"
#include "core/codec/deflate_tables.hpp"

#if VORLANTA_X86
#include <immintrin.h>
#endif

namespace codec::deflate {

namespace {

constexpr uint32_t kWindow = 32768;
constexpr uint32_t kWindowMask = kWindow - 1;
constexpr uint32_t kHashSize = 32768;
constexpr uint32_t kBlockTokens = 32768;
constexpr uint32_t kNiceLength = 128;
constexpr uint32_t kLazyLimit = 16;
constexpr uint32_t kGoodLength = 8;
constexpr uint32_t kMaxMatch = 258;
constexpr uint32_t kChainLength = 128;
constexpr uint32_t kMatchFlag = 0x80000000u;
constexpr uint16_t kNoLink = 0xFFFF;

inline uint16_t load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Bits go out least significant first; the output vector is kept larger than
// what has been written and trimmed at the end.
class BitWriter {
public:
    explicit BitWriter(size_t reserve) { out_.resize(std::max<size_t>(reserve, 64)); }

    void put(uint32_t value, uint32_t n) {
        bit_buf_ |= static_cast<uint64_t>(value) << bit_count_;
        bit_count_ += n;
        if (bit_count_ >= 32) {
            ensure(4);
            const uint32_t low = static_cast<uint32_t>(bit_buf_);
            uint8_t* d = out_.data() + len_;
            d[0] = static_cast<uint8_t>(low);
            d[1] = static_cast<uint8_t>(low >> 8);
            d[2] = static_cast<uint8_t>(low >> 16);
            d[3] = static_cast<uint8_t>(low >> 24);
            len_ += 4;
            bit_buf_ >>= 32;
            bit_count_ -= 32;
        }
    }

    void pad_to_byte() {
        const uint32_t bytes = (bit_count_ + 7) / 8;
        ensure(bytes);
        for (uint32_t i = 0; i < bytes; ++i) out_[len_++] = static_cast<uint8_t>(bit_buf_ >> (8 * i));
        bit_buf_ = 0;
        bit_count_ = 0;
    }

    // Only on a byte boundary.
    void put_bytes(const uint8_t* p, size_t n) {
        ensure(n);
        if (n != 0) std::memcpy(out_.data() + len_, p, n);
        len_ += n;
    }

    std::vector<uint8_t> finish() {
        out_.resize(len_);
        return std::move(out_);
    }

private:
    void ensure(size_t n) {
        if (out_.size() - len_ < n) out_.resize(std::max(out_.size() * 2, len_ + n));
    }

    std::vector<uint8_t> out_;
    size_t len_ = 0;
    uint64_t bit_buf_ = 0;
    uint32_t bit_count_ = 0;
};

// Bits that the counted symbols take under the given lengths, extra bits included.
uint64_t block_bits(const uint32_t* lit_freq, const uint32_t* dist_freq, const uint8_t* lit_len,
                    const uint8_t* dist_len) {
    uint64_t bits = 0;
    for (int s = 0; s < 286; ++s) {
        const uint32_t extra = s >= 257 ? kLengthExtra[s - 257] : 0;
        bits += static_cast<uint64_t>(lit_freq[s]) * (lit_len[s] + extra);
    }
    for (int d = 0; d < 30; ++d) bits += static_cast<uint64_t>(dist_freq[d]) * (dist_len[d] + kDistExtra[d]);
    return bits;
}

void write_symbols(BitWriter& bw, const uint32_t* tokens, size_t count, std::span<const uint8_t> lit_len,
                   std::span<const uint8_t> dist_len) {
    const std::vector<uint16_t> lit_code = assign_canonical_codes(lit_len);
    const std::vector<uint16_t> dist_code = assign_canonical_codes(dist_len);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t t = tokens[i];
        if ((t & kMatchFlag) == 0) {
            bw.put(lit_code[t], lit_len[t]);
            continue;
        }
        const uint32_t len = (t >> 16) & 0x1FF;
        const uint32_t dist = t & 0xFFFF;
        const uint32_t li = kLengthIndex[len];
        const uint32_t ls = 257 + li;
        bw.put(lit_code[ls] | ((len - kLengthBase[li]) << lit_len[ls]), lit_len[ls] + kLengthExtra[li]);
        const uint32_t dc = distance_code(dist);
        bw.put(dist_code[dc] | ((dist - kDistBase[dc]) << dist_len[dc]), dist_len[dc] + kDistExtra[dc]);
    }
    bw.put(lit_code[256], lit_len[256]);
}

class Compressor {
public:
    explicit Compressor(std::span<const uint8_t> input)
        : data_(input.data()),
          n_(input.size()),
          head_(new uint32_t[kHashSize]()),
          prev_(new uint16_t[kWindow]()),
          tokens_(new uint32_t[kBlockTokens + 1]),
          bw_(input.size() / 4 + 64) {}

    std::vector<uint8_t> run() {
        bw_.put(0x78, 8);
        bw_.put(0x9C, 8);
        parse();
        write_block(true);
        bw_.pad_to_byte();
        const uint32_t adler = adler32({data_, n_});
        const uint8_t trailer[4] = {static_cast<uint8_t>(adler >> 24), static_cast<uint8_t>(adler >> 16),
                                    static_cast<uint8_t>(adler >> 8), static_cast<uint8_t>(adler)};
        bw_.put_bytes(trailer, 4);
        return bw_.finish();
    }

private:
    uint32_t hash_at(size_t p) const {
        const uint32_t key = data_[p] | (data_[p + 1] << 8) | (data_[p + 2] << 16);
        return (key * 0x9E3779B1u) >> 17;
    }

    // Enters p (p + 2 < n) and returns what head held before, plus 1 (0: none).
    uint32_t insert(size_t p) {
        const uint32_t h = hash_at(p);
        const uint32_t old = head_[h];
        const size_t back = p + 1 - old;
        prev_[p & kWindowMask] = old != 0 && back <= kWindow ? static_cast<uint16_t>(back) : kNoLink;
        head_[h] = static_cast<uint32_t>(p + 1);
        return old;
    }

    // The number of equal bytes from a and b, at most limit.
    uint32_t common_length(const uint8_t* a, const uint8_t* b, uint32_t limit) const {
        uint32_t len = 0;
        while (len + 8 <= limit) {
            const uint64_t x = load64(a + len) ^ load64(b + len);
            if (x != 0) return len + static_cast<uint32_t>(std::countr_zero(x) >> 3);
            len += 8;
        }
        while (len < limit && a[len] == b[len]) ++len;
        return len;
    }

    // The longest match at p from the chain starting at head value `first`.
    // Returns the length (0 for none) and sets dist.
    uint32_t longest_match(size_t p, uint32_t first, uint32_t prev_len, uint32_t& dist) const {
        if (first == 0) return 0;
        uint32_t best = std::max<uint32_t>(prev_len, 2);
        const uint32_t start_best = best;
        const uint32_t limit = static_cast<uint32_t>(std::min<size_t>(n_ - p, kMaxMatch));
        if (best >= limit) return 0;
        uint32_t chain_left = prev_len >= kGoodLength ? 32 : kChainLength;
        const uint8_t* const here = data_ + p;
        // Candidates before min_pos are more than a window back.
        const int64_t min_pos = static_cast<int64_t>(p) - kWindow;
        int64_t c = first - 1;
        // A candidate can only beat `best` when it agrees on the two bytes that
        // end the best match so far and on the two that begin it.
        uint16_t end_pair = load16(here + best - 1);
        const uint16_t start_pair = load16(here);
        while (c >= min_pos) {
            const uint8_t* there = data_ + c;
            if (load16(there + best - 1) == end_pair && load16(there) == start_pair) {
                const uint32_t len = common_length(there, here, limit);
                if (len > best) {
                    best = len;
                    dist = static_cast<uint32_t>(p - c);
                    if (len >= kNiceLength || best >= limit) break;
                    end_pair = load16(here + best - 1);
                }
            }
            if (--chain_left == 0) break;
            // An empty link reads as kNoLink, which lands outside the window; so
            // does a link overwritten by a newer position.
            c -= prev_[c & kWindowMask];
        }
        return best > start_best ? best : 0;
    }

    void emit_literal(uint8_t b) {
        tokens_[ntokens_++] = b;
        ++lit_freq_[b];
        block_end_ += 1;
        if (ntokens_ == kBlockTokens) write_block(false);
    }

    void emit_match(uint32_t len, uint32_t dist) {
        tokens_[ntokens_++] = kMatchFlag | (len << 16) | (dist & 0xFFFF);
        ++lit_freq_[257 + kLengthIndex[len]];
        ++dist_freq_[distance_code(dist)];
        block_end_ += len;
        if (ntokens_ == kBlockTokens) write_block(false);
    }

    void parse() {
        if (n_ == 0) return;
        size_t p = 0;
        uint32_t prev_len = 0;
        uint32_t prev_dist = 0;
        bool pending = false;
        for (;;) {
            uint32_t cur_len = 0;
            uint32_t cur_dist = 0;
            if (p + 2 < n_) {
                const uint32_t first = insert(p);
                if (prev_len < kLazyLimit) cur_len = longest_match(p, first, prev_len, cur_dist);
            }
            if (pending && prev_len >= 3 && cur_len <= prev_len) {
                emit_match(prev_len, prev_dist);
                const size_t end = p - 1 + prev_len;
                const size_t stop = std::min(end, n_ - 2);
                for (size_t q = p + 1; q < stop; ++q) insert(q);
                p = end;
                pending = false;
                prev_len = 0;
                if (p >= n_) return;
                continue;
            }
            if (pending) emit_literal(data_[p - 1]);
            pending = true;
            prev_len = cur_len;
            prev_dist = cur_dist;
            ++p;
            if (p == n_) {
                emit_literal(data_[n_ - 1]);
                return;
            }
        }
    }

    void write_block(bool final) {
        ++lit_freq_[256];
        std::array<uint32_t, 286> lf = lit_freq_;
        std::array<uint32_t, 30> df = dist_freq_;
        const auto nonzero = [](const auto& a) { return std::count_if(a.begin(), a.end(), [](uint32_t c) { return c != 0; }); };
        if (nonzero(lf) < 2) lf[0] = std::max<uint32_t>(lf[0], 1);
        if (nonzero(df) <= 1) {
            df[0] = std::max<uint32_t>(df[0], 1);
            if (nonzero(df) <= 1) df[1] = std::max<uint32_t>(df[1], 1);
        }
        const std::vector<uint8_t> ll = limited_code_lengths(lf, 15);
        const std::vector<uint8_t> dl = limited_code_lengths(df, 15);

        uint32_t hlit = 286;
        while (hlit > 257 && ll[hlit - 1] == 0) --hlit;
        uint32_t hdist = 30;
        while (hdist > 1 && dl[hdist - 1] == 0) --hdist;

        // Run-length items of the code lengths: symbol in the low byte, extra
        // value above it.
        std::array<uint8_t, 286 + 30> seq{};
        std::copy(ll.begin(), ll.begin() + hlit, seq.begin());
        std::copy(dl.begin(), dl.begin() + hdist, seq.begin() + hlit);
        const uint32_t total = hlit + hdist;
        std::vector<uint16_t> items;
        items.reserve(total);
        for (uint32_t i = 0; i < total;) {
            const uint8_t v = seq[i];
            uint32_t r = 1;
            while (i + r < total && seq[i + r] == v) ++r;
            i += r;
            if (v == 0) {
                while (r >= 11) {
                    const uint32_t k = std::min<uint32_t>(r, 138);
                    items.push_back(static_cast<uint16_t>(18 | ((k - 11) << 8)));
                    r -= k;
                }
                if (r >= 3) {
                    items.push_back(static_cast<uint16_t>(17 | ((r - 3) << 8)));
                } else {
                    for (; r > 0; --r) items.push_back(0);
                }
            } else {
                items.push_back(v);
                --r;
                while (r >= 3) {
                    const uint32_t k = std::min<uint32_t>(r, 6);
                    items.push_back(static_cast<uint16_t>(16 | ((k - 3) << 8)));
                    r -= k;
                }
                for (; r > 0; --r) items.push_back(v);
            }
        }
        std::array<uint32_t, 19> cl_count{};
        for (const uint16_t it : items) ++cl_count[it & 0xFF];
        if (nonzero(cl_count) < 2) {
            if (cl_count[0] != 0)
                cl_count[1] = 1;
            else
                cl_count[0] = 1;
        }
        const std::vector<uint8_t> cl_len = limited_code_lengths(cl_count, 7);
        uint32_t hclen = 19;
        while (hclen > 4 && cl_len[kCodeLengthOrder[hclen - 1]] == 0) --hclen;

        static constexpr uint8_t kItemExtra[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
        uint64_t dynamic_bits = block_bits(lf.data(), df.data(), ll.data(), dl.data()) + 3 * hclen + 17;
        for (const uint16_t it : items) dynamic_bits += cl_len[it & 0xFF] + kItemExtra[it & 0xFF];
        static constexpr std::array<uint8_t, 30> kFixedDist = [] {
            std::array<uint8_t, 30> d{};
            d.fill(5);
            return d;
        }();
        const uint64_t fixed_bits = block_bits(lf.data(), df.data(), kFixedLitLengths.data(), kFixedDist.data()) + 3;
        const uint64_t h = block_end_ - block_start_;
        const uint64_t stored_bits = 8 * h + 40 * (h / 65535) + 50;

        if (stored_bits <= dynamic_bits && stored_bits <= fixed_bits) {
            const size_t pieces = h / 65535 + 1;
            size_t at = block_start_;
            for (size_t k = 0; k < pieces; ++k) {
                const uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(65535, block_end_ - at));
                bw_.put(final && k + 1 == pieces ? 1 : 0, 3);
                bw_.pad_to_byte();
                bw_.put(len | ((len ^ 0xFFFFu) << 16), 32);
                bw_.put_bytes(data_ + at, len);
                at += len;
            }
        } else if (dynamic_bits < fixed_bits) {
            bw_.put((final ? 1 : 0) | (2 << 1), 3);
            bw_.put(hlit - 257, 5);
            bw_.put(hdist - 1, 5);
            bw_.put(hclen - 4, 4);
            for (uint32_t i = 0; i < hclen; ++i) bw_.put(cl_len[kCodeLengthOrder[i]], 3);
            const std::vector<uint16_t> cl_code = assign_canonical_codes(cl_len);
            for (const uint16_t it : items) {
                const uint32_t s = it & 0xFF;
                bw_.put(cl_code[s], cl_len[s]);
                if (kItemExtra[s] != 0) bw_.put(it >> 8, kItemExtra[s]);
            }
            write_symbols(bw_, tokens_.get(), ntokens_, ll, dl);
        } else {
            bw_.put((final ? 1 : 0) | (1 << 1), 3);
            write_symbols(bw_, tokens_.get(), ntokens_, kFixedLitLengths, kFixedDist);
        }

        ntokens_ = 0;
        lit_freq_.fill(0);
        dist_freq_.fill(0);
        block_start_ = block_end_;
    }

    const uint8_t* data_;
    size_t n_;
    std::unique_ptr<uint32_t[]> head_;
    // The chain link of each window position, held as the distance back to the
    // older position with the same hash (kNoLink: none, or too far). Half
    // the size of absolute positions keeps the chain walk in cache; the
    // candidates visited are the same.
    std::unique_ptr<uint16_t[]> prev_;
    std::unique_ptr<uint32_t[]> tokens_;
    size_t ntokens_ = 0;
    std::array<uint32_t, 286> lit_freq_{};
    std::array<uint32_t, 30> dist_freq_{};
    size_t block_start_ = 0;
    size_t block_end_ = 0;
    BitWriter bw_;
};

}  // namespace

namespace {

constexpr uint32_t kAdlerBase = 65521;

// The sums over n bytes, byte by byte: the reference the vector forms follow.
void adler_plain(const uint8_t* p, size_t n, uint32_t& s1, uint32_t& s2) {
    while (n > 0) {
        size_t k = std::min<size_t>(n, 5552);
        n -= k;
        while (k >= 8) {
            s1 += p[0]; s2 += s1;
            s1 += p[1]; s2 += s1;
            s1 += p[2]; s2 += s1;
            s1 += p[3]; s2 += s1;
            s1 += p[4]; s2 += s1;
            s1 += p[5]; s2 += s1;
            s1 += p[6]; s2 += s1;
            s1 += p[7]; s2 += s1;
            p += 8;
            k -= 8;
        }
        while (k-- > 0) {
            s1 += *p++;
            s2 += s1;
        }
        s1 %= kAdlerBase;
        s2 %= kAdlerBase;
    }
}

// Over a run of n bytes, s1 gains the byte sum and s2 gains n times the old
// s1 plus each byte weighted by the number of bytes from it to the run's end.
// With the run cut into 16-byte rows, that weight is 16 × (rows from the
// byte's row to the end) − its column; the per-column sums and the sums of
// the running column sums give both terms without a multiply per byte. The
// bytes are taken as eight 16-bit lanes, the even columns in the low bytes
// and the odd ones in the high bytes, so that no lane has to be widened.
void adler_vec(const uint8_t* p, size_t n, uint32_t& s1, uint32_t& s2) {
    // In 22 rows neither a column sum (255 × 22) nor the sum of the running
    // column sums (255 × 22 × 23 / 2) passes 16 bits.
    constexpr size_t kRows = 22;
    uint64_t a = s1, b = s2;
    while (n >= 16) {
        const size_t rows = std::min(n / 16, kRows);
        vec::U16x8 even{}, odd{}, even_acc{}, odd_acc{};
        for (size_t r = 0; r < rows; ++r, p += 16) {
            const auto v = vec::load<vec::U16x8>(p);
            even += v & 0xFF;
            odd += v >> 8;
            even_acc += even;
            odd_acc += odd;
        }
        uint64_t sum = 0, weighted = 0, running = 0;
        for (int i = 0; i < 8; ++i) {
            sum += uint64_t{even[i]} + odd[i];
            weighted += uint64_t{even[i]} * (2 * i) + uint64_t{odd[i]} * (2 * i + 1);
            running += uint64_t{even_acc[i]} + odd_acc[i];
        }
        const uint64_t bytes = rows * 16;
        b = (b + bytes * a + 16 * running - weighted) % kAdlerBase;
        a = (a + sum) % kAdlerBase;
        n -= bytes;
    }
    s1 = static_cast<uint32_t>(a);
    s2 = static_cast<uint32_t>(b);
    adler_plain(p, n, s1, s2);
}

#if VORLANTA_X86
// 32 bytes a step: psadbw sums the bytes, pmaddubsw and pmaddwd weight them
// by 32 down to 1, and the running byte sums make up the rest of s2.
[[gnu::target("avx2")]] void adler_avx2(const uint8_t* p, size_t n, uint32_t& s1, uint32_t& s2) {
    // Within 5552 bytes no 32-bit sum can overflow (the bound zlib uses).
    constexpr size_t kBlocks = 5552 / 32;
    const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15,
                                             14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i zero = _mm256_setzero_si256();
    while (n >= 32) {
        const size_t blocks = std::min(n / 32, kBlocks);
        __m256i sum = zero, prev = zero, weighted = zero;
        for (size_t b = 0; b < blocks; ++b, p += 32) {
            const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            prev = _mm256_add_epi32(prev, sum);
            sum = _mm256_add_epi32(sum, _mm256_sad_epu8(d, zero));
            weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(d, weights), ones));
        }
        weighted = _mm256_add_epi32(weighted, _mm256_slli_epi32(prev, 5));
        alignas(32) uint32_t lanes_sum[8], lanes_weighted[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes_sum), sum);
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes_weighted), weighted);
        uint64_t total = 0, total_weighted = 0;
        for (int i = 0; i < 8; ++i) {
            total += lanes_sum[i];
            total_weighted += lanes_weighted[i];
        }
        const uint64_t bytes = blocks * 32;
        s2 = static_cast<uint32_t>((s2 + bytes * s1 + total_weighted) % kAdlerBase);
        s1 = static_cast<uint32_t>((s1 + total) % kAdlerBase);
        n -= bytes;
    }
    _mm256_zeroupper();
    adler_plain(p, n, s1, s2);
}
#endif

}  // namespace

uint32_t adler32(std::span<const uint8_t> data, uint32_t adler) {
    uint32_t s1 = adler & 0xFFFF;
    uint32_t s2 = adler >> 16;
    const uint8_t* p = data.data();
    const size_t n = data.size();
#if VORLANTA_X86
    if (cpu::features().avx2) {
        adler_avx2(p, n, s1, s2);
        return (s2 << 16) | s1;
    }
#endif
    if (cpu::isa_allows(cpu::Isa::Baseline))
        adler_vec(p, n, s1, s2);
    else
        adler_plain(p, n, s1, s2);
    return (s2 << 16) | s1;
}

std::vector<uint8_t> compress_zlib(std::span<const uint8_t> input) {
    return Compressor(input).run();
}

}  // namespace codec::deflate
