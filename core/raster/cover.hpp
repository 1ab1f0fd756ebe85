// The bottom of all vector drawing: exact-area coverage of flattened polylines,
// handed out row by row, and the one pixel blender that every fill uses.
#pragma once

#include <cstdint>
#include <span>

#include "core/base/geom.hpp"
#include "core/raster/path.hpp"

// How a colour combines with the pixel under it. Any value other than Normal
// behaves as Multiply (the highlighter).
enum class BlendMode : uint8_t { Normal = 0, Multiply = 1 };

// The pixels that may receive coverage, half-open: x0 <= x < x1, y0 <= y < y1.
struct ClipBox {
    int32_t x0 = 0;
    int32_t y0 = 0;
    int32_t x1 = 0;
    int32_t y1 = 0;

    friend bool operator==(const ClipBox&, const ClipBox&) = default;
};

namespace cover {

// Receives the coverage of canvas row y for the pixels x, x+1, ...; every value
// lies in [0, 1]. A callback must not rasterise again on the same thread.
using SpanFn = void (*)(void* context, int32_t y, int32_t x, std::span<const float> coverage);

// Scan-converts the polylines (each treated as closed, non-zero winding) by
// exact signed area and calls `span` for every row inside `box` that has any
// coverage. Polylines with a non-finite coordinate are left out. The origin is
// the canvas position of the target's first pixel. For a box inside the
// target the coverage of a pixel does not depend on the box, to the bit, so a
// part of a shape redrawn through a damage box matches the shape drawn whole.
void rasterize(std::span<const Polyline> polylines, ClipBox box, int32_t origin_x, int32_t origin_y,
               void* context, SpanFn span);

// Blends a straight-alpha colour into one 0xAARRGGBB pixel at the coverage.
void blend_pixel(uint32_t& pixel, Color color, BlendMode mode, float coverage);

// blend_pixel() in the normal mode over n pixels at coverages c / 255 given
// as bytes; a coverage of 0 leaves its pixel alone.
void blend_byte_run(uint32_t* px, const uint8_t* coverage, size_t n, Color color);

}  // namespace cover
