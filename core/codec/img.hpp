// The one picture type of the system: 0xAARRGGBB pixels with straight alpha,
// row-major, the stride equal to the width.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/geom.hpp"
#include "core/base/zero_alloc.hpp"

using PixelVector = std::vector<uint32_t, ZeroAllocator<uint32_t>>;

struct Image {
    PixelVector pixels;
    uint32_t width = 0;
    uint32_t height = 0;

    // A width x height image with every pixel transparent black.
    static Image create(uint32_t width, uint32_t height);

    // A copy of the part of this image inside r; r is clamped to the image and
    // each side of the result to 0 on its own.
    Image crop(const Rect& r) const;

    // Makes the pixels of the rectangle transparent, clipped to the image.
    void clear_rect(uint32_t x, uint32_t y, uint32_t w, uint32_t h);

    // Single-pixel access; the caller keeps x < width and y < height.
    uint32_t get(uint32_t x, uint32_t y) const;
    void set(uint32_t x, uint32_t y, uint32_t c);

    bool empty() const { return pixels.empty(); }

    friend bool operator==(const Image&, const Image&) = default;
};
