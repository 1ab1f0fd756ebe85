/*
 * Keeps the in-memory list of items, the saved index and the files on disk in step. A new item
 * gets a free id, has its file put in the folder and only then joins the list; later changes find
 * the item by id and save the index. Deletion moves an item to a second list, from which undo
 * takes it back until a purge removes its files. Writes and removals in the library go by name
 * through an opened confined folder, and the check against the disk drops only items whose absence
 * is proven by a folder that lists entries.
 */
#include "core/library/lib_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "core/base/confined.hpp"
#include "core/base/file_io.hpp"
#include "core/base/text.hpp"
#include "core/library/lib_index.hpp"

namespace library {
namespace {

namespace fs = std::filesystem;

// The same text with each ill-formed UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view s) {
    if (text::is_valid_utf8(s)) return std::string(s);
    std::string out;
    for (size_t i = 0; i < s.size();) {
        const text::CodePoint cp = text::decode_at(s, i);
        if (cp.valid) {
            out.append(s.substr(i, cp.length));
            i += cp.length;
            continue;
        }
        // One replacement per maximal prefix of a well-formed sequence.
        const auto b0 = static_cast<unsigned char>(s[i]);
        // len counts the bytes that could still begin a character, and they share one replacement.
        // For E2 82 41, need is 2, 82 fits and 41 does not, so len is 2: one U+FFFD is written and
        // 41 is read next as "A".
        size_t len = 1;
        size_t need = b0 >= 0xC2 && b0 <= 0xDF ? 1 : b0 >= 0xE0 && b0 <= 0xEF ? 2 : b0 >= 0xF0 && b0 <= 0xF4 ? 3 : 0;
        for (size_t k = 1; k <= need && i + k < s.size(); ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            unsigned char lo = 0x80, hi = 0xBF;
            // Four lead bytes narrow the range of the second byte: E0 and F0 to shut out overlong
            // forms, ED surrogates, F4 values above U+10FFFF. So E0 80 gives two replacements, one
            // for each byte.
            if (k == 1 && b0 == 0xE0) lo = 0xA0;
            if (k == 1 && b0 == 0xED) hi = 0x9F;
            if (k == 1 && b0 == 0xF0) lo = 0x90;
            if (k == 1 && b0 == 0xF4) hi = 0x8F;
            if (b < lo || b > hi) break;
            len = k + 1;
        }
        out += "\xEF\xBF\xBD";
        i += len;
    }
    return out;
}

// An absolute name replaces the folder in this join, so the result can lie outside the library
// folder.
fs::path in_folder(const Library& library, std::string_view name) { return fs::path(library.folder) / name; }

std::string id_file(uint64_t id, std::string_view suffix) { return fmt::format("{}{}", id, suffix); }

// A failure (a full disk) never leaves a damaged file under the real name,
// and the file is made in the folder that was opened, by its plain name.
Result<void> write_whole(const confined::Folder& folder, std::string_view name, std::span<const uint8_t> bytes) {
    return file_io::write_atomic(folder, name, bytes);
}

Result<void> write_whole(const Library& library, std::string_view name, std::span<const uint8_t> bytes) {
    const auto folder = confined::Folder::open(library.folder);
    if (!folder) return fail(folder.error());
    return write_whole(*folder, name, bytes);
}

// A file of another volume copied into the folder under `name`; what is
// already there under that name (a planted link too) is replaced, not written
// through.
Result<void> copy_in(const confined::Folder& folder, const fs::path& source, std::string_view name) {
    std::FILE* in = std::fopen(source.c_str(), "rb");
    if (!in) return fail(fmt::format("{}: {}", source.string(), std::strerror(errno)));
    auto file = file_io::AtomicFile::create_in(folder, name);
    if (!file) {
        std::fclose(in);
        return fail(std::move(file.error()));
    }
    std::vector<uint8_t> buf(1 << 16);
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0) {
        if (auto wrote = file->write(std::span(buf.data(), n)); !wrote) {
            std::fclose(in);
            return wrote;
        }
    }
    // fread returns 0 both at the end and on an error, so ferror has to be asked before the stream
    // is closed. commit is reached only when the whole source was read and written.
    const bool read_whole = !std::ferror(in);
    std::fclose(in);
    if (!read_whole) return fail(fmt::format("{}: could not be read", source.string()));
    return file->commit();
}

