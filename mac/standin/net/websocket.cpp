// WebSocket client connections (RFC 6455): the opening handshake, masked
// frames out, fragmented messages in, pings answered, and the closing
// handshake. One thread per connection does all reading and writing; other
// threads queue frames and wake it through a pipe.
#include "mac/standin/net/net.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace standin::net {
namespace {

constexpr std::chrono::seconds kCloseWait{1};
constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

enum Opcode : uint8_t { kContinuation = 0, kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10 };

std::string base64(std::span<const uint8_t> bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string accept_for(const std::string& key) {
    const std::string text = key + std::string(kAcceptGuid);
    uint8_t digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const uint8_t*>(text.data()), text.size(), digest);
    return base64(digest);
}

std::vector<uint8_t> frame(uint8_t opcode, std::span<const uint8_t> payload) {
    std::vector<uint8_t> out{static_cast<uint8_t>(0x80 | opcode)};
    const uint64_t n = payload.size();
    if (n < 126) {
        out.push_back(static_cast<uint8_t>(0x80 | n));
    } else if (n < 65536) {
        out.push_back(0x80 | 126);
        out.push_back(static_cast<uint8_t>(n >> 8));
        out.push_back(static_cast<uint8_t>(n));
    } else {
        out.push_back(0x80 | 127);
        for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    }
    uint8_t mask[4];
    RAND_bytes(mask, sizeof mask);
    out.insert(out.end(), mask, mask + 4);
    for (uint64_t i = 0; i < n; ++i) out.push_back(payload[i] ^ mask[i % 4]);
    return out;
}

std::vector<uint8_t> close_frame(NSInteger code) {
    const uint8_t payload[2] = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
    return frame(kClose, payload);
}

}  // namespace

std::optional<FrameReader::Event> FrameReader::next() {
    using Kind = Event::Kind;
    const auto fault = [&](NSInteger code) {
        done_ = true;
        return Event{Kind::Fault, false, {}, code};
    };
    while (!done_) {
        if (in_.size() < 2) return std::nullopt;
        const uint8_t b0 = in_[0], b1 = in_[1];
        // No extensions were agreed, and a server never masks.
        if ((b0 & 0x70) != 0 || (b1 & 0x80) != 0) return fault(1002);
        const uint8_t opcode = b0 & 0x0F;
        const bool fin = (b0 & 0x80) != 0;
        uint64_t length = b1 & 0x7F;
        size_t at = 2;
        if (length == 126) {
            if (in_.size() < 4) return std::nullopt;
            length = (uint64_t{in_[2]} << 8) | in_[3];
            at = 4;
        } else if (length == 127) {
            if (in_.size() < 10) return std::nullopt;
            length = 0;
            for (size_t i = 0; i < 8; ++i) length = (length << 8) | in_[2 + i];
            at = 10;
        }
        if (opcode >= 8 && (!fin || length > 125)) return fault(1002);
        if (length > kMaxMessage || message_.size() + length > kMaxMessage) return fault(1009);
        if (in_.size() < at + length) return std::nullopt;
        const std::vector<uint8_t> payload(in_.begin() + static_cast<std::ptrdiff_t>(at),
                                           in_.begin() + static_cast<std::ptrdiff_t>(at + length));
        in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(at + length));

        switch (opcode) {
        case kText:
        case kBinary:
        case kContinuation:
            if ((opcode == kContinuation) != (message_type_ != kNoMessage)) return fault(1002);
            if (opcode != kContinuation) message_type_ = opcode;
            message_.insert(message_.end(), payload.begin(), payload.end());
            if (fin) {
                Event e{Kind::Message, message_type_ == kText, std::move(message_), 0};
                message_.clear();
                message_type_ = kNoMessage;
                return e;
            }
            break;
        case kPing:
            return Event{Kind::Ping, false, payload, 0};
        case kPong:
            break;
        case kClose:
            if (payload.size() == 1) return fault(1002);
            done_ = true;
            return Event{Kind::Close, false, {}, payload.size() >= 2 ? (NSInteger{payload[0]} << 8) | payload[1] : 1005};
        default:
            return fault(1002);
        }
    }
    return std::nullopt;
}

