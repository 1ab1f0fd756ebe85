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

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace standin::net {
namespace {

// Limits both the writing of a last close frame and the wait for the peer's close after a cancel.
constexpr std::chrono::seconds kCloseWait{1};
// Fixed by RFC 6455: the server appends it to the client's key before hashing, which shows that it
// understood a WebSocket request.
constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Values from 8 up are control frames and those below carry message data. FrameReader::next()
// relies on that split for its size and fragment rules.
enum Opcode : uint8_t { kContinuation = 0, kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10 };

// Four characters for each three bytes begun, plus room for the NUL that EVP_EncodeBlock() writes.
// A 16-byte nonce needs 4 * 6 + 1 = 25, and the resize then drops the NUL to leave 24.
std::string base64(std::span<const uint8_t> bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// Hashes the key's base64 text as it was sent, not the nonce behind it.
std::string accept_for(const std::string& key) {
    const std::string text = key + std::string(kAcceptGuid);
    uint8_t digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const uint8_t*>(text.data()), text.size(), digest);
    return base64(digest);
}

// Builds one complete client frame; the FIN bit is always set, so outgoing messages are never
// fragmented. The shortest length form is used, high byte first: 5 bytes give 0x85, and 300 bytes
// give 0xFE 0x01 0x2C, with the top bit marking the payload as masked.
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
    // A client must mask its frames. The mask travels in front of the payload, and the server
    // undoes it by applying the same XOR.
    uint8_t mask[4];
    RAND_bytes(mask, sizeof mask);
    out.insert(out.end(), mask, mask + 4);
    for (uint64_t i = 0; i < n; ++i) out.push_back(payload[i] ^ mask[i % 4]);
    return out;
}

// The code goes high byte first, so 1000 becomes 0x03 0xE8. No reason text is added.
std::vector<uint8_t> close_frame(NSInteger code) {
    const uint8_t payload[2] = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
    return frame(kClose, payload);
}

// Codes a peer may put in a close frame: the defined ones (1004 is reserved;
// 1005, 1006 and 1015 only ever stand for "none", "dropped" and "TLS failed"
// locally) and those registered for libraries and for private use.
bool valid_close_code(NSInteger code) {
    // Between them the two ranges refuse everything below 1000, from 1015 to 2999, and above 4999.
    if (code >= 3000 && code <= 4999) return true;
    return code >= 1000 && code <= 1014 && code != 1004 && code != 1005 && code != 1006;
}

// Decodes each character and checks its value as well as its byte pattern. E2 82 AC, for example,
// gives 0x20AC, which is above the three-byte minimum of 0x800. Empty input is valid.
bool valid_utf8(std::span<const uint8_t> s) {
    size_t i = 0;
    while (i < s.size()) {
        const uint8_t c = s[i];
        size_t n = 0;
        // min is the smallest value that needs this many bytes. It exposes overlong forms, such as
        // C0 80 for 0.
        uint32_t cp = 0, min = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            n = 1, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3, cp = c & 0x07, min = 0x10000;
        } else {
            return false;
        }
        // The last byte of the character would be at i + n, so a sequence cut off by the end of
        // the input is refused before it is read.
        if (i + n >= s.size()) return false;
        for (size_t k = 1; k <= n; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // The upper limit is needed because a lead byte like F5 passes the pattern test yet gives
        // at least 0x140000. Surrogates are not characters in UTF-8.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

// The cast to unsigned char matters: std::tolower() is undefined for the negative values a plain
// char can hold.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// How long an idle connection waits before it pings, and then for an answer.
std::atomic<int64_t> ping_after_ms{30000};
std::atomic<int64_t> answer_within_ms{30000};

}  // namespace

// Takes the status line and headers, each with its CR LF, but without the blank line that ends
// them. It accepts only a 101 answer with matching Upgrade, Connection and Sec-WebSocket-Accept
// headers; key is the text sent in the request.
bool handshake_accepted(std::string_view head, std::string_view key) {
    std::vector<std::string_view> lines;
    for (size_t at = 0; at < head.size();) {
        const size_t end = head.find("\r\n", at);
        if (end == std::string_view::npos) return false;  // every line ends with CR LF
        lines.push_back(head.substr(at, end - at));
        at = end + 2;
    }
    if (lines.empty()) return false;
    const std::string_view status = lines[0];
    // The prefix is 12 characters long. The next one must be a space or absent, so "HTTP/1.1 1010"
    // does not pass as 101.
    if (!status.starts_with("HTTP/1.1 101") || (status.size() > 12 && status[12] != ' ')) return false;
    bool upgrade = false, connection = false, accept = false;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        // A bare CR or a NUL could hide another header; a folded line is refused too.
        if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return false;
        const size_t colon = line.find(':');
        // An empty line has no colon, so the test stops before front() would touch it.
        if (colon == std::string_view::npos || colon == 0 || line.front() == ' ' || line.front() == '\t') return false;
        const std::string name = lower(line.substr(0, colon));
        const std::string_view value = trim(line.substr(colon + 1));
        if (name == "upgrade") {
            upgrade = lower(value) == "websocket";
        } else if (name == "connection") {
            // Connection holds a comma-separated list, so "keep-alive, Upgrade" is accepted.
            // Without a further comma the item runs to the end of the value, and at then moves
            // past it and ends the loop.
            for (size_t at = 0; at <= value.size();) {
                const size_t comma = std::min(value.find(',', at), value.size());
                if (lower(trim(value.substr(at, comma - at))) == "upgrade") connection = true;
                at = comma + 1;
            }
        } else if (name == "sec-websocket-accept") {
            // Compared exactly, because case is significant in base64.
            accept = value == accept_for(std::string(key));
        } else if (name == "sec-websocket-extensions" || name == "sec-websocket-protocol") {
            return false;  // none was asked for
        }
    }
    return upgrade && connection && accept;
}

// Returns the next event, or nothing when more bytes are needed or the stream is finished. A frame
// stays in in_ until it is complete, so after an early return its header is simply parsed again
// once feed() has added bytes. Fragments collect in message_ across calls.
std::optional<FrameReader::Event> FrameReader::next() {
    using Kind = Event::Kind;
    // After a fault the position in the stream cannot be relied on, so done_ makes all later calls
    // return nothing.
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
        // 126 and 127 are markers, not lengths: the real length follows in 2 or 8 bytes, high byte
        // first. 0x01 0x2C, for example, means 300.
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
        // A control frame must be whole and carry at most 125 bytes, so one using a longer length
        // form is refused as well.
        if (opcode >= 8 && (!fin || length > 125)) return fault(1002);
        // Control frames may come between the fragments of a message and do
        // not count towards its size.
        if (opcode < 8 && (length > kMaxMessage || message_.size() + length > kMaxMessage)) return fault(1009);
        // The limits were checked before this wait, so an oversized frame is refused on its header
        // alone, without its payload being collected first.
        if (in_.size() < at + length) return std::nullopt;
        const std::vector<uint8_t> payload(in_.begin() + static_cast<std::ptrdiff_t>(at),
                                           in_.begin() + static_cast<std::ptrdiff_t>(at + length));
        in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(at + length));

        switch (opcode) {
        case kText:
        case kBinary:
        case kContinuation:
            // A continuation needs an open message, and a text or binary frame must not arrive
            // while one is open. The test fails in both wrong cases.
            if ((opcode == kContinuation) != (message_type_ != kNoMessage)) return fault(1002);
            if (opcode != kContinuation) message_type_ = opcode;
            message_.insert(message_.end(), payload.begin(), payload.end());
            if (fin) {
                // A text message is checked whole: a character may be split
                // across its fragments.
                if (message_type_ == kText && !valid_utf8(message_)) return fault(1007);
                Event e{Kind::Message, message_type_ == kText, std::move(message_), 0};
                // A moved-from vector has no guaranteed contents, so it is emptied explicitly
                // before the next message, whose size check counts it.
                message_.clear();
                message_type_ = kNoMessage;
                return e;
            }
            break;
        case kPing:
            return Event{Kind::Ping, false, payload, 0};
        // A pong yields no event. converse() takes any received bytes as a sign of life, so it
        // needs no more from it.
        case kPong:
            break;
        case kClose: {
            // A close without a code is legal and reported as 1005, which stands for "none given"
            // and is never sent.
            if (payload.empty()) {
                done_ = true;
                return Event{Kind::Close, false, {}, 1005};
            }
            if (payload.size() == 1) return fault(1002);
            const NSInteger code = (NSInteger{payload[0]} << 8) | payload[1];
            if (!valid_close_code(code)) return fault(1002);
            // The reason text after the two code bytes is checked but not passed on.
            if (!valid_utf8(std::span(payload).subspan(2))) return fault(1007);
            done_ = true;
            return Event{Kind::Close, false, {}, code};
        }
        // Opcodes 3 to 7 and 11 to 15 are reserved.
        default:
            return fault(1002);
        }
    }
    return std::nullopt;
}

