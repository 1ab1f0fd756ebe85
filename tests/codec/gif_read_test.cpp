#include "core/codec/gif_read.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include <fstream>
#include <string>

#include "core/codec/gif_write.hpp"
#include "tests/codec/gif_oracle.hpp"
#include "tests/support/test_paths.hpp"

namespace {

namespace fs = std::filesystem;

using gif_read::GifFrame;
using gif_read::GifReader;

std::vector<GifFrame> read_all(std::vector<uint8_t> bytes) {
    std::vector<GifFrame> frames;
    std::optional<GifReader> r = GifReader::open(std::move(bytes));
    if (!r) return frames;
    while (std::optional<GifFrame> f = r->next_frame()) frames.push_back(std::move(*f));
    EXPECT_FALSE(r->next_frame().has_value());  // stays ended
    return frames;
}

// Compares our composed frames with giflib's plus the reference compositor.
void expect_matches_giflib(const std::vector<uint8_t>& bytes) {
    const auto expected = gif_oracle::decode(bytes);
    ASSERT_TRUE(expected.has_value());
    const std::vector<GifFrame> got = read_all(bytes);
    ASSERT_EQ(got.size(), expected->size());
    uint32_t start = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].delay, (*expected)[i].delay);
        EXPECT_EQ(got[i].start_ms, start);
        start += got[i].delay * 10u;
        ASSERT_EQ(got[i].image.width, (*expected)[i].image.width);
        ASSERT_EQ(got[i].image.height, (*expected)[i].image.height);
        EXPECT_TRUE(got[i].image == (*expected)[i].image);
    }
}

TEST(GifRead, PublicFilesMatchGiflibFrameByFrame) {
    for (const char* name : {"fire", "gifgrid", "porsche", "solid2", "treescap", "treescap-interlaced", "wedge",
                             "welcome2", "x-trans"}) {
        SCOPED_TRACE(name);
        expect_matches_giflib(test::read_file(test::data_path(std::string("gif/") + name + ".gif")));
    }
}

