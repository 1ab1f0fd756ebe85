/*
 * Tests the lossless WebP encoder by letting libwebp decode its files and comparing the pixels
 * exactly. Other tests read the container and header fields straight from the bytes, call the
 * predictor on tiny pictures, and pin size and checksum of two outputs. The last one switches the
 * process between its vector and plain kernels and expects identical files. The pictures are
 * generated from fixed seeds or formulas, so a failure can be repeated.
 */
#include "core/codec/webp.hpp"

#include <gtest/gtest.h>
#include <webp/decode.h>
#include <zlib.h>

#include <cstring>
#include <random>

#include "core/base/cpu.hpp"
#include "tests/support/sample_pictures.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

// libwebp's reading: B, G, R, A bytes, which are 0xAARRGGBB words on this
// little-endian machine.
std::optional<Image> libwebp_decode(const Bytes& f) {
    // The buffer belongs to libwebp and goes back through WebPFree once its pixels are copied. An
    // undecodable file gives an empty result, which the callers assert on.
    int w = 0, h = 0;
    uint8_t* px = WebPDecodeBGRA(f.data(), f.size(), &w, &h);
    if (px == nullptr) return std::nullopt;
    Image img = Image::create(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    std::memcpy(img.pixels.data(), px, img.pixels.size() * 4);
    WebPFree(px);
    return img;
}

uint32_t le32(const Bytes& b, size_t at) {
    // Only the top byte needs the cast, because the other three stay positive as ints after their
    // shifts.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}

Image solid(uint32_t w, uint32_t h, uint32_t c) {
    Image img = Image::create(w, h);
    std::fill(img.pixels.begin(), img.pixels.end(), c);
    return img;
}

TEST(WebpEncode, LibwebpReadsBackTheExactPixels) {
    Image see_through = samples::screenshot_like(300, 180, 3);
    // In each group of seven pixels the first three get a new alpha, (i * 13) & 0xFF, and keep
    // their colour. Pixel 0 ends with alpha 0, so the round trip fails if the encoder clears the
    // colour of invisible pixels.
    for (size_t i = 0; i < see_through.pixels.size(); ++i)
        if (i % 7 < 3) see_through.pixels[i] = (see_through.pixels[i] & 0xFFFFFF) | uint32_t((i * 13) & 0xFF) << 24;
    Image noise = Image::create(97, 61);
    std::mt19937 rng(8);
    for (auto& p : noise.pixels) p = rng();
    Image stripes = Image::create(70, 40);
    // Bands three pixels wide in two colours, one of them half transparent.
    for (uint32_t y = 0; y < 40; ++y)
        for (uint32_t x = 0; x < 70; ++x) stripes.set(x, y, (x / 3) % 2 ? 0xFF2040F0u : 0x80FFFF00u);
    const Image pictures[] = {samples::screenshot_like(640, 400), samples::photo_like(333, 201), see_through, noise,
                              stripes,  solid(1, 1, 0x12345678),  solid(33, 33, 0xFFABCDEF), solid(5000, 3, 0xFF000000),
                              solid(2, 1, 0)};
    for (const Image& img : pictures) {
        auto f = webp::encode(img);
        ASSERT_TRUE(f) << f.error();
        const auto back = libwebp_decode(*f);
        ASSERT_TRUE(back) << img.width << "x" << img.height;
        EXPECT_TRUE(*back == img) << img.width << "x" << img.height;
    }
}

// The header stores each side minus one in 14 bits, so 16384 is the largest side and 0 cannot be
// written. Both limits are tried on both axes.
TEST(WebpEncode, SizeLimits) {
    for (const auto& [w, h] : {std::pair{16385u, 1u}, {1u, 16385u}, {0u, 5u}, {5u, 0u}})
        EXPECT_EQ(webp::encode(Image::create(w, h)).error(), "Too big for WebP") << w << "x" << h;
    Image wide = Image::create(16384, 1);
    // x * 0x0101 gives each pixel its own colour, and its largest value, 0x403EFF, stays below the
    // alpha byte.
    for (uint32_t x = 0; x < 16384; ++x) wide.pixels[x] = 0xFF000000u | x * 0x0101u;
    auto f = webp::encode(wide);
    ASSERT_TRUE(f);
    const auto back = libwebp_decode(*f);
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == wide);
}

TEST(WebpEncode, ContainerAndHeaderFields) {
    struct Case {
        Image img;
        bool alpha;
    };
    // One pixel with alpha 254 among fifteen opaque ones must set the alpha flag.
    Image one_254 = solid(4, 4, 0xFF808080);
    one_254.pixels[9] = 0xFE808080;
    const Case cases[] = {{solid(4, 4, 0xFF808080), false}, {one_254, true}, {samples::photo_like(50, 30), false}};
    bool saw_odd = false, saw_even = false;
    for (const Case& c : cases) {
        const Bytes f = *webp::encode(c.img);
        // Behind 20 bytes of container come a signature byte and four header bytes. With some data
        // after them and the length padded to an even number, no file is shorter than 26.
        ASSERT_GE(f.size(), 26u);
        EXPECT_EQ(Bytes(f.begin(), f.begin() + 4), (Bytes{'R', 'I', 'F', 'F'}));
        EXPECT_EQ(Bytes(f.begin() + 8, f.begin() + 16), (Bytes{'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'}));
        const uint32_t chunk = le32(f, 16);
        // The chunk length leaves out the pad byte, but the RIFF size counts it: 4 for the WEBP
        // tag, 8 for the chunk header and the padded data. The file is 8 bytes longer than the
        // RIFF size.
        const uint32_t padded = chunk + (chunk & 1);
        EXPECT_EQ(le32(f, 4), padded + 12);
        EXPECT_EQ(f.size(), 20 + padded);
        (chunk & 1 ? saw_odd : saw_even) = true;
        EXPECT_EQ(f[20], 0x2F);
        // From the low end: 14 bits of width minus one, 14 of height minus one, the alpha flag,
        // and 3 version bits.
        const uint32_t bits = le32(f, 21);
        EXPECT_EQ((bits & 0x3FFF) + 1, c.img.width);
        EXPECT_EQ(((bits >> 14) & 0x3FFF) + 1, c.img.height);
        EXPECT_EQ((bits >> 28) & 1, c.alpha ? 1u : 0u);
        EXPECT_EQ(bits >> 29, 0u);  // version
    }
    // Pad bytes: both parities occur among a few sizes.
    for (uint32_t w = 1; w < 12 && !(saw_odd && saw_even); ++w) {
        const Bytes f = *webp::encode(samples::photo_like(w, 3));
        (le32(f, 16) & 1 ? saw_odd : saw_even) = true;
    }
    EXPECT_TRUE(saw_odd && saw_even);
}

TEST(WebpEncode, Predictor) {
    // A 3x3 picture: first pixel, first row, first column, then each mode.
    const std::vector<uint32_t> p = {0x10203040, 0x11213141, 0x12223242, 0x13233343, 0x14243444,
                                     0x15253545, 0x16263646, 0x17273747, 0x18283848};
    // The arguments after the pixels are their count, the row width, the index of the pixel to
    // predict and the mode. At the edges the mode is overruled: the first pixel is predicted as
    // opaque black, the rest of the first row from the left, and the first column from above.
    EXPECT_EQ(webp::predict(p.data(), 9, 3, 0, 12), 0xFF000000u);
    EXPECT_EQ(webp::predict(p.data(), 9, 3, 2, 2), p[1]);
    EXPECT_EQ(webp::predict(p.data(), 9, 3, 6, 1), p[3]);
    EXPECT_EQ(webp::predict(p.data(), 9, 3, 4, 1), p[3]);
    EXPECT_EQ(webp::predict(p.data(), 9, 3, 4, 2), p[1]);
    EXPECT_EQ(webp::predict(p.data(), 9, 3, 4, 7), 0x12223242u);  // (0x13.. + 0x11..) / 2 per channel
    EXPECT_EQ(webp::predict(p.data(), 9, 3, 4, 12), 0x14243444u);  // L + T - TL
    // The last pixel of a 2x2 picture. Left plus top minus top left gives alpha 255 + 255 - 0 =
    // 510, held at 255. The average of 255 and 0 comes out as 127.
    const std::vector<uint32_t> q = {0, 0xFF000000, 0xFFFFFFFF, 0x00FF0080};
    EXPECT_EQ(webp::predict(q.data(), 4, 2, 3, 12), 0xFFFFFFFFu);  // clamped high
    EXPECT_EQ(webp::predict(q.data(), 4, 2, 3, 7), 0xFF7F7F7Fu);   // rounded down
}

// The encoder's output is fixed by its algorithm: pinned here so that a faster
// form of any step keeps every byte.
TEST(WebpEncode, OutputIsFixed) {
    Image see_through = samples::screenshot_like(300, 200, 5);
    // Every third pixel loses the top bit of its alpha, so 0xFF becomes 0x7F.
    for (size_t i = 0; i < see_through.pixels.size(); i += 3) see_through.pixels[i] &= 0x7FFFFFFF;
    struct Golden {
        Image img;
        size_t size;
        uint32_t crc;
    };
    // The sample generators feed these numbers too: a change there alters size and checksum just
    // as a change in the encoder does.
    const Golden golden[] = {{samples::photo_like(67, 45), 6028, 0xA3C8B8E8}, {see_through, 7270, 0xBB055F1B}};
    for (const Golden& g : golden) {
        const Bytes f = *webp::encode(g.img);
        EXPECT_EQ(f.size(), g.size);
        EXPECT_EQ(::crc32(0, f.data(), static_cast<uInt>(f.size())), g.crc);
    }
}

}  // namespace

