/*
 * Takes windows 1 and 2 off the screen for a capture and brings them back after it. Hiding notes
 * the slots it ordered out in a per-thread list, then waits until the window server stops listing
 * their numbers; showing empties that list and orders the windows in again. Both halves must
 * therefore run on the same thread, since another thread would find its own empty list.
 */
#include "mac/shell/own_windows.hpp"

#include <algorithm>
#include <chrono>

#include "mac/bridge/bridge.hpp"
#include "mac/platform/appkit.hpp"
#include "mac/platform/foundation.hpp"
#include "mac/platform/objc.hpp"
#include "mac/platform/windowserver.hpp"
#include "mac/shell/shell_state.hpp"
#include "mac/shell/windows.hpp"

namespace shell::own {
namespace {

SEL sel(std::string_view name) { return objc::selector(name); }

struct HiddenList {
    std::vector<uint8_t> slots;
};

HiddenList& hidden() {
    thread_local HiddenList list;
    return list;
}

// A missing key or a value that does not convert to 64 bits gives -1.
int64_t read_i64(CFDictionaryRef entry, CFStringRef key) {
    const auto number = static_cast<CFNumberRef>(CFDictionaryGetValue(entry, key));
    int64_t value = -1;
    if (number == nullptr || !CFNumberGetValue(number, kCFNumberSInt64Type, &value)) return -1;
    return value;
}

}  // namespace

void hide_own_windows() {
    std::vector<int64_t> numbers;
    for (uint8_t slot : {uint8_t{1}, uint8_t{2}}) {
        if (!is_window_visible(slot)) continue;
        const id window = window_of(slot);
        numbers.push_back(window_number(slot));
        // With the animation off the window goes at once instead of fading through the grab; the
        // former behaviour is put back so that later shows and hides animate as before.
        const NSInteger behaviour = objc::send<NSInteger>(window, sel("animationBehavior"));
        objc::send<void>(window, sel("setAnimationBehavior:"), NSInteger{NSWindowAnimationBehaviorNone});
        objc::send<void>(window, sel("orderOut:"), nil);
        objc::send<void>(window, sel("setAnimationBehavior:"), behaviour);
        auto& list = hidden().slots;
        // A second hide before a show must not list the slot twice.
        if (std::find(list.begin(), list.end(), slot) == list.end()) list.push_back(slot);
    }
    if (numbers.empty()) return;
    const auto started = std::chrono::steady_clock::now();
    const objc::AutoreleasePool pool;
    while (is_window_listed(numbers) && std::chrono::steady_clock::now() - started < std::chrono::seconds(1)) {
        const id until = objc::send<id>(objc::as_id(objc::class_named("NSDate")), sel("dateWithTimeIntervalSinceNow:"),
                                        0.004);
        // An empty mask matches no event and nothing is dequeued, so this turns the run loop for
        // up to 4 ms and leaves user input queued for the normal loop.
        objc::send<id>(objc::shared_app(), sel("nextEventMatchingMask:untilDate:inMode:dequeue:"), NSEventMask{0},
                       until, NSDefaultRunLoopMode, NO);
    }
}

bool is_window_listed(std::span<const int64_t> numbers) {
    const CFArrayRef list = CGWindowListCopyWindowInfo(kCGWindowListOptionOnScreenOnly, kCGNullWindowID);
    // No list counts as not listed, which ends the wait in hide_own_windows.
    if (list == nullptr) return false;
    bool found = false;
    const CFIndex count = CFArrayGetCount(list);
    for (CFIndex i = 0; i < count && !found; ++i) {
        const auto entry = static_cast<CFDictionaryRef>(const_cast<void*>(CFArrayGetValueAtIndex(list, i)));
        const int64_t number = read_i64(entry, kCGWindowNumber);
        found = std::find(numbers.begin(), numbers.end(), number) != numbers.end();
    }
    CFRelease(list);
    return found;
}

void show_own_windows() {
    // The list is emptied before the windows are shown, so a second call without a hide between
    // them orders nothing in from it.
    const std::vector<uint8_t> slots = std::exchange(hidden().slots, {});
    for (uint8_t slot : slots) {
        if (!is_window_visible(slot)) objc::send<void>(window_of(slot), sel("orderFront:"), nil);
    }
    // Slot 2 may just have been ordered above slot 1; this puts window 1 back on top with the
    // keyboard focus.
    if (is_window_visible(1)) {
        objc::send<void>(objc::shared_app(), sel("activateIgnoringOtherApps:"), YES);
        objc::send<void>(window_of(1), sel("makeKeyAndOrderFront:"), nil);
    }
}

void forget_hidden(uint8_t slot) { std::erase(hidden().slots, slot); }

void restore_after_recording() {
    with_state([](MacPlatform& platform) { platform.area_recording = false; });
    objc::send<void>(window_of(3), sel("orderOut:"), nil);
    show_own_windows();
}

std::vector<int64_t> excluded_window_numbers(std::span<const id> windows) {
    std::vector<int64_t> out;
    for (const id window : windows) {
        // A window whose sharing type is none is one the platform already keeps out of captures;
        // the others are skipped.
        if (objc::send<NSUInteger>(window, sel("sharingType")) == NSWindowSharingNone) {
            out.push_back(objc::send<NSInteger>(window, sel("windowNumber")));
        }
    }
    return out;
}

}  // namespace shell::own
