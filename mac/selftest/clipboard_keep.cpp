/*
 * Copies the general pasteboard into plain C++ memory and later rebuilds it from there, so checks
 * can overwrite it in between. Both halves walk items, then types, in the same order. The copy
 * holds bytes, not pasteboard objects, and so outlives the autorelease pool it was read in.
 */
#include "mac/selftest/clipboard_keep.hpp"

#include "mac/bridge/bridge.hpp"
#include "mac/bridge/short_names.hpp"
#include "mac/platform/objc.hpp"
#include "mac/shell/pasteboard.hpp"

namespace selftest {

namespace {

using objc::short_names::sel;

}  // namespace

KeptClipboard keep_clipboard() {
    const objc::AutoreleasePool pool;
    KeptClipboard kept;
    const id items = objc::send<id>(pasteboard::general(), sel("pasteboardItems"));
    const auto count = objc::send<NSUInteger>(items, sel("count"));
    for (NSUInteger i = 0; i < count; ++i) {
        const id item = objc::send<id>(items, sel("objectAtIndex:"), i);
        const id types = objc::send<id>(item, sel("types"));
        const auto type_count = objc::send<NSUInteger>(types, sel("count"));
        auto& entries = kept.items.emplace_back();
        for (NSUInteger t = 0; t < type_count; ++t) {
            const id type = objc::send<id>(types, sel("objectAtIndex:"), t);
            const id data = objc::send<id>(item, sel("dataForType:"), type);
            // A type may be offered without data to read. It is left out, but its item keeps its
            // place.
            if (data == nil) continue;
            entries.emplace_back(objc::string_from_nsstring(type), objc::nsdata_to_vec(data));
        }
    }
    return kept;
}

bool give_back_clipboard(const KeptClipboard& kept) {
    const objc::AutoreleasePool pool;
    const id board = pasteboard::general();
    objc::send<NSInteger>(board, sel("clearContents"));
    if (kept.items.empty()) return true;
    std::vector<id> items;
    bool all = true;
    for (const auto& entries : kept.items) {
        const id item = objc::send<id>(objc::send<id>(objc::as_id(objc::class_named("NSPasteboardItem")), sel("alloc")),
                                       sel("init"));
        for (const auto& [type, bytes] : entries)
            all = objc::send<BOOL>(item, sel("setData:forType:"), objc::nsdata_from_bytes(bytes),
                                   objc::nsstring_from_str(type)) != NO && all;
        // Balances alloc; the pool keeps the item alive until writeObjects has run.
        items.push_back(objc::send<id>(item, sel("autorelease")));
    }
    return objc::send<BOOL>(board, sel("writeObjects:"), objc::nsarray_from(items)) != NO && all;
}

}  // namespace selftest
