// Pixels into the 4:2:0 bi-planar video-range form H.264 encoders take:
// BT.709 with fixed integer arithmetic, each 2 x 2 block's chroma from the
// sum of its four pixels. Every level of the processor switch gives the same
// bytes; the vector code is only faster.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/codec/img.hpp"

namespace nv12 {

// One pair of rows of `width` 0xAARRGGBB pixels: the luma of both, and the
// interleaved Cb, Cr of their 2 x 2 blocks. An odd last column is left out.
void convert_rows(const uint32_t* top, const uint32_t* bottom, uint32_t width, uint8_t* top_luma,
                  uint8_t* bottom_luma, uint8_t* chroma);
// The same bytes one block at a time: the reference the vector code is
// held to.
void convert_rows_plain(const uint32_t* top, const uint32_t* bottom, uint32_t width, uint8_t* top_luma,
                        uint8_t* bottom_luma, uint8_t* chroma);

// The top-left width x height (both even) of a picture of columns x rows
// pixels whose rows start `pitch` pixels apart, black where it lies outside
// the picture, into a luma plane and an interleaved Cb, Cr plane.
void convert(const uint32_t* pixels, size_t pitch, uint32_t columns, uint32_t rows, uint32_t width, uint32_t height,
             uint8_t* luma, size_t luma_stride, uint8_t* chroma, size_t chroma_stride);

inline void convert(const Image& frame, uint32_t width, uint32_t height, uint8_t* luma, size_t luma_stride,
                    uint8_t* chroma, size_t chroma_stride) {
    convert(frame.pixels.data(), frame.width, frame.width, frame.height, width, height, luma, luma_stride, chroma,
            chroma_stride);
}

}  // namespace nv12
