// Whole pixels of the window layouts, which are worked out in 64-bit sums so
// that no step overflows, then held in the 32-bit rectangles.
#pragma once

#include <cstdint>

#include "core/base/num.hpp"

namespace ui_px {

inline int32_t to_i32(int64_t v) { return num::clamp_to<int32_t>(v); }

}  // namespace ui_px
