#include "mac/bridge/shell_log.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace shell_log {
namespace {

std::mutex& lock() {
    static std::mutex m;
    return m;
}

std::function<void(std::string_view)>& listener_slot() {
    static std::function<void(std::string_view)> slot;
    return slot;
}

}  // namespace

void write_line(std::string_view line) {
    const std::lock_guard guard(lock());
    std::string text(line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stderr);
    if (listener_slot()) listener_slot()(line);
}

void set_listener(std::function<void(std::string_view)> listener) {
    const std::lock_guard guard(lock());
    listener_slot() = std::move(listener);
}

}  // namespace shell_log
