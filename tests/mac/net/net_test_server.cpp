/*
 * Runs a small HTTP and WebSocket server on the loopback address, with or without TLS, for tests
 * to talk to. A single thread accepts connections one after another and hands each one that is
 * ready to the session callback, so a session that does not return holds up both the next client
 * and the destructor. Within a session, the parsing reads share buffer_: fill appends what
 * arrives, and the readers take their part from the front and leave the rest for the next call.
 * The listener, port and TLS context are set up before the thread starts and released after it has
 * ended.
 */
#include "tests/mac/net/net_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "mac/standin/net/net.hpp"
#include "tests/support/test_paths.hpp"

namespace test {

namespace {

// The cast matters: tolower is undefined for negative values, which a plain char above 0x7F can
// give.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// Does one read and adds whatever came. False covers an orderly end, an error and the receive
// timeout set in serve alike, so callers cannot tell them apart.
bool ServerConnection::fill() {
    char chunk[16384];
    const int n = ssl_ ? SSL_read(static_cast<SSL*>(ssl_), chunk, sizeof chunk)
                       : static_cast<int>(::recv(fd_, chunk, sizeof chunk, 0));
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
}

// Repeats until all bytes are taken, as a send may accept just a part. A failure is swallowed: the
// session carries on and notices a lost client at its next read.
void ServerConnection::write(std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const int n = ssl_ ? SSL_write(static_cast<SSL*>(ssl_), bytes.data() + done, static_cast<int>(bytes.size() - done))
                           : static_cast<int>(::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL));
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Sends the piece over and over and returns how many bytes were accepted, which does not mean that
// the client read them. The limit is checked before a write, so the total can pass it: pieces of
// 1000 with a limit of 1500 end at 2000.
uint64_t ServerConnection::write_until_refused(std::string_view piece, uint64_t most) {
    uint64_t done = 0;
    while (done < most) {
        const int n = ssl_ ? SSL_write(static_cast<SSL*>(ssl_), piece.data(), static_cast<int>(piece.size()))
                           : static_cast<int>(::send(fd_, piece.data(), piece.size(), MSG_NOSIGNAL));
        if (n <= 0) break;
        done += static_cast<uint64_t>(n);
        if (static_cast<size_t>(n) < piece.size()) piece.remove_prefix(static_cast<size_t>(n));
    }
    return done;
}

// Discards up to n bytes without storing them, so large bodies cost no memory. A result below n
// means the connection ended early. The two optional strings collect the ends of the data and
// should be empty at the call, since they are appended to.
uint64_t ServerConnection::drain(uint64_t n, std::string* first8, std::string* last8) {
    uint64_t got = 0;
    const auto keep = [&](std::string_view bytes) {
        if (first8 && first8->size() < 8) first8->append(bytes.substr(0, 8 - first8->size()));
        if (last8) {
            last8->append(bytes.substr(bytes.size() > 8 ? bytes.size() - 8 : 0));
            // Keeps a sliding tail, so small reads work too: "abcdefgh" followed by "XY" becomes
            // "cdefghXY".
            if (last8->size() > 8) last8->erase(0, last8->size() - 8);
        }
        got += bytes.size();
    };
    // Body bytes that arrived together with the head already sit in buffer_ and come first.
    const size_t buffered = static_cast<size_t>(std::min<uint64_t>(n, buffer_.size()));
    keep(std::string_view(buffer_).substr(0, buffered));
    buffer_.erase(0, buffered);
    char chunk[65536];
    while (got < n) {
        // Must not read past n: surplus bytes would be lost here, as this loop bypasses buffer_.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof chunk, n - got));
        const int r = ssl_ ? SSL_read(static_cast<SSL*>(ssl_), chunk, static_cast<int>(want))
                           : static_cast<int>(::recv(fd_, chunk, want, 0));
        if (r <= 0) break;
        keep(std::string_view(chunk, static_cast<size_t>(r)));
    }
    return got;
}

// Returns nothing if the connection ends before the blank line or, when the body is wanted, before
// all of it has come.
std::optional<SeenRequest> ServerConnection::read_request(bool with_body) {
    size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
        if (!fill()) return std::nullopt;
    const std::string head = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    SeenRequest r;
    size_t line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    r.method = first.substr(0, first.find(' '));
    // Takes what lies between the first and the last space: in "GET /ws HTTP/1.1" these are at 3
    // and 7, which gives three characters from 4, "/ws".
    r.target = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
    // line_end stands on the line break before the header to be read. The head was cut before its
    // blank line, so the last header has no break after it and ends the loop.
    while (line_end != std::string::npos) {
        const size_t next = head.find("\r\n", line_end + 2);
        const std::string line = head.substr(line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            // Names are stored in lower case, which is how the lookups here spell them; a repeated
            // header replaces the earlier one.
            r.headers[lower(line.substr(0, colon))] = value;
        }
        line_end = next;
    }
    // An unread body stays in buffer_ and on the socket, where drain can take it.
    if (!with_body) return r;
    const size_t length = r.has("content-length") ? std::stoul(r.headers["content-length"]) : 0;
    while (buffer_.size() < length)
        if (!fill()) return std::nullopt;
    r.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return r;
}

// Every line in extra_headers needs its own line end, as the text is pasted in front of the
// Connection header.
void ServerConnection::respond(int status, std::string_view body, std::string_view extra_headers) {
    write("HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
          std::string(extra_headers) + "Connection: close\r\n\r\n" + std::string(body));
}

// Proves to the client that its key was read: the key plus RFC 6455's fixed suffix is hashed with
// SHA-1 and sent back in base64. The request must have the key header, since at throws without it.
void ServerConnection::accept_websocket(const SeenRequest& request) {
    const std::string key = request.headers.at("sec-websocket-key") + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    uint8_t digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const uint8_t*>(key.data()), key.size(), digest);
    char accept[64] = {};
    // The 20 digest bytes become 28 characters and a terminating zero, well within the array.
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(accept), digest, sizeof digest);
    write(std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n") +
          "Sec-WebSocket-Accept: " + accept + "\r\n\r\n");
}

