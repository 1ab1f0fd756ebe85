// Turning one library file into a public link: the upload worker, the content
// types the service takes, and the web service's address.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/net/json.hpp"
#include "core/net/share_result.hpp"
#include "core/platform/net_client.hpp"

namespace share {

// The web service's host, a build setting (cmake -DVORLANTA_SERVICE_HOST=...).
std::string_view service_host();
// "https://" + host + "/api"; device linking talks to the same service.
std::string api_base();

// What one share worker is given; it owns the job until it ends.
struct ShareJob {
    std::string file_path;
    std::string token;
    std::optional<std::string> poster_path;  // a video's thumbnail picture
    SharedNetClient net;
    ShareResults results;
    SharesInFlight in_flight;
};

// The worker body: uploads the file (and a video's poster), then appends
// exactly one ShareResult and counts itself out of the in-flight counter.
void upload(ShareJob job);

// The outcome of one share as the user sees it, without the bookkeeping.
ShareResult upload_file(const ShareJob& job);

// The content type of a file from its first bytes; none for anything that is
// not PNG, JPEG, GIF, WebP or MP4.
std::optional<std::string_view> sniff_mime(std::span<const uint8_t> bytes);

// The type itself when it may be a poster ("image/png", "image/jpeg").
std::optional<std::string_view> poster_type(std::optional<std::string_view> type);

// The first "id" member of an answer object when it is a string.
std::optional<std::string> response_id(const JsonValue& answer);

// 1 to 64 bytes of ASCII letters, digits, "-" and "_": safe as a path segment.
bool is_valid_id(std::string_view id);

// The answer body as UTF-8 (bad sequences replaced) parsed as JSON.
Result<JsonValue> parse_answer(std::span<const uint8_t> body);

}  // namespace share
