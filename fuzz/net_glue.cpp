// The shell's network client over the stand-in's URL session, against a
// server on 127.0.0.1 that reads a request and answers with the input's bytes
// as they are, then closes. A download never hands its sink more than its
// limit, nor a request more than the largest answer, whatever the server
// announces or sends. Inputs that name a redirect's target are passed over:
// a redirect may lead off this machine.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "mac/net/net_client.hpp"
#include "mac/platform/objc.hpp"

namespace {

// Answers connections one at a time on a thread of its own. The target's thread replaces answer_
// while serve() copies it, so both hold mutex_; listener_ and port_ are set before the thread
// starts and need no lock.
class Server {
public:
    Server() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port is left at zero, so bind picks a free one and getsockname reads back which.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        port_ = ntohs(address.sin_port);
        // Started last, as serve() needs the listening socket. It has no way out of its loop, so a
        // join would never return.
        std::thread([this] { serve(); }).detach();
    }
    uint16_t port() const { return port_; }
    void set_answer(std::string answer) {
        const std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }

private:
    void serve() {
        for (;;) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // With a single serving thread, a silent client would hold up later connections; a
            // read or send that makes no progress gives up after a second.
            const timeval wait{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
            std::string head;
            char buf[4096];
            // The whole head is searched each time, since the blank line may be split between two
            // reads. A request body is not waited for.
            while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n <= 0) break;
                head.append(buf, static_cast<size_t>(n));
            }
            std::string answer;
            {
                // Copied, so that the lock is not held during a slow send.
                const std::lock_guard lock(mutex_);
                answer = answer_;
            }
            for (size_t sent = 0; sent < answer.size();) {
                // One call may take only part of the answer, hence the loop. MSG_NOSIGNAL turns a
                // client that has already hung up into an error here, where SIGPIPE would end the
                // process.
                const ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
            ::shutdown(fd, SHUT_WR);
            ::close(fd);
        }
    }

    int listener_ = -1;
    uint16_t port_ = 0;
    std::mutex mutex_;
    std::string answer_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One listener and one port serve all inputs of the process.
    static Server server;
    if (size == 0) return 0;
    // The first byte only picks the call below; an input of one byte makes the server close
    // without sending anything.
    std::string answer(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string lower = answer;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // Header names ignore case, so the search runs on a lower-cased copy. It covers the body as
    // well, passing over more inputs than strictly needed.
    if (lower.find("location") != std::string::npos) return 0;
    // Must come before the call, because serve() takes its copy once it has read the request.
    server.set_answer(std::move(answer));

    const objc::AutoreleasePool pool;
    mac_net::MacNetClient net;
    const std::string url = fmt::format("http://127.0.0.1:{}/feed", server.port());
    if (data[0] % 2 == 0) {
        constexpr uint64_t kLimit = 1024;
        uint64_t received = 0;
        (void)net.get(url, std::string("token"), kLimit, [&](std::span<const uint8_t> bytes) -> Result<void> {
            // The limit holds for the sum over all calls: two pieces of 600 bytes make 1200 and
            // abort, though each alone is below 1024.
            received += bytes.size();
            if (received > kLimit) std::abort();
            return {};
        });
    } else {
        // Sends the whole input, first byte included, so the request body is never empty. A failed
        // request is accepted; only an oversized answer aborts.
        const auto got = net.request("POST", url, "application/json", std::span<const uint8_t>(data, size), std::nullopt);
        if (got && got->body.size() > kMaxAnswerBytes) std::abort();
    }
    return 0;
}
