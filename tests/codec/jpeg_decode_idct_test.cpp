#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "core/codec/jpeg_decode_state.hpp"

namespace {

struct Block {
    std::array<int16_t, 64> coef{};
    jpeg::QuantTable q{};
};

std::array<uint8_t, 64> samples(const Block& b, bool plain) {
    std::array<uint8_t, 64> out{};
    if (plain)
        jpeg::idct_block_plain(b.coef.data(), b.q, out.data(), 8);
    else
        jpeg::idct_block(b.coef.data(), b.q, out.data(), 8);
    return out;
}

// Whatever way the processor allows gives the plain samples: for blocks like
// those of real pictures (few coefficients, most of them small), for blocks
// whose every dequantised value is as large as the quick way takes or just
// beyond, with signs that push the sums up, and for the largest values 16
// bits allow.
TEST(JpegIdct, QuickWayGivesThePlainSamples) {
    std::mt19937 rng(29);
    std::vector<Block> blocks;
    for (int i = 0; i < 20000; ++i) {
        Block b;
        for (auto& v : b.q) v = static_cast<uint16_t>(1 + rng() % 60);
        const int count = 1 + static_cast<int>(rng() % 20);
        for (int k = 0; k < count; ++k)
            b.coef[rng() % 64] = static_cast<int16_t>(static_cast<int>(rng() % 257) - 128);
        b.coef[0] = static_cast<int16_t>(static_cast<int>(rng() % 2048) - 1024);
        blocks.push_back(b);
    }
    // 35081 is the largest dequantised value taken in 32 bits.
    for (const int32_t limit : {35080, 35082, 17000}) {
        for (int i = 0; i < 4000; ++i) {
            Block b;
            const uint16_t q = 2 + static_cast<uint16_t>(i % 3);
            b.q.fill(q);
            const int16_t c = static_cast<int16_t>(limit / q);
            const uint64_t signs = (uint64_t{rng()} << 32) | rng();
            for (int k = 0; k < 64; ++k) b.coef[static_cast<size_t>(k)] = (signs >> k & 1) ? c : static_cast<int16_t>(-c);
            blocks.push_back(b);
        }
    }
    for (const int16_t c : {int16_t{32767}, int16_t{-32768}}) {
        Block b;
        b.q.fill(65535);
        b.coef.fill(c);
        b.coef[9] = 0;
        blocks.push_back(b);
    }
    for (const Block& b : blocks) {
        ASSERT_EQ(samples(b, false), samples(b, true)) << b.coef[0] << " " << b.q[0];
    }
}

}  // namespace
