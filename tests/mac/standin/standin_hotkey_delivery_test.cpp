// Hot keys on the way of the system's keys: a registered chord pressed by a
// person or posted to the system reaches the installed handler once, from
// the event pump, and never the key window; other keys, and keys posted to
// the process itself, go to the key window as before.
#include "tests/mac/standin/hot_key_presses.hpp"
#include "tests/mac/standin/standin_ws_support.hpp"

#include "mac/bridge/bridge.hpp"
#include "mac/platform/carbon.hpp"
#include "mac/platform/cgevent.hpp"
#include "mac/standin/control.hpp"

#include <unistd.h>

namespace ws_test {
namespace {

using objc::selector;
using objc::send;

constexpr OSType kSignature = four_char_code("HkDl");
constexpr uint16_t kFour = 21;
constexpr uint64_t kCmdShift = kCGEventFlagMaskCommand | kCGEventFlagMaskShift;

class StandinHotKeyDelivery : public StandinTest {
protected:
    void SetUp() override {
        StandinTest::SetUp();
        window_ = new_test_window(CGRect{{100, 100}, {300, 200}}, NSWindowStyleMaskTitled);
        const id view = new_test_view(CGRect{{0, 0}, {300, 200}}, 0xFF2040E0, &seen_);
        send<void>(window_, selector("setContentView:"), view);
        send<BOOL>(window_, selector("makeFirstResponder:"), view);
        send<void>(view, selector("release"));
        send<void>(window_, selector("makeKeyAndOrderFront:"), nil);
        pump(0);
        const EventTypeSpec type{kEventClassKeyboard, kEventHotKeyPressed};
        ASSERT_EQ(InstallEventHandler(GetApplicationEventTarget(), note_hot_key_press<kSignature>, 1, &type, &pressed_, &handler_), noErr);
        ASSERT_EQ(RegisterEventHotKey(kFour, cmdKey | shiftKey, EventHotKeyID{kSignature, 4},
                                      GetApplicationEventTarget(), 0, &hot_key_),
                  noErr);
    }

    void TearDown() override {
        UnregisterEventHotKey(hot_key_);
        RemoveEventHandler(handler_);
        send<void>(window_, selector("close"));
        StandinTest::TearDown();
    }

    id window_ = nullptr;
    Seen seen_;
    std::vector<UInt32> pressed_;
    EventHandlerRef handler_ = nullptr;
    EventHotKeyRef hot_key_ = nullptr;
};

TEST_F(StandinHotKeyDelivery, APersonsChordReachesTheHandlerFromThePumpAndNotTheWindow) {
    standin::control::press_key(kFour, kCmdShift);
    EXPECT_TRUE(pressed_.empty());  // handlers run on the main thread's pump
    pump(0);
    EXPECT_EQ(pressed_, std::vector<UInt32>{4});
    EXPECT_TRUE(seen_.calls.empty());
    // The same key with other modifiers is the key window's.
    standin::control::press_key(kFour, kCGEventFlagMaskCommand);
    pump(0);
    EXPECT_EQ(pressed_.size(), 1u);
    EXPECT_EQ(seen_.calls, (std::vector<std::string>{"keyDown: 4 21", "keyUp: 4 21"}));
}

TEST_F(StandinHotKeyDelivery, PostedToTheSystemItIsAHotKeyPostedToTheProcessItIsAKey) {
    auto post = [](bool to_process, bool down, bool repeat = false) {
        CGEventRef key = CGEventCreateKeyboardEvent(nullptr, kFour, down);
        CGEventSetFlags(key, kCmdShift);
        if (repeat) CGEventSetIntegerValueField(key, kCGKeyboardEventAutorepeat, 1);
        if (to_process) {
            CGEventPostToPid(getpid(), key);
        } else {
            CGEventPost(kCGHIDEventTap, key);
        }
        CFRelease(key);
    };
    // Held down: the first press fires, its repeats and release are swallowed.
    post(false, true);
    post(false, true, true);
    post(false, false);
    pump(0);
    EXPECT_EQ(pressed_, std::vector<UInt32>{4});
    EXPECT_TRUE(seen_.calls.empty());
    post(true, true);
    post(true, false);
    pump(0);
    EXPECT_EQ(pressed_.size(), 1u);
    EXPECT_EQ(seen_.calls.size(), 2u);
}

TEST_F(StandinHotKeyDelivery, AChordGivenBackIsAPlainKeyAgain) {
    ASSERT_EQ(UnregisterEventHotKey(hot_key_), noErr);
    hot_key_ = nullptr;
    standin::control::press_key(kFour, kCmdShift);
    pump(0);
    EXPECT_TRUE(pressed_.empty());
    EXPECT_EQ(seen_.calls.size(), 2u);
}

}  // namespace
}  // namespace ws_test
