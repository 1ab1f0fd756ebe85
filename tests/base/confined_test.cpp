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
