/*
 * Gives a test a tmpfs of a chosen size and ways to use up its space. mount() first moves the
 * process into its own mount namespace, then makes a temporary folder and mounts the tmpfs on it.
 * path_ is set only once all of that has worked, and the destructor reads it to tell whether there
 * is anything to undo. fill() and unfill() work on one file under path_, so they need a successful
 * mount() first.
 */
#include "tests/support/small_disk.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace test {

namespace {

std::string errno_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

// The namespace is entered once per process; its mounts die with the process
// even when a test is killed before it can unmount.
bool enter_private_namespace(std::string* why) {
    // Static, so a refusal is remembered too: later calls give the first reason again without
    // another try.
    static int state = 0;  // 0 not tried, 1 entered, -1 refused
    static std::string refusal;
    if (state == 0) {
        // A new mount namespace keeps the shared propagation of the old one, so / is then made
        // private recursively; otherwise the tmpfs could spread back to the parent namespace.
        if (::unshare(CLONE_NEWNS) != 0) {
            refusal = errno_text("unshare(CLONE_NEWNS)");
            state = -1;
        } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            refusal = errno_text("making / private");
            state = -1;
        } else {
            state = 1;
        }
    }
    if (state < 0 && why) *why = refusal;
    return state > 0;
}

}  // namespace

bool small_disk_required() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

bool SmallDisk::mount(uint64_t bytes, std::string* why) {
    if (!enter_private_namespace(why)) return false;
    std::string folder = (std::filesystem::temp_directory_path() / "small-disk-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        if (why) *why = errno_text("mkdtemp");
        return false;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        // The text is built before rmdir(), which could overwrite errno.
        if (why) *why = errno_text("mount tmpfs");
        ::rmdir(folder.c_str());
        return false;
    }
    path_ = folder;
    return true;
}

SmallDisk::~SmallDisk() {
    if (path_.empty()) return;
    ::umount2(path_.c_str(), MNT_DETACH);
    ::rmdir(path_.c_str());
}

void SmallDisk::fill() const {
    const std::filesystem::path filler = path_ / "filler";
    // A failed ASSERT returns from fill() only; the calling test runs on.
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << errno_text("open filler");
    const std::vector<char> block(1 << 16, 'f');
    // Smaller and smaller writes take the last partial page too.
    for (size_t size = block.size(); size > 0; size /= 2) {
        while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
        }
    }
    ::close(fd);
}

void SmallDisk::unfill() const { ::unlink((path_ / "filler").c_str()); }

}  // namespace test
