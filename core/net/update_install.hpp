// Putting a staged update in place: the bundle siblings, the staged-update
// file, the swap, the guarded install step, the idle installer and the relaunch.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/file_io.hpp"
#include "core/base/result.hpp"
#include "core/net/update_state.hpp"
#include "core/platform/net_client.hpp"
#include "core/platform/process.hpp"

namespace update {

// The path beside the bundle whose name is the bundle's own with the suffix
// appended (".new", ".prev", ".bad", ".download", ".unpack").
std::filesystem::path sibling_path(const std::filesystem::path& bundle, std::string_view suffix);

// The executable's path or its nearest ancestor whose extension is "app".
std::optional<std::filesystem::path> find_app_bundle(const std::filesystem::path& executable);

// Up to three numbers: leading "v"s dropped, split at ".", "-" and "+"; a piece
// that is not a decimal number counts as 0.
std::vector<uint64_t> parse_version(std::string_view text);
// Compares by the first, second and third number, a missing one counting as 0.
int compare_versions(std::string_view a, std::string_view b);

// What a stage on disk is: the staged version, the text of "update.staged"
// and the ".new" folder's file number; equal marks are the same stage.
struct StageMark {
    std::string version;
    std::string staged_text;
    uint64_t folder = 0;
    bool operator==(const StageMark&) const = default;
};

// The stage when "update.staged" is consistent, names a version newer than
// the running one and the ".new" sibling is a folder; the signature is not
// checked. A readable but inconsistent stage is removed.
std::optional<StageMark> read_stage(const std::filesystem::path& bundle, const std::filesystem::path& staged_file);

// Removes "update.staged" and takes the ".new" sibling away: renamed to the
// feed's scratch folder ".unpack" (removed at once where that name is taken),
// which the caller removes after letting go of the install lock.
void drop_stage(const std::filesystem::path& bundle, const std::filesystem::path& staged_file);

// The version staged in the bundle's ".new" sibling when "update.staged" is
// consistent, newer than the running version and the sibling verifies; else
// none, and a readable but inconsistent stage is removed.
std::optional<std::string> take_staged(const std::function<bool(const std::string&)>& verify_app,
                                       const std::filesystem::path& bundle, const std::filesystem::path& staged_file);

// Writes the trial marker with the count 0 (through a temporary file; the
// swap is refused when it cannot be written), then puts ".new" at the bundle
// path and the bundle at ".prev", by one exchange of places where the file
// system has it; a ".prev" already there is renamed to ".old", for the caller
// to remove once it has let go of the install lock. On failure nothing has
// moved (but that rename) and the old marker is back.
Result<void> swap_in_new(const std::filesystem::path& bundle, const std::filesystem::path& trial_file,
                         const std::string& version, const file_io::RenameFn& rename = file_io::rename_path,
                         const file_io::RenameFn& exchange = file_io::exchange_paths);

// The running version has handled an event: removes the trial marker when it
// names the running version (a marker of a version swapped in meanwhile stays).
void end_trial(const std::filesystem::path& trial_file);

// Under the UpdateState lock, swaps in a version that is staged and ready;
// the build it replaces as the previous one is removed after the lock is let go.
void install_staged(const std::filesystem::path& bundle, const std::filesystem::path& support_dir,
                    const UpdateState& state);

struct IdleInstallJob {
    std::filesystem::path bundle;
    std::filesystem::path support_dir;
    LastActivity last_activity;
    UpdateState update_state;
};

// The idle installer's clock: `sleep` answers false to end the loop (tests only).
struct IdleClock {
    std::function<bool(std::chrono::seconds)> sleep;
    std::function<std::chrono::steady_clock::time_point()> now;
    static IdleClock real();
};

inline constexpr std::chrono::seconds idle_check_every{30};
inline constexpr std::chrono::seconds idle_needed{120};

// Body of the idle-install thread: every 30 s, installs a staged update once the
// application has been idle for 120 s.
void run_idle_installer(const IdleInstallJob& job, const IdleClock& clock = IdleClock::real());

// Starts the executable again with this process's arguments and
// VORLANTA_RELAUNCH=1, then ends this process with status 0.
void relaunch(const std::string& executable, const process::Hooks& hooks);

}  // namespace update
