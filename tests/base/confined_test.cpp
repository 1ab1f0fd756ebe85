#include "core/base/confined.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/base/file_io.hpp"
#include "tests/support/test_paths.hpp"

namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) { return file_io::read_text(p).value_or("<unreadable>"); }

TEST(Confined, PlainNames) {
    for (const std::string_view name : {"1.png", "..png", ".hidden", "a b", "back\\slash", "\xC3\xA9.gif"})
        EXPECT_TRUE(confined::plain_name(name)) << name;
    const std::string_view refused[] = {"", ".", "..", "../x", "a/b", "/abs", "x/", std::string_view("a\0b", 3)};
    for (const std::string_view name : refused) EXPECT_FALSE(confined::plain_name(name)) << name;
    // Long names are looked at a word at a time: a separator anywhere is found,
    // and bytes that differ from one by a single bit are not taken for it.
    for (size_t at = 0; at < 24; ++at) {
        for (const char bad : {'/', '\0'}) {
            std::string name(24, 'a');
            name[at] = bad;
            EXPECT_FALSE(confined::plain_name(name)) << at << ' ' << int(bad);
        }
        for (const char near : {'\x01', '\x2E', '\xAF', '\x80', '\xFF', '\x0F'}) {
            std::string name(24, '\x01');
            name[at] = near;
            EXPECT_TRUE(confined::plain_name(name)) << at << ' ' << int(near);
        }
    }
}

// Every way into the folder refuses a name that leads out of it, and none
// follows a link planted inside it.
TEST(Confined, NothingLeavesTheFolder) {
    test::TempDir dir;
    const fs::path lib = dir.path() / "lib";
    fs::create_directories(lib / "sub");
    std::ofstream(dir.path() / "victim") << "precious";
    std::ofstream(lib / "a") << "a";
    fs::create_symlink(dir.path() / "victim", lib / "link");
    auto folder = confined::Folder::open(lib);
    ASSERT_TRUE(folder) << folder.error();

    for (const char* name : {"../victim", "sub/../../victim", "/tmp/x", "..", ""}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(folder->open_file(name, O_WRONLY | O_CREAT, 0644));
        EXPECT_FALSE(folder->rename("a", name));
        EXPECT_FALSE(folder->rename(name, "b"));
        EXPECT_FALSE(folder->remove(name));
        EXPECT_FALSE(folder->stat(name));
    }
    const auto through = folder->open_file("link", O_WRONLY | O_TRUNC);
    ASSERT_FALSE(through);
    EXPECT_NE(through.error().find("link"), std::string::npos) << through.error();
    EXPECT_EQ(read(dir.path() / "victim"), "precious");

    // The link itself is the entry: renamed over, removed, looked at.
    EXPECT_TRUE(S_ISLNK(folder->stat("link")->st_mode));
    ASSERT_TRUE(folder->rename("a", "link"));
    EXPECT_EQ(read(lib / "link"), "a");
    fs::create_symlink(dir.path() / "victim", lib / "again");
    ASSERT_TRUE(folder->remove("again"));
    EXPECT_FALSE(folder->remove("sub"));  // a folder is not a file's
    EXPECT_TRUE(fs::is_directory(lib / "sub"));
    EXPECT_EQ(read(dir.path() / "victim"), "precious");

    // A file from elsewhere moves in under a plain name only.
    std::ofstream(dir.path() / "rec") << "r";
    EXPECT_FALSE(folder->rename_in(dir.path() / "rec", "../rec2"));
    ASSERT_TRUE(folder->rename_in(dir.path() / "rec", "rec"));
    EXPECT_EQ(read(lib / "rec"), "r");

    const auto parent = confined::Folder::open_parent_of(lib / "rec");
    ASSERT_TRUE(parent);
    EXPECT_EQ(parent->second, "rec");
    EXPECT_FALSE(confined::Folder::open_parent_of(lib / ".."));
    EXPECT_FALSE(confined::Folder::open_parent_of(lib / "sub" / ".." / "rec"));
    EXPECT_FALSE(confined::Folder::open(dir.path() / "missing"));
}

}  // namespace

namespace {

// A file written inside a held folder lands in that folder even when the
// folder's path is made to lead elsewhere after it was opened, and a link
// planted under the file's name is replaced, not written through.
TEST(Confined, AtomicFileStaysInTheHeldFolder) {
    test::TempDir dir;
    const fs::path lib = dir.path() / "lib";
    const fs::path elsewhere = dir.path() / "elsewhere";
    fs::create_directories(lib);
    fs::create_directories(elsewhere);
    std::ofstream(dir.path() / "victim") << "precious";
    fs::create_symlink(dir.path() / "victim", lib / "1.png");
    auto folder = confined::Folder::open(lib);
    ASSERT_TRUE(folder) << folder.error();

    ASSERT_TRUE(file_io::write_atomic(*folder, "1.png", std::span<const uint8_t>(
                                                            reinterpret_cast<const uint8_t*>("new"), 3)));
    EXPECT_FALSE(fs::is_symlink(lib / "1.png"));
    EXPECT_EQ(read(lib / "1.png"), "new");
    EXPECT_EQ(read(dir.path() / "victim"), "precious");

    auto file = file_io::AtomicFile::create_in(*folder, "2.items");
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(file->write(std::string_view("marks")));
    fs::rename(lib, dir.path() / "moved");
    fs::create_directory_symlink(elsewhere, lib);
    ASSERT_TRUE(file->commit());
    EXPECT_EQ(read(dir.path() / "moved" / "2.items"), "marks");
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_TRUE(test::temporaries(dir.path() / "moved").empty());

    for (const char* name : {"../x", "", "..", "a/b"}) EXPECT_FALSE(file_io::AtomicFile::create_in(*folder, name)) << name;

    // Dropped uncommitted, it leaves nothing behind in the held folder.
    { auto dropped = file_io::AtomicFile::create_in(*folder, "3.png"); ASSERT_TRUE(dropped); }
    EXPECT_TRUE(test::temporaries(dir.path() / "moved").empty());
    EXPECT_FALSE(fs::exists(dir.path() / "moved" / "3.png"));
}

}  // namespace
