#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "core/base/cpu.hpp"
#include "core/codec/jpeg_decode_state.hpp"

// Its own namespace: the test program may be compiled as one translation
// unit with the other files of its folder, whose helpers share these names.
namespace jpeg_decode_idct_test {

namespace {

// Each vector level this processor has, above the plain code.
std::vector<cpu::Isa> vector_isas() {
    std::vector<cpu::Isa> isas;
    for (const cpu::Isa isa : {cpu::Isa::Baseline, cpu::Isa::Avx2, cpu::Isa::Avx512})
        if (cpu::isa_available(isa)) isas.push_back(isa);
    return isas;
}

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
// bits allow, and for blocks at the edges of the 16-bit lanes.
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
    // Around the edges of 16-bit values: dequantised values of 32767 (7 x
    // 4681) and just past it, and first-pass results of 32764, 32768 and
    // -32768 (a DC value of 8191, 8192 or -8192 with one small AC term).
    for (const int16_t c : {int16_t{4681}, int16_t{4682}, int16_t{-4681}, int16_t{-4682}}) {
        for (int i = 0; i < 200; ++i) {
            Block b;
            b.q.fill(7);
            const uint64_t signs = (uint64_t{rng()} << 32) | rng();
            for (int k = 0; k < 64; ++k)
                if (signs >> k & 1) b.coef[static_cast<size_t>(k)] = c;
            b.coef[1] = c;
            blocks.push_back(b);
        }
    }
    for (const int16_t dc : {int16_t{8191}, int16_t{8192}, int16_t{-8192}, int16_t{-8193}}) {
        for (const int16_t ac : {int16_t{1}, int16_t{-1}, int16_t{40}}) {
            Block b;
            b.q.fill(1);
            b.coef[0] = dc;
            b.coef[1] = ac;
            blocks.push_back(b);
            b.coef[1] = 0;
            b.coef[8] = ac;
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
    const cpu::Isa before = cpu::current_isa();
    for (const cpu::Isa isa : vector_isas()) {
        cpu::use_isa(isa);
        for (const Block& b : blocks) {
            ASSERT_EQ(samples(b, false), samples(b, true))
                << b.coef[0] << " " << b.q[0] << " " << cpu::isa_name(isa);
        }
    }
    cpu::use_isa(before);
}

// A progressive frame's row of blocks, its DC values kept apart and its
// blocks without AC values unmarked (and some marked all the same, as a
// refinement scan marks the blocks it walks over), gives the samples of the
// whole blocks; what the store holds for an unmarked block is never read.
TEST(JpegIdct, BlocksWithTheirDcApartGiveThePlainSamples) {
    std::mt19937 rng(31);
    constexpr uint32_t count = 24;
    constexpr size_t stride = count * 8;
    for (int round = 0; round < 200; ++round) {
        jpeg::QuantTable q{};
        for (auto& v : q) v = static_cast<uint16_t>(1 + rng() % 99);
        // An unmarked block's place in the store is never written: junk there.
        std::vector<int16_t> whole(count * 64, 0), store(count * 64, 0x5A5A), dc(count);
        std::vector<uint8_t> seen(count);
        for (uint32_t b = 0; b < count; ++b) {
            int16_t* block = whole.data() + b * 64;
            block[0] = static_cast<int16_t>(static_cast<int>(rng() % 4096) - 2048);
            const uint32_t kind = rng() % 3;  // 0 flat, 1 flat but marked, 2 with AC values
            if (kind == 2) {
                for (uint32_t k = 0, n = 1 + rng() % 12; k < n; ++k)
                    block[1 + rng() % 63] = static_cast<int16_t>(static_cast<int>(rng() % 511) - 255);
            }
            if (kind != 0) std::copy(block, block + 64, store.begin() + b * 64);
            store[b * 64] = static_cast<int16_t>(rng());  // the DC value comes from dc
            dc[b] = block[0];
            seen[b] = kind != 0;
        }
        std::vector<uint8_t> expected(stride * 8), got(stride * 8, 0xAA);
        for (uint32_t b = 0; b < count; ++b)
            jpeg::idct_block_plain(whole.data() + b * 64, q, expected.data() + b * 8, stride);
        const cpu::Isa before = cpu::current_isa();
        for (const cpu::Isa isa : vector_isas()) {
            cpu::use_isa(isa);
            std::fill(got.begin(), got.end(), 0xAA);
            jpeg::idct_blocks_split(store.data(), count, q, got.data(), stride, seen.data(), dc.data());
            ASSERT_EQ(got, expected) << "round " << round << " " << cpu::isa_name(isa);
        }
        cpu::use_isa(before);
    }
}

}  // namespace

}  // namespace jpeg_decode_idct_test
