// A laid-out item: both drawing and hit testing use the same lists of them.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/geom.hpp"

struct LabeledRect {
    std::string label;
    Rect rect;
    uint32_t id = 0;
};
