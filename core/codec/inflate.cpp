#include "core/codec/inflate.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/codec/deflate.hpp"
#include "core/codec/deflate_tables.hpp"

namespace codec::deflate_inflate {

namespace {

// Room past the output's end so that a match copy may write whole words (the
// fast loop up to 31 bytes past a match, the careful one up to 15).
constexpr size_t kSlack = kInflateSlack;

// Makes room for n more bytes (the caller has checked the bound) plus the slack.
inline void reserve_more(Output& out, size_t n, size_t max_size) {
    const size_t need = out.len + n + kSlack;
    if (out.bytes.size() >= need) return;
    // Eightfold: a copy of what is there at each step costs more than
    // address space that is never touched.
    size_t grow = std::max(out.bytes.size() * 8, need);
    grow = std::min(grow, max_size + kSlack);
    out.bytes.resize(std::max(grow, need));
}

// A table entry: bits 0-5 the bits that the code and its extra bits take
// together, 8-11 the code's own length, 16-30 the value (a symbol, a literal
// byte, the base of a length or distance, or where a second-level table
// starts). Flags: kLiteral a literal byte, kSpecial no ordinary symbol (the
// value says which: kInvalid, kEndOfBlock or kBadSymbol), kLink a link to a
// second-level table with the code length field giving its index bits.
constexpr uint32_t kLiteral = 1u << 31;
constexpr uint32_t kSpecial = 1u << 13;
constexpr uint32_t kLink = 1u << 12;
constexpr uint32_t kInvalid = 0;
constexpr uint32_t kEndOfBlock = 1;
constexpr uint32_t kBadSymbol = 2;

constexpr uint32_t kFirstLevelBitsLitLen = 11;
constexpr uint32_t kFirstLevelBitsOther = 8;

inline uint32_t entry_value(uint32_t e) { return (e >> 16) & 0x7FFF; }
inline uint32_t entry_bits(uint32_t e) { return e & 63; }
// The extra bits that follow the code, from the bits as they were before it.
inline uint32_t entry_extra(uint32_t e, uint64_t bits) {
    return static_cast<uint32_t>((bits & ((uint64_t{1} << entry_bits(e)) - 1)) >> ((e >> 8) & 15));
}

// The entry for the code that begins the given bits (at least 15 loaded).
[[gnu::always_inline]] inline uint32_t lookup(const uint32_t* t, uint64_t mask, uint64_t bits) {
    uint32_t e = t[bits & mask];
    if (e & kLink) [[unlikely]]
        e = t[entry_value(e) + ((bits >> entry_bits(e)) & ((uint32_t{1} << ((e >> 8) & 15)) - 1))];
    return e;
}

inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline bool decode(const DecodeTable& t, BitReader& br, uint32_t& sym) {
    if (br.bit_count <= 14) br.refill();
    const uint32_t e = lookup(t.entries.data(), t.mask, br.bit_buf);
    if (e & kSpecial) return false;
    br.consume(entry_bits(e));
    sym = entry_value(e);
    return true;
}

// Copies len bytes from dist back; the bytes may overlap what is being written.
inline void copy_match(uint8_t* o, size_t dist, size_t len) {
    const uint8_t* s = o - dist;
    if (dist >= 16) {
        // Whole words: each one reads only bytes that are already final.
        for (size_t i = 0; i < len; i += 16) std::memcpy(o + i, s + i, 16);
    } else if (dist == 1) {
        std::memset(o, s[0], len);
    } else if (dist >= 8) {
        for (size_t i = 0; i < len; i += 8) std::memcpy(o + i, s + i, 8);
    } else {
        for (size_t i = 0; i < len; ++i) o[i] = s[i];
    }
}

// The same where up to 31 bytes past the match may be overwritten. Runs of
// one byte and copies from far back, the bulk of a screenshot's output, go
// 32 bytes a step.
[[gnu::always_inline]] inline void copy_match_fast(uint8_t* o, size_t dist, size_t len) {
    const uint8_t* s = o - dist;
    if (dist >= 32) {
        size_t i = 0;
        do {
            std::memcpy(o + i, s + i, 16);
            std::memcpy(o + i + 16, s + i + 16, 16);
            i += 32;
        } while (i < len);
    } else if (dist >= 16) {
        size_t i = 0;
        do {
            std::memcpy(o + i, s + i, 16);
            i += 16;
        } while (i < len);
    } else if (dist >= 8) {
        size_t i = 0;
        do {
            std::memcpy(o + i, s + i, 8);
            i += 8;
        } while (i < len);
    } else if (dist == 1) {
        const uint64_t v = s[0] * uint64_t{0x0101010101010101};
        uint8_t run[16];
        std::memcpy(run, &v, 8);
        std::memcpy(run + 8, &v, 8);
        size_t i = 0;
        do {
            std::memcpy(o + i, run, 16);
            std::memcpy(o + i + 16, run, 16);
            i += 32;
        } while (i < len);
    } else {
        // The first 8 bytes one by one; then whole words from a whole number
        // of periods back, at least 8 bytes, where the pattern already stands.
        for (size_t i = 0; i < 8; ++i) o[i] = s[i];
        const size_t back = dist * ((8 + dist - 1) / dist);
        for (size_t i = 8; i < len; i += 8) std::memcpy(o + i, o + i - back, 8);
    }
}

// Output bytes decoded between two updates of the running Adler-32.
constexpr size_t kSumStretch = 32768;

inline void sum_output(Output& out) {
    out.adler = deflate::adler32({out.bytes.data() + out.summed, out.len - out.summed}, out.adler);
    out.summed = out.len;
}

// How the fast loop stopped.
enum class Stop : uint8_t { Leave, End, InvalidCode, BadLength, BadDistance, TooFar };

// Input bytes the fast loop keeps in hand: two refills of 8 bytes each step.
constexpr size_t kInputMargin = 16;
// Output one step may produce: two literals and the longest match.
constexpr size_t kStepOutput = 2 + 258;

// Decodes symbols while at least kInputMargin input bytes remain unloaded
// and the output stays below `out_stop` - kStepOutput, so that neither the
// input's end nor the output's bound can be met and no check for them is
// needed: one refill of the bit buffer per match or per up to three
// literals, the extra bits taken with the code. The bit buffer then holds
// loaded bits beyond its count: they are the bytes that come next, as the
// plain refill would load them.
Stop decode_fast(BitReader& br, Output& out, size_t out_stop, const DecodeTable& lit, const DecodeTable& dist) {
    const uint8_t* in = br.data + br.pos;
    const uint8_t* const in_stop = br.data + br.size - kInputMargin;
    uint64_t bitbuf = br.bit_buf;
    uint32_t bitsleft = br.bit_count;
    uint8_t* const out_begin = out.bytes.data();
    uint8_t* out_next = out_begin + out.len;
    uint8_t* const out_end = out_begin + out_stop - kStepOutput;
    const uint32_t* const lt = lit.entries.data();
    const uint64_t lmask = lit.mask;
    const uint32_t* const dt = dist.entries.data();
    const uint64_t dmask = dist.mask;
    Stop stop = Stop::Leave;

    const auto refill = [&] {
        bitbuf |= load64(in) << bitsleft;
        in += (63 - bitsleft) >> 3;
        bitsleft |= 56;
    };
    const auto consume = [&](uint32_t e) {
        bitbuf >>= entry_bits(e);
        bitsleft -= entry_bits(e);
    };

    while (in < in_stop && out_next < out_end) {
        refill();
        uint32_t e = lookup(lt, lmask, bitbuf);
        if (e & kLiteral) {
            // Three codes of at most 15 bits fit the 56 loaded.
            consume(e);
            *out_next++ = static_cast<uint8_t>(e >> 16);
            e = lookup(lt, lmask, bitbuf);
            if (e & kLiteral) {
                consume(e);
                *out_next++ = static_cast<uint8_t>(e >> 16);
                e = lookup(lt, lmask, bitbuf);
                if (e & kLiteral) {
                    consume(e);
                    *out_next++ = static_cast<uint8_t>(e >> 16);
                    continue;
                }
            }
            refill();
        }
        if (e & kSpecial) [[unlikely]] {
            const uint32_t what = entry_value(e);
            if (what == kEndOfBlock) {
                consume(e);
                stop = Stop::End;
            } else {
                stop = what == kInvalid ? Stop::InvalidCode : Stop::BadLength;
            }
            break;
        }
        // A match: at most 15 + 5 bits of length and 15 + 13 of distance.
        uint64_t saved = bitbuf;
        consume(e);
        const uint32_t length = entry_value(e) + entry_extra(e, saved);
        const uint32_t d = lookup(dt, dmask, bitbuf);
        if (d & kSpecial) [[unlikely]] {
            stop = entry_value(d) == kInvalid ? Stop::InvalidCode : Stop::BadDistance;
            break;
        }
        saved = bitbuf;
        consume(d);
        const uint32_t distance = entry_value(d) + entry_extra(d, saved);
        if (distance > static_cast<size_t>(out_next - out_begin)) [[unlikely]] {
            stop = Stop::TooFar;
            break;
        }
        copy_match_fast(out_next, distance, length);
        out_next += length;
    }
    br.pos = static_cast<size_t>(in - br.data);
    br.bit_buf = bitbuf;
    br.bit_count = bitsleft;
    out.len = static_cast<size_t>(out_next - out_begin);
    return stop;
}

Result<void> read_dynamic_tables(BitReader& br, DecodeTable& lit, DecodeTable& dist) {
    const uint32_t hlit = 257 + br.take(5);
    const uint32_t hdist = 1 + br.take(5);
    const uint32_t hclen = 4 + br.take(4);
    if (hlit > 286 || hdist > 30) return fail("deflate: bad table sizes");
    std::array<uint8_t, 19> cl_lengths{};
    for (uint32_t i = 0; i < hclen; ++i) cl_lengths[deflate::kCodeLengthOrder[i]] = static_cast<uint8_t>(br.take(3));
    auto cl_table = build_table(cl_lengths);
    if (!cl_table) return std::unexpected(std::move(cl_table.error()));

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
            if (run > total - i) return fail("deflate: code lengths overflow");
            std::fill_n(lengths.begin() + i, run, value);
            i += run;
        }
        if (br.overrun()) return fail("deflate: truncated");
    }
    if (lengths[256] == 0) return fail("deflate: no end-of-block code");
    auto l = build_table(std::span<const uint8_t>(lengths.data(), hlit), Alphabet::LiteralLength);
    if (!l) return std::unexpected(std::move(l.error()));
    auto d = build_table(std::span<const uint8_t>(lengths.data() + hlit, hdist), Alphabet::Distance);
    if (!d) return std::unexpected(std::move(d.error()));
    lit = std::move(*l);
    dist = std::move(*d);
    return {};
}

