// The application's windows mirrored on an X server of the test's own: the
// window appears there with its backing store's pixels, a click and a key
// sent through the X server (XTest) reach its view, and it leaves the X
// screen when it is ordered out.
#include "tests/mac/standin/standin_ws_support.hpp"
#include "tests/mac/standin/xvfb.hpp"

#include "mac/bridge/bridge.hpp"
#include "mac/platform/windowserver.hpp"
#include "mac/standin/control.hpp"
#include "mac/standin/coregraphics/server.hpp"
#include "mac/standin/x11/mirror.hpp"
#include "tests/mac/standin/x_painter.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

namespace ws_test {
namespace {

using objc::selector;
using objc::send;

// Pumps the application's events until `done` or 10 s.
bool pump_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        pump(0.02);
    }
    return true;
}

using test::screen_pixels;

class StandinMirror : public StandinTest {
protected:
    void SetUp() override {
        StandinTest::SetUp();
        const char* display = std::getenv("DISPLAY");
        saved_display_ = display == nullptr ? std::nullopt : std::optional<std::string>(display);
    }
    void TearDown() override {
        StandinTest::TearDown();  // x11=0 again: the mirror stops
        EXPECT_FALSE(standin::x11::mirroring());
        if (saved_display_) {
            setenv("DISPLAY", saved_display_->c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
    }
    std::optional<std::string> saved_display_;
    // Ends after TearDown has stopped the mirror: an X server that goes
    // away under a client ends the client.
    std::unique_ptr<test::Xvfb> server_;
};

TEST_F(StandinMirror, WindowsShowOnTheXScreenAndTakeWhatThePersonDoesThere) {
    server_ = std::make_unique<test::Xvfb>(800, 600);
    const test::Xvfb& server = *server_;
    if (server.display().empty()) GTEST_SKIP() << "no Xvfb to start";
    setenv("DISPLAY", server.display().c_str(), 1);
    ASSERT_TRUE(standin::control::configure("x11=1").has_value());
    ASSERT_TRUE(standin::x11::mirroring());
    // The display is the X screen.
    const auto displays = standin::ws::displays();
    ASSERT_EQ(displays.size(), 1u);
    EXPECT_EQ(displays[0].bounds.w, 800);
    EXPECT_EQ(displays[0].bounds.h, 600);

    // Content 200x150 at (100, 100) from the bottom-left: X pixels (100, 350).
    Seen seen;
    const id window = new_test_window(CGRect{{100, 100}, {200, 150}}, NSWindowStyleMaskBorderless);
    const id view = new_test_view(CGRect{{0, 0}, {200, 150}}, 0xFF2040E0, &seen);
    send<void>(window, selector("setContentView:"), view);
    send<BOOL>(window, selector("makeFirstResponder:"), view);
    send<void>(view, selector("release"));
    send<void>(window, selector("makeKeyAndOrderFront:"), nil);
    const auto number = static_cast<uint32_t>(send<NSInteger>(window, selector("windowNumber")));

    Display* person = XOpenDisplay(server.display().c_str());
    ASSERT_NE(person, nullptr);
    const Pixels backing = grab_window(number);
    ASSERT_EQ(backing.width, 200u);
    ASSERT_EQ(backing.height, 150u);
    EXPECT_TRUE(pump_until([&] { return screen_pixels(person, 100, 350, 200, 150) == backing.pixels; }));
    EXPECT_EQ(backing.at(0, 0), 0xFF2040E0u);

    // A click and a key through the X server reach the view.
    XTestFakeMotionEvent(person, 0, 130, 370, 0);
    XTestFakeButtonEvent(person, 1, True, 0);
    XTestFakeButtonEvent(person, 1, False, 0);
    const KeyCode a = XKeysymToKeycode(person, XK_a);
    XTestFakeKeyEvent(person, a, True, 0);
    XTestFakeKeyEvent(person, a, False, 0);
    XFlush(person);
    EXPECT_TRUE(pump_until([&] {
        return std::find(seen.calls.begin(), seen.calls.end(), "keyUp: a 0") != seen.calls.end();
    }));
    const auto first = [&](std::string_view prefix) {
        const auto it = std::find_if(seen.calls.begin(), seen.calls.end(),
                                     [&](const std::string& c) { return c.starts_with(prefix); });
        return it == seen.calls.end() ? std::string() : *it;
    };
    // (30, 20) from the top-left is (30, 130) from the view's bottom-left.
    EXPECT_EQ(first("mouseDown:"), "mouseDown: 30,130");
    EXPECT_EQ(first("mouseUp:"), "mouseUp: 30,130");
    EXPECT_EQ(first("keyDown:"), "keyDown: a 0");

    // Ordered out, it leaves the X screen.
    send<void>(window, selector("orderOut:"), nil);
    EXPECT_TRUE(pump_until([&] { return screen_pixels(person, 100, 350, 200, 150) != backing.pixels; }));
    XCloseDisplay(person);
    send<void>(window, selector("close"));
}

TEST_F(StandinMirror, AnXServerThatGoesAwayLeavesTheProgramRunning) {
    server_ = std::make_unique<test::Xvfb>(640, 480);
    if (server_->display().empty()) GTEST_SKIP() << "no Xvfb to start";
    setenv("DISPLAY", server_->display().c_str(), 1);
    ASSERT_TRUE(standin::control::configure("x11=1").has_value());
    Seen seen;
    const id window = new_test_window(CGRect{{100, 100}, {200, 150}}, NSWindowStyleMaskBorderless);
    const id view = new_test_view(CGRect{{0, 0}, {200, 150}}, 0xFF20C040, &seen);
    send<void>(window, selector("setContentView:"), view);
    send<void>(view, selector("release"));
    send<void>(window, selector("makeKeyAndOrderFront:"), nil);
    pump(0);
    ASSERT_TRUE(standin::x11::mirroring());

    server_.reset();
    EXPECT_TRUE(pump_until([] { return !standin::x11::mirroring(); }));
    // Headless from now on, the window still takes input and draws.
    send<void>(view, selector("setNeedsDisplay:"), YES);
    standin::control::click(CGPoint{130, 250});
    pump(0);
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"mouseDown: 30,130", "mouseUp: 30,130"}));
    EXPECT_EQ(grab_window(static_cast<uint32_t>(send<NSInteger>(window, selector("windowNumber")))).at(5, 5),
              0xFF20C040u);
    send<void>(window, selector("close"));
}

