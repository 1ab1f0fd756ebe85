// Makes every thread start of the process fail while it lives, as when the
// system has no threads left to give: new threads get a stack larger than any
// address space, so the start fails with EAGAIN. Threads already running are
// not touched. The previous default is restored at the end.
#pragma once

#include <pthread.h>

#include <cstddef>

namespace test {

class ThreadStartsFail {
public:
    ThreadStartsFail() {
        pthread_getattr_default_np(&saved_);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, std::size_t{1} << 46);
        pthread_setattr_default_np(&huge);
        pthread_attr_destroy(&huge);
    }
    ~ThreadStartsFail() {
        pthread_setattr_default_np(&saved_);
        pthread_attr_destroy(&saved_);
    }
    ThreadStartsFail(const ThreadStartsFail&) = delete;
    ThreadStartsFail& operator=(const ThreadStartsFail&) = delete;

private:
    pthread_attr_t saved_;
};

}  // namespace test
