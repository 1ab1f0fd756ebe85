// Frames into the encoder's 4:2:0 bi-planar video-range form: through the
// platform's pixel transfer while it works, else with fixed BT.709 integer
// arithmetic on the CPU.
#pragma once

#include "core/codec/img.hpp"

#include <cstddef>
#include <cstdint>

namespace nv12 {

// Converts the top-left width x height of the frame (black outside it) into
// a luma plane and an interleaved Cb, Cr plane. width and height are even.
void convert(const Image& frame, uint32_t width, uint32_t height, uint8_t* luma, size_t luma_stride,
             uint8_t* chroma, size_t chroma_stride);

}  // namespace nv12
