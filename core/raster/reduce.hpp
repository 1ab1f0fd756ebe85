// Shrinking a picture by plain box averaging in integers.
#pragma once

#include <cstdint>

#include "core/codec/img.hpp"

namespace reduce {

// The picture at new_w x new_h (each at least 1 and at most the source side):
// output pixel (i, j) is the average of the source cell of columns
// floor(i W / new_w) up to max(that + 1, floor((i + 1) W / new_w)), and rows
// likewise, cut to the picture; each 8-bit channel is summed and divided by
// the cell's pixel count, truncating.
Image box_average(const Image& image, uint32_t new_w, uint32_t new_h);

}  // namespace reduce