Result<void> inflate_stored(BitReader& br, Output& out, size_t max_size) {
    br.consume(br.bit_count & 7);
    const size_t at = br.pos - br.bit_count / 8;
    br.bit_buf = 0;
    br.bit_count = 0;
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

}  // namespace

Result<DecodeTable> build_table(std::span<const uint8_t> lengths, Alphabet alphabet) {
    uint32_t count[16] = {};
    uint32_t k = 1;
    for (const uint8_t l : lengths) {
        if (l > 15) return fail("deflate: bad code length");
        ++count[l];
        k = std::max<uint32_t>(k, l);
    }
    int32_t left = 2;
    for (int l = 1; l <= 15; ++l) {
        left -= static_cast<int32_t>(count[l]);
        if (left < 0) return fail("deflate: oversubscribed code");
        left *= 2;
    }
    const std::vector<uint16_t> codes = deflate::assign_canonical_codes(lengths);
    const uint32_t bits =
        std::min(k, alphabet == Alphabet::LiteralLength ? kFirstLevelBitsLitLen : kFirstLevelBitsOther);
    const uint32_t first = 1u << bits;
    const uint32_t first_mask = first - 1;

    // The longest code behind each first-level pattern sizes its second level.
    uint8_t longest[1u << kFirstLevelBitsLitLen] = {};
    for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s] > bits) longest[codes[s] & first_mask] = std::max(longest[codes[s] & first_mask], lengths[s]);
    DecodeTable t;
    t.mask = first_mask;
    size_t size = first;
    std::vector<uint32_t> links(first, 0);
    for (uint32_t i = 0; i < first; ++i) {
        if (longest[i] == 0) continue;
        const uint32_t sub_bits = longest[i] - bits;
        links[i] = kLink | static_cast<uint32_t>(size << 16) | (sub_bits << 8) | bits;
        size += size_t{1} << sub_bits;
    }
    t.entries.assign(size, kSpecial | (kInvalid << 16));
    for (uint32_t i = 0; i < first; ++i)
        if (links[i] != 0) t.entries[i] = links[i];

    for (size_t s = 0; s < lengths.size(); ++s) {
        const uint32_t l = lengths[s];
        if (l == 0) continue;
        uint32_t value = static_cast<uint32_t>(s);
        uint32_t extra = 0;
        uint32_t flags = 0;
        if (alphabet == Alphabet::LiteralLength) {
            if (s < 256) {
                flags = kLiteral;
            } else if (s == 256) {
                flags = kSpecial;
                value = kEndOfBlock;
            } else if (s <= 285) {
                value = deflate::kLengthBase[s - 257];
                extra = deflate::kLengthExtra[s - 257];
            } else {
                flags = kSpecial;
                value = kBadSymbol;
            }
        } else if (alphabet == Alphabet::Distance) {
            if (s < 30) {
                value = deflate::kDistBase[s];
                extra = deflate::kDistExtra[s];
            } else {
                flags = kSpecial;
                value = kBadSymbol;
            }
        }
        const uint32_t e = flags | (value << 16) | (l << 8) | (l + extra);
        const uint32_t code = codes[s];
        if (l <= bits) {
            for (uint32_t i = code; i < first; i += 1u << l) t.entries[i] = e;
        } else {
            const uint32_t link = t.entries[code & first_mask];
            const uint32_t start = entry_value(link);
            const uint32_t sub_size = 1u << ((link >> 8) & 15);
            for (uint32_t i = code >> bits; i < sub_size; i += 1u << (l - bits)) t.entries[start + i] = e;
        }
    }
    return t;
}