struct WsConnection::State {
    std::mutex mutex;
    std::deque<Message> incoming;
    std::deque<Handler> waiting;
    std::deque<std::vector<uint8_t>> outgoing;
    std::optional<NetError> ended;  // set once: every later receive fails with it
    NSInteger close_code = 0;
    bool cancelled = false;
    int wake[2] = {-1, -1};

    State() {
        if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) wake[0] = wake[1] = -1;
    }
    ~State() {
        for (const int fd : wake)
            if (fd >= 0) ::close(fd);
    }
    void poke() const {
        const char c = 0;
        if (wake[1] >= 0) (void)!::write(wake[1], &c, 1);
    }
    void drain_wake() const {
        char buf[64];
        while (wake[0] >= 0 && ::read(wake[0], buf, sizeof buf) > 0) {
        }
    }

    // Hands queued messages (or the end) to waiting handlers, outside the lock.
    void dispatch(std::unique_lock<std::mutex>& lock) {
        for (;;) {
            Handler handler;
            NetResult<Message> outcome = std::unexpected(NetError{});
            if (!waiting.empty() && !incoming.empty()) {
                outcome = std::move(incoming.front());
                incoming.pop_front();
            } else if (!waiting.empty() && ended) {
                outcome = std::unexpected(*ended);
            } else {
                return;
            }
            handler = std::move(waiting.front());
            waiting.pop_front();
            lock.unlock();
            handler(std::move(outcome));
            lock.lock();
        }
    }

    void end(NetError error, NSInteger code = 0) {
        std::unique_lock lock(mutex);
        if (!ended) {
            ended = std::move(error);
            if (close_code == 0) close_code = code;
        }
        dispatch(lock);
    }
};

WsConnection::~WsConnection() {
    if (state_) cancel(1001);
}

void WsConnection::start() {
    if (state_) return;
    state_ = std::make_shared<State>();
    // The thread holds the state, not the connection: the connection goes
    // when its task does, and the thread then finishes closing on its own.
    if (!start_thread([state = state_, url = url_] { run(state, url); })) state_->end(error_of(kUnknown));
}

void WsConnection::receive(Handler handler) {
    if (!state_) {
        handler(std::unexpected(error_of(kNotConnected)));
        return;
    }
    std::unique_lock lock(state_->mutex);
    state_->waiting.push_back(std::move(handler));
    state_->dispatch(lock);
}

void WsConnection::cancel(NSInteger code) {
    if (!state_) return;
    {
        const std::lock_guard lock(state_->mutex);
        if (state_->cancelled || state_->ended) return;
        state_->cancelled = true;
        state_->close_code = code;
        state_->outgoing.push_back(close_frame(code));
    }
    state_->poke();
    state_->end(error_of(kCancelled), code);
}

NSInteger WsConnection::close_code() const {
    if (!state_) return 0;
    const std::lock_guard lock(state_->mutex);
    return state_->close_code;
}

struct WsConnection::Ending {
    NetError error;
    NSInteger code = 0;
};

void WsConnection::run(std::shared_ptr<State> st, std::string url) {
    // The connection and its TLS objects are gone before the end is told:
    // the owner may take the end as the sign to let the process exit.
    const std::optional<Ending> ending = converse(*st, url);
    end_thread_tls();
    if (ending) st->end(ending->error, ending->code);
}

