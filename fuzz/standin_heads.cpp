// The heads of server answers that the stand-in's URL session acts on: the
// WebSocket opening handshake and the Location of a redirect. A handshake is
// taken only with the accept value of its key; a redirect never leads to a
// URL with white space or control characters in it (they would end up in the
// next request line) and a token follows it only within one origin.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mac/standin/net/net.hpp"

namespace {

using standin::net::Endpoint;

bool clean(std::string_view s) {
    for (const char c : s)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // The handshake with the key of RFC 6455's example, and with another.
    const bool taken = standin::net::handshake_accepted(text, "dGhlIHNhbXBsZSBub25jZQ==");
    if (taken && text.find("s3pPLMBiTxaQ9kYGzzhZRbK+xOo=") == std::string_view::npos) __builtin_trap();
    if (taken && standin::net::handshake_accepted(text, "AQIDBAUGBwgJCgsMDQ4PEA==")) __builtin_trap();

    // The text as the Location of a redirect from two places.
    static const auto bases = [] {
        return std::array{*standin::net::endpoint_of("https://updates.example:8443/api/v1/feed?x=1", false),
                          *standin::net::endpoint_of("http://127.0.0.1/", false)};
    }();
    for (const Endpoint& base : bases) {
        const auto next = standin::net::redirect_target(base, text);
        if (!next) continue;
        if (!clean(*next)) __builtin_trap();
        const auto to = standin::net::endpoint_of(*next, false);
        if (!to) continue;
        if (!clean(to->target) || !clean(to->host_header) || to->target.empty() || to->target[0] != '/') __builtin_trap();
        if (standin::net::same_origin(base, *to) != standin::net::same_origin(*to, base)) __builtin_trap();
    }
    return 0;
}
