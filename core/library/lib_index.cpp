#include "core/library/lib_index.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <limits>

#include "core/base/file_io.hpp"
#include "core/base/text.hpp"
#include "core/base/text_case.hpp"

namespace library {
namespace {

std::string_view kind_text(ItemKind kind) {
    switch (kind) {
    case ItemKind::Video: return "video";
    case ItemKind::Gif: return "gif";
    case ItemKind::Image: break;
    }
    return "image";
}

std::optional<ItemKind> parse_kind(std::string_view s) {
    if (s == "image") return ItemKind::Image;
    if (s == "video") return ItemKind::Video;
    if (s == "gif") return ItemKind::Gif;
    return std::nullopt;
}

// The fields of a line split at every tab; a count above 10 only says "too many".
struct Fields {
    std::array<std::string_view, 11> field;
    size_t count = 0;
};

Fields split_tabs(std::string_view line) {
    Fields f;
    for (;;) {
        const size_t tab = line.find('\t');
        f.field[f.count++] = line.substr(0, tab);
        if (tab == std::string_view::npos || f.count == f.field.size()) return f;
        line.remove_prefix(tab + 1);
    }
}

// Text up to the next line feed, without it and without a carriage return before it.
std::string_view take_line(std::string_view& text) {
    const size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

}  // namespace

void append_escaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
}

std::string escape_field(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_escaped(out, text);
    return out;
}

std::string unescape_field(std::string_view text) {
    if (text.find('\\') == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) break;  // a lone backslash at the end is dropped
        switch (text[i]) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        default: out += text[i];
        }
    }
    return out;
}

namespace {

bool all_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// text::trim() and text::to_lower() for a text of ASCII alone, where the
// white space is tab to carriage return and space, and only A to Z change.
std::string ascii_trimmed_lower(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

std::vector<std::string> parse_tags(std::string_view text) {
    std::vector<std::string> tags;
    const bool ascii = all_ascii(text);
    for (;;) {
        const size_t comma = text.find(',');
        std::string tag = ascii ? ascii_trimmed_lower(text.substr(0, comma))
                                : text::to_lower(text::trim(text.substr(0, comma)));
        if (!tag.empty() && std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(std::move(tag));
        if (comma == std::string_view::npos) return tags;
        text.remove_prefix(comma + 1);
    }
}

std::vector<std::string> parse_tags_field(std::string_view field) { return parse_tags(unescape_field(field)); }

namespace {

// Decimal digits after an optional '+', failing on anything else and on
// overflow of T: what text::parse_unsigned() accepts, without its general
// number reader (the index has four numbers on every line).
template <typename T>
bool read_number(std::string_view s, T& out) {
    const char* p = s.data();
    const char* const end = p + s.size();
    if (p != end && *p == '+') ++p;
    if (p == end) return false;
    T value = 0;
    // Up to digits10 digits cannot overflow; only longer numbers are checked.
    if (end - p <= std::numeric_limits<T>::digits10) {
        for (; p != end; ++p) {
            const auto digit = static_cast<unsigned>(static_cast<unsigned char>(*p)) - unsigned{'0'};
            if (digit > 9) return false;
            value = static_cast<T>(value * 10 + digit);
        }
        out = value;
        return true;
    }
    for (; p != end; ++p) {
        const auto digit = static_cast<unsigned>(static_cast<unsigned char>(*p)) - unsigned{'0'};
        if (digit > 9) return false;
        if (__builtin_mul_overflow(value, T{10}, &value) || __builtin_add_overflow(value, static_cast<T>(digit), &value))
            return false;
    }
    out = value;
    return true;
}

// An escaped field into `out`; `plain` says the field holds no backslash.
void read_text_field(std::string_view field, bool plain, std::string& out) {
    if (plain) {
        out.assign(field);
    } else {
        out = unescape_field(field);
    }
}

// The item of a line already split at its tabs; false when the line breaks a
// rule. `plain` says no field holds a backslash.
bool read_item(const Fields& fields, bool plain, LibraryItem& item) {
    const size_t count = fields.count;
    if (count != 6 && count != 8 && count != 10) return false;
    const auto& f = fields.field;
    const auto kind = parse_kind(f[1]);
    if (!kind || !read_number(f[0], item.id) || !read_number(f[2], item.width) || !read_number(f[3], item.height))
        return false;
    if (count >= 8 && (!read_number(f[6], item.duration_ms) || !read_number(f[7], item.size))) return false;
    item.kind = *kind;
    read_text_field(f[4], plain, item.name);
    read_text_field(f[5], plain, item.title);
    if (count == 10) {
        item.starred = f[8] == "1";
        item.tags = plain ? parse_tags(f[9]) : parse_tags_field(f[9]);
    }
    return true;
}

// One byte repeated in every lane of a word.
constexpr uint64_t repeated(unsigned char c) { return 0x0101010101010101ull * c; }

// The high bit of every byte of w that equals the byte in `pattern`'s lanes,
// and no other bit (no carries between lanes).
inline uint64_t bytes_equal(uint64_t w, uint64_t pattern) {
    constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    const uint64_t x = w ^ pattern;
    return ~(((x & low7) + low7) | x | low7);
}

// The next line of `text` from `pos` split at its tabs in one pass into `f`
// (at most 11 fields, as split_tabs() gives them), its line feed and a
// carriage return before that left out. `pos` moves past the line feed;
// `plain` says whether the line holds no backslash. `f` is the caller's, kept
// from line to line: clearing its fields for each line costs more than
// splitting the line.
void split_next_line(std::string_view text, size_t& pos, Fields& f, bool& plain) {
    f.count = 0;
    const char* const data = text.data();
    const size_t size = text.size();
    size_t start = pos;  // of the current field
    size_t i = pos;
    bool backslash = false;
    const auto end_field = [&](size_t at) {
        if (f.count < f.field.size()) f.field[f.count++] = std::string_view(data + start, at - start);
        start = at + 1;
    };
    for (;;) {
        // Eight bytes at a time, visiting only tabs and line feeds.
        if constexpr (std::endian::native == std::endian::little) {
            bool line_end = false;
            while (!line_end && i + 8 <= size) {
                uint64_t w;
                std::memcpy(&w, data + i, 8);
                uint64_t tabs = bytes_equal(w, repeated('\t'));
                const uint64_t lfs = bytes_equal(w, repeated('\n'));
                // Only the bytes before the first line feed belong to this line.
                const uint64_t mine = lfs != 0 ? (lfs & (0 - lfs)) - 1 : ~uint64_t{0};
                tabs &= mine;
                if ((bytes_equal(w, repeated('\\')) & mine) != 0) backslash = true;
                while (tabs != 0) {
                    end_field(i + static_cast<size_t>(std::countr_zero(tabs)) / 8);
                    tabs &= tabs - 1;
                }
                if (lfs != 0) {
                    i += static_cast<size_t>(std::countr_zero(lfs)) / 8;
                    line_end = true;
                } else {
                    i += 8;
                }
            }
            if (line_end) break;
        }
        if (i == size) break;
        const char c = data[i];
        if (c == '\n') break;
        if (c == '\t') end_field(i);
        if (c == '\\') backslash = true;
        ++i;
    }
    size_t line_end = i;
    if (i < size) {
        pos = i + 1;
        if (line_end > start && data[line_end - 1] == '\r') --line_end;
    } else {
        pos = size;
    }
    end_field(line_end);
    plain = !backslash;
}

// The number of line feeds, eight bytes at a time where bytes are in order.
size_t count_line_feeds(std::string_view text) {
    size_t n = 0;
    size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 8 <= text.size(); i += 8) {
            uint64_t w;
            std::memcpy(&w, text.data() + i, 8);
            // One bit per matching byte, summed by a multiply (the general
            // population count is a library call on the baseline processor).
            n += static_cast<size_t>(((bytes_equal(w, repeated('\n')) >> 7) * repeated(1)) >> 56);
        }
    }
    return n + static_cast<size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(), '\n'));
}

}  // namespace