// Shared by the connection object and its thread, and alive until both let go. The mutex guards
// the queues, ended, close_code and cancelled; the wake pipe is set up in the constructor and used
// without it.
struct WsConnection::State {
    std::mutex mutex;
    std::deque<Message> incoming;
    std::deque<Handler> waiting;
    std::deque<std::vector<uint8_t>> outgoing;
    std::optional<NetError> ended;  // set once: every later receive fails with it
    NSInteger close_code = 0;
    bool cancelled = false;
    // The thread polls the read end next to the socket. If the pipe could not be made both ends
    // stay -1, poke() does nothing and wait_for() leaves the entry out.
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
        // The result can be ignored: the pipe does not block, and a write fails on a full pipe
        // only when a wake is already pending.
        if (wake[1] >= 0) (void)!::write(wake[1], &c, 1);
    }
    void drain_wake() const {
        char buf[64];
        // Empties the pipe so that several pokes cost one wake. The read end does not block, so
        // the loop ends once nothing is left.
        while (wake[0] >= 0 && ::read(wake[0], buf, sizeof buf) > 0) {
        }
    }

    // Hands queued messages (or the end) to waiting handlers, outside the lock.
    void dispatch(std::unique_lock<std::mutex>& lock) {
        // Called with the lock held and returns with it held. Messages go before the end, so those
        // that arrived earlier are still delivered. Each pass serves one handler with one outcome.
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
            // The handler leaves the queue while the lock is held, so another thread in dispatch()
            // cannot run it too. The lock is then released because a handler may call receive(),
            // which takes the same mutex.
            handler = std::move(waiting.front());
            waiting.pop_front();
            lock.unlock();
            handler(std::move(outcome));
            lock.lock();
        }
    }

    void end(NetError error, NSInteger code = 0) {
        std::unique_lock lock(mutex);
        // The first end wins, and a close code already set by cancel() is kept. Dispatching
        // follows either way, so handlers still waiting get their answer.
        if (!ended) {
            ended = std::move(error);
            if (close_code == 0) close_code = code;
        }
        dispatch(lock);
    }
};

