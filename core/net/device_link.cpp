/*
 * Links this Mac to an account: `run` asks the share API to start a link, opens the returned page
 * in the browser, then waits on a websocket for a "linked" message and stores the token it
 * carries. `start` moves that work to its own thread. The token reaches disk through
 * `write_token`, and `read_token` trims what it finds there.
 */
#include "core/net/device_link.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>

#include <fmt/format.h>

#include "core/base/file_io.hpp"
#include "core/base/text.hpp"
#include "core/net/json.hpp"
#include "core/net/share.hpp"
#include "core/platform/process.hpp"

namespace fs = std::filesystem;

namespace device_link {

namespace {

constexpr std::string_view platform_word = "mac";

// A member of another kind counts as missing, so callers have one pointer to test.
const std::string* string_member(const JsonValue& object, std::string_view key) {
    const JsonValue* v = object.get(key);
    return v && v->kind == JsonKind::String ? &v->text : nullptr;
}

bool is_link_message(const JsonValue& message) {
    if (message.kind != JsonKind::Object || message.members.empty()) return false;
    const std::string* type = string_member(message, "type");
    return type && *type == "linked";
}

}  // namespace

void run(LinkJob job) {
    if (!job.net) return;
    const std::string body = fmt::format(R"({{"name":"Vorlanta","platform":"{}"}})", platform_word);
    const auto answer =
        job.net->request("POST", fmt::format("{}/link/start", share::api_base()), "application/json",
                         std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size()), std::nullopt);
    if (!answer) return;
    const auto start = share::parse_answer(answer->body);
    // The body is parsed before the status is looked at, but only a 200 with a non-empty object
    // goes on.
    if (!start || answer->status != 200 || start->kind != JsonKind::Object || start->members.empty()) return;
    const std::string* page = string_member(*start, "url");
    const std::string* socket_url = string_member(*start, "ws");
    // Both addresses are needed before anything opens, so an incomplete answer brings up no
    // browser page.
    if (!page || !socket_url) return;

    if (!job.net->open_link(*page)) return;
    auto socket = job.net->open_websocket(*socket_url);
    if (!socket) return;

    // The socket is dropped (closed with code 1000) on every way out.
    const std::unique_ptr<WebSocket> connection = std::move(*socket);
    for (;;) {
        const auto message = connection->receive();
        // A failed receive, or one without a message, ends the wait; nothing reconnects, so
        // another try takes a new `start`.
        if (!message || !*message) return;
        const auto parsed = json::parse(**message);
        // Unreadable or unrelated messages are skipped and the socket stays open. A "linked"
        // message ends the loop, with a token or without one.
        if (!parsed || !is_link_message(*parsed)) continue;
        const std::string* token = string_member(*parsed, "device_token");
        if (!token) return;
        std::error_code ec;
        // The token file is created inside this folder, so the folder has to come first.
        fs::create_directories(job.support_dir, ec);
        (void)write_token(job.support_dir / "device_token", *token);
        return;
    }
}

void start(LinkJob job) {
    (void)process::start_named_thread("vorlanta-net", [job = std::move(job)] { run(job); });
}

std::optional<std::string> read_token(const fs::path& support_dir) {
    const auto content = file_io::read_text(support_dir / "device_token");
    if (!content || !text::is_valid_utf8(*content)) return std::nullopt;
    // Trimming lets a file that ends in a line feed give the same token.
    const std::string_view token = text::trim(*content);
    if (token.empty()) return std::nullopt;
    return std::string(token);
}

Result<void> write_token(const fs::path& path, std::string_view token) {
    // Owner-only from the start, since the token is a secret; a failed write
    // leaves the previous token whole.
    auto file = file_io::AtomicFile::create(path, 0600);
    if (!file) return fail(std::move(file.error()));
    if (auto wrote = file->write(token); !wrote) return wrote;
    return file->commit();
}

}  // namespace device_link
