/*
 * Starts an X server as a child process, learns its display number through a pipe and ends the
 * child on destruction; without VORLANTA_XVFB nothing starts and the display stays empty.
 */
#include "tests/mac/standin/xvfb.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test {

Xvfb::Xvfb([[maybe_unused]] int width, [[maybe_unused]] int height) {
#ifdef VORLANTA_XVFB
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execl(VORLANTA_XVFB, "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
              "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    // While the parent held this end too, a server that died would give no end of file and poll
    // would wait out its timeout.
    close(fds[1]);
    if (pid_ < 0) {
        close(fds[0]);
        return;
    }
    // The server writes its display number once it takes connections.
    std::string number;
    pollfd wait{fds[0], POLLIN, 0};
    // The 20 seconds bound each wait, not the whole loop.
    while (number.find('\n') == std::string::npos && poll(&wait, 1, 20000) > 0) {
        char chunk[16];
        const ssize_t n = read(fds[0], chunk, sizeof chunk);
        if (n <= 0) break;
        number.append(chunk, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    // Only a complete line counts: "99\n" gives ":99", a bare "99" nothing.
    if (number.find('\n') != std::string::npos) display_ = ":" + number.substr(0, number.find('\n'));
#endif
}

Xvfb::~Xvfb() {
    // After a failed pipe or fork pid_ is -1, which kill would take as every process it may
    // signal.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

}  // namespace test
