#include "core/raster/premul.hpp"

#include <bit>

#include "core/base/vec.hpp"
#include "core/raster/vector_isa.hpp"

namespace raster {

void premul_run(const uint32_t* src, V4* dst, size_t n) {
    size_t i = 0;
    if (isa_allows(Isa::Baseline)) {
        // Four pixels at a time, one channel of all four to a register: the
        // same operations as premul(), lane by lane.
        for (; i + 4 <= n; i += 4) {
            const vec::U4 px = vec::load_u4(src + i);
            const vec::U4 byte = vec::splat(0xFFu);
            vec::F4 b = vec::to_float(px & byte), g = vec::to_float(px >> 8 & byte);
            vec::F4 r = vec::to_float(px >> 16 & byte), a = vec::to_float(px >> 24);
            // Opaque pixels keep c·255/255, which is exactly c; the alpha lane
            // is 255·A/255, exactly A, either way.
            if (!vec::all((px >> 24) == 0xFFu)) {
                b = b * a / 255.0f;
                g = g * a / 255.0f;
                r = r * a / 255.0f;
            }
            vec::transpose(b, g, r, a);
            dst[i] = b, dst[i + 1] = g, dst[i + 2] = r, dst[i + 3] = a;
        }
    }
    for (; i < n; ++i) dst[i] = premul(src[i]);
}

void from_premul_run(const V4* src, uint32_t* dst, size_t n) {
    size_t i = 0;
    if (isa_allows(Isa::Baseline)) {
        // The same operations as from_premul() for four pixels, a channel of
        // all four to a register. A pixel under half an alpha step is 0;
        // its lanes divide by 1 instead, so nothing is out of range.
        for (; i + 4 <= n; i += 4) {
            vec::F4 b = src[i], g = src[i + 1], r = src[i + 2], a = src[i + 3];
            vec::transpose(b, g, r, a);
            const vec::I4 keep = (a < 0.5f) == 0;
            const vec::F4 top = vec::splat(255.0f);
            const vec::U4 alpha = vec::to_whole(vec::min(a, top) + 0.5f);
            const vec::F4 k = top / (keep ? a : vec::splat(1.0f));
            const auto channel = [&](vec::F4 c) {
                return vec::to_whole(vec::min(vec::max(k * c + 0.5f, vec::F4{}), top));
            };
            const vec::U4 px = alpha << 24 | channel(r) << 16 | channel(g) << 8 | channel(b);
            vec::store(dst + i, px & std::bit_cast<vec::U4>(keep));
        }
    }
    for (; i < n; ++i) dst[i] = from_premul(src[i]);
}

}  // namespace raster
