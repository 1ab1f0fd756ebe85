// The update feed: a thread that listens on the update feed's WebSocket for
// signed announcements, and for one of a newer version downloads, checks and
// unpacks the update and stages it beside the running bundle as ".new".
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "core/net/ed25519.hpp"
#include "core/net/update_state.hpp"
#include "core/platform/net_client.hpp"

namespace update {

// Where the feed lives: "wss://" + host + the path with platform and version.
std::string_view feed_host();
std::string feed_url();

struct FeedJob {
    std::filesystem::path feed_file;  // "update.feed" in the support folder
    std::filesystem::path bundle;     // the running application bundle
    SharedNetClient net;
    UpdateState state;
    // Where the "update: " lines go; standard error when empty.
    std::function<void(std::string_view line)> log;
    // Waits between connections; answering false ends the thread (tests only).
    std::function<bool(std::chrono::milliseconds)> sleep;
};

// What is kept of an accepted manifest.
struct UpdateManifest {
    std::string version;
    uint64_t issued = 0;
    std::string url;
    uint64_t size = 0;
    std::array<uint8_t, 32> sha256{};
    ed25519::Signature signature{};
};

// The thread body, with the built-in key. Returns at once when the key is
// not 64 hex digits; otherwise runs until the process ends.
void run_feed(FeedJob job);
void run_feed(FeedJob job, std::string_view public_key_hex);

// The wait after k connections in a row that delivered no message.
std::chrono::milliseconds backoff_wait(uint32_t k);

// One feed message checked against the key and read into a manifest; none for
// any failure of its signature or shape.
std::optional<UpdateManifest> read_feed_message(std::string_view message, const ed25519::PublicKey& key);

// Whether an announcement is neither a replay nor a downgrade of the one
// accepted last (none: nothing usable was stored).
bool passes_replay_check(const UpdateManifest& m, const std::optional<std::pair<std::string, uint64_t>>& stored);

// Handles one message of the feed, as the thread does.
void handle_feed_message(const FeedJob& job, const ed25519::PublicKey& key, std::string_view message);

// Fetches the archive beside the bundle, checks status, size, SHA-256 and
// signature, unpacks it and moves the application in it to the ".new" sibling.
// The download stops at the signed size; a failed one leaves no archive.
Result<void> download_and_stage(NetClient& net, const std::filesystem::path& bundle, const UpdateManifest& manifest,
                                const ed25519::PublicKey& key);

// "files"."mac"."download"."url" when it is an "https://" text.
std::optional<std::string> download_link(std::string_view manifest);

// "update.feed": a version, one blank and a decimal issue stamp.
std::optional<std::pair<std::string, uint64_t>> parse_feed_file(std::string_view text);

// The entries of a folder in the order the system lists them.
Result<std::vector<std::filesystem::path>> list_folder(const std::filesystem::path& folder);

// The first path whose file name has the extension "app".
std::optional<std::filesystem::path> first_app_bundle(std::span<const std::filesystem::path> paths);

// Removes a folder tree or a file; a missing path counts as removed.
Result<void> remove_path(const std::filesystem::path& path);

}  // namespace update
