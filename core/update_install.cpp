/*
 * Replaces an app bundle by renames within its own parent folder. install_staged holds the state's
 * mutex, returns quietly when no version or no ".new" sibling is there, and otherwise runs
 * swap_in_new and drops its result. The old bundle stays as ".prev" after a successful swap, and
 * the trial marker is written last.
 */
#include "core/update_install.hpp"

#include <mutex>

#include "core/file_io.hpp"

namespace fs = std::filesystem;

namespace update {

namespace {

// Looks at the entry itself, so a link whose target is gone still counts as existing.
bool exists_no_follow(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

Result<void> remove_tree(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
    if (ec) return fail(ec.message());
    return {};
}

Result<void> move_path(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) return fail(ec.message());
    return {};
}

}  // namespace

fs::path sibling_path(const fs::path& bundle, std::string_view suffix) {
    fs::path b = bundle;
    // With a trailing slash, as in "dir/X.app/", the last component is empty; stepping up once
    // gives "dir/X.app".
    if (!b.has_filename()) b = b.parent_path();
    const std::string name = b.filename().string() + std::string(suffix);
    return b.parent_path() / name;
}

std::optional<fs::path> find_app_bundle(const fs::path& executable) {
    for (fs::path p = executable; !p.empty(); p = p.parent_path()) {
        const std::string name = p.filename().string();
        const size_t dot = name.rfind('.');
        // A folder named just ".app" does not count, because its dot is at position 0.
        if (dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "app") return p;
        // The root is its own parent, so without this test the walk would never end.
        if (p == p.parent_path()) break;
    }
    return std::nullopt;
}

Result<void> swap_in_new(const fs::path& bundle, const fs::path& trial_file, const std::string& version) {
    const fs::path fresh = sibling_path(bundle, ".new");
    const fs::path prev = sibling_path(bundle, ".prev");
    if (!exists_no_follow(fresh)) return fail("nothing staged");
    // An older ".prev" has to go first, since a directory cannot be renamed onto one that has
    // contents.
    if (exists_no_follow(prev))
        if (auto r = remove_tree(prev); !r) return r;
    if (auto r = move_path(bundle, prev); !r) return r;
    if (auto r = move_path(fresh, bundle); !r) {
        (void)move_path(prev, bundle);
        // Reports why the new bundle could not be moved, whether or not the old one went back.
        return r;
    }
    return file_io::write_text(trial_file, version + " 0");
}

void install_staged(const fs::path& bundle, const fs::path& support_dir, const UpdateState& state) {
    if (!state) return;
    std::lock_guard lock(state->mutex);
    if (!state->version) return;
    if (!exists_no_follow(sibling_path(bundle, ".new"))) return;
    (void)swap_in_new(bundle, support_dir / "update.trial", *state->version);
}

}  // namespace update
