// AppKit behaviour the shell relies on: sizes that are never clamped, key
// equivalents of the main menu, menu picks, the appearance switch, cursors,
// panels, other applications' windows and the privacy grants, run-time
// loading, and loud failure on wrong use.
#include "tests/mac/standin/standin_ws_support.hpp"

#include "mac/bridge/bridge.hpp"
#include "mac/platform/cgevent.hpp"
#include "mac/platform/dl.hpp"
#include "mac/platform/windowserver.hpp"
#include "mac/standin/control.hpp"
#include "mac/standin/coregraphics/server.hpp"

#include <unistd.h>

namespace ws_test {
namespace {

using objc::selector;
using objc::send;

// Objective-C method implementations are plain functions here and cannot capture a test's state,
// so they all write to this one list. SetUp empties it, so each test compares only its own
// entries, in the order the calls came.
std::vector<std::string>& log() {
    static std::vector<std::string> lines;
    return lines;
}

// Logs the selector it was called by, so one function can stand behind any notification method
// that takes one object and returns nothing.
void note(id, SEL sel, id) { log().push_back(sel_getName(sel)); }
// Logs the selector with the sender's tag, as "menuPick: 2" for a sender tagged 2, so a test can
// tell which item was picked. The sender must answer tag.
void note_tag(id, SEL sel, id sender) {
    log().push_back(std::string(sel_getName(sel)) + " " + std::to_string(send<NSInteger>(sender, selector("tag"))));
}
// The cancel answer keeps the test process alive when Cmd+Q sends terminate:, and the log shows
// that the question was asked.
NSUInteger refuse_terminate(id, SEL sel, id) {
    log().push_back(sel_getName(sel));
    return NSTerminateCancel;
}
// NO leaves the window open after Cmd+W, so the keys posted after it still have a window to reach.
// TearDown uses close, which does not ask this method.
BOOL refuse_close(id, SEL sel, id) {
    log().push_back(sel_getName(sel));
    return NO;
}
// Reads the setting at the moment of delivery, not from the notification. In light mode the
// default is absent, so nil is logged as "theme light"; otherwise the stored text follows, as in
// "theme Dark".
void theme(id, SEL, id) {
    const id defaults = send<id>(objc::class_named("NSUserDefaults"), selector("standardUserDefaults"));
    const id style = send<id>(defaults, selector("stringForKey:"), nsstring("AppleInterfaceStyle"));
    log().push_back("theme " + (style == nil ? std::string("light") : objc::string_from_nsstring(style)));
}

// The caller owns the returned object and must release it. The class is built once in a static,
// because the runtime accepts a class name only once per process while every test needs a fresh
// instance.
id new_delegate() {
    static const Class cls = [] {
        // Each encoding gives the return type, then self (@), the selector (:) and one object
        // argument (@). The first letter must match the C function: v for void, c for a BOOL held
        // as a signed char, Q for an unsigned 64-bit integer.
        const objc::MethodSpec methods[] = {
            objc::method<"v@:@">("windowDidResize:", &note),
            objc::method<"c@:@">("windowShouldClose:", &refuse_close),
            objc::method<"Q@:@">("applicationShouldTerminate:", &refuse_terminate),
            objc::method<"v@:@">("menuPick:", &note_tag),
            objc::method<"v@:@">("themeChanged:", &theme),
        };
        return objc::define_class("WsAppkitDelegate", "NSObject", methods);
    }();
    return send<id>(send<id>(cls, selector("alloc")), selector("init"));
}

// Gives each test a key window filled by one grey view that records its events in seen_, with a
// single delegate serving both the window and the application.
class Appkit : public StandinTest {
protected:
    void SetUp() override {
        StandinTest::SetUp();
        log().clear();
        delegate_ = new_delegate();
        window_ = new_test_window(CGRect{{100, 100}, {640, 440}}, NSWindowStyleMaskTitled | NSWindowStyleMaskResizable |
                                                                      NSWindowStyleMaskFullSizeContentView);
        // The view keeps writing through this pointer, so seen_ has to outlive it. It is a fixture
        // member and TearDown closes the window before the fixture goes away.
        view_ = new_test_view(CGRect{{0, 0}, {640, 440}}, 0xFF808080, &seen_);
        send<void>(window_, selector("setContentView:"), view_);
        // The window retains its content view, so our own reference can go. From here view_ is
        // valid only while the window holds it.
        send<void>(view_, selector("release"));
        send<void>(window_, selector("setDelegate:"), delegate_);
        // The minimum equals the starting size, so any smaller size, such as the 540 by 340 of the
        // first test, falls below it.
        send<void>(window_, selector("setContentMinSize:"), CGSize{640, 440});
        send<void>(window_, selector("makeKeyAndOrderFront:"), nil);
        send<void>(objc::shared_app(), selector("setDelegate:"), delegate_);
    }

