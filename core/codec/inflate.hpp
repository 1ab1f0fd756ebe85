// zlib stream decompression, bounded by the caller (the PNG decoder passes the
// exact size of the image's filtered data).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <vector>

#include "core/base/result.hpp"

namespace codec::deflate_inflate {

// Reads deflate data least significant bit first. Bytes past the end load as
// zeros; reading beyond the end is detected by comparing consumed() with the
// input size.
struct BitReader {
    const uint8_t* data = nullptr;
    size_t size = 0;      // m: the bytes after the zlib header, trailer included
    size_t pos = 0;       // next byte not yet loaded (may pass size)
    uint64_t bit_buf = 0; // the next bit in bit 0
    uint32_t bit_count = 0;

    BitReader() = default;
    explicit BitReader(std::span<const uint8_t> bytes) : data(bytes.data()), size(bytes.size()) {}

    // Loads whole bytes until at least 56 bits are held.
    void refill() {
        if (pos + 8 <= size) {
            uint64_t v;
            __builtin_memcpy(&v, data + pos, 8);
            bit_buf |= v << bit_count;
            pos += (63 - bit_count) >> 3;
            bit_count |= 56;
            return;
        }
        while (bit_count < 56) {
            const uint64_t b = pos < size ? data[pos] : 0;
            bit_buf |= b << bit_count;
            ++pos;
            bit_count += 8;
        }
    }
    // n at most 32; the bits must be loaded.
    uint32_t peek(uint32_t n) const { return static_cast<uint32_t>(bit_buf & ((uint64_t{1} << n) - 1)); }
    void consume(uint32_t n) {
        bit_buf >>= n;
        bit_count -= n;
    }
    uint32_t take(uint32_t n) {
        if (bit_count < n) refill();
        const uint32_t v = peek(n);
        consume(n);
        return v;
    }
    uint64_t consumed_bits() const { return 8 * static_cast<uint64_t>(pos) - bit_count; }
    bool overrun() const { return pos > size && consumed_bits() > 8 * static_cast<uint64_t>(size); }
};

// A decoding table for the codes in use by one block. Its first 2^bits entries
// are indexed by the next bits of input (bits at most 11 for literal/length
// codes, at most 8 for others, fewer when the longest code is shorter); a code
// longer than that is found in a second-level table that the entry of its
// first bits links to, indexed by the bits that follow. An entry says how
// many bits its code takes together with the code's extra bits, so that a
// length or a distance comes out of one lookup; a bit pattern that begins no
// code has an entry of its own. The layout is internal to the decoder.
struct DecodeTable {
    std::vector<uint32_t> entries;
    uint32_t mask = 0;  // 2^bits - 1
};

// What a table's symbols stand for: plain symbol numbers (the code-length
// code), the literal/length alphabet or the distance alphabet of deflate.
enum class Alphabet : uint8_t { Symbols, LiteralLength, Distance };

// Room for output bytes that grows without zero-filling and, for large sizes,
// usually without copying (realloc remaps the pages). It may instead lend
// memory that its owner keeps: fresh pages cost a fault each, so a caller
// that has room of its own saves them by having the bytes decompressed there.
class ByteBuffer {
public:
    ByteBuffer() = default;
    ~ByteBuffer() {
        if (!borrowed_) std::free(data_);
    }
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    uint8_t* data() { return data_; }
    size_t size() const { return size_; }
    uint8_t& operator[](size_t i) { return data_[i]; }
    // Keeps the first min(size(), n) bytes; the rest is unset. Borrowed
    // memory is left to its owner: the bytes move to memory of our own.
    void resize(size_t n) {
        if (borrowed_) {
            void* p = std::malloc(n == 0 ? 1 : n);
            if (p == nullptr) throw std::bad_alloc();
            if (size_ != 0 && n != 0) std::memcpy(p, data_, size_ < n ? size_ : n);
            data_ = static_cast<uint8_t*>(p);
            size_ = n;
            borrowed_ = false;
            return;
        }
        void* p = std::realloc(data_, n == 0 ? 1 : n);
        if (p == nullptr) throw std::bad_alloc();
        data_ = static_cast<uint8_t*>(p);
        size_ = n;
    }
    // From now on, the n bytes at p, which outlive this buffer's use of them.
    void borrow(uint8_t* p, size_t n) {
        if (!borrowed_) std::free(data_);
        data_ = p;
        size_ = n;
        borrowed_ = true;
    }
    bool borrowed() const { return borrowed_; }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    bool borrowed_ = false;
};

// Room the output needs past its last byte, so that match copies may write
// whole words.
inline constexpr size_t kInflateSlack = 32;

// The decompressed bytes so far. `bytes` is kept larger than `len` so that match
// copies can run in whole words; only the first `len` bytes are output.
// `adler` is the Adler-32 of the first `summed` of them: the decoder sums the
// output as it goes, while the bytes are still in cache.
struct Output {
    ByteBuffer bytes;
    size_t len = 0;
    uint32_t adler = 1;
    size_t summed = 0;
};

Result<std::vector<uint8_t>> inflate_zlib(std::span<const uint8_t> stream, size_t max_size);

// The same, leaving the bytes where they were decompressed (out.bytes, the
// first out.len of them): for callers that work on them in place. Room that
// out.bytes already has is used as it is: with at least max_size +
// kInflateSlack bytes there, it is never reallocated.
Result<void> inflate_zlib_into(std::span<const uint8_t> stream, size_t max_size, Output& out);

Result<DecodeTable> build_table(std::span<const uint8_t> lengths, Alphabet alphabet = Alphabet::Symbols);

// The next symbol of a table of plain symbols.
Result<uint32_t> decode_symbol(const DecodeTable& table, BitReader& br);

// Decodes one Huffman-coded block up to its end-of-block symbol, with tables
// of the literal/length and the distance alphabet.
Result<void> inflate_block(BitReader& br, Output& out, const DecodeTable& lit, const DecodeTable& dist,
                           size_t max_size);

}  // namespace codec::deflate_inflate
