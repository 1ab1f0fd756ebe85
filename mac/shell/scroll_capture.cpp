/*
 * Builds one tall picture by turning the wheel over an area and stitching the settled grabs. run
 * drives the loop: settled_grab supplies a page, stitch::add_page takes it, scroll_once moves the
 * content, and the next grab is compared with the page before. Waiting pumps the event loop, which
 * runs a nested shell step, so neither run nor settled_grab may be called while the shell state is
 * borrowed: a second borrow aborts.
 */
#include "mac/shell/scroll_capture.hpp"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "core/app/app_shots.hpp"
#include "mac/bridge/bridge.hpp"
#include "mac/platform/cgevent.hpp"
#include "mac/platform/objc.hpp"
#include "mac/shell/own_windows.hpp"
#include "mac/shell/pump.hpp"
#include "mac/shell/screen_grab.hpp"
#include "mac/shell/shell_state.hpp"
#include "mac/shell/stitch.hpp"
#include "mac/shell/windows.hpp"

namespace screen_grab {

std::optional<Image> settled_grab(const shell::Frame& area, const Image* previous) {
    const auto started = std::chrono::steady_clock::now();
    std::optional<Image> last = grab_rect(area);
    if (!last) return std::nullopt;
    for (;;) {
        shell::pump_events(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        std::optional<Image> next = grab_rect(area);
        if (!next) return std::nullopt;
        // Two equal grabs are not enough after a scroll, since the page may not have started to
        // move yet; they must also differ from the page before.
        const bool settled = *next == *last && (previous == nullptr || !(*next == *previous));
        last = std::move(next);
        // At the end of a page nothing differs from `previous`, so the time limit ends the wait
        // and run sees an unchanged picture. With 60 ms sleeps that is at most about 15 rounds.
        if (settled || std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(900)) return last;
    }
}

}  // namespace screen_grab

namespace scroll_capture {
namespace {

// One wheel turn at the point: to the own view under it directly, else to
// the system.
void scroll_once(const shell::ScrollPlan& plan, double first_height) {
    const CGEventRef event = CGEventCreateScrollWheelEvent2(nullptr, kCGScrollEventUnitPixel, 1, plan.wheel, 0, 0);
    if (event == nullptr) return;
    CGEventSetLocation(event, CGPoint{plan.point_x, plan.point_y});
    // AppKit counts y from the bottom: with a first screen 900 high, a point at y 200 is asked for
    // at 700. The 0 starts the search at the frontmost window.
    const NSInteger under = objc::send<NSInteger>(
        objc::as_id(objc::class_named("NSWindow")), objc::selector("windowNumberAtPoint:belowWindowWithWindowNumber:"),
        CGPoint{plan.point_x, first_height - plan.point_y}, NSInteger{0});
    std::optional<uint8_t> own;
    for (uint8_t slot = 0; slot < 5; ++slot) {
        if (shell::window_of(slot) != nil && shell::window_number(slot) == under) own = slot;
    }
    if (own) {
        const objc::AutoreleasePool pool;
        const id ns_event = objc::send<id>(objc::as_id(objc::class_named("NSEvent")), objc::selector("eventWithCGEvent:"),
                                           static_cast<void*>(event));
        objc::send<void>(shell::view_of(*own), objc::selector("scrollWheel:"), ns_event);
    } else {
        // The window under the point is not one of the five slots, so the turn enters the system's
        // event stream and reaches whatever lies there.
        CGEventPost(kCGHIDEventTap, event);
    }
    CFRelease(event);
}

}  // namespace

void run(const Rect& area_px) {
    const std::vector<shell::ScreenInfo> screens = shell::list_screens();
    // Without any screen a scale of 1 and a height of 0 stand in, so the plan can still be made.
    const double s0 = screens.empty() ? 1.0 : screens.front().scale;
    const double first_height = screens.empty() ? 0.0 : screens.front().frame.h;
    const shell::ScrollPlan plan = shell::plan_scroll(area_px, s0);

    stitch::State state;
    std::optional<Image> page = screen_grab::settled_grab(plan.area, nullptr);
    bool failed = !page;
    int steps = 0;
    while (page) {
        // A refused page ends the capture but keeps what is stitched so far; a failed grab, by
        // contrast, discards the whole picture.
        if (!stitch::add_page(state, std::move(*page))) break;
        // Checked after adding, so a capture holds at most 40 pages with 39 wheel turns between
        // them.
        if (steps == 39) break;
        scroll_once(plan, first_height);
        std::optional<Image> next = screen_grab::settled_grab(plan.area, &state.previous->image);
        if (!next) {
            failed = true;
            break;
        }
        if (*next == state.previous->image) break;
        ++steps;
        page = std::move(next);
    }
    std::optional<Image> picture = failed ? std::nullopt : stitch::finish(state);
    shell::with_app([&](App& app, shell::MacPlatform& platform) {
        // Cleared even when there is no picture, because settle_own_windows keeps the own windows
        // hidden while it is set.
        platform.area_recording = false;
        if (picture) {
            shell::test_hooks().last_capture = fmt::format("{}x{}", picture->width, picture->height);
            app_shots::keep_picture(app, platform, std::move(*picture));
        }
    });
    shell::own::show_own_windows();
}

}  // namespace scroll_capture
