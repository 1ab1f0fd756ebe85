#include "core/net/update_install.hpp"

#include <sys/stat.h>

#include <mutex>
#include <thread>

#include "core/base/file_io.hpp"
#include "core/base/hex.hpp"
#include "core/base/path_probe.hpp"
#include "core/base/text.hpp"
#include "core/net/update_config.hpp"

namespace fs = std::filesystem;

namespace update {

namespace {

Result<void> remove_tree(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
    if (ec) return fail(ec.message());
    return {};
}

}  // namespace

fs::path sibling_path(const fs::path& bundle, std::string_view suffix) {
    fs::path b = bundle;
    if (!b.has_filename()) b = b.parent_path();
    const std::string name = b.filename().string() + std::string(suffix);
    return b.parent_path() / name;
}

std::optional<fs::path> find_app_bundle(const fs::path& executable) {
    for (fs::path p = executable; !p.empty(); p = p.parent_path()) {
        const std::string name = p.filename().string();
        const size_t dot = name.rfind('.');
        if (dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "app") return p;
        if (p == p.parent_path()) break;
    }
    return std::nullopt;
}

std::vector<uint64_t> parse_version(std::string_view text) {
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    std::vector<uint64_t> numbers;
    size_t pos = 0;
    while (numbers.size() < 3) {
        const size_t end = text.find_first_of(".-+", pos);
        const std::string_view piece = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        const bool digits = !piece.empty() && piece.find_first_not_of("0123456789") == std::string_view::npos;
        numbers.push_back(digits ? text::parse_unsigned<uint64_t>(piece).value_or(0) : 0);
        if (end == std::string_view::npos) break;
        pos = end + 1;
    }
    return numbers;
}

int compare_versions(std::string_view a, std::string_view b) {
    const auto x = parse_version(a);
    const auto y = parse_version(b);
    for (size_t i = 0; i < 3; ++i) {
        const uint64_t p = i < x.size() ? x[i] : 0;
        const uint64_t q = i < y.size() ? y[i] : 0;
        if (p != q) return p < q ? -1 : 1;
    }
    return 0;
}

std::optional<StageMark> read_stage(const fs::path& bundle, const fs::path& staged_file) {
    const auto staged = file_io::read_text(staged_file);
    if (!staged) return std::nullopt;
    const auto fields = text::split_white_space(*staged);
    const fs::path fresh = sibling_path(bundle, ".new");
    std::error_code ec;
    const bool consistent = fields.size() >= 4 && text::parse_unsigned<uint64_t>(fields[1]) &&
                            hex::to_bytes32(fields[2]) && hex::to_bytes64(fields[3]) &&
                            compare_versions(fields[0], running_version) > 0 && fs::is_directory(fresh, ec);
    if (!consistent) {
        drop_stage(bundle, staged_file);
        return std::nullopt;
    }
    StageMark mark{std::string(fields[0]), *staged, 0};
    struct stat st{};
    if (::lstat(fresh.c_str(), &st) == 0) mark.folder = static_cast<uint64_t>(st.st_ino);
    return mark;
}

void drop_stage(const fs::path& bundle, const fs::path& staged_file) {
    // A rename is quick under the install lock; the tree goes later, with
    // the feed's scratch folder. Where that name is taken, it goes now.
    std::error_code ec;
    fs::rename(sibling_path(bundle, ".new"), sibling_path(bundle, ".unpack"), ec);
    if (ec) (void)remove_tree(sibling_path(bundle, ".new"));
    fs::remove(staged_file, ec);
}

std::optional<std::string> take_staged(const std::function<bool(const std::string&)>& verify_app,
                                       const fs::path& bundle, const fs::path& staged_file) {
    const auto mark = read_stage(bundle, staged_file);
    if (mark && verify_app && verify_app(sibling_path(bundle, ".new").string())) return mark->version;
    if (mark) drop_stage(bundle, staged_file);
    (void)remove_tree(sibling_path(bundle, ".unpack"));  // where a dropped stage went
    (void)remove_tree(sibling_path(bundle, ".old"));     // where a replaced ".prev" went
    return std::nullopt;
}

Result<void> swap_in_new(const fs::path& bundle, const fs::path& trial_file, const std::string& version,
                         const file_io::RenameFn& rename, const file_io::RenameFn& exchange) {
    const fs::path fresh = sibling_path(bundle, ".new");
    const fs::path prev = sibling_path(bundle, ".prev");
    if (!path_probe::exists_no_follow(fresh)) return fail("nothing staged");
    // The build before last is only renamed out of the way here, under the
    // install lock; its tree, which may be large, goes once the lock is free.
    if (path_probe::exists_no_follow(prev)) {
        std::error_code ec;
        fs::rename(prev, sibling_path(bundle, ".old"), ec);
        if (ec)
            if (auto r = remove_tree(prev); !r) return r;
    }

    // The new version's marker first, whole or not at all: a swap without it
    // would leave the new version no way back. Should the swap fail, the
    // marker that was there goes back.
    const auto old_marker = file_io::read_text(trial_file);
    if (auto r = file_io::write_atomic(trial_file, version + " 0", rename); !r) return r;
    const auto put_marker_back = [&] {
        if (old_marker) {
            (void)file_io::write_atomic(trial_file, *old_marker, rename);
        } else {
            std::error_code ec;
            fs::remove(trial_file, ec);
        }
    };

    // The staged bundle takes the ".prev" name, then trades places with the
    // running one in a single step: at every moment an application is at
    // the bundle path. Ended in between, the old version still starts, finds
    // no marker of its own and nothing staged, and the feed stages again.
    if (auto r = rename(fresh, prev); !r) {
        put_marker_back();
        return r;
    }
    if (exchange(prev, bundle)) return {};

    // Without an exchange on this file system: two renames, the first undone
    // when the second fails.
    if (auto r = rename(prev, fresh); !r) {
        put_marker_back();
        return r;
    }
    if (auto r = rename(bundle, prev); !r) {
        put_marker_back();
        return r;
    }
    if (auto r = rename(fresh, bundle); !r) {
        (void)rename(prev, bundle);
        put_marker_back();
        return r;
    }
    return {};
}

void end_trial(const fs::path& trial_file) {
    const auto text = file_io::read_text(trial_file);
    if (!text) return;
    const std::string_view marker = text::trim(*text);
    // A marker of another version was written by a swap during this run: that
    // version's trial is still to come.
    if (marker.substr(0, marker.find(' ')) != running_version) return;
    std::error_code ec;
    fs::remove(trial_file, ec);
}

void install_staged(const fs::path& bundle, const fs::path& support_dir, const UpdateState& state) {
    if (!state) return;
    const fs::path old = sibling_path(bundle, ".old");
    (void)remove_tree(old);  // left by a swap at start or one cut short
    {
        std::lock_guard lock(state->mutex);
        if (!state->version) return;
        if (!path_probe::exists_no_follow(sibling_path(bundle, ".new"))) return;
        (void)swap_in_new(bundle, support_dir / "update.trial", *state->version);
    }
    (void)remove_tree(old);
}

IdleClock IdleClock::real() {
    IdleClock c;
    c.sleep = [](std::chrono::seconds s) {
        std::this_thread::sleep_for(s);  // resumes after interruptions until the time has passed
        return true;
    };
    c.now = [] { return std::chrono::steady_clock::now(); };
    return c;
}

void run_idle_installer(const IdleInstallJob& job, const IdleClock& clock) {
    while (clock.sleep(idle_check_every)) {
        std::optional<std::chrono::steady_clock::time_point> since;
        if (job.last_activity) {
            std::lock_guard lock(job.last_activity->mutex);
            since = job.last_activity->since;
        }
        const auto now = clock.now();
        if (!since || *since > now) continue;
        if (std::chrono::duration_cast<std::chrono::seconds>(now - *since) < idle_needed) continue;
        install_staged(job.bundle, job.support_dir, job.update_state);
    }
}

void relaunch(const std::string& executable, const process::Hooks& hooks) {
    const std::vector<std::string> args = hooks.arguments ? hooks.arguments() : std::vector<std::string>{};
    if (hooks.start) (void)hooks.start(executable, args, {{"VORLANTA_RELAUNCH", "1"}});
    if (hooks.exit) hooks.exit(0);
}

}  // namespace update
