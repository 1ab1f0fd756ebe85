#include "core/net/update_feed.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/base/file_io.hpp"
#include "core/base/hex.hpp"
#include "core/base/path_probe.hpp"
#include "core/base/text.hpp"
#include "core/net/json.hpp"
#include "core/net/sha2.hpp"
#include "core/net/update_config.hpp"
#include "core/net/update_install.hpp"

#ifndef VORLANTA_UPDATE_FEED_HOST
#define VORLANTA_UPDATE_FEED_HOST "updates.vorlanta.app"
#endif

namespace fs = std::filesystem;

namespace update {

namespace {

constexpr std::string_view platform_word = "mac";

std::string errno_text(std::string_view what, const fs::path& path) {
    return fmt::format("{} {} failed: {}", what, path.string(), std::strerror(errno));
}

void log_line(const FeedJob& job, std::string_view line) {
    if (job.log) {
        job.log(line);
    } else {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    }
}

// A non-empty object member of an object, or none.
const JsonValue* object_member(const JsonValue& parent, std::string_view key) {
    const JsonValue* v = parent.get(key);
    return v && v->kind == JsonKind::Object && !v->members.empty() ? v : nullptr;
}

const std::string* string_member(const JsonValue& parent, std::string_view key) {
    const JsonValue* v = parent.get(key);
    return v && v->kind == JsonKind::String ? &v->text : nullptr;
}

std::optional<uint64_t> u64_member(const JsonValue& parent, std::string_view key) {
    const JsonValue* v = parent.get(key);
    return v ? v->as_u64() : std::nullopt;
}

bool is_https(std::string_view url) { return url.size() >= 8 && url.starts_with("https://"); }

// The UpdateState lock, when there is a state to lock: the feed thread's file
// work on the siblings is ordered against a swap by the idle installer.
std::unique_lock<std::mutex> lock_state(const UpdateState& state) {
    return state ? std::unique_lock(state->mutex) : std::unique_lock<std::mutex>();
}

// Writes the download, piece by piece, into a file created with permissions 0666 before
// the file-creation mask. A link planted at its name is refused, never written through.
class DownloadFile {
public:
    explicit DownloadFile(const fs::path& path)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666)) {}
    ~DownloadFile() { close(); }
    bool is_open() const { return fd_ >= 0; }
    Result<void> write_all(std::span<const uint8_t> bytes, const fs::path& path) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return fail(errno_text("write", path));
            done += static_cast<size_t>(n);
        }
        return {};
    }
    bool close() {
        if (fd_ < 0) return true;
        const bool ok = ::close(fd_) == 0;
        fd_ = -1;
        return ok;
    }

private:
    int fd_;
};

// Only the feed thread makes ".download" and ".unpack", so they are removed
// without the install lock; ".unpack" also takes old stages out of the way.
Result<void> clear_scratch(const fs::path& bundle) {
    for (const char* suffix : {".download", ".unpack"})
        if (const fs::path p = sibling_path(bundle, suffix); path_probe::exists_no_follow(p))
            if (auto r = remove_path(p); !r) return r;
    return {};
}

// The staging itself. With a state, the old ".new" is moved aside and the
// new one put in place (with `on_staged`, which records the stage) under its
// lock, so an install never sees a half-made stage. Removing an old tree may
// take long: that happens outside the lock, which the install step on the
// main thread waits for.
Result<void> stage(NetClient& net, const fs::path& bundle, const UpdateManifest& m, const ed25519::PublicKey& key,
                   const UpdateState& state, const std::function<void()>& on_staged) {
    const fs::path download = sibling_path(bundle, ".download");
    const fs::path fresh = sibling_path(bundle, ".new");
    const fs::path unpack = sibling_path(bundle, ".unpack");
    if (auto r = clear_scratch(bundle); !r) return r;
    {
        const auto guard = lock_state(state);
        if (path_probe::exists_no_follow(fresh))
            if (auto r = file_io::rename_path(fresh, unpack); !r) return r;
    }
    if (auto r = clear_scratch(bundle); !r) return r;

    // The archive is written, hashed and checked as it arrives, and never
    // held whole; the download stops as soon as it passes the signed size.
    // Whatever goes wrong, no partial archive stays behind.
    const auto drop_download = [&] {
        std::error_code ec;
        fs::remove(download, ec);
    };
    uint16_t status = 0;
    uint64_t length = 0;
    Sha256 sha;
    ed25519::Verifier signature(key, m.signature);
    {
        DownloadFile file(download);
        if (!file.is_open()) return fail(errno_text("create", download));
        const auto got = net.get(m.url, std::nullopt, m.size, [&](std::span<const uint8_t> bytes) -> Result<void> {
            length += bytes.size();
            sha.update(bytes);
            signature.update(bytes);
            return file.write_all(bytes, download);
        });
        if (!got) {
            file.close();
            drop_download();
            return fail(got.error());
        }
        if (!file.close()) {
            drop_download();
            return fail(errno_text("close", download));
        }
        status = *got;
    }

    // The checks in their order: status, length, digest, signature.
    bool good = status == 200 && length == m.size;
    good = good && sha.finish() == m.sha256;
    good = good && signature.finish();
    if (!good) {
        drop_download();
        return fail(fmt::format("update file failed its checks (status {})", status));
    }

    if (::mkdir(unpack.c_str(), 0777) != 0) return fail(errno_text("create folder", unpack));
    const auto unpacked = net.unpack_archive(download.string(), unpack.string());
    {
        std::error_code ec;
        fs::remove(download, ec);
    }
    if (!unpacked) return fail(unpacked.error());

    const auto entries = list_folder(unpack);
    if (!entries) return fail(entries.error());
    const auto app = first_app_bundle(*entries);
    // A bundle that is a symbolic link would stage whatever it points at,
    // outside the folder the archive was unpacked into.
    std::error_code ec;
    if (!app || fs::symlink_status(*app, ec).type() == fs::file_type::symlink) return fail("no app in the update");
    if (!net.verify_app(app->string())) return fail("update app is not signed by us");

    const auto guard = lock_state(state);
    if (auto r = file_io::rename_path(*app, fresh); !r) return r;
    if (auto r = remove_path(unpack); !r) return r;
    if (on_staged) on_staged();
    return {};
}

}  // namespace

