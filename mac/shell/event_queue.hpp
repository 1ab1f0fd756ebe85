// The main thread's queue of events. View methods, menus, hot keys, timers and
// platform operations never call the core: they post here, and the shell
// step takes the events in posting order.
#pragma once

#include <cstdint>
#include <optional>

#include "core/platform/event.hpp"

namespace shell {

// Appends the event at the back of this thread's queue.
void post_event(Event event);

// The event at the front, taken off the queue; none when it is empty.
std::optional<Event> take_event();

// Drops every queued event.
void clear_events();

// The event a menu item with this tag posts: StartCapture for 0, a menu
// command for 1 to 6 and for presets (100 and above); none for 7 to 99.
std::optional<Event> event_for_menu_tag(int64_t tag);

}  // namespace shell
