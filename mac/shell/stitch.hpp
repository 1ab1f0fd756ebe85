// Stitching the pages of a scrolling capture into one tall picture: each new
// page is compared with the one before it by row hashes to find how far the
// content moved, and only the rows that came into view are appended. Rows at
// the top and bottom that never move (headers, footers) are found once and
// kept only once each.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/codec/img.hpp"

namespace stitch {

// One 64-bit FNV-1a hash per row, taken over whole pixels.
std::vector<uint64_t> row_hashes(const Image& page);

// Per row: whether every pixel equals the row's first.
std::vector<bool> uniform_rows(const Image& page);

struct Page {
    Image image;
    std::vector<uint64_t> hashes;
    std::vector<bool> uniform;
};

struct State {
    bool bands_set = false;
    uint32_t top = 0;     // rows at the top that do not scroll
    uint32_t bottom = 0;  // rows at the bottom that do not scroll
    std::optional<Image> stitched;
    std::optional<Page> previous;
};

// Adds the next page; false when the capture should stop here (an empty or
// differently sized page, no moving region, or no trustworthy shift), in
// which case the page is not used.
bool add_page(State& state, Image page);

// The finished picture: none without any page, the single page when nothing
// was appended, else the stitched rows with the last page's footer once.
std::optional<Image> finish(State& state);

}  // namespace stitch
