// Connections: name lookup, TCP connect with a time limit, TLS with the
// system's trusted certificates (plus any a test adds) and host name checks.
#include "mac/standin/net/net.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <mutex>

#include "mac/standin/quiet_pipes.hpp"

namespace standin {
namespace net {
namespace {

using Clock = std::chrono::steady_clock;

// Held while certificates are added to the shared context. The context itself needs no lock to be
// made, since a function-local static is initialised once even when threads race for it.
std::mutex tls_lock;

// One client context serves all TLS connections, made on first use and never freed. Because it is
// shared, certificates loaded into it by add_trusted_certificates() count for connections made
// afterwards.
SSL_CTX* tls_context() {
    static SSL_CTX* ctx = [] {
        SSL_CTX* c = SSL_CTX_new(TLS_client_method());
        if (c == nullptr) fatal("TLS: no client context");
        SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
        SSL_CTX_set_default_verify_paths(c);
        // Verification is off by default for clients. With SSL_VERIFY_PEER and no callback, a
        // chain that does not verify, or a name that does not match the host set in connect(),
        // fails the handshake.
        SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
        // No SSL_OP_IGNORE_UNEXPECTED_EOF: a TLS stream cut short without its
        // close_notify is an error, so a body that runs to the end of the
        // connection cannot be truncated by an attacker.
        SSL_CTX_set_mode(c, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_ENABLE_PARTIAL_WRITE);
        return c;
    }();
    return ctx;
}

// Expects the bare form without brackets, such as "::1", which is how endpoint_of() stores the
// host. Stream::connect() uses the answer to choose between an address check and a name check on
// the certificate.
bool is_ip_literal(const std::string& host) {
    in6_addr a6{};
    in_addr a4{};
    return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

// Rounds down and never goes below 0, because poll() takes a negative timeout as "wait for ever".
// The upper cap of 1 << 30 ms, about 12 days, keeps the value inside an int.
int milliseconds_left(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 1 << 30));
}

// What ended a wait. Only Ready lets the caller retry its socket call; error_after() turns Exiting
// into a cancellation and anything else into a timeout.
enum class Waited { Ready, Woken, TimedOut, Exiting };

// Waits for the socket, the wake descriptor or the process's exit.
Waited wait_for(int fd, short events, int timeout_ms, int wake_fd = -1) {
    // poll() skips entries with a negative descriptor, so an exit_fd() of -1 does no harm here.
    // The wake entry comes last so that it can be left out by passing a count of 2.
    pollfd fds[3] = {{fd, events, 0}, {exit_fd(), POLLIN, 0}, {wake_fd, POLLIN, 0}};
    for (;;) {
        const int n = ::poll(fds, wake_fd >= 0 ? 3 : 2, timeout_ms);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Waited::TimedOut;
        // Exit is tested first and then the wake, so either wins over socket data that arrived at
        // the same moment. That data stays in the socket for the next read.
        if (fds[1].revents & POLLIN) return Waited::Exiting;
        if (wake_fd >= 0 && (fds[2].revents & POLLIN)) return Waited::Woken;
        // This also covers an error or hang-up on the socket. The caller's next call on it then
        // reports what happened.
        return Waited::Ready;
    }
}

NetError error_after(Waited w) { return error_of(w == Waited::Exiting ? kCancelled : kTimedOut); }

// Tries one address and returns a connected, non-blocking descriptor, or -1 with nothing left
// open. The deadline is shared by all addresses of a host, so a slow one leaves less time for
// those after it.
int connect_one(const addrinfo* ai, Clock::time_point deadline) {
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) return -1;
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) return fd;
    if (errno == EINPROGRESS && wait_for(fd, POLLOUT, milliseconds_left(deadline)) == Waited::Ready) {
        int err = 0;
        socklen_t len = sizeof err;
        // A writable socket means only that the attempt is over. SO_ERROR tells whether it
        // succeeded, and 0 means connected.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) return fd;
    }
    ::close(fd);
    return -1;
}

}  // namespace

// Pairs a code with its message text. A code not listed keeps its number and gets the general
// message, so a caller can pass one without checking it first.
NetError error_of(NSInteger code) {
    switch (code) {
    case kCancelled:
        return {code, "cancelled"};
    case kBadUrl:
        return {code, "unsupported URL"};
    case kTimedOut:
        return {code, "The request timed out."};
    case kUnsupportedUrl:
        return {code, "unsupported URL"};
    case kCannotFindHost:
        return {code, "A server with the specified hostname could not be found."};
    case kCannotConnect:
        return {code, "Could not connect to the server."};
    case kConnectionLost:
        return {code, "The network connection was lost."};
    case kTooManyRedirects:
        return {code, "too many HTTP redirects"};
    case kBadServerResponse:
        return {code, "The operation couldn\u2019t be completed. (bad server response)"};
    case kFileDoesNotExist:
        return {code, "The file doesn\u2019t exist."};
    case kSecureConnectionRequired:
        return {code, "The resource could not be loaded because the App Transport Security policy requires the use "
                      "of a secure connection."};
    case kSecureConnectionFailed:
        return {code, "An SSL error has occurred and a secure connection to the server cannot be made."};
    case kCertificateInvalid:
        return {code, "The certificate for this server is invalid."};
    case kNotConnected:
        return {code, "The operation couldn\u2019t be completed. Socket is not connected"};
    default:
        return {code, "The operation couldn\u2019t be completed."};
    }
}

