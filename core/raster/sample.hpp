// Picture drawing through an affine transform: bilinear sampling with
// anti-aliased edges, and the per-thread cache of halved copies that strongly
// reduced pictures are sampled from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/raster/canvas.hpp"

namespace sample {

inline constexpr size_t kReducedBudget = 8388608;  // float pixels per thread

// The general loop computes both source coordinates per pixel; the other,
// chosen automatically for transforms without rotation or shear, reuses
// columns and converted source rows. Both give the same pixels.
enum class Loop : uint8_t { Auto, General };

void draw_image(Canvas& canvas, const Image& picture, const Transform& transform, float opacity,
                Loop loop = Loop::Auto);

struct CachedCopy {
    uint32_t source_width = 0;
    uint32_t source_height = 0;
    uint32_t level = 0;      // halvings asked for
    uint32_t halvings = 0;   // halvings made
    uint32_t width = 0;
    uint32_t height = 0;
};

// The calling thread's cached copies, most recently used first.
std::vector<CachedCopy> cached_copies();
void clear_cache();

// FNV-1a over 256 pixels spread over the picture: cheap, and it tells apart
// versions of a picture edited in place (when a sampled pixel changed), for
// caches of what was drawn from it.
uint64_t fingerprint_picture(const Image& img);

}  // namespace sample
