// The folder where the stand-in keeps what the platform keeps outside a
// process: the general pasteboard, the system's symbolic hot keys. Named by
// VORLANTA_STANDIN_DIR; without it, "vorlanta-standin" in the XDG data folder,
// and without a home, a private folder of this user's under /tmp.
// It is looked up at every use, so a test can point it at a fresh folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace standin {

// Where the state is kept; an error when the fallback under /tmp is not a
// private folder of this user's.
std::expected<std::filesystem::path, std::string> state_dir();

// Makes the folder (mode 0700) or takes an existing one, which must be a
// folder, not a link, and belong to this user; one open to others is made
// private. The error says why it was refused.
std::expected<std::filesystem::path, std::string> private_folder(const std::filesystem::path& dir);

// Writes the whole file under a temporary name in the same folder and moves
// it over the target, so a reader in another process sees the old file or
// the new one, never a mixture. Creates missing folders. False on any error
// (the target is then unchanged) and for an empty path.
bool write_file_atomically(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// The whole file; none when it cannot be read.
std::optional<std::vector<uint8_t>> read_whole_file(const std::filesystem::path& path);

}  // namespace standin