std::string_view feed_host() { return VORLANTA_UPDATE_FEED_HOST; }

std::string feed_url() {
    return fmt::format("wss://{}/api/updates/ws?platform={}&version={}", feed_host(), platform_word,
                       running_version);
}

std::chrono::milliseconds backoff_wait(uint32_t k) {
    const uint64_t ms = uint64_t{1000} << std::min<uint32_t>(k, 9);
    return std::chrono::milliseconds(std::min<uint64_t>(ms, 300000));
}

void run_feed(FeedJob job) { run_feed(std::move(job), public_key_hex); }

void run_feed(FeedJob job, std::string_view public_key_hex) {
    const auto key = hex::to_bytes32(public_key_hex);
    if (!key || !job.net) return;
    const std::string url = feed_url();
    uint32_t k = 0;
    for (;;) {
        auto socket = job.net->open_websocket(url);
        if (!socket) {
            log_line(job, fmt::format("update: connect failed: {}", socket.error()));
        } else {
            bool delivered = false;
            for (;;) {
                const auto message = (*socket)->receive();
                if (!message || !*message) break;
                delivered = true;
                handle_feed_message(job, *key, **message);
            }
            socket->reset();  // closes the connection
            if (delivered) k = 0;
        }
        const auto wait = backoff_wait(k);
        if (job.sleep) {
            if (!job.sleep(wait)) return;
        } else {
            std::this_thread::sleep_for(wait);
        }
        if (k < UINT32_MAX) ++k;
    }
}

std::optional<UpdateManifest> read_feed_message(std::string_view message, const ed25519::PublicKey& key) {
    const size_t lf = message.find('\n');
    if (lf == std::string_view::npos) return std::nullopt;
    std::string_view line = message.substr(0, lf);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto signature = hex::to_bytes64(line);
    if (!signature) return std::nullopt;
    const std::string_view manifest = message.substr(lf + 1);
    if (!ed25519::verify(key, manifest, *signature)) return std::nullopt;

    const auto doc = json::parse(manifest);
    if (!doc || doc->kind != JsonKind::Object || doc->members.empty()) return std::nullopt;
    UpdateManifest m;
    const std::string* version = string_member(*doc, "version");
    const auto issued = u64_member(*doc, "issued");
    if (!version || !issued) return std::nullopt;
    m.version = *version;
    m.issued = *issued;

    const JsonValue* files = object_member(*doc, "files");
    const JsonValue* mine = files ? object_member(*files, platform_word) : nullptr;
    const JsonValue* update = mine ? object_member(*mine, "update") : nullptr;
    if (!update) return std::nullopt;
    const std::string* url = string_member(*update, "url");
    const auto size = u64_member(*update, "size");
    const std::string* sha = string_member(*update, "sha256");
    const std::string* sig = string_member(*update, "sig");
    if (!url || !is_https(*url) || !size || !sha || !sig) return std::nullopt;
    const auto digest = hex::to_bytes32(*sha);
    const auto archive_signature = hex::to_bytes64(*sig);
    if (!digest || !archive_signature) return std::nullopt;
    m.url = *url;
    m.size = *size;
    m.sha256 = *digest;
    m.signature = *archive_signature;
    return m;
}

