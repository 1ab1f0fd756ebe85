// Premultiplied float pixels, the working form of blurring and picture
// sampling: four lanes (B·A/255, G·A/255, R·A/255, A) on the 0…255 scale, in
// the byte order of a pixel in memory. Lane-wise IEEE arithmetic, so results
// are those of the same operations written per channel.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace raster {

using V4 = float __attribute__((vector_size(16)));
using V4i = int32_t __attribute__((vector_size(16)));

inline V4 premul(uint32_t p) {
    const float a = static_cast<float>(p >> 24);
    // The last lane is 255·A/255, which is exactly A.
    const V4 c{static_cast<float>(p & 0xFF), static_cast<float>((p >> 8) & 0xFF), static_cast<float>((p >> 16) & 0xFF),
               255.0f};
    return c * a / 255.0f;
}

// premul() over a run of pixels.
void premul_run(const uint32_t* src, V4* dst, size_t n);

// Back to 0xAARRGGBB: an alpha under 0.5 gives transparent black, otherwise
// alpha trunc(min(A, 255) + 0.5) and colours trunc(clamp(255/A·c + 0.5, 0, 255)).
inline uint32_t from_premul(const V4& p) {
    const float a = p[3];
    if (a < 0.5f) return 0;
    const uint32_t alpha = static_cast<uint32_t>(std::min(a, 255.0f) + 0.5f);
    const float k = 255.0f / a;
    const auto ch = [k](float c) { return static_cast<uint32_t>(std::clamp(k * c + 0.5f, 0.0f, 255.0f)); };
    return (alpha << 24) | (ch(p[2]) << 16) | (ch(p[1]) << 8) | ch(p[0]);
}

// from_premul() over a run of pixels.
void from_premul_run(const V4* src, uint32_t* dst, size_t n);

}  // namespace raster
