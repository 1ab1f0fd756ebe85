// Baseline JPEG writing for "save as": quality 90, 4:4:4, Huffman tables fitted
// to the picture. Transparency is laid onto white.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/base/result.hpp"
#include "core/codec/img.hpp"

namespace jpeg_enc {

// Sides above this do not fit the frame header's 16-bit fields.
inline constexpr uint32_t kMaxSide = 65535;

using Cosines = std::array<std::array<float, 8>, 8>;

// The whole file, or "Too big for JPEG" for a side above kMaxSide.
Result<std::vector<uint8_t>> encode(const Image& image);

void init_cosines(Cosines& table);

// The orthonormal 8x8 DCT in f32, rows first, each sum in index order.
void forward_dct(float out[64], const float block[64], const Cosines& cosines);

}  // namespace jpeg_enc