// Whether the file's metadata can be read (links followed).
bool metadata_readable(const fs::path& file) {
    std::error_code ec;
    // Links are followed, so a link whose target is missing counts as not readable.
    const fs::file_status st = fs::status(file, ec);
    return !ec && st.type() != fs::file_type::not_found;
}

bool has_id(const std::vector<LibraryItem>& items, uint64_t id) {
    return std::any_of(items.begin(), items.end(), [id](const LibraryItem& i) { return i.id == id; });
}

uint64_t choose_id(const Library& library, uint64_t first_id) {
    // Deleted items count as taken too: their files are still on disk and an undo may bring them
    // back. With 1000 in items and 1001 in deleted, a first_id of 1000 gives 1002.
    uint64_t id = first_id;
    while (has_id(library.items, id) || has_id(library.deleted, id)) ++id;
    return id;
}

// The pointer leads into library.items and holds only until that vector is inserted into, erased
// from or replaced. Null for an unknown id; deleted items are not searched.
LibraryItem* find_item(Library& library, uint64_t id) {
    const auto it = std::find_if(library.items.begin(), library.items.end(),
                                 [id](const LibraryItem& i) { return i.id == id; });
    return it == library.items.end() ? nullptr : &*it;
}

// Only plain names of the folder are removed, and only files: a folder of
// that name stays, a link goes itself, not what it points at.
void remove_inside(const confined::Folder& folder, std::string_view name) {
    const auto st = folder.stat(name);
    if (!st || S_ISDIR(st->st_mode)) return;
    (void)folder.remove(name);
}

}  // namespace

bool folder_is_valid(std::string_view folder) {
    if (folder.find_first_of("\r\n") != std::string_view::npos) return false;
    if (text::trim(folder) != folder || folder.empty() || folder.front() != '/') return false;
    std::error_code ec;
    return fs::is_directory(fs::path(folder), ec);
}

std::string choose_folder_path(const std::string& support_dir, const std::optional<std::string>& custom,
                               std::string_view default_name) {
    // A custom folder that is missing or malformed is passed over without an error. The default
    // path is returned unchecked.
    if (custom && folder_is_valid(*custom)) return *custom;
    return join_path(support_dir, default_name);
}

std::string library_folder(const std::string& support_dir, const std::optional<std::string>& custom) {
    return choose_folder_path(support_dir, custom, "library");
}

std::string recordings_folder(const std::string& support_dir, const std::optional<std::string>& custom) {
    return choose_folder_path(support_dir, custom, "Recordings");
}

void open_folder(Library& library, const std::string& folder) {
    // The purge needs the old folder path and the old deleted list, and the assignment below
    // replaces both. The offset is carried over by hand for the same reason.
    purge_deleted(library);
    const int32_t offset = library.utc_offset_minutes;
    library = load_index(folder);
    library.utc_offset_minutes = offset;
}

std::string join_path(std::string_view folder, std::string_view name) {
    // Well-formed paths pass unchanged. Ill-formed bytes become U+FFFD, so that text differs from
    // the name on disk.
    return to_valid_utf8((fs::path(folder) / name).native());
}

std::optional<std::string> item_path(const Library& library, uint64_t id) {
    // Only listed items are found, not deleted ones, and the disk is not asked whether the file
    // exists.
    for (const LibraryItem& item : library.items) {
        if (item.id == id) return join_path(library.folder, item.name);
    }
    return std::nullopt;
}

Result<uint64_t> add_picture(Library& library, std::span<const uint8_t> png, uint32_t width, uint32_t height,
                             std::string title, uint64_t first_id) {
    const uint64_t id = choose_id(library, first_id);
    LibraryItem item;
    item.name = id_file(id, ".png");
    // The file comes before the list entry, so a failed write returns with the library as it was.
    if (auto r = write_whole(library, item.name, png); !r) return fail(r.error());
    item.title = std::move(title);
    item.id = id;
    item.width = width;
    item.height = height;
    item.kind = ItemKind::Image;
    return insert_item(library, std::move(item));
}

