// The stand-in's dispatch queues: order, threads, delays, semaphores and the
// end of a queue's life.
#include "mac/platform/dispatch.hpp"
#include "mac/platform/objc.hpp"
#include "mac/standin/dispatch/dispatch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

dispatch_queue_t serial(const char* label) {
    objc_getClass("NSObject");  // the stand-in's classes exist from the first lookup
    return dispatch_queue_create(label, dispatch_queue_attr_make_with_qos_class(DISPATCH_QUEUE_SERIAL,
                                                                                QOS_CLASS_UTILITY, 0));
}

struct Log {
    std::mutex lock;
    std::vector<int> order;
    std::vector<std::string> labels;
};

struct Job {
    Log* log;
    int n;
};

void record(void* context) {
    auto* job = static_cast<Job*>(context);
    std::lock_guard guard(job->log->lock);
    job->log->order.push_back(job->n);
    job->log->labels.push_back(standin::dispatch::current_label());
}

void signal_semaphore(void* context) { dispatch_semaphore_signal(static_cast<dispatch_semaphore_t>(context)); }

TEST(StandinDispatch, SerialQueueRunsWorkInOrderOnItsOwnThread) {
    const dispatch_queue_t queue = serial("vorlanta.test");
    EXPECT_STREQ(dispatch_queue_get_label(queue), "vorlanta.test");
    EXPECT_EQ(standin::dispatch::qos_of(queue), QOS_CLASS_UTILITY);
    Log log;
    std::vector<Job> jobs(500);
    for (int i = 0; i < 500; ++i) {
        jobs[i] = Job{&log, i};
        dispatch_async_f(queue, &jobs[i], record);
    }
    Job last{&log, 500};
    dispatch_sync_f(queue, &last, record);  // returns once everything before it ran
    ASSERT_EQ(log.order.size(), 501u);
    for (int i = 0; i <= 500; ++i) EXPECT_EQ(log.order[i], i);
    for (const std::string& label : log.labels) EXPECT_EQ(label, "vorlanta.test");
    EXPECT_EQ(standin::dispatch::current_label(), "");
    dispatch_release(queue);
}

TEST(StandinDispatch, DelayedWorkRunsNoEarlierThanAskedAndInTimeOrder) {
    const dispatch_queue_t queue = serial("vorlanta.later");
    Log log;
    Job late{&log, 2}, early{&log, 1};
    const dispatch_semaphore_t done = dispatch_semaphore_create(0);
    const auto start = Clock::now();
    // All three times from one reading of the clock: read apart, a thread
    // held off the processor between the readings would put the early job's
    // time after the late one's.
    const dispatch_time_t base = dispatch_time(DISPATCH_TIME_NOW, 0);
    dispatch_after_f(dispatch_time(base, 60'000'000), queue, &late, record);
    dispatch_after_f(dispatch_time(base, 30'000'000), queue, &early, record);
    // Whether both were waiting before the late one was due; a thread held
    // off for longer than that leaves nothing to put in order.
    const bool both_waiting = Clock::now() - start < std::chrono::milliseconds(60);
    dispatch_after_f(dispatch_time(base, 61'000'000), queue, done, signal_semaphore);
    // The queue is released with delayed work pending: the work still runs.
    dispatch_release(queue);
    EXPECT_EQ(dispatch_semaphore_wait(done, DISPATCH_TIME_FOREVER), 0);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(61));
    ASSERT_EQ(log.order.size(), 2u);
    if (both_waiting) {
        EXPECT_EQ(log.order, (std::vector<int>{1, 2}));
    }
    dispatch_release(done);
}

TEST(StandinDispatch, SemaphoresCountAndTimeOut) {
    EXPECT_EQ(dispatch_semaphore_create(-1), nullptr);
    const dispatch_semaphore_t two = dispatch_semaphore_create(2);
    EXPECT_EQ(dispatch_semaphore_wait(two, DISPATCH_TIME_NOW), 0);
    EXPECT_EQ(dispatch_semaphore_wait(two, DISPATCH_TIME_NOW), 0);
    const auto start = Clock::now();
    EXPECT_NE(dispatch_semaphore_wait(two, dispatch_time(DISPATCH_TIME_NOW, 20'000'000)), 0);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(20));
    EXPECT_EQ(dispatch_semaphore_signal(two), 0);  // nobody waiting
    EXPECT_EQ(dispatch_semaphore_wait(two, DISPATCH_TIME_NOW), 0);
    // A signal from another thread wakes a waiter.
    std::thread signaller([two] { dispatch_semaphore_signal(two); });
    EXPECT_EQ(dispatch_semaphore_wait(two, DISPATCH_TIME_FOREVER), 0);
    signaller.join();
    dispatch_release(two);
}

struct SelfRelease {
    dispatch_queue_t queue;
    dispatch_semaphore_t done;
    std::atomic<int>* ran;
};

void count(void* context) { static_cast<std::atomic<int>*>(context)->fetch_add(1); }

void release_own_queue(void* context) {
    auto* job = static_cast<SelfRelease*>(context);
    dispatch_release(job->queue);  // the last reference, from the queue's own thread
    job->ran->fetch_add(1);
    dispatch_semaphore_signal(job->done);
}

TEST(StandinDispatch, PendingWorkOutlivesTheLastRelease) {
    std::atomic<int> ran{0};
    const dispatch_queue_t queue = serial("vorlanta.pending");
    for (int i = 0; i < 200; ++i) dispatch_async_f(queue, &ran, count);
    dispatch_release(queue);  // returns once the queue's work is done
    EXPECT_EQ(ran.load(), 200);

    const dispatch_semaphore_t done = dispatch_semaphore_create(0);
    SelfRelease job{serial("vorlanta.self"), done, &ran};
    dispatch_async_f(job.queue, &job, release_own_queue);
    EXPECT_EQ(dispatch_semaphore_wait(done, DISPATCH_TIME_FOREVER), 0);
    EXPECT_EQ(ran.load(), 201);
    dispatch_release(done);
}

TEST(StandinDispatch, GlobalQueueRunsEverything) {
    std::atomic<int> ran{0};
    const dispatch_semaphore_t done = dispatch_semaphore_create(0);
    const dispatch_queue_t global = dispatch_get_global_queue(0, 0);
    for (int i = 0; i < 100; ++i) dispatch_async_f(global, &ran, count);
    for (int i = 0; i < 100; ++i) dispatch_sync_f(global, done, signal_semaphore);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(dispatch_semaphore_wait(done, DISPATCH_TIME_FOREVER), 0);
    // Work may run side by side there; a sync barrier per worker is not
    // promised, so wait for the counter itself.
    while (ran.load() < 100) std::this_thread::yield();
    dispatch_release(done);
}

}  // namespace
