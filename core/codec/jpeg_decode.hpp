// JPEG reading: baseline, extended sequential and progressive Huffman-coded
// files with 8-bit samples, 1, 3 or 4 components.
#pragma once

#include <cstdint>
#include <span>

#include "core/base/result.hpp"
#include "core/codec/img.hpp"

namespace jpeg {

// Decodes a whole file into opaque 0xFFRRGGBB pixels, already turned by the
// file's Exif orientation. Failures are short lower-case texts ("not a jpeg").
Result<Image> decode(std::span<const uint8_t> bytes);

}  // namespace jpeg