// Looks the host up, tries its addresses in order and, for a secure endpoint, completes the TLS
// handshake before handing the stream over. The one deadline is set before the lookup, so time
// spent there is taken from what the connects and the handshake may use.
NetResult<std::unique_ptr<Stream>> Stream::connect(const Endpoint& to, std::chrono::milliseconds timeout) {
    ignore_broken_pipes();
    const auto deadline = Clock::now() + timeout;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(to.port);
    if (::getaddrinfo(to.host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr)
        return std::unexpected(error_of(kCannotFindHost));
    int fd = -1;
    for (const addrinfo* ai = found; ai != nullptr && fd < 0; ai = ai->ai_next) fd = connect_one(ai, deadline);
    ::freeaddrinfo(found);
    // By now the separate failures are lost, so the clock picks the error: past the deadline it is
    // a timeout, before it a refusal or an unreachable host.
    if (fd < 0) return std::unexpected(error_of(Clock::now() >= deadline ? kTimedOut : kCannotConnect));
    // Turns off Nagle's algorithm, which would hold back small writes, such as short WebSocket
    // frames, while earlier data is unacknowledged.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (!to.secure) return std::unique_ptr<Stream>(new Stream(fd, nullptr));

    SSL* ssl = SSL_new(tls_context());
    // The stream takes over the socket and the SSL object before the null check, so each return
    // below closes and frees them through the destructor.
    std::unique_ptr<Stream> stream(new Stream(fd, ssl));
    if (ssl == nullptr) return std::unexpected(error_of(kSecureConnectionFailed));
    SSL_set_fd(ssl, fd);
    // An address is matched against the certificate's IP entries. It is not sent as the server
    // name, because that TLS extension carries DNS names only.
    if (is_ip_literal(to.host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), to.host.c_str());
    } else {
        // These two do different jobs: the first tells the server which certificate to present,
        // the second makes verification require that name in it.
        SSL_set_tlsext_host_name(ssl, to.host.c_str());
        SSL_set1_host(ssl, to.host.c_str());
    }
    for (;;) {
        // SSL_get_error() also looks at the thread's OpenSSL error queue, so an entry left by an
        // earlier call could make a plain "want read" look like a failure. The queue is therefore
        // emptied before each TLS call.
        ERR_clear_error();
        const int r = SSL_connect(ssl);
        if (r == 1) break;
        const int err = SSL_get_error(ssl, r);
        short events = 0;
        if (err == SSL_ERROR_WANT_READ) events = POLLIN;
        if (err == SSL_ERROR_WANT_WRITE) events = POLLOUT;
        // Neither direction is wanted, so the handshake has failed for good. The verify result
        // tells a rejected certificate, which includes a wrong host name, from other TLS failures.
        if (events == 0) {
            const bool bad_certificate = SSL_get_verify_result(ssl) != X509_V_OK;
            return std::unexpected(error_of(bad_certificate ? kCertificateInvalid : kSecureConnectionFailed));
        }
        if (const Waited w = wait_for(fd, events, milliseconds_left(deadline)); w != Waited::Ready)
            return std::unexpected(error_after(w));
    }
    return stream;
}

// The order matters: the close_notify needs the socket still open, and SSL_set_fd() leaves closing
// the descriptor to us. OpenSSL does not allow a shutdown during an unfinished handshake, hence
// the test.
Stream::~Stream() {
    if (ssl_ != nullptr) {
        auto* ssl = static_cast<SSL*>(ssl_);
        if (SSL_is_init_finished(ssl)) SSL_shutdown(ssl);  // one close_notify, not waited for
        SSL_free(ssl);
    }
    if (fd_ >= 0) ::close(fd_);
}

// Returns as soon as some bytes are there, without filling the buffer. Zero bytes with woken false
// means the peer ended the stream; woken true means the wake descriptor became readable. A
// negative timeout waits for ever, and a zero timeout still tries one read.
NetResult<Stream::Read> Stream::read_some(std::span<uint8_t> into, std::chrono::milliseconds timeout, int wake_fd) {
    const bool forever = timeout.count() < 0;
    const auto deadline = Clock::now() + (forever ? std::chrono::milliseconds(0) : timeout);
    for (;;) {
        short events = POLLIN;
        if (ssl_ != nullptr) {
            auto* ssl = static_cast<SSL*>(ssl_);
            ERR_clear_error();
            // The read comes before the wait because OpenSSL may already hold decrypted bytes that
            // poll() on the socket cannot see. The cap of 1 MiB keeps the length within an int.
            const int n = SSL_read(ssl, into.data(), static_cast<int>(std::min<size_t>(into.size(), 1 << 20)));
            if (n > 0) return Read{static_cast<size_t>(n), false};
            const int err = SSL_get_error(ssl, n);
            // The peer sent its close_notify, so this is an orderly end. A connection cut without
            // one falls through to kConnectionLost.
            if (err == SSL_ERROR_ZERO_RETURN) return Read{0, false};
            // TLS may have to send protocol data before it can go on reading, so the wait follows
            // what OpenSSL asks for and not the direction of the call.
            if (err == SSL_ERROR_WANT_WRITE) events = POLLOUT;
            else if (err != SSL_ERROR_WANT_READ) return std::unexpected(error_of(kConnectionLost));
        } else {
            const ssize_t n = ::recv(fd_, into.data(), into.size(), 0);
            if (n >= 0) return Read{static_cast<size_t>(n), false};
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(error_of(kConnectionLost));
        }
        const Waited w = wait_for(fd_, events, forever ? -1 : milliseconds_left(deadline), wake_fd);
        if (w == Waited::Woken) return Read{0, true};
        if (w != Waited::Ready) return std::unexpected(error_after(w));
    }
}

