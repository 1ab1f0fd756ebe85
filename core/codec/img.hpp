// The one picture type of the system: 0xAARRGGBB pixels with straight alpha,
// row-major, the stride equal to the width.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/geom.hpp"
#include "core/base/zero_alloc.hpp"

using PixelVector = std::vector<uint32_t, ZeroAllocator<uint32_t>>;

// A number no other picture of this process has had: a new picture and a
// copy get a fresh one, a move hands it on with the pixels. Caches key on it
// rather than on the pixels' address, which a later picture may reuse.
class PictureIdentity {
public:
    PictureIdentity() : value_(next()) {}
    PictureIdentity(const PictureIdentity&) : value_(next()) {}
    PictureIdentity& operator=(const PictureIdentity&) {
        value_ = next();
        return *this;
    }
    PictureIdentity(PictureIdentity&&) noexcept = default;
    PictureIdentity& operator=(PictureIdentity&&) noexcept = default;

    uint64_t value() const { return value_; }
    // Pictures compare by their pixels alone.
    friend bool operator==(const PictureIdentity&, const PictureIdentity&) { return true; }

private:
    static uint64_t next();
    uint64_t value_;
};

struct Image {
    PixelVector pixels;
    uint32_t width = 0;
    uint32_t height = 0;
    PictureIdentity identity;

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
