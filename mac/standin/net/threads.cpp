// The URL session's threads and the end of the process. OpenSSL frees its
// global state from an exit handler; a connection thread still inside
// OpenSSL then, or one that has not yet freed its TLS objects, crashes or
// leaks. So the process, on its way out, wakes every network thread and
// waits for it to finish, and each thread frees its own OpenSSL state before
// it reports its last answer.
#include "mac/standin/net/net.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

namespace standin::net {
namespace {

// How long the exit waits for threads that do not finish (one blocked in a
// name lookup, say) before it goes on without them.
constexpr std::chrono::seconds kExitWait{5};

thread_local bool on_network_thread = false;

struct Threads {
    std::mutex mutex;
    std::condition_variable finished;
    int running = 0;
    int exit_pipe[2] = {-1, -1};
};

void wait_for_threads_at_exit();

// Made once and never destroyed: threads may still look at it while the
// process's static objects go away.
Threads& threads() {
    static Threads* const all = [] {
        // OpenSSL registers its clean-up when it starts; exit handlers run
        // last registered first, so ours, registered after, runs before it.
        OPENSSL_init_ssl(0, nullptr);
        auto* t = new Threads;
        if (::pipe2(t->exit_pipe, O_CLOEXEC | O_NONBLOCK) != 0) t->exit_pipe[0] = t->exit_pipe[1] = -1;
        std::atexit(wait_for_threads_at_exit);
        return t;
    }();
    return *all;
}

void wait_for_threads_at_exit() {
    Threads& t = threads();
    // The pipe is never drained: from now on every wait sees it readable.
    const char c = 0;
    if (t.exit_pipe[1] >= 0) (void)!::write(t.exit_pipe[1], &c, 1);
    const int self = on_network_thread ? 1 : 0;
    std::unique_lock lock(t.mutex);
    t.finished.wait_for(lock, kExitWait, [&] { return t.running <= self; });
}

}  // namespace

bool start_thread(std::function<void()> body) {
    Threads& t = threads();
    {
        const std::lock_guard lock(t.mutex);
        ++t.running;
    }
    try {
        std::thread([&t, body = std::move(body)]() mutable {
            on_network_thread = true;
            {
                // Whatever the body captured goes before the thread counts as finished.
                auto run = std::move(body);
                run();
            }
            end_thread_tls();
            const std::lock_guard lock(t.mutex);
            --t.running;
            t.finished.notify_all();
        }).detach();
        return true;
    } catch (const std::system_error&) {
        const std::lock_guard lock(t.mutex);
        --t.running;
        t.finished.notify_all();
        return false;
    }
}

int exit_fd() { return threads().exit_pipe[0]; }

void end_thread_tls() { OPENSSL_thread_stop(); }

}  // namespace standin::net