    // Delegates are not retained, so both the application and the window must let go of this one
    // before it is released. Detaching it ahead of close also keeps closing from calling into it,
    // and clearing the menu keeps its shortcuts out of the next test.
    void TearDown() override {
        send<void>(objc::shared_app(), selector("setDelegate:"), nil);
        send<void>(objc::shared_app(), selector("setMainMenu:"), nil);
        send<void>(window_, selector("setDelegate:"), nil);
        send<void>(window_, selector("close"));
        send<void>(delegate_, selector("release"));
        StandinTest::TearDown();
    }

    // Sends a full press and release to this process, with the same flags on both halves. Posting
    // only queues the events; the pump at the end delivers them, so the caller can check the
    // results as soon as this returns.
    void post_key(uint16_t code, CGEventFlags flags) {
        for (const bool down : {true, false}) {
            CGEventRef e = CGEventCreateKeyboardEvent(nullptr, code, down);
            CGEventSetFlags(e, flags);
            CGEventPostToPid(getpid(), e);
            CFRelease(e);
        }
        pump(0.01);
    }

    id delegate_ = nil;
    id window_ = nil;
    id view_ = nil;
    Seen seen_;
};

// Three size calls give two reports: 540 by 340 is a change, the same size again is not, and the
// 700 by 500 frame is a change once more. The first size lies below the minimum set in SetUp and
// is still kept as asked.
TEST_F(Appkit, ContentSizeIsNeverClampedAndEveryNewSizeIsReported) {
    send<void>(window_, selector("setContentSize:"), CGSize{540, 340});
    const CGRect frame = send<CGRect>(send<id>(window_, selector("contentView")), selector("frame"));
    EXPECT_EQ(frame.size.width, 540);
    EXPECT_EQ(frame.size.height, 340);
    send<void>(window_, selector("setContentSize:"), CGSize{540, 340});
    send<void>(window_, selector("setFrame:display:"), CGRect{{0, 0}, {700, 500}}, YES);
    EXPECT_EQ(log(), (std::vector<std::string>{"windowDidResize:", "windowDidResize:"}));
    EXPECT_EQ(send<CGRect>(window_, selector("frame")).size.width, 700);
}

TEST_F(Appkit, MainMenuKeyEquivalentsActAndOtherCommandKeysReachTheView) {
    const id menu = send<id>(send<id>(objc::class_named("NSMenu"), selector("alloc")), selector("initWithTitle:"),
                             nsstring("Main"));
    // A top-level item needs no action or key of its own; it only carries the submenu, and its
    // title is the first part of the path "App/Settings".
    const id app_item = send<id>(menu, selector("addItemWithTitle:action:keyEquivalent:"), nsstring("App"), static_cast<SEL>(nullptr),
                                 nsstring(""));
    const id app_menu = send<id>(send<id>(objc::class_named("NSMenu"), selector("alloc")), selector("initWithTitle:"),
                                 nsstring("App"));
    send<void>(menu, selector("setSubmenu:forItem:"), app_menu, app_item);
    const id settings = send<id>(app_menu, selector("addItemWithTitle:action:keyEquivalent:"), nsstring("Settings"),
                                 selector("menuPick:"), nsstring(","));
    // The tag is what note_tag writes, so this item shows up in the log as "menuPick: 2".
    send<void>(settings, selector("setTag:"), NSInteger{2});
    send<void>(settings, selector("setTarget:"), delegate_);
    // Quit and Close get no target, so their actions look for a receiver through the responder
    // chain: terminate: ends at the application and performClose: at the key window. Each then
    // asks the delegate, which refuses.
    send<id>(app_menu, selector("addItemWithTitle:action:keyEquivalent:"), nsstring("Quit"), selector("terminate:"),
             nsstring("q"));
    send<id>(app_menu, selector("addItemWithTitle:action:keyEquivalent:"), nsstring("Close"),
             selector("performClose:"), nsstring("w"));
    send<void>(objc::shared_app(), selector("setMainMenu:"), menu);
    // The item holds the submenu and the application holds the main menu, so both references from
    // alloc can be dropped now.
    send<void>(app_menu, selector("release"));
    send<void>(menu, selector("release"));

    post_key(12, kCGEventFlagMaskCommand);  // Q
    post_key(13, kCGEventFlagMaskCommand);  // W
    post_key(43, kCGEventFlagMaskCommand);  // ,
    post_key(8, kCGEventFlagMaskCommand);   // C: no item has it
    // The pick goes by titles joined with a slash and needs no key event. It adds the second
    // "menuPick: 2" to the log, while the unknown title returns false and adds nothing.
    EXPECT_TRUE(standin::control::pick_menu_item("App/Settings"));
    EXPECT_FALSE(standin::control::pick_menu_item("App/Nothing"));
    EXPECT_EQ(log(), (std::vector<std::string>{"applicationShouldTerminate:", "windowShouldClose:", "menuPick: 2",
                                               "menuPick: 2"}));
    // Only Cmd+C reached the view (both press and release); the other
    // presses were taken by the menu, their releases still came.
    EXPECT_EQ(seen_.calls, (std::vector<std::string>{"keyUp: q 12", "keyUp: w 13", "keyUp: , 43", "keyDown: c 8",
                                                     "keyUp: c 8"}));
}

TEST_F(Appkit, TheAppearanceSwitchIsADefaultAndANotificationDeliveredInTheEventWait) {
    const id center = send<id>(objc::class_named("NSDistributedNotificationCenter"), selector("defaultCenter"));
    send<void>(center, selector("addObserver:selector:name:object:"), delegate_, selector("themeChanged:"),
               nsstring("AppleInterfaceThemeChangedNotification"), nil);
    standin::control::set_dark(true);
    EXPECT_TRUE(log().empty());  // delivered later, on the main thread's wait
    // Each switch needs its own pump before the next one. The handler reads the current setting,
    // so two switches followed by one pump would not log "theme Dark" for the first.
    pump(0.01);
    standin::control::set_dark(false);
    pump(0.01);
    // The switch after this must log nothing, which is why the expected list stops at two entries
    // though the appearance changes four times.
    send<void>(center, selector("removeObserver:"), delegate_);
    standin::control::set_dark(true);
    pump(0.01);
    // Leaves the appearance light, as it was before the test.
    standin::control::set_dark(false);
    EXPECT_EQ(log(), (std::vector<std::string>{"theme Dark", "theme light"}));
}

TEST_F(Appkit, CursorsPanelsAndTheFileViewerAreRecorded) {
    const Class cursor = objc::class_named("NSCursor");
    send<void>(send<id>(cursor, selector("crosshairCursor")), selector("set"));
    EXPECT_EQ(standin::control::cursor_name(), "crosshairCursor");
    // This cursor is not in the public headers, so callers have to ask the class whether it
    // answers the selector before sending it.
    EXPECT_TRUE(send<BOOL>(cursor, selector("respondsToSelector:"), selector("_windowResizeNorthWestSouthEastCursor")));
    send<void>(cursor, selector("hide"));
    EXPECT_TRUE(standin::control::cursor_hidden());
    send<void>(cursor, selector("unhide"));
    EXPECT_FALSE(standin::control::cursor_hidden());

    // The panels, URLs and arrays below are autoreleased, and this pool frees them when the test
    // ends.
    const objc::AutoreleasePool pool;
    const Class panel = objc::class_named("NSOpenPanel");
    // With no answer scripted, the panel returns at once as cancelled instead of waiting for a
    // user.
    EXPECT_EQ(send<NSInteger>(send<id>(panel, selector("openPanel")), selector("runModal")), NSModalResponseCancel);
    standin::control::script_open_panel("/tmp/chosen folder");
    const id open = send<id>(panel, selector("openPanel"));
    send<void>(open, selector("setCanChooseDirectories:"), YES);
    EXPECT_EQ(send<NSInteger>(open, selector("runModal")), NSModalResponseOK);
    EXPECT_EQ(objc::string_from_nsstring(send<id>(send<id>(open, selector("URL")), selector("path"))),
              "/tmp/chosen folder");
    // Withdraws the scripted path so that a panel opened by a later test does not receive it.
    standin::control::script_open_panel(std::nullopt);

    const id url = objc::file_url("/tmp/shown.png");
    send<void>(send<id>(objc::class_named("NSWorkspace"), selector("sharedWorkspace")),
               selector("activateFileViewerSelectingURLs:"), objc::nsarray_from(std::span<const id>(&url, 1)));
    // Only the last entry is compared, so files revealed earlier in the process do not matter.
    EXPECT_EQ(standin::control::revealed_files().back(), "/tmp/shown.png");
}

TEST_F(Appkit, FrameworksOpenByPathOnlyWhenConfiguredAndGrabsAreFoundByName) {
    const char* skylight = "/System/Library/PrivateFrameworks/SkyLight.framework/SkyLight";
    const char* sck = "/System/Library/Frameworks/ScreenCaptureKit.framework/ScreenCaptureKit";
    EXPECT_EQ(platform::dl_open(skylight), nullptr);
    EXPECT_EQ(platform::dl_open(sck), nullptr);
    // Turns on one framework only. The checks after it show that the other one still fails to
    // open, so the two settings are independent, and that an unknown path gives null rather than
    // stopping the program.
    ASSERT_TRUE(standin::control::configure("skylight=1").has_value());
    EXPECT_NE(platform::dl_open(skylight), nullptr);
    EXPECT_EQ(platform::dl_open(sck), nullptr);
    EXPECT_EQ(platform::dl_open("/System/Library/Frameworks/Nothing.framework/Nothing"), nullptr);
    // A null handle searches what is already loaded, so these functions are found by name without
    // opening a framework first. An unknown name gives null.
    EXPECT_NE(platform::dl_sym(nullptr, "CGDisplayCreateImage"), nullptr);
    EXPECT_NE(platform::dl_sym(nullptr, "CGWindowListCreateImage"), nullptr);
    EXPECT_EQ(platform::dl_sym(nullptr, "CGNoSuchFunction"), nullptr);
}

TEST_F(Appkit, OtherApplicationsWindowsNeedTheScreenGrantToBeSeen) {
    // Global coordinates, with the origin at the top left: the window covers x 500 to 700 and y
    // 100 to 300, so the point (600, 200) used below is its centre.
    const CGRect frame{{500, 100}, {200, 200}};
    std::vector<std::string> received;
    // The handler holds a reference to received, so the window has to be removed while that vector
    // is still in scope, as the last line of the test does.
    const uint32_t other = standin::control::add_foreign_window(
        {.owner_name = "Other", .title = "Secret page", .frame = frame, .colour = 0xFFE0C020},
        [&received](const standin::ws::RoutedEvent& e) {
            received.push_back(std::to_string(e.event.type) + " " + std::to_string(e.event.scroll_dy));
        });
    // Tells three cases apart: "(absent)" when the window is not listed, "(hidden)" when it is
    // listed without a name, and otherwise its title.
    const auto listed_title = [other]() -> std::string {
        const objc::AutoreleasePool pool;
        CFArrayRef list = CGWindowListCopyWindowInfo(kCGWindowListOptionOnScreenOnly, kCGNullWindowID);
        std::string title = "(absent)";
        for (CFIndex i = 0; i < CFArrayGetCount(list); ++i) {
            // The entry and the name belong to the list, so the title is copied into a std::string
            // before the list is released.
            const auto entry = static_cast<CFDictionaryRef>(const_cast<void*>(CFArrayGetValueAtIndex(list, i)));
            int64_t number = 0;
            CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(entry, kCGWindowNumber)), kCFNumberSInt64Type,
                             &number);
            if (number != other) continue;
            const auto name = reinterpret_cast<id>(const_cast<void*>(CFDictionaryGetValue(entry, kCGWindowName)));
            title = name == nil ? "(hidden)" : objc::string_from_nsstring(name);
        }
        CFRelease(list);
        return title;
    };
    EXPECT_EQ(grab_display(CGMainDisplayID()).at(600, 200), 0xFFE0C020u);
    EXPECT_EQ(listed_title(), "Secret page");

