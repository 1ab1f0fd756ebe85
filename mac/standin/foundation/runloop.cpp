/*
 * Keeps a first-in, first-out queue of functions under one mutex: post_task appends and wakes the
 * waiters, and run_tasks empties it. The accessors lend out the same mutex and condition, so a
 * wait elsewhere can watch this queue along with its own.
 */
#include "mac/standin/foundation/runloop.hpp"

#include <deque>

namespace standin::runloop {
namespace {

struct State {
    std::mutex lock;
    std::condition_variable signal;
    std::deque<std::function<void()>> tasks;
};

// Never destroyed: threads may post while the program ends.
State& state() {
    static auto* s = new State;
    return *s;
}

}  // namespace

void post_task(std::function<void()> fn) {
    State& s = state();
    {
        const std::lock_guard guard(s.lock);
        s.tasks.push_back(std::move(fn));
    }
    s.signal.notify_all();
}

void run_tasks() {
    State& s = state();
    while (true) {
        std::function<void()> task;
        {
            const std::lock_guard guard(s.lock);
            if (s.tasks.empty()) return;
            task = std::move(s.tasks.front());
            s.tasks.pop_front();
        }
        // Runs with the lock free, so a task may call post_task itself; the loop then picks up the
        // new entry.
        task();
    }
}

std::mutex& lock() { return state().lock; }
std::condition_variable& signal() { return state().signal; }
bool has_tasks_locked() { return !state().tasks.empty(); }

}  // namespace standin::runloop
