// JPEG and PDF have no transparency: pictures are laid onto white first.
#pragma once

#include <cstdint>

namespace flatten {

// One straight-alpha channel value c with alpha a, laid onto white.
constexpr uint32_t onto_white(uint32_t c, uint32_t a) { return ((255 - a) * 255 + c * a + 127) / 255; }

// An 0xAARRGGBB pixel laid onto white, as an opaque pixel.
constexpr uint32_t onto_white(uint32_t px) {
    const uint32_t a = px >> 24;
    return 0xFF000000u | (onto_white((px >> 16) & 0xFF, a) << 16) | (onto_white((px >> 8) & 0xFF, a) << 8) |
           onto_white(px & 0xFF, a);
}

}  // namespace flatten
