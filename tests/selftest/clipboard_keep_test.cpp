// The self-test gives the user's clipboard back as it found it, whatever
// kinds it held, on the stand-in's pasteboard (which a second process reads).
#include "mac/selftest/clipboard_keep.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/codec/png.hpp"
#include "mac/bridge/bridge.hpp"
#include "mac/platform/objc.hpp"
#include "mac/shell/pasteboard.hpp"
#include "mac/standin/pasteboard/store.hpp"
#include "tests/support/test_paths.hpp"

namespace {

using Entries = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

// The length comes from the view, so data holding a zero byte needs an explicit length; a bare
// literal would end at its first zero.
std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// What another process finds on the general pasteboard.
std::vector<Entries> on_the_pasteboard() {
    std::vector<Entries> out;
    const auto contents = standin::pasteboard::load_general();
    // A missing store reads as an empty list, the same as a pasteboard without items.
    if (!contents) return out;
    for (const auto& item : contents->items) {
        // Items and their entries keep the store's order, so comparing two results also checks the
        // order of the kinds.
        Entries& entries = out.emplace_back();
        for (const auto& e : item.entries) entries.emplace_back(e.type, e.bytes);
    }
    return out;
}

void put(const std::vector<Entries>& items) {
    // Drains when put returns, releasing the items handed to it below.
    const objc::AutoreleasePool pool;
    const id board = pasteboard::general();
    // Clearing first leaves only the given items on the pasteboard, and for an empty list it is
    // the step that empties it.
    objc::send<NSInteger>(board, objc::selector("clearContents"));
    std::vector<id> made;
    for (const Entries& entries : items) {
        const id item = objc::send<id>(objc::send<id>(objc::as_id(objc::class_named("NSPasteboardItem")),
                                                      objc::selector("alloc")),
                                       objc::selector("init"));
        for (const auto& [type, data] : entries)
            objc::send<BOOL>(item, objc::selector("setData:forType:"), objc::nsdata_from_bytes(data),
                             objc::nsstring_from_str(type));
        // alloc and init give an owned reference. Autorelease passes it to the pool, which keeps
        // the item alive through writeObjects: and frees it afterwards.
        made.push_back(objc::send<id>(item, objc::selector("autorelease")));
    }
    // A fatal assertion in a helper ends only the helper, so the test goes on and its own check of
    // the contents has to stop it.
    ASSERT_TRUE(objc::send<BOOL>(board, objc::selector("writeObjects:"), objc::nsarray_from(made)));
}

class ClipboardKeep : public ::testing::Test {
protected:
    void SetUp() override { setenv("VORLANTA_STANDIN_DIR", dir_.path().c_str(), 1); }
    // Runs before dir_ is destroyed, so the variable doesn't outlast the folder it names.
    void TearDown() override { unsetenv("VORLANTA_STANDIN_DIR"); }
    test::TempDir dir_;
};

TEST_F(ClipboardKeep, EveryKindTheUserHadComesBack) {
    Image picture = Image::create(3, 2);
    picture.pixels = {0xFF102030, 0x80FFFFFF, 0, 1, 2, 3};
    const std::vector<uint8_t> png = png::encode(picture);
    struct Case {
        const char* what;
        std::vector<Entries> items;
    };
    // The outer braces list items and the inner ones the kinds of one item: the first case is one
    // item in three kinds, the second two items of one kind each.
    const Case cases[] = {
        {"a copied picture with its file", {{{"public.png", png},
                                             {"public.tiff", bytes("II*\0 tiff bytes")},
                                             {"public.file-url", bytes("file:///Users/u/shot.png")}}}},
        {"two copied files", {{{"public.file-url", bytes("file:///Users/u/a.pdf")}},
                              {{"public.file-url", bytes("file:///Users/u/b%20c.mov")}}}},
        {"text", {{{"public.utf8-plain-text", bytes("notes \xe2\x9c\x93")}}}},
        {"a kind only another program knows", {{{"com.example.private", bytes(std::string_view("\0\1\2", 3))},
                                                {"public.utf8-plain-text", bytes("fallback")}}}},
        {"nothing", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put(c.items);
        const std::vector<Entries> before = on_the_pasteboard();
        // Proves the set-up, kinds and order included, before anything is kept.
        ASSERT_EQ(before, c.items);
        // Has to come before the writes below, which replace what the user had.
        const selftest::KeptClipboard kept = selftest::keep_clipboard();

        // What the checks leave on it.
        ASSERT_TRUE(pasteboard::write_image(png, std::string("/tmp/check.png")));
        ASSERT_TRUE(pasteboard::write_text("check"));

        EXPECT_TRUE(selftest::give_back_clipboard(kept));
        // Equality also rules out leftovers: in the "nothing" case the pasteboard must end up
        // empty, not still holding "check".
        EXPECT_EQ(on_the_pasteboard(), before);
    }
}

}  // namespace
