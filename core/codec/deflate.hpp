// The one zlib compressor of the system (PNG image data, PDF image streams).
// Its settings are fixed, so its output is fixed byte for byte.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/codec/huffman.hpp"

namespace codec::deflate {

// A complete zlib stream holding the input. Cannot fail; an empty input gives a
// valid stream.
std::vector<uint8_t> compress_zlib(std::span<const uint8_t> input);

// Continues an Adler-32 sum (start with 1) over more bytes.
uint32_t adler32(std::span<const uint8_t> data, uint32_t adler = 1);

}  // namespace codec::deflate
