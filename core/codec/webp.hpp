// Lossless WebP writing for "save as": subtract-green and predictor transforms,
// LZ77 with a one-slot hash, five Huffman codes per image. Alpha is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/base/result.hpp"
#include "core/codec/img.hpp"

namespace webp {

inline constexpr uint32_t kMaxSide = 16384;

// Bits least significant first; whole bytes leave the accumulator at once.
struct VP8LWriter {
    std::vector<uint8_t> bytes;
    uint64_t acc = 0;
    uint32_t count = 0;

    void put(uint32_t value, uint32_t n) {
        acc |= static_cast<uint64_t>(value) << count;
        count += n;
        while (count >= 8) {
            bytes.push_back(static_cast<uint8_t>(acc));
            acc >>= 8;
            count -= 8;
        }
    }
    // Writes the last partial byte, zero-filled.
    void flush() {
        if (count > 0) bytes.push_back(static_cast<uint8_t>(acc));
        acc = 0;
        count = 0;
    }
};

// Codes of one alphabet, bit-reversed for writing least significant bit first.
struct CodeTable {
    std::vector<uint16_t> codes;
    std::vector<uint8_t> lengths;
};

// The whole file, or "Too big for WebP" for a side outside 1..16384.
Result<std::vector<uint8_t>> encode(const Image& image);

// The prediction for pixels[index] of an image `width` pixels wide.
uint32_t predict(const uint32_t* pixels, size_t count, uint32_t width, size_t index, uint32_t mode);

// LZ77 and entropy coding of one coded image (the predictor sub-image or the
// main residual image).
void encode_pixels(VP8LWriter& writer, const uint32_t* pixels, size_t count, uint32_t width, bool main_image);

void write_code(const CodeTable& table, VP8LWriter& writer, uint32_t symbol);

}  // namespace webp
