// The inflater as it was first written, a table lookup per symbol and every
// check on every symbol: the oracle that the fast decoder must match byte for
// byte and failure text for failure text.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

#include "core/base/result.hpp"
#include "core/codec/deflate.hpp"
#include "core/codec/deflate_tables.hpp"

namespace inflate_reference {

namespace deflate = codec::deflate;

// Reads deflate data least significant bit first. Bytes past the end load as
// zeros; reading beyond the end is detected by comparing consumed() with the
// input size.
struct BitReader {
    // Borrowed, not owned: the input must outlive the reader.
    const uint8_t* data = nullptr;
    size_t size = 0;      // m: the bytes after the zlib header, trailer included
    size_t pos = 0;       // next byte not yet loaded (may pass size)
    uint64_t bit_buf = 0; // the next bit in bit 0
    uint32_t bit_count = 0;

    BitReader() = default;
    explicit BitReader(std::span<const uint8_t> bytes) : data(bytes.data()), size(bytes.size()) {}

    // Loads whole bytes until at least 56 bits are held.
    void refill() {
        // Loads eight bytes at once but counts only the whole bytes that fit: with 10 bits held,
        // pos moves by 53 >> 3 = 6 and bit_count becomes 10 | 56 = 58. Bits of the next byte may
        // already sit above bit_count; the next refill ORs the same values into the same places,
        // so they do no harm. The word must load with its first byte lowest, which needs a
        // little-endian host.
        if (pos + 8 <= size) {
            uint64_t v;
            __builtin_memcpy(&v, data + pos, 8);
            bit_buf |= v << bit_count;
            pos += (63 - bit_count) >> 3;
            bit_count |= 56;
            return;
        }
        // Near the end, goes byte by byte. pos keeps counting past size, which is what lets
        // overrun() notice that padding was used.
        while (bit_count < 56) {
            const uint64_t b = pos < size ? data[pos] : 0;
            bit_buf |= b << bit_count;
            ++pos;
            bit_count += 8;
        }
    }
    // n at most 32; the bits must be loaded.
    uint32_t peek(uint32_t n) const { return static_cast<uint32_t>(bit_buf & ((uint64_t{1} << n) - 1)); }
    // n must not exceed bit_count, or the unsigned count wraps.
    void consume(uint32_t n) {
        bit_buf >>= n;
        bit_count -= n;
    }
    // Refills by itself, so callers need no peek or refill first. n = 0 gives 0, which suits codes
    // without extra bits.
    uint32_t take(uint32_t n) {
        if (bit_count < n) refill();
        const uint32_t v = peek(n);
        consume(n);
        return v;
    }
    uint64_t consumed_bits() const { return 8 * static_cast<uint64_t>(pos) - bit_count; }
    // Loading padding is no error, only consuming it is: with size 4, pos 7 and 24 bits left, 56 -
    // 24 = 32 bits are used and the input just suffices; one more bit is an overrun.
    bool overrun() const { return pos > size && consumed_bits() > 8 * static_cast<uint64_t>(size); }
};

// A single-level decoding table indexed by the next k bits; an entry is
// (symbol << 4) | code length, 0 for a bit pattern that begins no code.
struct DecodeTable {
    std::vector<uint16_t> entries;
    uint32_t mask = 0;
};

// The output, resized as it grows, with room for whole-word match copies.
struct Output {
    // Its size is the room available; only the first len bytes are output, the rest is scratch
    // space.
    std::vector<uint8_t> bytes;
    size_t len = 0;
};

inline Result<DecodeTable> build_table(std::span<const uint8_t> lengths);


// Room past the output's end so that a match copy may write whole 16-byte words.
constexpr size_t kSlack = 32;

// Makes room for n more bytes (the caller has checked the bound) plus the slack.
inline void reserve_more(Output& out, size_t n, size_t max_size) {
    // Doubling keeps the number of reallocations low, and the cap stops it at the limit: with 132
    // bytes of room, 100 used, n = 1 and max_size 150, need is 133 and the new size is min(264,
    // 182) = 182. The resize may move the storage, so pointers into out.bytes must be taken
    // afterwards.
    const size_t need = out.len + n + kSlack;
    if (out.bytes.size() >= need) return;
    size_t grow = std::max(out.bytes.size() * 2, need);
    grow = std::min(grow, max_size + kSlack);
    out.bytes.resize(std::max(grow, need));
}

inline bool decode(const DecodeTable& t, BitReader& br, uint32_t& sym) {
    // Leaves at least 15 bits loaded, the longest code there can be, so the lookup never sees a
    // partly loaded index. On failure nothing is consumed and sym is not set.
    if (br.bit_count <= 14) br.refill();
    const uint32_t e = t.entries[br.bit_buf & t.mask];
    if (e == 0) return false;
    br.consume(e & 15);
    sym = e >> 4;
    return true;
}

// Copies len bytes from dist back; the bytes may overlap what is being written.
inline void copy_match(uint8_t* o, size_t dist, size_t len) {
    // The caller must ensure that dist is at least 1 and no more than the bytes already written.
    // The word loops round len up and can write up to 15 bytes beyond it, which the slack absorbs.
    const uint8_t* s = o - dist;
    if (dist >= 16) {
        // Whole words: each one reads only bytes that are already final.
        for (size_t i = 0; i < len; i += 16) std::memcpy(o + i, s + i, 16);
    } else if (dist == 1) {
        std::memset(o, s[0], len);
    } else if (dist >= 8) {
        // At distances 8 to 15 a 16-byte word would read bytes not yet written, but an 8-byte one
        // does not.
        for (size_t i = 0; i < len; i += 8) std::memcpy(o + i, s + i, 8);
    } else {
        // Short distances repeat a pattern, so each byte must be written before it is read again:
        // distance 3 after "abc" with length 7 gives "abcabca".
        for (size_t i = 0; i < len; ++i) o[i] = s[i];
    }
}

inline Result<void> read_dynamic_tables(BitReader& br, DecodeTable& lit, DecodeTable& dist) {
    const uint32_t hlit = 257 + br.take(5);
    const uint32_t hdist = 1 + br.take(5);
    const uint32_t hclen = 4 + br.take(4);
    // The 5-bit fields can reach 288 and 32. Refusing the excess also keeps total within the 316
    // entries of lengths below.
    if (hlit > 286 || hdist > 30) return fail("deflate: bad table sizes");
    std::array<uint8_t, 19> cl_lengths{};
    // Lengths arrive in the order of kCodeLengthOrder; those not sent stay 0, meaning unused.
    for (uint32_t i = 0; i < hclen; ++i) cl_lengths[deflate::kCodeLengthOrder[i]] = static_cast<uint8_t>(br.take(3));
    auto cl_table = build_table(cl_lengths);
    if (!cl_table) return std::unexpected(std::move(cl_table.error()));

    // Both sets of lengths share one array because a run may cross from the literal lengths into
    // the distance lengths.
    std::array<uint8_t, 286 + 30> lengths{};
    const uint32_t total = hlit + hdist;
    for (uint32_t i = 0; i < total;) {
        uint32_t sym;
        if (!decode(*cl_table, br, sym)) return fail("deflate: invalid code");
        if (sym < 16) {
            lengths[i++] = static_cast<uint8_t>(sym);
        } else {
            uint8_t value = 0;
            uint32_t run;
            if (sym == 16) {
                if (i == 0) return fail("deflate: repeat with no previous length");
                value = lengths[i - 1];
                run = 3 + br.take(2);
            } else if (sym == 17) {
                run = 3 + br.take(3);
            } else {
                run = 11 + br.take(7);
            }
            // Checked before the fill, which would otherwise write past total: at i = 250 of 258,
            // a run of 11 exceeds the 8 places left.
            if (run > total - i) return fail("deflate: code lengths overflow");
            std::fill_n(lengths.begin() + i, run, value);
            i += run;
        }
        if (br.overrun()) return fail("deflate: truncated");
    }
    // Without a code for 256, inflate_block could end only by failing. hlit is at least 257, so
    // this index is always a literal length.
    if (lengths[256] == 0) return fail("deflate: no end-of-block code");
    auto l = build_table(std::span<const uint8_t>(lengths.data(), hlit));
    if (!l) return std::unexpected(std::move(l.error()));
    auto d = build_table(std::span<const uint8_t>(lengths.data() + hlit, hdist));
    if (!d) return std::unexpected(std::move(d.error()));
    // Assigned only once both tables are built, so a failure leaves the caller's tables as they
    // were.
    lit = std::move(*l);
    dist = std::move(*d);
    return {};
}

inline Result<void> inflate_stored(BitReader& br, Output& out, size_t max_size) {
    // Drops the rest of the current byte, then works out where the next unread byte lies by giving
    // back the whole bytes still buffered. After a first refill (pos 7, 56 bits) and a 3-bit
    // header, 53 bits remain; dropping 5 leaves 48, so at = 7 - 6 = 1. The buffer must be emptied,
    // since refill ORs into it.
    br.consume(br.bit_count & 7);
    const size_t at = br.pos - br.bit_count / 8;
    br.bit_buf = 0;
    br.bit_count = 0;
    // at may lie past size after padding was loaded, so it is compared first to keep the
    // subtraction from wrapping.
    if (at > br.size || br.size - at < 4) return fail("deflate: truncated stored block");
    const uint8_t* h = br.data + at;
    const uint32_t len = h[0] | (h[1] << 8);
    const uint32_t nlen = h[2] | (h[3] << 8);
    if ((len ^ nlen) != 0xFFFF) return fail("deflate: stored length mismatch");
    if (br.size - at - 4 < len) return fail("deflate: truncated stored block");
    if (len > max_size - out.len) return fail("deflate: output too large");
    reserve_more(out, len, max_size);
    if (len != 0) std::memcpy(out.bytes.data() + out.len, h + 4, len);
    out.len += len;
    br.pos = at + 4 + len;
    return {};
}

inline Result<DecodeTable> build_table(std::span<const uint8_t> lengths) {
    uint32_t count[16] = {};
    uint32_t k = 1;
    for (const uint8_t l : lengths) {
        // Must come before the count, which has 16 slots, and before assign_canonical_codes, which
        // ends the process on such a length.
        if (l > 15) return fail("deflate: bad code length");
        ++count[l];
        k = std::max<uint32_t>(k, l);
    }
    // left is the number of codes still free at each length, doubling with each extra bit. Lengths
    // {1, 2, 2} give 2 - 1 = 1, then 2 - 2 = 0; {1, 1, 1} gives -1 and fails. Incomplete codes
    // pass, and their unassigned patterns keep entry 0.
    int32_t left = 2;
    for (int l = 1; l <= 15; ++l) {
        left -= static_cast<int32_t>(count[l]);
        if (left < 0) return fail("deflate: oversubscribed code");
        left *= 2;
    }
    DecodeTable t;
    t.entries.assign(size_t{1} << k, 0);
    t.mask = (1u << k) - 1;
    const std::vector<uint16_t> codes = deflate::assign_canonical_codes(lengths);
    const size_t size = t.entries.size();
    for (size_t s = 0; s < lengths.size(); ++s) {
        const uint32_t l = lengths[s];
        if (l == 0) continue;
        const uint16_t e = static_cast<uint16_t>((s << 4) | l);
        // Codes are stored bit-reversed, so the code occupies the low l bits and each value of the
        // higher bits needs a copy. For lengths {2, 1, 3, 3}, symbol 0 has code 1 and fills
        // entries 1 and 5 of 8.
        for (size_t i = codes[s]; i < size; i += size_t{1} << l) t.entries[i] = e;
    }
    return t;
}

inline Result<uint32_t> decode_symbol(const DecodeTable& table, BitReader& br) {
    uint32_t sym;
    if (!decode(table, br, sym)) return fail("deflate: invalid code");
    return sym;
}

inline Result<void> inflate_block(BitReader& br, Output& out, const DecodeTable& lit, const DecodeTable& dist,
                           size_t max_size) {
    const uint16_t* const lit_entries = lit.entries.data();
    const uint64_t lit_mask = lit.mask;
    for (;;) {
        if (br.bit_count <= 14) br.refill();
        const uint32_t e = lit_entries[br.bit_buf & lit_mask];
        if (e == 0) return fail("deflate: invalid code");
        br.consume(e & 15);
        const uint32_t sym = e >> 4;
        if (sym < 256) {
            // Holds len at or below max_size, which the subtractions from max_size rely on.
            if (out.len == max_size) return fail("deflate: output too large");
            if (out.len + 1 + kSlack > out.bytes.size()) reserve_more(out, 1, max_size);
            out.bytes[out.len++] = static_cast<uint8_t>(sym);
        } else if (sym == 256) {
            if (br.overrun()) return fail("deflate: truncated");
            return {};
        } else {
            // The fixed code also has patterns for symbols 286 and 287, which would index past the
            // length tables.
            if (sym > 285) return fail("deflate: bad length code");
            const uint32_t li = sym - 257;
            const uint32_t length = deflate::kLengthBase[li] + br.take(deflate::kLengthExtra[li]);
            uint32_t dsym;
            if (!decode(dist, br, dsym)) return fail("deflate: invalid code");
            if (dsym > 29) return fail("deflate: bad distance code");
            const uint32_t distance = deflate::kDistBase[dsym] + br.take(deflate::kDistExtra[dsym]);
            if (distance > out.len) return fail("deflate: distance too far back");
            if (length > max_size - out.len) return fail("deflate: output too large");
            if (out.len + length + kSlack > out.bytes.size()) reserve_more(out, length, max_size);
            // data() is read here, after reserve_more, because growing may have moved the buffer.
            copy_match(out.bytes.data() + out.len, distance, length);
            out.len += length;
        }
        // Runs after the symbol was handled, so padding that decodes to no code reports an invalid
        // code rather than truncation. The order of checks decides the failure text.
        if (br.overrun()) return fail("deflate: truncated");
    }
}

inline Result<std::vector<uint8_t>> inflate_zlib(std::span<const uint8_t> stream, size_t max_size) {
    Output out;
    if (stream.size() <= 5) return fail("zlib: too short");
    const uint32_t cmf = stream[0];
    const uint32_t flg = stream[1];
    // Accepts method 8 in the low four bits and requires the top bit clear, which limits the
    // window to 32 KiB.
    if ((cmf & 0x8F) != 8) return fail("zlib: bad method");
    if ((cmf * 256 + flg) % 31 != 0) return fail("zlib: bad header check");
    if (flg & 0x20) return fail("zlib: preset dictionary");

    BitReader br(stream.subspan(2));
    if (max_size != 0) {
        // A first guess of four times the data after the header, capped by max_size and 64 MiB;
        // reserve_more grows it when needed. The size is at least 6 here, so the subtraction
        // cannot wrap.
        const size_t first = std::min({max_size, 4 * stream.size() - 8, size_t{67108864}});
        out.bytes.resize(first + kSlack);
    }
    DecodeTable lit;
    DecodeTable dist;
    for (;;) {
        // Bit 0 marks the last block and the two bits above give the type: 5 is a final block of
        // type 2.
        const uint32_t header = br.take(3);
        const bool final = header & 1;
        const uint32_t type = header >> 1;
        if (type == 0) {
            if (auto r = inflate_stored(br, out, max_size); !r) return std::unexpected(std::move(r.error()));
        } else if (type == 1) {
            static constexpr std::array<uint8_t, 30> kFixedDist = [] {
                std::array<uint8_t, 30> d{};
                d.fill(5);
                return d;
            }();
            // The results are dereferenced unchecked, so these constant lengths must form valid
            // codes.
            auto l = build_table(deflate::kFixedLitLengths);
            auto d = build_table(kFixedDist);
            if (auto r = inflate_block(br, out, *l, *d, max_size); !r) return std::unexpected(std::move(r.error()));
        } else if (type == 2) {
            if (auto r = read_dynamic_tables(br, lit, dist); !r) return std::unexpected(std::move(r.error()));
            if (auto r = inflate_block(br, out, lit, dist, max_size); !r) return std::unexpected(std::move(r.error()));
        } else {
            return fail("deflate: bad block type");
        }
        if (br.overrun()) return fail("deflate: truncated");
        if (final) break;
    }
    // The checksum starts on a whole byte: 19 bits used round up to 3. The reader's size includes
    // the trailer, so this check, not overrun(), catches blocks that run into it.
    const uint64_t e = (br.consumed_bits() + 7) / 8;
    if (stream.size() < 2 + e + 4) return fail("zlib: missing checksum");
    const uint8_t* t = stream.data() + 2 + e;
    // Stored most significant byte first, unlike the lengths of stored blocks.
    const uint32_t want = (uint32_t{t[0]} << 24) | (uint32_t{t[1]} << 16) | (uint32_t{t[2]} << 8) | t[3];
    if (deflate::adler32({out.bytes.data(), out.len}) != want) return fail("zlib: checksum mismatch");
    return std::vector<uint8_t>(out.bytes.begin(), out.bytes.begin() + static_cast<std::ptrdiff_t>(out.len));
}


}  // namespace inflate_reference
