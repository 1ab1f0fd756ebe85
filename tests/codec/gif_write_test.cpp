/*
 * Checks the GIF writer byte for byte against hand-written output, by walking its frame blocks,
 * and by letting giflib decode what it wrote. Frames go in through add_frame, which holds the
 * newest one back so that equal followers can lengthen its delay; a different frame or finish()
 * pushes it out, and finish() adds the trailer. Writer tests send the file through a temporary
 * directory and read it back once the writer is gone. The LZW encoder and the changed-rectangle
 * search are also called directly, with raw code streams wrapped into a one-frame file for giflib.
 */
#include "core/codec/gif_write.hpp"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <random>

#include "tests/codec/gif_oracle.hpp"
#include "tests/support/test_paths.hpp"

namespace {

using gif::GifWriter;
using Bytes = std::vector<uint8_t>;

// The head is 38 bytes: 13 of signature and screen descriptor for a 3 x 2 canvas, 6 for a
// two-entry global table (black, white), and 19 for the looping extension, whose count 0 means
// repeat forever. frames_of and blocks_of rely on that length.
const Bytes kHead = {'G', 'I', 'F', '8', '9', 'a', 0x03, 0x00, 0x02, 0x00, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF,
                     0xFF, 0xFF, 0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 0x03,
                     0x01, 0x00, 0x00, 0x00};

// The directory is declared before the path because members are initialised in that order and the
// path is built from it. bytes() sees only what has reached the disk, which is why tests keep the
// writer in an inner block that ends before they read.
struct Output {
    test::TempDir dir;
    std::filesystem::path path = dir.path() / "out.gif";
    gif::File open() { return gif::File(std::fopen(path.c_str(), "wb")); }
    Bytes bytes() const { return test::read_file(path); }
};

Image filled(uint32_t w, uint32_t h, uint32_t color) {
    Image img = Image::create(w, h);
    std::fill(img.pixels.begin(), img.pixels.end(), color);
    return img;
}

// The bytes after the head and before the trailer.
Bytes frames_of(const Bytes& file) {
    // 39 is the 38-byte head plus the trailer, the smallest finished file.
    EXPECT_GE(file.size(), 39u);
    EXPECT_EQ(file.back(), 0x3B);
    return Bytes(file.begin() + 38, file.end() - 1);
}

TEST(GifWrite, CreateChecksTheSizeAndFinishWritesHeadAndTrailer) {
    // Width and height are stored in 16 bits, so 65536 would wrap to 0; both sides are tried at 0
    // and just past the top.
    for (auto [w, h] : {std::pair{0u, 5u}, {5u, 0u}, {65536u, 1u}, {1u, 65536u}}) {
        Output out;
        auto r = GifWriter::create(out.open(), w, h);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "gif: size must be 1..=65535");
        // Opening with "wb" has already created the file, so an empty one shows that a refused
        // size writes no part of the head.
        EXPECT_TRUE(out.bytes().empty());
    }
    {
        Output out;
        EXPECT_TRUE(GifWriter::create(out.open(), 65535, 1).has_value());
    }
    Output out;
    {
        auto w = GifWriter::create(out.open(), 3, 2);
        ASSERT_TRUE(w.has_value());
        // Finishing with no frame added is valid and leaves just the head and the trailer.
        ASSERT_TRUE(w->finish().has_value());
    }
    Bytes want = kHead;
    want.push_back(0x3B);
    EXPECT_EQ(out.bytes(), want);
    EXPECT_EQ(gif::stream_head(3, 2), kHead);
}

