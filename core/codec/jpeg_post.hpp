// The last steps of JPEG reading: subsampled components brought up to the
// picture size, colour conversion to 0xFFRRGGBB, and the Exif orientation.
#pragma once

#include <cstdint>
#include <vector>

#include "core/codec/img.hpp"
#include "core/zero_alloc.hpp"

namespace jpeg_post {

// One component's samples after the inverse DCT.
struct ComponentPlane {
    // block_rows * 8 rows of `stride` bytes (the padded MCU grid).
    std::vector<uint8_t, ZeroAllocator<uint8_t>> samples;
    size_t stride = 0;
    uint32_t width = 0;   // ceil(frame width * h / h_max): the real samples
    uint32_t height = 0;  // ceil(frame height * v / v_max)
    uint32_t h = 1, h_max = 1, v = 1, v_max = 1;
    bool h_double = false;  // 2h == h_max: triangle filter across
    bool v_double = false;  // 2v == v_max: triangle filter down
    std::vector<int32_t> column_sums;
};

enum class ColorKind : uint8_t { Grey = 0, Rgb = 1, YCbCr = 2, Ycck = 3, Cmyk = 4 };

// The width x height picture from 1, 3 or 4 planes (4 for the CMYK kinds).
Image convert_planes(std::vector<ComponentPlane>& planes, ColorKind kind, uint32_t width, uint32_t height);

// The picture turned by an Exif orientation; values other than 2 to 8 give it back as it is.
Image apply_orientation(Image img, uint8_t orientation);

}  // namespace jpeg_post
