// Journeys through the real program on the stand-in with a home of its own:
// start-up, the hot key, a drag and Return in the overlay, the pasteboard and
// the library, and a second start.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/app/app.hpp"
#include "mac/shell/event_queue.hpp"
#include "mac/shell/pasteboard.hpp"
#include "mac/shell/pump.hpp"
#include "mac/shell/shell_state.hpp"
#include "mac/shell/windows.hpp"
#include "mac/standin/control.hpp"
#include "tests/support/test_paths.hpp"

namespace {

constexpr uint64_t kCommand = 1u << 20;
constexpr uint64_t kShift = 1u << 17;

class ShellProgram : public ::testing::Test {
protected:
    void SetUp() override {
        standin::control::use_home(home_.path().string());
        ASSERT_TRUE(standin::control::configure("display 0 0 1440 900 2\ngrant screen-recording\n"));
        setenv("HOME", home_.path().c_str(), 1);
    }
    void TearDown() override { shell::set_state(nullptr); }

    static void pump_for(double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) shell::pump_events(0.02);
    }

    test::TempDir home_;
};

TEST_F(ShellProgram, TheCaptureKeyFreezesTheScreenAndReturnKeepsTheArea) {
    ASSERT_TRUE(shell::start());
    standin::control::press_key(19, kCommand | kShift);  // Cmd+Shift+2
    pump_for(0.2);
    bool overlay = false;
    shell::with_app([&](App& app, shell::MacPlatform&) { overlay = app.overlay.has_value(); });
    ASSERT_TRUE(overlay);
    EXPECT_TRUE(shell::is_window_visible(0));

    shell::post_event(Event::pointer_down(0, 100, 100));
    shell::post_event(Event::pointer_move(0, 300, 250));
    shell::post_event(Event::pointer_up(0, 300, 250));
    shell::post_event(Event::key_press(0, Key::named(KeyKind::Return)));
    pump_for(0.3);

    const auto clip = pasteboard::read();
    ASSERT_TRUE(clip);
    ASSERT_TRUE(std::holds_alternative<Image>(*clip));
    EXPECT_EQ(std::get<Image>(*clip).width, 200u);
    size_t items = 0;
    shell::with_app([&](App& app, shell::MacPlatform&) { items = app.library.items.size(); });
    EXPECT_EQ(items, 1u);
    EXPECT_TRUE(shell::is_window_visible(1));
}

}  // namespace
