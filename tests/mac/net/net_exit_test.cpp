// Network threads at the end of the process: a program that ends right after
// its last answer arrived must not leak the connections' TLS objects nor
// crash inside OpenSSL's clean-up. The end of a process is what is under
// test, so the connections run in child processes of this test program
// (the test itself, started again with a filter), and the parent looks at
// how each child ended: under the sanitizers a leak or a crash makes the
// exit status non-zero.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "mac/net/net_client.hpp"
#include "tests/mac/net/net_test_server.hpp"
#include "tests/support/test_child.hpp"


namespace {

using test::LocalServer;
using test::ServerConnection;

constexpr const char* kChildVariable = "VORLANTA_NET_EXIT_CHILD";

// A socket whose owner never drops it, held to the end of the process.
[[gnu::used]] std::unique_ptr<WebSocket>* kept_open = nullptr;

// What one child does: short secure connections, one after another, each
// ended by the server, and the process ends as soon as the last end is seen.
TEST(MacNetExit, ShortConnectionsChild) {
    if (std::getenv(kChildVariable) == nullptr) GTEST_SKIP() << "run by MacNetExit.ProcessEndsCleanlyAfterShortConnections";
    test::trust_test_certificate();
    LocalServer server(LocalServer::Tls::On, [](ServerConnection& c) {
        auto r = c.read_request();
        if (!r) return;
        if (r->target == "/ws") {
            c.accept_websocket(*r);
            c.send_frame(1, "hi");
            c.send_frame(8, std::string("\x03\xE8", 2));
            while (auto f = c.read_frame())
                if (f->opcode == 8) break;
            return;
        }
        c.respond(200, "ok");
    });
    mac_net::MacNetClient net;
    // A connection still open when the process ends is woken and finished
    // too. Its server and its owner stay for the rest of the process.
    static LocalServer* const open_server = new LocalServer(LocalServer::Tls::On, [](ServerConnection& c) {
        auto r = c.read_request();
        if (!r) return;
        c.accept_websocket(*r);
        c.send_frame(1, "hi");
        while (auto f = c.read_frame()) {
        }
    });
    auto left_open = net.open_websocket(open_server->url("wss", "/ws"));
    ASSERT_TRUE(left_open);
    EXPECT_EQ((*left_open)->receive().value(), "hi");
    kept_open = new std::unique_ptr<WebSocket>(std::move(*left_open));
    for (int i = 0; i < 4; ++i) {
        const auto answer = net.request("GET", server.url("https", "/"), "", {}, std::nullopt);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer->status, 200);
        auto socket = net.open_websocket(server.url("wss", "/ws"));
        ASSERT_TRUE(socket);
        EXPECT_EQ((*socket)->receive().value(), "hi");
        EXPECT_EQ((*socket)->receive().value(), std::nullopt);
    }
}

TEST(MacNetExit, ProcessEndsCleanlyAfterShortConnections) {
    if (std::getenv(kChildVariable) != nullptr) GTEST_SKIP();
    constexpr int kChildren = 12;
    constexpr auto kLimit = std::chrono::seconds(90);
    // Children side by side: the fault shows under load.
    std::vector<pid_t> children;
    for (int i = 0; i < kChildren; ++i) {
        const pid_t pid = test::spawn_test_child("MacNetExit.ShortConnectionsChild", {std::string(kChildVariable) + "=1"});
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }

    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    for (const pid_t pid : children) {
        int status = 0;
        pid_t done = 0;
        while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (done == 0) {  // hung at exit
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "child " << pid << " did not end";
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "child " << pid << (WIFSIGNALED(status) ? " ended by signal " : " exited with ")
            << (WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    }
}

}  // namespace
