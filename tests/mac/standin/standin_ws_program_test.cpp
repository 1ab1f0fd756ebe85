// A small program on the stand-in alone, as the shell is one: two windows
// and a third left out of captures, drawing in drawRect:, clicks and keys
// posted to the own process, grabs of the display and of one window, and
// the window list read through the CoreFoundation accessors.
#include "tests/mac/standin/standin_ws_support.hpp"

#include "mac/bridge/bridge.hpp"
#include "mac/platform/cgevent.hpp"
#include "mac/platform/windowserver.hpp"
#include "mac/standin/coregraphics/server.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace ws_test {
namespace {

using objc::selector;
using objc::send;

constexpr uint32_t kBlue = 0xFF2040E0;
constexpr uint32_t kRed = 0xFFE02020;
constexpr uint32_t kGreen = 0xFF20C040;

// Window A: titled, 200 x 150 points at global (100, 350). Window B:
// borderless, floating, half transparent, 100 x 100 at (250, 350), over A's
// right part. Window C: at the bottom-left corner, sharing type none.
class ProgramTest : public StandinTest {
protected:
    void SetUp() override {
        StandinTest::SetUp();
        a_ = open(CGRect{{100, 400}, {200, 150}}, NSWindowStyleMaskTitled | NSWindowStyleMaskClosable |
                                                      NSWindowStyleMaskMiniaturizable | NSWindowStyleMaskResizable |
                                                      NSWindowStyleMaskFullSizeContentView,
                  kBlue, &seen_a_);
        b_ = open(CGRect{{250, 450}, {100, 100}}, NSWindowStyleMaskBorderless, kRed, &seen_b_);
        send<void>(b_, selector("setLevel:"), NSInteger{3});
        send<void>(b_, selector("setAlphaValue:"), 0.5);
        c_ = open(CGRect{{0, 0}, {50, 50}}, NSWindowStyleMaskBorderless, kGreen, nullptr);
        send<void>(c_, selector("setSharingType:"), NSWindowSharingNone);
        for (const id w : {a_, b_, c_}) send<void>(w, selector("orderFront:"), nil);
        // A ordered last: the floating level keeps B above it all the same.
        send<void>(a_, selector("orderFront:"), nil);
        pump(0.01);
    }

    void TearDown() override {
        for (const id w : {a_, b_, c_}) send<void>(w, selector("close"));
        StandinTest::TearDown();
    }

    id open(CGRect content, NSUInteger style, uint32_t colour, Seen* seen) {
        const id window = new_test_window(content, style);
        const id view = new_test_view(CGRect{{0, 0}, content.size}, colour, seen);
        send<void>(window, selector("setContentView:"), view);
        send<void>(view, selector("release"));
        return window;
    }

    static int64_t number_of(id window) { return send<NSInteger>(window, selector("windowNumber")); }

    void post_click(CGPoint global) {
        for (const CGEventType type : {kCGEventLeftMouseDown, kCGEventLeftMouseUp}) {
            CGEventRef event = CGEventCreateMouseEvent(nullptr, type, global, kCGMouseButtonLeft);
            CGEventPostToPid(getpid(), event);
            CFRelease(event);
        }
    }

