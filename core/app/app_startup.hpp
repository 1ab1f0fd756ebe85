// The pending-update bookkeeping at start-up: find the application bundle,
// settle the trial of a freshly installed version, roll a failed one back, or
// install an update that was staged earlier.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/base/file_io.hpp"
#include "core/platform/net_client.hpp"
#include "core/platform/process.hpp"

enum class TrialState : uint8_t { None = 0, FirstStart = 1, Failed = 2 };

struct PendingUpdate {
    std::optional<std::filesystem::path> app_bundle;
    bool trial_pending = false;  // this start begins the trial of a new version
    bool process_ended = false;  // the process was asked to exit (roll-back or relaunch)
};

// Reads "update.trial" of the support folder against the running version.
TrialState read_trial_state(const std::filesystem::path& trial_file, std::string* version = nullptr);

// Puts the previous build (".prev") back in place of one whose trial failed,
// keeping the failed one as ".bad", then starts the program again and ends this
// process; true when it did. The bundle path never stays empty: when the
// previous build cannot be moved in, the failed one goes back.
bool roll_back(const std::filesystem::path& bundle, const process::Hooks& hooks,
               const file_io::RenameFn& rename = file_io::rename_path);

// Everything the start-up does about updates before the App is built. Errors
// are dropped; `net` may be null (no staged install then).
PendingUpdate settle_pending_update(const std::filesystem::path& support_dir, NetClient* net,
                                    const process::Hooks& hooks, std::string_view update_public_key);
