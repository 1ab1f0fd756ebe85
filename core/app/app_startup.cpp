#include "core/app/app_startup.hpp"

#include <fmt/format.h>

#include "core/base/file_io.hpp"
#include "core/base/hex.hpp"
#include "core/base/path_probe.hpp"
#include "core/base/text.hpp"
#include "core/net/update_config.hpp"
#include "core/net/update_install.hpp"

namespace fs = std::filesystem;

namespace {

// The count a trial marker holds while a roll-back of its version runs.
constexpr std::string_view kRollingBack = "rolling-back";

void remove_marker(const fs::path& trial_file) {
    std::error_code ec;
    fs::remove(trial_file, ec);
}

// A roll-back that ended after the previous build took the bundle's place
// (the start that finds this runs that previous build): the failed build
// still at ".prev" is moved on to ".bad". When the marker names the
// running version, nothing moved yet and the roll-back starts again.
void finish_roll_back(const fs::path& bundle, const fs::path& trial_file, std::string_view running) {
    const auto text = file_io::read_text(trial_file);
    if (!text) return;
    const std::string_view marker = text::trim(*text);
    const size_t blank = marker.find(' ');
    if (blank == std::string_view::npos || marker.substr(blank + 1) != kRollingBack) return;
    if (marker.substr(0, blank) == running) return;
    const fs::path prev = update::sibling_path(bundle, ".prev");
    const fs::path bad = update::sibling_path(bundle, ".bad");
    using path_probe::exists_no_follow;
    // Before the exchange the old ".bad" was removed: one found now is the
    // failed build, moved there already.
    if (exists_no_follow(prev) && !exists_no_follow(bad) && !file_io::rename_path(prev, bad)) return;
    remove_marker(trial_file);
}

}  // namespace

bool roll_back(const fs::path& bundle, const fs::path& trial_file, const process::Hooks& hooks,
               const file_io::RenameFn& rename, const file_io::RenameFn& exchange, std::string_view running) {
    std::error_code ec;
    const fs::path prev = update::sibling_path(bundle, ".prev");
    const fs::path bad = update::sibling_path(bundle, ".bad");
    if (!fs::exists(prev, ec)) {  // no previous build
        remove_marker(trial_file);
        return false;
    }
    // Until the previous build is in place the marker says so: ended before
    // that, this failed build starts again and rolls back again; ended
    // after, the previous build finishes the rest.
    (void)file_io::write_atomic(trial_file, fmt::format("{} {}", running, kRollingBack), rename);
    if (path_probe::exists_no_follow(bad)) {
        fs::remove_all(bad, ec);
        if (ec) return false;
    }
    if (exchange(prev, bundle)) {
        // The failed build is at ".prev" now; ".bad" is where it is kept.
        (void)rename(prev, bad);
    } else {
        // Without an exchange on this file system: two renames, the first
        // undone when the second fails.
        if (!rename(bundle, bad)) return false;
        if (!rename(prev, bundle)) {
            (void)rename(bad, bundle);
            return false;
        }
    }
    remove_marker(trial_file);
    if (hooks.executable_path)
        if (const auto exe = hooks.executable_path(); exe && hooks.start) (void)hooks.start(*exe, {}, {});
    if (hooks.exit) hooks.exit(0);
    return true;
}

TrialState read_trial_state(const fs::path& trial_file, std::string* version, std::string_view running) {
    const auto text = file_io::read_text(trial_file);
    if (!text) return TrialState::None;
    // Split before trimming the end, so that "0.1.3 " (the count cut off) is a
    // failed trial and not a file without a count.
    const std::string_view all = *text;
    const std::string_view from_start = all.substr(static_cast<size_t>(text::trim(all).data() - all.data()));
    const size_t blank = from_start.find(' ');
    if (blank == std::string_view::npos) return TrialState::None;
    const std::string_view v = from_start.substr(0, blank);
    if (v != running) return TrialState::None;
    if (version) *version = std::string(v);
    const auto count = text::parse_unsigned<uint32_t>(text::trim(from_start.substr(blank + 1)));
    return count == 0u ? TrialState::FirstStart : TrialState::Failed;
}

PendingUpdate settle_pending_update(const fs::path& support_dir, NetClient* net, const process::Hooks& hooks,
                                    std::string_view update_public_key, std::string_view running) {
    PendingUpdate out;
    const std::optional<std::string> exe = hooks.executable_path ? hooks.executable_path() : std::nullopt;
    if (exe) out.app_bundle = update::find_app_bundle(*exe);

    const fs::path trial_file = support_dir / "update.trial";
    if (out.app_bundle) finish_roll_back(*out.app_bundle, trial_file, running);
    std::string version;
    const TrialState state = read_trial_state(trial_file, &version, running);
    std::error_code ec;
    if (state == TrialState::FirstStart) {
        // Through a temporary file: a marker written in place on a full disk
        // would be left empty, and the next start would take it for none.
        (void)file_io::write_atomic(trial_file, version + " 1");
        out.trial_pending = true;
        return out;  // no staged update goes in while a trial is under way
    }
    if (state == TrialState::Failed && out.app_bundle) {
        // The marker stays until the previous build is in place.
        out.process_ended =
            roll_back(*out.app_bundle, trial_file, hooks, file_io::rename_path, file_io::exchange_paths, running);
        return out;
    }
    fs::remove(trial_file, ec);

    if (!out.app_bundle) return out;

    if (!exe || !net || !hex::to_bytes32(update_public_key)) return out;
    const auto staged = update::take_staged([net](const std::string& path) { return net->verify_app(path); },
                                            *out.app_bundle, support_dir / "update.staged");
    if (!staged) return out;
    if (!update::swap_in_new(*out.app_bundle, trial_file, *staged)) return out;
    update::relaunch(*exe, hooks);
    out.process_ended = true;
    return out;
}
