// The stand-in's readers of what a server sends: HTTP/1.1 responses and
// WebSocket frames. Each input is read twice, once whole and once in small
// pieces as a network may deliver it, and both readings must agree.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "mac/standin/net/net.hpp"

namespace {

using standin::net::FrameReader;

// What one reading of a response came to, compared field by field. A failed reading fills in only
// the error code, so two readings that fail must fail with the same code.
struct Outcome {
    bool ok = false;
    int64_t status = 0;
    std::vector<uint8_t> body;
    NSInteger error = 0;
    bool operator==(const Outcome&) const = default;
};

Outcome read_http(std::span<const uint8_t> bytes, size_t piece, std::string_view method) {
    size_t at = 0;
    const standin::net::ByteSource source = [&](std::span<uint8_t> into) -> standin::net::NetResult<size_t> {
        // Hands out at most one piece per call: with pieces of 3 and 8 bytes of input the calls
        // give 3, 3, 2 and then 0, which stands for the end of the stream.
        const size_t n = std::min({piece, into.size(), bytes.size() - at});
        if (n > 0) std::memcpy(into.data(), bytes.data() + at, n);
        at += n;
        return n;
    };
    const auto answer = standin::net::read_response(source, method);
    if (!answer) return Outcome{false, 0, {}, answer.error().code};
    return Outcome{true, answer->status, answer->body, 0};
}

std::vector<FrameReader::Event> read_frames(std::span<const uint8_t> bytes, size_t piece) {
    FrameReader reader;
    std::vector<FrameReader::Event> events;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        reader.feed(bytes.subspan(at, std::min(piece, bytes.size() - at)));
        // One piece may complete several events or none, so the reader is emptied before the next
        // piece goes in.
        while (auto e = reader.next()) {
            if (e->bytes.size() > FrameReader::kMaxMessage) __builtin_trap();
            events.push_back(std::move(*e));
        }
    }
    return events;
}

bool same(const std::vector<FrameReader::Event>& a, const std::vector<FrameReader::Event>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].kind != b[i].kind || a[i].text != b[i].text || a[i].bytes != b[i].bytes || a[i].code != b[i].code)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    const std::span<const uint8_t> rest(data + 1, size - 1);
    // Pieces of 1 to 13 bytes; a mode of 0x80 (128) gives 1 + 11 = 12. The other reading uses
    // rest.size() + 1, which is never zero and never cuts the input.
    const size_t piece = 1 + mode % 13;
    if (mode & 0x80) {
        if (!same(read_frames(rest, rest.size() + 1), read_frames(rest, piece))) __builtin_trap();
    } else {
        const std::string_view method = (mode & 0x40) ? "HEAD" : "GET";
        if (!(read_http(rest, rest.size() + 1, method) == read_http(rest, piece, method))) __builtin_trap();
    }
    return 0;
}
