/*
 * Runs the carry-over from an old support folder to a new one on real temporary folders and checks
 * what is on disk afterwards. The fixture provides a home with an empty new support folder; tests
 * add files, call run() once per simulated start, and compare the outcome, the log lines and the
 * files. They cover NoOld, AlreadyDone, KeptNew and Copied, and a failure followed by a retry. The
 * last test checks path relocation alone, on plain strings.
 */
#include "core/app/carry_over.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/base/file_io.hpp"
#include "core/library/library.hpp"
#include "tests/support/test_paths.hpp"

namespace {

namespace fs = std::filesystem;

// Members are initialised in declaration order, so dir must come before home, and home before the
// folders built from it. old_root is only a path until a test writes into it.
struct CarryOverTest : ::testing::Test {
    test::TempDir dir;
    fs::path home = dir.path() / "home";
    fs::path old_root = home / "Library" / "Application Support" / "Pamtelix";
    fs::path support = home / "Library" / "Application Support" / "Vorlanta";
    fs::path agents = home / "Library" / "LaunchAgents";
    std::vector<std::string> log;

    CarryOverTest() { fs::create_directories(support); }  // as the shell's support_dir() leaves it

    // log gathers the lines of all calls within one test, so its size shows whether a repeated
    // start logged anything.
    Result<CarryOver> run() {
        return carry_over::run(home, support, [this](std::string_view line) { log.emplace_back(line); });
    }
    // Returns void because ASSERT_TRUE needs that; a failed write leaves this helper but does not
    // stop the calling test.
    static void write(const fs::path& p, std::string_view text) {
        fs::create_directories(p.parent_path());
        ASSERT_TRUE(file_io::write_text(p, text));
    }
    // An unreadable file yields "<missing>", so it shows up as an ordinary mismatch in the
    // comparison.
    static std::string read(const fs::path& p) { return file_io::read_text(p).value_or("<missing>"); }

    // An index with one item named by an absolute path inside the old folder and
    // one with a plain name.
    std::string old_index() const {
        // The values are the same on each call, so a later call can serve as the expected content
        // of the untouched index.
        std::vector<LibraryItem> items(2);
        items[0].id = 2, items[0].name = (old_root / "library" / "2.png").string(), items[0].title = "abs";
        items[1].id = 1, items[1].name = "1.png", items[1].tags = {"a", "b"};
        return library::format_index(items);
    }
};

TEST_F(CarryOverTest, NoOldFolderWritesTheMarker) {
    EXPECT_EQ(run(), CarryOver::NoOld);
    EXPECT_EQ(read(support / "migrated.txt"), "1\n");
    EXPECT_EQ(log, std::vector<std::string>{"carry-over from Pamtelix: NoOld"});
    // A second start does nothing and logs nothing.
    EXPECT_EQ(run(), CarryOver::AlreadyDone);
    EXPECT_EQ(log.size(), 1u);
}

// A single file makes the new folder count as in use, and the differing themes show whose settings
// survived.
TEST_F(CarryOverTest, NonEmptySupportFolderIsKept) {
    write(old_root / "settings.txt", "theme Dark\n");
    write(support / "settings.txt", "theme Light\n");
    EXPECT_EQ(run(), CarryOver::KeptNew);
    EXPECT_EQ(read(support / "settings.txt"), "theme Light\n");
    EXPECT_EQ(log, std::vector<std::string>{"carry-over from Pamtelix: KeptNew"});
    EXPECT_TRUE(fs::exists(old_root / "settings.txt"));
}

TEST_F(CarryOverTest, CopiesAndRelocatesPaths) {
    // The second folder line points outside the old folder, yet it too is expected to name the
    // moved library. The other lines must keep their text and place.
    write(old_root / "settings.txt",
          "theme Dark\nfolder " + (old_root / "library").string() + "\nrecent 5\nfolder /elsewhere\n");
    write(old_root / "library" / "index.txt", old_index());
    write(old_root / "library" / "2.png", "png");
    write(old_root / "library" / "1.png", "png1");
    write(old_root / "other" / "index.txt", library::format_index({}));  // no name changes: not rewritten
    fs::create_symlink(old_root / "library" / "2.png", old_root / "link.png");
    fs::create_directory_symlink(old_root / "library", old_root / "linked-library");
    const std::string other_index_before = read(old_root / "other" / "index.txt");

    EXPECT_EQ(run(), CarryOver::Copied);
    EXPECT_EQ(log, std::vector<std::string>{"carry-over from Pamtelix: Copied"});
    EXPECT_EQ(read(support / "migrated.txt"), "1\n");
    EXPECT_FALSE(fs::exists(support.string() + ".migrating"));

    // Every folder line names the relocated folder.
    const std::string moved = (support / "library").string();
    EXPECT_EQ(read(support / "settings.txt"), "theme Dark\nfolder " + moved + "\nrecent 5\nfolder " + moved + "\n");
    const auto items = library::parse_index(read(support / "library" / "index.txt"));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].name, (support / "library" / "2.png").string());
    EXPECT_EQ(items[0].title, "abs");
    EXPECT_EQ(items[1].name, "1.png");
    EXPECT_EQ(items[1].tags, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(read(support / "library" / "1.png"), "png1");
    EXPECT_EQ(read(support / "other" / "index.txt"), other_index_before);
    // symlink_status looks at the link itself; plain exists would follow it and report a copied
    // but dangling link as absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(support / "link.png")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(support / "linked-library")));
    // The old folder is never changed.
    EXPECT_EQ(read(old_root / "library" / "index.txt"), old_index());
}

