// The pending-update bookkeeping at start-up: find the application bundle,
// settle the trial of a freshly installed version, roll a failed one back, or
// install an update that was staged earlier.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/base/file_io.hpp"
#include "core/net/update_config.hpp"
#include "core/platform/net_client.hpp"
#include "core/platform/process.hpp"

enum class TrialState : uint8_t { None = 0, FirstStart = 1, Failed = 2 };

struct PendingUpdate {
    std::optional<std::filesystem::path> app_bundle;
    bool trial_pending = false;  // this start begins the trial of a new version
    bool process_ended = false;  // the process was asked to exit (roll-back or relaunch)
};

// Reads "update.trial" of the support folder against the running version.
TrialState read_trial_state(const std::filesystem::path& trial_file, std::string* version = nullptr,
                            std::string_view running = update::running_version);

// Puts the previous build (".prev") back in place of one whose trial failed,
// keeping the failed one as ".bad", then starts the program again and ends this
// process; true when it did. The two trade places in one exchange where the
// file system has it, so an application is at the bundle path at every
// moment; elsewhere two renames, the first undone when the second fails.
// The trial marker (at `trial_file`) stays, saying a roll-back runs, until
// the previous build is in place, so that a process ended on the way is
// finished by the next start: this build's rolls back again, the previous
// build's moves the failed one on to ".bad". Without a previous build the
// marker is removed and nothing moves.
bool roll_back(const std::filesystem::path& bundle, const std::filesystem::path& trial_file,
               const process::Hooks& hooks, const file_io::RenameFn& rename = file_io::rename_path,
               const file_io::RenameFn& exchange = file_io::exchange_paths,
               std::string_view running = update::running_version);

// Everything the start-up does about updates before the App is built. Errors
// are dropped; `net` may be null (no staged install then). `running` is the
// version of this build.
PendingUpdate settle_pending_update(const std::filesystem::path& support_dir, NetClient* net,
                                    const process::Hooks& hooks, std::string_view update_public_key,
                                    std::string_view running = update::running_version);