// NAME.rgb is giflib's gif2rgb output: the screen after the last image, every
// index in its palette colour (transparent ones included), so it is compared
// with our last frame where that frame is opaque.
TEST(GifRead, LastFrameMatchesTheDecodedSamples) {
    for (const char* name : {"fire", "gifgrid", "porsche", "treescap", "treescap-interlaced", "welcome2", "x-trans"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> rgb = test::read_file(test::data_path(std::string("gif/") + name + ".rgb"));
        const auto frames = read_all(test::read_file(test::data_path(std::string("gif/") + name + ".gif")));
        ASSERT_FALSE(frames.empty());
        const GifFrame* f = &frames.back();
        ASSERT_EQ(rgb.size(), f->image.pixels.size() * 3);
        size_t opaque = 0;
        for (size_t i = 0; i < f->image.pixels.size(); ++i) {
            const uint32_t p = f->image.pixels[i];
            if ((p >> 24) == 0) continue;  // a transparent index: gif2rgb shows its colour
            ++opaque;
            const uint32_t want = 0xFF000000u | uint32_t{rgb[3 * i]} << 16 | uint32_t{rgb[3 * i + 1]} << 8 | rgb[3 * i + 2];
            ASSERT_EQ(p, want) << "pixel " << i;
        }
        EXPECT_GT(opaque, 500u);
    }
}

TEST(GifRead, InterlacedAndPlainVersionsAgree) {
    const auto a = read_all(test::read_file(test::data_path("gif/treescap.gif")));
    const auto b = read_all(test::read_file(test::data_path("gif/treescap-interlaced.gif")));
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_TRUE(a[0].image == b[0].image);
}

// Files written by giflib for the cases our own writer never produces.
TEST(GifRead, DisposalTransparencyInterlaceAndLocalTablesMatchGiflib) {
    const std::vector<uint32_t> global = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    auto solid = [](uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint8_t index) {
        gif_oracle::SourceFrame f;
        f.x = x, f.y = y, f.w = w, f.h = h;
        f.indices.assign(size_t{w} * h, index);
        return f;
    };
    auto pattern = [](uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t mod) {
        gif_oracle::SourceFrame f;
        f.x = x, f.y = y, f.w = w, f.h = h;
        for (uint32_t i = 0; i < w * h; ++i) f.indices.push_back(static_cast<uint8_t>((i * 7 + i / w) % mod));
        return f;
    };
    std::vector<gif_oracle::SourceFrame> frames;
    frames.push_back(solid(0, 0, 40, 30, 1));
    frames.push_back(solid(10, 10, 5, 5, 2));
    frames.back().disposal = 2;  // cleared to transparent before the next frame
    frames.back().delay = 7;
    frames.push_back(pattern(0, 0, 40, 30, 4));
    frames.back().transparent = 0;  // index 0 keeps what is under it
    frames.back().disposal = 3;     // the next frame starts from the canvas before this one
    frames.push_back(pattern(3, 4, 20, 13, 6));
    frames.back().colors = {0x112233, 0x445566, 0x778899, 0xAABBCC, 0xDDEEFF, 0x010203};
    frames.back().interlaced = true;
    frames.back().delay = 3;
    frames.push_back(pattern(30, 20, 20, 20, 5));  // runs past the screen; index 4 has no colour
    frames.back().interlaced = true;
    frames.push_back(pattern(0, 0, 1, 1, 1));
    const std::vector<uint8_t> bytes = gif_oracle::encode(40, 30, global, frames);
    ASSERT_FALSE(bytes.empty());
    expect_matches_giflib(bytes);

    // The cases spelled out: the square of frame 1 is cleared before frame 2.
    const auto got = read_all(bytes);
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[1].image.get(12, 12), 0xFF00FF00u);
    EXPECT_EQ(got[1].image.get(9, 9), 0xFFFF0000u);
    for (uint32_t y = 10; y < 15; ++y)
        for (uint32_t x = 10; x < 15; ++x) {
            const uint32_t i = y * 40 + x;
            if ((i * 7 + i / 40) % 4 == 0) {
                EXPECT_EQ(got[2].image.get(x, y), 0u);
            }
        }
    // Disposal 3: outside frame 3, the canvas is back to what frame 2 was drawn on.
    EXPECT_EQ(got[2].image.get(30, 25), 0xFF0000FFu);
    EXPECT_EQ(got[3].image.get(30, 25), 0xFFFF0000u);
}

std::vector<uint8_t> header(uint32_t w, uint32_t h, uint8_t packed = 0) {
    return {'G', 'I', 'F', '8', '9', 'a', static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(h),
            static_cast<uint8_t>(h >> 8), packed, 0, 0};
}

TEST(GifRead, OpenRefusesBadHeaders) {
    std::vector<uint8_t> short_file = header(4, 4);
    short_file.pop_back();
    std::vector<uint8_t> bad_sig = header(4, 4);
    bad_sig[4] = '8';
    std::vector<uint8_t> gif87 = header(4, 4);
    gif87[4] = '7';
    std::vector<uint8_t> table_cut = header(4, 4, 0x81);  // needs 12 bytes of table
    table_cut.resize(13 + 11);
    std::vector<uint8_t> table_ok = table_cut;
    table_ok.push_back(0);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool opens;
    };
    const Case cases[] = {
        {"12 bytes", short_file, false},       {"GIF88a", bad_sig, false},
        {"GIF87a", gif87, true},               {"0 wide", header(0, 4), false},
        {"0 high", header(4, 0), false},       {"global table cut", table_cut, false},
        {"global table whole", table_ok, true}, {"16385 x 16384", header(16385, 16384), false},
        {"65535 x 65535", header(65535, 65535), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(GifReader::open(c.bytes).has_value(), c.opens);
    }
}