bool passes_replay_check(const UpdateManifest& m, const std::optional<std::pair<std::string, uint64_t>>& stored) {
    if (!stored) return true;
    const auto& [stored_version, stored_issued] = *stored;
    if (m.issued > stored_issued) return compare_versions(m.version, stored_version) >= 0;
    return m.issued == stored_issued && m.version == stored_version;
}

void handle_feed_message(const FeedJob& job, const ed25519::PublicKey& key, std::string_view message) {
    const auto manifest = read_feed_message(message, key);
    if (!manifest) {
        log_line(job, "update: feed message failed its signature or shape");
        return;
    }
    const auto stored = file_io::read_text(job.feed_file);
    if (!passes_replay_check(*manifest, stored ? parse_feed_file(*stored) : std::nullopt)) return;
    if (compare_versions(manifest->version, running_version) <= 0) return;

    (void)file_io::write_atomic(job.feed_file, fmt::format("{} {}", manifest->version, manifest->issued));

    if (job.state) {
        std::lock_guard lock(job.state->mutex);
        if (job.state->version == manifest->version) return;
    }
    if (!job.net) return;

    const fs::path staged_file = job.feed_file.parent_path() / "update.staged";
    NetClient& net = *job.net;
    // This version may be staged already (by an earlier run). The signature
    // check takes seconds, so it runs outside the lock, which an install on
    // the main thread would wait for; the stage is looked at again under the
    // lock and taken only when it is still the one that was checked.
    std::optional<StageMark> mark;
    // A stage dropped under the lock is moved to the scratch name, which must be free.
    (void)clear_scratch(job.bundle);
    {
        const auto guard = lock_state(job.state);
        mark = read_stage(job.bundle, staged_file);
    }
    if (mark && mark->version == manifest->version) {
        const bool verified = net.verify_app(sibling_path(job.bundle, ".new").string());
        const auto guard = lock_state(job.state);
        if (read_stage(job.bundle, staged_file) == mark) {
            if (verified) {
                if (job.state) job.state->version = manifest->version;
                return;
            }
            drop_stage(job.bundle, staged_file);
        }
    }

    // Recorded while the ".new" sibling is put in place, under the same lock.
    const auto record = [&] {
        (void)file_io::write_atomic(staged_file, fmt::format("{} {} {} {}", manifest->version, manifest->issued,
                                                             hex::lower(manifest->sha256), hex::lower(manifest->signature)));
        if (job.state) job.state->version = manifest->version;
    };
    const auto staged = stage(net, job.bundle, *manifest, key, job.state, record);
    if (!staged) {
        log_line(job, fmt::format("update: {} not staged: {}", manifest->version, staged.error()));
        return;
    }
    log_line(job, fmt::format("update: {} staged", manifest->version));
}

Result<void> download_and_stage(NetClient& net, const fs::path& bundle, const UpdateManifest& manifest,
                                const ed25519::PublicKey& key) {
    return stage(net, bundle, manifest, key, nullptr, nullptr);
}

std::optional<std::string> download_link(std::string_view manifest) {
    const auto doc = json::parse(manifest);
    if (!doc) return std::nullopt;
    const JsonValue* files = doc->get("files");
    const JsonValue* mine = files ? files->get(platform_word) : nullptr;
    const JsonValue* download = mine ? mine->get("download") : nullptr;
    const std::string* url = download ? string_member(*download, "url") : nullptr;
    if (!url || !is_https(*url)) return std::nullopt;
    return *url;
}

std::optional<std::pair<std::string, uint64_t>> parse_feed_file(std::string_view content) {
    const std::string_view trimmed = text::trim(content);
    const size_t blank = trimmed.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    const auto issued = text::parse_unsigned<uint64_t>(trimmed.substr(blank + 1));
    if (!issued) return std::nullopt;
    return std::pair{std::string(trimmed.substr(0, blank)), *issued};
}

Result<std::vector<fs::path>> list_folder(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return fail(fmt::format("list {} failed: {}", folder.string(), ec.message()));
    std::vector<fs::path> entries;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        entries.push_back(it->path());
    }
    return entries;
}

std::optional<fs::path> first_app_bundle(std::span<const fs::path> paths) {
    for (const fs::path& p : paths) {
        const std::string name = p.filename().string();
        const size_t dot = name.rfind('.');
        if (dot != std::string::npos && dot != 0 && name.compare(dot + 1, std::string::npos, "app") == 0) return p;
    }
    return std::nullopt;
}

Result<void> remove_path(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) return fail(fmt::format("remove {} failed: {}", path.string(), ec.message()));
    return {};
}

}  // namespace update
