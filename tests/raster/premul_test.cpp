#include "core/raster/premul.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <vector>

#include "core/raster/vector_isa.hpp"

namespace {

bool same_bits(const raster::V4& a, const raster::V4& b) {
    for (int k = 0; k < 4; ++k)
        if (std::bit_cast<uint32_t>(a[k]) != std::bit_cast<uint32_t>(b[k])) return false;
    return true;
}

// Runs of every length up to a few vectors, so that both the vector loop and
// the pixels it leaves are met, give at every level the bits of premul() and
// from_premul() pixel by pixel: opaque runs, transparent ones, alphas at the
// rounding edges, and values a blur leaves (fractions, alpha over 255, colour
// over alpha, just under half an alpha step).
TEST(Premul, RunsGiveThePixelByPixelBits) {
    std::mt19937 rng(17);
    std::vector<uint32_t> pixels;
    for (int i = 0; i < 400; ++i) pixels.push_back(rng());
    for (int i = 0; i < 40; ++i) pixels.push_back(rng() | 0xFF000000u);
    for (const uint32_t p : {0u, 0x01FFFFFFu, 0x80808080u, 0xFF000000u, 0xFFFFFFFFu, 0x7F3F1F0Fu}) pixels.push_back(p);
    std::vector<raster::V4> floats;
    for (int i = 0; i < 300; ++i) {
        const float a = static_cast<float>(rng() % 2600) / 10.0f;
        floats.push_back(raster::V4{static_cast<float>(rng() % 3000) / 10.0f, static_cast<float>(rng() % 100) / 7.0f,
                                    a * static_cast<float>(rng() % 100) / 99.0f, a});
    }
    for (const float a : {0.0f, 0.49999997f, 0.5f, 254.5f, 255.0f, 255.49998f, 300.0f, 1e-20f})
        floats.push_back(raster::V4{a, a / 2, a * 3, a});

    const raster::Isa before = raster::current_isa();
    for (const raster::Isa isa : raster::kAllIsas) {
        if (!raster::isa_available(isa)) continue;
        raster::use_isa(isa);
        for (size_t start = 0; start < 12; ++start)
            for (const size_t n : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, size_t{7}, size_t{9}, pixels.size() - 12}) {
                std::vector<raster::V4> got(n);
                raster::premul_run(pixels.data() + start, got.data(), n);
                for (size_t i = 0; i < n; ++i)
                    ASSERT_TRUE(same_bits(got[i], raster::premul(pixels[start + i])))
                        << std::hex << pixels[start + i] << " isa " << static_cast<int>(isa);
            }
        for (size_t start = 0; start < 12; ++start) {
            const size_t n = floats.size() - start;
            std::vector<uint32_t> got(n);
            raster::from_premul_run(floats.data() + start, got.data(), n);
            for (size_t i = 0; i < n; ++i)
                ASSERT_EQ(got[i], raster::from_premul(floats[start + i]))
                    << floats[start + i][3] << " isa " << static_cast<int>(isa);
        }
    }
    raster::use_isa(before);
}

}  // namespace
