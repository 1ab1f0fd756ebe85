/*
 * Sends one local file to the web service over HTTPS and turns the answer into a link or a message
 * for the user. The file's first bytes decide its content type before the network is touched, and
 * the body is then sent from the path. An MP4 that gets a link has its poster sent as a second
 * request, under the id from the first answer. The outcome goes into a mutex-guarded list shared
 * with the reader, and only then does the in-flight count drop.
 */
#include "core/net/share.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base/utf8.hpp"

#ifndef VORLANTA_SERVICE_HOST
#define VORLANTA_SERVICE_HOST "api.vorlanta.app"
#endif

namespace share {

namespace {

// sniff_mime looks at no more than these.
constexpr size_t kSniffBytes = 12;

// The length is checked first, so a file shorter than the signature simply does not match and
// nothing is read past its end.
bool starts_with_at(std::span<const uint8_t> bytes, size_t at, std::string_view what) {
    if (bytes.size() < at + what.size()) return false;
    for (size_t i = 0; i < what.size(); ++i)
        if (bytes[at + i] != static_cast<uint8_t>(what[i])) return false;
    return true;
}

ShareResult failed(std::string text) { return ShareResult{1, std::move(text)}; }

// The first bytes of a regular file, enough to tell its type; none when it
// cannot be opened or read. The rest is sent from the file as it is read, so
// a recording of gigabytes is never held in memory.
std::optional<std::vector<uint8_t>> read_head(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // Stays none for a folder or other non-regular file. An empty regular file gives an empty
    // vector instead, which matches no type later.
    std::optional<std::vector<uint8_t>> head;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::vector<uint8_t> bytes(kSniffBytes);
        size_t got = 0;
        // A read may return fewer bytes than asked for, so it is repeated until the buffer is
        // full. A signal only causes a retry; end of file or another error ends the loop with the
        // bytes got so far.
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        bytes.resize(got);
        head = std::move(bytes);
    }
    ::close(fd);
    return head;
}

// Sends a video's poster once its share has a link. Whatever happens to it,
// the share itself has succeeded, so every failure here is silent.
void send_poster(const ShareJob& job, const JsonValue& answer) {
    if (!job.poster_path) return;
    const auto id = response_id(answer);
    // The id comes from the service and becomes part of the request path, so it is checked before
    // the URL is built.
    if (!id || !is_valid_id(*id)) return;
    const auto poster = read_head(*job.poster_path);
    if (!poster) return;
    const auto type = poster_type(sniff_mime(*poster));
    if (!type) return;
    (void)job.net->request("PUT", fmt::format("{}/share/{}/poster", api_base(), *id), *type,
                           RequestBody::of_file(*job.poster_path), job.token);
}

}  // namespace

std::string_view service_host() { return VORLANTA_SERVICE_HOST; }

std::string api_base() { return fmt::format("https://{}/api", service_host()); }

std::optional<std::string_view> sniff_mime(std::span<const uint8_t> bytes) {
    if (starts_with_at(bytes, 0, "\x89PNG")) return "image/png";
    if (starts_with_at(bytes, 0, "\xFF\xD8\xFF")) return "image/jpeg";
    if (starts_with_at(bytes, 0, "GIF8")) return "image/gif";
    // RIFF is a container for several formats. Bytes 4 to 7 hold a length, so the format name is
    // at 8 to 11, which needs all 12 sniffed bytes.
    if (starts_with_at(bytes, 0, "RIFF") && starts_with_at(bytes, 8, "WEBP")) return "image/webp";
    // The first four bytes are the box length, which varies, so the match starts at offset 4.
    if (starts_with_at(bytes, 4, "ftyp")) return "video/mp4";
    return std::nullopt;
}

std::optional<std::string_view> poster_type(std::optional<std::string_view> type) {
    if (type && (*type == "image/png" || *type == "image/jpeg")) return type;
    return std::nullopt;
}

std::optional<std::string> response_id(const JsonValue& answer) {
    const JsonValue* id = answer.get("id");
    if (!id || id->kind != JsonKind::String) return std::nullopt;
    return id->text;
}

// Characters such as "/", ".", "%" and "?" are refused, so an id cannot add a path segment or
// start a query.
bool is_valid_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    for (const char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_';
        if (!ok) return false;
    }
    return true;
}

Result<JsonValue> parse_answer(std::span<const uint8_t> body) {
    const std::string text =
        utf8::to_valid(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    return json::parse(text);
}

ShareResult upload_file(const ShareJob& job) {
    const auto head = read_head(job.file_path);
    if (!head) return failed("The file could not be opened");
    const auto type = sniff_mime(*head);
    if (!type) return failed("This kind of file cannot be shared");
    if (!job.net) return failed("Could not reach Vorlanta. Try again?");

    const auto answer = job.net->request("PUT", fmt::format("{}/share", api_base()), *type,
                                         RequestBody::of_file(job.file_path), job.token);
    if (!answer) return failed("Could not reach Vorlanta. Try again?");

    // The body is parsed whatever the status, but the link is used only for 200. A body that does
    // not parse just leaves the link empty.
    const auto parsed = parse_answer(answer->body);
    std::optional<std::string> link;
    if (parsed)
        if (const JsonValue* url = parsed->get("url"); url && url->kind == JsonKind::String) link = url->text;

    switch (answer->status) {
    case 200:
        if (link && link->size() >= 8 && link->starts_with("https://")) {
            // A link exists only when the body parsed, so parsed can be dereferenced here. The
            // result waits until the poster request has ended.
            if (*type == "video/mp4") send_poster(job, *parsed);
            return ShareResult{0, std::move(*link)};
        }
        // A 200 without an https link gets the general message below.
        break;
    case 401:
        return failed("Sign in to share");
    case 413:
        return failed("This file is too big to share");
    case 429:
        return failed("Too many shares today. Try again tomorrow");
    default:
        break;
    }
    return failed("The link could not be made. Try again?");
}

void upload(ShareJob job) {
    // Runs before the lock is taken, so a slow transfer never keeps the reader waiting on the
    // mutex.
    ShareResult result = upload_file(job);
    if (job.results) {
        std::lock_guard lock(job.results->mutex);
        job.results->results.push_back(std::move(result));
    }
    // Counted out only after the result is in the list, so that a reader who
    // sees the count drop finds the result.
    if (job.in_flight) job.in_flight->fetch_sub(1, std::memory_order_acq_rel);
}

}  // namespace share