TEST_F(CarryOverTest, SettingsFolderOutsideTheOldFolderStays) {
    // The text has no final newline, and the copy is expected to gain none.
    write(old_root / "settings.txt", "folder /Volumes/Disk/Shots\ntheme Dark");
    EXPECT_EQ(run(), CarryOver::Copied);
    EXPECT_EQ(read(support / "settings.txt"), "folder /Volumes/Disk/Shots\ntheme Dark");
}

TEST_F(CarryOverTest, FailureInTheMiddleIsRetriedNextStart) {
    write(old_root / "settings.txt", "theme Dark\n");
    write(old_root / "library" / "index.txt", "pamtelix-library 1\n\xFF\xFE\n");  // not UTF-8: cannot be read
    const auto first = run();
    ASSERT_FALSE(first);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].starts_with("carry-over from Pamtelix failed, retried next start: ")) << log[0];
    EXPECT_FALSE(fs::exists(support / "migrated.txt"));
    // The new folder must stay empty for the retry to work: a settings file left in it would make
    // the next run answer KeptNew.
    EXPECT_TRUE(fs::is_empty(support));
    EXPECT_TRUE(fs::exists(support.string() + ".migrating"));  // left for the next start to remove
    EXPECT_EQ(read(old_root / "settings.txt"), "theme Dark\n");

    // Once the index is readable the second run copies, although the .migrating folder of the
    // first is still there.
    write(old_root / "library" / "index.txt", old_index());
    EXPECT_EQ(run(), CarryOver::Copied);
    EXPECT_EQ(read(support / "settings.txt"), "theme Dark\n");
    EXPECT_FALSE(fs::exists(support.string() + ".migrating"));
}

// A file goes only when both its name and its text match; the mixed-case first name shows that
// case does not matter in names. The sweep also runs when there is no old folder.
TEST_F(CarryOverTest, LaunchAgentSweepRemovesOnlyMatchingNames) {
    write(agents / "com.PamTelix.helper.plist", "<string>/Applications/Pamtelix.app</string>");
    write(agents / "com.pamtelix.other.plist", "<string>something else</string>");
    write(agents / "com.example.plist", "<string>/Applications/Pamtelix.app</string>");
    EXPECT_EQ(run(), CarryOver::NoOld);
    EXPECT_FALSE(fs::exists(agents / "com.PamTelix.helper.plist"));
    EXPECT_TRUE(fs::exists(agents / "com.pamtelix.other.plist"));  // does not mention the product
    EXPECT_TRUE(fs::exists(agents / "com.example.plist"));         // its name does not: never opened

    // Not after AlreadyDone.
    write(agents / "pamtelix.plist", "PAMTELIX");
    // This file matches by name and text but survives, because the first run has already left its
    // marker.
    EXPECT_EQ(run(), CarryOver::AlreadyDone);
    EXPECT_TRUE(fs::exists(agents / "pamtelix.plist"));
}

TEST(CarryOverPaths, RelocatePathByComponents) {
    struct Case { std::string_view path; std::optional<std::string> want; };
    // nullopt means that the path is not under the old root. A trailing slash is dropped, and the
    // byte FF, which is invalid in UTF-8, comes out as EF BF BD, the replacement character U+FFFD.
    const Case cases[] = {
        {"/h/Old/library/1.png", "/h/New/library/1.png"},
        {"/h/Old", "/h/New"},
        {"/h/Old/", "/h/New"},
        {"/h/Older/1.png", std::nullopt},  // a text prefix is no path prefix
        {"/h/Ol", std::nullopt},
        {"1.png", std::nullopt},
        {"/h/Old/a\xFF/b", "/h/New/a\xEF\xBF\xBD/b"},
    };
    for (const Case& c : cases) EXPECT_EQ(carry_over::relocate_path(c.path, "/h/Old", "/h/New"), c.want) << c.path;
    // An old root written with a trailing slash must name the same folder as one without.
    EXPECT_EQ(carry_over::relocate_path("/h/Old/x", "/h/Old/", "/h/New"), "/h/New/x");
}

}  // namespace