TEST(GifWrite, FrameBlocksByteForByte) {
    const uint32_t a = 0xFF112233, b = 0xFF445566, c = 0xFF778899;
    Image first = Image::create(2, 2);
    first.pixels = {a, b, b, a};
    Image second = first;
    second.pixels[1] = c;
    Output out;
    {
        auto w = GifWriter::create(out.open(), 2, 2);
        ASSERT_TRUE(w.has_value());
        ASSERT_TRUE(w->add_frame(first, 0x1234).has_value());
        ASSERT_TRUE(w->add_frame(second, 7).has_value());
        // write_frame goes straight to the file, past the frame that add_frame is still holding.
        // So the delays come out as 0x1234, 9, 7: `second` is written here as a change against
        // `first`, and the pending copy follows at finish() with nothing left to change.
        ASSERT_TRUE(w->write_frame(second, 9).has_value());  // nothing changed since
        ASSERT_TRUE(w->finish().has_value());
    }
    // Flags 0x05 mean disposal 1 (leave the frame in place) plus a transparent index, which is T.
    // The first LZW data, 44 02 05, reads from the lowest bit up as clear (4), 0, 1, 1 in 3 bits
    // each, then 0 and end (5) in 4 bits, because code 8 has been taken by then. The one-pixel
    // frames hold 4, 0, 5; in the last one index 0 is itself the transparent index, so nothing is
    // drawn.
    const Bytes want = {
        // whole canvas, two colours: T = 2, a 4-entry table, minimum code size 2
        0x21, 0xF9, 0x04, 0x05, 0x34, 0x12, 0x02, 0x00, 0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0x81,
        0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0, 0, 0, 0, 0, 0, 0x02, 0x03, 0x44, 0x02, 0x05, 0x00,
        // one changed pixel at (1, 0): T = 1, a 2-entry table
        0x21, 0xF9, 0x04, 0x05, 0x09, 0x00, 0x01, 0x00, 0x2C, 1, 0, 0, 0, 1, 0, 1, 0, 0x80,
        0x77, 0x88, 0x99, 0, 0, 0, 0x02, 0x02, 0x44, 0x01, 0x00,
        // pending `second` again: nothing changed, the top-left pixel, T = 0
        0x21, 0xF9, 0x04, 0x05, 0x07, 0x00, 0x00, 0x00, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x80,
        0, 0, 0, 0, 0, 0, 0x02, 0x02, 0x44, 0x01, 0x00,
    };
    const Bytes file = out.bytes();
    Bytes head = kHead;
    head[6] = 2;  // a 2 x 2 canvas
    ASSERT_EQ(Bytes(file.begin(), file.begin() + 38), head);
    EXPECT_EQ(frames_of(file), want);
}

// Parses the frame blocks of our own files.
struct Block {
    // In hundredths of a second, the unit GIF stores.
    uint16_t delay;
    uint8_t t;
    uint16_t x, y, w, h;
    uint8_t packed;
    uint8_t min_code;
};
// Works only for files laid out as our writer does it: a 38-byte head, then for each frame a
// control block, an image descriptor, a local table and the LZW data. The walk stops at the first
// byte that is not 0x21, normally the trailer, so a file without one must get it appended first.
std::vector<Block> blocks_of(const Bytes& file) {
    std::vector<Block> out;
    size_t p = 38;
    while (p < file.size() && file[p] == 0x21) {
        Block b{};
        b.delay = static_cast<uint16_t>(file[p + 4] | file[p + 5] << 8);
        b.t = file[p + 6];
        // The control block is 8 bytes long, so p now stands on the image separator.
        p += 8;
        EXPECT_EQ(file[p], 0x2C);
        b.x = static_cast<uint16_t>(file[p + 1] | file[p + 2] << 8);
        b.y = static_cast<uint16_t>(file[p + 3] | file[p + 4] << 8);
        b.w = static_cast<uint16_t>(file[p + 5] | file[p + 6] << 8);
        b.h = static_cast<uint16_t>(file[p + 7] | file[p + 8] << 8);
        b.packed = file[p + 9];
        // The descriptor takes 10 bytes and the low three bits n of its packed byte give 2 << n
        // table entries: 0x81 means 4 entries, 12 bytes.
        p += 10 + 3 * (size_t{2} << (b.packed & 7));
        b.min_code = file[p++];
        while (file[p] != 0) {
            // A length below 255 must be followed by the zero terminator, so data is packed into
            // full sub-blocks.
            EXPECT_TRUE(file[p] == 255 || file[p + 1 + file[p]] == 0) << "only the last sub-block may be short";
            p += 1 + file[p];
        }
        ++p;
        out.push_back(b);
    }
    // Exactly one byte, the trailer, may remain after the last frame.
    EXPECT_EQ(p + 1, file.size());
    return out;
}

