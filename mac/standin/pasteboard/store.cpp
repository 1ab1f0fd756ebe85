/*
 * Turns pasteboard contents into bytes and back, keeps the general pasteboard in a file in the
 * state folder, and describes contents in the script tool's terms. Saving encodes the contents,
 * replaces the file atomically and then passes them to the function set through
 * set_clipboard_link. Contents that come in through save_general_from_clipboard are written
 * without that call, so they are not sent back out. Loading goes through decode, which accepts a
 * file whole or not at all.
 */
#include "mac/standin/pasteboard/store.hpp"

#include "mac/standin/state/folder.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace standin::pasteboard {

// The pointer leads into the entries and is valid only until they are next changed.
const Entry* Item::find(std::string_view type) const {
    for (const Entry& entry : entries) {
        if (entry.type == type) return &entry;
    }
    return nullptr;
}

// Keeps one entry per type: a known type gets new bytes in its old place, a new one goes to the
// end. The bytes must not come from the entry being replaced, as assign cannot copy from its own
// vector.
void Item::set(std::string_view type, std::span<const uint8_t> bytes) {
    for (Entry& entry : entries) {
        if (entry.type == type) {
            entry.bytes.assign(bytes.begin(), bytes.end());
            return;
        }
    }
    entries.push_back(Entry{std::string(type), {bytes.begin(), bytes.end()}});
}