    ASSERT_TRUE(standin::control::configure("screen=denied").has_value());
    EXPECT_FALSE(CGPreflightScreenCaptureAccess());
    const Pixels denied = grab_display(CGMainDisplayID());
    // The desktop is sampled at the pixel's centre, hence the added halves. Without the grant the
    // grab shows what lies behind the other window, not a black area.
    EXPECT_EQ(denied.at(600, 200), standin::ws::desktop_pixel(600.5, 200.5));
    EXPECT_EQ(denied.at(150, 500), 0xFF808080u);  // the own window still shows
    EXPECT_EQ(listed_title(), "(hidden)");
    EXPECT_EQ(grab_window(other).width, 0u);

    // A wheel over it goes to it; without the posting grant nothing goes.
    CGEventRef wheel = CGEventCreateScrollWheelEvent2(nullptr, kCGScrollEventUnitPixel, 1, -40, 0, 0);
    // The location decides who gets the wheel, so it is set to the centre of the other window.
    CGEventSetLocation(wheel, CGPoint{600, 200});
    CGEventPost(kCGHIDEventTap, wheel);
    ASSERT_TRUE(standin::control::configure("post=denied").has_value());
    // The same event is posted again after the grant is withdrawn, so the single entry below can
    // only come from the first post. It reads "22 -40.000000": type 22 is a scroll wheel event,
    // and to_string prints six decimals.
    CGEventPost(kCGHIDEventTap, wheel);
    CFRelease(wheel);
    EXPECT_EQ(received, (std::vector<std::string>{"22 -40.000000"}));
    // AppKit counts y from the bottom, so 900 - 200 = 700 names the same point. Window number 0
    // means the search starts at the front. The window is found here although the screen grant is
    // still denied.
    EXPECT_EQ(send<NSInteger>(objc::class_named("NSWindow"), selector("windowNumberAtPoint:belowWindowWithWindowNumber:"),
                              CGPoint{600, 700}, NSInteger{0}),
              static_cast<NSInteger>(other));
    standin::control::remove_foreign_window(other);
}

