#include "mac/standin/state/folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/base/file_io.hpp"

namespace standin {

std::expected<std::filesystem::path, std::string> private_folder(const std::filesystem::path& dir) {
    const auto refuse = [&](std::string_view why) {
        return std::unexpected("the state folder " + dir.string() + " " + std::string(why));
    };
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return refuse("cannot be made: " + std::string(strerror(errno)));
    // Looked at through a descriptor, so what is checked is what gets
    // tightened, and a link planted under the name is not followed.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return refuse(errno == ELOOP || errno == ENOTDIR ? "is not a folder" : "cannot be opened");
    struct stat info {};
    const bool seen = ::fstat(fd, &info) == 0;
    const bool ours = seen && info.st_uid == ::geteuid();
    const bool private_now = ours && ((info.st_mode & 077) == 0 || ::fchmod(fd, info.st_mode & 0700) == 0);
    ::close(fd);
    if (!seen) return refuse("cannot be examined");
    if (!ours) return refuse("belongs to another user");
    if (!private_now) return refuse("cannot be made private");
    return dir;
}

std::expected<std::filesystem::path, std::string> state_dir() {
    if (const char* dir = std::getenv("VORLANTA_STANDIN_DIR"); dir != nullptr && *dir != '\0') return dir;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/') {
        return std::filesystem::path(data) / "vorlanta-standin";
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
        return std::filesystem::path(home) / ".local/share/vorlanta-standin";
    }
    // Every local user can make folders in /tmp: whoever makes this one first
    // would read and write our pasteboard.
    return private_folder(std::filesystem::path("/tmp") / ("vorlanta-standin-" + std::to_string(getuid())));
}

bool write_file_atomically(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    if (path.empty()) return false;  // no state folder to write in
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    // Owner-only: the pasteboard may hold what the user copied.
    auto file = file_io::AtomicFile::create(path, 0600);
    return file && file->write(bytes) && file->commit();
}

std::optional<std::vector<uint8_t>> read_whole_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    ::close(fd);
    return bytes;
}

}  // namespace standin
