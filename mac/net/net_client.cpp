#include "mac/net/net_client.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/base/utf8.hpp"
#include "mac/bridge/bridge.hpp"
#include "mac/net/net_block.hpp"
#include "mac/net/net_channel.hpp"
#include "mac/platform/system_tools.hpp"

extern char** environ;

namespace mac_net {

namespace {

using objc::selector;
using objc::send;

// The message type of a WebSocket text message.
constexpr NSInteger kStringMessage = 1;
constexpr NSInteger kNormalClosure = 1000;

constexpr std::string_view kClosedChannel = "the answer never came";

using RequestChannel = OneShot<Result<HttpResponse>>;
using MessageChannel = OneShot<Result<std::string>>;

// Completion handler of a data task; runs on a thread of the URL session.
void on_request_done(RequestChannel::Sender& answer, id data, id response, id error) {
    if (response != nullptr && error == nullptr) {
        const auto code = send<NSInteger>(response, selector("statusCode"));
        HttpResponse r;
        r.status = code >= 0 && code < 65536 ? static_cast<uint16_t>(code) : 0;
        r.body = objc::nsdata_to_vec(data);
        answer.send(std::move(r));
    } else {
        // A transport error wins over a response that came with it.
        answer.send(fail(error_text(error)));
    }
}

// Completion handler of a WebSocket receive.
void on_websocket_message(MessageChannel::Sender& answer, id message, id error) {
    if (error == nullptr && message != nullptr) {
        if (send<NSInteger>(message, selector("type")) == kStringMessage) {
            answer.send(objc::string_from_nsstring(send<id>(message, selector("string"))));
        } else {
            const auto bytes = objc::nsdata_to_vec(send<id>(message, selector("data")));
            answer.send(utf8::to_valid(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
        }
        return;
    }
    answer.send(fail(error_text(error)));
}

using RequestBlock = StackBlock<RequestChannel::Sender, &on_request_done, id, id, id>;
using MessageBlock = StackBlock<MessageChannel::Sender, &on_websocket_message, id, id>;

class MacWebSocket final : public WebSocket {
public:
    explicit MacWebSocket(id task) : task_(task) {}
    MacWebSocket(const MacWebSocket&) = delete;
    MacWebSocket& operator=(const MacWebSocket&) = delete;
    ~MacWebSocket() override {
        const objc::AutoreleasePool pool;
        send<void>(task_, selector("cancelWithCloseCode:reason:"), kNormalClosure, id{nullptr});
        send<void>(task_, selector("release"));
    }

    Result<std::optional<std::string>> receive() override {
        const objc::AutoreleasePool pool;
        MessageChannel channel;
        std::optional<Result<std::string>> answer;
        {
            MessageBlock handler(channel.sender());
            send<void>(task_, selector("receiveMessageWithCompletionHandler:"), handler.object());
        }
        answer = channel.wait();
        if (!answer) return fail(std::string(kClosedChannel));
        if (*answer) return std::optional<std::string>(std::move(**answer));
        // After a close the receive fails; that is the end of the stream.
        if (send<NSInteger>(task_, selector("closeCode")) != 0) return std::optional<std::string>();
        return fail(answer->error());
    }

private:
    id task_;
};

}  // namespace

id shared_session() { return send<id>(objc::class_named("NSURLSession"), selector("sharedSession")); }

std::string error_text(id error) {
    if (error == nullptr) return "no response";
    return objc::string_from_nsstring(send<id>(error, selector("localizedDescription")));
}

Result<HttpResponse> send_request(std::string_view url, std::string_view method, const std::optional<BodyPart>& body,
                                  const std::optional<std::string>& token) {
    const objc::AutoreleasePool pool;
    RequestChannel channel;
    const auto nsurl = objc::url_from_str(url);
    if (!nsurl) return fail(nsurl.error());

    const id request =
        send<id>(objc::class_named("NSMutableURLRequest"), selector("requestWithURL:"), *nsurl);
    send<void>(request, selector("setHTTPMethod:"), objc::nsstring_from_str(method));
    if (body) {
        if (!body->content_type.empty()) {
            send<void>(request, selector("setValue:forHTTPHeaderField:"), objc::nsstring_from_str(body->content_type),
                       objc::nsstring_from_str("Content-Type"));
        }
        send<void>(request, selector("setHTTPBody:"), objc::nsdata_from_bytes(body->bytes));
    }
    if (token) {
        send<void>(request, selector("setValue:forHTTPHeaderField:"),
                   objc::nsstring_from_str(fmt::format("Bearer {}", *token)),
                   objc::nsstring_from_str("Authorization"));
    }
    {
        RequestBlock handler(channel.sender());
        const id task =
            send<id>(shared_session(), selector("dataTaskWithRequest:completionHandler:"), request, handler.object());
        if (task == nullptr) return fail("no request task");
        send<void>(task, selector("resume"));
    }
    auto answer = channel.wait();
    if (!answer) return fail(std::string(kClosedChannel));
    return std::move(*answer);
}

Result<uint16_t> MacNetClient::get(std::string_view url, const std::optional<std::string>& token,
                                   const ByteSink& sink) {
    auto answer = send_request(url, "GET", std::nullopt, token);
    if (!answer) return fail(answer.error());
    if (auto written = sink(answer->body); !written) return fail(written.error());
    return answer->status;
}

Result<HttpResponse> MacNetClient::request(std::string_view method, std::string_view url,
                                           std::string_view content_type, std::span<const uint8_t> body,
                                           const std::optional<std::string>& token) {
    std::optional<BodyPart> part;
    if (!content_type.empty() || !body.empty()) part = BodyPart{content_type, body};
    return send_request(url, method, part, token);
}

Result<std::unique_ptr<WebSocket>> MacNetClient::open_websocket(std::string_view url) {
    const objc::AutoreleasePool pool;
    const id session = shared_session();
    const auto nsurl = objc::url_from_str(url);
    if (!nsurl) return fail(nsurl.error());
    const id task = send<id>(session, selector("webSocketTaskWithURL:"), *nsurl);
    if (task == nullptr) return fail("no WebSocket task");
    send<id>(task, selector("retain"));
    send<void>(task, selector("resume"));
    return std::make_unique<MacWebSocket>(task);
}

Result<void> MacNetClient::open_link(std::string_view url) {
    if (url.size() < 8 || !url.starts_with("https://")) return fail("only https links open");
    const objc::AutoreleasePool pool;
    const id workspace = send<id>(objc::class_named("NSWorkspace"), selector("sharedWorkspace"));
    const auto nsurl = objc::url_from_str(url);
    if (!nsurl) return fail(nsurl.error());
    if (send<BOOL>(workspace, selector("openURL:"), *nsurl) == NO) return fail("the browser did not open");
    return {};
}

bool MacNetClient::verify_app(const std::string& bundle_path) {
    if (run_tool("/usr/bin/codesign", {"--verify", "--deep", "--strict", bundle_path}) != 0) return false;
    return run_tool("/usr/sbin/spctl", {"--assess", "--type", "execute", bundle_path}) == 0;
}

Result<void> MacNetClient::unpack_archive(const std::string& archive_path, const std::string& destination) {
    if (run_tool("/usr/bin/ditto", {"-x", "-k", archive_path, destination}) != 0) {
        return fail("the update archive could not be unpacked");
    }
    return {};
}

SharedNetClient make_client() { return std::make_shared<MacNetClient>(); }

std::optional<int> run_tool(std::string_view path, const std::vector<std::string>& args) {
    std::vector<std::string> command = platform::system_tool_command(path, args);
    if (command.empty()) return std::nullopt;
    std::vector<char*> argv;
    for (std::string& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const bool searched = command[0].find('/') == std::string::npos;
    const int started = searched ? posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ)
                                 : posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (started != 0) return std::nullopt;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace mac_net

#if defined(__APPLE__)
namespace platform {

std::vector<std::string> system_tool_command(std::string_view path, const std::vector<std::string>& args) {
    std::vector<std::string> command{std::string(path)};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

}  // namespace platform
#endif
