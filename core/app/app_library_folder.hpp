// The App's side of the library folder: changing it, asking the user for one,
// the check of the list against the disk with its log, and the caches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/app/app.hpp"
#include "core/platform/platform.hpp"

namespace library {

// Opens another library folder (absent: the default one); an invalid folder is
// ignored. The choice is saved in settings.txt.
void set_folder(App& app, Platform& platform, const std::optional<std::string>& folder);

// Asks the user for a folder and opens it; nothing when the user cancels.
void choose_folder(App& app, Platform& platform);

// Drops the items whose files are gone, logging what it found; whether the
// given path exists (true without one).
bool check_files(App& app, Platform& platform, const std::optional<std::string>& path);

// Drops everything cached for an item: its thumbnails and its size.
void forget_item(App& app, uint64_t id);

// Tells the user, once, that the library's list did not load whole and where
// its old text is kept; nothing when it loaded whole or was told before.
void tell_damaged_index(App& app, Platform& platform);

}  // namespace library
