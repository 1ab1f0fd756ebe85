// The stand-in's URL loading: real HTTP/1.1 and WebSocket (RFC 6455) clients
// over sockets, with TLS from OpenSSL, behind the Foundation classes the shell
// uses (NSURLSession and its tasks), plus NSWorkspace's link opening and the
// system tools. Only the stand-in's installers and tests see this header.
#pragma once

#include "mac/platform/block.hpp"
#include "mac/standin/runtime.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace standin {

// ---- settings a test or a developer may change ------------------------------

// Trusts the certificates of a PEM file besides the system's, for servers a
// test runs itself. Call before the first connection.
bool add_trusted_certificates(const std::string& pem_path);

// What openURL: does with a URL; true when it opened. By default the
// desktop's opener (xdg-open) is run.
void set_link_opener(std::function<bool(std::string_view url)> opener);

// How long a WebSocket connection may stay quiet before it sends a ping, and
// how long it then waits for any answer before it fails with a time-out.
// Both are 30 seconds unless changed; a change applies to later connections.
void set_websocket_liveness(std::chrono::milliseconds ping_after, std::chrono::milliseconds answer_within);

// The system tools asked for so far (their platform paths), oldest first.
std::vector<std::string> system_tools_run();

// ---- internals --------------------------------------------------------------

namespace net {

// A failure as NSURLErrorDomain reports it.
struct NetError {
    NSInteger code = 0;
    std::string description;
};

template <typename T>
using NetResult = std::expected<T, NetError>;

NetError error_of(NSInteger code);
inline constexpr NSInteger kUnknown = -1;
inline constexpr NSInteger kCancelled = -999;
inline constexpr NSInteger kBadUrl = -1000;
inline constexpr NSInteger kTimedOut = -1001;
inline constexpr NSInteger kUnsupportedUrl = -1002;
inline constexpr NSInteger kCannotFindHost = -1003;
inline constexpr NSInteger kCannotConnect = -1004;
inline constexpr NSInteger kConnectionLost = -1005;
inline constexpr NSInteger kTooManyRedirects = -1007;
inline constexpr NSInteger kBadServerResponse = -1011;
inline constexpr NSInteger kFileDoesNotExist = -1100;
inline constexpr NSInteger kSecureConnectionRequired = -1022;
inline constexpr NSInteger kSecureConnectionFailed = -1200;
inline constexpr NSInteger kCertificateInvalid = -1202;
// After a WebSocket was closed (NSPOSIXErrorDomain, ENOTCONN).
inline constexpr NSInteger kNotConnected = 57;

// The URL session's default wait for data before a request times out.
inline constexpr std::chrono::seconds kRequestTimeout{60};

// Where a URL points: scheme, host, port and the request target.
struct Endpoint {
    bool secure = false;
    std::string scheme;  // lower case
    std::string host;    // without brackets
    uint16_t port = 0;
    std::string target;  // path and query, at least "/"
    std::string host_header;
    std::string origin() const { return scheme + "://" + host_header; }
};

// For "http"/"https" (or "ws"/"wss" when websocket); none for anything else.
std::optional<Endpoint> endpoint_of(std::string_view url, bool websocket);

// A TCP connection, with TLS for secure endpoints. Non-blocking underneath;
// every call waits with a limit of its own.
class Stream {
public:
    static NetResult<std::unique_ptr<Stream>> connect(const Endpoint& to, std::chrono::milliseconds timeout);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    struct Read {
        size_t bytes = 0;   // 0 with !woken: the peer ended the stream
        bool woken = false;  // wake_fd became readable first
    };
    // Waits up to timeout (negative: no limit) for bytes, or for wake_fd.
    NetResult<Read> read_some(std::span<uint8_t> into, std::chrono::milliseconds timeout, int wake_fd = -1);
    NetResult<void> write_all(std::span<const uint8_t> bytes, std::chrono::milliseconds timeout);

private:
    Stream(int fd, void* ssl) : fd_(fd), ssl_(ssl) {}
    int fd_ = -1;
    void* ssl_ = nullptr;  // SSL*
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::vector<uint8_t>> body;
    // A file whose content is the body, read piece by piece as it goes out
    // (an upload task's); instead of `body`.
    std::optional<std::string> body_file;
};

struct HttpAnswer {
    int64_t status = 0;
    std::string url;  // after redirects
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<uint8_t> body;
};

// Where a response is read from: fills the span, answers the count (0 at the
// end of the stream).
using ByteSource = std::function<NetResult<size_t>(std::span<uint8_t> into)>;

// Takes a piece of a body; false stops the reading.
using BodySink = std::function<bool(std::span<const uint8_t> piece)>;

// One HTTP/1.1 response (interim answers skipped) to a request of `method`.
NetResult<HttpAnswer> read_response(const ByteSource& source, std::string_view method);

// The URL a redirect's Location points at from base; none when the Location
// holds anything that cannot stand in a URL (white space, control characters).
std::optional<std::string> redirect_target(const Endpoint& base, std::string_view location);
// Whether a bearer token may follow from a to b: same scheme, host and port.
bool same_origin(const Endpoint& a, const Endpoint& b);

// Where the final answer of a request goes: its head first (false stops
// there), then its body in the pieces that arrive.
struct AnswerSink {
    std::function<bool(const HttpAnswer& head)> head;
    BodySink body;
};

// One request, following redirects as the URL session does. The answer comes
// back without its body, which went to the sink; a sink that stops the
// reading ends the request as cancelled, without reading the rest.
NetResult<HttpAnswer> fetch(HttpRequest request, const AnswerSink& sink);
// The same with the body collected into the answer.
NetResult<HttpAnswer> fetch(HttpRequest request);

// Frames from a WebSocket server, assembled into messages.
class FrameReader {
public:
    struct Event {
        enum class Kind { Message, Ping, Close, Fault };
        Kind kind = Kind::Message;
        bool text = false;
        std::vector<uint8_t> bytes;  // a message's or a ping's payload
        NSInteger code = 0;          // Close: the server's code (1005: none); Fault: the code to close with
    };
    // The largest message taken, the session's default.
    static constexpr size_t kMaxMessage = 1 << 20;

