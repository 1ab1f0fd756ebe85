// Files dropped on the application's windows through the control API, as a
// person drags them from the file viewer: the view under the drop that
// takes files gets them, in order, at the drop's point; nothing else does.
#include "tests/mac/standin/standin_ws_support.hpp"

#include "mac/bridge/bridge.hpp"
#include "mac/standin/control.hpp"

#include <filesystem>
#include <fstream>

namespace ws_test {
namespace {

using objc::selector;
using objc::send;

struct Dropped {
    int entered = 0;
    std::vector<std::string> paths;
    CGPoint location{};
};

Dropped& dropped() {
    static Dropped d;
    return d;
}

NSUInteger drop_entered(id, SEL, id) {
    ++dropped().entered;
    return 1;
}

// Reads the drop as a receiving view does: the drag pasteboard's file URLs.
BOOL drop_perform(id, SEL, id info) {
    const id board = send<id>(info, selector("draggingPasteboard"));
    const id url_class = objc::as_id(objc::class_named("NSURL"));
    const id classes[] = {url_class};
    const id urls = send<id>(board, selector("readObjectsForClasses:options:"), objc::nsarray_from(classes), nil);
    const auto count = send<NSUInteger>(urls, selector("count"));
    for (NSUInteger i = 0; i < count; ++i) {
        const id url = send<id>(urls, selector("objectAtIndex:"), i);
        dropped().paths.push_back(objc::string_from_nsstring(send<id>(url, selector("path"))));
    }
    dropped().location = send<CGPoint>(info, selector("draggingLocation"));
    return count > 0 ? YES : NO;
}

id new_drop_view(CGRect frame) {
    static const Class cls = [] {
        const objc::MethodSpec methods[] = {
            objc::method<"Q@:@">("draggingEntered:", &drop_entered),
            objc::method<"c@:@">("performDragOperation:", &drop_perform),
        };
        return objc::define_class("WsDropView", "NSView", methods);
    }();
    const id view = send<id>(send<id>(cls, selector("alloc")), selector("initWithFrame:"), frame);
    const id types[] = {nsstring("public.file-url")};
    send<void>(view, selector("registerForDraggedTypes:"), objc::nsarray_from(types));
    return view;
}

class StandinDrop : public StandinTest {
protected:
    void SetUp() override {
        StandinTest::SetUp();
        dropped() = {};
        // Content 400x300 at (100, 100) from the bottom-left of the 1440x900
        // display: global top-left (100, 500) to (500, 800).
        window_ = new_test_window(CGRect{{100, 100}, {400, 300}}, NSWindowStyleMaskBorderless);
        const id content = new_test_view(CGRect{{0, 0}, {400, 300}}, 0xFF808080, &seen_);
        send<void>(window_, selector("setContentView:"), content);
        send<void>(content, selector("release"));
        // The right half takes files; a plain view lies inside it.
        const id target = new_drop_view(CGRect{{200, 0}, {200, 300}});
        const id inner = send<id>(send<id>(objc::class_named("NSView"), selector("alloc")), selector("initWithFrame:"),
                                  CGRect{{50, 50}, {50, 50}});
        send<void>(target, selector("addSubview:"), inner);
        send<void>(content, selector("addSubview:"), target);
        send<void>(inner, selector("release"));
        send<void>(target, selector("release"));
        send<void>(window_, selector("makeKeyAndOrderFront:"), nil);
        pump(0);
    }

    void TearDown() override {
        send<void>(window_, selector("close"));
        StandinTest::TearDown();
    }

    id window_ = nullptr;
    Seen seen_;
};

TEST_F(StandinDrop, FilesReachTheViewThatTakesThemAtTheDropPoint) {
    const test::TempDir dir;
    const auto kept = (dir.path() / "shot one.png").string();
    const auto vanished = (dir.path() / "gone.png").string();
    std::ofstream(kept) << "picture";
    std::ofstream(vanished) << "picture";
    std::filesystem::remove(vanished);

    // The general pasteboard is not the drag's.
    const id general = send<id>(objc::class_named("NSPasteboard"), selector("generalPasteboard"));
    send<NSInteger>(general, selector("clearContents"));
    send<BOOL>(general, selector("setString:forType:"), nsstring("kept"), nsstring("public.utf8-plain-text"));

    // Global (420, 550) is (320, 250) in the window, bottom-left origin.
    EXPECT_TRUE(standin::control::drop_files(CGPoint{420, 550}, {kept, vanished}));
    EXPECT_EQ(dropped().entered, 1);
    EXPECT_EQ(dropped().paths, (std::vector<std::string>{kept, vanished}));
    EXPECT_EQ(dropped().location.x, 320);
    EXPECT_EQ(dropped().location.y, 250);
    const id text = send<id>(general, selector("stringForType:"), nsstring("public.utf8-plain-text"));
    EXPECT_EQ(objc::string_from_nsstring(text), "kept");

    // A view inside the one that takes files passes the drop up to it:
    // global (360, 720) is (260, 80) in the window, inside the plain view.
    dropped() = {};
    EXPECT_TRUE(standin::control::drop_files(CGPoint{360, 720}, {kept}));
    EXPECT_EQ(dropped().paths, std::vector<std::string>{kept});
    EXPECT_EQ(dropped().location.x, 260);
    EXPECT_EQ(dropped().location.y, 80);
}

TEST_F(StandinDrop, NothingTakesFilesOutsideSuchAView) {
    const std::vector<std::string> files{"/tmp/vorlanta-drop.png"};
    EXPECT_FALSE(standin::control::drop_files(CGPoint{150, 550}, files));  // the left half of the window
    EXPECT_FALSE(standin::control::drop_files(CGPoint{50, 50}, files));    // the desktop
    // Another application's window in front of the drop view.
    const uint32_t other = standin::control::add_foreign_window(
        standin::control::ForeignWindow{.title = "Other", .frame = CGRect{{400, 500}, {100, 100}}, .level = 3});
    EXPECT_FALSE(standin::control::drop_files(CGPoint{420, 550}, files));
    standin::control::remove_foreign_window(other);
    EXPECT_EQ(dropped().entered, 0);
    EXPECT_TRUE(seen_.calls.empty());
}

}  // namespace
}  // namespace ws_test
