// The live view on an X server of the test's own (Xvfb): windows appear with
// the stand-in's pixels, and a click, a key and a wheel turn sent through the
// X server come back as input.
#include "mac/standin/x11/live_view.hpp"
#include "tests/mac/standin/x_painter.hpp"
#include "tests/mac/standin/xvfb.hpp"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using standin::x11::Input;
using standin::x11::LiveView;

// Waits (up to 10 s) for the view's input until `done` says enough.
template <typename Done>
std::vector<Input> input_until(LiveView& view, Done done) {
    std::vector<Input> all;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done(all) && std::chrono::steady_clock::now() < deadline) {
        pollfd wait{view.connection_fd(), POLLIN, 0};
        poll(&wait, 1, 50);
        for (Input& input : view.take_input()) all.push_back(std::move(input));
    }
    return all;
}

bool has(const std::vector<Input>& all, Input::Kind kind) {
    return std::any_of(all.begin(), all.end(), [&](const Input& i) { return i.kind == kind; });
}

// A grab's rows side by side, without the gaps between them, as 0xFFRRGGBB.
std::vector<uint32_t> rows_of(const standin::x11::HeldPicture& picture) {
    std::vector<uint32_t> out;
    for (int y = 0; y < picture.height; ++y) {
        const uint32_t* row = picture.pixels.get() + static_cast<std::size_t>(y) * picture.pitch;
        for (int x = 0; x < picture.width; ++x) out.push_back(row[x] | 0xFF000000u);
    }
    return out;
}

