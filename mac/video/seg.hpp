// A recording's segments folder ("{movie}.segs") joined into the movie, and
// the start-up recovery of folders that a stopped program left behind.
#pragma once

#include "core/base/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace seg {

// Joins the playable segments of the folder into out and removes the folder;
// with nothing playable the folder is set aside as "{folder}.failed".
Result<void> join_segments(std::string_view folder, std::string_view out);

// The next entry of the listing whose path ends in ".mp4"; unreadable
// entries are skipped; none at the end.
std::optional<std::string> next_mp4(std::filesystem::directory_iterator& listing);

// What the recordings folder holds now. A start lists it before it can
// record, so that a recording begun while the recovery still runs is not
// taken for something an ended program left.
std::vector<std::string> leftovers(const std::string& recordings_folder);

// Joins every ".segs" folder of the listing into the movie beside it (or,
// when that movie is there whole already, only removes the folder) and
// deletes ".failed" folders last changed more than seven days ago. Gives the
// movies made and the joined movies left outside the library, for the
// library.
std::vector<std::string> recover(const std::vector<std::string>& leftovers);

}  // namespace seg
