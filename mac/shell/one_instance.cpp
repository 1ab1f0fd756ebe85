// The running copy holds a lock on a file in the support folder for as long
// as it runs, and listens on a socket beside it. A later start that finds
// the lock taken says "reopen" on the socket and ends once the running copy
// answers; one that gets no answer (the copy is quitting, as it does for a
// relaunch) waits for the lock instead.
#include "mac/shell/one_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

namespace shell::one_instance {
namespace {

std::atomic<bool> asked{false};

struct Running {
    pid_t owner = 0;  // a forked child holds copies that are not its own
    int lock_fd = -1;
    int listen_fd = -1;
    int stop[2] = {-1, -1};
    std::thread* listener = nullptr;
};

Running& running() {
    static Running r;
    return r;
}

std::optional<sockaddr_un> address_of(const std::filesystem::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket.string();
    if (path.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// Asks the running copy to show itself; true once it answered.
bool hand_over(const std::filesystem::path& socket) {
    const auto address = address_of(socket);
    if (!address) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool answered = false;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0 &&
        send(fd, "reopen\n", 7, MSG_NOSIGNAL) == 7) {
        pollfd wait{fd, POLLIN, 0};
        char reply[8] = {};
        answered = poll(&wait, 1, 5000) > 0 && recv(fd, reply, sizeof reply - 1, 0) >= 2 &&
                   std::strncmp(reply, "ok", 2) == 0;
    }
    close(fd);
    return answered;
}

void listen_for_later_starts(int listen_fd, int stop_fd) {
    for (;;) {
        pollfd fds[2] = {{listen_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) return;
        const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        pollfd wait{fd, POLLIN, 0};
        char line[16] = {};
        if (poll(&wait, 1, 2000) > 0 && recv(fd, line, sizeof line - 1, 0) > 0 &&
            std::strncmp(line, "reopen", 6) == 0) {
            asked = true;
            (void)send(fd, "ok\n", 3, MSG_NOSIGNAL);
        }
        close(fd);
    }
}

void listen_on(const std::filesystem::path& socket) {
    Running& r = running();
    const auto address = address_of(socket);
    if (!address) return;
    // A socket file left by a copy that ended without its orderly end.
    std::error_code ec;
    std::filesystem::remove(socket, ec);
    r.listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (r.listen_fd < 0) return;
    if (bind(r.listen_fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        listen(r.listen_fd, 4) != 0 || pipe2(r.stop, O_CLOEXEC) != 0) {
        close(r.listen_fd);
        r.listen_fd = -1;
        return;
    }
    r.listener = new std::thread(listen_for_later_starts, r.listen_fd, r.stop[0]);
}

}  // namespace

bool take_or_hand_over(const std::string& folder) {
    release();
    const std::filesystem::path dir(folder);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const int fd = open((dir / "running.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Without a lock file there is no telling: this copy runs.
    if (fd < 0) return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool tried_hand_over = false;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (!tried_hand_over) {
            tried_hand_over = true;
            if (hand_over(dir / "running.sock")) {
                close(fd);
                return false;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // A copy that neither answers nor ends: this one does not run
            // beside it on the same library.
            close(fd);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    running().owner = getpid();
    running().lock_fd = fd;
    asked = false;
    listen_on(dir / "running.sock");
    return true;
}

bool reopen_asked() { return asked.exchange(false); }

void release() {
    Running& r = running();
    if (r.listener != nullptr) {
        // In a forked child the thread is the parent's alone.
        if (r.owner == getpid()) {
            [[maybe_unused]] const ssize_t n = write(r.stop[1], "x", 1);
            r.listener->join();
            delete r.listener;
        }
        r.listener = nullptr;
    }
    for (int* fd : {&r.listen_fd, &r.stop[0], &r.stop[1], &r.lock_fd}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

}  // namespace shell::one_instance