// Grabs of parts of the screen show what another program drew there, pixel
// for pixel, and a picture still held keeps its pixels while the screen
// changes and is grabbed again.
TEST(StandinLiveView, GrabsShowWhatAnotherProgramDrewAndKeepWhileHeld) {
    constexpr int kWidth = 300, kHeight = 200;
    test::Xvfb server(kWidth, kHeight);
    if (server.display().empty()) GTEST_SKIP() << "no Xvfb to start";
    test::XPainter other(server.display(), kWidth, kHeight);
    ASSERT_TRUE(other.ready());
    auto view = LiveView::open(server.display().c_str());
    ASSERT_NE(view, nullptr);
    const std::vector<uint32_t> first = other.draw(0);
    ASSERT_EQ(other.read(0, 0, kWidth, kHeight), first);

    struct Case {
        const char* name;
        int x, y, width, height;
    };
    const Case cases[] = {
        {"the whole screen", 0, 0, kWidth, kHeight},
        {"an odd part inside", 17, 23, 101, 57},
        {"the bottom-right corner", 250, 150, 50, 50},
        {"the last column", kWidth - 1, 0, 1, kHeight},
        {"one pixel", 123, 45, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto grabbed = view->grab_screen(c.x, c.y, c.width, c.height);
        ASSERT_TRUE(grabbed.has_value());
        ASSERT_EQ(grabbed->width, c.width);
        ASSERT_EQ(grabbed->height, c.height);
        ASSERT_GE(grabbed->pitch, static_cast<std::size_t>(c.width));
        EXPECT_EQ(rows_of(*grabbed), test::part_of(first, kWidth, c.x, c.y, c.width, c.height));
    }

    // Held across a change of the screen and a grab of the same part.
    auto held = view->grab_screen(17, 23, 101, 57);
    ASSERT_TRUE(held.has_value());
    const std::vector<uint32_t> second = other.draw(1);
    ASSERT_NE(second, first);
    const auto again = view->grab_screen(17, 23, 101, 57);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(rows_of(*again), test::part_of(second, kWidth, 17, 23, 101, 57));
    EXPECT_EQ(rows_of(*held), test::part_of(first, kWidth, 17, 23, 101, 57));
    // The memory a holder wrote into and let go shows the screen again.
    std::fill_n(held->pixels.get(), 57 * held->pitch, 0u);
    held.reset();
    const auto after = view->grab_screen(17, 23, 101, 57);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(rows_of(*after), test::part_of(second, kWidth, 17, 23, 101, 57));
}

TEST(StandinLiveView, NothingWithoutADisplay) {
    const char* saved = std::getenv("DISPLAY");
    const std::string keep = saved == nullptr ? "" : saved;
    unsetenv("DISPLAY");
    EXPECT_EQ(LiveView::open(), nullptr);
    if (saved != nullptr) setenv("DISPLAY", keep.c_str(), 1);
}

TEST(StandinLiveView, ShowsWindowsAndFeedsBackWhatThePersonDoes) {
    test::Xvfb server(800, 600);
    if (server.display().empty()) GTEST_SKIP() << "no Xvfb to start";
    auto view = LiveView::open(server.display().c_str());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->screen_width(), 800);
    EXPECT_EQ(view->screen_height(), 600);

    // A frame of 40-pixel cells in six colours, as the self-test draws.
    constexpr uint32_t kPalette[] = {0xFFE02020, 0xFF20C040, 0xFF2040E0, 0xFFF0F0F0, 0xFF101010, 0xFFE0C020};
    const int w = 160, h = 120;
    std::vector<uint32_t> frame(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) frame[static_cast<std::size_t>(y) * w + x] = kPalette[((y / 40) * 3 + x / 40) % 6];
    }
    view->show(7, 50, 40, w, h, "probe");
    view->paint(7, frame.data(), w, h, w);
    input_until(*view, [&](const auto&) { return view->is_viewable(7); });
    ASSERT_TRUE(view->is_viewable(7));
    view->paint(7, frame.data(), w, h, w);  // mapped now: on screen for certain

    const auto window = view->grab_window(7);
    ASSERT_TRUE(window.has_value());
    ASSERT_EQ(window->width, w);
    EXPECT_EQ(window->pixels, frame);
    const auto screen = view->grab_screen(50, 40, w, h);
    ASSERT_TRUE(screen.has_value());
    EXPECT_EQ(rows_of(*screen), frame);

    // A person's click, key and wheel, through the X server.
    Display* person = XOpenDisplay(server.display().c_str());
    ASSERT_NE(person, nullptr);
    XTestFakeMotionEvent(person, 0, 50 + 30, 40 + 20, 0);
    XTestFakeButtonEvent(person, 1, True, 0);
    XTestFakeButtonEvent(person, 1, False, 0);
    XTestFakeButtonEvent(person, 5, True, 0);
    XTestFakeButtonEvent(person, 5, False, 0);
    const KeyCode a = XKeysymToKeycode(person, XK_a);
    XTestFakeKeyEvent(person, a, True, 0);
    XTestFakeKeyEvent(person, a, False, 0);
    XFlush(person);
    const auto got = input_until(*view, [](const auto& all) { return has(all, Input::Kind::KeyUp); });
    XCloseDisplay(person);

    int downs = 0;
    for (const Input& input : got) {
        EXPECT_EQ(input.window, 7u);
        if (input.kind == Input::Kind::PointerDown) {
            ++downs;
            EXPECT_EQ(input.x, 30);
            EXPECT_EQ(input.y, 20);
            EXPECT_EQ(input.button, 0);
        }
        if (input.kind == Input::Kind::Scroll) {
            EXPECT_EQ(input.scroll_y, -1);
        }
        if (input.kind == Input::Kind::KeyDown) {
            EXPECT_EQ(input.key_code, 0);
            EXPECT_EQ(input.text, "a");
        }
    }
    EXPECT_EQ(downs, 1);
    EXPECT_TRUE(has(got, Input::Kind::PointerUp));
    EXPECT_TRUE(has(got, Input::Kind::Scroll));
    EXPECT_TRUE(has(got, Input::Kind::KeyDown));

    // Hidden, the window leaves the screen.
    view->hide(7);
    input_until(*view, [&](const auto&) { return !view->is_viewable(7); });
    EXPECT_FALSE(view->is_viewable(7));
}

}  // namespace
