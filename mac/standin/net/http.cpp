// HTTP/1.1 requests as the URL session makes them: one connection per
// request, bodies by length, chunks or the end of the stream (handed on in
// the pieces that arrive), uploads from memory or from a file, and redirects
// followed (never from https to plain http, and a bearer token never follows
// a redirect to another origin).
#include "mac/standin/net/net.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

namespace standin::net {
namespace {

constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr int kMaxRedirects = 16;

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

const std::string* header(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
    for (const auto& [k, v] : headers)
        if (lower(k) == lower(name)) return &v;
    return nullptr;
}

// Reads a response from a stream, keeping what arrived beyond what was asked.
// What was read stays in the buffer ahead of `at_` until a refill moves the
// rest to the front, so many small lines and chunks cost no more than a few
// large ones. A body passes through in the pieces that arrive, so the buffer
// never holds more than one read beyond a line.
class Reader {
public:
    explicit Reader(ByteSource source) : source_(std::move(source)) {}

    // More bytes into the buffer; false at the end of the stream.
    NetResult<bool> fill() {
        if (at_ > 0) {
            buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(at_));
            at_ = 0;
        }
        uint8_t chunk[16384];
        const auto got = source_(chunk);
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return false;
        buffer_.insert(buffer_.end(), chunk, chunk + *got);
        return true;
    }

    // One line without its CR LF (or a lone LF).
    NetResult<std::string> line(size_t limit) {
        size_t searched = at_;
        for (;;) {
            const auto from = buffer_.begin() + static_cast<std::ptrdiff_t>(searched);
            const auto lf = std::find(from, buffer_.end(), '\n');
            if (lf != buffer_.end()) {
                std::string out(buffer_.begin() + static_cast<std::ptrdiff_t>(at_), lf);
                at_ = static_cast<size_t>(lf - buffer_.begin()) + 1;
                if (!out.empty() && out.back() == '\r') out.pop_back();
                return out;
            }
            if (available() > limit) return std::unexpected(error_of(kBadServerResponse));
            searched = available();  // the start moves to 0 in fill()
            const auto more = fill();
            if (!more) return std::unexpected(more.error());
            if (!*more) return std::unexpected(error_of(kConnectionLost));
        }
    }

    // The next n bytes, handed on as they come.
    NetResult<void> pass(uint64_t n, const BodySink& out) {
        while (n > 0) {
            if (available() == 0) {
                const auto more = fill();
                if (!more) return std::unexpected(more.error());
                if (!*more) return std::unexpected(error_of(kConnectionLost));
            }
            const size_t k = static_cast<size_t>(std::min<uint64_t>(available(), n));
            if (!hand_on(k, out)) return std::unexpected(error_of(kCancelled));
            n -= k;
        }
        return {};
    }

