// Device linking over what the service sends: the start answer (the first
// line of the input) and the WebSocket messages (each further line), through
// a network client made here. Whatever they hold, the link thread ends, and
// a stored token is readable by its owner only.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/device_link.hpp"
#include "fuzz/driver/scratch.hpp"

namespace {

namespace fs = std::filesystem;

// Plays back a fixed list of messages in order. Once the list is used up, each further receive()
// is a success holding an empty optional, so the reader meets an end of messages and not a
// failure.
class Socket final : public WebSocket {
public:
    explicit Socket(std::vector<std::string> messages) : messages_(std::move(messages)) {}
    Result<std::optional<std::string>> receive() override {
        if (next_ >= messages_.size()) return std::optional<std::string>();
        return std::optional<std::string>(messages_[next_++]);
    }

private:
    std::vector<std::string> messages_;
    size_t next_ = 0;
};

// A network client that needs no network. The target fills answer and messages before the run, and
// each open_websocket() copies messages into a new Socket, so a second connection starts again
// from the first message.
class Service final : public NetClient {
public:
    std::string answer;
    std::vector<std::string> messages;
    Result<uint16_t> get(std::string_view, const std::optional<std::string>&, uint64_t, const ByteSink&) override {
        return fail("offline");
    }
    Result<HttpResponse> request(std::string_view, std::string_view, std::string_view, const RequestBody&,
                                 const std::optional<std::string>&) override {
        // The status stays 200 whatever the body holds, so the input varies only the body.
        return HttpResponse{std::vector<uint8_t>(answer.begin(), answer.end()), 200};
    }
    Result<std::unique_ptr<WebSocket>> open_websocket(std::string_view) override {
        return std::unique_ptr<WebSocket>(std::make_unique<Socket>(messages));
    }
    Result<void> open_link(std::string_view url) override {
        if (!url.starts_with("https://")) return fail("only https links open");
        return {};
    }
    bool verify_app(const std::string&) override { return false; }
    Result<void> unpack_archive(const std::string&, const std::string&) override { return fail("no"); }
};


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzz::Scratch scratch("link");
    const fs::path& folder = scratch.path();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto service = std::make_shared<Service>();
    const size_t first = text.find('\n');
    service->answer = std::string(text.substr(0, first));
    // Here at stands on a newline and the message starts one past it. "A\nB\n\nC" gives the answer
    // "A" and the messages "B", "" and "C"; a newline at the very end adds an empty message.
    // Without a newline at is npos at once, and there are no messages.
    for (size_t at = first; at != std::string_view::npos && at < text.size();) {
        const size_t end = text.find('\n', at + 1);
        service->messages.emplace_back(text.substr(at + 1, end == std::string_view::npos ? end : end - at - 1));
        at = end;
    }
    const fs::path token_file = folder / "device_token";
    std::error_code ec;
    // The folder outlives a single input, so a token left by an earlier one would otherwise be
    // judged below as this one's.
    fs::remove(token_file, ec);
    device_link::run({folder, service});
    struct stat st{};
    // No file is a valid outcome: stat fails and the check is passed over. The mask drops the file
    // type bits, leaving the permissions to compare.
    if (::stat(token_file.c_str(), &st) == 0 && (st.st_mode & 0777) != 0600) __builtin_trap();
    (void)device_link::read_token(folder);
    return 0;
}