TEST(GifWrite, EqualFramesMergeWithTheirDelaysAdded) {
    struct Case {
        std::vector<uint16_t> delays;
        uint16_t merged;
    };
    // The sum stops at the top of the 16-bit field instead of wrapping: 65000 + 1000 gives 65535,
    // not 464.
    for (const Case& c : {Case{{10, 20}, 30}, Case{{65000, 1000}, 65535}, Case{{1, 2, 3, 4}, 10}}) {
        Output out;
        {
            auto w = GifWriter::create(out.open(), 4, 4);
            ASSERT_TRUE(w.has_value());
            for (uint16_t d : c.delays) ASSERT_TRUE(w->add_frame(filled(4, 4, 0xFF00FF00), d).has_value());
            // A differing frame ends the run, so the merged one is written with its total delay
            // and the new delay must stay apart.
            ASSERT_TRUE(w->add_frame(filled(4, 4, 0xFFFF0000), 5).has_value());
            ASSERT_TRUE(w->finish().has_value());
        }
        const auto blocks = blocks_of(out.bytes());
        ASSERT_EQ(blocks.size(), 2u);
        EXPECT_EQ(blocks[0].delay, c.merged);
        EXPECT_EQ(blocks[1].delay, 5);
        // The first frame covers the canvas, has no transparent pixel, yet sets T.
        EXPECT_EQ(blocks[0].t, 1);
        EXPECT_EQ(blocks[0].w, 4);
        EXPECT_EQ(blocks[0].h, 4);
    }
}

TEST(GifWrite, TableSizeFollowsTheColourCount) {
    struct Case {
        uint32_t colours;
        uint8_t packed, min_code;
    };
    // The table needs room for the colours plus the transparent index T, rounded up to a power of
    // two. 3 colours and T fill 4 entries (0x81), while 4 colours and T need 8 (0x82). The minimum
    // code size is the number of index bits but at least 2, hence 2 even for the two-entry table.
    for (const Case c : {Case{1, 0x80, 2}, Case{2, 0x81, 2}, Case{3, 0x81, 2}, Case{4, 0x82, 3}, Case{127, 0x86, 7},
                         Case{128, 0x87, 8}, Case{255, 0x87, 8}}) {
        SCOPED_TRACE(c.colours);
        Output out;
        Image img = Image::create(16, 16);
        // The 256 pixels use every colour at least once. The largest product, 254 * 0x010203 =
        // 0xFFFEFA, still fits in 24 bits, so colours stay distinct and alpha stays 0xFF.
        for (uint32_t i = 0; i < 256; ++i) img.pixels[i] = 0xFF000000u | (i % c.colours) * 0x010203u;
        {
            auto w = GifWriter::create(out.open(), 16, 16);
            ASSERT_TRUE(w->add_frame(img, 1).has_value());
            ASSERT_TRUE(w->finish().has_value());
        }
        const auto blocks = blocks_of(out.bytes());
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks[0].t, c.colours);
        EXPECT_EQ(blocks[0].packed, c.packed);
        EXPECT_EQ(blocks[0].min_code, c.min_code);
    }
}

TEST(GifWrite, WrongFrameSizeFailsAndKeepsThePendingFrame) {
    Output out;
    {
        auto w = GifWriter::create(out.open(), 4, 3);
        ASSERT_TRUE(w->add_frame(filled(4, 3, 0xFF0000FF), 42).has_value());
        for (auto [fw, fh] : {std::pair{3u, 3u}, {4u, 2u}, {5u, 3u}}) {
            // The colour equals the pending frame's, so a size check made too late would show up
            // as a longer delay.
            auto r = w->add_frame(filled(fw, fh, 0xFF0000FF), 1);
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), "gif: frame size differs from canvas");
        }
        // Here the declared 4 x 3 size is right but only 11 pixels are present, so the pixel count
        // has to be checked as well.
        Image lying = filled(4, 3, 0xFF0000FF);
        lying.pixels.pop_back();
        EXPECT_FALSE(w->add_frame(lying, 1).has_value());
        ASSERT_TRUE(w->finish().has_value());
    }
    const auto blocks = blocks_of(out.bytes());
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].delay, 42);  // nothing merged into it
}