// A file with one frame block appended per call, LZW from our encoder.
struct Builder {
    std::vector<uint8_t> bytes;
    Builder(uint32_t w, uint32_t h, const std::vector<uint32_t>& global) {
        uint8_t n = 0;
        while ((2u << n) < global.size()) ++n;
        bytes = header(w, h, global.empty() ? 0 : static_cast<uint8_t>(0x80 | n));
        for (uint32_t i = 0; i < (global.empty() ? 0u : 2u << n); ++i) {
            const uint32_t c = i < global.size() ? global[i] : 0;
            bytes.insert(bytes.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
        }
    }
    void control(uint16_t delay, int transparent, int disposal = 0) {
        bytes.insert(bytes.end(), {0x21, 0xF9, 0x04,
                                   static_cast<uint8_t>((disposal << 2) | (transparent >= 0 ? 1 : 0)),
                                   static_cast<uint8_t>(delay), static_cast<uint8_t>(delay >> 8),
                                   static_cast<uint8_t>(transparent >= 0 ? transparent : 0), 0x00});
    }
    void image(uint32_t x, uint32_t y, uint32_t w, uint32_t h, const std::vector<uint8_t>& indices,
               uint32_t min_code = 2, size_t keep_lzw = SIZE_MAX) {
        bytes.insert(bytes.end(), {0x2C, uint8_t(x), uint8_t(x >> 8), uint8_t(y), uint8_t(y >> 8), uint8_t(w),
                                   uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), 0x00});
        bytes.push_back(static_cast<uint8_t>(min_code));
        std::vector<uint8_t> lzw = gif::lzw_encode(indices, min_code);
        if (lzw.size() > keep_lzw) lzw.resize(keep_lzw);
        for (size_t i = 0; i < lzw.size(); i += 255) {
            const size_t n = std::min<size_t>(255, lzw.size() - i);
            bytes.push_back(static_cast<uint8_t>(n));
            bytes.insert(bytes.end(), lzw.begin() + static_cast<long>(i), lzw.begin() + static_cast<long>(i + n));
        }
        bytes.push_back(0);
    }
};

TEST(GifRead, ClipsToTheScreenAndSkipsIndicesWithoutColour) {
    Builder b(4, 3, {0xFF0000, 0x00FF00, 0x0000FF});  // 3 colours in a 4-entry table
    // A 3 x 3 frame at (2, 1): only columns 2..3 and rows 1..2 are on the screen.
    b.image(2, 1, 3, 3, {0, 1, 2, 3, 3, 1, 0, 0, 0});
    b.bytes.push_back(0x3B);
    const auto frames = read_all(b.bytes);
    ASSERT_EQ(frames.size(), 1u);
    const Image& img = frames[0].image;
    // Index 3 is the table's padding entry: black, but drawn.
    const uint32_t want[3][4] = {{0, 0, 0, 0}, {0, 0, 0xFFFF0000, 0xFF00FF00}, {0, 0, 0xFF000000, 0xFF000000}};
    for (uint32_t y = 0; y < 3; ++y) {
        for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(img.get(x, y), want[y][x]) << x << "," << y;
    }
    expect_matches_giflib(b.bytes);

    // An index at or past the table's size draws nothing.
    Builder c(2, 1, {0xFF0000, 0x00FF00});
    c.image(0, 0, 2, 1, {2, 1}, 2);
    const auto g = read_all(c.bytes);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].image.get(0, 0), 0u);
    EXPECT_EQ(g[0].image.get(1, 0), 0xFF00FF00u);
}

TEST(GifRead, TruncatedFilesGiveTheirCompleteFrames) {
    Builder b(8, 8, {0x000000, 0xFFFFFF});
    std::vector<uint8_t> ones(64, 1), zeros(64, 0);
    b.control(5, -1);
    b.image(0, 0, 8, 8, ones);
    b.control(6, -1);
    b.image(0, 0, 8, 8, zeros);
    const size_t two_frames = b.bytes.size();
    b.control(7, -1);
    b.image(0, 0, 8, 8, ones);
    const std::vector<uint8_t> full = b.bytes;  // no trailer
    EXPECT_EQ(read_all(full).size(), 3u);
    for (size_t cut = two_frames; cut < full.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(read_all(std::vector<uint8_t>(full.begin(), full.begin() + static_cast<long>(cut))).size(), 2u);
    }
    // An unknown block byte ends the frames.
    std::vector<uint8_t> junk(full.begin(), full.begin() + static_cast<long>(two_frames));
    junk.push_back(0x99);
    junk.insert(junk.end(), full.begin() + static_cast<long>(two_frames), full.end());
    EXPECT_EQ(read_all(junk).size(), 2u);
}

