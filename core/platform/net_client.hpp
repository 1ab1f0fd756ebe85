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

// Where NetClient::get writes a downloaded body, in one call.
using ByteSink = std::function<Result<void>(std::span<const uint8_t> bytes)>;

class NetClient {
public:
    virtual ~NetClient() = default;

    // Slot 1: a GET without a body; the body goes to the sink, the status back.
    virtual Result<uint16_t> get(std::string_view url, const std::optional<std::string>& token,
                                 const ByteSink& sink) = 0;
    // Slot 2: method "GET", "POST" or "PUT"; no body and no Content-Type when both
    // are empty; a token is sent as "Authorization: Bearer {}".
    virtual Result<HttpResponse> request(std::string_view method, std::string_view url,
                                         std::string_view content_type, std::span<const uint8_t> body,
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
