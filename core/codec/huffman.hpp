// Canonical Huffman code helpers shared by the zlib compressor and inflater and
// by the other encoders that write Huffman-coded data (JPEG, WebP).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace codec::deflate {

// One code length per symbol (0 for a symbol of count 0), none above max_len.
// The caller keeps the number of used symbols at most 2^max_len.
std::vector<uint8_t> limited_code_lengths(std::span<const uint32_t> counts, uint8_t max_len);

// The canonical code of every symbol, bit-reversed within its length so that it
// can be written least significant bit first; 0 for a symbol of length 0.
// Every length must be at most 15.
std::vector<uint16_t> assign_canonical_codes(std::span<const uint8_t> lengths);

}  // namespace codec::deflate
