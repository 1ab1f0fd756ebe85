// index.txt: the list of the library's items, one escaped tab-separated line per
// item under the header line, always replaced whole through index.tmp.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/library/library.hpp"

namespace library {

inline constexpr std::string_view kIndexHeader = "pamtelix-library 1";

// An index.txt larger than this is not read (a million items with long titles
// and tags stay well below it): what is in its place is kept beside it as a
// damaged index and the library opens empty.
inline constexpr size_t kMaxIndexBytes = size_t{256} << 20;

// Backslash, carriage return, line feed and tab as "\\", "\r", "\n", "\t".
std::string escape_field(std::string_view text);
// The reverse; a backslash before any other character stands for that character
// and a backslash at the very end is dropped.
std::string unescape_field(std::string_view text);

// Comma-separated tags: each trimmed and lower-cased, empty and repeated ones dropped.
std::vector<std::string> parse_tags(std::string_view text);
std::vector<std::string> parse_tags_field(std::string_view field);

// One line of 6, 8 or 10 tab-separated fields (its line end removed); none when
// the line breaks a rule.
std::optional<LibraryItem> parse_item_line(std::string_view line);
// The items of an index file's text in file order; none when the header is wrong.
std::vector<LibraryItem> parse_index(std::string_view text);
std::string format_index(const std::vector<LibraryItem>& items);

// Sorts by id, newest first; items with equal ids keep their order.
void sort_newest_first(std::vector<LibraryItem>& items);

// Opens the folder (creating it) and reads its index.txt; a missing file gives
// an empty library. Every line that can be read is read, whatever else the
// file holds; a file that did not load whole is kept beside it at once (see
// DamagedIndex). An item's file that the index does not list (its index write
// failed, or the program ended between the two) is listed again. Never fails.
Library load_index(const std::string& folder);
// Writes the items to index.txt through index.tmp. On failure index.txt keeps its
// old text and no index.tmp is left behind. A damaged index.txt that could not
// be kept yet is kept first, and is not replaced while that fails. Sets or
// clears `index_unsaved`.
Result<void> save_index(Library& library);
// Puts a new item at its place and saves the index. A failed save leaves the
// item in memory and says why in `index_unsaved`. Returns the item's id.
uint64_t insert_item(Library& library, LibraryItem item);

}  // namespace library
