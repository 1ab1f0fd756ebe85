// Whole-file reading and writing. Every file that holds the user's data is
// written beside its target under a name nobody else can have chosen, flushed
// to the disk and then renamed over the target, so a crash, a full disk or a
// link planted in the folder leaves the old file whole and in its place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace confined {
class Folder;
}

namespace file_io {

// The whole file, or none when it cannot be read or holds more than
// max_bytes (a file someone else made, or a device, can be of any size).
std::optional<std::string> read_text(const std::filesystem::path& path, size_t max_bytes = SIZE_MAX);

// Moves one path over another; the seam lets tests make the last step fail.
using RenameFn = std::function<Result<void>(const std::filesystem::path& from, const std::filesystem::path& to)>;
Result<void> rename_path(const std::filesystem::path& from, const std::filesystem::path& to);

// Trades the two paths' places in one step, where the file system can
// (renameat2 with RENAME_EXCHANGE on Linux, renamex_np with RENAME_SWAP on a
// Mac); both paths must exist. Fails, changing nothing, where it cannot.
Result<void> exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);

// Puts a file that was written whole by other means (a library that takes
// only a path) in place of `target` as AtomicFile::commit does: its data
// flushed, renamed over the target, the target's folder flushed. Success
// means the bytes are on disk under the target's name.
Result<void> commit_written(const std::filesystem::path& written, const std::filesystem::path& target);

// A file being written in place of `target`. The temporary is created beside
// the target with O_CREAT|O_EXCL|O_NOFOLLOW under a unique name, so neither an
// earlier leftover nor a planted link can redirect the bytes. Nothing is
// visible at the target until commit() has flushed the data and renamed it
// over; an AtomicFile that is dropped uncommitted removes its temporary.
class AtomicFile {
public:
    static Result<AtomicFile> create(const std::filesystem::path& target, unsigned permissions = 0666);
    // The same inside a folder already held open: the temporary is made, and
    // later renamed to `name`, relative to the folder's descriptor, so a link
    // put in place of the folder or of a folder above it after it was opened
    // cannot carry the file elsewhere. `name` is one plain file name.
    static Result<AtomicFile> create_in(const confined::Folder& folder, std::string_view name,
                                        unsigned permissions = 0666);

    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&& other) noexcept;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();

    Result<void> write(std::span<const uint8_t> bytes);
    Result<void> write(std::string_view text);

    // Flushes, closes and renames over the target, then flushes the folder so
    // the new name survives a power cut. Success means the bytes are on disk.
    Result<void> commit();
    // The last step made by `rename` on the two paths (a seam for tests).
    Result<void> commit(const RenameFn& rename);

    const std::filesystem::path& temporary() const { return temp_; }

private:
    AtomicFile(std::filesystem::path target, std::filesystem::path temp, int fd, int folder_fd = -1);
    void discard();
    Result<void> flush_and_close();

    std::filesystem::path target_;
    std::filesystem::path temp_;
    int fd_ = -1;
    // A descriptor of the held folder (its own copy) for create_in; -1 when
    // the file is reached by its path.
    int folder_fd_ = -1;
};

// The whole file written through an AtomicFile.
Result<void> write_atomic(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                          const RenameFn& rename = rename_path);
Result<void> write_atomic(const std::filesystem::path& target, std::string_view text,
                          const RenameFn& rename = rename_path);
// The whole file written through AtomicFile::create_in.
Result<void> write_atomic(const confined::Folder& folder, std::string_view name, std::span<const uint8_t> bytes);

// Replaces the file's text; the same as write_atomic.
Result<void> write_text(const std::filesystem::path& path, std::string_view text);

}  // namespace file_io
