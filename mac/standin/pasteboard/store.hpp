// What a pasteboard holds, and the file in which the general pasteboard
// outlives a process so that other processes (the stand-in osascript among
// them) read what this one wrote.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace standin::pasteboard {

struct Entry {
    std::string type;
    std::vector<uint8_t> bytes;
};

// One pasteboard item: its types in the order they were first set.
struct Item {
    std::vector<Entry> entries;

    const Entry* find(std::string_view type) const;
    // Replaces the bytes of a type the item has, or adds the type at the end.
    void set(std::string_view type, std::span<const uint8_t> bytes);
};

struct Contents {
    int64_t change_count = 0;
    std::vector<Item> items;
};

// The file form: "VPB1", the change count (64-bit), the item count (32-bit),
// and per item its entry count (32-bit) and per entry the type's length
// (32-bit) and text, the data's length (64-bit) and bytes; little-endian.
std::vector<uint8_t> encode(const Contents& contents);

// None for anything that is not exactly one well-formed file: a short or
// long file, a length beyond the end, a type name longer than kMaxTypeLength.
std::optional<Contents> decode(std::span<const uint8_t> bytes);

inline constexpr std::size_t kMaxTypeLength = 1024;

// "pasteboard" in the stand-in's folder; empty when that folder is refused.
std::filesystem::path general_file();

// The general pasteboard as another process left it; none when there is no
// file or it is damaged (then the pasteboard reads as empty).
std::optional<Contents> load_general();

// Replaces the file atomically; false when it could not be written.
bool save_general(const Contents& contents);

// The general pasteboard's link to a desktop clipboard that programs of
// other kinds share (the X display's): told, on the saving thread, of what
// this process saves; none to cut the link.
void set_clipboard_link(std::function<void(const Contents&)> on_save);

// Puts what another program copied on the general pasteboard as a change
// of its own (the change count goes up), without telling the link.
bool save_general_from_clipboard(Contents contents);

// The answer of the system's script tool to "clipboard info": each type of
// each item as its script class and its byte count, all joined by ", ", such
// as "«class PNGf», 1234, TIFF picture, 5678". Empty for an empty pasteboard.
std::string clipboard_info(const Contents& contents);

}  // namespace standin::pasteboard
