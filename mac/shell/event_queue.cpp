#include "mac/shell/event_queue.hpp"

#include <cstdlib>
#include <deque>

namespace shell {
namespace {

struct Queue {
    std::deque<Event> events;
    bool busy = false;
};

Queue& queue() {
    thread_local Queue q;
    return q;
}

// Held only for one push or take, never while an event is handled; a second
// hold on the same thread is a programming error.
class Guard {
public:
    explicit Guard(Queue& q) : q_(q) {
        if (q_.busy) std::abort();
        q_.busy = true;
    }
    ~Guard() { q_.busy = false; }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    Queue& q_;
};

}  // namespace

void post_event(Event event) {
    Queue& q = queue();
    const Guard guard(q);
    q.events.push_back(std::move(event));
}

std::optional<Event> take_event() {
    Queue& q = queue();
    const Guard guard(q);
    if (q.events.empty()) return std::nullopt;
    Event e = std::move(q.events.front());
    q.events.pop_front();
    return e;
}

void clear_events() {
    Queue& q = queue();
    const Guard guard(q);
    q.events.clear();
}

std::optional<Event> event_for_menu_tag(int64_t tag) {
    if (tag == 0) return Event::of_kind(EventKind::StartCapture);
    if (tag >= 1 && tag <= 6) return Event::menu_command(static_cast<uint8_t>(tag));
    if (tag >= 100) return Event::menu_command(7, static_cast<uint8_t>((tag - 100) % 256));
    return std::nullopt;
}

}  // namespace shell
