// The folder where the stand-in keeps what the platform keeps outside a
// process: the general pasteboard, the system's symbolic hot keys. Named by
// VORLANTA_STANDIN_DIR; without it, "vorlanta-standin" in the XDG data folder.
// It is looked up at every use, so a test can point it at a fresh folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace standin {

std::filesystem::path state_dir();

// Writes the whole file under a temporary name in the same folder and moves
// it over the target, so a reader in another process sees the old file or
// the new one, never a mixture. Creates missing folders. False on any error
// (the target is then unchanged).
bool write_file_atomically(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// The whole file; none when it cannot be read.
std::optional<std::vector<uint8_t>> read_whole_file(const std::filesystem::path& path);

}  // namespace standin
