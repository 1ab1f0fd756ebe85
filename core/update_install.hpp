// Putting a staged update in place: the bundle siblings, the swap, the guarded
// install step and the trial marker "update.trial".
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/update_state.hpp"

namespace update {

// The path beside the bundle whose name is the bundle's own with the suffix
// appended (".new", ".prev", ".bad", ".download", ".unpack").
std::filesystem::path sibling_path(const std::filesystem::path& bundle, std::string_view suffix);

// The executable's path or its nearest ancestor whose extension is "app".
std::optional<std::filesystem::path> find_app_bundle(const std::filesystem::path& executable);

// Moves the bundle to ".prev" and ".new" to the bundle, then writes the trial
// marker with the count 0.
Result<void> swap_in_new(const std::filesystem::path& bundle, const std::filesystem::path& trial_file,
                         const std::string& version);

// Under the UpdateState lock, swaps in a version that is staged and ready.
void install_staged(const std::filesystem::path& bundle, const std::filesystem::path& support_dir,
                    const UpdateState& state);

}  // namespace update