    // Everything up to the end of the stream.
    NetResult<void> pass_to_end(const BodySink& out) {
        for (;;) {
            if (available() > 0 && !hand_on(available(), out)) return std::unexpected(error_of(kCancelled));
            const auto more = fill();
            if (!more) return std::unexpected(more.error());
            if (!*more) return {};
        }
    }

private:
    size_t available() const { return buffer_.size() - at_; }
    bool hand_on(size_t k, const BodySink& out) {
        const std::span<const uint8_t> piece(buffer_.data() + at_, k);
        at_ += k;
        return out(piece);
    }
    ByteSource source_;
    std::vector<uint8_t> buffer_;
    size_t at_ = 0;
};

std::optional<uint64_t> parse_number(std::string_view s, int base) {
    s = trim(s);
    uint64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

NetResult<void> read_chunked(Reader& in, const BodySink& body) {
    for (;;) {
        auto size_line = in.line(kMaxHeaderBytes);
        if (!size_line) return std::unexpected(size_line.error());
        const std::string_view text = *size_line;
        const auto size = parse_number(text.substr(0, text.find(';')), 16);
        if (!size || *size > (uint64_t{1} << 40)) return std::unexpected(error_of(kBadServerResponse));
        if (*size == 0) break;
        if (auto r = in.pass(*size, body); !r) return r;
        auto end = in.line(kMaxHeaderBytes);
        if (!end) return std::unexpected(end.error());
        if (!end->empty()) return std::unexpected(error_of(kBadServerResponse));
    }
    for (;;) {  // trailers
        auto trailer = in.line(kMaxHeaderBytes);
        if (!trailer) return std::unexpected(trailer.error());
        if (trailer->empty()) return {};
    }
}

// Status line and headers, skipping interim 1xx answers.
NetResult<HttpAnswer> read_head(Reader& in) {
    for (;;) {
        HttpAnswer answer;
        auto status_line = in.line(kMaxHeaderBytes);
        if (!status_line) return std::unexpected(status_line.error());
        const std::string_view s = *status_line;
        if (!s.starts_with("HTTP/1.") || s.size() < 12 || s[8] != ' ') return std::unexpected(error_of(kBadServerResponse));
        const std::string_view rest = s.substr(9);
        const auto code = parse_number(rest.substr(0, rest.find(' ')), 10);
        if (!code || *code < 100 || *code > 999999999) return std::unexpected(error_of(kBadServerResponse));
        answer.status = static_cast<int64_t>(*code);
        size_t total = 0;
        for (;;) {
            auto h = in.line(kMaxHeaderBytes);
            if (!h) return std::unexpected(h.error());
            total += h->size();
            if (total > kMaxHeaderBytes) return std::unexpected(error_of(kBadServerResponse));
            if (h->empty()) break;
            // A CR or NUL inside a line could smuggle a header or a request
            // line into whatever the value is used for.
            if (h->find_first_of(std::string_view("\r\0", 2)) != std::string::npos)
                return std::unexpected(error_of(kBadServerResponse));
            const size_t colon = h->find(':');
            if (colon == std::string::npos) return std::unexpected(error_of(kBadServerResponse));
            answer.headers.emplace_back(std::string(trim(std::string_view(*h).substr(0, colon))),
                                        std::string(trim(std::string_view(*h).substr(colon + 1))));
        }
        if (answer.status >= 200 || answer.status == 101) return answer;
    }
}

// The body of an answer whose head has been read, by length, by chunks or up
// to the end of the stream.
NetResult<void> read_body(Reader& in, const HttpAnswer& head, std::string_view method, const BodySink& out) {
    const bool no_body = method == "HEAD" || head.status == 204 || head.status == 304;
    if (no_body) return {};
    const std::string* encoding = header(head.headers, "Transfer-Encoding");
    const std::string* length = header(head.headers, "Content-Length");
    if (encoding && lower(*encoding).find("chunked") != std::string::npos) return read_chunked(in, out);
    if (length) {
        const auto n = parse_number(*length, 10);
        if (!n) return std::unexpected(error_of(kBadServerResponse));
        return in.pass(*n, out);
    }
    return in.pass_to_end(out);
}

// Pieces of an upload read from its file.
constexpr size_t kUploadPiece = 64 * 1024;

// Sends a request's head and body: bytes in memory, or a file read piece by
// piece as it goes out, so that no upload is ever held whole.
NetResult<void> send_request(Stream& stream, const Endpoint& to, const HttpRequest& request) {
    int file = -1;
    uint64_t length = 0;
    if (request.body_file) {
        file = ::open(request.body_file->c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (file < 0 || ::fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (file >= 0) ::close(file);
            return std::unexpected(error_of(kFileDoesNotExist));
        }
        length = static_cast<uint64_t>(st.st_size);
    } else if (request.body) {
        length = request.body->size();
    }
    const struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0) ::close(fd);
        }
    } closer{file};

    std::string head = request.method + " " + to.target + " HTTP/1.1\r\nHost: " + to.host_header + "\r\n";
    bool has_accept = false;
    for (const auto& [k, v] : request.headers) {
        // A line break inside a field would start a header of its own.
        if ((k + v).find_first_of("\r\n", 0) != std::string::npos || (k + v).find('\0') != std::string::npos) continue;
        head += k + ": " + v + "\r\n";
        has_accept = has_accept || lower(k) == "accept";
    }
    if (!has_accept) head += "Accept: */*\r\n";
    if (request.body || request.body_file) head += "Content-Length: " + std::to_string(length) + "\r\n";
    head += "Connection: close\r\n\r\n";
    std::vector<uint8_t> out(head.begin(), head.end());
    // A small body goes out with the head; a larger one after it, unmoved.
    const bool body_apart = request.body && request.body->size() > kUploadPiece;
    if (request.body && !body_apart) out.insert(out.end(), request.body->begin(), request.body->end());
    if (auto w = stream.write_all(out, kRequestTimeout); !w) return w;
    if (body_apart)
        if (auto w = stream.write_all(*request.body, kRequestTimeout); !w) return w;
    if (file < 0) return {};

