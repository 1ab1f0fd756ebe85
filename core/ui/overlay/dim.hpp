// The overlay's background: the frozen screen, dimmed outside the target area.
// Large frames are dimmed in bands of rows on worker threads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/base/geom.hpp"
#include "core/codec/img.hpp"

namespace draw {

// One band of whole frame rows to dim.
struct DimBand {
    std::span<uint32_t> rows;  // whole frame rows, row after row
    uint32_t row_width = 0;    // frame pixels per row
    uint32_t first_row = 0;    // frame y of the first row
    const Image* src = nullptr;
    uint32_t src_stride = 0;  // screenshot pixels per row
    uint32_t x_start = 0;
    uint32_t x_end = 0;
    Color tint = 0;
    std::optional<Rect> hole;  // copied unchanged
    std::optional<Rect> keep;  // left alone
    // Pixels already painted for this rectangle, row after row, copied in
    // place of the screenshot's (keep still wins).
    std::optional<Rect> layer;
    const uint32_t* layer_pixels = nullptr;
    bool stream = false;  // long runs stored past the caches
};

// Finished pixels for a rectangle of the frame, row after row.
struct Layer {
    Rect rect;
    const uint32_t* pixels = nullptr;
};

inline constexpr uint64_t dim_single_thread_limit = 1048576;

// One screenshot pixel under the tint, made opaque: what dim_rows writes.
inline Color dim_pixel(Color p, Color tint) {
    const uint32_t alpha = tint >> 24;
    const uint32_t a = alpha >= 128 ? alpha + 1 : alpha;
    const uint32_t keep = 256 - a;
    const uint32_t r = (((tint >> 16) & 0xFF) * a + keep * ((p >> 16) & 0xFF)) >> 8;
    const uint32_t g = (((tint >> 8) & 0xFF) * a + keep * ((p >> 8) & 0xFF)) >> 8;
    const uint32_t b = ((tint & 0xFF) * a + keep * (p & 0xFF)) >> 8;
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

void dim_rows(DimBand band);

// How many bands, of how many rows, a w x h area is dimmed in with this many
// processors online (0 counts as 1).
struct DimPlan {
    uint32_t threads = 1;
    uint32_t rows_per_band = 0;
    uint32_t bands = 0;
};
DimPlan plan_dimming(uint32_t w, uint32_t h, uint32_t processors);

// Repaints the damage rectangle of the frame from the screenshot, dimmed by
// the tint outside the target; returns the plan it used. Pixels inside
// `keep`, which the caller paints over in full, are left as they are; those
// of the layer's rectangle are copied from it.
DimPlan dim_background(Image& frame, const Image& shot, Rect damage, std::optional<Rect> target, Color tint,
                       std::optional<Rect> keep = std::nullopt, std::optional<Layer> layer = std::nullopt);

}  // namespace draw