std::optional<LibraryItem> parse_item_line(std::string_view line) {
    LibraryItem item;
    if (!read_item(split_tabs(line), line.find('\\') == std::string_view::npos, item)) return std::nullopt;
    return item;
}

std::vector<LibraryItem> parse_index(std::string_view text) {
    std::vector<LibraryItem> items;
    if (text::trim(take_line(text)) != kIndexHeader) return items;
    items.reserve(count_line_feeds(text) + 1);
    // Each item is read in place and dropped again when its line is refused.
    size_t pos = 0;
    Fields fields;
    while (pos < text.size()) {
        bool plain = true;
        split_next_line(text, pos, fields, plain);
        if (!read_item(fields, plain, items.emplace_back())) items.pop_back();
    }
    return items;
}

std::string format_index(const std::vector<LibraryItem>& items) {
    std::string out;
    out.reserve(32 + items.size() * 64);
    out += kIndexHeader;
    out += '\n';
    const auto number = [&out](uint64_t v) {
        char buf[20];
        out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
        out += '\t';
    };
    for (const LibraryItem& item : items) {
        number(item.id);
        out += kind_text(item.kind);
        out += '\t';
        number(item.width);
        number(item.height);
        append_escaped(out, item.name);
        out += '\t';
        append_escaped(out, item.title);
        out += '\t';
        number(item.duration_ms);
        number(item.size);
        out += item.starred ? "1\t" : "0\t";
        for (size_t i = 0; i < item.tags.size(); ++i) {
            if (i > 0) out += ',';
            append_escaped(out, item.tags[i]);
        }
        out += '\n';
    }
    return out;
}

void sort_newest_first(std::vector<LibraryItem>& items) {
    const auto newer = [](const LibraryItem& a, const LibraryItem& b) { return a.id > b.id; };
    if (std::is_sorted(items.begin(), items.end(), newer)) return;  // as a saved index always is
    // Stable by the original position as the tie-breaker (std::stable_sort's
    // temporary buffer is deprecated in some standard libraries).
    std::vector<std::pair<uint64_t, size_t>> order(items.size());
    for (size_t i = 0; i < items.size(); ++i) order[i] = {items[i].id, i};
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    std::vector<LibraryItem> sorted;
    sorted.reserve(items.size());
    for (const auto& [id, index] : order) sorted.push_back(std::move(items[index]));
    items = std::move(sorted);
}

Library load_index(const std::string& folder) {
    Library library;
    library.folder = folder;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const auto text = file_io::read_text(std::filesystem::path(folder) / "index.txt");
    if (text && text::is_valid_utf8(*text)) {
        library.items = parse_index(*text);
        sort_newest_first(library.items);
    }
    return library;
}

Result<void> save_index(const Library& library) {
    const std::filesystem::path folder(library.folder);
    return file_io::replace_text(folder / "index.txt", folder / "index.tmp", format_index(library.items));
}

uint64_t insert_item(Library& library, LibraryItem item) {
    const uint64_t id = item.id;
    // The list is newest first; the new item goes before any item with an equal id.
    const auto at = std::find_if(library.items.begin(), library.items.end(),
                                 [id](const LibraryItem& other) { return other.id <= id; });
    library.items.insert(at, std::move(item));
    (void)save_index(library);  // save_index leaves no index.tmp behind
    return id;
}

}  // namespace library
