// Linking this Mac to the user's account: the link thread, which lets the user
// confirm in the browser and stores the device token it is sent, and the
// reading and writing of that token.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/platform/net_client.hpp"

namespace device_link {

struct LinkJob {
    std::filesystem::path support_dir;
    SharedNetClient net;
};

// The link thread's body. Every failure ends it silently; success shows only
// in the stored token.
void run(LinkJob job);

// Starts `run` on a detached thread named "vorlanta-net" (the "Sign in" menu
// command does, each time it is chosen).
void start(LinkJob job);

// The stored token without white space at either end; none when the file is
// missing, not UTF-8 or blank.
std::optional<std::string> read_token(const std::filesystem::path& support_dir);

// Writes the token as the whole file, readable and writable by its owner only.
Result<void> write_token(const std::filesystem::path& path, std::string_view token);

}  // namespace device_link
