// The core's door to the network and to the system tools that check and unpack
// updates. Every operation blocks its caller; clones of the shared handle may be
// used from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"

struct HttpResponse {
    std::vector<uint8_t> body;
    uint16_t status = 0;  // 0 when the server's code does not fit in 16 bits
};

// An open WebSocket connection; dropping it closes the connection (code 1000).
class WebSocket {
public:
    virtual ~WebSocket() = default;
    // The next message, or nothing at the end of the stream, or an error text.
    virtual Result<std::optional<std::string>> receive() = 0;
};

// Where NetClient::get writes a downloaded body, piece by piece as it
// arrives; an error stops the download there.
using ByteSink = std::function<Result<void>(std::span<const uint8_t> bytes)>;

// What a request sends: bytes in memory, or the content of a file, which goes
// out piece by piece as it is read, so that a large upload is never held whole.
struct RequestBody {
    RequestBody() = default;
    RequestBody(std::span<const uint8_t> in_memory) : bytes(in_memory) {}  // NOLINT: spans pass as bodies
    static RequestBody of_file(std::string path) {
        RequestBody b;
        b.file_path = std::move(path);
        return b;
    }
    bool empty() const { return !file_path && bytes.empty(); }

    std::span<const uint8_t> bytes;
    std::optional<std::string> file_path;
};

// The largest answer NetClient::request takes: answers are small JSON
// documents, and nobody should make the client hold more than this.
inline constexpr uint64_t kMaxAnswerBytes = uint64_t{4} << 20;

// The error of a body that would pass its limit.
inline std::string too_large_text(uint64_t limit) {
    return "the answer is larger than " + std::to_string(limit) + " bytes";
}

class NetClient {
public:
    virtual ~NetClient() = default;

    // Slot 1: a GET without a body; the body goes to the sink as it arrives,
    // the status back. A body that would pass `limit` bytes stops the download
    // at once (the rest is never read) and fails with too_large_text.
    virtual Result<uint16_t> get(std::string_view url, const std::optional<std::string>& token, uint64_t limit,
                                 const ByteSink& sink) = 0;
    // Slot 2: method "GET", "POST" or "PUT"; no body and no Content-Type when both
    // are empty; a token is sent as "Authorization: Bearer {}". An answer of
    // more than kMaxAnswerBytes fails with too_large_text.
    virtual Result<HttpResponse> request(std::string_view method, std::string_view url,
                                         std::string_view content_type, const RequestBody& body,
                                         const std::optional<std::string>& token) = 0;
    // Slot 3.
    virtual Result<std::unique_ptr<WebSocket>> open_websocket(std::string_view url) = 0;
    // Slot 4: "https://" links only.
    virtual Result<void> open_link(std::string_view url) = 0;
    // Slot 5: whether the bundle is an application signed with our identity.
    virtual bool verify_app(const std::string& bundle_path) = 0;
    // Slot 6: unpacks a zip archive into a folder.
    virtual Result<void> unpack_archive(const std::string& archive_path, const std::string& destination) = 0;
};

using SharedNetClient = std::shared_ptr<NetClient>;
