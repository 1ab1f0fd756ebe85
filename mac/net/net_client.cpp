/*
 * Turns the system's callback-driven network objects into calls that block until an answer is
 * there. send_request registers a Transfer under a fresh delegate object, starts the task and
 * waits on the Transfer's channel; on_data passes the body on as it arrives, and on_complete sends
 * the status or error that ends the wait. The delegate map and its mutex are the state these
 * share. WebSocket tasks run on the shared session instead, and each receive waits on a channel of
 * its own. Signature checks and unpacking are left to system tools run as child processes.
 */
#include "mac/net/net_client.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <unordered_map>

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

using MessageChannel = OneShot<Result<std::string>>;

// Completion handler of a WebSocket receive.
void on_websocket_message(MessageChannel::Sender& answer, id message, id error) {
    if (error == nullptr && message != nullptr) {
        if (send<NSInteger>(message, selector("type")) == kStringMessage) {
            answer.send(objc::string_from_nsstring(send<id>(message, selector("string"))));
        } else {
            // A binary message is handed on as text too, made valid UTF-8 first, so the receiver
            // deals with one type only.
            const auto bytes = objc::nsdata_to_vec(send<id>(message, selector("data")));
            answer.send(utf8::to_valid(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
        }
        return;
    }
    // With neither a message nor an error, this reports "no response".
    answer.send(fail(error_text(error)));
}

using MessageBlock = StackBlock<MessageChannel::Sender, &on_websocket_message, id, id>;

// One request in flight: what its session's delegate is told goes here. The
// body goes to the caller's sink, or into `body` when there is none, and
// never past `limit`: the task is cancelled as soon as an answer announces or
// brings more, so the rest is never read.
struct Transfer {
    uint64_t limit = 0;
    const ByteSink* sink = nullptr;
    std::vector<uint8_t> body;
    uint64_t received = 0;
    bool length_checked = false;
    std::optional<std::string> refused;  // why we cancelled the task
    OneShot<Result<uint16_t>> done;
    // Built from `done`, so it must stay declared after it. The map holds this object's address,
    // so a Transfer must not move while its request runs.
    OneShot<Result<uint16_t>>::Sender answer = done.sender();
};

// The delegate objects of the transfers in flight. A delegate is told only
// what its own session does, on one of the session's threads at a time.
std::mutex transfers_mutex;
std::unordered_map<id, Transfer*>& transfers() {
    static auto* const all = new std::unordered_map<id, Transfer*>;
    return *all;
}

// Null once send_request has erased the entry; the callbacks then do nothing. The lock covers the
// lookup alone, so the pointer is good only because send_request keeps the Transfer until
// on_complete has answered.
Transfer* transfer_of(id delegate) {
    const std::lock_guard lock(transfers_mutex);
    const auto it = transfers().find(delegate);
    return it == transfers().end() ? nullptr : it->second;
}

// The cancelled task still completes, with an error of its own. on_complete looks at `refused`
// first, so the caller gets this reason and not the cancellation.
void refuse(Transfer& t, id task, std::string why) {
    t.refused = std::move(why);
    send<void>(task, selector("cancel"));
}

void on_data(id self, SEL, id, id task, id data) {
    Transfer* t = transfer_of(self);
    if (t == nullptr || t->refused) return;
    // Checked once, on the first piece. An unknown length is announced as -1 and passes here; the
    // running count below then enforces the limit.
    if (!t->length_checked) {
        t->length_checked = true;
        // Asked for as int64_t, the type the length has wherever it is answered
        // (long long on a Mac); another type of the same width is a call through
        // a mismatched pointer.
        const auto announced = send<int64_t>(send<id>(task, selector("response")), selector("expectedContentLength"));
        if (announced > 0 && static_cast<unsigned long long>(announced) > t->limit)
            return refuse(*t, task, too_large_text(t->limit));
    }
    const auto n = send<NSUInteger>(data, selector("length"));
    const auto* p = static_cast<const uint8_t*>(send<const void*>(data, selector("bytes")));
    if (n == 0 || p == nullptr) return;
    // `received` never exceeds `limit`, so the subtraction cannot wrap, whereas adding n to
    // `received` could. With a limit of 100 and 90 received, a piece of 10 passes; one of 11 is
    // refused whole, and none of it reaches the sink.
    if (n > t->limit - t->received) return refuse(*t, task, too_large_text(t->limit));
    t->received += n;
    const std::span<const uint8_t> piece(p, n);
    if (t->sink == nullptr) {
        t->body.insert(t->body.end(), piece.begin(), piece.end());
    } else if (auto written = (*t->sink)(piece); !written) {
        refuse(*t, task, written.error());
    }
}

void on_complete(id self, SEL, id, id task, id error) {
    Transfer* t = transfer_of(self);
    if (t == nullptr) return;
    const auto& sender = t->answer;
    if (t->refused) return sender.send(fail(*t->refused));
    const id response = send<id>(task, selector("response"));
    // A transport error wins over a response that came with it.
    if (error != nullptr || response == nullptr) return sender.send(fail(error_text(error)));
    // Any HTTP status counts as an answer: a 404 is a success holding 404. A code that does not
    // fit 16 bits becomes 0.
    const auto code = send<NSInteger>(response, selector("statusCode"));
    sender.send(code >= 0 && code < 65536 ? static_cast<uint16_t>(code) : uint16_t{0});
}

// The caller owns the object returned and must release it. The class is registered on the first
// call only; "v@:@@@" stands for a void result, self, the selector and three objects, and has to
// match the handlers' parameters.
id new_delegate() {
    static const Class cls = [] {
        const std::array methods = {
            objc::method<"v@:@@@">("URLSession:dataTask:didReceiveData:", &on_data),
            objc::method<"v@:@@@">("URLSession:task:didCompleteWithError:", &on_complete),
        };
        return objc::define_class("VorlantaTransfer", "NSObject", methods);
    }();
    return send<id>(send<id>(objc::as_id(cls), selector("alloc")), selector("init"));
}

class MacWebSocket final : public WebSocket {
public:
    // Takes over the reference that open_websocket retained; the destructor gives it back after
    // cancelling.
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
            // The block and the temporary sender must be gone before the wait. A sender still
            // alive on this stack would keep the count above zero, and the wait could not end if
            // the system dropped its copy of the block without calling it.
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

Result<uint16_t> send_request(std::string_view url, std::string_view method, const std::optional<BodyPart>& body,
                              const std::optional<std::string>& token, uint64_t limit, const ByteSink* sink,
                              std::vector<uint8_t>* collected) {
    const objc::AutoreleasePool pool;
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
        // A body kept in a file is not loaded here; the upload task below reads it from the path.
        if (!body->body.file_path) {
            send<void>(request, selector("setHTTPBody:"), objc::nsdata_from_bytes(body->body.bytes));
        }
    }
    if (token) {
        send<void>(request, selector("setValue:forHTTPHeaderField:"),
                   objc::nsstring_from_str(fmt::format("Bearer {}", *token)),
                   objc::nsstring_from_str("Authorization"));
    }

    // A session of its own, whose delegate takes the body as it arrives.
    Transfer transfer;
    transfer.limit = limit;
    transfer.sink = sink;
    const id delegate = new_delegate();
    {
        // The entry has to be there before resume, since a callback may arrive at once and would
        // find no Transfer.
        const std::lock_guard lock(transfers_mutex);
        transfers()[delegate] = &transfer;
    }
    const id configuration =
        send<id>(objc::class_named("NSURLSessionConfiguration"), selector("defaultSessionConfiguration"));
    // Without a delegate queue the session makes a serial one of its own, so callbacks do not need
    // the thread that waits below and do not overlap each other.
    const id session = send<id>(objc::class_named("NSURLSession"),
                                selector("sessionWithConfiguration:delegate:delegateQueue:"), configuration, delegate,
                                id{nullptr});
    const id task = body && body->body.file_path
                        ? send<id>(session, selector("uploadTaskWithRequest:fromFile:"), request,
                                   objc::file_url(*body->body.file_path))
                        : send<id>(session, selector("dataTaskWithRequest:"), request);
    std::optional<Result<uint16_t>> answer;
    // Waiting is possible only with a task: the Transfer holds a sender itself, so with no
    // callback to come the wait would never end.
    if (task != nullptr) {
        send<void>(task, selector("resume"));
        answer = transfer.done.wait();
    }
    // A session retains its delegate until it is invalidated; without this call both would stay
    // alive after the request.
    send<void>(session, selector("finishTasksAndInvalidate"));
    {
        const std::lock_guard lock(transfers_mutex);
        // Erased before the release: once the delegate is freed, another thread's delegate could
        // get the same address and with it the same key.
        transfers().erase(delegate);
    }
    send<void>(delegate, selector("release"));
    if (task == nullptr) return fail("no request task");
    if (!answer) return fail(std::string(kClosedChannel));
    // `collected` is written on success only; a failed request leaves it as it was.
    if (*answer && collected != nullptr) *collected = std::move(transfer.body);
    return std::move(*answer);
}

Result<uint16_t> MacNetClient::get(std::string_view url, const std::optional<std::string>& token, uint64_t limit,
                                   const ByteSink& sink) {
    return send_request(url, "GET", std::nullopt, token, limit, &sink, nullptr);
}

Result<HttpResponse> MacNetClient::request(std::string_view method, std::string_view url,
                                           std::string_view content_type, const RequestBody& body,
                                           const std::optional<std::string>& token) {
    std::optional<BodyPart> part;
    // A content type alone is enough to make a part, so its header is sent even with an empty
    // body. The part refers to the caller's body and text and must not outlive this call.
    if (!content_type.empty() || !body.empty()) part.emplace(BodyPart{content_type, body});
    HttpResponse response;
    const auto status = send_request(url, method, part, token, kMaxAnswerBytes, nullptr, &response.body);
    if (!status) return fail(status.error());
    response.status = *status;
    return response;
}

Result<std::unique_ptr<WebSocket>> MacNetClient::open_websocket(std::string_view url) {
    const objc::AutoreleasePool pool;
    const id session = shared_session();
    const auto nsurl = objc::url_from_str(url);
    if (!nsurl) return fail(nsurl.error());
    const id task = send<id>(session, selector("webSocketTaskWithURL:"), *nsurl);
    if (task == nullptr) return fail("no WebSocket task");
    // The task comes back autoreleased and would go with the pool, so it is retained for the
    // MacWebSocket. resume only starts the connection; a failed handshake shows up in the first
    // receive.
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

// Both tools must exit with 0: codesign checks the signature, spctl whether system policy lets the
// program run. A tool that could not be started yields no value, which differs from 0 and so
// counts as a refusal.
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
    // The pointers lead into the strings of `command`, which must stay unchanged until the spawn;
    // the list has to end in a null pointer.
    std::vector<char*> argv;
    for (std::string& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // A name without a slash is searched for in PATH; anything else is taken as a path.
    const bool searched = command[0].find('/') == std::string::npos;
    const int started = searched ? posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ)
                                 : posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (started != 0) return std::nullopt;
    int status = 0;
    // A signal can interrupt the wait, which is then repeated; giving up there would leave the
    // child unreaped.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A tool that exits with 3 gives 3; one killed by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace mac_net

#if defined(__APPLE__)
namespace platform {

// On a Mac the tool runs from the very path asked for, which is also its argv[0].
std::vector<std::string> system_tool_command(std::string_view path, const std::vector<std::string>& args) {
    std::vector<std::string> command{std::string(path)};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

}  // namespace platform
#endif