    void feed(std::span<const uint8_t> bytes) { in_.insert(in_.end(), bytes.begin(), bytes.end()); }
    // The next event; none until a whole frame is there, and after a close or a fault.
    std::optional<Event> next();

private:
    static constexpr uint8_t kNoMessage = 0xFF;
    std::vector<uint8_t> in_;
    std::vector<uint8_t> message_;
    uint8_t message_type_ = kNoMessage;  // the opcode of the message being assembled
    bool done_ = false;
};

// Whether the head of a server's answer (the status line and the header
// lines, each ending in CR LF) completes an opening handshake sent with key:
// status 101, "Upgrade: websocket", "Connection" with the upgrade token, the
// matching accept value, no extension or protocol; names in any case.
bool handshake_accepted(std::string_view head, std::string_view key);

// A WebSocket client connection, run by a thread of its own.
class WsConnection {
public:
    struct Message {
        bool text = false;
        std::vector<uint8_t> bytes;
    };
    using Handler = std::function<void(NetResult<Message>)>;

    explicit WsConnection(std::string url) : url_(std::move(url)) {}
    ~WsConnection();
    void start();
    void receive(Handler handler);
    void cancel(NSInteger code);
    NSInteger close_code() const;

private:
    struct State;
    struct Ending;
    static void run(std::shared_ptr<State> state, std::string url);
    // The whole conversation; how it ended, or none when the end was already told.
    static std::optional<Ending> converse(State& state, const std::string& url);
    std::string url_;
    std::shared_ptr<State> state_;
};

// Runs body on a thread of its own, which the process waits for (a few
// seconds at most) when it exits; false when no thread could be started.
bool start_thread(std::function<void()> body);
// Readable once the process has begun to exit: every network wait watches it.
int exit_fd();
// Frees the calling thread's OpenSSL state. A network thread calls it when
// it is done with TLS, before it hands over its last answer.
void end_thread_tls();

// Calls a block object with the arguments after the block itself.
template <typename... Args>
void call_block(id block, Args... args) {
    const auto* literal = reinterpret_cast<const objc::BlockLiteral*>(block);
    reinterpret_cast<void (*)(id, Args...)>(literal->invoke)(block, args...);
}

// Installers.
void install_blocks_with_state();
void install_url_session();
void install_workspace();

}  // namespace net
}  // namespace standin
