// The PNG decoder over arbitrary bytes: a failure text or an image, never a
// crash. A small decoded image must survive our encoder and decoder unchanged.
//
// Nearly every mutation of a PNG breaks a chunk's CRC or the Adler-32 of the
// zlib stream, and the decoder stops there; the mutator below mends both
// after each mutation so that the fuzzer reaches what lies behind them.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/codec/png.hpp"

namespace {

uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

void put_be32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

struct Chunk {
    size_t at;      // the length field
    uint32_t length;
};

// The whole chunks after the signature, in order.
std::vector<Chunk> chunks_of(const uint8_t* data, size_t size) {
    std::vector<Chunk> out;
    for (size_t at = 8; at + 12 <= size;) {
        const uint32_t length = be32(data + at);
        if (length > size - at - 12) break;
        out.push_back({at, length});
        at += 12 + size_t{length};
    }
    return out;
}

// Sets the Adler-32 at the end of the zlib stream that the IDAT chunks hold
// to that of what the stream inflates to, when it inflates at all.
void mend_adler(uint8_t* data, const std::vector<Chunk>& chunks) {
    std::vector<uint8_t*> stream;  // where each byte of the stream lies in the file
    for (const Chunk& c : chunks)
        if (std::memcmp(data + c.at + 4, "IDAT", 4) == 0)
            for (uint32_t i = 0; i < c.length; ++i) stream.push_back(data + c.at + 8 + i);
    if (stream.size() < 6) return;
    // The header's own check: CMF·256 + FLG a multiple of 31.
    *stream[1] = static_cast<uint8_t>(*stream[1] & 0xE0);
    *stream[1] = static_cast<uint8_t>(*stream[1] + (31 - (uint32_t{*stream[0]} * 256 + *stream[1]) % 31) % 31);
    std::vector<uint8_t> packed(stream.size());
    for (size_t i = 0; i < stream.size(); ++i) packed[i] = *stream[i];

    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return;  // raw: the check is ours to make
    z.next_in = packed.data() + 2;
    z.avail_in = static_cast<uInt>(packed.size() - 2);
    uLong adler = adler32(0, nullptr, 0);
    uint8_t out[16384];
    size_t total = 0;
    int r = Z_OK;
    while (r == Z_OK && total < (size_t{64} << 20)) {
        z.next_out = out;
        z.avail_out = sizeof out;
        r = inflate(&z, Z_NO_FLUSH);
        const size_t n = sizeof out - z.avail_out;
        adler = adler32(adler, out, static_cast<uInt>(n));
        total += n;
        if (n == 0 && r == Z_OK) break;
    }
    const size_t used = packed.size() - z.avail_in;
    inflateEnd(&z);
    if (r != Z_STREAM_END || used + 4 > packed.size()) return;
    uint8_t sum[4];
    put_be32(sum, static_cast<uint32_t>(adler));
    for (size_t i = 0; i < 4; ++i) *stream[used + i] = sum[i];
}

void mend_crcs(uint8_t* data, const std::vector<Chunk>& chunks) {
    for (const Chunk& c : chunks) {
        const uLong crc = crc32(crc32(0, nullptr, 0), data + c.at + 4, 4 + c.length);
        put_be32(data + c.at + 8 + c.length, static_cast<uint32_t>(crc));
    }
}

}  // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size) __attribute__((weak));

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int) {
    if (LLVMFuzzerMutate == nullptr) return size;
    size = LLVMFuzzerMutate(data, size, max_size);
    const auto chunks = chunks_of(data, size);
    mend_adler(data, chunks);
    mend_crcs(data, chunks);
    return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto img = png::decode(std::span<const uint8_t>(data, size));
    if (!img) {
        if (img.error().empty()) std::abort();
        return 0;
    }
    if (img->pixels.size() != size_t{img->width} * img->height) std::abort();
    if (img->pixels.size() <= 65536) {
        auto back = png::decode(png::encode(*img));
        if (!back || !(*back == *img)) {
            std::fprintf(stderr, "png fuzz: round trip changed the image\n");
            std::abort();
        }
    }
    return 0;
}
