/*
 * Keeps one folder open and names its entries relative to that descriptor, so the operations stay
 * with the same folder even if its path is later renamed or replaced. Names inside the folder
 * first pass plain_name, then are copied into a std::string, because a string_view need not end in
 * the NUL the system calls rely on. The descriptor has a single owner: a move leaves -1 behind,
 * and the destructor closes whatever is still held.
 */
#include "core/base/confined.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace confined {
namespace {

// Reads errno, so it has to run before any other call that could change it.
std::string error_text(std::string_view what, const std::filesystem::path& path) {
    return fmt::format("{} {} failed: {}", what, path.string(), std::strerror(errno));
}

}  // namespace

bool plain_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // Eight bytes at a time: the library checks every item's name when it
    // loads, and a search for either of two bytes per character costs more
    // than reading the item. A word has a zero byte exactly when the
    // subtraction borrows into the high bit of a byte whose high bit was clear.
    constexpr uint64_t ones = 0x0101010101010101ull;
    constexpr uint64_t highs = 0x8080808080808080ull;
    // For a byte 0x00 the subtraction gives 0xFF and the complement 0xFF, so the high bit stays
    // set. For 0x80 it gives 0x7F, and for 0xFF the complement is 0, so neither counts as zero.
    const auto any_zero = [](uint64_t w) { return ((w - ones) & ~w & highs) != 0; };
    const char* p = name.data();
    size_t n = name.size();
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        // The XOR turns each slash into a zero byte (0x2F ^ 0x2F = 0), so the same test finds both
        // forbidden bytes.
        if (any_zero(w) || any_zero(w ^ (ones * '/'))) return false;
    }
    // The last zero to seven bytes: a name of ten takes one word above and two steps here.
    for (; n > 0; ++p, --n) {
        if (*p == '/' || *p == '\0') return false;
    }
    return true;
}

Result<Folder> Folder::open(const std::filesystem::path& folder) {
    // An empty path stands for the current folder; parent_path() of a bare "a.png" is empty.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(error_text("open folder", folder));
    return Folder(folder, fd);
}

Result<std::pair<Folder, std::string>> Folder::open_parent_of(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    if (!plain_name(name)) return fail(fmt::format("{}: not a file name", file.string()));
    // Only the parent needs this walk, since plain_name has already refused ".." as the last
    // component.
    for (const auto& part : file.parent_path())
        if (part == "..") return fail(fmt::format("{}: leads through \"..\"", file.string()));
    auto folder = open(file.parent_path());
    if (!folder) return fail(std::move(folder.error()));
    return std::pair<Folder, std::string>(std::move(*folder), name);
}

Folder::Folder(Folder&& other) noexcept : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Folder::~Folder() {
    if (fd_ >= 0) ::close(fd_);
}

Result<void> Folder::check(std::string_view name) const {
    if (!plain_name(name)) return fail(fmt::format("{}: \"{}\" is not a file name in it", path_.string(), name));
    return {};
}

Result<int> Folder::open_file(std::string_view name, int flags, mode_t mode) const {
    if (auto ok = check(name); !ok) return fail(std::move(ok.error()));
    const std::string n(name);
    const int fd = ::openat(fd_, n.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return fail(error_text("open", path_ / n));
    return fd;
}

Result<void> Folder::rename(std::string_view from, std::string_view to) const {
    if (auto ok = check(from); !ok) return ok;
    if (auto ok = check(to); !ok) return ok;
    const std::string f(from), t(to);
    if (::renameat(fd_, f.c_str(), fd_, t.c_str()) != 0) return fail(error_text("rename", path_ / f));
    return {};
}

Result<void> Folder::rename_in(const std::filesystem::path& from, std::string_view to) const {
    if (auto ok = check(to); !ok) return ok;
    const std::string t(to);
    // The source is not checked by plain_name; if relative, it starts from the current directory.
    // A rename cannot cross file systems, so a source on another one fails here.
    if (::renameat(AT_FDCWD, from.c_str(), fd_, t.c_str()) != 0) return fail(error_text("rename", from));
    return {};
}

Result<void> Folder::remove(std::string_view name) const {
    if (auto ok = check(name); !ok) return ok;
    const std::string n(name);
    // unlinkat without AT_REMOVEDIR refuses a folder and removes a link itself.
    if (::unlinkat(fd_, n.c_str(), 0) != 0) return fail(error_text("remove", path_ / n));
    return {};
}

std::optional<struct stat> Folder::stat(std::string_view name) const {
    if (!plain_name(name)) return std::nullopt;
    const std::string n(name);
    struct stat st {};
    if (::fstatat(fd_, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return st;
}

void Folder::sync() const { (void)::fsync(fd_); }

}  // namespace confined
