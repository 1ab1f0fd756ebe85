// One damaged byte in the library's list, then a capture: everything that
// can still be read stays in the library, the old file is kept beside the new
// one before it is replaced, and the user is told once.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/app/app.hpp"
#include "core/app/app_shots.hpp"
#include "core/base/file_io.hpp"
#include "core/library/lib_files.hpp"
#include "tests/support/app_fixture.hpp"

// Its own namespace: the test program may be compiled as one translation
// unit with the other files of its folder, whose helpers share these names.
namespace damaged_index_test {

namespace {

namespace fs = std::filesystem;

size_t damage_lines(const test::FakePlatform& platform) {
    size_t n = 0;
    for (const std::string& line : platform.calls_of("log")) n += line.find("did not load whole") != std::string::npos;
    return n;
}

Image solid(uint32_t w, uint32_t h, Color c) {
    Image img = Image::create(w, h);
    std::fill(img.pixels.begin(), img.pixels.end(), c);
    return img;
}

TEST(DamagedIndex, ABadByteCostsOneLineAndTheOldFileIsKept) {
    test::FakePlatform platform;
    fs::path folder;
    {
        App app = test::new_app(platform);
        folder = app.library.folder;
        int64_t clock = 1'700'000'000'000;
        app.wall_clock_ms = [&] { return clock++; };
        for (int i = 0; i < 3; ++i) {
            app.copy_only = true;
            app_shots::keep_picture(app, platform, solid(8, 8, 0xFF000000u | static_cast<uint32_t>(i)));
        }
        ASSERT_EQ(app.library.items.size(), 3u);
        for (LibraryItem& item : app.library.items) {
            ASSERT_TRUE(library::set_tags(app.library, item.id, "work, id" + std::to_string(item.id % 10)));
            library::toggle_star(app.library, item.id);
        }
    }
    // One byte of the middle line's file name turned into one that is no UTF-8.
    std::string text = *file_io::read_text(folder / "index.txt");
    const size_t second_line = text.find('\n', text.find('\n') + 1) + 1;
    const size_t dot = text.find(".png", second_line);
    text[dot] = '\xff';
    ASSERT_TRUE(file_io::write_text(folder / "index.txt", text));

    platform.clear();
    {
        App app = test::new_app(platform);
        ASSERT_EQ(app.library.items.size(), 2u);
        for (const LibraryItem& item : app.library.items) {
            EXPECT_TRUE(item.starred);
            EXPECT_EQ(item.tags.size(), 2u);
        }
        ASSERT_TRUE(app.toast);
        EXPECT_EQ(app.toast->window, window_slot::main);
        EXPECT_EQ(app.toast->text,
                  "Part of the library list could not be read. The old list is kept as index.damaged.txt.");
        EXPECT_EQ(damage_lines(platform), 1u);

        app.wall_clock_ms = [] { return int64_t{1'800'000'000'000}; };
        app_shots::keep_picture(app, platform, solid(8, 8, 0xFF00FF00));
        EXPECT_EQ(app.library.items.size(), 3u);
    }
    // The new list holds the capture and the two lines that could be read;
    // the old one, with the line that could not, is kept whole beside it.
    EXPECT_EQ(file_io::read_text(folder / "index.damaged.txt"), text);
    platform.clear();
    const App app = test::new_app(platform);
    EXPECT_EQ(app.library.items.size(), 3u);
    EXPECT_FALSE(app.library.damaged_index);
    EXPECT_FALSE(app.toast);
    EXPECT_EQ(damage_lines(platform), 0u);
}

TEST(DamagedIndex, TheUserIsToldOnceWhileNothingReplacedIt) {
    test::FakePlatform platform;
    fs::path folder;
    {
        const App app = test::new_app(platform);
        folder = app.library.folder;
    }
    ASSERT_TRUE(file_io::write_text(folder / "index.txt", "pamtelix-library 7\n1\timage\t1\t1\t1.png\t\n"));
    for (const bool first : {true, false}) {
        const App app = test::new_app(platform);
        EXPECT_EQ(app.library.items.size(), 1u);
        EXPECT_EQ(app.toast.has_value(), first);
    }
}

}  // namespace

}  // namespace damaged_index_test
