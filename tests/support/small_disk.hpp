// A real, small file system for tests of what happens when the disk fills:
// a tmpfs of a given size, mounted in a mount namespace of the test's own so
// nothing outside the test process sees it. A per-file size limit is no
// stand-in for this: it fails writes that a full disk would also fail, but
// lets through the second copy (a join, a rename's new file) that a full disk
// would refuse.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace test {

class SmallDisk {
public:
    SmallDisk() = default;
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Mounts a fresh tmpfs of `bytes` (rounded up to whole pages). Needs the
    // right to make a mount namespace (root, as CI runs); `why` says what
    // stood in the way when it fails. Call it before the test starts threads.
    bool mount(uint64_t bytes, std::string* why);

    // The mounted folder, empty until mount() succeeds.
    const std::filesystem::path& path() const { return path_; }

    // Fills every free byte with a file of its own (named "filler"), so the
    // next write that needs a block fails with ENOSPC.
    void fill() const;
    // Frees the filler again.
    void unfill() const;

private:
    std::filesystem::path path_;
};

// Under CI the tests that need a small disk must run, never skip.
bool small_disk_required();

}  // namespace test

// Mounts `disk` with `bytes` or ends the test: skipped with the reason, or a
// failure where CI requires the test to run.
#define SMALL_DISK(disk, bytes)                                                       \
    do {                                                                              \
        std::string small_disk_why;                                                   \
        if (!(disk).mount((bytes), &small_disk_why)) {                                \
            if (::test::small_disk_required()) FAIL() << "small disk: " << small_disk_why; \
            GTEST_SKIP() << "small disk: " << small_disk_why;                          \
        }                                                                             \
    } while (0)
