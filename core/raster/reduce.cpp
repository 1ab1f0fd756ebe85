/*
 * Shrinks a picture by giving each output pixel its own block of source pixels and averaging the
 * four channels separately. cell() sets the block's bounds per axis, and box_average() sums and
 * divides over them.
 */
#include "core/raster/reduce.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace reduce {
namespace {

// Source index bounds [first, last) of output cell i of n over a side of
// `size`. In 64 bits: size x n may exceed 32 bits for large pictures.
std::pair<uint64_t, uint64_t> cell(uint64_t size, uint64_t n, uint64_t i) {
    const uint64_t first = size * i / n;
    // A side of 10 cut into 4 gives 0–2, 2–5, 5–7 and 7–10, without gaps or overlaps. The first +
    // 1 keeps a cell from being empty.
    return {first, std::min(size, std::max(size * (i + 1) / n, first + 1))};
}

}  // namespace

Image box_average(const Image& image, uint32_t new_w, uint32_t new_h) {
    Image out = Image::create(new_w, new_h);
    if (image.width == 0 || image.height == 0) return out;
    const uint32_t* src = image.pixels.data();
    for (uint32_t y = 0; y < new_h; ++y) {
        const auto [y0, y1] = cell(image.height, new_h, y);
        for (uint32_t x = 0; x < new_w; ++x) {
            const auto [x0, x1] = cell(image.width, new_w, x);
            std::array<uint64_t, 4> sum{};
            for (uint64_t sy = y0; sy < y1; ++sy) {
                const uint32_t* row = src + sy * image.width;
                for (uint64_t sx = x0; sx < x1; ++sx) {
                    const uint32_t p = row[sx];
                    sum[0] += p >> 24;
                    sum[1] += (p >> 16) & 0xFF;
                    sum[2] += (p >> 8) & 0xFF;
                    sum[3] += p & 0xFF;
                }
            }
            const uint64_t count = std::max<uint64_t>(1, (y1 - y0) * (x1 - x0));
            // No sum exceeds 255 · count, so each quotient fits its byte and the shifted channels
            // cannot overlap.
            out.pixels[static_cast<size_t>(y) * new_w + x] =
                static_cast<uint32_t>((sum[0] / count) << 24 | (sum[1] / count) << 16 | (sum[2] / count) << 8 |
                                      (sum[3] / count));
        }
    }
    return out;
}

}  // namespace reduce