Result<uint32_t> decode_symbol(const DecodeTable& table, BitReader& br) {
    uint32_t sym;
    if (!decode(table, br, sym)) return fail("deflate: invalid code");
    return sym;
}

Result<void> inflate_block(BitReader& br, Output& out, const DecodeTable& lit, const DecodeTable& dist,
                           size_t max_size) {
    const uint32_t* const lt = lit.entries.data();
    const uint32_t* const dt = dist.entries.data();
    for (;;) {
        // Far from the ends of input and output, the fast loop; near them, a
        // symbol at a time with every check.
        const size_t room = out.bytes.size() > kSlack ? out.bytes.size() - kSlack : 0;
        const size_t out_stop = std::min(max_size, room);
        if (br.pos + kInputMargin < br.size && out.len + kStepOutput < out_stop) {
            // A stretch of output at a time, summed while it is in cache.
            const size_t stretch_stop = std::min(out_stop, out.len + kStepOutput + kSumStretch);
            const Stop stop = decode_fast(br, out, stretch_stop, lit, dist);
            sum_output(out);
            switch (stop) {
            case Stop::Leave: break;
            case Stop::End: return {};
            case Stop::InvalidCode: return fail("deflate: invalid code");
            case Stop::BadLength: return fail("deflate: bad length code");
            case Stop::BadDistance: return fail("deflate: bad distance code");
            case Stop::TooFar: return fail("deflate: distance too far back");
            }
            if (br.pos + kInputMargin < br.size && out.len + kStepOutput < out_stop) continue;
        }
        if (out.len + kStepOutput <= max_size && out.len + kStepOutput + kSlack > out.bytes.size()) {
            reserve_more(out, kStepOutput, max_size);
            if (br.pos + kInputMargin < br.size) continue;
        }

        // Enough bits for a whole match: 15 + 5 and 15 + 13.
        if (br.bit_count < 48) br.refill();
        const uint64_t bits = br.bit_buf;
        const uint32_t e = lookup(lt, lit.mask, bits);
        if (e & kSpecial) {
            const uint32_t what = entry_value(e);
            if (what == kInvalid) return fail("deflate: invalid code");
            if (what == kBadSymbol) return fail("deflate: bad length code");
            br.consume(entry_bits(e));
            if (br.overrun()) return fail("deflate: truncated");
            return {};
        }
        br.consume(entry_bits(e));
        if (e & kLiteral) {
            if (out.len == max_size) return fail("deflate: output too large");
            if (out.len + 1 + kSlack > out.bytes.size()) reserve_more(out, 1, max_size);
            out.bytes[out.len++] = static_cast<uint8_t>(e >> 16);
        } else {
            const uint32_t length = entry_value(e) + entry_extra(e, bits);
            const uint64_t dbits = br.bit_buf;
            const uint32_t d = lookup(dt, dist.mask, dbits);
            if (d & kSpecial) {
                if (entry_value(d) == kInvalid) return fail("deflate: invalid code");
                return fail("deflate: bad distance code");
            }
            br.consume(entry_bits(d));
            const uint32_t distance = entry_value(d) + entry_extra(d, dbits);
            if (distance > out.len) return fail("deflate: distance too far back");
            if (length > max_size - out.len) return fail("deflate: output too large");
            if (out.len + length + kSlack > out.bytes.size()) reserve_more(out, length, max_size);
            copy_match(out.bytes.data() + out.len, distance, length);
            out.len += length;
        }
        if (br.overrun()) return fail("deflate: truncated");
    }
}

