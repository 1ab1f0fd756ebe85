/*
 * Stores a list of library items as tab-separated text in index.txt and removes the files of
 * dropped items. Loading checks that the text is UTF-8, turns each line after the header into an
 * item, leaves out lines that do not parse, and sorts the rest by id. Saving runs the other way
 * with the same field order and escapes, so reader and writer have to change together.
 */
#include "core/library.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "core/file_io.hpp"
#include "core/text.hpp"

namespace library {

namespace {

// The first line of an index, compared whole after trimming: with another text here, index files
// already written would load as empty lists.
constexpr std::string_view header = "pamtelix-library 1";

// Tabs part the fields and line breaks the items, so neither may stand raw in a field. The
// backslash is doubled to keep a literal "\n" in a title apart from an escaped break.
std::string escape_field(std::string_view s) {
    std::string out;
    for (const char c : s) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out;
}

std::string unescape_field(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        // A lone backslash at the end is dropped. After a backslash, a character other than n, r
        // or t stands for itself, which also undoes the doubled one.
        if (++i == s.size()) break;
        out += s[i] == 'n' ? '\n' : s[i] == 'r' ? '\r' : s[i] == 't' ? '\t' : s[i];
    }
    return out;
}

std::vector<std::string> parse_tags(std::string_view s) {
    std::vector<std::string> tags;
    size_t pos = 0;
    // An empty last part is still visited, then pos becomes size + 1 and ends the loop. "Cat,
    // cat,,dog" gives "cat" and "dog": parts are trimmed, lowered, and skipped when empty or
    // already held.
    while (pos <= s.size()) {
        size_t end = s.find(',', pos);
        if (end == std::string_view::npos) end = s.size();
        std::string tag = text::ascii_lower(text::trim(s.substr(pos, end - pos)));
        pos = end + 1;
        if (!tag.empty() && std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(std::move(tag));
    }
    return tags;
}

std::optional<LibraryItem> parse_item_line(std::string_view line) {
    std::vector<std::string_view> f;
    for (size_t pos = 0;;) {
        const size_t tab = line.find('\t', pos);
        f.push_back(line.substr(pos, tab == std::string_view::npos ? std::string_view::npos : tab - pos));
        if (tab == std::string_view::npos) break;
        pos = tab + 1;
    }
    // A line may stop after the title (6 fields), after duration and size (8) or after star and
    // tags (10); what is absent keeps its default. An empty line yields one field and is rejected
    // here.
    if (f.size() != 6 && f.size() != 8 && f.size() != 10) return std::nullopt;
    LibraryItem item;
    const auto id = text::parse_unsigned<uint64_t>(f[0]);
    const auto w = text::parse_unsigned<uint32_t>(f[2]);
    const auto h = text::parse_unsigned<uint32_t>(f[3]);
    if (!id || !w || !h) return std::nullopt;
    if (f[1] == "image") item.kind = ItemKind::Image;
    else if (f[1] == "video") item.kind = ItemKind::Video;
    else if (f[1] == "gif") item.kind = ItemKind::Gif;
    else return std::nullopt;
    item.id = *id, item.width = *w, item.height = *h;
    item.name = unescape_field(f[4]);
    item.title = unescape_field(f[5]);
    if (f.size() >= 8) {
        const auto duration = text::parse_unsigned<uint32_t>(f[6]);
        const auto size = text::parse_unsigned<uint64_t>(f[7]);
        if (!duration || !size) return std::nullopt;
        item.duration_ms = *duration, item.size = *size;
    }
    if (f.size() == 10) {
        item.starred = f[8] == "1";
        item.tags = parse_tags(unescape_field(f[9]));
    }
    return item;
}

void sort_newest_first(std::vector<LibraryItem>& items) {
    std::stable_sort(items.begin(), items.end(), [](const LibraryItem& a, const LibraryItem& b) { return a.id > b.id; });
}

}  // namespace

std::vector<LibraryItem> parse_index(std::string_view text) {
    std::vector<LibraryItem> items;
    size_t end = text.find('\n');
    std::string_view first = text.substr(0, end);
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    // Without a line break after the header, end is npos, and end + 1 below would wrap to 0 and
    // read the header as an item.
    if (text::trim(first) != header || end == std::string_view::npos) return items;
    for (size_t pos = end + 1; pos < text.size();) {
        end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (auto item = parse_item_line(line)) items.push_back(std::move(*item));
    }
    return items;
}

std::string format_index(const std::vector<LibraryItem>& items) {
    std::string out(header);
    out += '\n';
    static constexpr std::string_view kinds[] = {"image", "video", "gif"};
    for (const LibraryItem& it : items) {
        std::string tags;
        for (const std::string& t : it.tags) tags += (tags.empty() ? "" : ",") + t;
        // The % 3 keeps the lookup within kinds. Tags are joined by commas before escaping, so a
        // tag must not hold one, or it would read back as two.
        out += fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n", it.id, kinds[static_cast<int>(it.kind) % 3],
                           it.width, it.height, escape_field(it.name), escape_field(it.title), it.duration_ms,
                           it.size, it.starred ? 1 : 0, escape_field(tags));
    }
    return out;
}

Library load_index(const std::string& folder) {
    Library lib;
    lib.folder = folder;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const auto text = file_io::read_text(std::filesystem::path(folder) / "index.txt");
    // An index that cannot be read or is not UTF-8 leaves the list empty; the library still comes
    // back with its folder set.
    if (text && text::is_valid_utf8(*text)) lib.items = parse_index(*text);
    sort_newest_first(lib.items);
    return lib;
}

Result<void> save_index(const Library& lib) {
    const std::filesystem::path folder(lib.folder);
    return file_io::replace_text(folder / "index.txt", folder / "index.tmp", format_index(lib.items));
}

bool folder_is_valid(std::string_view folder) {
    if (folder.empty() || folder.find_first_of("\r\n") != std::string_view::npos) return false;
    if (text::trim(folder) != folder || folder.front() != '/') return false;
    std::error_code ec;
    return std::filesystem::is_directory(std::filesystem::path(folder), ec);
}

std::string join_path(std::string_view folder, std::string_view name) {
    return (std::filesystem::path(folder) / std::filesystem::path(name)).string();
}

void delete_files(const std::string& folder, const LibraryItem& item) {
    std::error_code ec;
    const std::filesystem::path dir(folder);
    const std::filesystem::path own = dir / std::filesystem::path(item.name);
    // Only files inside the library folder are ever removed.
    const auto inside = [&](const std::filesystem::path& p) {
        // Both paths are resolved first, links included, so a name like "../a.png" or a link to a
        // neighbouring folder gives a relative path starting with "..", and the file stays.
        const auto rel = std::filesystem::weakly_canonical(p, ec).lexically_relative(std::filesystem::weakly_canonical(dir, ec));
        return !rel.empty() && *rel.begin() != "..";
    };
    if (inside(own)) std::filesystem::remove(own, ec);
    for (const char* suffix : {"base.png", "items", "thumb.png", "jpg", "pdf", "webp"})
        std::filesystem::remove(dir / fmt::format("{}.{}", item.id, suffix), ec);
}

void purge_deleted(Library& lib) {
    std::vector<LibraryItem> gone;
    gone.swap(lib.deleted);
    for (const LibraryItem& item : gone) delete_files(lib.folder, item);
}

}  // namespace library