TEST(GifWrite, CloseWithoutFinishDropsThePendingFrameAndTrailer) {
    Output out;
    {
        auto w = GifWriter::create(out.open(), 2, 2);
        ASSERT_TRUE(w->add_frame(filled(2, 2, 0xFF000000), 1).has_value());
        // This frame pushes the first one out to the file and becomes the pending one that close()
        // drops.
        ASSERT_TRUE(w->add_frame(filled(2, 2, 0xFFFFFFFF), 1).has_value());
        w->close();
    }
    const Bytes file = out.bytes();
    ASSERT_GT(file.size(), 38u);
    EXPECT_NE(file.back(), 0x3B);
    // blocks_of expects a trailer, so one is added to count the single frame that was written.
    Bytes with_trailer = file;
    with_trailer.push_back(0x3B);
    EXPECT_EQ(blocks_of(with_trailer).size(), 1u);
}

TEST(GifWrite, WriteErrorsAreReported) {
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (full == nullptr) GTEST_SKIP() << "no /dev/full";
    auto w = GifWriter::create(gif::File(full), 64, 64);
    // Creation succeeds although the device takes no data: the head is still in the buffer, and
    // the error appears only when the buffer is flushed.
    ASSERT_TRUE(w.has_value());
    std::mt19937 rng(5);
    Result<void> r;
    // Noise does not compress: a few frames overflow the 8 KiB buffer.
    for (int i = 0; i < 8 && r; ++i) {
        Image img = Image::create(64, 64);
        for (auto& p : img.pixels) p = 0xFF000000u | (rng() % 200) * 0x010101u;
        r = w->add_frame(img, 1);
    }
    // If the buffer never overflowed in the loop, finishing has to flush it and report the
    // failure.
    if (r) r = w->finish();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "gif: write failed");
}

// A one-frame file around raw LZW data, for giflib to decode.
Bytes wrap_lzw(const Bytes& lzw, uint32_t min_code, uint32_t w, uint32_t h) {
    // There is no control block, so no index is transparent and each one gets drawn.
    Bytes f = gif::stream_head(static_cast<uint16_t>(w), static_cast<uint16_t>(h));
    f.insert(f.end(), {0x2C, 0, 0, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), 0x87});
    // The grey table maps index i to colour (i, i, i), so the low byte of a decoded pixel is the
    // index itself.
    for (int i = 0; i < 256; ++i) f.insert(f.end(), {uint8_t(i), uint8_t(i), uint8_t(i)});
    f.push_back(static_cast<uint8_t>(min_code));
    for (size_t i = 0; i < lzw.size(); i += 255) {
        const size_t n = std::min<size_t>(255, lzw.size() - i);
        f.push_back(static_cast<uint8_t>(n));
        f.insert(f.end(), lzw.begin() + static_cast<long>(i), lzw.begin() + static_cast<long>(i + n));
    }
    f.push_back(0);
    f.push_back(0x3B);
    return f;
}

TEST(GifWrite, LzwStreamsDecodeWithGiflib) {
    std::mt19937 rng(11);
    for (uint32_t c = 2; c <= 8; ++c) {
        // Noise fills the code table quickly and forces clears at the larger code sizes. Runs make
        // the encoder use a code right after defining it, before the decoder has completed that
        // entry. A single index gives the shortest stream.
        for (const char* kind : {"noise", "runs", "single"}) {
            SCOPED_TRACE(std::to_string(c) + " " + kind);
            const uint32_t w = 256, h = std::string(kind) == "single" ? 1 : 300;
            Bytes idx(size_t{w} * h);
            if (std::string(kind) == "single") idx.resize(1);
            for (size_t i = 0; i < idx.size(); ++i) {
                const uint32_t v = std::string(kind) == "noise" ? rng() : static_cast<uint32_t>(i / 37 + i / 1000);
                // The mask keeps indices below 1 << c, which is the clear code.
                idx[i] = static_cast<uint8_t>(v & ((1u << c) - 1));
            }
            // The single index is wrapped as a 1 x 1 image, the others as 256 x 300.
            const Bytes file = wrap_lzw(gif::lzw_encode(idx, c), c, static_cast<uint32_t>(idx.size() < w ? idx.size() : w),
                                        static_cast<uint32_t>(idx.size() < w ? 1 : h));
            const auto frames = gif_oracle::decode(file);
            ASSERT_TRUE(frames.has_value());
            ASSERT_EQ(frames->size(), 1u);
            const Image& img = (*frames)[0].image;
            ASSERT_EQ(img.pixels.size(), idx.size());
            for (size_t i = 0; i < idx.size(); ++i) ASSERT_EQ(img.pixels[i] & 0xFF, idx[i]) << i;
        }
    }
}