Result<std::vector<uint8_t>> inflate_zlib(std::span<const uint8_t> stream, size_t max_size) {
    Output out;
    if (auto r = inflate_zlib_into(stream, max_size, out); !r) return std::unexpected(std::move(r.error()));
    return std::vector<uint8_t>(out.bytes.data(), out.bytes.data() + out.len);
}

Result<void> inflate_zlib_into(std::span<const uint8_t> stream, size_t max_size, Output& out) {
    out.len = 0;
    out.adler = 1;
    out.summed = 0;
    if (stream.size() <= 5) return fail("zlib: too short");
    const uint32_t cmf = stream[0];
    const uint32_t flg = stream[1];
    if ((cmf & 0x8F) != 8) return fail("zlib: bad method");
    if ((cmf * 256 + flg) % 31 != 0) return fail("zlib: bad header check");
    if (flg & 0x20) return fail("zlib: preset dictionary");

    BitReader br(stream.subspan(2));
    if (max_size != 0) {
        // Deflate gives at most 1032 bytes for one it reads: within that, the
        // caller's bound is taken as the size, so that the output is
        // allocated once rather than copied as it grows.
        const size_t first = std::min({max_size, 1032 * stream.size(), size_t{67108864}});
        if (out.bytes.size() < first + kSlack) out.bytes.resize(first + kSlack);
    }
    DecodeTable lit;
    DecodeTable dist;
    for (;;) {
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
            auto l = build_table(deflate::kFixedLitLengths, Alphabet::LiteralLength);
            auto d = build_table(kFixedDist, Alphabet::Distance);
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
    const uint64_t e = (br.consumed_bits() + 7) / 8;
    if (stream.size() < 2 + e + 4) return fail("zlib: missing checksum");
    const uint8_t* t = stream.data() + 2 + e;
    const uint32_t want = (uint32_t{t[0]} << 24) | (uint32_t{t[1]} << 16) | (uint32_t{t[2]} << 8) | t[3];
    sum_output(out);
    if (out.adler != want) return fail("zlib: checksum mismatch");
    return {};
}

}  // namespace codec::deflate_inflate
