// Threads posting events (through the window server and straight into the
// application's queue), grabbing the screen and handing work to the main
// thread while the main thread waits for events, draws and dispatches.
#include "tests/mac/standin/standin_ws_support.hpp"

#include "mac/bridge/bridge.hpp"
#include "mac/platform/cgevent.hpp"
#include "mac/standin/control.hpp"
#include "mac/standin/foundation/runloop.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace ws_test {
namespace {

using objc::selector;
using objc::send;

class Threads : public StandinTest {};

// Four threads post 150 key events each, and each hands over one task per event, so 600 records
// and 600 task runs are expected with none lost or doubled.
TEST_F(Threads, EveryEventPostedFromOtherThreadsArrivesWhileTheMainThreadWaits) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 150;
    Seen seen;
    const id window = new_test_window(CGRect{{100, 100}, {300, 200}}, NSWindowStyleMaskTitled);
    const id view = new_test_view(CGRect{{0, 0}, {300, 200}}, 0xFF2040E0, &seen);
    send<void>(window, selector("setContentView:"), view);
    send<void>(view, selector("release"));
    send<void>(window, selector("makeKeyAndOrderFront:"), nil);
    // Read before the threads start, so that they need not message the window themselves.
    const auto number = send<NSInteger>(window, selector("windowNumber"));

    std::atomic<int> tasks_run{0};
    std::atomic<bool> grabbing{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, number, &tasks_run] {
            for (int i = 0; i < kPerThread; ++i) {
                // Threads 0 and 2 go through the window server, 1 and 3 straight into the
                // application's queue. Both use key code 1 and end up as the same line, "keyDown:
                // s 1".
                if (t % 2 == 0) {
                    CGEventRef key = CGEventCreateKeyboardEvent(nullptr, 1, true);
                    CGEventPostToPid(getpid(), key);
                    CFRelease(key);
                } else {
                    // A plain std::thread has no autorelease pool of its own, and the event and
                    // strings made here are autoreleased.
                    const objc::AutoreleasePool pool;
                    const id event = send<id>(
                        objc::class_named("NSEvent"),
                        selector("keyEventWithType:location:modifierFlags:timestamp:windowNumber:context:characters:"
                                 "charactersIgnoringModifiers:isARepeat:keyCode:"),
                        NSEventTypeKeyDown, CGPoint{0, 0}, NSUInteger{0}, 0.0, number, nil, nsstring("s"),
                        nsstring("s"), NO, uint16_t{1});
                    send<void>(objc::shared_app(), selector("postEvent:atStart:"), event, NO);
                }
                standin::runloop::post_task([&tasks_run] { tasks_run.fetch_add(1); });
            }
        });
    }
    // A grabber, as a recording's capture thread is, while windows redraw.
    std::thread grabber([&grabbing] {
        while (grabbing.load()) {
            // The grab counts y from the top: on the 900-point display the content starts at 900 -
            // 100 - 200 = 600.
            const Pixels p = grab_rect(CGRect{{100, 600}, {300, 200}});
            if (p.width != 300) ADD_FAILURE() << "grab of " << p.width;
        }
    });

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The record is filled by the view's handlers inside pump, on this same thread, so it can be
    // read here without a lock. The deadline keeps a lost event from hanging the test.
    while (seen.calls.size() < kThreads * kPerThread && std::chrono::steady_clock::now() < deadline) {
        send<void>(view, selector("setNeedsDisplay:"), YES);
        pump(0.05);
    }
    for (auto& thread : threads) thread.join();
    // A thread posts its task after its event, so the last events may have been counted before
    // their tasks were even queued. Once the threads are joined, this turn runs what remains.
    pump(0);
    grabbing = false;
    grabber.join();
    EXPECT_EQ(seen.calls.size(), static_cast<size_t>(kThreads * kPerThread));
    EXPECT_EQ(tasks_run.load(), kThreads * kPerThread);
    for (const std::string& call : seen.calls) ASSERT_EQ(call, "keyDown: s 1");
    send<void>(window, selector("close"));
}

TEST_F(Threads, AWaitEndsAtItsDateWhenNothingArrives) {
    const auto start = std::chrono::steady_clock::now();
    pump(0.1);
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The 5 ms of slack allow for small clock differences; the upper bound is wide so that a busy
    // machine still passes.
    EXPECT_GE(waited, 0.095);
    EXPECT_LT(waited, 2.0);
}

}  // namespace
}  // namespace ws_test
