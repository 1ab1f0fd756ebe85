/*
 * Walks one folder without descending and puts each entry through name, type, size and age tests,
 * deleting those that pass them all.
 */
#include "mac/shell/empty_recordings.hpp"

#include <string>
#include <system_error>

namespace shell {

void remove_empty_recordings(const std::filesystem::path& folder, std::filesystem::file_time_type now) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const std::string name = it->path().filename().string();
        if (name.size() < 10 || !name.starts_with("Recording-") || !name.ends_with(".mp4")) continue;
        std::error_code e;
        if (!it->is_regular_file(e) || e) continue;
        if (it->file_size(e) != 0 || e) continue;
        const auto changed = it->last_write_time(e);
        // A recording just started may still be empty, so a young file stays, as does one dated
        // after `now`.
        if (e || now - changed < std::chrono::seconds(60)) continue;
        fs::remove(it->path(), e);
    }
}

}  // namespace shell