TEST(GifWrite, ClearCodeComesWhenTheTableIsFull) {
    // Every byte pair is new: each step writes a code and takes the next free
    // one. With odd steps d, s -> s + d visits all 256 values, so the pairs
    // (s, s + d) never repeat.
    Bytes idx = {0};
    // 256 equal steps add up to 0 modulo 256, so each d starts from 0 again. The 20 values of d
    // give 5120 pairs, more than the 3838 codes needed to fill the table.
    for (uint32_t d = 1; d < 40; d += 2)
        for (int i = 0; i < 256; ++i) idx.push_back(static_cast<uint8_t>(idx.back() + d));
    const Bytes lzw = gif::lzw_encode(idx, 8);
    // clear (9 bits); 255 codes of 9 bits, 512 of 10, 1024 of 11, 2047 of 12
    // take codes 258..4095; one more code of 12 bits, then the clear code.
    const size_t at = 9 + 255 * 9 + 512 * 10 + 1024 * 11 + 2047 * 12 + 12;
    // GIF packs codes from the lowest bit of each byte up, and a code may run across bytes.
    auto code_at = [&](size_t bit, uint32_t width) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < width; ++i) v |= ((lzw[(bit + i) / 8] >> ((bit + i) % 8)) & 1u) << i;
        return v;
    };
    EXPECT_EQ(code_at(0, 9), 256u);
    EXPECT_EQ(code_at(at, 12), 256u);
    EXPECT_NE(code_at(at - 12, 12), 256u);
    // After the clear the width is back to 9.
    EXPECT_EQ(code_at(at + 12, 9), idx[3839]);
    const auto frames = gif_oracle::decode(wrap_lzw(lzw, 8, static_cast<uint32_t>(idx.size()), 1));
    ASSERT_TRUE(frames.has_value());
    for (size_t i = 0; i < idx.size(); ++i) ASSERT_EQ((*frames)[0].image.pixels[i] & 0xFF, idx[i]);
}

// Frames of a small screen recording: a fixed backdrop, a sprite moving over
// it, a few repeats; at most `colours` colours in every frame.
std::vector<std::pair<Image, uint16_t>> recording(uint32_t w, uint32_t h, uint32_t colours, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint32_t> pal(colours);
    for (auto& c : pal) c = 0xFF000000u | (rng() & 0xFFFFFF);
    // The backdrop uses palette entries 0 to colours / 2 and the sprite entries from colours / 2
    // up. With at most 255 colours a frame needs no reduction, so decoded frames can be compared
    // exactly.
    Image back = Image::create(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) back.pixels[y * w + x] = pal[((x / 5) * 7 + (y / 3) * 3) % (colours / 2 + 1)];
    std::vector<std::pair<Image, uint16_t>> out;
    for (uint32_t f = 0; f < 24; ++f) {
        // Starting from the clean backdrop means the writer must also restore what the sprite
        // covered in the frame before.
        Image img = back;
        // The moduli keep the 8 x 6 sprite wholly inside the canvas.
        const uint32_t sx = (f * 7) % (w - 8), sy = (f * 3) % (h - 6);
        for (uint32_t y = 0; y < 6; ++y)
            for (uint32_t x = 0; x < 8; ++x) img.pixels[(sy + y) * w + sx + x] = pal[colours / 2 + (x + y + f) % (colours - colours / 2)];
        // Away from the sprite, this stretches the changed rectangle over pixels that did not
        // change.
        if (f % 5 == 4) img.pixels[rng() % (w * h)] = pal[rng() % colours];  // a lone pixel
        const uint16_t delay = static_cast<uint16_t>(2 + f % 4);
        out.emplace_back(img, delay);
        if (f % 6 == 2) out.emplace_back(img, 3);  // repeated: merged
    }
    return out;
}

