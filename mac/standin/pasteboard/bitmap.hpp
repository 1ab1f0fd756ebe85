// The pixels behind NSBitmapImageRep, and its two file forms, TIFF and PNG,
// read and written through libtiff and libpng.
//
// Deliberately not done: colour management (gamma, ICC profiles and
// chromaticities are ignored, values pass through unchanged), multi-page
// TIFFs (the first page is read), 16-bit output (16-bit input is scaled to 8).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "core/base/picture_limits.hpp"

namespace standin::bitmap {

// Pixels in rows of R, G, B, A bytes with straight (not premultiplied) alpha.
struct Bitmap {
    uint32_t width = 0;
    uint32_t height = 0;
    bool has_alpha = false;  // the source had an alpha channel
    std::vector<uint8_t> rgba;
};

// Pictures larger than the program's own readers take are refused before any
// pixel memory is taken; so is a picture whose file holds too little data for
// its declared size.
inline constexpr uint64_t kMaxPixels = picture_limits::kMaxPixels;
inline constexpr uint32_t kMaxSide = picture_limits::kMaxSide;

bool is_png(std::span<const uint8_t> bytes);
bool is_tiff(std::span<const uint8_t> bytes);

// Reads a PNG or a TIFF by its first bytes; the error says why not.
std::expected<Bitmap, std::string> decode(std::span<const uint8_t> bytes);
std::expected<Bitmap, std::string> decode_png(std::span<const uint8_t> bytes);
std::expected<Bitmap, std::string> decode_tiff(std::span<const uint8_t> bytes);

// 8-bit RGBA, or RGB when the bitmap has no alpha channel. PNG without
// ancillary chunks; TIFF uncompressed, alpha as an unassociated extra sample.
std::expected<std::vector<uint8_t>, std::string> encode_png(const Bitmap& bitmap);
std::expected<std::vector<uint8_t>, std::string> encode_tiff(const Bitmap& bitmap);

}  // namespace standin::bitmap
