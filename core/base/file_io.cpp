/*
 * Reads files up to a size limit, and replaces files by renaming a finished one over the target,
 * so readers of the target's name meet the old content or the new, not a half-written mix. An
 * AtomicFile goes from create or create_in through write to commit, which flushes, closes and
 * renames the temporary file and then flushes the folder. An object dropped before that ends in
 * discard, which removes the temporary file; an empty temp_ means there is none left to remove.
 * The write_atomic functions run the whole sequence for one buffer.
 */
#include "core/base/file_io.hpp"

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/base/confined.hpp"

namespace file_io {

namespace {

std::string error_text(std::string_view what, const std::filesystem::path& path) {
    return fmt::format("{} {} failed: {}", what, path.string(), std::strerror(errno));
}

// Shared by create and create_in, so two threads writing the same target still get different
// temporary names.
std::atomic<uint64_t> temp_serial{0};

// Makes a renamed entry durable; file systems that cannot sync a folder
// (some network ones) answer EINVAL, which leaves nothing better to do.
void sync_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace

std::optional<std::string> read_text(const std::filesystem::path& path, size_t max_bytes) {
    // Opened without waiting: a pipe put where a file was expected would
    // otherwise hold the reader until someone writes to it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // Asked of the open descriptor rather than the path, so the answer is about the very file that
    // will be read.
    if (::fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    // From here the stream owns the descriptor and fclose closes it; only when fdopen fails is it
    // still closed by hand.
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        ::close(fd);
        return std::nullopt;
    }
    std::string out;
    // A regular file is read straight into a string of its size: growing the
    // string chunk by chunk copies a large file several times over.
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
        // Refused before the resize, so an oversized file costs no allocation.
        if (static_cast<uint64_t>(st.st_size) > max_bytes) {
            std::fclose(f);
            return std::nullopt;
        }
        out.resize(static_cast<size_t>(st.st_size));
        // The file may have shrunk since fstat; the second resize cuts the string to the bytes
        // that really arrived.
        out.resize(std::fread(out.data(), 1, out.size(), f));
    }
    char buf[65536];
    size_t n;
    bool over = false;
    // Picks up what a regular file gained since fstat, and does the whole reading for entries that
    // report no size.
    while (!over && (n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        // Compares with the room left, which cannot wrap below zero thanks to the min. With a
        // limit of 100000, a first chunk of 65536 fits and a second one exceeds the remaining
        // 34464; exactly the limit is still accepted.
        over = n > max_bytes - std::min(out.size(), max_bytes);
        if (!over) out.append(buf, n);
    }
    // A read error or too much data gives none, not the part read so far.
    const bool ok = !std::ferror(f) && !over;
    std::fclose(f);
    if (!ok) return std::nullopt;
    return out;
}

Result<void> rename_path(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) return fail(error_text("rename", from));
    return {};
}

Result<void> exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
#if defined(__linux__)
    // Both paths must exist for an exchange; a missing one is an error, unlike the target of a
    // plain rename.
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) return fail(error_text("exchange", a));
    return {};
#elif defined(__APPLE__)
    if (::renamex_np(a.c_str(), b.c_str(), RENAME_SWAP) != 0) return fail(error_text("exchange", a));
    return {};
#else
    return fail(fmt::format("exchange {} failed: not supported here", a.string()));
#endif
}

Result<void> commit_written(const std::filesystem::path& written, const std::filesystem::path& target) {
    const int fd = ::open(written.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(error_text("write", target));
    const bool flushed = ::fsync(fd) == 0;
    // The text is made before close, which may overwrite errno.
    auto why = flushed ? std::string() : error_text("write", target);
    ::close(fd);
    if (!flushed) return fail(std::move(why));
    // If the rename fails, the written file stays where it is and remains the caller's to deal
    // with.
    if (auto moved = rename_path(written, target); !moved) return moved;
    sync_folder(target.parent_path());
    return {};
}

AtomicFile::AtomicFile(std::filesystem::path target, std::filesystem::path temp, int fd, int folder_fd)
    : target_(std::move(target)), temp_(std::move(temp)), fd_(fd), folder_fd_(folder_fd) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      fd_(std::exchange(other.fd_, -1)),
      folder_fd_(std::exchange(other.folder_fd_, -1)) {
    // A moved-from path has no guaranteed value; were it still set, the other object's destructor
    // would delete the temporary file that now belongs to this one.
    other.temp_.clear();
}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
    if (this != &other) {
        // Drops this object's own unfinished file before its fields are overwritten; otherwise its
        // descriptors and temporary file would be left behind.
        discard();
        target_ = std::move(other.target_);
        temp_ = std::move(other.temp_);
        fd_ = std::exchange(other.fd_, -1);
        folder_fd_ = std::exchange(other.folder_fd_, -1);
        other.temp_.clear();
    }
    return *this;
}

AtomicFile::~AtomicFile() { discard(); }

// Resets each field as it releases it, so a second call, such as the destructor's after commit,
// does nothing. The folder descriptor goes last because the removal may need it.
void AtomicFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) {
        if (folder_fd_ >= 0)
            ::unlinkat(folder_fd_, temp_.filename().c_str(), 0);
        else
            ::unlink(temp_.c_str());
    }
    temp_.clear();
    if (folder_fd_ >= 0) ::close(folder_fd_);
    folder_fd_ = -1;
}