// The vector kernels picked from the CPU and the plain ones give the same
// bytes: tile widths that leave a tail, alpha, noise, long runs of one colour
// (whose hash entries are made in one step) and rows repeated far apart.
TEST(WebpEncode, PlainAndVectorKernelsGiveTheSameBytes) {
    // Without AVX2 there is no second set of kernels to compare with, so the test is skipped
    // rather than passed.
    if (!cpu::isa_available(cpu::Isa::Avx2)) GTEST_SKIP() << "this processor has no vector kernels";
    Image see_through = samples::screenshot_like(301, 203, 4);
    for (size_t i = 0; i < see_through.pixels.size(); i += 5) see_through.pixels[i] &= 0x3FFFFFFF;
    Image noise = Image::create(97, 61);
    std::mt19937 rng(3);
    for (auto& p : noise.pixels) p = rng();
    Image repeated = Image::create(523, 40);
    // Every third row, from row 1, is plain green. The others share one pattern that does not
    // depend on y, so each can be copied from an earlier row. The product wraps at 32 bits, and
    // the shift keeps it out of the alpha byte.
    for (uint32_t y = 0; y < 40; ++y)
        for (uint32_t x = 0; x < 523; ++x) repeated.set(x, y, y % 3 == 1 ? 0xFF00FF00u : 0xFF000000u | (x * 2654435761u >> 8));
    const Image pictures[] = {see_through, samples::photo_like(131, 77), noise, repeated, solid(5000, 3, 0xFF336699),
                              solid(37, 35, 0x00000000)};
    for (const Image& img : pictures) {
        // The choice of kernels is shared by the whole process. It is put back before the checks,
        // so a failed assertion cannot leave later tests on the plain ones.
        const cpu::Isa before = cpu::current_isa();
        cpu::use_isa(cpu::Isa::Avx2);
        const Bytes vector = *webp::encode(img);
        cpu::use_isa(cpu::Isa::Plain);
        const Bytes plain = *webp::encode(img);
        cpu::use_isa(before);
        EXPECT_EQ(vector, plain) << img.width << "x" << img.height;
        // Decoding one of the two files is enough, as they were just compared.
        const auto back = libwebp_decode(vector);
        ASSERT_TRUE(back);
        EXPECT_TRUE(*back == img) << img.width << "x" << img.height;
    }
}
