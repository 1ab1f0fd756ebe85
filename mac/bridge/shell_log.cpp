/*
 * Sends each log line to standard error, the listener and the log file, in that order, under one
 * mutex that also guards the two replaceable functions. Both functions are called with that mutex
 * held, so neither may call back into this log: the mutex is not recursive, and the thread would
 * wait for itself.
 */
#include "mac/bridge/shell_log.hpp"

#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>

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

std::function<std::string()>& folder_slot() {
    static std::function<std::string()> slot;
    return slot;
}

// Opened for each line so that a log removed or moved while the program runs
// is simply made again.
bool append_to_file(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    size_t done = 0;
    // write may take only part of the text, so the loop goes on from `done`; the first error or
    // zero ends it, and the rest of the line is dropped.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return true;
}

}  // namespace

bool write_line(std::string_view line) {
    const std::lock_guard guard(lock());
    std::string text(line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stderr);
    if (listener_slot()) listener_slot()(line);
    if (!folder_slot()) return true;
    return append_to_file(folder_slot()() + "/vorlanta.log", text);
}

void set_folder(std::function<std::string()> folder) {
    const std::lock_guard guard(lock());
    folder_slot() = std::move(folder);
}

void set_listener(std::function<void(std::string_view)> listener) {
    const std::lock_guard guard(lock());
    listener_slot() = std::move(listener);
}

}  // namespace shell_log