TEST(GifWrite, GiflibRebuildsEveryFrame) {
    for (const uint32_t colours : {2u, 16u, 200u, 255u}) {
        SCOPED_TRACE(colours);
        const auto frames = recording(61, 37, colours, colours);
        Output out;
        {
            auto w = GifWriter::create(out.open(), 61, 37);
            for (const auto& [img, delay] : frames) ASSERT_TRUE(w->add_frame(img, delay).has_value());
            ASSERT_TRUE(w->finish().has_value());
        }
        // Consecutive equal frames are one frame with the delays added.
        std::vector<std::pair<Image, uint16_t>> want;
        // Expected frames are merged the way the writer does it, but without the upper limit: all
        // delays together come to only 96.
        for (const auto& [img, delay] : frames) {
            if (!want.empty() && want.back().first == img) want.back().second = static_cast<uint16_t>(want.back().second + delay);
            else want.emplace_back(img, delay);
        }
        const auto got = gif_oracle::decode(out.bytes());
        ASSERT_TRUE(got.has_value());
        ASSERT_EQ(got->size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ((*got)[i].delay, want[i].second);
            EXPECT_TRUE((*got)[i].image == want[i].first);
        }
    }
}

TEST(GifWrite, ManyColoursAreReducedAndStillReadable) {
    std::mt19937 rng(3);
    Output out;
    Image a = Image::create(40, 40), b;
    for (auto& p : a.pixels) p = 0xFF000000u | (rng() & 0xFFFFFF);
    b = a;
    // Pixels 600 to 999 are rows 15 to 24 of the 40-wide image.
    for (uint32_t i = 0; i < 400; ++i) b.pixels[i + 600] = 0xFF000000u | (rng() & 0xFFFFFF);
    {
        auto w = GifWriter::create(out.open(), 40, 40);
        ASSERT_TRUE(w->add_frame(a, 1).has_value());
        ASSERT_TRUE(w->add_frame(b, 1).has_value());
        ASSERT_TRUE(w->finish().has_value());
    }
    const auto got = gif_oracle::decode(out.bytes());
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->size(), 2u);
    const auto blocks = blocks_of(out.bytes());
    // The change is found between the frames as given. The first frame's noise cannot survive a
    // table of at most 256 entries, so comparing with the reduced colours would have found
    // differences from the top rows on.
    EXPECT_EQ(blocks[1].y, 15);  // the changed rows only
    EXPECT_EQ(blocks[1].h, 10);
    // Pixels outside the change are untouched by the second frame.
    for (uint32_t i = 0; i < 600; ++i) EXPECT_EQ((*got)[1].image.pixels[i], (*got)[0].image.pixels[i]);
}

TEST(GifWrite, ChangedRect) {
    const Image prev = filled(10, 8, 0xFF000000);
    struct Case {
        std::vector<std::pair<uint32_t, uint32_t>> changes;
        std::optional<gif::PixelRect> rect;
    };
    // The rectangle's right and bottom ends are exclusive: a change at (3, 4) alone gives 3, 4, 4,
    // 5. The last case takes its left, top, right and bottom from different points: x 2 to 7 and y
    // 1 to 5 become 2, 1, 8, 6.
    const Case cases[] = {
        {{}, std::nullopt},
        {{{3, 4}}, gif::PixelRect{3, 4, 4, 5}},
        {{{9, 0}, {0, 7}}, gif::PixelRect{0, 0, 10, 8}},
        {{{5, 1}, {2, 3}, {7, 5}}, gif::PixelRect{2, 1, 8, 6}},
    };
    for (const Case& c : cases) {
        Image next = prev;
        for (auto [x, y] : c.changes) next.set(x, y, 0xFF010101);
        EXPECT_EQ(gif::changed_rect(prev, next.pixels), c.rect);
    }
    // Alpha alone counts as a change.
    Image alpha = prev;
    // The colour bits stay black as before; only alpha drops from 0xFF to 0.
    alpha.set(6, 6, 0x00000000);
    EXPECT_EQ(gif::changed_rect(prev, alpha.pixels), (gif::PixelRect{6, 6, 7, 7}));
}

}  // namespace
