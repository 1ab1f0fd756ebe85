// Start-up's clean-up of recordings that never got a byte (a program stopped
// right after it created the file).
#pragma once

#include <chrono>
#include <filesystem>

namespace shell {

// Deletes every regular file "Recording-*.mp4" of size 0 in the folder that
// was last changed at least 60 s before `now`. Failures are ignored.
void remove_empty_recordings(const std::filesystem::path& folder, std::filesystem::file_time_type now);

}  // namespace shell
