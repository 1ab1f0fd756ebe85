// A resized copy of a picture at any size: area averaging along an axis that
// shrinks, linear interpolation along one that grows or stays, both on
// premultiplied floats so that transparent pixels lend no colour.
#pragma once

#include <cstdint>
#include <vector>

#include "core/codec/img.hpp"

namespace editor_resize {

// Alpha on 0…1, then red, green and blue (0…255) multiplied by that alpha.
struct WorkPixel {
    float a = 0.0f;
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
};

// A new_w × new_h copy of source; transparent when either size is 0.
Image resize_image(const Image& source, uint32_t new_w, uint32_t new_h);

// One pass: along rows it gives new_len × height pixels, along columns
// width × new_len.
std::vector<WorkPixel> resample_axis(const std::vector<WorkPixel>& pixels, uint32_t width, uint32_t height,
                                     uint32_t new_len, bool along_rows);

}  // namespace editor_resize
