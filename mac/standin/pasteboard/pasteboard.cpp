// NSPasteboard and NSPasteboardItem. A pasteboard holds items, each a list of
// types with their bytes, and converts nothing: a picture put on as PNG is
// there as PNG only. The general pasteboard lives in a file in the stand-in's
// folder, reread whenever another process has replaced it, so that a second
// process sees what this one copied; every other pasteboard lives in this
// process, found by name until it is released globally.
#include "mac/standin/pasteboard/pasteboard.hpp"

#include "mac/standin/foundation/foundation.hpp"
#include "mac/standin/pasteboard/store.hpp"

#include <sys/stat.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace standin::pasteboard {
namespace {

constexpr std::string_view kGeneralName = "Apple CFPasteboard general";
constexpr std::string_view kFileUrlType = "public.file-url";
constexpr std::string_view kUrlType = "public.url";
constexpr std::string_view kTextType = "public.utf8-plain-text";

// What identifies one version of the general pasteboard's file: an atomic
// replacement always makes a new inode.
struct FileStamp {
    // Part of the comparison, so a general file at another path is reread even if everything else
    // matched.
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    int64_t modified_ns = 0;
    off_t size = -1;
    bool operator==(const FileStamp&) const = default;
};

// Gives nothing when the file cannot be examined, which refresh treats as an empty pasteboard.
std::optional<FileStamp> stamp_of_general() {
    const std::string path = general_file().string();
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileStamp{path, info.st_dev, info.st_ino, int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec,
                     info.st_size};
}

// The lock guards contents and seen. Methods that use the contents take it, call refresh, and then
// read or change them; name and general are set once in named, before the board is handed out.
struct PasteboardObject : Object {
    std::mutex lock;
    std::string name;
    bool general = false;
    Contents contents;
    std::optional<FileStamp> seen;  // general: the file version in contents
};

struct ItemObject : Object {
    Item item;
};

PasteboardObject& board_of(id self) { return storage<PasteboardObject>(self); }
ItemObject& item_of(id self) { return storage<ItemObject>(self); }

// The general pasteboard as the file now holds it.
void refresh(PasteboardObject& board) {
    // For other boards the contents in memory are the only copy, so there is nothing to reread.
    if (!board.general) return;
    // Taken before the file is loaded. If the file is replaced in between, the newer contents are
    // kept under the older stamp, and the next refresh sees a difference and reads again.
    const auto stamp = stamp_of_general();
    // Without a file there is no stamp, so this never returns early and the contents are reset on
    // every call.
    if (stamp && stamp == board.seen) return;
    board.seen = stamp;
    // A file that cannot be read or decoded counts as empty. Its stamp is remembered all the same,
    // so it is not tried again until it changes.
    board.contents = stamp ? load_general().value_or(Contents{}) : Contents{};
}

// Call with the board's lock held, after changing the contents. Boards other than the general one
// have nothing to save and always succeed.
bool publish(PasteboardObject& board) {
    if (!board.general) return true;
    const bool saved = save_general(board.contents);
    // Stamping the file just written keeps the next refresh from reading back what this board
    // already holds.
    board.seen = stamp_of_general();
    return saved;
}

// ---- the registry of named pasteboards -------------------------------------

struct Registry {
    // Guards the map and the counter. No function here takes a board's lock while holding this
    // one, which rules out a deadlock between the two.
    std::mutex lock;
    std::map<std::string, id, std::less<>> boards;  // retained
    uint64_t next_unique = 1;
};

Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

// Finds the board or makes it, all under one lock, so two threads asking for a new name get the
// same object. The reference from alloc becomes the registry's own; callers receive the board
// without one. The class matters only when the board is created.
id named(Class cls, std::string_view name) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    if (const auto it = r.boards.find(name); it != r.boards.end()) return it->second;
    id board = alloc(cls);
    board_of(board).name = std::string(name);
    board_of(board).general = name == kGeneralName;
    // The general pasteboard is never released globally: it lives as long as
    // the program.
    if (board_of(board).general) make_immortal(board);
    r.boards.emplace(std::string(name), board);
    return board;
}

id pasteboard_general(Class self, SEL) { return named(self, kGeneralName); }

// A name with no text gives the general pasteboard. The view passed on points into the local
// string, which outlives the call.
id pasteboard_with_name(Class self, SEL, id name) {
    const std::string text = text_of(name);
    return named(self, text.empty() ? kGeneralName : std::string_view(text));
}

