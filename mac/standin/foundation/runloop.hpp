// The main thread's run loop, as far as the stand-in needs one: work that
// other threads hand to the main thread, run while it waits for events, and
// the lock and signal that the application's event queue shares so that one
// wait wakes for either.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace standin::runloop {

// Queues fn to run on the main thread during its next wait for events (or
// the current one, which it wakes). Any thread.
void post_task(std::function<void()> fn);

// Runs the queued tasks in order, including ones they queue. Main thread.
void run_tasks();

// The lock over the task queue and the event queue, and the signal raised
// when either gains an entry.
std::mutex& lock();
std::condition_variable& signal();

// Whether tasks are waiting (hold lock()).
bool has_tasks_locked();

}  // namespace standin::runloop