TEST(GifRead, ShortLzwDataKeepsTheRestOfTheCanvas) {
    Builder b(16, 4, {0x000000, 0xFF0000, 0x0000FF, 0x00FF00});
    std::vector<uint8_t> first(64, 1), second(64);
    for (size_t i = 0; i < 64; ++i) second[i] = static_cast<uint8_t>(i % 2 + 2);
    b.image(0, 0, 16, 4, first);
    b.image(0, 0, 16, 4, second, 2, 6);  // six bytes of LZW: a few pixels only
    const auto frames = read_all(b.bytes);
    ASSERT_EQ(frames.size(), 2u);
    const Image& img = frames[1].image;
    size_t drawn = 0;
    while (drawn < 64 && img.pixels[drawn] != 0xFFFF0000u) ++drawn;
    EXPECT_GT(drawn, 0u);
    EXPECT_LT(drawn, 64u);
    for (size_t i = 0; i < drawn; ++i) EXPECT_EQ(img.pixels[i], i % 2 ? 0xFF00FF00u : 0xFF0000FFu) << i;
    for (size_t i = drawn; i < 64; ++i) EXPECT_EQ(img.pixels[i], 0xFFFF0000u) << i;
}

TEST(GifRead, HugeFrameOnASmallScreen) {
    // 65535 x 65535 indices asked for; decoding stops once nothing more can
    // reach the 4 x 4 screen, so the frame costs no more than the screen.
    Builder b(4, 4, {0x000000, 0xFFFFFF});
    std::vector<uint8_t> run(200000, 1);
    b.image(0, 0, 65535, 65535, run);
    b.image(2, 2, 65535, 65535, std::vector<uint8_t>(300000, 0));
    const auto frames = read_all(b.bytes);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].image.get(3, 3), 0xFFFFFFFFu);
    EXPECT_EQ(frames[1].image.get(1, 1), 0xFFFFFFFFu);
    EXPECT_EQ(frames[1].image.get(2, 3), 0xFF000000u);
}

