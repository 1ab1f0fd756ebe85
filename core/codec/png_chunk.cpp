/*
 * Computes the CRC-32 of PNG and appends finished chunks to a byte vector. The tables are built at
 * compile time; crc32 takes eight bytes per step with them and the rest singly, and write_chunk
 * chains two calls so that one checksum covers type and data.
 */
#include <array>

#include "core/codec/png.hpp"

namespace png {

namespace {

// Eight tables let the CRC take 8 bytes per step; chunk data is checked on
// every decode, so this runs over whole compressed files.
constexpr std::array<std::array<uint32_t, 256>, 8> kCrcTables = [] {
    std::array<std::array<uint32_t, 256>, 8> t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][n] = c;
    }
    // t[k][n] is the effect of byte n with k zero bytes after it, which lets eight lookups be
    // combined by xor.
    for (uint32_t n = 0; n < 256; ++n)
        for (int k = 1; k < 8; ++k) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    return t;
}();

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

}  // namespace

uint32_t crc32(std::span<const uint8_t> data, uint32_t crc) {
    const auto& t = kCrcTables;
    // Undoes the inversion on return, so a CRC passed back in continues as if the data were
    // joined.
    uint32_t c = ~crc;
    const uint8_t* p = data.data();
    size_t n = data.size();
    while (n >= 8) {
        // p[0] has seven bytes after it in the step, hence table 7.
        const uint32_t lo = c ^ (p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24));
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][p[4]] ^
            t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
        p += 8;
        n -= 8;
    }
    while (n-- > 0) c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return ~c;
}

void write_chunk(std::vector<uint8_t>& out, const std::array<uint8_t, 4>& type, std::span<const uint8_t> data) {
    put_be32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    put_be32(out, crc32(data, crc32(type)));
}

}  // namespace png
