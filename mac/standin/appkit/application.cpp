// NSApplication: the one shared instance, its event queue and the waits on
// it, dispatch of events to windows, activation, key equivalents of the main
// menu, and the actions menus send. Each wait for events first runs the work
// other threads handed to the main thread and displays the windows that need
// it (the display cycle), then waits until an event or work arrives or the
// date passes.
#include "mac/standin/appkit/appkit.hpp"
#include "mac/standin/foundation/runloop.hpp"
#include "mac/standin/install.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <mutex>

namespace standin::appkit {
namespace {

// State of the one application object, kept outside the Objective-C instance. No lock guards it,
// unlike the event queue, so it belongs to the main thread. hidden_windows holds what hide:
// ordered out and hidden_foreign the numbers of other processes' windows that
// hideOtherApplications: ordered out; both lists wait for the matching unhide.
struct AppState {
    id delegate = nullptr;       // not retained
    id main_menu = nullptr;      // retained
    id windows_menu = nullptr;   // retained
    id current_event = nullptr;  // retained
    NSInteger policy = 0;
    bool hidden = false;
    std::vector<id> hidden_windows;
    std::vector<uint32_t> hidden_foreign;
    std::vector<id> windows;  // not retained
    id key = nullptr;         // not retained
    int about_panels = 0;
};

// Allocated on first use and never freed, so it stays usable while static objects are destroyed at
// exit.
AppState& app() {
    static auto* state = new AppState;
    return *state;
}

// Guarded by runloop::lock().
std::deque<id>& queue() {
    // The queue owns one retain on each event in it: enqueue_event takes it, and app_next_event
    // passes it on when it dequeues.
    static auto* events = new std::deque<id>;
    return *events;
}

// One instance is made even when several threads ask at once. The class that receives the first
// call decides the class of the instance.
id application_shared(Class self, SEL) {
    static std::once_flag once;
    static id shared = nullptr;
    std::call_once(once, [self] {
        static const SEL init = sel("init");
        shared = make_immortal(objc::send<id>(alloc(self), init));
    });
    return shared;
}

id shared_app() {
    static const SEL shared = sel("sharedApplication");
    return objc::send<id>(objc_getClass("NSApplication"), shared);
}

// Bit n of the mask stands for event type n, so type 5 matches a mask containing 32. Types from 64
// up are refused first, because shifting a 64-bit value that far is undefined.
bool matches(id event, NSEventMask mask) {
    const NSEventType type = storage<EventObject>(event).type;
    return type < 64 && (mask & (NSEventMask{1} << type)) != 0;
}

// Returns the first queued event that fits the mask, leaving those ahead of it that do not fit in
// place, or nil once the date has passed. The mode argument is ignored.
id app_next_event(id, SEL, NSEventMask mask, id date, id, BOOL dequeue) {
    using Clock = std::chrono::steady_clock;
    // A nil or past date means no waiting. A distant one is cut to 1,000,000 seconds, about eleven
    // and a half days, so the conversion to clock ticks below cannot overflow.
    const double wait = date == nullptr ? 0 : std::clamp(date_seconds(date) - seconds_now(), 0.0, 1.0e6);
    // The date becomes a steady-clock deadline once, so changes of the wall clock during the wait
    // do not move it.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait));
    while (true) {
        // Tasks and drawing run before the lock is taken, because either may post an event and
        // enqueue_event needs the same lock.
        runloop::run_tasks();
        display_needed_windows();
        std::unique_lock guard(runloop::lock());
        auto& events = queue();
        const auto it = std::find_if(events.begin(), events.end(), [mask](id e) { return matches(e, mask); });
        if (it != events.end()) {
            id event = *it;
            // Dequeuing hands the queue's own retain to the autorelease below. Peeking leaves that
            // retain with the queue and takes another, so the one autorelease balances both cases.
            if (dequeue != NO) {
                events.erase(it);
            } else {
                retain(event);
            }
            guard.unlock();
            return autorelease(event);
        }
        // A task may have arrived between run_tasks and the lock; going to sleep now could leave
        // it unrun until the next signal.
        if (runloop::has_tasks_locked()) continue;
        // Checked after the search, so a call with no wait still returns an event that is already
        // queued.
        if (Clock::now() >= deadline) return nullptr;
        // The lock is given up while asleep. Whatever ends the wait, a spurious wake-up included,
        // the loop starts over and looks at everything again.
        runloop::signal().wait_until(guard, deadline);
    }
}

void app_post_event(id, SEL, id event, BOOL at_start) {
    // Posting nil ends the program, whereas sendEvent: quietly ignores it.
    if (event == nullptr) fatal("-[NSApplication postEvent:atStart:]: nil event");
    enqueue_event(event, at_start != NO);
}

// A press moves the window instead (performWindowDragWithEvent:) while its
// drag lasts.
bool move_window(id event) {
    // Only left drags and left releases can belong to a window move. Returning true tells
    // app_send_event that the event is used up.
    const EventObject& e = storage<EventObject>(event);
    if (e.type != NSEventTypeLeftMouseDragged && e.type != NSEventTypeLeftMouseUp) return false;
    for (const id window : app().windows) {
        WindowObject& w = storage<WindowObject>(window);
        if (!w.moving) continue;
        if (e.type == NSEventTypeLeftMouseUp) {
            // The release that ends the move is swallowed too, so the window is not sent this
            // mouse-up.
            w.moving = false;
            return true;
        }
        // The new origin comes from the pointer's whole distance since the start, not from steps
        // between events, so skipped drags add no error.
        const CGPoint p = ws::pointer();
        CGRect frame = w.frame;
        frame.origin.x = w.move_origin_start.x + (p.x - w.move_pointer_start.x);
        // y changes sign because the pointer counts down from the top and the frame up from the
        // bottom: a pointer going from 100 to 130 takes an origin of 400 to 370.
        frame.origin.y = w.move_origin_start.y - (p.y - w.move_pointer_start.y);
        static const SEL set_origin = sel("setFrameOrigin:");
        objc::send<void>(window, set_origin, frame.origin);
        return true;
    }
    return false;
}

// An event is offered first to a window move under way, then to the main menu's key equivalents,
// then to its window; the first taker ends the dispatch.
void app_send_event(id self, SEL, id event) {
    if (event == nullptr) return;
    AppState& a = app();
    // Retaining before releasing keeps the event alive when it is the current one already.
    retain(event);
    release(a.current_event);
    a.current_event = event;
    const EventObject& e = storage<EventObject>(event);
    if (move_window(event)) return;
    // Only key presses with Command or Control are tried on the menu; plain typing goes straight
    // to the window.
    if (e.type == NSEventTypeKeyDown && a.main_menu != nullptr &&
        (e.input.flags & (NSEventModifierFlagCommand | NSEventModifierFlagControl)) != 0 &&
        menu_perform_key_equivalent(a.main_menu, event)) {
        return;
    }
    id window = window_with_number(e.window_number);
    const bool is_key = e.type == NSEventTypeKeyDown || e.type == NSEventTypeKeyUp || e.type == NSEventTypeFlagsChanged;
    // Key events without a known window go to the key window; a mouse event without one is
    // dropped.
    if (window == nullptr && is_key) window = a.key;
    if (window == nullptr) return;
    if (e.type == NSEventTypeLeftMouseDown || e.type == NSEventTypeRightMouseDown ||
        e.type == NSEventTypeOtherMouseDown) {
        // A press in one of the application's windows activates this process before the window
        // sees the event.
        ws::set_active_pid(getpid());
    }
    static const SEL send = sel("sendEvent:");
    objc::send<void>(window, send, event);
    (void)self;
}

id app_windows(id, SEL) { return autorelease(new_array(app().windows)); }
id app_window_with_number(id, SEL, NSInteger number) { return window_with_number(number); }
id app_key_window(id, SEL) { return app().key; }
id app_current_event(id, SEL) { return app().current_event; }
id app_delegate(id, SEL) { return app().delegate; }
// The delegate is not retained, so whoever sets it must keep it alive for as long as it is set.
void app_set_delegate(id, SEL, id delegate) { app().delegate = delegate; }

id app_main_menu(id, SEL) { return app().main_menu; }
void app_set_main_menu(id, SEL, id menu) {
    // Retain comes before release, so setting the menu that is already set does not free it; the
    // windows menu below follows the same order.
    retain(menu);
    release(app().main_menu);
    app().main_menu = menu;
}

id app_windows_menu(id, SEL) { return app().windows_menu; }
void app_set_windows_menu(id, SEL, id menu) {
    retain(menu);
    release(app().windows_menu);
    app().windows_menu = menu;
}

BOOL app_set_policy(id, SEL, NSInteger policy) {
    // The policy is stored for activationPolicy to read back and has no other effect here.
    app().policy = policy;
    return YES;
}
NSInteger app_policy(id, SEL) { return app().policy; }

// Delegate methods are optional, so a missing delegate or method is skipped before a notification
// is built. The pool frees the temporary name and notification on return.
void tell_delegate(const char* selector, const char* name) {
    const id delegate = app().delegate;
    const SEL sel = standin::sel(selector);
    if (delegate == nullptr || !class_respondsToSelector(delegate->isa, sel)) return;
    const objc::AutoreleasePool pool;
    static const SEL make = standin::sel("notificationWithName:object:");
    objc::send<void>(delegate, sel,
                     objc::send<id>(objc_getClass("NSNotification"), make, autorelease(new_string(name)),
                                    shared_app()));
}

// Both calls are synchronous, so the delegate's launch work is done when finishLaunching returns.
void app_finish_launching(id, SEL) {
    tell_delegate("applicationWillFinishLaunching:", "NSApplicationWillFinishLaunchingNotification");
    tell_delegate("applicationDidFinishLaunching:", "NSApplicationDidFinishLaunchingNotification");
}

// Active status is not stored in AppState: the window server's active process id decides it, and
// activating or deactivating changes that id.
BOOL app_is_active(id, SEL) { return ws::active_pid() == getpid() ? YES : NO; }

void unhide_own() {
    AppState& a = app();
    if (!a.hidden) return;
    a.hidden = false;
    // The list is copied and cleared before the loop, because ordering a window front can run code
    // that alters it.
    const auto windows = a.hidden_windows;
    a.hidden_windows.clear();
    static const SEL order_front = sel("orderFront:");
    for (const id w : windows) {
        if (window_with_number(storage<WindowObject>(w).number) == w) objc::send<void>(w, order_front, nullptr);
    }
}

// The flag is ignored: this process becomes active either way, and windows hidden by hide: return.
void app_activate(id, SEL, BOOL) {
    ws::set_active_pid(getpid());
    unhide_own();
}

void app_deactivate(id, SEL) {
    // Active status is given up only if this process holds it, so another active application is
    // not disturbed.
    if (ws::active_pid() == getpid()) ws::set_active_pid(0);
}

// Only windows that are visible now are noted, so unhiding does not bring up ones that were
// already ordered out.
void app_hide(id, SEL, id) {
    AppState& a = app();
    if (a.hidden) return;
    a.hidden = true;
    static const SEL is_visible = sel("isVisible");
    static const SEL order_out = sel("orderOut:");
    // Walks a copy, since orderOut: may run code that registers or unregisters windows.
    for (const id w : std::vector<id>(a.windows)) {
        if (objc::send<BOOL>(w, is_visible) != NO) {
            a.hidden_windows.push_back(w);
            objc::send<void>(w, order_out, nullptr);
        }
    }
    if (ws::active_pid() == getpid()) ws::set_active_pid(0);
}

void app_unhide(id, SEL, id) { unhide_own(); }
BOOL app_is_hidden(id, SEL) { return app().hidden ? YES : NO; }

void app_hide_others(id, SEL, id) {
    for (const ws::WindowState& w : ws::windows_front_to_back()) {
        // Windows already off the screen are passed over, so Show All does not bring them up
        // later.
        if (w.pid != getpid() && w.on_screen()) {
            app().hidden_foreign.push_back(w.number);
            ws::order_window(w.number, 0, 0);
        }
    }
}

// Besides the other processes' windows it brings back the application's own. Clearing the list
// keeps a second call from raising the same windows again.
void app_unhide_all(id self, SEL, id sender) {
    for (const uint32_t number : app().hidden_foreign) ws::order_window(number, 1, 0);
    app().hidden_foreign.clear();
    app_unhide(self, nullptr, sender);
}

// No panel is drawn; the request is only counted, for about_panels_shown to report.
void app_about(id, SEL, id) { ++app().about_panels; }

// A delegate that implements applicationShouldTerminate: stops the exit with any answer but
// NSTerminateNow, so an answer to terminate later also ends the request here. Without such a
// method the exit goes ahead.
void app_terminate(id self, SEL, id) {
    const id delegate = app().delegate;
    static const SEL should = sel("applicationShouldTerminate:");
    if (delegate != nullptr && class_respondsToSelector(delegate->isa, should) &&
        objc::send<NSUInteger>(delegate, should, self) != NSTerminateNow) {
        return;
    }
    tell_delegate("applicationWillTerminate:", "NSApplicationWillTerminateNotification");
    // Does not return to the sender; static destructors and exit handlers run first, so the
    // delegate's last call has to come before it.
    std::exit(0);
}

BOOL app_send_action(id, SEL, SEL action, id target, id sender) {
    return send_action(action, target, sender) ? YES : NO;
}

}  // namespace

id window_with_number(NSInteger number) {
    // Zero or less names no window, so events without a window skip the search.
    if (number <= 0) return nullptr;
    for (const id w : app().windows) {
        if (storage<WindowObject>(w).number == number) return w;
    }
    return nullptr;
}

std::vector<id> all_windows() { return app().windows; }

// The list does not retain, so a window has to be unregistered before it is freed, or later
// searches would read freed memory.
void register_window(id window) { app().windows.push_back(window); }

// Removes the pointers to the window from the list, the hidden windows and the key status. No
// delegate hears of the lost key status, and no other window becomes key here.
void unregister_window(id window) {
    AppState& a = app();
    std::erase(a.windows, window);
    std::erase(a.hidden_windows, window);
    if (a.key == window) a.key = nullptr;
}

id key_window() { return app().key; }

// The state and the window server change first, so when the old window's delegate gets
// windowDidResignKey: the new window is already key. nil leaves no window key, and making the key
// window key again does nothing.
void make_key(id window) {
    AppState& a = app();
    const id old = a.key;
    if (old == window) return;
    a.key = window;
    ws::set_key_window(getpid(), window == nullptr ? 0 : storage<WindowObject>(window).number);
    if (old != nullptr) notify_window_delegate(old, "windowDidResignKey:", "NSWindowDidResignKeyNotification");
    if (window == nullptr) return;
    WindowObject& w = storage<WindowObject>(window);
    // The choice is made once per window, so a first responder set later is kept when the window
    // becomes key again.
    if (!w.key_view_chosen && w.content_view != nullptr) {
        // The first view that takes keys, depth first.
        static const SEL accepts = sel("acceptsFirstResponder");
        // Views are taken from the front and their subviews added at the end, so the search goes
        // level by level: the content view, then its direct subviews, then theirs.
        std::vector<id> pending{w.content_view};
        while (!pending.empty()) {
            const id v = pending.front();
            pending.erase(pending.begin());
            if (objc::send<BOOL>(v, accepts) != NO) {
                w.first_responder = v;
                break;
            }
            const auto& subs = storage<ViewObject>(v).subviews;
            pending.insert(pending.end(), subs.begin(), subs.end());
        }
        // Set even if no view accepted, so the search is not repeated at each change of key
        // window.
        w.key_view_chosen = true;
    }
    notify_window_delegate(window, "windowDidBecomeKey:", "NSWindowDidBecomeKeyNotification");
}

void enqueue_event(id event, bool at_start) {
    // Taken before the event enters the queue, since another thread may dequeue and release it as
    // soon as the lock is free.
    retain(event);
    {
        const std::lock_guard guard(runloop::lock());
        if (at_start) {
            queue().push_front(event);
        } else {
            queue().push_back(event);
        }
    }
    // Signalled after the lock is released, so a woken waiter can take it at once. All waiters are
    // woken because each may want a different mask.
    runloop::signal().notify_all();
}

bool send_action(SEL action, id target, id sender) {
    if (action == nullptr) return false;
    if (target != nullptr) {
        // A given target is the only candidate: if it lacks the method, the action fails and is
        // not offered to the chain.
        if (!class_respondsToSelector(target->isa, action)) return false;
        objc::send<void>(target, action, sender);
        return true;
    }
    std::vector<id> chain;
    if (const id key = app().key) {
        static const SEL first = sel("firstResponder");
        for (id r = objc::send<id>(key, first); r != nullptr; r = storage<ResponderObject>(r).next_responder) {
            chain.push_back(r);
        }
        // The responder chain may already end in the window, so it is added only when missing and
        // is not asked twice.
        if (std::find(chain.begin(), chain.end(), key) == chain.end()) chain.push_back(key);
        if (const id d = storage<WindowObject>(key).delegate) chain.push_back(d);
    }
    // The application follows the window's responders, so actions such as terminate: and hide:
    // work with no key window at all.
    chain.push_back(shared_app());
    if (app().delegate != nullptr) chain.push_back(app().delegate);
    for (const id r : chain) {
        if (class_respondsToSelector(r->isa, action)) {
            objc::send<void>(r, action, sender);
            return true;
        }
    }
    return false;
}

// The origin is the lower corner in one system and the upper in the other, so the height is
// subtracted too. On a first display 900 high, y 100 with height 200 becomes 900 - 100 - 200 =
// 600, and from_global turns 600 back into 100.
ws::Rect to_global(CGRect appkit) {
    const double h = ws::main_height();
    return ws::Rect{appkit.origin.x, h - appkit.origin.y - appkit.size.height, appkit.size.width, appkit.size.height};
}

CGRect from_global(const ws::Rect& global) {
    const double h = ws::main_height();
    return CGRect{{global.x, h - global.y - global.h}, {global.w, global.h}};
}

int about_panels_shown() { return app().about_panels; }

void install_application() {
    using objc::method;
    // Each template argument is the Objective-C type encoding of the function beside it and has to
    // agree with its signature: v@:@ returns nothing and takes one object after self and the
    // selector. mainWindow shares its function with keyWindow, so the two give the same answer.
    define_class(ClassSpec{
        .name = "NSApplication",
        .superclass = "NSResponder",
        .instance_methods =
            {
                method<"@@:Q@@c">("nextEventMatchingMask:untilDate:inMode:dequeue:", &app_next_event),
                method<"v@:@c">("postEvent:atStart:", &app_post_event),
                method<"v@:@">("sendEvent:", &app_send_event),
                method<"@@:">("windows", &app_windows),
                method<"@@:q">("windowWithWindowNumber:", &app_window_with_number),
                method<"@@:">("keyWindow", &app_key_window),
                method<"@@:">("mainWindow", &app_key_window),
                method<"@@:">("currentEvent", &app_current_event),
                method<"@@:">("delegate", &app_delegate),
                method<"v@:@">("setDelegate:", &app_set_delegate),
                method<"@@:">("mainMenu", &app_main_menu),
                method<"v@:@">("setMainMenu:", &app_set_main_menu),
                method<"@@:">("windowsMenu", &app_windows_menu),
                method<"v@:@">("setWindowsMenu:", &app_set_windows_menu),
                method<"c@:q">("setActivationPolicy:", &app_set_policy),
                method<"q@:">("activationPolicy", &app_policy),
                method<"v@:">("finishLaunching", &app_finish_launching),
                method<"c@:">("isActive", &app_is_active),
                method<"v@:c">("activateIgnoringOtherApps:", &app_activate),
                method<"v@:">("deactivate", &app_deactivate),
                method<"v@:@">("hide:", &app_hide),
                method<"v@:@">("unhide:", &app_unhide),
                method<"c@:">("isHidden", &app_is_hidden),
                method<"v@:@">("hideOtherApplications:", &app_hide_others),
                method<"v@:@">("unhideAllApplications:", &app_unhide_all),
                method<"v@:@">("orderFrontStandardAboutPanel:", &app_about),
                method<"v@:@">("terminate:", &app_terminate),
                method<"c@::@@">("sendAction:to:from:", &app_send_action),
            },
        .class_methods = {method<"@@:">("sharedApplication", &application_shared)},
    });
}

}  // namespace standin::appkit

namespace standin {

void install_appkit() {
    using namespace appkit;
    install_responders();
    install_views();
    install_windows();
    install_events();
    install_application();
    install_screens();
    install_menus();
    install_cursors();
    install_colors();
    install_panels();
    // Input the window server routes to this process becomes an event at the end of the queue.
    // new_event returns it with a count of 1 and the queue takes its own retain, so the first one
    // is released here.
    ws::set_own_sink([](const ws::RoutedEvent& routed) {
        const id event = new_event(routed);
        enqueue_event(event, false);
        release(event);
    });
}

}  // namespace standin
