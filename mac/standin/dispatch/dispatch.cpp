// Dispatch queues as threads: a serial queue is one thread taking its work in
// order, started with the first work; a global queue is a few such threads
// sharing one list. The quality-of-service class is kept but not acted on.
// Work still queued when the last reference goes is done before the thread
// ends, as the system does.
#include "mac/standin/dispatch/dispatch.hpp"

#include "mac/standin/foundation/foundation.hpp"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace standin::dispatch {
namespace {

using Clock = std::chrono::steady_clock;

// What the threads share with the queue object; it outlives the object when
// the last release happens on one of the queue's own threads.
struct QueueState {
    std::string label;
    qos_class_t qos = 0;
    std::size_t width = 1;
    // Guards work, threads and closing. The label, class and width are set before the queue is
    // handed out and do not change afterwards, so they are read without it.
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> work;
    std::vector<std::thread> threads;
    // Set once, by the queue object's destructor. It tells the threads to finish what is queued
    // and then end, not to stop at once.
    bool closing = false;
};

// Set once at the start of each queue thread and null on all others. The pointer stays valid
// because the worker holds a shared reference to the state for as long as it runs.
thread_local QueueState* running_on = nullptr;

void worker(std::shared_ptr<QueueState> state) {
    running_on = state.get();
    // Linux limits a thread name to 16 bytes with the terminator and refuses longer ones, so the
    // label is cut to 15.
    pthread_setname_np(pthread_self(), state->label.substr(0, 15).c_str());
    for (;;) {
        std::function<void()> next;
        {
            std::unique_lock guard(state->lock);
            // Closing alone does not end the loop: a thread returns only when the list is empty as
            // well, which is how work queued before the last release still gets done.
            state->wake.wait(guard, [&] { return state->closing || !state->work.empty(); });
            if (state->work.empty()) return;
            next = std::move(state->work.front());
            state->work.pop_front();
        }
        // The lock is no longer held here, so the work may submit to its own queue. Each piece of
        // work gets its own pool, so autoreleased objects do not pile up over the thread's life.
        objc::AutoreleasePool pool;
        next();
    }
}

struct QueueObject : Object {
    std::shared_ptr<QueueState> state = std::make_shared<QueueState>();

    ~QueueObject() {
        std::vector<std::thread> threads;
        {
            std::lock_guard guard(state->lock);
            state->closing = true;
            // The threads are taken out under the lock but joined without it, because a worker
            // needs the lock to drain the remaining work.
            threads.swap(state->threads);
        }
        state->wake.notify_all();
        for (std::thread& thread : threads) {
            // The last reference can go inside work running on this very queue. A thread cannot
            // join itself, so it is detached and finishes on its own shared reference to the
            // state.
            if (thread.get_id() == std::this_thread::get_id()) {
                thread.detach();
            } else {
                thread.join();
            }
        }
    }
};

struct AttrObject : Object {
    qos_class_t qos = 0;
    int relative_priority = 0;
};

struct SemaphoreObject : Object {
    std::mutex lock;
    std::condition_variable wake;
    intptr_t value = 0;
    intptr_t waiting = 0;
};

QueueState& state_of(dispatch_queue_t queue) {
    if (queue == nullptr) fatal("dispatch: work submitted to no queue");
    return *storage<QueueObject>(queue).state;
}

// Returns a reference owned by the caller. No thread starts here; submit starts them as work
// arrives, so the fields can be filled without the lock.
id make_queue(const char* label, qos_class_t qos, std::size_t width) {
    static const Class cls = objc_getClass("OS_dispatch_queue");
    id queue = alloc(cls);
    QueueState& state = *storage<QueueObject>(queue).state;
    state.label = label == nullptr ? "" : label;
    state.qos = qos;
    state.width = width;
    return queue;
}

void submit(dispatch_queue_t queue, std::function<void()> work) {
    QueueState& state = state_of(queue);
    // Held until the end of the function: once the work is in the list it may run and drop the
    // last reference to the queue, and the notify below still needs the state.
    std::shared_ptr<QueueState> shared = storage<QueueObject>(queue).state;
    {
        std::lock_guard guard(state.lock);
        state.work.push_back(std::move(work));
        // A thread is added per submission until the width is reached, even if others are idle.
        // With a width of 4 the first four submissions start one each; with 1 only the first does.
        if (state.threads.size() < state.width) state.threads.emplace_back(worker, shared);
    }
    state.wake.notify_one();
}

// dispatch_time values: nanoseconds of the steady clock, plus one so that no
// moment is DISPATCH_TIME_NOW.
dispatch_time_t now_value() {
    return static_cast<dispatch_time_t>(
               std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count()) +
           1;
}

// Undoes the plus one of now_value: a clock reading of 500 ns is carried as 501 and comes back as
// 500.
Clock::time_point time_point_of(dispatch_time_t when) {
    if (when == DISPATCH_TIME_NOW) return Clock::now();
    return Clock::time_point(std::chrono::nanoseconds(static_cast<int64_t>(when - 1)));
}

// One thread for every delayed submission of the process.
struct Timers {
    struct Due {
        Clock::time_point when;
        uint64_t order;
        id queue;  // retained until submitted
        std::function<void()> work;
        bool operator>(const Due& other) const {
            // Earliest time first, as std::greater puts the smallest on top. Equal times fall back
            // to the order of adding, so two submissions due at the same moment keep their
            // sequence.
            return when != other.when ? when > other.when : order > other.order;
        }
    };
    std::mutex lock;
    std::condition_variable wake;
    std::priority_queue<Due, std::vector<Due>, std::greater<>> due;
    uint64_t next_order = 0;
    bool started = false;

