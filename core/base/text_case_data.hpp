// The Unicode case tables behind text::to_lower (generated into text_case_data.cpp).
#pragma once

#include <cstddef>

namespace text::case_data {

struct LowerMapping {
    char32_t from;
    char32_t to;
    char32_t to_second;  // 0 unless the lower-case form has two code points
};

struct CodeRange {
    char32_t first;
    char32_t last;
};

extern const LowerMapping kLower[];  // sorted by `from`
extern const size_t kLowerCount;
extern const CodeRange kCased[];  // sorted, disjoint
extern const size_t kCasedCount;
extern const CodeRange kCaseIgnorable[];
extern const size_t kCaseIgnorableCount;

}  // namespace text::case_data