namespace {

constexpr uint8_t kMagic[4] = {'V', 'P', 'B', '1'};

// Writes the lowest byte first: 258 in four bytes becomes 2, 1, 0, 0.
void put(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Reads little-endian numbers and byte runs, refusing to go past the end.
class Reader {
public:
    // Only views the bytes, so the buffer must outlive the reader and the runs it returns.
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    // Takes sizes up to eight, the width of the result. On failure the position does not move.
    std::optional<uint64_t> number(int size) {
        if (left() < static_cast<std::size_t>(size)) return std::nullopt;
        uint64_t value = 0;
        for (int i = 0; i < size; ++i) value |= uint64_t{bytes_[pos_ + i]} << (8 * i);
        pos_ += static_cast<std::size_t>(size);
        return value;
    }

    std::optional<std::span<const uint8_t>> run(uint64_t length) {
        // Compared with what is left rather than added to the position, so a huge length from the
        // file cannot wrap around.
        if (length > left()) return std::nullopt;
        const auto out = bytes_.subspan(pos_, static_cast<std::size_t>(length));
        pos_ += static_cast<std::size_t>(length);
        return out;
    }

    std::size_t left() const { return bytes_.size() - pos_; }

private:
    std::span<const uint8_t> bytes_;
    std::size_t pos_ = 0;
};

}  // namespace

// Layout: magic, 8-byte change count, 4-byte item count; per item a 4-byte entry count; per entry
// a 4-byte type length, the type, an 8-byte data length, the data. One item with public.url and 3
// bytes takes 16 + 4 + 4 + 10 + 8 + 3 = 45 bytes.
std::vector<uint8_t> encode(const Contents& contents) {
    std::vector<uint8_t> out(std::begin(kMagic), std::end(kMagic));
    put(out, static_cast<uint64_t>(contents.change_count), 8);
    put(out, contents.items.size(), 4);
    for (const Item& item : contents.items) {
        put(out, item.entries.size(), 4);
        for (const Entry& entry : item.entries) {
            put(out, entry.type.size(), 4);
            out.insert(out.end(), entry.type.begin(), entry.type.end());
            put(out, entry.bytes.size(), 8);
            out.insert(out.end(), entry.bytes.begin(), entry.bytes.end());
        }
    }
    return out;
}

std::optional<Contents> decode(std::span<const uint8_t> bytes) {
    Reader in(bytes);
    const auto magic = in.run(sizeof kMagic);
    if (!magic || std::memcmp(magic->data(), kMagic, sizeof kMagic) != 0) return std::nullopt;
    Contents contents;
    const auto count = in.number(8);
    const auto items = in.number(4);
    if (!count || !items) return std::nullopt;
    contents.change_count = static_cast<int64_t>(*count);
    // Every item takes at least its four-byte entry count, so a count the
    // remaining bytes cannot hold is refused before anything is reserved.
    if (*items > in.left() / 4) return std::nullopt;
    contents.items.resize(static_cast<std::size_t>(*items));
    for (Item& item : contents.items) {
        const auto entries = in.number(4);
        // An entry takes at least 12 bytes, 4 for the type length and 8 for the data length. With
        // 24 bytes left, a count of 3 is refused before memory is reserved.
        if (!entries || *entries > in.left() / 12) return std::nullopt;
        item.entries.reserve(static_cast<std::size_t>(*entries));
        for (uint64_t e = 0; e < *entries; ++e) {
            const auto type_length = in.number(4);
            if (!type_length || *type_length > kMaxTypeLength) return std::nullopt;
            const auto type = in.run(*type_length);
            // Each step runs only if the one before succeeded, so the single check of data below
            // covers all three.
            const auto data_length = type ? in.number(8) : std::nullopt;
            const auto data = data_length ? in.run(*data_length) : std::nullopt;
            if (!data) return std::nullopt;
            item.entries.push_back(Entry{std::string(type->begin(), type->end()), {data->begin(), data->end()}});
        }
    }
    // Bytes left over mean the counts do not describe the file, so it is refused as a whole.
    if (in.left() != 0) return std::nullopt;
    return contents;
}

std::filesystem::path general_file() {
    const auto dir = state_dir();
    return dir ? *dir / "pasteboard" : std::filesystem::path();
}

std::optional<Contents> load_general() {
    const auto bytes = read_whole_file(general_file());
    if (!bytes) return std::nullopt;
    return decode(*bytes);
}

namespace {

struct Link {
    std::mutex lock;
    std::function<void(const Contents&)> on_save;
};

Link& link() {
    static auto* l = new Link;
    return *l;
}

}  // namespace

bool save_general(const Contents& contents) {
    if (!write_file_atomically(general_file(), encode(contents))) return false;
    std::function<void(const Contents&)> on_save;
    {
        const std::lock_guard guard(link().lock);
        // Copied under the lock and called after it, so the function may itself call
        // set_clipboard_link. The pasteboard methods that save still hold the general board's lock
        // during the call, so it must not use that pasteboard on the same thread.
        on_save = link().on_save;
    }
    if (on_save) on_save(contents);
    return true;
}

// Replaces the earlier function; an empty one turns the call off.
void set_clipboard_link(std::function<void(const Contents&)> on_save) {
    const std::lock_guard guard(link().lock);
    link().on_save = std::move(on_save);
}

bool save_general_from_clipboard(Contents contents) {
    const auto before = load_general();
    // The incoming count is ignored and the file's is continued: 7 becomes 8, and with no readable
    // file the count starts at 1.
    contents.change_count = (before ? before->change_count : 0) + 1;
    return write_file_atomically(general_file(), encode(contents));
}

namespace {

// How the script tool names the pasteboard types it knows; others are shown
// by their type identifier.
std::string script_class(std::string_view type) {
    struct Name {
        std::string_view type;
        std::string_view script;
    };
    static constexpr Name kNames[] = {
        {"public.png", "«class PNGf»"},
        {"public.tiff", "TIFF picture"},
        {"public.jpeg", "JPEG picture"},
        {"com.compuserve.gif", "GIF picture"},
        {"public.file-url", "«class furl»"},
        {"public.url", "«class url »"},
        {"public.utf8-plain-text", "«class utf8»"},
        {"public.utf16-plain-text", "Unicode text"},
    };
    for (const Name& name : kNames) {
        if (name.type == type) return std::string(name.script);
    }
    // An unlisted type such as public.rtf becomes «class public.rtf».
    return "«class " + std::string(type) + "»";
}

}  // namespace

// Lists name and size in bytes for each entry, so a 120-byte PNG and 5 bytes of text give «class
// PNGf», 120, «class utf8», 5. Nothing marks where one item ends and the next begins; empty
// contents give an empty string.
std::string clipboard_info(const Contents& contents) {
    std::string out;
    for (const Item& item : contents.items) {
        for (const Entry& entry : item.entries) {
            if (!out.empty()) out += ", ";
            out += script_class(entry.type);
            out += ", ";
            out += std::to_string(entry.bytes.size());
        }
    }
    return out;
}

}  // namespace standin::pasteboard
