#include "mac/standin/state/folder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/base/file_io.hpp"

namespace standin {

std::filesystem::path state_dir() {
    if (const char* dir = std::getenv("VORLANTA_STANDIN_DIR"); dir != nullptr && *dir != '\0') return dir;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/') {
        return std::filesystem::path(data) / "vorlanta-standin";
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
        return std::filesystem::path(home) / ".local/share/vorlanta-standin";
    }
    return std::filesystem::path("/tmp") / ("vorlanta-standin-" + std::to_string(getuid()));
}

bool write_file_atomically(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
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
