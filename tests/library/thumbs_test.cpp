/*
 * Checks how library pictures are shrunk and how the results are cached. The scaling tests need no
 * files: one pins the output sizes, the other compares pixels with a slow reference average. The
 * cache tests build a library in a temporary folder, add items with chosen ids and load them
 * through a ThumbnailCache local to the test. An entry, even an empty one, is served until it is
 * forgotten or pushed out, so a test that changes a file on disk must call forget_cached before
 * the change can show.
 */
#include "core/library/lib_thumbs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "core/base/file_io.hpp"
#include "core/codec/png.hpp"
#include "core/library/lib_files.hpp"
#include "core/library/lib_index.hpp"
#include "tests/support/test_paths.hpp"

namespace {

namespace fs = std::filesystem;

// The generator gives the same numbers for a seed with every standard library, so a failing
// picture can be made again from its seed.
Image random_image(uint32_t w, uint32_t h, uint32_t seed) {
    Image img = Image::create(w, h);
    std::mt19937 rng(seed);
    for (auto& p : img.pixels) p = rng();
    return img;
}

// Each output pixel averaged the slow way: every source pixel is tested for
// membership of the output pixel's box.
Image brute_force_average(const Image& src, uint32_t nw, uint32_t nh) {
    Image out = Image::create(nw, nh);
    for (uint32_t y = 0; y < nh; ++y) {
        for (uint32_t x = 0; x < nw; ++x) {
            // A box runs from floor(i * source / output) up to, but not including, the same value
            // for i + 1. When 37 columns shrink to 10, output column 3 covers source columns 11 to
            // 13, since 111 / 10 is 11 and 148 / 10 is 14. The products are 64-bit so they cannot
            // wrap, and the + 1 bound keeps each box at least one pixel wide, so n is not 0 for a
            // source that has pixels.
            const uint64_t y0 = uint64_t{src.height} * y / nh;
            const uint64_t y1 = std::max<uint64_t>(uint64_t{src.height} * (y + 1) / nh, y0 + 1);
            const uint64_t x0 = uint64_t{src.width} * x / nw;
            const uint64_t x1 = std::max<uint64_t>(uint64_t{src.width} * (x + 1) / nw, x0 + 1);
            uint64_t sum[4] = {}, n = 0;
            for (uint32_t sy = 0; sy < src.height; ++sy) {
                for (uint32_t sx = 0; sx < src.width; ++sx) {
                    if (sy < y0 || sy >= y1 || sx < x0 || sx >= x1) continue;
                    const uint32_t p = src.get(sx, sy);
                    for (int c = 0; c < 4; ++c) sum[c] += (p >> (24 - 8 * c)) & 0xFF;
                    ++n;
                }
            }
            uint32_t v = 0;
            // The division drops the fraction; scale_thumbnail must round the same way for the
            // images to be equal.
            for (int c = 0; c < 4; ++c) v |= static_cast<uint32_t>(sum[c] / n) << (24 - 8 * c);
            out.set(x, y, v);
        }
    }
    return out;
}

TEST(LibThumbs, Sizes) {
    struct Case {
        uint32_t w, h, max_w, max_h, out_w, out_h;
    };
    // The tighter limit sets the scale for both sides: 1000x500 into 480x360 compares 0.48 with
    // 0.72 and gives 480x240. Pictures are not enlarged, and a side that would shrink to nothing
    // stays at 1, as the height of 1000x1 does.
    const Case cases[] = {
        {1000, 500, 480, 360, 480, 240}, {100, 50, 480, 360, 100, 50}, {3, 1000, 480, 360, 1, 360},
        {1000, 1, 10, 10, 10, 1},         {7, 7, 0, 0, 1, 1},           {640, 480, 320, 1000, 320, 240},
    };
    for (const Case& c : cases) {
        const Image src = Image::create(c.w, c.h);
        const Image out = library::scale_thumbnail(src, c.max_w, c.max_h);
        EXPECT_EQ(out.width, c.out_w) << c.w << "x" << c.h;
        EXPECT_EQ(out.height, c.out_h) << c.w << "x" << c.h;
        EXPECT_EQ(out.pixels.size(), size_t{c.out_w} * c.out_h);
    }
    const Image same = random_image(100, 50, 1);
    EXPECT_EQ(library::scale_thumbnail(same, 480, 360), same);
    // The lower bound of 1 does not apply to a source without pixels: 0x5 gives 0x0.
    const Image empty = library::scale_thumbnail(Image::create(0, 5), 10, 10);
    EXPECT_EQ(empty.width, 0u);
    EXPECT_EQ(empty.height, 0u);
}

TEST(LibThumbs, BoxAverageMatchesBruteForce) {
    const struct {
        uint32_t w, h, max_w, max_h;
    } cases[] = {{37, 23, 10, 10}, {64, 64, 7, 64}, {5, 300, 480, 40}, {99, 3, 13, 13}, {50, 40, 49, 40}};
    uint32_t seed = 10;
    for (const auto& c : cases) {
        const Image src = random_image(c.w, c.h, ++seed);
        const Image out = library::scale_thumbnail(src, c.max_w, c.max_h);
        // The reference takes its size from the output, so only the pixels are tested here; the
        // sizes are pinned in the test above.
        EXPECT_EQ(out, brute_force_average(src, out.width, out.height)) << c.w << "x" << c.h;
    }
}

struct ThumbFixture : ::testing::Test {
    // Must stay above lib: members are initialised in this order, and lib loads from a folder
    // inside dir.
    test::TempDir dir;
    Library lib = library::load_index((dir.path() / "lib").string());