// Status 1001 means "going away". If the stream was cancelled or has ended already, this changes
// nothing.
WsConnection::~WsConnection() {
    if (state_) cancel(1001);
}

void WsConnection::start() {
    // A second call does nothing, so a connection has at most one thread. If that thread cannot be
    // started, the state is ended at once and receives fail instead of waiting for ever.
    if (state_) return;
    state_ = std::make_shared<State>();
    // The thread holds the state, not the connection: the connection goes
    // when its task does, and the thread then finishes closing on its own.
    if (!start_thread([state = state_, url = url_] { run(state, url); })) state_->end(error_of(kUnknown));
}

// Takes one message or the final error per call. The handler may run right here on the caller's
// thread, if something is queued or the stream has ended, or later on the connection's thread.
void WsConnection::receive(Handler handler) {
    if (!state_) {
        handler(std::unexpected(error_of(kNotConnected)));
        return;
    }
    std::unique_lock lock(state_->mutex);
    state_->waiting.push_back(std::move(handler));
    state_->dispatch(lock);
}

// Queues a close frame, wakes the thread to send it and fails waiting receives without waiting for
// the peer. Later calls, or calls after the end, do nothing.
void WsConnection::cancel(NSInteger code) {
    if (!state_) return;
    {
        const std::lock_guard lock(state_->mutex);
        if (state_->cancelled || state_->ended) return;
        state_->cancelled = true;
        state_->close_code = code;
        state_->outgoing.push_back(close_frame(code));
    }
    // The lock is released by now because end() takes it again.
    state_->poke();
    state_->end(error_of(kCancelled), code);
}

// 0 until a code is known, whether from cancel() or from the peer's close frame.
NSInteger WsConnection::close_code() const {
    if (!state_) return 0;
    const std::lock_guard lock(state_->mutex);
    return state_->close_code;
}

// How a conversation finished, as converse() tells run(). No Ending at all means that cancel() has
// already ended the state.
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