std::optional<WsConnection::Ending> WsConnection::converse(State& st, const std::string& url) {
    using Outcome = std::optional<Ending>;
    auto fail = [](NSInteger code) { return Outcome(Ending{error_of(code)}); };
    auto end_with = [](NetError error, NSInteger code = 0) { return Outcome(Ending{std::move(error), code}); };

    const auto to = endpoint_of(url, true);
    if (!to) return fail(kUnsupportedUrl);
    auto connected = Stream::connect(*to, kRequestTimeout);
    if (!connected) return end_with(connected.error());
    Stream& stream = **connected;

    uint8_t nonce[16];
    RAND_bytes(nonce, sizeof nonce);
    const std::string key = base64(nonce);
    const std::string request = "GET " + to->target + " HTTP/1.1\r\nHost: " + to->host_header +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                                "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (!stream.write_all({reinterpret_cast<const uint8_t*>(request.data()), request.size()}, kRequestTimeout))
        return fail(kConnectionLost);

    // The answer's head; whatever follows it is the first frame data.
    std::vector<uint8_t> in;
    std::string head;
    for (;;) {
        const std::string_view seen(reinterpret_cast<const char*>(in.data()), in.size());
        if (const size_t end = seen.find("\r\n\r\n"); end != std::string_view::npos) {
            head = std::string(seen.substr(0, end + 2));
            in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(end + 4));
            break;
        }
        if (in.size() > 64 * 1024) return fail(kBadServerResponse);
        uint8_t chunk[4096];
        const auto got = stream.read_some(chunk, kRequestTimeout);
        if (!got) return end_with(got.error());
        if (got->bytes == 0) return fail(kBadServerResponse);
        in.insert(in.end(), chunk, chunk + got->bytes);
    }
    std::string lowered = head;
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool upgraded = lowered.starts_with("http/1.1 101") && lowered.find("\r\nupgrade: websocket\r\n") != std::string::npos &&
                          head.find("\r\nSec-WebSocket-Accept: " + accept_for(key) + "\r\n") != std::string::npos;
    if (!upgraded) return fail(kBadServerResponse);

    FrameReader frames;
    frames.feed(in);
    bool close_sent = false;
    std::optional<std::chrono::steady_clock::time_point> close_deadline;

    // Protocol faults close with a code and end the stream with an error.
    auto protocol_error = [&](NSInteger code) {
        (void)stream.write_all(close_frame(code), kCloseWait);
        return fail(kBadServerResponse);
    };

    for (;;) {
        // Frames the other threads queued.
        std::deque<std::vector<uint8_t>> out;
        bool cancelled = false;
        {
            const std::lock_guard lock(st.mutex);
            out.swap(st.outgoing);
            cancelled = st.cancelled;
        }
        for (const auto& f : out) {
            if (close_sent) break;
            if (!stream.write_all(f, kRequestTimeout)) return fail(kConnectionLost);
            if ((f[0] & 0x0F) == kClose) close_sent = true;
        }
        if (close_sent && !close_deadline) close_deadline = std::chrono::steady_clock::now() + kCloseWait;

        // Every complete frame that arrived.
        while (auto event = frames.next()) {
            using Kind = FrameReader::Event::Kind;
            if (event->kind == Kind::Message) {
                std::unique_lock lock(st.mutex);
                if (!st.ended) st.incoming.push_back(Message{event->text, std::move(event->bytes)});
                st.dispatch(lock);
            } else if (event->kind == Kind::Ping) {
                // Answered at once: the server may wait for it before it sends more.
                if (!close_sent && !stream.write_all(frame(kPong, event->bytes), kRequestTimeout))
                    return fail(kConnectionLost);
            } else if (event->kind == Kind::Close) {
                const NSInteger code = event->code;
                if (!close_sent) (void)stream.write_all(close_frame(code == 1005 ? 1000 : code), kCloseWait);
                return end_with(error_of(kNotConnected), code);
            } else {
                return protocol_error(event->code);
            }
        }
        if (cancelled && close_sent && close_deadline && std::chrono::steady_clock::now() >= *close_deadline)
            return std::nullopt;  // the cancel told the end

        uint8_t chunk[16384];
        const auto wait = close_deadline ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                               *close_deadline - std::chrono::steady_clock::now())
                                         : std::chrono::milliseconds(-1);
        const auto got = stream.read_some(chunk, std::max(wait, std::chrono::milliseconds(close_deadline ? 0 : -1)),
                                          st.wake[0]);
        if (!got) return close_deadline ? std::nullopt : end_with(got.error());
        if (got->woken) {
            st.drain_wake();
            continue;
        }
        if (got->bytes == 0) return fail(kConnectionLost);
        frames.feed({chunk, got->bytes});
    }
}

}  // namespace standin::net