// Succeeds only when all bytes were accepted, with the timeout covering the whole call; empty
// input succeeds at once. After an error part of the data may have gone out, so the same bytes
// cannot simply be sent again on this stream.
NetResult<void> Stream::write_all(std::span<const uint8_t> bytes, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    size_t done = 0;
    while (done < bytes.size()) {
        short events = POLLOUT;
        const size_t chunk = std::min<size_t>(bytes.size() - done, 1 << 20);
        if (ssl_ != nullptr) {
            auto* ssl = static_cast<SSL*>(ssl_);
            ERR_clear_error();
            // With partial writes enabled this may accept less than the chunk, often a single TLS
            // record, so progress is counted by n. After a "want" result the loop retries with the
            // same bytes, as OpenSSL requires.
            const int n = SSL_write(ssl, bytes.data() + done, static_cast<int>(chunk));
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            const int err = SSL_get_error(ssl, n);
            if (err == SSL_ERROR_WANT_READ) events = POLLIN;
            else if (err != SSL_ERROR_WANT_WRITE) return std::unexpected(error_of(kConnectionLost));
        } else {
            // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE, reported below as
            // kConnectionLost, where it would otherwise raise SIGPIPE.
            const ssize_t n = ::send(fd_, bytes.data() + done, chunk, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(error_of(kConnectionLost));
        }
        if (const Waited w = wait_for(fd_, events, milliseconds_left(deadline)); w != Waited::Ready)
            return std::unexpected(error_after(w));
    }
    return {};
}

std::optional<Endpoint> endpoint_of(std::string_view url, bool websocket) {
    const size_t colon = url.find("://");
    if (colon == std::string_view::npos) return std::nullopt;
    Endpoint e;
    for (const char c : url.substr(0, colon)) e.scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (websocket ? e.scheme == "ws" : e.scheme == "http") {
        e.port = 80;
    } else if (websocket ? e.scheme == "wss" : e.scheme == "https") {
        e.secure = true;
        e.port = 443;
    } else {
        return std::nullopt;
    }
    std::string_view rest = url.substr(colon + 3);
    const size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    // User information is dropped, not sent. Searching from the right keeps an '@' inside it from
    // being taken for the start of the host.
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    const size_t port_colon = authority.rfind(':');
    // A colon counts as the port separator only if no ']' follows it, so the last colon in "[::1]"
    // is left as part of the address.
    if (port_colon != std::string_view::npos && authority.find(']', port_colon) == std::string_view::npos) {
        host = authority.substr(0, port_colon);
        const std::string_view digits = authority.substr(port_colon + 1);
        if (!digits.empty()) {
            uint32_t port = 0;
            for (const char c : digits) {
                // The range test runs before each multiplication, so the value stays at or below
                // 655359 and cannot overflow. A last digit that takes it past 65535 is caught
                // after the loop.
                if (c < '0' || c > '9' || port > 65535) return std::nullopt;
                port = port * 10 + static_cast<uint32_t>(c - '0');
            }
            if (port == 0 || port > 65535) return std::nullopt;
            e.port = static_cast<uint16_t>(port);
        }
    }
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    e.host = std::string(bracketed ? host.substr(1, host.size() - 2) : host);
    if (e.host.empty()) return std::nullopt;
    // The default depends on the scheme, so https on port 80 still names its port in the Host
    // header. The header also keeps the brackets that e.host loses.
    const bool default_port = e.port == (e.secure ? 443 : 80);
    e.host_header = std::string(host) + (default_port ? "" : ":" + std::to_string(e.port));
    if (const size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    // A request target must start with '/', so "?q=1" becomes "/?q=1" and an empty rest becomes
    // "/". The fragment was cut off first because it is never sent to a server.
    e.target = rest.empty() || rest.front() != '/' ? "/" + std::string(rest) : std::string(rest);
    return e;
}

}  // namespace net

// Adds to the certificates already trusted and does not replace them. Returns false if the file
// cannot be read or holds no usable certificate.
bool add_trusted_certificates(const std::string& pem_path) {
    const std::lock_guard lock(net::tls_lock);
    return SSL_CTX_load_verify_locations(net::tls_context(), pem_path.c_str(), nullptr) == 1;
}

}  // namespace standin