    id a_ = nil;
    id b_ = nil;
    id c_ = nil;
    Seen seen_a_;
    Seen seen_b_;
};

int channel(uint32_t p, int shift) { return static_cast<int>((p >> shift) & 0xFF); }

TEST_F(ProgramTest, DisplayGrabShowsWindowsByLevelWithAlphaAndLeavesOutSharingNone) {
    const Pixels screen = grab_display(CGMainDisplayID());
    ASSERT_EQ(screen.width, 1440u);
    ASSERT_EQ(screen.height, 900u);
    EXPECT_EQ(screen.at(150, 400), kBlue);
    // B at half strength over A, and over the desktop where A ends.
    const uint32_t both = screen.at(275, 400);
    for (const int shift : {16, 8, 0}) {
        EXPECT_NEAR(channel(both, shift), (channel(kRed, shift) + channel(kBlue, shift)) / 2, 2) << shift;
    }
    const uint32_t desktop_under_b = standin::ws::desktop_pixel(325.5, 400.5);
    EXPECT_NEAR(channel(screen.at(325, 400), 16), (channel(kRed, 16) + channel(desktop_under_b, 16)) / 2, 2);
    EXPECT_EQ(screen.at(700, 100), standin::ws::desktop_pixel(700.5, 100.5));
    // C is left out: the desktop shows where it stands.
    EXPECT_EQ(screen.at(25, 875), standin::ws::desktop_pixel(25.5, 875.5));
    EXPECT_EQ(std::count_if(screen.pixels.begin(), screen.pixels.end(), [](uint32_t p) { return p >> 24 != 0xFF; }),
              0);
}

TEST_F(ProgramTest, WindowGrabIsThatWindowAloneAndNothingForSharingNone) {
    const Pixels a = grab_window(static_cast<uint32_t>(number_of(a_)));
    ASSERT_EQ(a.width, 200u);
    ASSERT_EQ(a.height, 150u);
    for (const uint32_t p : a.pixels) ASSERT_EQ(p, kBlue);
    const Pixels b = grab_window(static_cast<uint32_t>(number_of(b_)));
    ASSERT_EQ(b.width, 100u);
    EXPECT_EQ(channel(b.at(50, 50), 24), 128);  // its own alpha, not what lies below
    EXPECT_EQ(grab_window(static_cast<uint32_t>(number_of(c_))).width, 0u);
    EXPECT_EQ(grab_window(999999).width, 0u);
}

TEST_F(ProgramTest, ClicksReachTheViewUnderThePointerAndKeysTheKeyWindow) {
    post_click(CGPoint{275, 400});  // B lies on top here
    post_click(CGPoint{150, 400});
    CGEventRef down = CGEventCreateKeyboardEvent(nullptr, 0, true);
    CGEventRef up = CGEventCreateKeyboardEvent(nullptr, 0, false);
    CGEventPostToPid(getpid(), down);
    CGEventPostToPid(getpid(), up);
    CFRelease(down);
    CFRelease(up);
    pump(0.01);
    EXPECT_EQ(seen_b_.calls, (std::vector<std::string>{"mouseDown: 25,50", "mouseUp: 25,50"}));
    EXPECT_EQ(seen_a_.calls,
              (std::vector<std::string>{"mouseDown: 50,100", "mouseUp: 50,100", "keyDown: a 0", "keyUp: a 0"}));
    EXPECT_EQ(send<id>(objc::shared_app(), selector("keyWindow")), a_);
    const CGPoint mouse = send<CGPoint>(objc::class_named("NSEvent"), selector("mouseLocation"));
    EXPECT_EQ(mouse.x, 150);
    EXPECT_EQ(mouse.y, 500);  // AppKit's y counts up from the bottom of the 900-point display
}

TEST_F(ProgramTest, ViewsDrawOnceUntilTheyNeedDisplayAgain) {
    const int before = seen_a_.draws;
    EXPECT_GE(before, 1);
    pump(0.01);
    EXPECT_EQ(seen_a_.draws, before);
    send<void>(send<id>(a_, selector("contentView")), selector("setNeedsDisplay:"), YES);
    pump(0.01);
    EXPECT_EQ(seen_a_.draws, before + 1);
}

TEST_F(ProgramTest, WindowListGivesBoundsLayersAndOwnersFrontFirst) {
    CFArrayRef list = CGWindowListCopyWindowInfo(kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements,
                                                 kCGNullWindowID);
    ASSERT_NE(list, nullptr);
    std::vector<int64_t> order;
    for (CFIndex i = 0; i < CFArrayGetCount(list); ++i) {
        const auto entry = static_cast<CFDictionaryRef>(const_cast<void*>(CFArrayGetValueAtIndex(list, i)));
        int64_t number = -1;
        int64_t layer = -1;
        int64_t pid = -1;
        ASSERT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(entry, kCGWindowNumber)),
                                     kCFNumberSInt64Type, &number));
        CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(entry, kCGWindowLayer)), kCFNumberSInt64Type,
                         &layer);
        CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(entry, kCGWindowOwnerPID)),
                         kCFNumberSInt64Type, &pid);
        EXPECT_EQ(pid, getpid());
        CGRect bounds{};
        ASSERT_TRUE(CGRectMakeWithDictionaryRepresentation(
            static_cast<CFDictionaryRef>(const_cast<void*>(CFDictionaryGetValue(entry, kCGWindowBounds))), &bounds));
        if (number == number_of(a_)) {
            EXPECT_EQ(layer, 0);
            EXPECT_EQ(bounds.origin.x, 100);
            EXPECT_EQ(bounds.origin.y, 350);
            EXPECT_EQ(bounds.size.width, 200);
            EXPECT_EQ(bounds.size.height, 150);
        }
        if (number == number_of(b_)) {
            EXPECT_EQ(layer, 3);
        }
        order.push_back(number);
    }
    CFRelease(list);
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0], number_of(b_));
    // Ordered out, a window leaves the on-screen list and the grabs.
    send<void>(a_, selector("orderOut:"), nil);
    CFArrayRef after = CGWindowListCopyWindowInfo(kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements,
                                                  kCGNullWindowID);
    EXPECT_EQ(CFArrayGetCount(after), 2);
    CFRelease(after);
    EXPECT_EQ(grab_display(CGMainDisplayID()).at(150, 400), standin::ws::desktop_pixel(150.5, 400.5));
}

}  // namespace
}  // namespace ws_test