std::string recording_extension(std::string_view source) {
    while (source.size() > 1 && source.ends_with('/')) source.remove_suffix(1);
    // Trailing slashes are gone by now, so "/a/clip.MOV/" leaves "clip.MOV" and gives "mov". "/"
    // alone leaves an empty file name, and a name whose only dot comes first, like ".hidden", has
    // no extension; both give "mp4".
    const size_t slash = source.rfind('/');
    const std::string_view file = slash == std::string_view::npos ? source : source.substr(slash + 1);
    if (file.empty() || file == "." || file == "..") return "mp4";
    const size_t dot = file.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return "mp4";
    const std::string_view ext = file.substr(dot + 1);
    if (!text::is_valid_utf8(ext)) return "mp4";
    return text::ascii_lower(ext);
}

Result<uint64_t> add_recording(Library& library, const std::string& source, std::span<const uint8_t> thumbnail_png,
                               uint32_t width, uint32_t height, uint64_t first_id) {
    // The id is fixed first because the recording and its thumbnail are both named after it. A
    // thumbnail that cannot be written does not fail the call, while a recording that can be
    // neither renamed nor copied does, before the list is touched.
    const uint64_t id = choose_id(library, first_id);
    const std::string extension = recording_extension(source);
    LibraryItem item;
    item.name = fmt::format("{}.{}", id, extension);
    item.kind = extension == "gif" ? ItemKind::Gif : ItemKind::Video;
    const auto folder = confined::Folder::open(library.folder);
    if (!folder) return fail(folder.error());
    if (auto moved = folder->rename_in(source, item.name); moved) {
        folder->sync();
    } else {
        // Another volume: copy, and remove the source only once the copy is whole.
        if (auto copied = copy_in(*folder, source, item.name); !copied) return fail(copied.error());
        // The copy is committed by now, so failing to remove the source is ignored; the recording
        // then exists in both places.
        std::error_code ec;
        fs::remove(source, ec);
    }
    (void)write_whole(*folder, id_file(id, ".thumb.png"), thumbnail_png);
    item.id = id;
    item.width = width;
    item.height = height;
    return insert_item(library, std::move(item));
}

Result<void> store_edited_picture(Library& library, uint64_t id, std::span<const uint8_t> png, uint32_t width,
                                  uint32_t height, std::span<const uint8_t> base_png, std::string_view items_text) {
    const auto folder = confined::Folder::open(library.folder);
    if (!folder) return fail(folder.error());
    // The base keeps the picture as first captured: written once, never
    // replaced. Only a file of the folder counts as one; a link put there in
    // its place is replaced, so the base is never read from elsewhere.
    const std::string base = id_file(id, ".base.png");
    if (const auto st = folder->stat(base); !st || !S_ISREG(st->st_mode)) {
        if (auto r = write_whole(*folder, base, base_png); !r) return r;
    }
    const auto items_bytes = std::span(reinterpret_cast<const uint8_t*>(items_text.data()), items_text.size());
    // The base is already stored when the picture file is replaced below, so a failure at any of
    // these steps cannot lose the first version. Each failure returns at once, without saving the
    // index.
    if (auto r = write_whole(*folder, id_file(id, ".items"), items_bytes); !r) return r;
    if (auto r = write_whole(*folder, id_file(id, ".png"), png); !r) return r;
    // The new dimensions are taken over only once the picture they describe is on disk.
    if (LibraryItem* item = find_item(library, id)) {
        item->width = width;
        item->height = height;
    }
    return save_index(library);
}

Result<void> write_thumbnail(Library& library, uint64_t id, std::span<const uint8_t> png, uint32_t width,
                             uint32_t height, uint32_t duration_ms) {
    LibraryItem* item = find_item(library, id);
    if (!item) return {};
    // The item is updated in memory before anything is written, so when an error is returned the
    // new values already stand in the list.
    item->width = width;
    item->height = height;
    item->duration_ms = duration_ms;
    const auto folder = confined::Folder::open(library.folder);
    if (!folder) return fail(folder.error());
    // The size of the item's own file, not of whatever a link there leads to.
    const auto st = folder->stat(item->name);
    // 0 stands for a file that is missing or not a regular one.
    item->size = st && S_ISREG(st->st_mode) ? static_cast<uint64_t>(st->st_size) : 0;
    if (auto r = write_whole(*folder, id_file(id, ".thumb.png"), png); !r) return r;
    return save_index(library);
}

