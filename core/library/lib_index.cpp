#include "core/library/lib_index.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>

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

std::vector<std::string> parse_tags(std::string_view text) {
    std::vector<std::string> tags;
    for (;;) {
        const size_t comma = text.find(',');
        std::string tag = text::to_lower(text::trim(text.substr(0, comma)));
        if (!tag.empty() && std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(std::move(tag));
        if (comma == std::string_view::npos) return tags;
        text.remove_prefix(comma + 1);
    }
}

std::vector<std::string> parse_tags_field(std::string_view field) { return parse_tags(unescape_field(field)); }

std::optional<LibraryItem> parse_item_line(std::string_view line) {
    const Fields fields = split_tabs(line);
    const size_t count = fields.count;
    if (count != 6 && count != 8 && count != 10) return std::nullopt;
    const auto& f = fields.field;
    const auto id = text::parse_unsigned<uint64_t>(f[0]);
    const auto kind = parse_kind(f[1]);
    const auto width = text::parse_unsigned<uint32_t>(f[2]);
    const auto height = text::parse_unsigned<uint32_t>(f[3]);
    if (!id || !kind || !width || !height) return std::nullopt;
    LibraryItem item;
    item.id = *id;
    item.kind = *kind;
    item.width = *width;
    item.height = *height;
    item.name = unescape_field(f[4]);
    item.title = unescape_field(f[5]);
    if (count >= 8) {
        const auto duration = text::parse_unsigned<uint32_t>(f[6]);
        const auto size = text::parse_unsigned<uint64_t>(f[7]);
        if (!duration || !size) return std::nullopt;
        item.duration_ms = *duration;
        item.size = *size;
    }
    if (count == 10) {
        item.starred = f[8] == "1";
        item.tags = parse_tags_field(f[9]);
    }
    return item;
}

std::vector<LibraryItem> parse_index(std::string_view text) {
    std::vector<LibraryItem> items;
    if (text::trim(take_line(text)) != kIndexHeader) return items;
    items.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    while (!text.empty()) {
        if (auto item = parse_item_line(take_line(text))) items.push_back(std::move(*item));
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