    void add(Clock::time_point when, id queue, std::function<void()> work) {
        {
            std::lock_guard guard(lock);
            due.push(Due{when, next_order++, retain(queue), std::move(work)});
            // The thread is started by the first delayed submission, under the lock so that only
            // one is ever made.
            if (!started) {
                started = true;
                std::thread([this] { run(); }).detach();
            }
        }
        wake.notify_one();
    }

    void run() {
        pthread_setname_np(pthread_self(), "dispatch-timers");
        std::unique_lock guard(lock);
        for (;;) {
            // Every wake goes back to the top of the loop, since a newly added entry may be due
            // before the one that was being waited for.
            if (due.empty()) {
                wake.wait(guard);
                continue;
            }
            if (Clock::now() < due.top().when) {
                wake.wait_until(guard, due.top().when);
                continue;
            }
            Due next = due.top();
            due.pop();
            // Unlocked before the queue is touched: the release may be the last one and join the
            // queue's threads, and work still running there may itself call add, which needs this
            // lock.
            guard.unlock();
            submit(next.queue, std::move(next.work));
            release(next.queue);
            guard.lock();
        }
    }
};

Timers& timers() {
    static auto* t = new Timers;  // its thread runs until the process ends
    return *t;
}

}  // namespace

void async(dispatch_queue_t queue, std::function<void()> work) { submit(queue, std::move(work)); }

qos_class_t qos_of(dispatch_queue_t queue) { return queue == nullptr ? 0 : state_of(queue).qos; }

std::string current_label() { return running_on == nullptr ? std::string() : running_on->label; }

// Must run before the first queue is made, because make_queue looks its class up once and keeps
// the result.
void install_dispatch() {
    define_class<QueueObject>("OS_dispatch_queue", "NSObject", {});
    define_class<AttrObject>("OS_dispatch_queue_attr", "NSObject", {});
    define_class<SemaphoreObject>("OS_dispatch_semaphore", "NSObject", {});
}

}  // namespace standin::dispatch

using namespace standin;
using namespace standin::dispatch;

extern "C" {

// Attributes are made once per class and priority and never freed, as the
// system's are.
dispatch_queue_attr_t dispatch_queue_attr_make_with_qos_class(dispatch_queue_attr_t, qos_class_t qos_class,
                                                              int relative_priority) {
    static std::mutex lock;
    static auto* made = new std::map<std::pair<qos_class_t, int>, id>();
    std::lock_guard guard(lock);
    // A missing pair is inserted as null and filled in below through the reference, so a later
    // call with the same class and priority gets the same object.
    id& attr = (*made)[{qos_class, relative_priority}];
    if (attr == nullptr) {
        attr = make_immortal(alloc(objc_getClass("OS_dispatch_queue_attr")));
        storage<AttrObject>(attr).qos = qos_class;
        storage<AttrObject>(attr).relative_priority = relative_priority;
    }
    return attr;
}

dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr) {
    // Every queue made here is serial, with a width of 1. Without an attribute the class is 0.
    return make_queue(label, attr == nullptr ? 0 : storage<AttrObject>(attr).qos, 1);
}

