/*
 * Builds synthetic screenshots of a scrolling document and checks that stitching them gives back
 * one tall image. Pages are drawn from position-based pixel functions, so the expected result can
 * be drawn the same way and compared pixel by pixel. In the stitching tests a stitch::State takes
 * pages in scroll order through add_page, and finish then yields the image. A refused page has to
 * leave what was gathered before it intact.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "mac/shell/stitch.hpp"

namespace {

constexpr uint32_t kWidth = 48;

// A row of a long document: every fifth row is blank paper, the others carry
// a pattern of their own.
uint32_t doc_pixel(uint32_t x, uint32_t row) {
    // Rows 4, 9, 14 and so on are identical white, so a match on one such row alone says nothing
    // about the scroll distance.
    if (row % 5 == 4) return 0xFFFFFFFFu;
    uint32_t h = row * 2654435761u ^ (x * 40503u);
    h ^= h >> 13;
    return 0xFF000000u | (h & 0xFFFFFFu);
}

uint32_t header_pixel(uint32_t x, uint32_t row) { return 0xFF000000u | (0x102030u * (row + 1)) | (x & 3); }
uint32_t footer_pixel(uint32_t x, uint32_t row) { return 0xFF800000u | (row << 8) | (x & 7); }

// What the screen shows with the document scrolled down by `offset` rows,
// between a fixed header and footer.
Image page(uint32_t height, uint32_t header, uint32_t footer, uint32_t offset) {
    Image img = Image::create(kWidth, height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            uint32_t p;
            // The header test comes first, so the document row never falls below `offset`. With a
            // footer of 0 the second test cannot hold, because y stays below height.
            if (y < header) p = header_pixel(x, y);
            else if (y >= height - footer) p = footer_pixel(x, y - (height - footer));
            else p = doc_pixel(x, offset + y - header);
            img.set(x, y, p);
        }
    }
    return img;
}

// The whole document from row 0 to `rows`, between the header and footer.
Image expected(uint32_t header, uint32_t footer, uint32_t rows) {
    return page(header + rows + footer, header, footer, 0);
}

TEST(Stitch, RowHashesAreFnv1aOverWholePixels) {
    Image img = Image::create(2, 2);
    img.set(0, 0, 0x01020304u);
    img.set(1, 0, 0xFFFFFFFFu);
    img.set(0, 1, 7);
    img.set(1, 1, 7);
    // One step takes in a whole 32-bit pixel, left to right, where the usual FNV-1a takes a byte.
    uint64_t h = 0xcbf29ce484222325ull;
    h = (h ^ 0x01020304u) * 0x100000001b3ull;
    h = (h ^ 0xFFFFFFFFu) * 0x100000001b3ull;
    const auto hashes = stitch::row_hashes(img);
    ASSERT_EQ(hashes.size(), 2u);
    EXPECT_EQ(hashes[0], h);
    EXPECT_EQ(stitch::uniform_rows(img), (std::vector<bool>{false, true}));
}

TEST(Stitch, FixedHeaderAndFooterAppearOnce) {
    const uint32_t height = 200, header = 20, footer = 10;
    stitch::State state;
    ASSERT_TRUE(stitch::add_page(state, page(height, header, footer, 0)));
    // Offsets count from the top of the document, so each page here moves 47 rows on from the one
    // before.
    ASSERT_TRUE(stitch::add_page(state, page(height, header, footer, 47)));
    ASSERT_TRUE(stitch::add_page(state, page(height, header, footer, 94)));
    EXPECT_EQ(state.top, header);
    EXPECT_EQ(state.bottom, footer);
    const auto out = stitch::finish(state);
    ASSERT_TRUE(out);
    // The moving region is 200 - 20 - 10 = 170 rows; 94 more scrolled in make 264 between header
    // and footer.
    EXPECT_EQ(*out, expected(header, footer, height - header - footer + 94));
}

TEST(Stitch, AShiftOfThreeHundredRowsAppendsThreeHundred) {
    stitch::State state;
    ASSERT_TRUE(stitch::add_page(state, page(1000, 0, 0, 0)));
    ASSERT_TRUE(stitch::add_page(state, page(1000, 0, 0, 300)));
    const auto out = stitch::finish(state);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->height, 1300u);
    EXPECT_EQ(*out, expected(0, 0, 1300));
}

TEST(Stitch, PagesThatEndTheCaptureLeaveWhatWasStitched) {
    struct Case {
        const char* what;
        Image second;
    };
    const Image first = page(200, 20, 10, 0);
    // The first page shows document rows 0 to 169. At offset 400 the second starts at row 400, so
    // no row overlaps and the distance can't be found.
    const std::vector<Case> cases = {
        {"no movement", page(200, 20, 10, 0)},
        {"moved past the moving region", page(200, 20, 10, 400)},
        {"another size", page(180, 20, 10, 50)},
        {"empty", Image{}},
    };
    for (const Case& c : cases) {
        stitch::State state;
        ASSERT_TRUE(stitch::add_page(state, first));
        EXPECT_FALSE(stitch::add_page(state, c.second)) << c.what;
        const auto out = stitch::finish(state);
        ASSERT_TRUE(out) << c.what;
        // The result equals the first page with its footer, so a refusal must not trim or append
        // anything.
        EXPECT_EQ(*out, first) << c.what;
    }
}

TEST(Stitch, AUniformPageHasNothingToFollow) {
    Image blank = Image::create(kWidth, 120);
    std::fill(blank.pixels.begin(), blank.pixels.end(), 0xFFEEEEEEu);
    Image other = blank;
    std::fill(other.pixels.begin(), other.pixels.end(), 0xFFDDDDDDu);
    stitch::State state;
    ASSERT_TRUE(stitch::add_page(state, blank));
    EXPECT_FALSE(stitch::add_page(state, other));
    EXPECT_EQ(stitch::finish(state), blank);
}

TEST(Stitch, NothingAddedFinishesWithNothing) {
    stitch::State state;
    EXPECT_FALSE(stitch::add_page(state, Image{}));
    EXPECT_EQ(stitch::finish(state), std::nullopt);
}

TEST(Stitch, ASmallChangeInTheHeaderStillCountsAsFixed) {
    // A caret blinking in a fixed search field: one pixel of the header differs.
    const uint32_t height = 160, header = 16, footer = 0;
    Image second = page(height, header, footer, 40);
    // Row 5 lies inside the 16 header rows, so a header measured by exact row equality would end
    // at 5.
    second.set(3, 5, 0xFF00FF00u);
    stitch::State state;
    ASSERT_TRUE(stitch::add_page(state, page(height, header, footer, 0)));
    ASSERT_TRUE(stitch::add_page(state, second));
    EXPECT_EQ(state.top, header);
    const auto out = stitch::finish(state);
    ASSERT_TRUE(out);
    // The drawn header lacks the changed pixel: the header in the result has to come from the
    // first page.
    EXPECT_EQ(*out, expected(header, footer, height - header + 40));
}

}  // namespace
