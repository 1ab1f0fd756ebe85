// The stand-in's state folder when no home names it: a folder under /tmp that
// another local user could have made first.
#include "mac/standin/state/folder.hpp"
#include "tests/support/test_paths.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
    struct stat info {};
    EXPECT_EQ(::lstat(p.c_str(), &info), 0) << p;
    return info.st_mode & 07777;
}

TEST(StandinStateFolder, OnlyAPrivateFolderOfOursIsTaken) {
    test::TempDir tmp;
    const mode_t old_mask = ::umask(0);  // a permissive umask must not widen the folder
    const auto made = standin::private_folder(tmp.path() / "fresh");
    ::umask(old_mask);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(mode_of(*made), 0700u);

    // Ours but open to others, as an older run may have left it: tightened.
    const fs::path open = tmp.path() / "open";
    ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    ASSERT_TRUE(standin::private_folder(open));
    EXPECT_EQ(mode_of(open), 0700u);

    // A file, a link to a folder of ours, a dangling link: none is followed.
    std::ofstream(tmp.path() / "file") << "x";
    fs::create_directory_symlink(*made, tmp.path() / "link");
    fs::create_symlink(tmp.path() / "nowhere", tmp.path() / "dangling");
    for (const char* name : {"file", "link", "dangling"}) {
        const auto taken = standin::private_folder(tmp.path() / name);
        ASSERT_FALSE(taken) << name;
        EXPECT_NE(taken.error().find("is not a folder"), std::string::npos) << taken.error();
    }
    EXPECT_FALSE(fs::exists(tmp.path() / "nowhere"));
}

TEST(StandinStateFolder, AFolderOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
    test::TempDir tmp;
    const fs::path theirs = tmp.path() / "theirs";
    ASSERT_EQ(::mkdir(theirs.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(theirs.c_str(), 0777), 0);
    ASSERT_EQ(::chown(theirs.c_str(), 4242, 4242), 0);
    const auto taken = standin::private_folder(theirs);
    ASSERT_FALSE(taken);
    EXPECT_NE(taken.error().find("belongs to another user"), std::string::npos) << taken.error();
    EXPECT_EQ(mode_of(theirs), 0777u);  // left as it was
}

// Without a folder named in the environment or a home, the state lives in a
// folder of this user's under /tmp, made private.
TEST(StandinStateFolder, WithoutAHomeTheFallbackIsPrivate) {
    struct Saved {
        const char* name;
        std::optional<std::string> value;
    } saved[] = {{"VORLANTA_STANDIN_DIR", {}}, {"XDG_DATA_HOME", {}}, {"HOME", {}}};
    for (auto& s : saved) {
        if (const char* v = std::getenv(s.name)) s.value = v;
        ::unsetenv(s.name);
    }
    const auto dir = standin::state_dir();
    for (const auto& s : saved)
        if (s.value) ::setenv(s.name, s.value->c_str(), 1);
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, fs::path("/tmp/vorlanta-standin-" + std::to_string(::getuid())));
    EXPECT_EQ(mode_of(*dir), 0700u);
}

}  // namespace
