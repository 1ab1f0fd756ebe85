// Questions about a path that must not follow a symbolic link at its end.
#pragma once

#include <filesystem>
#include <system_error>

namespace path_probe {

// Whether the name is taken, by anything: a link counts, wherever it points
// (or whether it points anywhere at all).
inline bool exists_no_follow(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found && !ec;
}

}  // namespace path_probe
