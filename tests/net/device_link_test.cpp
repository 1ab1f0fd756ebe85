/*
 * Runs device_link::run against a fake network client and a temporary support folder, then checks
 * what the client logged and which token file is left. A run goes from the start request to the
 * browser link, then to the socket and last to the token file; the failure tests break that chain
 * at one step and check that the later ones left no trace. The fake's replies must be set before
 * run is called. The last test uses read_token and write_token directly.
 */
#include "core/net/device_link.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/net/share.hpp"
#include "tests/support/fake_platform.hpp"
#include "tests/support/test_paths.hpp"

namespace {

using test::FakeNetClient;
using test::FakeWebSocket;
using Outcome = Result<std::optional<std::string>>;

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Tells a missing file (nullopt) from an empty one (an empty string), and reads in binary so the
// token is compared byte for byte.
std::optional<std::string> read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Fixture {
    test::TempDir dir;
    // Neither folder exists at first, so a run that stores a token has to create both.
    std::filesystem::path support = dir.path() / "Support" / "Vorlanta";
    std::shared_ptr<FakeNetClient> net = std::make_shared<FakeNetClient>();
    // Shared with the fake socket, so the test can still read it once run has returned.
    std::shared_ptr<bool> socket_closed = std::make_shared<bool>(false);

    void answer_start(uint16_t status, std::string body) {
        // Captures copies, since the request comes only after this function has returned.
        net->on_request = [=](std::string_view, std::string_view) { return HttpResponse{bytes(body), status}; };
    }
    void socket_says(std::vector<Outcome> outcomes) {
        // The script is copied into each socket opened. The lambda also holds this, so the fixture
        // must stay alive and in place while the client is used.
        net->on_open_websocket = [this, outcomes](std::string_view) -> Result<std::unique_ptr<WebSocket>> {
            return std::make_unique<FakeWebSocket>(outcomes, socket_closed);
        };
    }
    void run() { device_link::run({support, net}); }
    std::optional<std::string> stored() { return read(support / "device_token"); }
};

constexpr std::string_view kStart = R"({"url":"https://v.example/link/abc","ws":"wss://v.example/ws/abc"})";

TEST(DeviceLink, StoresTheTokenOfTheFirstLinkedMessage) {
    Fixture f;
    f.answer_start(200, std::string(kStart));
    // The first three messages must be skipped without ending the wait: another type, a type that
    // is no string, and text that is not JSON. The fourth names its type twice and still counts as
    // linked, so the first of two equal keys decides. The fifth must not replace the token already
    // stored.
    f.socket_says({std::optional<std::string>(R"({"type":"waiting"})"),
                   std::optional<std::string>(R"({"type":5,"device_token":"no"})"),
                   std::optional<std::string>("not json"),
                   std::optional<std::string>(R"({"type":"linked","type":"other","device_token":"tok\n1"})"),
                   std::optional<std::string>(R"({"type":"linked","device_token":"later"})")});
    f.run();

    // The 36 in the log is the length in bytes of the body checked next.
    EXPECT_EQ(f.net->log.calls_of("request"),
              std::vector<std::string>{fmt::format("POST {}/link/start application/json 36 -", share::api_base())});
    EXPECT_EQ(f.net->request_bodies[0], R"({"name":"Vorlanta","platform":"mac"})");
    EXPECT_EQ(f.net->log.calls_of("open_link"), std::vector<std::string>{"https://v.example/link/abc"});
    EXPECT_EQ(f.net->log.calls_of("open_websocket"), std::vector<std::string>{"wss://v.example/ws/abc"});
    // In the raw string above, \n is a JSON escape; the file holds the real line break it stands
    // for.
    EXPECT_EQ(f.stored(), "tok\n1");
    EXPECT_TRUE(*f.socket_closed);

    struct stat st{};
    ASSERT_EQ(::stat((f.support / "device_token").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary file may stay beside the token.
    EXPECT_TRUE(test::temporaries(f.support).empty());
}

TEST(DeviceLink, EndsEarlyOnBadStarts) {
    // The first case has a good body, so only its status can stop the run. In the last three one
    // address is usable or missing its partner, and still no link opens: both fields are checked
    // before the browser is used.
    const struct {
        uint16_t status;
        std::string body;
        size_t links_opened;
    } cases[] = {
        {500, std::string(kStart), 0},
        {200, "not json", 0},
        {200, "{}", 0},
        {200, R"(["https://v.example"])", 0},
        {200, R"({"url":"https://v.example/link"})", 0},
        {200, R"({"url":5,"ws":"wss://v.example/ws"})", 0},
        {200, R"({"url":"https://v.example/link","ws":null})", 0},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.answer_start(c.status, c.body);
        // This socket would hand over a token at once, so an empty store also shows that no run
        // got that far.
        f.socket_says({std::optional<std::string>(R"({"type":"linked","device_token":"t"})")});
        f.run();
        EXPECT_EQ(f.net->log.count("open_link"), c.links_opened) << c.body;
        EXPECT_EQ(f.net->log.count("open_websocket"), 0u) << c.body;
        EXPECT_EQ(f.stored(), std::nullopt);
    }

    Fixture offline;  // the fake's request fails
    offline.run();
    EXPECT_EQ(offline.net->log.count("open_link"), 0u);
}

TEST(DeviceLink, BrowserOrSocketFailuresStoreNothing) {
    Fixture refused;
    // The socket address is a good one, so only the refused link keeps the socket from being
    // opened.
    refused.answer_start(200, R"({"url":"http://v.example/link","ws":"wss://v.example/ws"})");
    refused.net->on_open_link = [](std::string_view) -> Result<void> { return fail("only https links open"); };
    refused.run();
    EXPECT_EQ(refused.net->log.count("open_websocket"), 0u);

    // The end of the stream, an error, or a linked message without a token
    // leave an earlier token as it was.
    for (const auto& outcomes : {std::vector<Outcome>{},
                                 std::vector<Outcome>{fail("connection reset")},
                                 std::vector<Outcome>{std::optional<std::string>(R"({"type":"linked"})"),
                                                      std::optional<std::string>(
                                                          R"({"type":"linked","device_token":"t2"})")},
                                 std::vector<Outcome>{std::optional<std::string>(
                                     R"({"type":"linked","device_token":7})")}}) {
        Fixture f;
        std::filesystem::create_directories(f.support);
        // write_token does not create the folder, so it has to be there first.
        ASSERT_TRUE(device_link::write_token(f.support / "device_token", "old"));
        f.answer_start(200, std::string(kStart));
        f.socket_says(outcomes);
        f.run();
        // In the third case the linked message without a token ends the wait, so "t2" is not
        // taken; in the fourth the number 7 is not turned into text.
        EXPECT_EQ(f.stored(), "old");
        EXPECT_TRUE(*f.socket_closed);
    }
}

TEST(DeviceLink, ReadToken) {
    test::TempDir dir;
    EXPECT_EQ(device_link::read_token(dir.path()), std::nullopt);
    // White space is cut at both ends but kept inside. Nothing left after that counts as no token,
    // and so does content that is not valid UTF-8, such as a lone 0xFF byte.
    const struct {
        std::string content;
        std::optional<std::string> token;
    } cases[] = {
        {"abc", "abc"},
        {"abc\n", "abc"},
        {"  abc def \r\n", "abc def"},
        {"   \n\t", std::nullopt},
        {"", std::nullopt},
        {"ab\xFF", std::nullopt},
    };
    for (const auto& c : cases) {
        // Each round writes over the same file, so a shorter content must leave nothing of the one
        // before.
        ASSERT_TRUE(device_link::write_token(dir.path() / "device_token", c.content));
        EXPECT_EQ(device_link::read_token(dir.path()), c.token) << c.content;
    }
    // A file that already existed with wider permissions is narrowed.
    const auto path = dir.path() / "device_token";
    ::chmod(path.c_str(), 0644);
    ASSERT_TRUE(device_link::write_token(path, "x"));
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A missing parent folder is an error here and is not created.
    EXPECT_FALSE(device_link::write_token(dir.path() / "missing" / "device_token", "x"));
}

}  // namespace