void toggle_star(Library& library, uint64_t id) {
    if (LibraryItem* item = find_item(library, id)) {
        // The change stands in memory even when saving the index fails; the result of the save is
        // dropped.
        item->starred = !item->starred;
        (void)save_index(library);
    }
}

bool set_tags(Library& library, uint64_t id, std::string_view text) {
    LibraryItem* item = find_item(library, id);
    if (!item) return false;
    // The new tags replace the old ones as a whole. The true returned below says that the id was
    // found, not that the index was saved.
    item->tags = parse_tags(text);
    (void)save_index(library);
    return true;
}

void delete_item(Library& library, uint64_t id) {
    const auto it = std::find_if(library.items.begin(), library.items.end(),
                                 [id](const LibraryItem& i) { return i.id == id; });
    if (it == library.items.end()) return;
    // The item has to be moved out before erase destroys its slot. The index saved afterwards no
    // longer lists it, while its files stay in the folder for an undo.
    library.deleted.push_back(std::move(*it));
    library.items.erase(it);
    (void)save_index(library);
}

std::optional<uint64_t> undo_delete(Library& library) {
    if (library.deleted.empty()) return std::nullopt;
    // The last item deleted comes back first: after deleting 5 and then 7, the first undo restores
    // 7. Its files were never touched, so relisting it is enough.
    LibraryItem item = std::move(library.deleted.back());
    library.deleted.pop_back();
    return insert_item(library, std::move(item));
}

void delete_files(const std::string& folder, const LibraryItem& item) {
    const auto dir = confined::Folder::open(folder);
    if (!dir) return;
    remove_inside(*dir, item.name);
    // These suffixes have to cover what is kept beside an item: a kind of file written under the
    // id but absent here would stay behind after a purge. The item's own file goes by its name
    // above, since its extension varies.
    for (const char* suffix : {".base.png", ".items", ".thumb.png", ".jpg", ".pdf", ".webp"}) {
        remove_inside(*dir, id_file(item.id, suffix));
    }
}

void purge_deleted(Library& library) {
    std::vector<LibraryItem> deleted = std::move(library.deleted);
    library.deleted.clear();
    for (const LibraryItem& item : deleted) delete_files(library.folder, item);
}

FileCheck check_files(Library& library, const std::optional<std::string>& path) {
    FileCheck result;
    // The list is taken out and rebuilt, with the kept items pushed back in their old order, so
    // newest first still holds afterwards.
    std::vector<LibraryItem> items = std::move(library.items);
    library.items.clear();
    std::vector<LibraryItem> gone;
    std::vector<std::string> unreadable;
    for (LibraryItem& item : items) {
        const fs::path file = in_folder(library, item.name);
        if (metadata_readable(file)) {
            library.items.push_back(std::move(item));
            continue;
        }
        // Only a folder that lists at least one entry proves the file gone: an
        // unmounted disk or an unreadable folder keeps its items.
        const fs::path holder = file.parent_path();
        std::error_code ec;
        fs::directory_iterator it(holder, ec);
        if (!ec && it != fs::directory_iterator()) {
            gone.push_back(std::move(item));
            continue;
        }
        library.items.push_back(std::move(item));
        const auto seen = [&](const std::string& f) { return fs::path(f) == holder; };
        // Each folder is noted once, and the note outlives this call: three items on an unmounted
        // disk give one log line, and a later check of the same library gives none.
        if (std::none_of(library.unreadable_folders.begin(), library.unreadable_folders.end(), seen)) {
            library.unreadable_folders.push_back(holder.string());
            unreadable.push_back(holder.string());
        }
    }
    if (!gone.empty()) {
        // Gone items skip the deleted list, so no undo brings them back; what was kept beside them
        // is removed at once. The index is saved only when something was dropped.
        for (const LibraryItem& item : gone) delete_files(library.folder, item);
        (void)save_index(library);
        for (const LibraryItem& item : gone) {
            result.log_lines.push_back(fmt::format("library: {} is gone from disk, dropped", item.name));
            result.gone.push_back(item.id);
        }
    }
    for (const std::string& folder : unreadable) {
        result.log_lines.push_back(fmt::format("library: {} cannot be read, its items are kept", folder));
    }
    if (path) result.path_exists = metadata_readable(*path);
    return result;
}

}  // namespace library
