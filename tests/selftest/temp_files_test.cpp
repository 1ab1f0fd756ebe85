// Where the self-test's own files go in a temporary folder others may write
// to: a link planted at the predictable name must not be followed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "mac/selftest/selftest.hpp"
#include "tests/support/test_paths.hpp"

namespace {

namespace fs = std::filesystem;

TEST(SelfTestFiles, LiveInAFolderOfTheRunsOwnThatIsRemovedAfterwards) {
    test::TempDir shared;
    ASSERT_EQ(setenv("TMPDIR", shared.path().c_str(), 1), 0);
    // What another user could have left at the name the files would get in
    // the shared folder itself.
    const fs::path victim = shared.path() / "victim";
    std::ofstream(victim) << "keep me";
    const std::string planted = fmt::format("{}/vorlanta-{}-clip copy.mp4", shared.path().string(), getpid());
    fs::create_symlink(victim, planted);

    const fs::path path = selftest::temp_path("clip copy.mp4");
    EXPECT_EQ(path.filename(), fmt::format("vorlanta-{}-clip copy.mp4", getpid()));
    EXPECT_EQ(path.parent_path().parent_path(), shared.path());
    struct stat st {};
    ASSERT_EQ(lstat(path.parent_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, getuid());
    EXPECT_EQ(fs::path(selftest::temp_path("drop.png")).parent_path(), path.parent_path());  // one folder per run

    std::ofstream(path, std::ios::trunc) << "movie";
    std::ifstream in(victim);
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "keep me");

    selftest::remove_temp_files();
    EXPECT_FALSE(fs::exists(path.parent_path()));
    EXPECT_TRUE(fs::is_symlink(planted));
}

}  // namespace
