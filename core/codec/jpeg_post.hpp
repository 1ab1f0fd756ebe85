// The last steps of JPEG reading: subsampled components brought up to the
// picture size, colour conversion to 0xFFRRGGBB, and the Exif orientation.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/codec/img.hpp"

namespace jpeg_post {

// One component's samples after the inverse DCT. Rows are made eight at a
// time (one block row) when first asked for, into a ring that holds the
// last few block rows: the upsampler only ever looks one row back and one
// ahead, so the whole plane never exists at once and its rows are still in
// cache when they are read.
struct ComponentPlane {
    static constexpr uint32_t ring_rows = 32;

    std::vector<uint8_t> samples;  // ring_rows rows of `stride` bytes
    size_t stride = 0;             // blocks_per_line * 8
    uint32_t width = 0;            // ceil(frame width * h / h_max): the real samples
    uint32_t height = 0;           // ceil(frame height * v / v_max)
    uint32_t h = 1, h_max = 1, v = 1, v_max = 1;
    // Triangle filters for the factor-2 cases (2h == h_max with v at full or
    // half rate, and the same down); every other ratio repeats samples.
    bool h_double = false;  // triangle filter across
    bool v_double = false;  // triangle filter down
    std::vector<int32_t> column_sums;

    // Writes block row `block_row` (8 rows of `stride` bytes) at `dst`.
    std::function<void(uint32_t block_row, uint8_t* dst, size_t stride)> make_block_row;
    uint32_t rows_made = 0;

    // Sample row r; rows are asked for in non-decreasing order, give or take two.
    const uint8_t* row(uint32_t r) {
        while (rows_made <= r) {
            make_block_row(rows_made / 8, samples.data() + size_t{rows_made % ring_rows} * stride, stride);
            rows_made += 8;
        }
        return samples.data() + size_t{r % ring_rows} * stride;
    }
};

enum class ColorKind : uint8_t { Grey = 0, Rgb = 1, YCbCr = 2, Ycck = 3, Cmyk = 4 };

// The width x height picture from 1, 3 or 4 planes (4 for the CMYK kinds).
Image convert_planes(std::vector<ComponentPlane>& planes, ColorKind kind, uint32_t width, uint32_t height);

// YCbCr samples to 0xFFRRGGBB pixels for n columns. The plain code does one
// pixel at a time; the first, by the processor's vector code, does eight or
// sixteen with the same integer results, so both give the same pixels.
void ycc_to_pixels(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint32_t* out, uint32_t n);
void ycc_to_pixels_plain(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint32_t* out, uint32_t n);

// The picture turned by an Exif orientation; values other than 2 to 8 give it back as it is.
Image apply_orientation(Image img, uint8_t orientation);

}  // namespace jpeg_post
