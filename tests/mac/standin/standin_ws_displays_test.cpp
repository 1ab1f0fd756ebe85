// Two displays of different density: grabs at each display's density,
// screens in AppKit's coordinates, and a window that moves between them.
#include "tests/mac/standin/standin_ws_support.hpp"

#include "mac/bridge/bridge.hpp"
#include "mac/platform/windowserver.hpp"

namespace ws_test {
namespace {

using objc::selector;
using objc::send;

// Shared by the delegate functions, which cannot capture a test's state. It lasts for the whole
// process, so a test that compares it must clear it first.
std::vector<std::string>& notifications() {
    static std::vector<std::string> names;
    return names;
}

void delegate_note(id, SEL sel, id) { notifications().push_back(sel_getName(sel)); }

// The caller owns the result. Both methods are recorded so that a test can show not only that the
// density change was reported but also that no resize was.
id new_delegate() {
    static const Class cls = [] {
        const objc::MethodSpec methods[] = {
            objc::method<"v@:@">("windowDidResize:", &delegate_note),
            objc::method<"v@:@">("windowDidChangeBackingProperties:", &delegate_note),
        };
        return objc::define_class("WsDisplaysDelegate", "NSObject", methods);
    }();
    return send<id>(send<id>(cls, selector("alloc")), selector("init"));
}

// The first display is 1440 by 900 points at two pixels per point. The second is 1920 by 1080 at
// one, starts where the first ends and has its top at the same height.
class TwoDisplays : public StandinTest {
protected:
    std::string config() const override { return "displays=1440x900@2,1920x1080@1+1440+0"; }
};

TEST_F(TwoDisplays, ScreensAreInAppKitCoordinatesWithTheMenuBarOnTheFirst) {
    const objc::AutoreleasePool pool;
    const id screens = send<id>(objc::class_named("NSScreen"), selector("screens"));
    ASSERT_EQ(send<NSUInteger>(screens, selector("count")), 2u);
    const id first = send<id>(screens, selector("objectAtIndex:"), NSUInteger{0});
    const id second = send<id>(screens, selector("objectAtIndex:"), NSUInteger{1});
    const CGRect f2 = send<CGRect>(second, selector("frame"));
    EXPECT_EQ(f2.origin.x, 1440);
    EXPECT_EQ(f2.origin.y, -180);  // tops aligned: 900 - 1080
    // The menu bar takes 25 of the 900 points on the first display; the second has none and keeps
    // its full height.
    EXPECT_EQ(send<CGRect>(first, selector("visibleFrame")).size.height, 875);
    EXPECT_EQ(send<CGRect>(second, selector("visibleFrame")).size.height, 1080);
    EXPECT_EQ(send<double>(first, selector("backingScaleFactor")), 2);
    EXPECT_EQ(send<double>(second, selector("backingScaleFactor")), 1);
    // The screen number in the description is the CoreGraphics display ID, which links an NSScreen
    // to the display that grabs take.
    const id number = send<id>(send<id>(second, selector("deviceDescription")), selector("objectForKey:"),
                               nsstring("NSScreenNumber"));
    EXPECT_EQ(send<unsigned int>(number, selector("unsignedIntValue")), 2u);
    uint32_t count = 0;
    // With no buffer and a maximum of 0 the call only fills in the count.
    CGGetActiveDisplayList(0, nullptr, &count);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(CGDisplayPixelsWide(1), 2880u);
}

TEST_F(TwoDisplays, GrabsTakeEachDisplaysDensity) {
    // AppKit measures y from the bottom, so the window's top edge is at 840 + 50 = 890, which is
    // 10 points below the top of the 900-point display.
    const id window = new_test_window(CGRect{{10, 840}, {100, 50}}, NSWindowStyleMaskBorderless);
    const id view = new_test_view(CGRect{{0, 0}, {100, 50}}, 0xFF20C040, nullptr);
    send<void>(window, selector("setContentView:"), view);
    send<void>(view, selector("release"));
    send<void>(window, selector("orderFront:"), nil);

    const Pixels first = grab_display(1);
    const Pixels second = grab_display(2);
    EXPECT_EQ(first.width, 2880u);
    EXPECT_EQ(first.height, 1800u);
    EXPECT_EQ(second.width, 1920u);
    EXPECT_EQ(second.height, 1080u);
    // The window at global points (10, 10) to (110, 60) is pixels 20..219, 20..119.
    EXPECT_EQ(first.at(20, 20), 0xFF20C040u);
    // The last pixel inside and the first ones outside are both checked, so an error of a single
    // pixel in position or scaling would show.
    EXPECT_EQ(first.at(219, 119), 0xFF20C040u);
    EXPECT_NE(first.at(220, 119), 0xFF20C040u);
    EXPECT_NE(first.at(19, 20), 0xFF20C040u);
    EXPECT_EQ(grab_window(static_cast<uint32_t>(send<NSInteger>(window, selector("windowNumber")))).width, 200u);
    EXPECT_EQ(grab_rect(CGRect{{0, 0}, {100, 100}}).width, 200u);
    // x 1500 lies on the second display, so 100 points give 100 pixels, where the same size on the
    // first gave 200.
    EXPECT_EQ(grab_rect(CGRect{{1500, 0}, {100, 100}}).width, 100u);
    send<void>(window, selector("close"));
}

TEST_F(TwoDisplays, AWindowMovedToTheOtherDensityHearsOfItAndRedrawsAtIt) {
    notifications().clear();
    const id delegate = new_delegate();
    const id window = new_test_window(CGRect{{100, 100}, {100, 50}}, NSWindowStyleMaskBorderless);
    send<void>(window, selector("setDelegate:"), delegate);
    send<void>(window, selector("orderFront:"), nil);
    EXPECT_EQ(send<double>(window, selector("backingScaleFactor")), 2);
    // x 1600 is past the first display's edge at 1440, so the whole window lands on the second.
    send<void>(window, selector("setFrameOrigin:"), CGPoint{1600, 100});
    EXPECT_EQ(send<double>(window, selector("backingScaleFactor")), 1);
    // Checked before any pump, so the report has to come during the move itself. The size in
    // points stays the same, so no windowDidResize: is expected.
    EXPECT_EQ(notifications(), (std::vector<std::string>{"windowDidChangeBackingProperties:"}));
    // Gives the window a chance to redraw; the grab after it must be 100 pixels wide, not the 200
    // of the old density.
    pump(0.01);
    const uint32_t number = static_cast<uint32_t>(send<NSInteger>(window, selector("windowNumber")));
    EXPECT_EQ(grab_window(number).width, 100u);
    send<void>(window, selector("close"));
    send<void>(delegate, selector("release"));
}

}  // namespace
}  // namespace ws_test
