/*
 * Checks how the app moves its library between the standard folder and one the user chose. The
 * chosen path is kept as a "folder" line in the settings text, which a new app reads at its start.
 * Changing folder replaces the library's contents and drops what belonged to the old one, such as
 * cached sizes, the selection and the toast. The last test covers items whose files have vanished
 * from the folder.
 */
#include "core/app/app_library_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/base/file_io.hpp"
#include "tests/support/app_fixture.hpp"

namespace {

namespace fs = std::filesystem;

struct LibraryFolder : ::testing::Test {
    test::FakePlatform platform;
    App app = test::new_app(platform);
    test::TempDir other;

    LibraryItem item(uint64_t id) const {
        LibraryItem it;
        it.id = id;
        it.name = std::to_string(id) + ".png";
        return it;
    }
    std::string settings_text() const { return file_io::read_text(app.support_dir / "settings.txt").value_or(""); }
};

TEST_F(LibraryFolder, CustomFolderOpensWhenValid) {
    Library lib;
    lib.folder = other.path().string();
    lib.items = {item(5)};
    ASSERT_TRUE(library::save_index(lib));
    // A platform of its own keeps this app's support folder and settings apart from the fixture's.
    test::FakePlatform second;
    const App custom = test::new_app(second, "folder " + other.path().string() + "\n");
    EXPECT_EQ(custom.library.folder, other.path().string());
    EXPECT_EQ(custom.library.items, lib.items);
    // Recordings follow a custom folder; without one they go to a Recordings folder beside the
    // library.
    EXPECT_EQ(custom.recordings_folder(), other.path().string());
    EXPECT_EQ(app.recordings_folder(), (app.support_dir / "Recordings").string());
}

TEST_F(LibraryFolder, SetFolderSwitchesSavesAndPurges) {
    app.library.utc_offset_minutes = 90;
    std::ofstream(fs::path(app.library.folder) / "3.png") << "png";
    // A deletion that could still be undone. Changing folder has to make it final, so 3.png must
    // be gone from the old folder afterwards.
    app.library.deleted = {item(3)};
    app.library_view.size_cache[3] = 10;
    app.library_view.selected = 3;
    app.set_toast(2, "Copied");

    library::set_folder(app, platform, (other.path() / "missing").string());  // not valid: nothing at all
    // The toast doubles as a witness: a successful change clears it, so its survival shows that
    // the invalid path was turned away before anything was touched.
    EXPECT_TRUE(app.toast);
    EXPECT_FALSE(app.custom_folder);

    library::set_folder(app, platform, other.path().string());
    EXPECT_EQ(app.library.folder, other.path().string());
    // The time offset belongs to the app's surroundings, not to a folder, so it is carried over to
    // the new library.
    EXPECT_EQ(app.library.utc_offset_minutes, 90);
    EXPECT_FALSE(fs::exists(app.support_dir / "library" / "3.png"));
    EXPECT_TRUE(app.library_view.size_cache.empty());
    EXPECT_FALSE(app.library_view.selected);
    EXPECT_FALSE(app.toast);
    EXPECT_NE(settings_text().find("folder " + other.path().string() + "\n"), std::string::npos);
    EXPECT_EQ(platform.redraw, (std::array<bool, 4>{true, true, true, true}));

    // No path means the standard folder, and the settings line is removed rather than written with
    // the standard path.
    library::set_folder(app, platform, std::nullopt);
    EXPECT_EQ(app.library.folder, (app.support_dir / "library").string());
    EXPECT_EQ(settings_text().find("folder "), std::string::npos);
}

TEST_F(LibraryFolder, ChooseFolderAsksThePlatform) {
    // The fake has no folder to offer yet, which stands for a cancelled dialog.
    library::choose_folder(app, platform);  // cancelled
    EXPECT_FALSE(app.custom_folder);
    platform.chosen_folder = other.path().string();
    library::choose_folder(app, platform);
    EXPECT_EQ(app.custom_folder, other.path().string());
    EXPECT_EQ(platform.count("choose_folder"), 2u);
}

TEST_F(LibraryFolder, CheckFilesLogsAndForgets) {
    const fs::path folder(app.library.folder);
    std::ofstream(folder / "2.png") << "png";
    app.library.items = {item(2), item(1)};  // 1.png is gone from a folder that lists entries
    app.library_view.size_cache = {{1, 10}, {2, 20}};
    app.library_thumbs.entries = {{1, Image::create(1, 1)}, {2, Image::create(1, 1)}};
    app.library_view.selected = 1;
    // The answer is false because the file asked about is the one that was dropped. With no file
    // to ask about, the last call returns true.
    EXPECT_FALSE(library::check_files(app, platform, (folder / "1.png").string()));
    ASSERT_EQ(app.library.items.size(), 1u);
    EXPECT_EQ(app.library.items[0].id, 2u);
    EXPECT_EQ(platform.log_lines, std::vector<std::string>{"library: 1.png is gone from disk, dropped"});
    // Sizes and thumbnails are keyed by id, so the entries of the dropped item have to go with it
    // while those of item 2 stay.
    EXPECT_EQ(app.library_view.size_cache, (std::map<uint64_t, uint64_t>{{2, 20}}));
    ASSERT_EQ(app.library_thumbs.entries.size(), 1u);
    EXPECT_EQ(app.library_thumbs.entries[0].id, 2u);
    EXPECT_FALSE(app.library_view.selected);
    EXPECT_TRUE(library::check_files(app, platform, std::nullopt));
}

}  // namespace
