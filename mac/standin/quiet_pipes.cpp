/*
 * Sets SIGPIPE to ignored, once per process however many callers ask.
 */
#include "mac/standin/quiet_pipes.hpp"

#include <csignal>
#include <mutex>

namespace standin {

void ignore_broken_pipes() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace standin
