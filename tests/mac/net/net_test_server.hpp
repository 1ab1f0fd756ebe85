// A small HTTP and WebSocket server for the network tests, listening on
// 127.0.0.1 only, optionally with TLS. Each accepted connection is handed to
// the test's session function on the server's own thread, one at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace test {

struct SeenRequest {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    bool has(const std::string& name) const { return headers.contains(name); }
};

struct Frame {
    bool fin = true;
    uint8_t opcode = 0;
    std::string payload;
};

class ServerConnection {
public:
    ServerConnection(int fd, void* ssl) : fd_(fd), ssl_(ssl) {}
    // The request's head and a body of Content-Length bytes; none when the
    // client went away first. Without the body, the body is left to drain.
    std::optional<SeenRequest> read_request(bool with_body = true);
    // Reads and drops up to n bytes without keeping them: how many came. The
    // first and last few bytes are kept for a look.
    uint64_t drain(uint64_t n, std::string* first8 = nullptr, std::string* last8 = nullptr);
    void write(std::string_view bytes);
    // Writes the piece again and again until the peer refuses it or `most`
    // bytes have gone: how many went.
    uint64_t write_until_refused(std::string_view piece, uint64_t most);
    // Answers with a status, a body and its Content-Length.
    void respond(int status, std::string_view body, std::string_view extra_headers = "");
    // Completes the WebSocket opening handshake of a request.
    void accept_websocket(const SeenRequest& request);
    void send_frame(uint8_t opcode, std::string_view payload, bool fin = true);
    // A frame from the client (which must be masked), unmasked; none at the end.
    std::optional<Frame> read_frame();
    // Ends the connection at the TCP level: no TLS close_notify follows.
    void cut();

private:
    bool fill();
    int fd_;
    void* ssl_;
    std::string buffer_;
};

class LocalServer {
public:
    enum class Tls { Off, On, WrongName };
    using Session = std::function<void(ServerConnection&)>;

    LocalServer(Tls tls, Session session);
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    uint16_t port() const { return port_; }
    // scheme://127.0.0.1:port + path
    std::string url(std::string_view scheme, std::string_view path) const;
    int connections() const { return connections_.load(); }

private:
    void serve();
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    void* ctx_ = nullptr;  // SSL_CTX*
    Session session_;
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// Trusts the test certificate for 127.0.0.1 in the stand-in, once.
void trust_test_certificate();

}  // namespace test
