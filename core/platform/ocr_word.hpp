// What text recognition delivers: lines of words, each word with its box in
// pixels of the recognised picture (origin top-left, y down).
#pragma once

#include <string>
#include <vector>

#include "core/base/geom.hpp"

struct OcrWord {
    std::string text;  // no white space, never empty
    Rect box;          // pixels of the input picture
};

// The words of one recognised line, in reading order.
using OcrLine = std::vector<OcrWord>;