// The number comes from a counter and the process id is added to it: in process 412 the first two
// boards end in unique-412-1 and unique-412-2.
id pasteboard_unique(Class self, SEL) {
    uint64_t n = 0;
    {
        Registry& r = registry();
        // This block must end before named is called, because named takes the same lock and a
        // std::mutex cannot be taken twice by one thread.
        std::lock_guard guard(r.lock);
        n = r.next_unique++;
    }
    return named(self, "Apple CFPasteboard unique-" + std::to_string(::getpid()) + "-" + std::to_string(n));
}

void pasteboard_release_globally(id self, SEL) {
    PasteboardObject& board = board_of(self);
    // The general pasteboard stays registered whatever its callers send.
    if (board.general) return;
    id held = nullptr;
    {
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        const auto it = r.boards.find(board.name);
        // After a release the name can belong to a newer board. Comparing the object keeps a
        // second release of the old board from removing the new one.
        if (it != r.boards.end() && it->second == self) {
            held = it->second;
            r.boards.erase(it);
        }
    }
    // Done outside the lock, since this may be the last reference and destroy the board. Until
    // here the registry's reference kept it alive.
    release(held);
}

id pasteboard_name(id self, SEL) { return autorelease(new_string(board_of(self).name)); }

// The only method here that raises the change count. Refreshing first lets the count go on from
// what another process wrote: with 7 in the file, this stores and returns 8. The new count is
// returned even if saving fails.
NSInteger pasteboard_clear(id self, SEL) {
    PasteboardObject& board = board_of(self);
    std::lock_guard guard(board.lock);
    refresh(board);
    board.contents.items.clear();
    ++board.contents.change_count;
    publish(board);
    return board.contents.change_count;
}

NSInteger pasteboard_change_count(id self, SEL) {
    PasteboardObject& board = board_of(self);
    std::lock_guard guard(board.lock);
    refresh(board);
    return board.contents.change_count;
}

// Shared by setData:forType: and setString:forType:. It writes to the first item only, replacing
// the bytes of a type already there and leaving the change count as it is. A type without a name
// is refused.
BOOL set_bytes(id self, id type, std::span<const uint8_t> bytes) {
    const std::string name = text_of(type);
    if (name.empty()) return NO;
    PasteboardObject& board = board_of(self);
    std::lock_guard guard(board.lock);
    // Without this, a change to the general pasteboard would be made on old contents and publish
    // would overwrite what another process had copied.
    refresh(board);
    // After clearContents there is no item yet, so the first value creates one; further types then
    // join that same item.
    if (board.contents.items.empty()) board.contents.items.emplace_back();
    board.contents.items.front().set(name, bytes);
    return publish(board) ? YES : NO;
}

BOOL pasteboard_set_data(id self, SEL, id data, id type) {
    // Only null is refused. Data of length zero is stored as an entry with no bytes.
    if (data == nullptr) return NO;
    return set_bytes(self, type, bytes_of(data));
}

