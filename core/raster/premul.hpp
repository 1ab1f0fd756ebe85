// Premultiplied float pixels (A, R·A/255, G·A/255, B·A/255), everything on the
// 0…255 scale: the working form of blurring and picture sampling.
#pragma once

#include <algorithm>
#include <cstdint>

namespace raster {

struct Premul {
    float a = 0.0f;
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
};

inline Premul to_premul(uint32_t p) {
    const float a = static_cast<float>(p >> 24);
    return {a, static_cast<float>((p >> 16) & 0xFF) * a / 255.0f, static_cast<float>((p >> 8) & 0xFF) * a / 255.0f,
            static_cast<float>(p & 0xFF) * a / 255.0f};
}

inline void convert_row(const uint32_t* src, Premul* dst, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = to_premul(src[i]);
}

// Back to 0xAARRGGBB: an alpha under 0.5 gives transparent black.
inline uint32_t from_premul(const Premul& p) {
    if (p.a < 0.5f) return 0;
    const uint32_t alpha = static_cast<uint32_t>(std::min(p.a, 255.0f) + 0.5f);
    const float k = 255.0f / p.a;
    const auto ch = [k](float c) { return static_cast<uint32_t>(std::clamp(k * c + 0.5f, 0.0f, 255.0f)); };
    return (alpha << 24) | (ch(p.r) << 16) | (ch(p.g) << 8) | ch(p.b);
}

}  // namespace raster
