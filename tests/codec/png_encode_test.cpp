/*
 * Checks the PNG encoder from three sides: exact bytes for small pictures, the structure of the
 * chunks, and round trips through libpng and the project's own decoder. The helpers take a written
 * file apart again. chunks_of splits it after the signature, and filtered_rows joins the IDAT data
 * and inflates it, so a test can look at the filter byte and samples of a row without relying on
 * our decoder. Pixels are 0xAARRGGBB words, while the file holds them as R, G, B and, when needed,
 * A.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "core/codec/png.hpp"
#include "tests/codec/libpng_oracle.hpp"
#include "tests/support/sample_pictures.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

// The casts come before the shifts because a byte of 0x80 or more moved up 24 places would not fit
// a signed int.
uint32_t be32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]; }

struct ReadChunk {
    std::string type;
    Bytes data;
};

// Starts after the 8 signature bytes. A chunk takes 12 bytes besides its data: length, type and
// CRC. The length is used as it stands and the CRC is passed over, so this suits only well-formed
// files; a tail shorter than 12 bytes is left out.
std::vector<ReadChunk> chunks_of(const Bytes& file) {
    std::vector<ReadChunk> out;
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t len = be32(&file[at]);
        out.push_back({std::string(file.begin() + at + 4, file.begin() + at + 8),
                       Bytes(file.begin() + at + 8, file.begin() + at + 8 + len)});
        at += 12 + len;
    }
    return out;
}

// The filtered rows inside a file we wrote, through the system zlib.
Bytes filtered_rows(const Bytes& file, size_t size) {
    Bytes z;
    for (const ReadChunk& c : chunks_of(file))
        if (c.type == "IDAT") z.insert(z.end(), c.data.begin(), c.data.end());
    // One byte more than expected: a stream that is too long by one then shows in the returned
    // size, and an expected size of 0 still gives zlib a real buffer.
    Bytes out(size + 1);
    uLongf len = out.size();
    EXPECT_EQ(uncompress(out.data(), &len, z.data(), z.size()), Z_OK);
    out.resize(len);
    return out;
}

// The list may hold at most w * h pixels, in row order from the top left.
Image image_of(uint32_t w, uint32_t h, std::initializer_list<uint32_t> px) {
    Image img = Image::create(w, h);
    std::copy(px.begin(), px.end(), img.pixels.begin());
    return img;
}

TEST(PngEncode, OnePixelFileIsExact) {
    // 8 signature bytes, 25 for IHDR, 24 for IDAT and 12 for IEND make 69. The stream ends in the
    // Adler-32 of the row 00 11 22 33: the low half is 1 + 0x11 + 0x22 + 0x33 = 0x67 and the high
    // half 0xAE.
    const Bytes want = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 'I',  'H',
                        'D',  'R',  0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00,
                        0x00, 0x90, 0x77, 0x53, 0xDE, 0x00, 0x00, 0x00, 0x0C, 'I',  'D',  'A',  'T',  0x78,
                        0x9C, 0x63, 0x10, 0x54, 0x32, 0x06, 0x00, 0x00, 0xAE, 0x00, 0x67, 0x15, 0x1E, 0xA1,
                        0x5F, 0x00, 0x00, 0x00, 0x00, 'I',  'E',  'N',  'D',  0xAE, 0x42, 0x60, 0x82};
    ASSERT_EQ(want.size(), 69u);
    EXPECT_EQ(png::encode(image_of(1, 1, {0xFF112233})), want);
}

TEST(PngEncode, ChunkWriterAppendsLengthTypeDataAndCrc) {
    // The byte already in the buffer must survive, since a file is built by appending chunk after
    // chunk.
    Bytes out = {0xAA};
    png::write_chunk(out, {'I', 'E', 'N', 'D'}, {});
    EXPECT_EQ(out, (Bytes{0xAA, 0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
    const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    out.clear();
    png::write_chunk(out, {'t', 'E', 'X', 't'}, data);
    const Bytes typed = {'t', 'E', 'X', 't', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    // The CRC covers type and data but not the length, hence the separate array that joins the
    // two.
    EXPECT_EQ(be32(&out[out.size() - 4]), ::crc32(0, typed.data(), typed.size()));
}

TEST(PngEncode, ColourTypeFollowsAlpha) {
    struct Case {
        Image img;
        uint8_t color_type;
    };
    const Case cases[] = {
        {image_of(2, 1, {0xFF000000, 0xFFFFFFFF}), 2},
        {image_of(2, 1, {0xFF000000, 0xFEFFFFFF}), 6},
        {image_of(2, 1, {0x00123456, 0xFFFFFFFF}), 6},
        {Image::create(0, 0), 2},
    };
    for (const Case& c : cases) {
        const Bytes f = png::encode(c.img);
        // Signature (8), then length and type (8), then offset 9 within IHDR, behind width, height
        // and the bit depth at offset 8. Type 2 is RGB and 6 is RGBA. A single alpha of 254 is
        // enough for 6, and a picture without pixels counts as opaque.
        EXPECT_EQ(f[8 + 8 + 9], c.color_type);
        EXPECT_EQ(f[8 + 8 + 8], 8);
    }
    // Alpha and the colour of transparent pixels are written as stored.
    const Bytes rows = filtered_rows(png::encode(image_of(1, 1, {0x00123456})), 5);
    EXPECT_EQ(rows, (Bytes{0, 0x12, 0x34, 0x56, 0x00}));
}

TEST(PngEncode, FilterChoice) {
    struct Case {
        const char* name;
        Image img;
        Bytes want_filters;
    };
    const Case cases[] = {
        // Equal costs: the lowest type wins.
        {"one pixel", image_of(1, 1, {0xFF808080}), {0}},
        // A flat row costs 0 under Sub after its first pixel; None costs more.
        {"flat rows", image_of(3, 2, {0xFF505050, 0xFF505050, 0xFF505050, 0xFF505050, 0xFF505050, 0xFF505050}), {1, 2}},
        // A row equal to the one above costs 0 under Up.
        {"repeated row", image_of(3, 2, {0xFF102030, 0xFFF0A010, 0xFF00FF00, 0xFF102030, 0xFFF0A010, 0xFF00FF00}), {0, 2}},
        // A zero row: None already costs 0.
        {"black", image_of(2, 2, {0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000}), {0, 0}},
    };
    for (const Case& c : cases) {
        // One filter byte and three bytes a pixel, which holds because the pictures in the table
        // are opaque. Translucent ones would need four.
        const size_t row = 1 + c.img.width * 3;
        const Bytes rows = filtered_rows(png::encode(c.img), row * c.img.height);
        ASSERT_EQ(rows.size(), row * c.img.height) << c.name;
        Bytes filters;
        for (uint32_t y = 0; y < c.img.height; ++y) filters.push_back(rows[y * row]);
        EXPECT_EQ(filters, c.want_filters) << c.name;
    }
}

TEST(PngEncode, EmptySidesAreWrittenAsGiven) {
    const Bytes wide = png::encode(Image::create(5, 0));
    EXPECT_EQ(be32(&wide[16]), 5u);
    EXPECT_EQ(be32(&wide[20]), 0u);
    EXPECT_TRUE(filtered_rows(wide, 0).empty());
    // With no width a row is still its filter byte, so three rows inflate to three zeros. The
    // encoder writes such a file although our decoder refuses it.
    const Bytes tall = png::encode(Image::create(0, 3));
    EXPECT_EQ(be32(&tall[16]), 0u);
    EXPECT_EQ(filtered_rows(tall, 3), (Bytes{0, 0, 0}));
    EXPECT_EQ(png::decode(tall).error(), "png: unsupported dimensions");
}

TEST(PngEncode, LongStreamsAreSplitIntoMebibyteChunks) {
    // Random alpha forces RGBA, so the rows hold 700 * (1 + 800 * 4) = 2,240,700 bytes. Noise
    // hardly shrinks, which takes the stream past two mebibytes and leaves a rest for a third
    // IDAT.
    Image noise = Image::create(800, 700);
    std::mt19937 rng(5);
    for (auto& p : noise.pixels) p = rng();
    const Bytes f = png::encode(noise);
    const std::vector<ReadChunk> chunks = chunks_of(f);
    ASSERT_EQ(chunks.size(), 5u);  // IHDR, 2 IDAT, IEND, and nothing after
    EXPECT_EQ(chunks[1].type, "IDAT");
    EXPECT_EQ(chunks[1].data.size(), 1048576u);
    EXPECT_EQ(chunks[2].type, "IDAT");
    EXPECT_EQ(chunks[3].type, "IDAT");
    EXPECT_EQ(chunks[4].type, "IEND");
    EXPECT_LT(chunks[3].data.size(), 1048576u);
    const auto back = libpng_oracle::read(f);
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == noise);
}

// libpng reads every file we write to the same pixels; our decoder too.
TEST(PngEncode, LibpngReadsOurFilesBack) {
    // The mask lowers alpha in a band of rows and leaves the colour bits alone. At x = 0 alpha
    // becomes 0 while the colour stays, so the comparison also covers the colour of invisible
    // pixels.
    Image with_alpha = samples::screenshot_like(300, 200, 9);
    for (uint32_t y = 50; y < 120; ++y)
        for (uint32_t x = 0; x < 300; ++x) with_alpha.pixels[y * 300 + x] &= (((x * 7) & 0xFF) << 24) | 0xFFFFFF;
    const Image pictures[] = {samples::screenshot_like(640, 360), samples::photo_like(321, 123), with_alpha,
                              image_of(1, 1, {0xFF112233}), image_of(3, 1, {0, 0, 0})};
    for (const Image& img : pictures) {
        const Bytes f = png::encode(img);
        const auto ref = libpng_oracle::read(f);
        ASSERT_TRUE(ref);
        EXPECT_TRUE(*ref == img);
        auto ours = png::decode(f);
        ASSERT_TRUE(ours) << ours.error();
        EXPECT_TRUE(*ours == img);
    }
}

}  // namespace