TEST_F(Appkit, WrongUseStopsLoudly) {
    // In this style the death test's child process starts the test program afresh and runs this
    // test from its beginning, rather than going on from a fork of a process that may have
    // threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const objc::AutoreleasePool pool;
    // A left mouse press has the raw type 1, which the first message below quotes. It carries no
    // characters, so asking for them is wrong use.
    const id click = send<id>(objc::class_named("NSEvent"),
                              selector("mouseEventWithType:location:modifierFlags:timestamp:windowNumber:context:"
                                       "eventNumber:clickCount:pressure:"),
                              NSEventTypeLeftMouseDown, CGPoint{1, 1}, NSUInteger{0}, 0.0, NSInteger{0}, nil,
                              NSInteger{0}, NSInteger{1}, 1.0f);
    EXPECT_DEATH(send<id>(click, selector("characters")), "NSEvent characters\\]: not valid for an event of type 1");
    // The literal 3 is an int while the method takes an NSInteger, so the argument types differ
    // although the value would fit. Callers must pass NSInteger{3}.
    EXPECT_DEATH(send<void>(window_, selector("setLevel:"), 3), "setLevel:\\]: sent with types");
    EXPECT_DEATH(send<void>(window_, selector("flyAway")), "flyAway\\]: unrecognized selector");
}

}  // namespace
}  // namespace ws_test