Result<AtomicFile> AtomicFile::create(const std::filesystem::path& target, unsigned permissions) {
    if (target.filename().empty()) return fail(fmt::format("write {} failed: not a file name", target.string()));
    // The process id and a counter make the name unique among writers; O_EXCL
    // still refuses whatever is there, so a clash is retried, never reused.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path temp = target;
        // Process 812 with counter 3 writes "a.png" as "a.png.812-3.tmp". It lies beside the
        // target because a rename works only within one file system.
        temp += fmt::format(".{}-{}.tmp", ::getpid(), temp_serial.fetch_add(1, std::memory_order_relaxed));
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              static_cast<mode_t>(permissions));
        if (fd >= 0) return AtomicFile(target, std::move(temp), fd);
        // Only a taken name is worth another try; a missing folder or lacking permission would
        // fail the same way each time.
        if (errno != EEXIST) return fail(error_text("create", temp));
    }
    return fail(fmt::format("create {} failed: no free temporary name", target.string()));
}

Result<AtomicFile> AtomicFile::create_in(const confined::Folder& folder, std::string_view name, unsigned permissions) {
    const std::filesystem::path target = folder.path() / name;
    if (!confined::plain_name(name)) return fail(fmt::format("write {} failed: not a file name", target.string()));
    // A duplicate of its own lets the AtomicFile outlive the Folder. Until the object is built
    // below, each failing exit has to close it.
    const int folder_fd = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
    if (folder_fd < 0) return fail(error_text("write", target));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp =
            fmt::format("{}.{}-{}.tmp", name, ::getpid(), temp_serial.fetch_add(1, std::memory_order_relaxed));
        const int fd = ::openat(folder_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                static_cast<mode_t>(permissions));
        if (fd >= 0) return AtomicFile(target, folder.path() / temp, fd, folder_fd);
        if (errno != EEXIST) {
            auto why = error_text("create", folder.path() / temp);
            ::close(folder_fd);
            return fail(std::move(why));
        }
    }
    ::close(folder_fd);
    return fail(fmt::format("create {} failed: no free temporary name", target.string()));
}

Result<void> AtomicFile::write(std::span<const uint8_t> bytes) {
    if (fd_ < 0) return fail(fmt::format("write {} failed: file is closed", target_.string()));
    size_t done = 0;
    // One call may take only part of the bytes: if 6 of 10 are written, the next call starts at
    // offset 6 with 4 left. EINTR means nothing was written, so the same piece is tried again.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(error_text("write", target_));
        }
        done += static_cast<size_t>(n);
    }
    return {};
}

Result<void> AtomicFile::write(std::string_view text) {
    return write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

Result<void> AtomicFile::flush_and_close() {
    if (fd_ < 0) return fail(fmt::format("write {} failed: file is closed", target_.string()));
    // Flushed before the rename, so the new name never points at a short file.
    if (::fsync(fd_) != 0) {
        auto why = error_text("write", target_);
        discard();
        return fail(std::move(why));
    }
    // Cleared before the close and whatever its result: the number may already belong to another
    // file, so discard must not close it a second time.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) {
        auto why = error_text("write", target_);
        discard();
        return fail(std::move(why));
    }
    return {};
}

Result<void> AtomicFile::commit() {
    // Without a folder descriptor the paths are used. With one, the rename below takes only the
    // two file names relative to it, so it lands in the folder that was opened even if its path
    // now leads elsewhere.
    if (folder_fd_ < 0) return commit(rename_path);
    if (auto closed = flush_and_close(); !closed) return closed;
    if (::renameat(folder_fd_, temp_.filename().c_str(), folder_fd_, target_.filename().c_str()) != 0) {
        auto why = error_text("rename", temp_);
        discard();
        return fail(std::move(why));
    }
    // The temporary name no longer exists after the rename. Clearing it leaves discard with just
    // the folder descriptor to close.
    temp_.clear();
    (void)::fsync(folder_fd_);
    discard();
    return {};
}

Result<void> AtomicFile::commit(const RenameFn& rename) {
    if (auto closed = flush_and_close(); !closed) return closed;
    if (auto moved = rename(temp_, target_); !moved) {
        // Removes the temporary file; the caller gets the rename's own error.
        discard();
        return moved;
    }
    temp_.clear();
    if (folder_fd_ >= 0)
        (void)::fsync(folder_fd_);
    else
        sync_folder(target_.parent_path());
    discard();
    return {};
}

Result<void> write_atomic(const std::filesystem::path& target, std::span<const uint8_t> bytes, const RenameFn& rename) {
    auto file = AtomicFile::create(target);
    if (!file) return fail(std::move(file.error()));
    // Returning early destroys the AtomicFile, which removes the partly written temporary file and
    // leaves the target untouched.
    if (auto wrote = file->write(bytes); !wrote) return wrote;
    return file->commit(rename);
}

Result<void> write_atomic(const std::filesystem::path& target, std::string_view text, const RenameFn& rename) {
    return write_atomic(target, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                        rename);
}

Result<void> write_atomic(const confined::Folder& folder, std::string_view name, std::span<const uint8_t> bytes) {
    auto file = AtomicFile::create_in(folder, name);
    if (!file) return fail(std::move(file.error()));
    if (auto wrote = file->write(bytes); !wrote) return wrote;
    return file->commit();
}

Result<void> write_text(const std::filesystem::path& path, std::string_view text) { return write_atomic(path, text); }

}  // namespace file_io
