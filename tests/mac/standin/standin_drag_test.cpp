// Drags in the stand-in: dragging items, file icons, and drops of files
// delivered to a view the way the system delivers them.
#include "mac/bridge/bridge.hpp"
#include "mac/standin/pasteboard/dragging.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using objc::selector;
using objc::send;

id cls(const char* name) { return objc::as_id(objc_getClass(name)); }

struct DropSeen {
    int entered = 0;
    std::vector<std::string> paths;
    CGPoint location{};
};

DropSeen& seen() {
    static DropSeen s;
    return s;
}

NSUInteger view_entered(id, SEL, id) {
    ++seen().entered;
    return 1;
}

// Reads the drop as the editor's view does: each item's file URL as a path.
BOOL view_perform(id, SEL, id info) {
    const id items = send<id>(send<id>(info, selector("draggingPasteboard")), selector("pasteboardItems"));
    const auto count = send<NSUInteger>(items, selector("count"));
    for (NSUInteger i = 0; i < count; ++i) {
        const id text = send<id>(send<id>(items, selector("objectAtIndex:"), i), selector("stringForType:"),
                                 objc::nsstring_from_str("public.file-url"));
        const id url = send<id>(cls("NSURL"), selector("URLWithString:"), text);
        if (url != nullptr) seen().paths.push_back(objc::string_from_nsstring(send<id>(url, selector("path"))));
    }
    seen().location = send<CGPoint>(info, selector("draggingLocation"));
    return seen().paths.empty() ? NO : YES;
}

id drop_view() {
    static const objc::MethodSpec methods[] = {
        objc::method<"Q@:@">("draggingEntered:", &view_entered),
        objc::method<"c@:@">("performDragOperation:", &view_perform),
    };
    static const id view =
        send<id>(objc::as_id(objc::define_class("StandinTestDropView", "NSObject", methods)), selector("new"));
    return view;
}

TEST(StandinDrag, FilesDroppedOnAViewArriveInOrderWithTheirPoint) {
    objc::AutoreleasePool pool;
    seen() = {};
    // The second file no longer exists: the drop still names it, and what
    // to do with it is the receiver's affair.
    const bool taken = standin::pasteboard::drop_files_on(
        drop_view(), {"/tmp/first shot.png", "/tmp/vorlanta-vanished-file.png"}, CGPoint{100, 50});
    EXPECT_TRUE(taken);
    EXPECT_EQ(seen().entered, 1);
    EXPECT_EQ(seen().paths, (std::vector<std::string>{"/tmp/first shot.png", "/tmp/vorlanta-vanished-file.png"}));
    EXPECT_EQ(seen().location.x, 100);
    EXPECT_EQ(seen().location.y, 50);
    // A view that takes no drops refuses them.
    const id plain = send<id>(cls("NSObject"), selector("new"));
    EXPECT_FALSE(standin::pasteboard::drop_files_on(plain, {"/tmp/a.png"}, CGPoint{}));
    send<void>(plain, selector("release"));
}

TEST(StandinDrag, DraggingItemsKeepTheirFrameAndEveryFileHasAnIcon) {
    objc::AutoreleasePool pool;
    const id url = objc::file_url("/tmp/vorlanta-no-such-file.mp4");
    const id item = send<id>(send<id>(cls("NSDraggingItem"), selector("alloc")), selector("initWithPasteboardWriter:"),
                             url);
    const id icon = send<id>(send<id>(cls("NSWorkspace"), selector("sharedWorkspace")), selector("iconForFile:"),
                             objc::nsstring_from_str("/tmp/vorlanta-no-such-file.mp4"));
    EXPECT_NE(icon, nullptr);
    send<void>(item, selector("setDraggingFrame:contents:"), CGRect{{68, 18}, {64, 64}}, icon);
    const CGRect frame = send<CGRect>(item, selector("draggingFrame"));
    EXPECT_EQ(frame.origin.x, 68);
    EXPECT_EQ(frame.size.height, 64);
    EXPECT_EQ(send<id>(item, selector("item")), url);
    send<void>(item, selector("release"));
}

}  // namespace