    // The id also seeds the pixels, so pictures with different ids differ in content.
    uint64_t add_picture(uint64_t id, uint32_t w, uint32_t h) {
        const auto png = png::encode(random_image(w, h, static_cast<uint32_t>(id)));
        return *library::add_picture(lib, png, w, h, "", id);
    }
};

TEST_F(ThumbFixture, PicturesAndRecordings) {
    const uint64_t picture = add_picture(1, 1000, 500);
    const fs::path rec = dir.path() / "r.mp4";
    ASSERT_TRUE(file_io::write_text(rec, "movie"));
    const uint64_t video = *library::add_recording(lib, rec.string(), png::encode(random_image(64, 32, 5)), 64, 32, 2);
    // A picture is its own thumbnail source, while a recording has a separate preview image. The
    // recording, added later and with the higher id, stands first in items.
    EXPECT_EQ(library::thumbnail_path(lib.folder, lib.items[1]), lib.folder + "/1.png");
    EXPECT_EQ(library::thumbnail_path(lib.folder, lib.items[0]), lib.folder + "/2.thumb.png");

    ThumbnailCache cache;
    const auto a = library::load_thumbnail(cache, lib, picture, 480, 360);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->width, 480u);
    EXPECT_EQ(a->height, 240u);
    const auto b = library::load_thumbnail(cache, lib, video, 16, 16);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->width, 16u);
    EXPECT_EQ(b->height, 8u);
    // Served from the cache as made, whatever size is asked for now.
    EXPECT_EQ(library::load_thumbnail(cache, lib, picture, 10, 10)->width, 480u);
    // An unknown id gives nullopt, unlike a known item whose file cannot be read, which gives an
    // empty image.
    EXPECT_EQ(library::load_thumbnail(cache, lib, 999, 10, 10), std::nullopt);
}

TEST_F(ThumbFixture, MissingFileIsCachedEmpty) {
    const uint64_t id = add_picture(1, 20, 10);
    const std::string file = lib.folder + "/1.png";
    const auto bytes = *file_io::read_text(file);
    fs::remove(file);
    ThumbnailCache cache;
    EXPECT_EQ(library::load_thumbnail(cache, lib, id, 100, 100)->width, 0u);
    ASSERT_TRUE(file_io::write_text(file, bytes));
    EXPECT_EQ(library::load_thumbnail(cache, lib, id, 100, 100)->width, 0u);  // not read again
    library::forget_cached(cache, id);
    EXPECT_EQ(library::load_thumbnail(cache, lib, id, 100, 100)->width, 20u);
    // The good 20-pixel image is cached by now, so it has to be forgotten before the broken file
    // is read. Bytes that do not decode end up like a missing file.
    ASSERT_TRUE(file_io::write_text(file, "not a png"));
    library::forget_cached(cache, id);
    EXPECT_EQ(library::load_thumbnail(cache, lib, id, 100, 100)->width, 0u);
}

TEST_F(ThumbFixture, LeastRecentlyUsedIsDroppedFirst) {
    for (uint64_t id = 1; id <= 4; ++id) add_picture(id, 2, 2);
    ThumbnailCache cache;
    cache.capacity = 3;
    // Entries are kept from least to most recently used, so the front of this list is the next to
    // go.
    const auto ids = [&] {
        std::vector<uint64_t> v;
        for (const auto& e : cache.entries) v.push_back(e.id);
        return v;
    };
    for (uint64_t id : {1, 2, 3}) library::load_thumbnail(cache, lib, id, 8, 8);
    library::load_thumbnail(cache, lib, 1, 8, 8);  // 1 becomes the most recent
    EXPECT_EQ(ids(), (std::vector<uint64_t>{2, 3, 1}));
    // The cache is full at 3, so loading 4 drops 2, which is at the front because 1 was used
    // again.
    library::load_thumbnail(cache, lib, 4, 8, 8);
    EXPECT_EQ(ids(), (std::vector<uint64_t>{3, 1, 4}));
    library::forget_cached(cache, 1);
    EXPECT_EQ(ids(), (std::vector<uint64_t>{3, 4}));
    library::load_thumbnail(cache, lib, 2, 8, 8);
    EXPECT_EQ(ids(), (std::vector<uint64_t>{3, 4, 2}));
}

}  // namespace
