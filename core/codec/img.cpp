/*
 * Creates, crops, clears and accesses pixels of a row-major image, and hands out the numbers that
 * tell pictures apart. Rectangles are clipped to the image, while single-pixel access aborts the
 * process when its index falls past the pixel data.
 */
#include "core/codec/img.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The index is computed in 64 bits: a 65535 x 65535 canvas has more than 2^32
// pixels and a 32-bit product would wrap onto the wrong pixel.
size_t checked_index(const Image& img, uint32_t x, uint32_t y) {
    const size_t i = static_cast<size_t>(y) * img.width + x;
    if (i >= img.pixels.size()) {
        std::fprintf(stderr, "Image: pixel (%u, %u) outside a %ux%u image\n", x, y, img.width, img.height);
        std::abort();
    }
    return i;
}

}  // namespace

uint64_t PictureIdentity::next() {
    static std::atomic<uint64_t> last{0};
    // Numbers start at 1. Relaxed order is enough, since threads need only distinct values and no
    // other data is published through the counter.
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

Image Image::create(uint32_t width, uint32_t height) {
    Image img;
    img.pixels = PixelVector(static_cast<size_t>(width) * height);
    img.width = width;
    img.height = height;
    return img;
}

Image Image::crop(const Rect& r) const {
    // Signed 64-bit sums: r.x + r.w must not overflow for extreme rectangles.
    const int64_t x0 = std::max<int64_t>(r.x, 0);
    const int64_t y0 = std::max<int64_t>(r.y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t{r.x} + r.w, width);
    const int64_t y1 = std::min<int64_t>(int64_t{r.y} + r.h, height);
    // On an image 5 wide, x = -3 with w = 10 keeps columns 0 to 4, while x = 8 with w = 4 gives 5
    // - 8, raised to 0.
    const auto w = static_cast<uint32_t>(std::max<int64_t>(x1 - x0, 0));
    const auto h = static_cast<uint32_t>(std::max<int64_t>(y1 - y0, 0));
    Image out = create(w, h);
    if (w == 0) return out;
    for (uint32_t i = 0; i < h; ++i) {
        const size_t src = static_cast<size_t>(y0 + i) * width + static_cast<size_t>(x0);
        std::memcpy(out.pixels.data() + static_cast<size_t>(i) * w, pixels.data() + src, size_t{w} * 4);
    }
    return out;
}

void Image::clear_rect(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    // The 64-bit sum keeps a huge x + w from wrapping to a small value, and the minimum with width
    // fits 32 bits again.
    const uint32_t x1 = std::min<uint64_t>(uint64_t{x} + w, width);
    const uint32_t y1 = std::min<uint64_t>(uint64_t{y} + h, height);
    if (x >= x1 || y >= y1) return;
    for (uint32_t row = y; row < y1; ++row) {
        uint32_t* p = pixels.data() + static_cast<size_t>(row) * width;
        std::fill(p + x, p + x1, 0u);
    }
}

uint32_t Image::get(uint32_t x, uint32_t y) const { return pixels[checked_index(*this, x, y)]; }

void Image::set(uint32_t x, uint32_t y, uint32_t c) { pixels[checked_index(*this, x, y)] = c; }
