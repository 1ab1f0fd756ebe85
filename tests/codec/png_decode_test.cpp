/*
 * Tests the PNG decoder on files built in memory and on sample files from disk. The helpers
 * assemble a file from chunks with valid checksums, so a test can put in a single fault or an
 * unusual feature and compare the decoder's error text or pixels with what is expected. Where
 * expected pixels are not written out by hand, libpng reads the same bytes and its picture must
 * match exactly. The Adam7 pass sizes and the row filters are also tested directly.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/codec/deflate.hpp"
#include "core/codec/png.hpp"
#include "tests/codec/libpng_oracle.hpp"
#include "tests/support/test_paths.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

// One chunk before it is serialised; `type` must point to at least four characters, as file_of
// reads exactly four.
struct Chunk {
    const char* type;
    Bytes data;
};

// Starts with the eight-byte PNG signature and appends the chunks in the order given, without
// checking that the order or contents make sense; the failure tests depend on that.
Bytes file_of(const std::vector<Chunk>& chunks) {
    Bytes f = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    for (const Chunk& c : chunks)
        png::write_chunk(f, {uint8_t(c.type[0]), uint8_t(c.type[1]), uint8_t(c.type[2]), uint8_t(c.type[3])}, c.data);
    return f;
}

// The 13 data bytes of an IHDR, with width and height big-endian. As a chunk it takes 4 + 4 + 13 +
// 4 = 25 bytes, so the chunk after it starts at offset 8 + 25 = 33, which the tests below use to
// damage files.
Bytes ihdr(uint32_t w, uint32_t h, uint8_t depth, uint8_t color, uint8_t comp = 0, uint8_t filter = 0,
           uint8_t interlace = 0) {
    return {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w), uint8_t(h >> 24), uint8_t(h >> 16),
            uint8_t(h >> 8),  uint8_t(h),       depth,           color,      comp,            filter,
            interlace};
}

// Compresses raw image data, in which each row must already start with its filter byte.
Bytes z(const Bytes& rows) { return codec::deflate::compress_zlib(rows); }

// A whole file: IHDR, the chunks between, IEND.
Bytes simple(const Bytes& header, std::vector<Chunk> middle) {
    std::vector<Chunk> all = {{"IHDR", header}};
    all.insert(all.end(), middle.begin(), middle.end());
    all.push_back({"IEND", {}});
    return file_of(all);
}

// Gives success a text as well, so that a table can compare good and bad files in the same way.
std::string error_of(const Bytes& f) {
    auto r = png::decode(f);
    return r ? std::string("ok") : r.error();
}

// One grey 8-bit 2x1 image whose pixels are 10 and 20.
const Bytes kGreyRows = {0, 10, 20};

TEST(PngDecode, EveryFailureHasItsText) {
    const Bytes good = simple(ihdr(2, 1, 8, 0), {{"IDAT", z(kGreyRows)}});
    ASSERT_EQ(error_of(good), "ok");
    // Leaves 11 bytes after the signature, one fewer than an empty chunk needs, and so counts as
    // truncated rather than as a bad length.
    Bytes short19(good.begin(), good.begin() + 19);
    Bytes bad_crc = simple(ihdr(2, 1, 8, 0), {{"tEXt", {'a', 0, 'b'}}, {"IDAT", z(kGreyRows)}});
    bad_crc[8 + 25 + 8 + 3] ^= 1;  // inside the tEXt data
    Bytes no_iend = file_of({{"IHDR", ihdr(2, 1, 8, 0)}, {"IDAT", z(kGreyRows)}});
    Bytes huge_len = good;
    // Sets the top bit of the length, which is then above the 2^31 - 1 that PNG allows.
    huge_len[8 + 25] = 0x80;  // the IDAT length
    Bytes beyond = good;
    // Adds 0x1000 to the length: a permitted number, but thousands of bytes past the end of this
    // file.
    beyond[8 + 25 + 2] = 0x10;
    Bytes ihdr12 = ihdr(2, 1, 8, 0);
    ihdr12.pop_back();

    struct Case {
        const char* want;
        Bytes file;
    };
    // The texts also pin the order of the checks. Most header cases have no IDAT, yet must report
    // the header and not the missing data. 771 palette bytes are 257 entries, one too many, and 4
    // bytes are no whole number of entries. An upper-case first letter makes a chunk critical, so
    // IDAX and PLTx cannot be skipped. For a 2x1 grey picture the data must unpack to exactly 3
    // bytes: 2 are too short and 4 too large.
    const Case cases[] = {
        {"png: bad signature", Bytes(good.begin(), good.begin() + 7)},
        {"png: bad signature", [&] { Bytes b = good; b[1] = 'Q'; return b; }()},
        {"png: truncated chunk", short19},
        {"png: truncated chunk", no_iend},
        {"png: bad chunk length", huge_len},
        {"png: bad chunk length", beyond},
        {"png: chunk checksum mismatch", bad_crc},
        {"png: IHDR must come first", file_of({{"tEXt", {'a', 0}}, {"IHDR", ihdr(2, 1, 8, 0)}, {"IEND", {}}})},
        {"png: IHDR must come first", file_of({{"IEND", {}}, {"IEND", {}}})},
        {"png: bad IHDR", simple(ihdr12, {})},
        {"png: bad IHDR", simple(ihdr(2, 1, 8, 0), {{"IHDR", ihdr(2, 1, 8, 0)}})},
        {"png: unsupported dimensions", simple(ihdr(0, 1, 8, 0), {})},
        {"png: unsupported dimensions", simple(ihdr(1, 0, 8, 0), {})},
        {"png: unsupported dimensions", simple(ihdr(32769, 1, 8, 0), {})},
        {"png: unsupported dimensions", simple(ihdr(1, 32769, 8, 0), {})},
        {"png: unsupported dimensions", simple(ihdr(32768, 8193, 8, 0), {})},
        {"png: unsupported dimensions", simple(ihdr(0, 1, 3, 9, 9, 9, 9), {})},  // looked at first
        {"png: bad color type or depth", simple(ihdr(2, 1, 8, 1), {})},
        {"png: bad color type or depth", simple(ihdr(2, 1, 8, 5), {})},
        {"png: bad color type or depth", simple(ihdr(2, 1, 8, 7), {})},
        {"png: bad color type or depth", simple(ihdr(2, 1, 4, 2), {})},
        {"png: bad color type or depth", simple(ihdr(2, 1, 16, 3), {})},
        {"png: bad color type or depth", simple(ihdr(2, 1, 3, 0), {})},
        {"png: bad compression, filter or interlace method", simple(ihdr(2, 1, 8, 0, 1), {})},
        {"png: bad compression, filter or interlace method", simple(ihdr(2, 1, 8, 0, 0, 1), {})},
        {"png: bad compression, filter or interlace method", simple(ihdr(2, 1, 8, 0, 0, 0, 2), {})},
        {"png: bad PLTE", simple(ihdr(2, 1, 8, 3), {{"PLTE", {}}})},
        {"png: bad PLTE", simple(ihdr(2, 1, 8, 3), {{"PLTE", {1, 2, 3, 4}}})},
        {"png: bad PLTE", simple(ihdr(2, 1, 8, 3), {{"PLTE", Bytes(771, 0)}})},
        {"png: unknown critical chunk", simple(ihdr(2, 1, 8, 0), {{"IDAX", {}}})},
        {"png: unknown critical chunk", simple(ihdr(2, 1, 8, 0), {{"PLTx", {}}})},
        {"png: missing PLTE", simple(ihdr(2, 1, 8, 3), {{"IDAT", z(kGreyRows)}})},
        {"png: image data too short", simple(ihdr(2, 1, 8, 0), {{"IDAT", z({0, 10})}})},
        {"png: bad filter type", simple(ihdr(2, 1, 8, 0), {{"IDAT", z({5, 10, 20})}})},
        // Failures of the zlib layer come through unchanged.
        {"zlib: too short", simple(ihdr(2, 1, 8, 0), {})},
        {"deflate: output too large", simple(ihdr(2, 1, 8, 0), {{"IDAT", z({0, 10, 20, 0})}})},
        {"zlib: checksum mismatch", [&] {
             Bytes idat = z(kGreyRows);
             // The last byte belongs to the Adler-32 sum. The chunk's own checksum is computed
             // afterwards over the changed data, so the fault gets through to the zlib layer.
             idat.back() ^= 1;
             return simple(ihdr(2, 1, 8, 0), {{"IDAT", idat}});
         }()},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.file), c.want) << c.want;
}

// Unusual but accepted files: each must decode to the same two grey pixels, so anything skipped
// must leave the image data untouched.
TEST(PngDecode, ChunkRules) {
    const Bytes idat = z(kGreyRows);
    // The cut falls just after the two-byte zlib header and two bytes of compressed data, so
    // neither half can be unpacked alone and the decoder has to join them.
    const Bytes half1(idat.begin(), idat.begin() + 4);
    const Bytes half2(idat.begin() + 4, idat.end());
    struct Case {
        const char* name;
        Bytes file;
    };
    Bytes trailing = simple(ihdr(2, 1, 8, 0), {{"IDAT", idat}});
    trailing.insert(trailing.end(), {'j', 'u', 'n', 'k'});
    const Case cases[] = {
        {"split, apart, ancillary skipped",
         simple(ihdr(2, 1, 8, 0), {{"IDAT", half1}, {"tEXt", {'k', 0, 'v'}}, {"IDAT", half2}})},
        {"bytes after IEND", trailing},
        {"palette for grey ignored", simple(ihdr(2, 1, 8, 0), {{"PLTE", {1, 2, 3}}, {"IDAT", idat}})},
        {"IEND with a length", [&] {
             // Goes through file_of because simple would add an empty IEND of its own.
             Bytes f = file_of({{"IHDR", ihdr(2, 1, 8, 0)}, {"IDAT", idat}, {"IEND", {1, 2}}});
             return f;
         }()},
    };
    for (const Case& c : cases) {
        auto r = png::decode(c.file);
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        EXPECT_EQ(r->pixels[0], 0xFF0A0A0Au) << c.name;
        EXPECT_EQ(r->pixels[1], 0xFF141414u) << c.name;
    }
}

// Each side may be up to 32768 and the whole up to 2^28 pixels, which 32768 x 8192 meets exactly.
// An error from the zlib layer shows that the size was accepted.
TEST(PngDecode, SizeLimitsHoldAtTheEdge) {
    // Accepted sizes go on to the image data (none here) without allocating.
    EXPECT_EQ(error_of(simple(ihdr(32768, 8192, 8, 6), {})), "zlib: too short");
    // At 16 bits per sample the same number of pixels still passes, so the limit does not depend
    // on the bytes per pixel.
    EXPECT_EQ(error_of(simple(ihdr(8192, 32768, 16, 6), {})), "zlib: too short");
    EXPECT_EQ(error_of(simple(ihdr(32768, 8193, 8, 6), {})), "png: unsupported dimensions");
    // Far below the pixel limit, so this one is refused for its width alone.
    EXPECT_EQ(error_of(simple(ihdr(32769, 1, 8, 6), {})), "png: unsupported dimensions");
    // A tiny stream that claims the whole of an accepted size fails as too short.
    EXPECT_EQ(error_of(simple(ihdr(32768, 8192, 1, 0), {{"IDAT", z({0, 0})}})), "png: image data too short");
}

TEST(PngDecode, PixelRules) {
    struct Case {
        const char* name;
        Bytes file;
        // As 0xAARRGGBB with colours not multiplied by alpha: a pixel made transparent by a key
        // keeps its colour, as in 0x00010203.
        std::vector<uint32_t> want;
    };
    // The byte 0b00011011 holds the 2-bit samples 0, 1, 2, 3 from the high bits down. With two
    // palette entries and one tRNS byte, index 0 takes alpha 0x80, index 1 is opaque, and 2 and 3
    // fall past the palette. As grey the same samples scale by 85 to 00, 55, AA, FF, and the key 2
    // is compared before scaling. The 16-bit samples 0x1234 and 0x1235 both become 0x12, but just
    // the first matches the key. Nine 1-bit pixels need a second byte, whose last 7 bits are
    // padding.
    const Case cases[] = {
        {"palette index past the end is opaque black",
         simple(ihdr(4, 1, 2, 3), {{"PLTE", {10, 20, 30, 40, 50, 60}}, {"tRNS", {0x80}}, {"IDAT", z({0, 0b00011011})}}),
         {0x800A141E, 0xFF28323C, 0xFF000000, 0xFF000000}},
        {"grey 16 key matches all 16 bits",
         simple(ihdr(3, 1, 16, 0), {{"tRNS", {0x12, 0x34}}, {"IDAT", z({0, 0x12, 0x34, 0x12, 0x35, 0xAB, 0xCD})}}),
         {0x00121212, 0xFF121212, 0xFFABABAB}},
        {"grey 2-bit key at its own depth",
         simple(ihdr(4, 1, 2, 0), {{"tRNS", {0, 2}}, {"IDAT", z({0, 0b00011011})}}),
         {0xFF000000, 0xFF555555, 0x00AAAAAA, 0xFFFFFFFF}},
        {"rgb key needs all three",
         simple(ihdr(2, 1, 8, 2), {{"tRNS", {0, 1, 0, 2, 0, 3}}, {"IDAT", z({0, 1, 2, 3, 1, 2, 4})}}),
         {0x00010203, 0xFF010204}},
        {"short tRNS ignored",
         simple(ihdr(1, 1, 8, 2), {{"tRNS", {0, 1, 0, 2}}, {"IDAT", z({0, 0, 1, 2})}}), {0xFF000102}},
        {"tRNS ignored with alpha",
         simple(ihdr(1, 1, 8, 4), {{"tRNS", {0, 9}}, {"IDAT", z({0, 9, 0x40})}}), {0x40090909}},
        {"interlaced 1x1 has one pass",
         simple(ihdr(1, 1, 8, 6, 0, 0, 1), {{"IDAT", z({0, 1, 2, 3, 4})}}), {0x04010203}},
        {"1-bit grey",
         simple(ihdr(9, 1, 1, 0), {{"IDAT", z({0, 0b10100000, 0b10000000})}}),
         {0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF, 0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000, 0xFFFFFFFF}},
    };
    for (const Case& c : cases) {
        auto r = png::decode(c.file);
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        // Comparing whole vectors also catches a wrong number of pixels.
        EXPECT_EQ(std::vector<uint32_t>(r->pixels.begin(), r->pixels.end()), c.want) << c.name;
    }
}

// Passes without pixels are left out of the list, which matters because such a pass has no rows
// and so no filter bytes in the data.
TEST(PngDecode, Adam7PassSizes) {
    const auto sizes = [](uint64_t w, uint64_t h, bool i) {
        std::vector<std::pair<uint64_t, uint64_t>> out;
        for (const png::Adam7Pass& p : png::adam7_pass_sizes(w, h, i)) out.emplace_back(p.width, p.height);
        return out;
    };
    using V = std::vector<std::pair<uint64_t, uint64_t>>;
    EXPECT_EQ(sizes(1, 1, true), (V{{1, 1}}));
    // Without interlacing the whole picture is the one pass.
    EXPECT_EQ(sizes(5, 3, false), (V{{5, 3}}));
    EXPECT_EQ(sizes(8, 8, true), (V{{1, 1}, {1, 1}, {2, 1}, {2, 2}, {4, 2}, {4, 4}, {8, 4}}));
    // Passes 1, 4, 6 and 7 remain. Passes 2, 3 and 5 start at column 4, row 4 and row 2, outside a
    // 3x2 picture.
    EXPECT_EQ(sizes(3, 2, true), (V{{1, 1}, {1, 1}, {1, 1}, {3, 1}}));
}

// Filters add modulo 256: with Up, 250 + 40 = 290 gives 34. Left of the first pixel counts as
// zero, so Average starts with 1 + (0 + 10) / 2 = 6, and its fourth byte is 4 + (6 + 40) / 2 = 27,
// using the restored 6 and not the stored 1. For Paeth's fourth byte a = 11, b = 40, c = 10 give p
// = 41, nearest to b, hence 4 + 40 = 44.
TEST(PngDecode, UnfilterRow) {
    const Bytes prev = {10, 20, 30, 40, 50, 60};
    struct Case {
        uint8_t filter;
        Bytes row;
        Bytes want;
    };
    // Distance 3: a is 3 bytes to the left.
    const Case cases[] = {
        {0, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
        {1, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 5, 7, 9}},
        {2, {1, 2, 3, 250, 5, 6}, {11, 22, 33, 34, 55, 66}},
        {3, {1, 2, 3, 4, 5, 6}, {6, 12, 18, 27, 36, 45}},
        // Paeth: first pixel predicts b; then p = a + b - c chooses the nearest.
        {4, {1, 2, 3, 4, 5, 6}, {11, 22, 33, 44, 55, 66}},
    };
    for (const Case& c : cases) {
        // The row is restored in place, so the decoder gets a copy of the constant case.
        Bytes row = c.row;
        ASSERT_TRUE(png::unfilter_row(c.filter, row, prev, 3));
        EXPECT_EQ(row, c.want) << int(c.filter);
    }
    // 5 is the first number past the five defined filters.
    Bytes row = {1};
    EXPECT_EQ(png::unfilter_row(5, row, Bytes{0}, 1).error(), "png: bad filter type");
}

// Every file of PngSuite gives exactly the pixels that libpng gives.
TEST(PngDecode, PngSuiteMatchesLibpng) {
    size_t files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(test::data_path("png/pngsuite"))) {
        if (e.path().extension() != ".png") continue;
        const Bytes f = test::read_file(e.path());
        const auto ref = libpng_oracle::read(f);
        // Without a reference picture there is nothing to compare, so a file libpng refuses ends
        // the test.
        ASSERT_TRUE(ref) << e.path();
        auto ours = png::decode(f);
        ASSERT_TRUE(ours) << e.path() << ": " << ours.error();
        EXPECT_EQ(ours->width, ref->width);
        EXPECT_EQ(ours->height, ref->height);
        // Compared as a plain bool so that a failure prints the path and not two whole pictures.
        EXPECT_TRUE(ours->pixels == ref->pixels) << e.path();
        ++files;
    }
    // Keeps the test from passing on a missing or partial set of files.
    EXPECT_EQ(files, 60u);
}

// Rows are decompressed into the picture's own memory when they are narrower
// than its pixels; widths on both sides of where that starts, every filter,
// a row count of one and more, and the formats whose rows fit, all against
// libpng.
TEST(PngDecode, RowsDecompressedInThePictureMatchLibpng) {
    struct Format {
        uint8_t color, depth;
        // Bits of file data per pixel, before any expansion to 32 bits.
        uint32_t bits_per_pixel;
        Bytes extra_type;  // a PLTE or tRNS to put before the data
    };
    // All 256 entries, so that no 8-bit index falls past the end; 7 * 3 = 21 is odd, which makes
    // all the entries differ.
    Bytes palette(768);
    for (size_t i = 0; i < palette.size(); ++i) palette[i] = uint8_t(i * 7 + 3);
    // Each takes at most 3 bytes per pixel in the file against 4 in the picture. The second is RGB
    // with the colour 9, 9, 9 as its transparent key.
    const Format formats[] = {
        {2, 8, 24, {}}, {2, 8, 24, {0, 9, 0, 9, 0, 9}}, {0, 8, 8, {}}, {0, 16, 16, {}},
        {4, 8, 16, {}}, {3, 8, 8, palette},            {3, 1, 1, palette},
    };
    // A fixed seed and own generator give the same rows on each run; the top byte is used because
    // the low bits of such a generator repeat soonest.
    uint32_t seed = 12345;
    const auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return uint8_t(seed >> 24);
    };
    for (const Format& f : formats) {
        for (const uint32_t w : {1u, 33u, 34u, 35u, 64u, 301u}) {
            for (const uint32_t h : {1u, 2u, 7u}) {
                // Rows end on a whole byte: 33 pixels of 1 bit take (33 + 7) / 8 = 5 bytes.
                const size_t rb = (size_t{w} * f.bits_per_pixel + 7) / 8;
                Bytes rows;
                for (uint32_t y = 0; y < h; ++y) {
                    // Consecutive rows step through filters 0 to 4, so seven rows use all five;
                    // adding the width varies the filter of the first row, which has no row above
                    // it.
                    rows.push_back(uint8_t((y + w) % 5));
                    // Small values keep the key colour and palette indexes in play.
                    for (size_t i = 0; i < rb; ++i) rows.push_back(next() % (f.depth == 8 ? 16 : 256));
                }
                std::vector<Chunk> middle;
                // The palette has to come before the IDAT that uses it, so the data chunk is
                // pushed last.
                if (f.color == 3) middle.push_back({"PLTE", f.extra_type});
                if (f.color == 2 && !f.extra_type.empty()) middle.push_back({"tRNS", f.extra_type});
                middle.push_back({"IDAT", z(rows)});
                const Bytes file = simple(ihdr(w, h, f.depth, f.color), middle);
                const auto ref = libpng_oracle::read(file);
                ASSERT_TRUE(ref);
                auto ours = png::decode(file);
                ASSERT_TRUE(ours) << ours.error();
                EXPECT_TRUE(ours->pixels == ref->pixels)
                    << "colour " << int(f.color) << " depth " << int(f.depth) << " " << w << "x" << h;
            }
        }
    }
    // Failures found while restoring the rows still come out as failures.
    Bytes rows(3 * (1 + 3 * 64), 0);
    // A row is 193 bytes, so index 386 is the filter byte of the third row: the fault comes up
    // after two good rows.
    rows[2 * (1 + 3 * 64)] = 5;
    EXPECT_EQ(error_of(simple(ihdr(64, 3, 8, 2), {{"IDAT", z(rows)}})), "png: bad filter type");
    // One byte short of 579, with the bad filter still in place: the missing data is what must be
    // reported.
    rows.resize(rows.size() - 1);
    EXPECT_EQ(error_of(simple(ihdr(64, 3, 8, 2), {{"IDAT", z(rows)}})), "png: image data too short");
}

// Damaged files are refused with a text; the one whose damage is only in
// ancillary chunks that the decoder skips reads normally.
TEST(PngDecode, BrokenFilesFailCleanly) {
    // Files not named here are expected to fail with a bad chunk length, so a new sample that
    // fails in another way, or reads normally, needs an entry.
    const std::map<std::string, std::string> want = {
        {"bad_iCCP.png", "png: chunk checksum mismatch"},
        {"badadler.png", "zlib: checksum mismatch"},
        {"badcrc.png", "png: chunk checksum mismatch"},
        {"empty_ancillary_chunks.png", "ok"},
    };
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(test::data_path("png/broken"))) {
        if (e.path().extension() != ".png") continue;
        ++files;
        const std::string name = e.path().filename().string();
        auto r = png::decode(test::read_file(e.path()));
        const auto it = want.find(name);
        EXPECT_EQ(r ? "ok" : r.error(), it != want.end() ? it->second : "png: bad chunk length") << name;
    }
    // Guards against an empty or incomplete directory, and has to change when a sample is added or
    // removed.
    EXPECT_EQ(files, 23u);
}

}  // namespace
