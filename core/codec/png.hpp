// PNG files: the decoder reads every colour type, depth and interlace of the
// format; the encoder writes 8-bit truecolour with or without alpha.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "core/base/picture_limits.hpp"
#include "core/base/result.hpp"
#include "core/codec/img.hpp"

namespace png {

// The eight bytes every PNG file starts with.
inline constexpr std::array<uint8_t, 8> kSignature{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// The Paeth predictor of a byte from its left (a), upper (b) and upper-left
// (c) neighbours: the one nearest a + b - c, ties to a, then b.
inline uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc) return a;
    if (pb <= pc) return b;
    return c;
}

// Sides above this, or more pixels than kMaxPixels, are refused by the decoder.
inline constexpr uint32_t kMaxSide = picture_limits::kMaxSide;
inline constexpr uint64_t kMaxPixels = picture_limits::kMaxPixels;

struct Adam7Pass {
    uint64_t x0, y0, dx, dy, width, height;
};

Result<Image> decode(std::span<const uint8_t> bytes);

// The passes that hold pixels: one for a plain image, up to seven interlaced.
std::vector<Adam7Pass> adam7_pass_sizes(uint64_t width, uint64_t height, bool interlace);

// Restores one filtered row in place. prev is the previous restored row of the
// same pass (zeros for the first), as long as row.
Result<void> unfilter_row(uint8_t filter, std::span<uint8_t> row, std::span<const uint8_t> prev, size_t distance);

std::vector<uint8_t> encode(const Image& image);

// Appends a chunk: length, type, data and the CRC over type and data.
void write_chunk(std::vector<uint8_t>& out, const std::array<uint8_t, 4>& type, std::span<const uint8_t> data);

// The CRC-32 of the PNG format, continued from a previous value (start with 0).
uint32_t crc32(std::span<const uint8_t> data, uint32_t crc = 0);

}  // namespace png
