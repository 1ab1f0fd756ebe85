// The picture-look stages that finish an edited picture: margin, round
// corners, torn edge, shadow and border, each on a whole picture.
#pragma once

#include "core/codec/img.hpp"

namespace effects {

// The single stages, each on a whole picture.
Image add_margin(const Image& picture, uint32_t margin, Color color);
void round_corners(Image& picture, uint32_t radius);
void tear_edge(Image& picture, uint8_t mode);
Image add_shadow(const Image& picture);
Image add_border(const Image& picture);

// Depth in pixels of the torn band at position t (3 to 12).
float jag(uint64_t t);

}  // namespace effects
