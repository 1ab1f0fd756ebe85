#include "core/base/file_io.hpp"

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace file_io {

namespace {

std::string error_text(std::string_view what, const std::filesystem::path& path) {
    return fmt::format("{} {} failed: {}", what, path.string(), std::strerror(errno));
}

}  // namespace

std::optional<std::string> read_text(const std::filesystem::path& path, size_t max_bytes) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    std::string out;
    // A regular file is read straight into a string of its size: growing the
    // string chunk by chunk copies a large file several times over.
    struct stat st {};
    if (::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        if (static_cast<uint64_t>(st.st_size) > max_bytes) {
            std::fclose(f);
            return std::nullopt;
        }
        out.resize(static_cast<size_t>(st.st_size));
        out.resize(std::fread(out.data(), 1, out.size(), f));
    }
    char buf[65536];
    size_t n;
    bool over = false;
    while (!over && (n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        over = n > max_bytes - std::min(out.size(), max_bytes);
        if (!over) out.append(buf, n);
    }
    const bool ok = !std::ferror(f) && !over;
    std::fclose(f);
    if (!ok) return std::nullopt;
    return out;
}

Result<void> write_text(const std::filesystem::path& path, std::string_view text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return fail(error_text("open", path));
    const bool wrote = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Flushed to the disk, so that a rename that follows never exposes a short file.
    const bool flushed = std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
    const bool closed = std::fclose(f) == 0;
    if (!wrote || !flushed || !closed) return fail(error_text("write", path));
    return {};
}

Result<void> rename_path(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) return fail(error_text("rename", from));
    return {};
}

Result<void> exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
#if defined(__linux__)
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) return fail(error_text("exchange", a));
    return {};
#elif defined(__APPLE__)
    if (::renamex_np(a.c_str(), b.c_str(), RENAME_SWAP) != 0) return fail(error_text("exchange", a));
    return {};
#else
    return fail(fmt::format("exchange {} failed: not supported here", a.string()));
#endif
}

Result<void> replace_text(const std::filesystem::path& target, const std::filesystem::path& temp, std::string_view text,
                          const RenameFn& rename) {
    auto written = write_text(temp, text);
    if (written) written = rename(temp, target);
    if (!written) {
        std::error_code ec;
        std::filesystem::remove(temp, ec);
    }
    return written;
}

}  // namespace file_io