// Runs the whole connection on its own thread: connect, handshake, then a loop that sends queued
// frames, handles complete incoming ones and waits for bytes, a wake or a deadline. The stream is
// a local, so returning closes it.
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
            // Keeps the last header's CR LF, which handshake_accepted() expects, and leaves out
            // the blank line. The erase below drops all four bytes, so what remains in in starts
            // with frame data.
            head = std::string(seen.substr(0, end + 2));
            in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(end + 4));
            break;
        }
        // Bounds how much a server can make us store if it never finishes its headers.
        if (in.size() > 64 * 1024) return fail(kBadServerResponse);
        uint8_t chunk[4096];
        const auto got = stream.read_some(chunk, kRequestTimeout);
        if (!got) return end_with(got.error());
        if (got->bytes == 0) return fail(kBadServerResponse);
        in.insert(in.end(), chunk, chunk + got->bytes);
    }
    if (!handshake_accepted(head, key)) return fail(kBadServerResponse);

    using Clock = std::chrono::steady_clock;
    FrameReader frames;
    // Frames may arrive together with the handshake answer. They are fed in before the loop, which
    // looks for complete frames before it waits on the socket.
    frames.feed(in);
    bool close_sent = false;
    std::optional<Clock::time_point> close_deadline;
    // A peer that went away without a word is found by a ping after a quiet
    // spell that gets no answer in time.
    const std::chrono::milliseconds ping_after{ping_after_ms.load()}, answer_within{answer_within_ms.load()};
    Clock::time_point last_heard = Clock::now(), ping_sent{};
    bool pinged = false;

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
            // The queue is taken whole so that the slow writes happen without the lock and do not
            // hold up cancel() or receive().
            out.swap(st.outgoing);
            cancelled = st.cancelled;
        }
        for (const auto& f : out) {
            // Nothing may follow a close frame, so whatever is queued behind it is dropped.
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
                // After the end was told, further messages are dropped, since receives are then
                // answered with the error.
                if (!st.ended) st.incoming.push_back(Message{event->text, std::move(event->bytes)});
                st.dispatch(lock);
            } else if (event->kind == Kind::Ping) {
                // Answered at once: the server may wait for it before it sends more.
                if (!close_sent && !stream.write_all(frame(kPong, event->bytes), kRequestTimeout))
                    return fail(kConnectionLost);
            } else if (event->kind == Kind::Close) {
                const NSInteger code = event->code;
                // The close is answered with the peer's own code, except that 1005 must not appear
                // in a frame and is answered with 1000. The owner is still told 1005.
                if (!close_sent) (void)stream.write_all(close_frame(code == 1005 ? 1000 : code), kCloseWait);
                return end_with(error_of(kNotConnected), code);
            } else {
                return protocol_error(event->code);
            }
        }
        const Clock::time_point now = Clock::now();
        if (cancelled && close_sent && close_deadline && now >= *close_deadline)
            return std::nullopt;  // the cancel told the end

        uint8_t chunk[16384];
        // Three deadlines in order of precedence: the end of the closing wait, the answer to a
        // ping, or the next ping. With both settings at 30 s, a silent peer is pinged after 30 s
        // and given up about 30 s later.
        const Clock::time_point until =
            close_deadline ? *close_deadline : pinged ? ping_sent + answer_within : last_heard + ping_after;
        // A deadline already past must become 0, because read_some() takes a negative timeout as
        // "wait for ever".
        const auto wait = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(until - now),
                                   std::chrono::milliseconds(0));
        const auto got = stream.read_some(chunk, wait, st.wake[0]);
        if (!got) {
            // A close deadline is set only after the close frame queued by cancel(), which has
            // told the end itself. A timeout or a lost connection now needs no report.
            if (close_deadline) return std::nullopt;
            if (got.error().code != kTimedOut) return end_with(got.error());
            if (pinged) return fail(kTimedOut);
            if (!stream.write_all(frame(kPing, {}), kRequestTimeout)) return fail(kConnectionLost);
            ping_sent = Clock::now();
            pinged = true;
            continue;
        }
        if (got->woken) {
            // Drained before the queue is looked at again. A frame queued after the drain leaves
            // the pipe readable and wakes the next wait, so none is missed.
            st.drain_wake();
            continue;
        }
        // The peer ended the stream without a close frame, which counts as a lost connection.
        if (got->bytes == 0) return fail(kConnectionLost);
        last_heard = Clock::now();
        // Any bytes count as an answer, not just a pong, so a peer busy sending a long message is
        // not given up.
        pinged = false;
        frames.feed({chunk, got->bytes});
    }
}

}  // namespace standin::net

namespace standin {

// A connection reads both values once, after its handshake, so a change affects those that reach
// that point later. The values are atomic because connection threads may read them during the
// call.
void set_websocket_liveness(std::chrono::milliseconds ping_after, std::chrono::milliseconds answer_within) {
    net::ping_after_ms = ping_after.count();
    net::answer_within_ms = answer_within.count();
}

}  // namespace standin
