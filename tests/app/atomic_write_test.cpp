// The user's files are replaced whole or not at all: links planted where a
// writer puts its temporary file are never followed, and a full disk leaves
// the previous file in place with nothing half-written beside it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/app/app.hpp"
#include "core/app/app_shots.hpp"
#include "core/app/settings.hpp"
#include "core/base/file_io.hpp"
#include "core/codec/png.hpp"
#include "core/library/lib_index.hpp"
#include "tests/support/app_fixture.hpp"
#include "tests/support/movie_fake.hpp"
#include "tests/support/small_disk.hpp"
#include "tests/support/test_paths.hpp"

namespace {

namespace fs = std::filesystem;

Image flat(uint32_t w, uint32_t h, uint32_t argb) {
    Image img = Image::create(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) img.set(x, y, argb);
    return img;
}

std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The program with its support folder on the small disk and one capture kept
// there already, so the library and its list exist before the disk fills.
App app_on_disk(const test::SmallDisk& disk, test::FakePlatform& platform) {
    platform.support = (disk.path() / "support").string();
    App app = test::new_app(platform);
    app_shots::keep_picture(app, platform, flat(16, 16, 0xFF20A040u));
    EXPECT_EQ(app.toast ? app.toast->text : "", "Copied");
    // The file times the next start goes by are kept to a few milliseconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return app;
}

TEST(AtomicWrite, LinksPlantedBesideTheTargetAreNeverFollowed) {
    test::FakePlatform platform;
    App app = test::new_app(platform);
    test::TempDir elsewhere;
    const fs::path victim = elsewhere.path() / "victim.txt";
    std::ofstream(victim) << "not yours";

    // Every name a writer of the index or the settings could pick for its
    // temporary: the fixed ones and this process's numbered ones.
    const fs::path library(app.library.folder);
    fs::create_directories(library);
    std::vector<fs::path> planted;
    for (const fs::path& target : {library / "index.txt", app.support_dir / "settings.txt"}) {
        planted.push_back(fs::path(target).replace_extension(".tmp"));
        planted.push_back(fs::path(target.string() + ".tmp"));
        for (int serial = 0; serial < 64; ++serial)
            planted.push_back(fs::path(target.string() + "." + std::to_string(::getpid()) + "-" +
                                       std::to_string(serial) + ".tmp"));
    }
    for (const auto& link : planted) fs::create_symlink(victim, link);

    app_shots::keep_picture(app, platform, flat(8, 6, 0xFF336699u));
    app_shots::keep_picture(app, platform, flat(5, 5, 0xFF996633u));
    settings::save(app);

    EXPECT_EQ(read_all(victim), "not yours");
    for (const auto& link : planted) EXPECT_TRUE(fs::is_symlink(link)) << link;
    ASSERT_FALSE(fs::is_symlink(library / "index.txt"));
    EXPECT_EQ(library::load_index(library.string()).items.size(), 2u);
    EXPECT_FALSE(fs::is_symlink(app.support_dir / "settings.txt"));
    EXPECT_NE(read_all(app.support_dir / "settings.txt").find("theme"), std::string::npos);
    EXPECT_TRUE(test::temporaries(library).empty());
    EXPECT_TRUE(test::temporaries(app.support_dir).empty());
}

TEST(AtomicWrite, AFullDiskKeepsTheOldFilesAndLeavesNothingBehind) {
    test::SmallDisk disk;
    SMALL_DISK(disk, 1 << 20);
    test::FakePlatform platform;
    App app = test::new_app(platform);
    const fs::path library = disk.path() / "Library";
    fs::create_directories(library);
    app.library = library::load_index(library.string());

    app_shots::keep_picture(app, platform, flat(16, 16, 0xFF20A040u));
    ASSERT_EQ(app.toast->text, "Copied");
    const std::string index_before = read_all(library / "index.txt");
    ASSERT_FALSE(index_before.empty());

    disk.fill();
    app_shots::keep_picture(app, platform, flat(64, 64, 0xFFA02040u));
    EXPECT_EQ(app.toast->text, "Could not save");
    EXPECT_EQ(read_all(library / "index.txt"), index_before);
    EXPECT_EQ(library::load_index(library.string()).items.size(), 1u);
    EXPECT_TRUE(test::temporaries(library).empty());

    // Settings on the full disk: the old file stays, whole.
    const fs::path settings_file = disk.path() / "settings.txt";
    disk.unfill();
    ASSERT_TRUE(file_io::write_atomic(settings_file, std::string_view("theme Dark\n")));
    disk.fill();
    EXPECT_FALSE(settings::save_text(disk.path(), std::string(4096, 'x')));
    EXPECT_EQ(read_all(settings_file), "theme Dark\n");
    EXPECT_TRUE(test::temporaries(disk.path()).empty());
}

// A capture whose picture is written but whose library list is not (the
// disk fills between the two): the person is not told it was kept, the
// picture is on the clipboard and in the editor, and the next start lists it.
TEST(AtomicWrite, ACaptureWhoseIndexCannotBeWrittenIsNoSaveAndComesBackAtTheNextStart) {
    test::SmallDisk disk;
    SMALL_DISK(disk, 1 << 20);
    test::FakePlatform platform;
    App app = app_on_disk(disk, platform);

    // Room for the new picture's file and nothing more.
    Image picture = flat(300, 200, 0xFFA02040u);
    for (size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] ^= static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF;
    const std::vector<uint8_t> png_bytes = png::encode(picture);
    ASSERT_TRUE(file_io::write_atomic(disk.path() / "room", png_bytes));
    disk.fill();
    fs::remove(disk.path() / "room");
    app_shots::keep_picture(app, platform, picture);
    EXPECT_EQ(app.toast->text, "Could not save");
    ASSERT_TRUE(app.editor);
    EXPECT_EQ(app.editor->doc.image, picture);
    EXPECT_EQ(app.library.items.size(), 2u);
    EXPECT_EQ(platform.clipboard_png, png_bytes);
    EXPECT_TRUE(test::temporaries(app.library.folder).empty());

    disk.unfill();
    test::FakePlatform next_platform;
    next_platform.support = platform.support;
    const App next = test::new_app(next_platform);
    ASSERT_EQ(next.library.items.size(), 2u);
    EXPECT_EQ(next.library.items[0].id, app.editor->item_id);
    EXPECT_EQ(next.library.items[0].width, 300u);
    EXPECT_EQ(read_all(fs::path(next.library.folder) / next.library.items[0].name),
              std::string(png_bytes.begin(), png_bytes.end()));
}

// A recording taken into the library on a disk that is full: the movie moves
// in (a rename needs no room) but the list cannot name it. The person is
// told, and the next start lists it.
TEST(AtomicWrite, ARecordingWhoseIndexCannotBeWrittenIsToldAndComesBackAtTheNextStart) {
    test::SmallDisk disk;
    SMALL_DISK(disk, 1 << 20);
    test::MovieFake platform;
    App app = app_on_disk(disk, platform);
    app.editor.reset();

    const std::string movie = (disk.path() / "Recording-1.mp4").string();
    platform.put_movie(movie, test::MovieFake::moving(64, 48, 30, 30));
    const std::string ticket = read_all(movie);
    disk.fill();
    app.recording = true;
    app_shots::keep_recording(app, platform, movie, flat(64, 48, 0xFF102030u));
    ASSERT_TRUE(app.toast);
    EXPECT_EQ(app.toast->text, "Could not save");
    EXPECT_TRUE(app.video);  // the movie is open in the video editor
    EXPECT_TRUE(std::ranges::any_of(platform.log_lines,
                                    [](const std::string& l) { return l.starts_with("library: index not written"); }));

    disk.unfill();
    test::FakePlatform next_platform;
    next_platform.support = platform.support;
    const App next = test::new_app(next_platform);
    ASSERT_EQ(next.library.items.size(), 2u);
    EXPECT_EQ(next.library.items[0].kind, ItemKind::Video);
    EXPECT_EQ(read_all(fs::path(next.library.folder) / next.library.items[0].name), ticket);
}

}  // namespace
