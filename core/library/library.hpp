// The library: the history of captures, one file per item in one folder, listed
// by index.txt. This header holds its in-memory records and brings in the
// operations on them: lib_index (the index file), lib_files (the folder and the
// items' files), lib_thumbs (thumbnails) and lib_search (the search test).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/img.hpp"
#include "core/library/item_text.hpp"

enum class ItemKind : uint8_t { Image = 0, Video = 1, Gif = 2 };

// One library entry. `id` is the wall-clock milliseconds at capture, unique in
// the library, and the item's key everywhere (selection, thumbnails, file names).
struct LibraryItem {
    ItemText name;                  // the item's file in the library folder
    ItemText title;                 // a caption, empty when none
    std::vector<std::string> tags;  // trimmed, lower case, non-empty, no two equal
    uint64_t id = 0;
    uint64_t size = 0;  // file length in bytes, 0 until known
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t duration_ms = 0;  // recordings only
    bool starred = false;
    ItemKind kind = ItemKind::Image;

    LibraryItem clone() const { return *this; }
    friend bool operator==(const LibraryItem&, const LibraryItem&) = default;
};

// index.txt as it was found when it did not load whole: unreadable, or a
// header or lines that could not be read. Its text is kept beside it before
// anything replaces it.
struct DamagedIndex {
    // The file in the library folder that holds the old text; empty while it
    // could not be kept, and then saves leave index.txt as it is.
    std::string kept_as;
    // An earlier start kept this same file already (and said so).
    bool kept_before = false;
    // Lines with something on them that could not be read.
    size_t lines_lost = 0;
};

// The open library.
struct Library {
    std::string folder;              // absolute path
    std::vector<LibraryItem> items;  // by id, newest (largest) first
    // Deleted since the library was opened, files still on disk; most recent last.
    std::vector<LibraryItem> deleted;
    // Folders the file check already reported as unreadable, each logged once.
    std::vector<std::string> unreadable_folders;
    // The local time zone's offset from UTC, for local dates; kept across reloads.
    int32_t utc_offset_minutes = 0;
    // Set by loading when index.txt did not load whole.
    std::optional<DamagedIndex> damaged_index;
    // Why the last write of index.txt failed, while it lacks what changed
    // since; the files themselves are kept, and a later start lists them.
    std::optional<std::string> index_unsaved;
};

// One cached thumbnail; a 0 x 0 image when none could be made.
struct ThumbEntry {
    uint64_t id = 0;
    Image image;
};

// Thumbnails by id, least recently used first.
struct ThumbnailCache {
    std::vector<ThumbEntry> entries;
    uint32_t capacity = 256;
};

// The operations, after the records they work on (each of these headers also
// includes this one for the records alone).
#include "core/library/lib_files.hpp"
#include "core/library/lib_index.hpp"
#include "core/library/lib_search.hpp"
#include "core/library/lib_thumbs.hpp"
