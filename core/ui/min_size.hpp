// The check that laid-out pieces of a window fit: each has a size, lies inside
// the window and overlaps no other piece.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/base/geom.hpp"

namespace min_size {

struct Piece {
    std::string name;
    Rect rect;
};

// Appends a line for every piece that has no size or leaves the window, and
// for every two pieces that overlap.
void check_layout(std::vector<std::string>& messages, Rect window, std::span<const Piece> pieces);

}  // namespace min_size