TEST_F(StandinMirror, GrabsShowTheXScreenBehindOurWindows) {
    server_ = std::make_unique<test::Xvfb>(640, 480);
    if (server_->display().empty()) GTEST_SKIP() << "no Xvfb to start";
    setenv("DISPLAY", server_->display().c_str(), 1);
    ASSERT_TRUE(standin::control::configure("x11=1").has_value());

    // Another program's window on the X screen.
    Display* other = XOpenDisplay(server_->display().c_str());
    ASSERT_NE(other, nullptr);
    const Window theirs = XCreateSimpleWindow(other, DefaultRootWindow(other), 300, 50, 100, 80, 0, 0, 0xE02020);
    XMapWindow(other, theirs);
    XSync(other, False);
    ASSERT_TRUE(pump_until([&] { return screen_pixels(other, 350, 90, 1, 1) == std::vector<uint32_t>{0xFFE02020}; }));

    // Ours at global (50, 100), 100x80.
    Seen seen;
    const id window = new_test_window(CGRect{{50, 300}, {100, 80}}, NSWindowStyleMaskBorderless);
    const id view = new_test_view(CGRect{{0, 0}, {100, 80}}, 0xFF2040E0, &seen);
    send<void>(window, selector("setContentView:"), view);
    send<void>(view, selector("release"));
    send<void>(window, selector("makeKeyAndOrderFront:"), nil);
    const auto number = static_cast<uint32_t>(send<NSInteger>(window, selector("windowNumber")));
    ASSERT_TRUE(pump_until([&] { return screen_pixels(other, 100, 140, 1, 1) == std::vector<uint32_t>{0xFF2040E0}; }));

    // The display's picture is what the person sees.
    const Pixels display = grab_display(standin::ws::displays().front().id);
    ASSERT_EQ(display.width, 640u);
    EXPECT_EQ(display.pixels, screen_pixels(other, 0, 0, 640, 480));
    EXPECT_EQ(display.at(350, 90), 0xFFE02020u);

    // Below our window, its place shows no trace of it.
    const auto list = reinterpret_cast<CGWindowListCreateImageFn>(dlsym(RTLD_DEFAULT, "CGWindowListCreateImage"));
    ASSERT_NE(list, nullptr);
    const Pixels below = take_image(list(CGRect{{50, 100}, {100, 80}}, kCGWindowListOptionOnScreenBelowWindow, number,
                                         kCGWindowImageDefault));
    ASSERT_EQ(below.width, 100u);
    EXPECT_EQ(below.at(50, 40), standin::ws::desktop_pixel(100.5, 140.5));

    // Ordered out, its place shows the X screen again at once.
    send<void>(window, selector("orderOut:"), nil);
    const Pixels after = grab_rect(CGRect{{50, 100}, {100, 80}});
    EXPECT_EQ(after.pixels, screen_pixels(other, 50, 100, 100, 80));
    EXPECT_NE(after.at(50, 40), 0xFF2040E0u);

    // Without the grant other programs' windows stay out of grabs.
    ASSERT_TRUE(standin::control::configure("x11=1;screen=denied").has_value());
    EXPECT_EQ(grab_display(standin::ws::displays().front().id).at(350, 90), standin::ws::desktop_pixel(350.5, 90.5));

    XDestroyWindow(other, theirs);
    XCloseDisplay(other);
    send<void>(window, selector("close"));
}

}  // namespace
}  // namespace ws_test
