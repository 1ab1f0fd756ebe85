// The conversion of pixels into the encoders' 4:2:0 video-range form: held
// to BT.709 as its definition gives it, the same bytes at every level of the
// processor switch, and black where the output reaches past the picture.
#include "core/codec/nv12.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/base/cpu.hpp"

namespace {

struct Planes {
    std::vector<uint8_t> luma, chroma;
};

// Rows of `stride` bytes, filled with a value the conversion never writes
// there, so that a byte left out shows.
Planes planes(size_t stride, uint32_t height) {
    return {std::vector<uint8_t>(stride * height, 0xEE), std::vector<uint8_t>(stride * (height / 2), 0xEE)};
}

double channel(uint32_t p, int shift) { return static_cast<double>((p >> shift) & 0xFF) / 255.0; }

// Each block of random colours within one step of BT.709's own equations
// for the mean of the block, and each pixel's luma within one of them too.
TEST(Nv12, FollowsBt709VideoRange) {
    std::mt19937 random(11);
    constexpr uint32_t w = 64, h = 16;
    std::vector<uint32_t> pixels(w * h);
    for (uint32_t& p : pixels) p = random();
    // Pure colours and both ends of the range in the first blocks.
    const uint32_t flat[] = {0xFF000000u, 0xFFFFFFFFu, 0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFF808080u};
    for (uint32_t i = 0; i < std::size(flat); ++i) {
        for (const uint32_t at : {2 * i, 2 * i + 1, w + 2 * i, w + 2 * i + 1}) pixels[at] = flat[i];
    }
    Planes out = planes(w, h);
    nv12::convert(pixels.data(), w, w, h, w, h, out.luma.data(), w, out.chroma.data(), w);
    const auto luma_of = [](uint32_t p) {
        return 0.2126 * channel(p, 16) + 0.7152 * channel(p, 8) + 0.0722 * channel(p, 0);
    };
    for (uint32_t y = 0; y < h; y += 2) {
        for (uint32_t x = 0; x < w; x += 2) {
            double r = 0, b = 0, lum = 0;
            for (const uint32_t at : {y * w + x, y * w + x + 1, (y + 1) * w + x, (y + 1) * w + x + 1}) {
                EXPECT_NEAR(out.luma[at], 16 + 219 * luma_of(pixels[at]), 1.0) << x << "," << y;
                r += channel(pixels[at], 16) / 4;
                b += channel(pixels[at], 0) / 4;
                lum += luma_of(pixels[at]) / 4;
            }
            const size_t c = size_t{y / 2} * w + x;
            EXPECT_NEAR(out.chroma[c], 128 + 224 * (b - lum) / 1.8556, 1.0) << "Cb " << x << "," << y;
            EXPECT_NEAR(out.chroma[c + 1], 128 + 224 * (r - lum) / 1.5748, 1.0) << "Cr " << x << "," << y;
        }
    }
    // Black, white and red exactly as the format's tables give them.
    EXPECT_EQ(out.luma[0], 16);
    EXPECT_EQ(out.luma[2], 235);
    EXPECT_EQ(out.luma[4], 63);
    EXPECT_EQ((std::vector<uint8_t>{out.chroma[0], out.chroma[1], out.chroma[2], out.chroma[3]}),
              (std::vector<uint8_t>{128, 128, 128, 128}));
    EXPECT_EQ(out.chroma[4], 102);
    EXPECT_EQ(out.chroma[5], 240);
}

// Every width up to three groups of sixteen and a few more, from noise with
// the channels' extremes mixed in, at each level against the plain blocks.
TEST(Nv12, EveryProcessorLevelGivesThePlainBytes) {
    std::mt19937 random(5);
    const uint32_t extremes[] = {0x00000000u, 0xFFFFFFFFu, 0x00FF0000u, 0xFF00FFFFu, 0x0000FF00u, 0x80FF00FFu};
    std::vector<uint32_t> top(80), bottom(80);
    for (uint32_t i = 0; i < top.size(); ++i) {
        top[i] = i % 5 == 0 ? extremes[i % std::size(extremes)] : random();
        bottom[i] = i % 7 == 0 ? extremes[(i + 3) % std::size(extremes)] : random();
    }
    const cpu::Isa before = cpu::current_isa();
    for (const cpu::Isa isa : {cpu::Isa::Plain, cpu::Isa::Baseline, cpu::Isa::Avx2, cpu::Isa::Avx512}) {
        if (!cpu::isa_available(isa)) continue;
        cpu::use_isa(isa);
        for (uint32_t width = 0; width <= 70; ++width) {
            SCOPED_TRACE(std::string(cpu::isa_name(isa)) + " width " + std::to_string(width));
            Planes want = planes(80, 2), got = planes(80, 2);
            nv12::convert_rows_plain(top.data(), bottom.data(), width, want.luma.data(), want.luma.data() + 80,
                                     want.chroma.data());
            nv12::convert_rows(top.data(), bottom.data(), width, got.luma.data(), got.luma.data() + 80,
                               got.chroma.data());
            EXPECT_EQ(got.luma, want.luma);
            EXPECT_EQ(got.chroma, want.chroma);
        }
    }
    cpu::use_isa(before);
}

// An output larger than the picture is black past its right and bottom
// edges; one smaller takes its top-left corner; rows are read `pitch`
// pixels apart, the pixels between left alone.
TEST(Nv12, ReadsTheTopLeftOfThePictureAndIsBlackBeyondIt) {
    constexpr uint32_t columns = 21, rows = 9, pitch = 25;
    std::mt19937 random(3);
    std::vector<uint32_t> pixels(pitch * rows);
    for (uint32_t& p : pixels) p = random();
    struct Case {
        uint32_t width, height;
    };
    for (const Case c : {Case{20, 8}, Case{24, 12}, Case{34, 10}, Case{8, 4}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const size_t stride = c.width + 6;
        Planes out = planes(stride, c.height);
        nv12::convert(pixels.data(), pitch, columns, rows, c.width, c.height, out.luma.data(), stride,
                      out.chroma.data(), stride);
        // The same area as a picture of exactly the output's size.
        std::vector<uint32_t> whole(size_t{c.width} * c.height, 0);
        for (uint32_t y = 0; y < std::min(rows, c.height); ++y) {
            for (uint32_t x = 0; x < std::min(columns, c.width); ++x) whole[y * c.width + x] = pixels[y * pitch + x];
        }
        Planes want = planes(stride, c.height);
        for (uint32_t y = 0; y < c.height; y += 2) {
            nv12::convert_rows_plain(&whole[y * c.width], &whole[(y + 1) * c.width], c.width, &want.luma[y * stride],
                                     &want.luma[(y + 1) * stride], &want.chroma[y / 2 * stride]);
        }
        EXPECT_EQ(out.luma, want.luma);
        EXPECT_EQ(out.chroma, want.chroma);
        // The bottom-right block, past the picture when the output is larger.
        if (c.width > columns + 1 && c.height > rows + 1) {
            EXPECT_EQ(out.luma[(c.height - 1) * stride + c.width - 1], 16);
            EXPECT_EQ(out.chroma[(c.height / 2 - 1) * stride + c.width - 2], 128);
        }
    }
}

}  // namespace
