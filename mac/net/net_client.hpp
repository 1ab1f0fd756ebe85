// The network client of the macOS shell: HTTP data tasks and WebSocket tasks
// on the system's shared URL session, links opened by NSWorkspace, and the
// system tools that check code signatures and unpack archives.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/platform/net_client.hpp"
#include "mac/platform/objc.hpp"

namespace mac_net {

class MacNetClient final : public NetClient {
public:
    Result<uint16_t> get(std::string_view url, const std::optional<std::string>& token, uint64_t limit,
                         const ByteSink& sink) override;
    Result<HttpResponse> request(std::string_view method, std::string_view url, std::string_view content_type,
                                 const RequestBody& body, const std::optional<std::string>& token) override;
    Result<std::unique_ptr<WebSocket>> open_websocket(std::string_view url) override;
    Result<void> open_link(std::string_view url) override;
    bool verify_app(const std::string& bundle_path) override;
    Result<void> unpack_archive(const std::string& archive_path, const std::string& destination) override;
};

// A new handle to the client (it has no state; Platform::network makes one per call).
SharedNetClient make_client();

struct BodyPart {
    std::string_view content_type;
    const RequestBody& body;
};

// One HTTP request on a session of its own, waited for: the status. The body
// of the answer goes to the sink as it arrives, or into `collected` when there
// is no sink; an answer that announces or brings more than `limit` bytes is
// cancelled at once and fails with too_large_text.
Result<uint16_t> send_request(std::string_view url, std::string_view method, const std::optional<BodyPart>& body,
                              const std::optional<std::string>& token, uint64_t limit, const ByteSink* sink,
                              std::vector<uint8_t>* collected);

// [NSURLSession sharedSession], which the WebSocket tasks use.
id shared_session();

// An NSError's localizedDescription, or "no response" for nil.
std::string error_text(id error);

// Runs a system tool with the program's standard input, output and error and
// waits for it: its exit code, -1 when it did not exit normally, none when it
// could not be started.
std::optional<int> run_tool(std::string_view path, const std::vector<std::string>& args);

}  // namespace mac_net