const char* dispatch_queue_get_label(dispatch_queue_t queue) {
    // The text belongs to the queue's state, so the pointer must not be used after the queue is
    // gone.
    return queue == nullptr ? "" : state_of(queue).label.c_str();
}

// One concurrent queue for every class: work on it may run side by side.
dispatch_queue_t dispatch_get_global_queue(intptr_t, uintptr_t) {
    static const id global = make_immortal(make_queue("com.apple.root.default-qos", QOS_CLASS_DEFAULT, 4));
    return global;
}

void dispatch_async_f(dispatch_queue_t queue, void* context, dispatch_function_t work) {
    submit(queue, [context, work] { work(context); });
}

void dispatch_sync_f(dispatch_queue_t queue, void* context, dispatch_function_t work) {
    // On a serial queue the new work would wait behind the work that is calling, and neither could
    // finish, so this stops the program instead of hanging.
    if (running_on == &state_of(queue)) fatal("dispatch_sync_f onto the queue that is running it");
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    // Capturing locals by reference works because this function does not return until done is set.
    // The notify is made under the lock, so the waiter cannot leave and destroy the condition
    // variable while it is still in use.
    submit(queue, [&] {
        work(context);
        std::lock_guard guard(lock);
        done = true;
        finished.notify_one();
    });
    std::unique_lock guard(lock);
    finished.wait(guard, [&] { return done; });
}

void dispatch_after_f(dispatch_time_t when, dispatch_queue_t queue, void* context, dispatch_function_t work) {
    if (when == DISPATCH_TIME_FOREVER) return;
    timers().add(time_point_of(when), queue, [context, work] { work(context); });
}

dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta_ns) {
    if (when == DISPATCH_TIME_FOREVER) return when;
    const dispatch_time_t base = when == DISPATCH_TIME_NOW ? now_value() : when;
    if (delta_ns < 0) {
        // Negating after adding one avoids overflow for the lowest int64_t. For -30 this gives 29
        // + 1 = 30, so a base of 100 becomes 70. Going back past the start gives 1, since 0 would
        // mean now.
        const auto back = static_cast<dispatch_time_t>(-(delta_ns + 1)) + 1;
        return back >= base ? 1 : base - back;
    }
    const dispatch_time_t out = base + static_cast<dispatch_time_t>(delta_ns);
    return out < base || out == DISPATCH_TIME_FOREVER ? DISPATCH_TIME_FOREVER - 1 : out;
}

dispatch_semaphore_t dispatch_semaphore_create(intptr_t value) {
    if (value < 0) return nullptr;
    id semaphore = alloc(objc_getClass("OS_dispatch_semaphore"));
    storage<SemaphoreObject>(semaphore).value = value;
    return semaphore;
}

intptr_t dispatch_semaphore_wait(dispatch_semaphore_t semaphore, dispatch_time_t timeout) {
    SemaphoreObject& s = storage<SemaphoreObject>(semaphore);
    std::unique_lock guard(s.lock);
    ++s.waiting;
    bool got = true;
    if (timeout == DISPATCH_TIME_FOREVER) {
        s.wake.wait(guard, [&] { return s.value > 0; });
    } else {
        // The value is tested before any waiting, so a timeout of now still succeeds when a count
        // is available.
        got = s.wake.wait_until(guard, time_point_of(timeout), [&] { return s.value > 0; });
    }
    --s.waiting;
    // A timeout leaves the value untouched; only a successful wait takes one from it.
    if (!got) return 1;
    --s.value;
    return 0;
}

intptr_t dispatch_semaphore_signal(dispatch_semaphore_t semaphore) {
    SemaphoreObject& s = storage<SemaphoreObject>(semaphore);
    bool woke = false;
    {
        std::lock_guard guard(s.lock);
        ++s.value;
        woke = s.waiting > 0;
    }
    s.wake.notify_one();
    return woke ? 1 : 0;
}

void dispatch_retain(dispatch_object_t object) { retain(object); }
void dispatch_release(dispatch_object_t object) { release(object); }

// Threads have no quality-of-service classes here.
int pthread_set_qos_class_self_np(qos_class_t, int) { return 0; }

}  // extern "C"