BOOL pasteboard_set_string(id self, SEL, id string, id type) {
    if (string == nullptr) return NO;
    const std::string text = text_of(string);
    return set_bytes(self, type, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// The bytes of the first item holding the type.
std::optional<std::vector<uint8_t>> find_bytes(id self, id type) {
    const std::string name = text_of(type);
    PasteboardObject& board = board_of(self);
    std::lock_guard guard(board.lock);
    refresh(board);
    for (const Item& item : board.contents.items) {
        // Returns a copy, as the entry may change or vanish once the lock is released.
        if (const Entry* entry = item.find(name)) return entry->bytes;
    }
    return std::nullopt;
}

id string_from_bytes(const std::vector<uint8_t>& bytes) {
    return autorelease(new_string({reinterpret_cast<const char*>(bytes.data()), bytes.size()}));
}

// Null means that no item has the type; a type present with no bytes gives an empty data object
// instead.
id pasteboard_data(id self, SEL, id type) {
    const auto bytes = find_bytes(self, type);
    return bytes ? make_data(*bytes) : nullptr;
}

id pasteboard_string(id self, SEL, id type) {
    const auto bytes = find_bytes(self, type);
    return bytes ? string_from_bytes(*bytes) : nullptr;
}

// Lists each type once, in order of first appearance across the items: items with URL and text,
// then text and PNG, give URL, text, PNG.
id pasteboard_types(id self, SEL) {
    PasteboardObject& board = board_of(self);
    std::vector<id> types;
    {
        std::lock_guard guard(board.lock);
        refresh(board);
        std::vector<std::string> seen;
        for (const Item& item : board.contents.items) {
            for (const Entry& entry : item.entries) {
                if (std::find(seen.begin(), seen.end(), entry.type) != seen.end()) continue;
                seen.push_back(entry.type);
                types.push_back(autorelease(new_string(entry.type)));
            }
        }
    }
    return autorelease(new_array(types));
}

// The lookup happens once and its result is kept, so the first call must come after
// install_pasteboard has defined the class.
Class item_class() {
    static const Class cls = objc_getClass("NSPasteboardItem");
    return cls;
}

// Makes new item objects on each call. They hold copies, so setting data on one of them does not
// change the pasteboard.
id pasteboard_items(id self, SEL) {
    PasteboardObject& board = board_of(self);
    std::vector<id> items;
    {
        std::lock_guard guard(board.lock);
        refresh(board);
        for (const Item& item : board.contents.items) {
            id object = alloc(item_class());
            item_of(object).item = item;
            items.push_back(autorelease(object));
        }
    }
    return autorelease(new_array(items));
}

// The item an object of writeObjects: becomes: a URL as its text (a file URL
// under the file-URL type), a string as UTF-8 text, a pasteboard item as
// itself. Nothing for any other object.
std::optional<Item> item_for(id object) {
    static const Class url = objc_getClass("NSURL");
    static const Class string = objc_getClass("NSString");
    Item item;
    auto put_text = [&item](std::string_view type, const std::string& text) {
        item.set(type, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    };
    if (is_kind_of(object, url)) {
        const bool file = objc::send<BOOL>(object, sel("isFileURL")) != NO;
        put_text(file ? kFileUrlType : kUrlType, text_of(objc::send<id>(object, sel("absoluteString"))));
    } else if (is_kind_of(object, string)) {
        put_text(kTextType, text_of(object));
    } else if (is_kind_of(object, item_class())) {
        // A copy, so the caller may go on changing its item or write it again without affecting
        // what was written.
        item = item_of(object).item;
    } else {
        return std::nullopt;
    }
    return item;
}

BOOL pasteboard_write_objects(id self, SEL, id objects) {
    if (objects == nullptr) return NO;
    // The objects are converted before the lock is taken, so messages to the caller's array and
    // URLs do not run under it.
    const auto count = objc::send<NSUInteger>(objects, sel("count"));
    std::vector<Item> items;
    bool all = true;
    for (NSUInteger i = 0; i < count; ++i) {
        auto item = item_for(objc::send<id>(objects, sel("objectAtIndex:"), i));
        if (item) {
            items.push_back(std::move(*item));
        } else {
            // An unsuitable object does not stop the rest. Two strings and a number append two
            // items, and the answer is still NO.
            all = false;
        }
    }
    PasteboardObject& board = board_of(self);
    std::lock_guard guard(board.lock);
    refresh(board);
    // Adds after the items already there and leaves the change count alone; callers that want to
    // replace the contents send clearContents first.
    for (Item& item : items) board.contents.items.push_back(std::move(item));
    const bool saved = publish(board);
    return all && saved ? YES : NO;
}

// For each item, the first of the asked classes it can give: an NSURL from
// a URL type, an NSString from text. Options are not looked at.
id pasteboard_read_objects(id self, SEL, id classes, id) {
    static const Class url = objc_getClass("NSURL");
    static const Class string = objc_getClass("NSString");
    std::vector<Class> wanted;
    const auto count = objc::send<NSUInteger>(classes, sel("count"));
    for (NSUInteger i = 0; i < count; ++i) {
        // The array hands back its elements as id, though they are classes, hence the cast before
        // they can be compared.
        wanted.push_back(reinterpret_cast<Class>(objc::send<id>(classes, sel("objectAtIndex:"), i)));
    }
    std::vector<Item> items;
    {
        PasteboardObject& board = board_of(self);
        std::lock_guard guard(board.lock);
        refresh(board);
        // Works on a copy so that the URLs and strings below are made without holding the lock.
        items = board.contents.items;
    }
    std::vector<id> out;
    for (const Item& item : items) {
        // The order of the asked classes decides, not the order of the entries. An item with both
        // a URL and text gives a string for NSString, NSURL and a URL for the reverse; an item
        // with neither adds nothing to the result.
        for (const Class cls : wanted) {
            id found = nullptr;
            // Classes are compared by identity, so a subclass of NSURL or NSString matches
            // nothing.
            if (cls == url) {
                const Entry* entry = item.find(kFileUrlType);
                // The file URL wins where an item has both kinds.
                if (entry == nullptr) entry = item.find(kUrlType);
                if (entry != nullptr) {
                    found = objc::send<id>(url, sel("URLWithString:"), string_from_bytes(entry->bytes));
                }
            } else if (cls == string) {
                if (const Entry* entry = item.find(kTextType)) found = string_from_bytes(entry->bytes);
            }
            // A class that yields nothing, such as NSURL when no URL object came back, lets the
            // next asked class have its turn.
            if (found != nullptr) {
                out.push_back(found);
                break;
            }
        }
    }
    return autorelease(new_array(out));
}

// ---- NSPasteboardItem ------------------------------------------------------

id item_types(id self, SEL) {
    std::vector<id> types;
    for (const Entry& entry : item_of(self).item.entries) types.push_back(autorelease(new_string(entry.type)));
    return autorelease(new_array(types));
}

// The entry pointer is good only until the item changes, so the bytes are copied into a data
// object at once. Items have no lock, unlike pasteboards.
id item_data(id self, SEL, id type) {
    const Entry* entry = item_of(self).item.find(text_of(type));
    return entry == nullptr ? nullptr : make_data(entry->bytes);
}

id item_string(id self, SEL, id type) {
    const Entry* entry = item_of(self).item.find(text_of(type));
    return entry == nullptr ? nullptr : string_from_bytes(entry->bytes);
}

// Changes this item object alone. A pasteboard sees the value only when the item is written to it
// afterwards.
BOOL item_set_data(id self, SEL, id data, id type) {
    const std::string name = text_of(type);
    if (data == nullptr || name.empty()) return NO;
    item_of(self).item.set(name, bytes_of(data));
    return YES;
}

BOOL item_set_string(id self, SEL, id string, id type) {
    const std::string name = text_of(type);
    if (string == nullptr || name.empty()) return NO;
    const std::string text = text_of(string);
    item_of(self).item.set(name, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    return YES;
}

}  // namespace

id make_data(std::span<const uint8_t> bytes) {
    static const Class data = objc_getClass("NSData");
    return objc::send<id>(data, sel("dataWithBytes:length:"), static_cast<const void*>(bytes.data()),
                          NSUInteger{bytes.size()});
}

// Copies the bytes, so the result outlives the data object. Null and empty data both give an empty
// vector; callers that must tell them apart check for null first.
std::vector<uint8_t> bytes_of(id data) {
    if (data == nullptr) return {};
    const auto length = objc::send<NSUInteger>(data, sel("length"));
    const auto* bytes = static_cast<const uint8_t*>(objc::send<const void*>(data, sel("bytes")));
    if (bytes == nullptr || length == 0) return {};
    return {bytes, bytes + length};
}

// Must run before any pasteboard is asked for. The first list holds instance methods, the second
// class methods. Each type string has to agree with its function's signature: c is a BOOL result,
// q an NSInteger, v none, and each @ an object.
void install_pasteboard() {
    using objc::method;
    define_class<PasteboardObject>(
        "NSPasteboard", "NSObject",
        {
            method<"@@:">("name", &pasteboard_name),
            method<"q@:">("clearContents", &pasteboard_clear),
            method<"q@:">("changeCount", &pasteboard_change_count),
            method<"c@:@@">("setData:forType:", &pasteboard_set_data),
            method<"c@:@@">("setString:forType:", &pasteboard_set_string),
            method<"@@:@">("dataForType:", &pasteboard_data),
            method<"@@:@">("stringForType:", &pasteboard_string),
            method<"@@:">("types", &pasteboard_types),
            method<"@@:">("pasteboardItems", &pasteboard_items),
            method<"c@:@">("writeObjects:", &pasteboard_write_objects),
            method<"@@:@@">("readObjectsForClasses:options:", &pasteboard_read_objects),
            method<"v@:">("releaseGlobally", &pasteboard_release_globally),
        },
        {
            method<"@@:">("generalPasteboard", &pasteboard_general),
            method<"@@:@">("pasteboardWithName:", &pasteboard_with_name),
            method<"@@:">("pasteboardWithUniqueName", &pasteboard_unique),
        });
    // Items have instance methods only; pasteboardItems makes them with alloc and fills their
    // storage directly.
    define_class<ItemObject>("NSPasteboardItem", "NSObject",
                             {
                                 method<"@@:">("types", &item_types),
                                 method<"@@:@">("dataForType:", &item_data),
                                 method<"@@:@">("stringForType:", &item_string),
                                 method<"c@:@@">("setData:forType:", &item_set_data),
                                 method<"c@:@@">("setString:forType:", &item_set_string),
                             });
}

}  // namespace standin::pasteboard
