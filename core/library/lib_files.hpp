// The library folder and the files of its items: adding pictures and recordings,
// storing an edited picture beside its first version, stars, tags, deletion with
// undo, and the check of the list against the disk.
//
// An item with id N owns, in the library folder: its own file (`name`: "N.png"
// for a picture, N and the recording's extension for a recording), "N.thumb.png"
// (recordings), "N.base.png" and "N.items" (edited pictures) and the exports
// "N.jpg", "N.pdf", "N.webp".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/library/library.hpp"

namespace library {

// An absolute directory path without line breaks or surrounding white space.
bool folder_is_valid(std::string_view folder);
// The custom folder when it is set and valid, else `default_name` in the support folder.
std::string choose_folder_path(const std::string& support_dir, const std::optional<std::string>& custom,
                               std::string_view default_name);
// The library folder and the folder of new recordings.
std::string library_folder(const std::string& support_dir, const std::optional<std::string>& custom);
std::string recordings_folder(const std::string& support_dir, const std::optional<std::string>& custom);

// Drops the current library for the one in `folder`: the files of deleted items
// are removed first, the UTC offset is kept.
void open_folder(Library& library, const std::string& folder);

// The folder joined with a file name (an absolute name stands alone), as UTF-8.
std::string join_path(std::string_view folder, std::string_view name);
std::optional<std::string> item_path(const Library& library, uint64_t id);

Result<uint64_t> add_picture(Library& library, std::span<const uint8_t> png, uint32_t width, uint32_t height,
                             std::string title, uint64_t first_id);
// Moves a finished recording into the library (renamed, else copied and removed).
Result<uint64_t> add_recording(Library& library, const std::string& source, std::span<const uint8_t> thumbnail_png,
                               uint32_t width, uint32_t height, uint64_t first_id);
// The extension a recording keeps in the library: its own in ASCII lower case, or "mp4".
std::string recording_extension(std::string_view source);
Result<void> store_edited_picture(Library& library, uint64_t id, std::span<const uint8_t> png, uint32_t width,
                                  uint32_t height, std::span<const uint8_t> base_png, std::string_view items_text);
// Records a recording's size and length and writes its thumbnail; nothing for an unknown id.
Result<void> write_thumbnail(Library& library, uint64_t id, std::span<const uint8_t> png, uint32_t width,
                             uint32_t height, uint32_t duration_ms);

void toggle_star(Library& library, uint64_t id);
bool set_tags(Library& library, uint64_t id, std::string_view text);
// Moves the item to `deleted`; its files stay until purged.
void delete_item(Library& library, uint64_t id);
std::optional<uint64_t> undo_delete(Library& library);
// Removes the item's files, but only those that lie inside the folder.
void delete_files(const std::string& folder, const LibraryItem& item);
void purge_deleted(Library& library);

// What a check of the list against the disk found.
struct FileCheck {
    bool path_exists = true;             // the path asked about (true when none)
    std::vector<uint64_t> gone;          // ids dropped, whose cached data goes too
    std::vector<std::string> log_lines;  // in order, for the log
};
// Drops the items whose files are gone from a folder that can be listed; items of
// a folder that cannot be listed or is empty (an unmounted disk) are kept.
FileCheck check_files(Library& library, const std::optional<std::string>& path);

}  // namespace library
