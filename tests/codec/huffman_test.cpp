/*
 * Checks the two steps that turn symbol counts into Huffman codes: limited_code_lengths picks a
 * bit length per symbol, and assign_canonical_codes turns lengths into code bits. The steps are
 * tested apart, so the second gets lengths written by hand. Small inputs are compared with exact
 * results, while random counts are checked by the properties that the lengths must have.
 */
#include "core/codec/huffman.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

using Lengths = std::vector<uint8_t>;

TEST(LimitedCodeLengths, SmallCases) {
    struct Case {
        std::vector<uint32_t> counts;
        uint8_t limit;
        Lengths want;
    };
    const Case cases[] = {
        {{1, 1, 1, 1}, 15, {2, 2, 2, 2}},
        {{5}, 15, {1}},
        {{0, 0, 0}, 15, {0, 0, 0}},
        {{0, 7, 0}, 15, {0, 1, 0}},
        {{3, 0, 1}, 15, {1, 0, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(codec::deflate::limited_code_lengths(c.counts, c.limit), c.want);
}

TEST(LimitedCodeLengths, HalvesCountsUntilTheLimitHolds) {
    std::vector<uint32_t> counts = {1, 1};
    // From the third on, each count equals the sum of those before it (1 + 1 = 2, 1 + 1 + 2 = 4),
    // so each merge adds a level and 18 symbols reach depth 17.
    for (uint32_t c = 2; c <= 65536; c *= 2) counts.push_back(c);
    ASSERT_EQ(counts.size(), 18u);
    const Lengths unlimited = {17, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(codec::deflate::limited_code_lengths(counts, 20), unlimited);
    const Lengths limited = {15, 15, 15, 15, 14, 14, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(codec::deflate::limited_code_lengths(counts, 15), limited);
}

// Whatever the counts, the lengths stay within the limit and form a complete
// prefix code (Kraft sum exactly 1).
TEST(LimitedCodeLengths, SkewedCountsGiveCompleteCodesWithinTheLimit) {
    std::mt19937 rng(7);
    struct Shape {
        size_t symbols;
        uint8_t limit;
    };
    for (const Shape s : {Shape{286, 15}, Shape{30, 15}, Shape{19, 7}, Shape{257, 16}}) {
        for (int round = 0; round < 50; ++round) {
            std::vector<uint32_t> counts(s.symbols);
            for (auto& c : counts) c = rng() % 3 == 0 ? 0 : (1u << (rng() % 28)) + rng() % 5;
            counts[rng() % s.symbols] = 1;
            counts[rng() % s.symbols] = 1;
            const Lengths l = codec::deflate::limited_code_lengths(counts, s.limit);
            uint64_t kraft = 0;
            size_t used = 0;
            for (size_t i = 0; i < l.size(); ++i) {
                EXPECT_LE(l[i], s.limit);
                EXPECT_EQ(l[i] == 0, counts[i] == 0);
                if (l[i] != 0) {
                    // Fixed point with 2^32 standing for 1: a length of 2 adds 2^30, a quarter.
                    kraft += uint64_t{1} << (32 - l[i]);
                    ++used;
                }
            }
            // A lone symbol gets length 1 and fills only half the code space.
            if (used >= 2) {
                EXPECT_EQ(kraft, uint64_t{1} << 32);
            }
        }
    }
}

TEST(AssignCanonicalCodes, GivesReversedCanonicalCodes) {
    // The canonical codes are 10, 0, 110 and 111; reversed, they read 1, 0, 3 and 7.
    EXPECT_EQ(codec::deflate::assign_canonical_codes(Lengths{2, 1, 3, 3}), (std::vector<uint16_t>{1, 0, 3, 7}));
    EXPECT_EQ(codec::deflate::assign_canonical_codes(Lengths{0, 1, 0, 1}), (std::vector<uint16_t>{0, 0, 0, 1}));
    EXPECT_EQ(codec::deflate::assign_canonical_codes(Lengths{}), std::vector<uint16_t>{});
}

TEST(AssignCanonicalCodesDeathTest, LengthAbove15EndsTheProcess) {
    EXPECT_DEATH(codec::deflate::assign_canonical_codes(Lengths{16, 1}), "above 15");
}

}  // namespace