// A screen larger than its file could ever fill is refused at open: a few
// bytes must not make every frame (and every copy of one) cost 1 GiB. Up to
// 4096 x 4096 any file opens; past that it needs a byte per 4096 pixels, and
// no side may pass the limit every picture reader keeps.
TEST(GifRead, ScreensBeyondWhatTheirDataFillsAreRefused) {
    auto file = [](uint32_t w, uint32_t h, size_t size) {
        Builder b(w, h, {0x000000, 0xFFFFFF});
        b.image(0, 0, 1, 1, {1});
        b.bytes.push_back(0x3B);
        if (b.bytes.size() < size) b.bytes.resize(size, 0);  // after the trailer: counted, never read
        return b.bytes;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool opens;
    };
    const Case cases[] = {
        {"16384 x 16384 in a few bytes", file(16384, 16384, 0), false},
        {"4096 x 4096 in a few bytes", file(4096, 4096, 0), true},
        {"4097 x 4096 in a few bytes", file(4097, 4096, 0), false},
        {"8192 x 8192 in 16384 bytes", file(8192, 8192, 16384), true},
        {"8192 x 8192 in 16383 bytes", file(8192, 8192, 16383), false},
        {"32769 x 1", file(32769, 1, 0), false},
        {"32768 x 1", file(32768, 1, 0), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<GifReader> r = GifReader::open(c.bytes);
        ASSERT_EQ(r.has_value(), c.opens);
        if (r) {
            EXPECT_TRUE(r->advance().has_value());
        }
    }
}

// Disposal touches a frame's own rectangle, and together the rectangles of a
// file may cover only so much: one-pixel frames declaring the whole screen
// with disposal 3 (save and restore) end early with a reason, while the same
// frames declaring one pixel all come through.
TEST(GifRead, DisposalWorkIsBoundedByTheFile) {
    auto file = [](uint32_t rect, int disposal) {
        Builder b(1024, 1024, {0x000000, 0xFFFFFF});
        for (int i = 0; i < 200; ++i) {
            b.control(1, -1, disposal);
            b.image(0, 0, rect, rect, {static_cast<uint8_t>(i & 1)});
        }
        b.bytes.push_back(0x3B);
        return b.bytes;
    };
    auto count = [](std::vector<uint8_t> bytes, const char** refused) {
        std::optional<GifReader> r = GifReader::open(std::move(bytes));
        size_t n = 0;
        while (r && r->advance()) ++n;
        *refused = r ? r->refused() : "not opened";
        return n;
    };
    const char* refused = nullptr;
    const size_t whole_screen = count(file(1024, 3), &refused);
    EXPECT_GT(whole_screen, 4u);
    EXPECT_LT(whole_screen, 200u);
    ASSERT_NE(refused, nullptr);
    EXPECT_STREQ(refused, "GIF: its frames cover more of the screen than its data can fill");
    EXPECT_EQ(count(file(1, 3), &refused), 200u);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(count(file(1, 2), &refused), 200u);
    // The frames before the bound are the ones a full read gives: the last
    // one drawn shows its pixel over what the one before left.
    const auto frames = read_all(file(1024, 3));
    ASSERT_EQ(frames.size(), whole_screen);
    EXPECT_EQ(frames.back().image.get(0, 0), (whole_screen - 1) % 2 ? 0xFFFFFFFFu : 0xFF000000u);
    EXPECT_EQ(frames.back().image.get(5, 5), 0u);
}

TEST(GifRead, LzwDecodeStopsAtTheLimitAndOnBadCodes) {
    std::vector<uint8_t> idx(1000);
    for (size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<uint8_t>((i * i) % 7);
    const std::vector<uint8_t> lzw = gif::lzw_encode(idx, 3);
    const std::vector<uint16_t> all = gif_read::lzw_decode(lzw, 3);
    ASSERT_EQ(all.size(), idx.size());
    EXPECT_TRUE(std::equal(all.begin(), all.end(), idx.begin()));
    EXPECT_EQ(gif_read::lzw_decode(lzw, 3, 10).size(), 10u);
    // clear (4), then code 7 with an empty table: decoding ends with nothing.
    EXPECT_TRUE(gif_read::lzw_decode(std::vector<uint8_t>{0x3C, 0x00}, 2).empty());
}

TEST(GifRead, UnusualMinimumCodeSizes) {
    // Code size 1: the width grows right after the first code, as in giflib.
    Builder b(64, 16, {0x000000, 0xFFFFFF});
    std::vector<uint8_t> bits(64 * 16);
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<uint8_t>((i * i / 7) & 1);
    b.image(0, 0, 64, 16, bits, 1);
    b.bytes.push_back(0x3B);
    expect_matches_giflib(b.bytes);
    // Code sizes 9 to 11 (giflib refuses them) still decode; 0 and 12 end the file.
    for (uint32_t m : {9u, 10u, 11u, 0u, 12u}) {
        SCOPED_TRACE(m);
        Builder c(64, 16, {0x000000, 0xFFFFFF});
        c.image(0, 0, 64, 16, bits, std::clamp(m, 2u, 11u));
        c.bytes[13 + 6 + 10] = static_cast<uint8_t>(m);  // after the head, table and descriptor
        const auto frames = read_all(c.bytes);
        ASSERT_EQ(frames.size(), m >= 1 && m <= 11 ? 1u : 0u);
        if (frames.empty()) continue;
        for (size_t i = 0; i < bits.size(); ++i) ASSERT_EQ(frames[0].image.pixels[i], bits[i] ? 0xFFFFFFFFu : 0xFF000000u);
    }
}

TEST(GifRead, InterlacedRows) {
    EXPECT_EQ(gif_read::interlaced_row(0, 1), 0u);
    EXPECT_EQ(gif_read::interlaced_row(0, 0), 0u);
    const uint32_t five[] = {0, 4, 2, 1, 3};
    for (uint32_t n = 0; n < 5; ++n) EXPECT_EQ(gif_read::interlaced_row(n, 5), five[n]);
    EXPECT_EQ(gif_read::interlaced_row(5, 5), 0u);  // past every pass
    // Every row of a taller image comes exactly once.
    for (uint32_t h : {2u, 3u, 7u, 8u, 9u, 17u, 100u}) {
        std::vector<int> seen(h, 0);
        for (uint32_t n = 0; n < h; ++n) ++seen[gif_read::interlaced_row(n, h)];
        for (uint32_t r = 0; r < h; ++r) EXPECT_EQ(seen[r], 1) << h << " " << r;
    }
}

TEST(GifRead, FrameAtTimeFollowsTheStartTimes) {
    test::TempDir dir;
    const auto path = dir.path() / "three.gif";
    {
        auto w = gif::GifWriter::create(gif::File(std::fopen(path.c_str(), "wb")), 3, 1);
        ASSERT_TRUE(w.has_value());
        const uint16_t delays[] = {10, 20, 30};
        for (uint32_t i = 0; i < 3; ++i) {
            Image img = Image::create(3, 1);
            img.set(i, 0, 0xFFFFFFFFu);
            ASSERT_TRUE(w->add_frame(img, delays[i]).has_value());
        }
        ASSERT_TRUE(w->finish().has_value());
    }
    const auto frames = read_all(test::read_file(path));
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1].start_ms, 100u);
    EXPECT_EQ(frames[2].start_ms, 300u);
    struct Case {
        uint32_t t;
        uint32_t lit;  // the column that shows white
    };
    for (const Case c : {Case{0, 0}, Case{99, 0}, Case{100, 1}, Case{299, 1}, Case{300, 2}, Case{UINT32_MAX, 2}}) {
        SCOPED_TRACE(c.t);
        const std::optional<Image> img = gif_read::frame_at_time(path, c.t);
        ASSERT_TRUE(img.has_value());
        for (uint32_t x = 0; x < 3; ++x) EXPECT_EQ(img->get(x, 0) == 0xFFFFFFFFu, x == c.lit);
    }
    EXPECT_FALSE(gif_read::frame_at_time(dir.path() / "missing.gif", 0).has_value());
    std::ofstream(dir.path() / "empty.gif", std::ios::binary).write("GIF89a\1\0\1\0\0\0\0;", 14);
    EXPECT_FALSE(gif_read::frame_at_time(dir.path() / "empty.gif", 0).has_value());
}

// What is put in a GIF's place in the library is read only while it is a
// file of bounded size: a pipe is not waited on, a huge file is not read.
TEST(GifRead, FilesAreReadOnlyUpToTheLimit) {
    test::TempDir dir;
    const auto huge = dir.path() / "huge.gif";
    {
        std::ofstream out(huge, std::ios::binary);
        out.write("GIF89a\1\0\1\0\0\0\0", 13);
    }
    fs::resize_file(huge, gif_read::kMaxFileBytes + 1);  // sparse: costs no disk
    EXPECT_FALSE(gif_read::read_file(huge).has_value());
    EXPECT_FALSE(gif_read::frame_at_time(huge, 0).has_value());
    fs::resize_file(huge, 4096);
    ASSERT_TRUE(gif_read::read_file(huge).has_value());
    EXPECT_EQ(gif_read::read_file(huge)->size(), 4096u);

    const auto pipe = dir.path() / "pipe.gif";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_FALSE(gif_read::read_file(pipe).has_value());  // returns at once, no writer needed
    EXPECT_FALSE(gif_read::frame_at_time(pipe, 0).has_value());
}

}  // namespace
