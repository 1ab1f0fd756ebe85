// The self-test's measures on pixels and files, free of any platform call:
// marker and accent colours, the probe's test page, the text-like video
// frames, GIF frame counting and the size that a scrolling capture reports.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/codec/img.hpp"

namespace selftest {

inline constexpr uint32_t kMarkerColour = 0xFF13F7A9;
inline constexpr uint32_t kDroppedColour = 0xFFE01060;

bool is_marker(uint32_t pixel);
bool is_accent(uint32_t pixel);
bool is_dropped_colour(uint32_t pixel);
// The Access screen's accent: low 24 bits 0xC21F16 or 0xFF6B61.
bool is_access_accent(uint32_t pixel);

uint64_t count_marker(const Image& picture);

// 40-pixel cells of pseudo-random colours with green at most 127.
Image test_page(uint32_t width, uint32_t height);

// Accent pixels of the first and last row and column, each counted by itself.
uint64_t count_edge_accent(const Image& picture);

// Pixels that are accent in `during` and not in `after`, pair by pair.
uint64_t count_new_accent(std::span<const Image> during, std::span<const Image> after);

// Fills the picture with black and white text-like marks that move 2 pixels
// to the left per frame.
void text_frame(Image& picture, uint32_t frame);

// Variance of (2 red + 5 green + blue) / 8 over the rectangle (clamped to the
// picture); 0 for an empty one.
double region_variance(const Image& picture, const Rect& rect);

// The frames of a GIF file's bytes; 0 for anything that is not a whole GIF89a.
uint32_t count_gif_frames(std::span<const uint8_t> bytes);

// The number after the first "x" of "{w}x{h}"; 0 when there is none.
int64_t stitched_height(std::string_view text);

}  // namespace selftest
