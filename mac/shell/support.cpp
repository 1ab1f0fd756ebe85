/*
 * Works out where the program keeps its files, from the HOME variable or from an override that is
 * set once per process and guarded by a mutex.
 */
#include "mac/shell/support.hpp"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include "core/base/text.hpp"

namespace shell {
namespace {

std::mutex& override_lock() {
    static std::mutex m;
    return m;
}

std::optional<std::string>& override_slot() {
    static std::optional<std::string> slot;
    return slot;
}

}  // namespace

std::string home_folder() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || !text::is_valid_utf8(home)) return "/tmp";
    return home;
}

std::string support_dir() {
    std::string path;
    {
        const std::lock_guard guard(override_lock());
        // Copied under the lock, so that the file system work below runs without holding it.
        if (override_slot()) path = *override_slot();
    }
    if (path.empty()) path = home_folder() + "/Library/Application Support/Vorlanta";
    std::error_code ec;
    // The error_code overload reports a failure through ec instead of throwing.
    std::filesystem::create_directories(path, ec);
    return path;
}

bool set_support_dir_override(std::string path) {
    const std::lock_guard guard(override_lock());
    if (override_slot()) return false;
    override_slot() = std::move(path);
    return true;
}

}  // namespace shell