    std::vector<uint8_t> piece(kUploadPiece);
    while (length > 0) {
        const ssize_t n = ::read(file, piece.data(), static_cast<size_t>(std::min<uint64_t>(piece.size(), length)));
        if (n < 0 && errno == EINTR) continue;
        // A file that shrank under the upload cannot give the length announced.
        if (n <= 0) return std::unexpected(error_of(kUnknown));
        if (auto w = stream.write_all(std::span(piece.data(), static_cast<size_t>(n)), kRequestTimeout); !w) return w;
        length -= static_cast<uint64_t>(n);
    }
    return {};
}

bool is_redirect(int64_t s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

}  // namespace

std::optional<std::string> redirect_target(const Endpoint& base, std::string_view location) {
    for (const char c : location)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return std::nullopt;
    const size_t colon = location.find(':');
    if (colon != std::string_view::npos && colon < location.find('/')) return std::string(location);
    if (location.starts_with("//")) return base.scheme + ":" + std::string(location);
    if (location.starts_with("/")) return base.origin() + std::string(location);
    std::string dir = base.target.substr(0, base.target.find('?'));
    dir = dir.substr(0, dir.rfind('/') + 1);
    return base.origin() + dir + std::string(location);
}

bool same_origin(const Endpoint& a, const Endpoint& b) {
    return a.scheme == b.scheme && lower(a.host) == lower(b.host) && a.port == b.port;
}

NetResult<HttpAnswer> read_response(const ByteSource& source, std::string_view method) {
    Reader in(source);
    auto answer = read_head(in);
    if (!answer) return answer;
    std::vector<uint8_t> body;
    const auto read = read_body(in, *answer, method, [&](std::span<const uint8_t> piece) {
        body.insert(body.end(), piece.begin(), piece.end());
        return true;
    });
    if (!read) return std::unexpected(read.error());
    answer->body = std::move(body);
    return answer;
}

NetResult<HttpAnswer> fetch(HttpRequest request, const AnswerSink& sink) {
    for (int redirects = 0;; ++redirects) {
        const auto to = endpoint_of(request.url, false);
        if (!to) return std::unexpected(error_of(kUnsupportedUrl));
        auto stream = Stream::connect(*to, kRequestTimeout);
        if (!stream) return std::unexpected(stream.error());
        // A server may answer before it has taken the whole body (a refusal
        // of a large upload, say) and close; its answer then still counts.
        const auto sent = send_request(**stream, *to, request);
        if (!sent && sent.error().code != kConnectionLost) return std::unexpected(sent.error());
        Reader in([&](std::span<uint8_t> into) -> NetResult<size_t> {
            const auto got = (*stream)->read_some(into, kRequestTimeout);
            if (!got) return std::unexpected(got.error());
            return got->bytes;
        });
        auto answer = read_head(in);
        if (!answer) return std::unexpected(sent ? answer.error() : sent.error());
        const int64_t s = answer->status;
        const std::string* location = header(answer->headers, "Location");
        if (!is_redirect(s) || location == nullptr) {
            answer->url = request.url;
            if (sink.head && !sink.head(*answer)) return std::unexpected(error_of(kCancelled));
            if (auto body = read_body(in, *answer, request.method, sink.body); !body)
                return std::unexpected(body.error());
            return answer;
        }
        // A redirect's own body is never read: the connection ends here.
        if (redirects >= kMaxRedirects) return std::unexpected(error_of(kTooManyRedirects));
        const auto next = redirect_target(*to, *location);
        const auto next_to = next ? endpoint_of(*next, false) : std::nullopt;
        if (!next_to) return std::unexpected(error_of(kBadServerResponse));
        if (to->secure && !next_to->secure) return std::unexpected(error_of(kSecureConnectionRequired));
        if (s == 303 || ((s == 301 || s == 302) && request.method == "POST")) {
            request.method = "GET";
            request.body.reset();
            request.body_file.reset();
            std::erase_if(request.headers, [](const auto& h) { return lower(h.first) == "content-type"; });
        }
        // The token goes only where it came from: the same scheme, host and port.
        if (!same_origin(*to, *next_to)) {
            std::erase_if(request.headers, [](const auto& h) { return lower(h.first) == "authorization"; });
        }
        request.url = *next;
    }
}

NetResult<HttpAnswer> fetch(HttpRequest request) {
    std::vector<uint8_t> body;
    auto answer = fetch(std::move(request), AnswerSink{nullptr, [&](std::span<const uint8_t> piece) {
                                                          body.insert(body.end(), piece.begin(), piece.end());
                                                          return true;
                                                      }});
    if (answer) answer->body = std::move(body);
    return answer;
}

}  // namespace standin::net
