#include <gtest/gtest.h>

#include <vector>

#include "core/ocr.hpp"

namespace {

OcrWord word(const char* text, int32_t x, int32_t y, int32_t w = 40, int32_t h = 20) {
    return OcrWord{text, Rect{x, y, w, h}};
}

TEST(OcrJoinText, WordsBySpacesLinesByLineFeeds) {
    const std::vector<OcrLine> lines{
        {word("Hello", 0, 0), word("world", 50, 0)},
        {},
        {word("second", 0, 30)},
    };
    EXPECT_EQ(ocr::join_text(lines, std::nullopt), "Hello world\nsecond");
    EXPECT_EQ(ocr::join_text({}, std::nullopt), "");
}

TEST(OcrJoinText, AreaTakesWordsByTheirCentres) {
    const std::vector<OcrLine> lines{
        {word("left", 0, 0), word("in", 100, 0), word("edge", 180, 0)},  // centres 20, 120, 200
        {word("outside", 0, 100)},
        {word("also", 110, 40)},
    };
    // x 100..199, y 0..99: the centre (200, 10) is just outside, (20, 110) far outside.
    EXPECT_EQ(ocr::join_text(lines, Rect{100, 0, 100, 100}), "in\nalso");
    // Centres with odd sizes truncate: (5 + 3/2, 0 + 3/2) = (6, 1).
    const std::vector<OcrLine> small{{word("x", 5, 0, 3, 3)}};
    EXPECT_EQ(ocr::join_text(small, Rect{6, 1, 1, 1}), "x");
    EXPECT_EQ(ocr::join_text(small, Rect{7, 1, 1, 1}), "");
    // Negative sizes truncate towards zero: 10 + (-3 / 2) = 9.
    const std::vector<OcrLine> negative{{word("n", 10, 10, -3, -3)}};
    EXPECT_EQ(ocr::join_text(negative, Rect{9, 9, 1, 1}), "n");
}

}  // namespace
