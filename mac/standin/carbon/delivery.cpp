// Hot keys in the path of the system's keys: the window server hands every
// key meant for the system (not those posted to one process) to the hot-key
// table first, and a press the table takes is delivered to the handlers by
// the main thread's event pump, as the system's event dispatch does.
#include "mac/standin/carbon/carbon.hpp"
#include "mac/standin/coregraphics/server.hpp"
#include "mac/standin/foundation/runloop.hpp"

namespace standin::carbon {
namespace {

constexpr uint32_t kKeyDown = 10;
constexpr uint32_t kKeyUp = 11;

bool take_system_key(const ws::InputEvent& event) {
    const UInt32 modifiers = modifiers_from_event_flags(event.flags);
    // A held chord fires once; its repeats and its release are swallowed.
    if (event.type == kKeyDown && !event.autorepeat) return take_key_press(event.key_code, modifiers);
    if (event.type == kKeyDown || event.type == kKeyUp) return is_registered(event.key_code, modifiers);
    return false;
}

}  // namespace

void deliver_presses_through_event_pump() {
    ws::set_key_filter(take_system_key);
    // A task of the run loop wakes a waiting pump without a lost wake-up;
    // one run delivers every press queued by then, later tasks find none.
    set_wake([] { runloop::post_task([] { run_pending_presses(); }); });
}

}  // namespace standin::carbon
