// The library: the history of captures, one folder with an index.txt.
// (The App's needs only; the full module comes with the library work.)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

enum class ItemKind : uint8_t { Image = 0, Video = 1, Gif = 2 };

struct LibraryItem {
    std::string name;   // file name inside the library folder
    std::string title;
    std::vector<std::string> tags;
    uint64_t id = 0;    // wall-clock ms at capture, unique in the library
    uint64_t size = 0;  // file length in bytes, 0 until known
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t duration_ms = 0;
    bool starred = false;
    ItemKind kind = ItemKind::Image;

    friend bool operator==(const LibraryItem&, const LibraryItem&) = default;
};

struct Library {
    std::string folder;
    std::vector<LibraryItem> items;  // newest first
    std::vector<LibraryItem> deleted;
    std::vector<std::string> unreadable_folders;
    int32_t utc_offset_minutes = 0;
};

namespace library {

// The items of an index text, in file order; an empty list without the header.
std::vector<LibraryItem> parse_index(std::string_view text);
std::string format_index(const std::vector<LibraryItem>& items);

// Opens a library folder (created when missing); never fails.
Library load_index(const std::string& folder);
// Writes index.txt through index.tmp.
Result<void> save_index(const Library& library);

bool folder_is_valid(std::string_view folder);
std::string join_path(std::string_view folder, std::string_view name);

// Removes an item's file and the files kept beside it; errors are ignored.
void delete_files(const std::string& folder, const LibraryItem& item);
// Removes the files of every deleted item and empties the list.
void purge_deleted(Library& library);

}  // namespace library
