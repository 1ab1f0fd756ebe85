// Whole-file reading and writing for the small text files of the support
// folder. A file that is replaced is written beside its target first and then
// renamed over it, so a crash or a full disk leaves the old file whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace file_io {

// The whole file, or none when it cannot be read or holds more than
// max_bytes (a file someone else made, or a device, can be of any size).
std::optional<std::string> read_text(const std::filesystem::path& path, size_t max_bytes = SIZE_MAX);

// Creates or truncates the file and writes the text.
Result<void> write_text(const std::filesystem::path& path, std::string_view text);

// Moves one path over another; the seam lets tests make the last step fail.
using RenameFn = std::function<Result<void>(const std::filesystem::path& from, const std::filesystem::path& to)>;
Result<void> rename_path(const std::filesystem::path& from, const std::filesystem::path& to);

// Trades the two paths' places in one step, where the file system can
// (renameat2 with RENAME_EXCHANGE on Linux, renamex_np with RENAME_SWAP on a
// Mac); both paths must exist. Fails, changing nothing, where it cannot.
Result<void> exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);

// Writes the text to `temp`, then renames it over `target`. On any failure the
// target is unchanged and the temporary file is removed.
Result<void> replace_text(const std::filesystem::path& target, const std::filesystem::path& temp, std::string_view text,
                          const RenameFn& rename = rename_path);

}  // namespace file_io