// Sends the frame unmasked, as a server must, and checks neither opcode nor size, so a session can
// also send frames that break the protocol.
void ServerConnection::send_frame(uint8_t opcode, std::string_view payload, bool fin) {
    std::string f(1, static_cast<char>((fin ? 0x80 : 0) | opcode));
    if (payload.size() < 126) {
        f.push_back(static_cast<char>(payload.size()));
    } else if (payload.size() < 65536) {
        // Lengths from 126 to 65535 follow in two bytes, high byte first: 300 is 0x012C and gives
        // 126, 01, 2C.
        f.push_back(126);
        f.push_back(static_cast<char>(payload.size() >> 8));
        f.push_back(static_cast<char>(payload.size() & 0xFF));
    } else {
        f.push_back(127);
        for (int i = 7; i >= 0; --i) f.push_back(static_cast<char>((uint64_t{payload.size()} >> (8 * i)) & 0xFF));
    }
    write(f + std::string(payload));
}

std::optional<Frame> ServerConnection::read_frame() {
    while (buffer_.size() < 2)
        if (!fill()) return std::nullopt;
    const auto b0 = static_cast<uint8_t>(buffer_[0]), b1 = static_cast<uint8_t>(buffer_[1]);
    // A missing mask fails the test but does not stop the reading, which goes on as if four mask
    // bytes were there.
    EXPECT_TRUE(b1 & 0x80) << "client frames are masked";
    size_t length = b1 & 0x7F, at = 2;
    if (length == 126) {
        while (buffer_.size() < 4)
            if (!fill()) return std::nullopt;
        // The casts to uint8_t prevent a byte above 0x7F from being widened as a negative number.
        length = (static_cast<size_t>(static_cast<uint8_t>(buffer_[2])) << 8) | static_cast<uint8_t>(buffer_[3]);
        at = 4;
    }
    while (buffer_.size() < at + 4 + length)
        if (!fill()) return std::nullopt;
    Frame f{(b0 & 0x80) != 0, static_cast<uint8_t>(b0 & 0x0F), buffer_.substr(at + 4, length)};
    // The four mask bytes start at offset at, right before the payload, and repeat every four
    // bytes; applying them a second time restores the text.
    for (size_t i = 0; i < length; ++i) f.payload[i] = static_cast<char>(f.payload[i] ^ buffer_[at + i % 4]);
    buffer_.erase(0, at + 4 + length);
    return f;
}

// Ends both directions without a TLS goodbye, so the client sees a broken connection. The
// descriptor stays open because serve still closes it.
void ServerConnection::cut() { ::shutdown(fd_, SHUT_RDWR); }

// The port in addr is left at 0, so the system picks a free one, which getsockname reads back.
// Listening starts before the constructor returns, so a client may connect at once and waits in
// the queue until serve accepts it.
LocalServer::LocalServer(Tls tls, Session session) : session_(std::move(session)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len), 0);
    EXPECT_EQ(::listen(listen_fd_, 16), 0);
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (tls != Tls::Off) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        // The "other" certificate is not the one that trust_test_certificate adds.
        const std::string name = tls == Tls::On ? "server" : "other";
        EXPECT_EQ(SSL_CTX_use_certificate_file(ctx, data_path("net/" + name + "_cert.pem").c_str(), SSL_FILETYPE_PEM), 1);
        EXPECT_EQ(SSL_CTX_use_PrivateKey_file(ctx, data_path("net/" + name + "_key.pem").c_str(), SSL_FILETYPE_PEM), 1);
        ctx_ = ctx;
    }
    thread_ = std::thread([this] { serve(); });
}

// Shutting down the listener makes the waiting accept4 fail, which ends serve. The descriptor and
// the context are released after the join because the thread uses them until then.
LocalServer::~LocalServer() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    ::close(listen_fd_);
    if (ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string LocalServer::url(std::string_view scheme, std::string_view path) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void LocalServer::serve() {
    for (;;) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        // Counted before the handshake, so connections that fail TLS are included.
        ++connections_;
        // Limits a blocked read to five seconds, so a silent client cannot hold the thread for
        // good.
        timeval timeout{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        SSL* ssl = nullptr;
        bool ready = true;
        if (ctx_) {
            ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
            SSL_set_fd(ssl, fd);
            ready = SSL_accept(ssl) == 1;
        }
        if (ready) {
            ServerConnection connection(fd, ssl);
            session_(connection);
        }
        if (ssl) {
            // Sending the TLS goodbye makes sense only after a completed handshake.
            if (ready) SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        ::shutdown(fd, SHUT_WR);
        // Reads until the client closes too. Closing with unread data would make TCP send a reset,
        // which can destroy an answer the client has yet to read.
        char drain[256];
        while (::recv(fd, drain, sizeof drain, 0) > 0) {
        }
        ::close(fd);
    }
}

void trust_test_certificate() {
    // Many tests may ask for this in one process; the certificate is added the first time.
    static std::once_flag once;
    std::call_once(once, [] { EXPECT_TRUE(standin::add_trusted_certificates(data_path("net/server_cert.pem").string())); });
}

}  // namespace test
