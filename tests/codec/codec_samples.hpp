// Inputs for the zlib round trips: every kind of block and the block edges.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/sample_pictures.hpp"

namespace codec_samples {

// 32768 bytes without any repeated 3-byte string: low bytes (0..127) and high
// bytes (128..255) alternate, and each pair of neighbours names its position.
inline std::vector<uint8_t> no_repeats() {
    std::vector<uint8_t> b;
    for (uint32_t k = 0; k < 16384; ++k) {
        b.push_back(static_cast<uint8_t>(k & 127));
        b.push_back(static_cast<uint8_t>(128 + (k >> 7)));
    }
    return b;
}

// Rows as the PNG encoder gives them to the compressor (filter byte Sub, RGB).
inline std::vector<uint8_t> sub_filtered(const Image& img) {
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < img.height; ++y) {
        out.push_back(1);
        uint8_t prev[3] = {};
        for (uint32_t x = 0; x < img.width; ++x) {
            const uint32_t c = img.pixels[size_t{y} * img.width + x];
            const uint8_t px[3] = {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
            for (int k = 0; k < 3; ++k) out.push_back(static_cast<uint8_t>(px[k] - prev[k]));
            std::copy(px, px + 3, prev);
        }
    }
    return out;
}

inline std::vector<std::pair<std::string, std::vector<uint8_t>>> corpus() {
    std::mt19937 rng(42);
    const auto random_bytes = [&](size_t n) {
        std::vector<uint8_t> b(n);
        for (auto& x : b) x = static_cast<uint8_t>(rng());
        return b;
    };
    std::vector<std::pair<std::string, std::vector<uint8_t>>> c;
    c.emplace_back("empty", std::vector<uint8_t>{});
    c.emplace_back("one byte", std::vector<uint8_t>{0x5A});
    c.emplace_back("two bytes", std::vector<uint8_t>{0x5A, 0x5A});
    c.emplace_back("random 1000", random_bytes(1000));
    c.emplace_back("random over 64 KiB", random_bytes(200000));
    c.emplace_back("exactly one block of literals", no_repeats());
    {
        // Many short matches: far more than 32768 tokens in a compressible block.
        std::vector<uint8_t> b;
        for (int i = 0; i < 150000; ++i) b.push_back(static_cast<uint8_t>("abcdefgh"[rng() % 8]));
        c.emplace_back("more than 32768 tokens", b);
    }
    {
        std::vector<uint8_t> b(300000, 7);
        c.emplace_back("long run", b);
    }
    {
        std::vector<uint8_t> b = random_bytes(40000);
        b.insert(b.end(), b.begin(), b.begin() + 30000);  // far matches near 32 KiB
        for (int i = 0; i < 40000; ++i) b.push_back(static_cast<uint8_t>(i % 251));
        c.emplace_back("mixed", b);
    }
    c.emplace_back("screenshot rows", sub_filtered(samples::screenshot_like(800, 300)));
    c.emplace_back("photo rows", sub_filtered(samples::photo_like(300, 200)));
    return c;
}

}  // namespace codec_samples
