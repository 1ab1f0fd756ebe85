// The shell's network client over the stand-in's URL session, against servers
// that each test runs on 127.0.0.1.
#include "mac/net/net_client.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <fmt/format.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "core/net/sha2.hpp"
#include "core/net/update_feed.hpp"
#include "core/net/update_install.hpp"
#include "mac/standin/net/net.hpp"
#include "tests/mac/net/net_test_server.hpp"
#include "tests/support/test_paths.hpp"
#include "tests/support/thread_starts.hpp"

namespace {

namespace fs = std::filesystem;
using test::LocalServer;
using test::SeenRequest;
using test::ServerConnection;

// The span only points into the caller's characters, so it must not outlive them; the literals
// passed in below last for the whole program.
std::span<const uint8_t> bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }
std::string text(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

// A server that answers every request alike and keeps what it saw.
struct Recorder {
    // Guards seen, which session() fills while the test may still be reading it.
    std::mutex mutex;
    std::vector<SeenRequest> seen;
    // Tests that need another answer assign it before they build the server, so no connection runs
    // while it changes.
    std::function<void(ServerConnection&, const SeenRequest&)> answer = [](ServerConnection& c, const SeenRequest&) {
        c.respond(200, "ok");
    };
    // The returned session keeps a pointer to this Recorder, so the Recorder must outlive the
    // server. Declaring it before the LocalServer is enough, as locals are destroyed in reverse
    // order.
    LocalServer::Session session() {
        return [this](ServerConnection& c) {
            auto r = c.read_request();
            // A connection that brings no request leaves no entry in seen and gets no answer.
            if (!r) return;
            {
                // The request is stored before it is answered, so once a client call has returned
                // with the response, its entry is already in seen. The lock ends before answer
                // runs, so a slow answer does not hold up readers.
                const std::lock_guard lock(mutex);
                seen.push_back(*r);
            }
            answer(c, *r);
        };
    }
};

TEST(MacNet, RequestHeadersAndBodies) {
    Recorder rec;
    LocalServer server(LocalServer::Tls::Off, rec.session());
    mac_net::MacNetClient net;
    const std::string url = server.url("http", "/api/share?x=1");

    // Three absences are tested at once here: an empty type, an empty body and no token must each
    // leave their header out, rather than send it empty.
    ASSERT_TRUE(net.request("POST", url, "", {}, std::nullopt));
    ASSERT_TRUE(net.request("PUT", url, "", bytes("abc"), std::nullopt));
    // The escape \x89 ends at P, which is no hex digit, so the body is four bytes starting with
    // one that is not ASCII.
    ASSERT_TRUE(net.request("PUT", url, "image/png", bytes("\x89PNG"), std::string("tok-9")));
    // This has to be an ASSERT: the lines below index seen[0] to seen[2].
    ASSERT_EQ(rec.seen.size(), 3u);

    EXPECT_EQ(rec.seen[0].method, "POST");
    EXPECT_EQ(rec.seen[0].target, "/api/share?x=1");
    EXPECT_FALSE(rec.seen[0].has("content-type"));
    EXPECT_FALSE(rec.seen[0].has("content-length"));
    EXPECT_FALSE(rec.seen[0].has("authorization"));

    EXPECT_EQ(rec.seen[1].body, "abc");
    // A body sent with an empty type gets no Content-Type at all, not a default one chosen by the
    // transport.
    EXPECT_FALSE(rec.seen[1].has("content-type"));

    EXPECT_EQ(rec.seen[2].body, "\x89PNG");
    // Headers are looked up by their lower-case names here and in the other tests.
    EXPECT_EQ(rec.seen[2].headers["content-type"], "image/png");
    EXPECT_EQ(rec.seen[2].headers["authorization"], "Bearer tok-9");
}

TEST(MacNet, StatusesAndBodies) {
    Recorder rec;
    rec.answer = [](ServerConnection& c, const SeenRequest& r) {
        if (r.target == "/missing") return c.respond(404, "not here");
        // 70000 does not fit in 16 bits, and plain truncation would turn it into 4464. The test
        // expects status 0 instead, with the body still delivered.
        if (r.target == "/huge") return c.write("HTTP/1.1 70000 Odd\r\nContent-Length: 2\r\n\r\nhi");
        // Two chunks of 5 and 7 bytes, the second with a chunk extension (";x=y") that must be
        // skipped and not taken for part of the size or the data.
        if (r.target == "/chunked")
            return c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n7;x=y\r\n, world\r\n0\r\n\r\n");
        // With neither a length nor chunked framing, the body runs until the connection closes.
        if (r.target == "/to-end") return c.write("HTTP/1.1 201 Created\r\n\r\nuntil the end");
        if (r.target == "/moved") return c.respond(302, "", "Location: /landed\r\n");
        // The answer repeats the method and says whether a token came, so the client's final body
        // shows what the redirected request looked like.
        if (r.target == "/landed") return c.respond(200, r.method + " " + (r.has("authorization") ? "token" : "none"));
        // Ten bytes are announced and three sent, so the connection ends in the middle of the
        // body.
        if (r.target == "/cut") return c.write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
        c.respond(200, "");
    };
    LocalServer server(LocalServer::Tls::Off, rec.session());
    mac_net::MacNetClient net;
    // Each request carries a token, which /landed needs to tell whether the redirect kept it.
    const auto get = [&](std::string_view path) {
        return net.request("GET", server.url("http", path), "", {}, std::string("t"));
    };

    auto r = get("/missing");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(text(r->body), "not here");
    r = get("/huge");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 0);
    EXPECT_EQ(text(r->body), "hi");
    EXPECT_EQ(text(get("/chunked")->body), "hello, world");
    EXPECT_EQ(get("/to-end")->status, 201);
    EXPECT_EQ(text(get("/to-end")->body), "until the end");
    // An answer without content is a success with an empty body, not an error.
    EXPECT_EQ(get("/").value().body.size(), 0u);
    // Redirects within one origin keep the token.
    EXPECT_EQ(text(get("/moved")->body), "GET token");
    // The three bytes that did arrive are not handed out as a short body; the whole request fails.
    EXPECT_EQ(get("/cut").error(), "The network connection was lost.");
}

TEST(MacNet, RedirectToAnotherOriginDropsTheToken) {
    Recorder target;
    target.answer = [](ServerConnection& c, const SeenRequest& r) {
        c.respond(200, r.has("authorization") ? "token" : "none");
    };
    // Both servers run on the same address and differ only in their port, which is enough to make
    // them different origins. This one starts first because first.answer builds its Location from
    // second's URL.
    LocalServer second(LocalServer::Tls::Off, target.session());
    Recorder first;
    first.answer = [&](ServerConnection& c, const SeenRequest&) {
        // Status 307 tells the client to repeat the request with the same method and body, so the
        // PUT and its "b" must reach the second server although the token must not.
        c.respond(307, "", "Location: " + second.url("http", "/x") + "\r\n");
    };
    LocalServer server(LocalServer::Tls::Off, first.session());
    mac_net::MacNetClient net;
    const auto r = net.request("PUT", server.url("http", "/"), "text/plain", bytes("b"), std::string("secret"));
    ASSERT_TRUE(r);
    EXPECT_EQ(text(r->body), "none");
    ASSERT_EQ(target.seen.size(), 1u);
    EXPECT_EQ(target.seen[0].method, "PUT");
    EXPECT_EQ(target.seen[0].body, "b");
}

TEST(MacNet, RedirectsAndBodiesThatCannotBeTrusted) {
    test::trust_test_certificate();
    Recorder rec;
    rec.answer = [](ServerConnection& c, const SeenRequest& r) {
        // The Location holds a carriage return without a line feed. Copied unchanged into the next
        // request, it could start a second request line for /evil, so the redirect has to fail
        // before anything is sent.
        if (r.target == "/smuggle") return c.write("HTTP/1.1 302 Found\r\nLocation: /x\rGET /evil HTTP/1.1\r\n\r\n");
        // A raw space in a request target would split the request line, so this Location is
        // refused as well.
        if (r.target == "/spaced") return c.respond(302, "", "Location: /x y\r\n");
        // The URL is built from the Host header the client sent, so its host and port are exactly
        // those of the first request.
        if (r.target == "/self") return c.respond(302, "", "Location: https://" + r.headers.at("host") + "/landed\r\n");
        if (r.target == "/landed") return c.respond(200, r.has("authorization") ? "token" : "none");
        if (r.target == "/whole") return c.write("HTTP/1.1 200 OK\r\n\r\nall of it");
        // Framed like /whole, but the connection is cut after a part. Without a length, only a
        // proper TLS close tells a complete body from a shortened one.
        if (r.target == "/truncated") {
            c.write("HTTP/1.1 200 OK\r\n\r\npart of i");
            return c.cut();
        }
        if (r.target == "/truncated-sized") {
            // All four announced bytes arrive before the cut, so the length alone shows that the
            // body is complete and the missing TLS close does not matter.
            c.write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nsize");
            return c.cut();
        }
        c.respond(404, "");
    };
    LocalServer server(LocalServer::Tls::On, rec.session());
    mac_net::MacNetClient net;
    const auto get = [&](std::string_view path) {
        return net.request("GET", server.url("https", path), "", {}, std::string("t"));
    };
    // The apostrophe is the typographic one, U+2019; a plain ASCII one would not match the
    // message.
    const std::string bad = "The operation couldn\u2019t be completed. (bad server response)";
    EXPECT_EQ(get("/smuggle").error(), bad);
    EXPECT_EQ(get("/spaced").error(), bad);
    {
        // The server is still running at this point, so seen is read under its mutex.
        const std::lock_guard lock(rec.mutex);
        for (const SeenRequest& r : rec.seen) EXPECT_NE(r.target, "/evil");
    }
    // An absolute Location of the same scheme, host and port keeps the token.
    EXPECT_EQ(text(get("/self").value().body), "token");
    // A body without a length ends with the TLS close, not with the connection.
    EXPECT_EQ(text(get("/whole").value().body), "all of it");
    EXPECT_EQ(get("/truncated").error(), "The network connection was lost.");
    EXPECT_EQ(text(get("/truncated-sized").value().body), "size");
}

TEST(MacNet, WithoutThreadsEachRequestFailsAlone) {
    Recorder rec;
    LocalServer server(LocalServer::Tls::Off, rec.session());
    mac_net::MacNetClient net;
    const std::string failed = "The operation couldn\u2019t be completed.";
    {
        // Thread starts fail only while this object lives; the request after the block runs under
        // normal conditions again.
        const test::ThreadStartsFail no_threads;
        EXPECT_EQ(net.request("GET", server.url("http", "/"), "", {}, std::nullopt).error(), failed);
        // Opening still succeeds without threads. The failure is kept for the first receive, the
        // same place where refused upgrades show up.
        auto socket = net.open_websocket(server.url("ws", "/"));
        ASSERT_TRUE(socket);
        EXPECT_EQ((*socket)->receive().error(), failed);
    }
    // The same client object is used again, so the earlier failures must not have left it in a
    // broken state.
    EXPECT_EQ(text(net.request("GET", server.url("http", "/"), "", {}, std::nullopt).value().body), "ok");
}

TEST(MacNet, GetWritesTheBodyIntoTheSink) {
    Recorder rec;
    rec.answer = [](ServerConnection& c, const SeenRequest& r) {
        // The token picks the status, which lets one server give both a 200 and a 403 with the
        // same body.
        c.respond(r.has("authorization") ? 403 : 200, std::string(100000, 'z'));
    };
    LocalServer server(LocalServer::Tls::Off, rec.session());
    mac_net::MacNetClient net;
    std::string got;
    const ByteSink sink = [&](std::span<const uint8_t> b) -> Result<void> {
        got.append(b.begin(), b.end());
        return {};
    };
    // The limit of 1 MiB is well above the 100000 bytes sent, so it plays no part in this test.
    EXPECT_EQ(net.get(server.url("http", "/f"), std::nullopt, 1 << 20, sink), Result<uint16_t>(200));
    EXPECT_EQ(got, std::string(100000, 'z'));
    // A status such as 403 is a result of get(), not an error. The contents of got are compared
    // before this call, so the test does not settle whether a refused answer's body reaches the
    // sink.
    EXPECT_EQ(net.get(server.url("http", "/f"), std::string("t"), 1 << 20, sink), Result<uint16_t>(403));
    // A sink that fails stops the download with its error.
    int writes = 0;
    const ByteSink full = [&](std::span<const uint8_t>) -> Result<void> {
        ++writes;
        return fail("disk full");
    };
    EXPECT_EQ(net.get(server.url("http", "/f"), std::nullopt, 1 << 20, full).error(), "disk full");
    // After the first failed write the sink must not be called again, however much of the body is
    // still to come.
    EXPECT_EQ(writes, 1);
}

// A download stops as soon as its answer announces or brings more than the
// limit, whatever the framing: the sink never sees more than the limit, and
// the server could send no more than the connection buffers before the
// client went away. An answer of exactly the limit passes whole.
TEST(MacNet, GetStopsAtItsLimit) {
    constexpr uint64_t kLimit = 100000;
    constexpr uint64_t kEndless = uint64_t{1} << 30;
    // Far above what loopback buffers hold, far below what an unbounded read takes.
    constexpr uint64_t kBounded = uint64_t{48} << 20;
    const std::string piece(65536, 'x');
    // One complete HTTP chunk: the size in hex (65536 is "10000"), the data and the closing line
    // break. It can be sent repeatedly to make a stream without an end.
    const std::string chunk = fmt::format("{:x}\r\n{}\r\n", piece.size(), piece);
    struct Case {
        std::string name;
        // Each case returns how many bytes it got rid of, which is how the test sees whether the
        // client stopped reading.
        std::function<uint64_t(ServerConnection&)> answer;  // bytes sent
        bool passes;
    };
    const std::vector<Case> cases = {
        {"exact length", [&](ServerConnection& c) { c.respond(200, std::string(kLimit, 'e')); return kLimit; }, true},
        {"exact to the end",
         [&](ServerConnection& c) { c.write("HTTP/1.1 200 OK\r\n\r\n" + std::string(kLimit, 'e')); return kLimit; },
         true},
        {"one over, by length",
         [&](ServerConnection& c) { c.respond(200, std::string(kLimit + 1, 'o')); return kLimit + 1; }, false},
        {"one over, to the end",
         [&](ServerConnection& c) {
             // Nothing announces the size here, so the client can only notice the extra byte by
             // counting what arrives.
             c.write("HTTP/1.1 200 OK\r\n\r\n" + std::string(kLimit + 1, 'o'));
             return kLimit + 1;
         },
         false},
        {"256 MiB announced",
         [&](ServerConnection& c) {
             // The announced 268435456 bytes are 256 MiB, so the client can refuse on the header
             // alone, before any body byte.
             c.write("HTTP/1.1 200 OK\r\nContent-Length: 268435456\r\n\r\n");
             return c.write_until_refused(piece, uint64_t{256} << 20);
         },
         false},
        {"endless to the end",
         [&](ServerConnection& c) {
             c.write("HTTP/1.1 200 OK\r\n\r\n");
             return c.write_until_refused(piece, kEndless);
         },
         false},
        {"endless chunks",
         [&](ServerConnection& c) {
             c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
             // Chunked framing never states a total, so here too the limit has to be applied to
             // the running count.
             return c.write_until_refused(chunk, kEndless);
         },
         false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Written by the server's session and read by the test, hence atomic. It is set only after
        // the case's answer returns, so its value is final once the server is gone.
        std::atomic<uint64_t> sent{0};
        uint64_t taken = 0;
        // Starts as an error so that it can be declared outside the block; the assignment inside
        // replaces it.
        Result<uint16_t> got = fail("not run");
        {
            LocalServer server(LocalServer::Tls::Off, [&](ServerConnection& c) {
                if (c.read_request()) sent = k.answer(c);
            });
            // Declared after the server and so destroyed first. That lets go of the client's side
            // before the server's destructor waits for its session.
            mac_net::MacNetClient net;
            got = net.get(server.url("http", "/"), std::nullopt, kLimit, [&](std::span<const uint8_t> b) -> Result<void> {
                taken += b.size();
                return {};
            });
        }  // the server's session has ended
        if (k.passes) {
            EXPECT_EQ(got, Result<uint16_t>(200));
            EXPECT_EQ(taken, kLimit);
        } else {
            EXPECT_EQ(got, Result<uint16_t>(fail(too_large_text(kLimit))));
            // Bytes up to the limit may have reached the sink before the excess was noticed, so
            // the bound is "at most" and not zero.
            EXPECT_LE(taken, kLimit);
            EXPECT_LT(sent.load(), kBounded);
        }
    }
}

TEST(MacNet, RequestAnswersAreBounded) {
    Recorder rec;
    rec.answer = [](ServerConnection& c, const SeenRequest& r) {
        // The two sizes sit on either side of the boundary: exactly kMaxAnswerBytes must pass
        // whole, and one byte more must fail the request.
        const uint64_t size = r.target == "/over" ? kMaxAnswerBytes + 1 : kMaxAnswerBytes;
        c.respond(200, std::string(size, '['));
    };
    LocalServer server(LocalServer::Tls::Off, rec.session());
    mac_net::MacNetClient net;
    const auto at_limit = net.request("POST", server.url("http", "/at"), "", {}, std::nullopt);
    ASSERT_TRUE(at_limit) << at_limit.error();
    EXPECT_EQ(at_limit->body.size(), kMaxAnswerBytes);
    EXPECT_EQ(net.request("POST", server.url("http", "/over"), "", {}, std::nullopt).error(),
              too_large_text(kMaxAnswerBytes));
}

// The memory this process holds now, in bytes.
uint64_t resident_memory() {
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0, resident = 0;
    // The first two fields of statm are the total and the resident size, both counted in pages;
    // the first is read only to get past it. If the file cannot be read, both stay 0 and so does
    // the result.
    statm >> pages >> resident;
    return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// A file body goes out piece by piece as it is read: a file of 128 MiB
// (sparse, so it costs no disk) arrives whole with its length announced, and
// while it streams in, the process's memory grows by far less than the file,
// where holding it once would grow it by at least the file's size. Across a
// redirect that keeps the body, the file is sent again from its start.
TEST(MacNet, UploadsAFileWithoutHoldingIt) {
    test::TempDir dir;
    const fs::path file = dir.path() / "big.mp4";
    constexpr uint64_t kSize = uint64_t{128} << 20;
    {
        std::ofstream out(file, std::ios::binary);
        // These eight bytes at the front and eight more at the very end let the server check that
        // the upload starts at offset 0 and reaches the last byte.
        out << "HEADhead";
    }
    // Growing the file fills the gap with zeros without writing them out.
    fs::resize_file(file, kSize);
    {
        // Opening for both reading and writing keeps the existing contents; an output-only stream
        // would truncate the file to nothing.
        std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
        // Eight bytes before the end, so "TAILtail" finishes exactly at kSize and the file does
        // not grow.
        out.seekp(static_cast<std::streamoff>(kSize - 8));
        out << "TAILtail";
    }
    struct Seen {
        std::string target, length, type, first8, last8;
        uint64_t received = 0;
    };
    std::vector<Seen> seen;
    // Taken before the server and client exist, so whatever they allocate counts towards the
    // growth measured below.
    const uint64_t before = resident_memory();
    std::atomic<uint64_t> most{before};
    LocalServer server(LocalServer::Tls::Off, [&](ServerConnection& c) {
        // Passing false leaves the body on the connection, so the loop below can drain it piece by
        // piece. Reading it whole here would add 128 MiB to this very process and spoil the
        // measurement.
        auto r = c.read_request(false);
        if (!r) return;
        Seen s{r->target, r->headers["content-length"], r->headers["content-type"], "", "", 0};
        // Looked at every 8 MiB while the body streams in.
        const uint64_t length = std::stoull(s.length);
        // 128 MiB in steps of 8 MiB gives 16 rounds, each followed by a look at the memory. The
        // std::min shortens the last step when the length is not a multiple of 8 MiB.
        for (uint64_t part = 0; part < length; part += uint64_t{8} << 20) {
            s.received += c.drain(std::min(length - part, uint64_t{8} << 20), &s.first8, &s.last8);
            most = std::max(most.load(), resident_memory());
        }
        // Stored before answering, so both uploads are in seen when the client's request returns.
        seen.push_back(s);
        // A 307 keeps method and body. The file was already read to its end for the first upload,
        // so the client has to go back to its start for the second.
        if (r->target == "/first") return c.respond(307, "", "Location: /again\r\n");
        c.respond(200, R"({"url":"https://v.example/s/1"})");
    });
    mac_net::MacNetClient net;
    const auto r = net.request("PUT", server.url("http", "/first"), "video/mp4", RequestBody::of_file(file.string()),
                               std::string("tok"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(text(r->body), R"({"url":"https://v.example/s/1"})");
    ASSERT_EQ(seen.size(), 2u);
    for (const Seen& s : seen) {
        EXPECT_EQ(s.length, std::to_string(kSize));
        EXPECT_EQ(s.type, "video/mp4");
        EXPECT_EQ(s.received, kSize);
        EXPECT_EQ(s.first8, "HEADhead");
        EXPECT_EQ(s.last8, "TAILtail");
    }
    EXPECT_EQ(seen[1].target, "/again");
    // A quarter of the file is 32 MiB, which leaves room for buffers but not for a copy of the
    // file. Since most starts at before and only grows, the subtraction cannot wrap.
    EXPECT_LT(most.load() - before, kSize / 4);

    // A file that is not there fails the request without sending anything.
    EXPECT_FALSE(net.request("PUT", server.url("http", "/x"), "video/mp4",
                             RequestBody::of_file((dir.path() / "missing").string()), std::nullopt));
    // Still the two uploads from before: the missing file was noticed before any request went out.
    EXPECT_EQ(seen.size(), 2u);
}

TEST(MacNet, TransportFailures) {
    test::trust_test_certificate();
    Recorder rec;
    LocalServer tls(LocalServer::Tls::On, rec.session());
    // Serves a certificate issued for another name, so the test separates a failed name check from
    // a certificate that is not trusted at all.
    LocalServer wrong(LocalServer::Tls::WrongName, rec.session());
    mac_net::MacNetClient net;

    const auto ok = net.request("GET", tls.url("https", "/"), "", {}, std::nullopt);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(text(ok->body), "ok");
    EXPECT_EQ(net.request("GET", wrong.url("https", "/"), "", {}, std::nullopt).error(),
              "The certificate for this server is invalid.");

    uint16_t closed_port;
    {
        // Started and stopped only to learn a port number on which nothing listens any more.
        LocalServer gone(LocalServer::Tls::Off, rec.session());
        closed_port = gone.port();
    }
    EXPECT_EQ(net.request("GET", "http://127.0.0.1:" + std::to_string(closed_port) + "/", "", {}, std::nullopt).error(),
              "Could not connect to the server.");
    // The space makes this unparsable as a URL, while the ftp address below is well formed and
    // fails for its scheme, hence the two different messages.
    EXPECT_EQ(net.request("GET", "http://bad host/", "", {}, std::nullopt).error(), "bad url");
    EXPECT_EQ(net.get("ftp://127.0.0.1/x", std::nullopt, 1, [](auto) -> Result<void> { return {}; }).error(),
              "unsupported URL");
    // A URL that cannot be parsed fails at once in open_websocket. One that parses but has the
    // wrong scheme opens and fails on the first receive, as a later test shows.
    EXPECT_EQ(net.open_websocket("not a url").error(), "bad url");
}

// ---- WebSockets ------------------------------------------------------------------

struct SocketServer {
    std::mutex mutex;
    std::vector<test::Frame> from_client;
    // Has no default, and calling an empty std::function throws, so each test that uses session()
    // sets it before a client connects.
    std::function<void(ServerConnection&)> script;

    LocalServer::Session session() {
        return [this](ServerConnection& c) {
            auto r = c.read_request();
            if (!r) return;
            c.accept_websocket(*r);
            script(c);
        };
    }
    // Reads frames until a close frame or the end, keeping them.
    void collect(ServerConnection& c) {
        while (auto f = c.read_frame()) {
            const std::lock_guard lock(mutex);
            from_client.push_back(*f);
            // The close frame (opcode 8) is stored before the loop stops, so from_client ends with
            // it whenever the client closed properly.
            if (f->opcode == 8) return;
        }
    }
};

TEST(MacNet, WebSocketMessagesAndServerClose) {
    test::trust_test_certificate();
    SocketServer ss;
    ss.script = [&](ServerConnection& c) {
        c.send_frame(1, "hello");
        // A binary message whose byte 0xFF is never valid in UTF-8. The literal is split because
        // "\xFFb" would be read as one longer hex escape.
        c.send_frame(2, "a\xFF" "b");
        // The false leaves this text message unfinished; the continuation frame (opcode 0) two
        // lines below completes it to "fragmented".
        c.send_frame(1, "frag", false);
        c.send_frame(9, "are you there");  // answered between the fragments
        c.send_frame(0, "mented");
        // Lengths above 65535 need the 64-bit length field of the frame header, which the short
        // messages never use.
        c.send_frame(1, std::string(70000, 'w'));
        // The first frame from the client must be the pong (opcode 10) with the ping's payload.
        // Nothing else is expected from it before the server closes.
        auto pong = c.read_frame();
        ASSERT_TRUE(pong);
        EXPECT_EQ(pong->opcode, 10);
        EXPECT_EQ(pong->payload, "are you there");
        // The payload of a close frame starts with its code in big-endian order: 0x03E8 is 1000, a
        // normal closure.
        c.send_frame(8, std::string("\x03\xE8", 2));
        ss.collect(c);
    };
    {
        LocalServer server(LocalServer::Tls::On, ss.session());
        mac_net::MacNetClient net;
        auto socket = net.open_websocket(server.url("wss", "/api/ws?a=b"));
        ASSERT_TRUE(socket);
        const auto next = [&] { return (*socket)->receive(); };
        EXPECT_EQ(next(), Result<std::optional<std::string>>(std::optional<std::string>("hello")));
        // In a binary message the invalid byte is replaced by U+FFFD, which is EF BF BD in UTF-8,
        // and the message is still delivered. An invalid text message is treated differently, as a
        // later test shows.
        EXPECT_EQ(next(), Result<std::optional<std::string>>(std::optional<std::string>("a\xEF\xBF\xBD" "b")));
        EXPECT_EQ(next(), Result<std::optional<std::string>>(std::optional<std::string>("fragmented")));
        EXPECT_EQ(next().value().value().size(), 70000u);
        // The server's close is the end of the stream, then and afterwards.
        EXPECT_EQ(next(), Result<std::optional<std::string>>(std::optional<std::string>()));
        EXPECT_EQ(next(), Result<std::optional<std::string>>(std::optional<std::string>()));
    }  // the server waits for its session to end
    // Read without the mutex, as the server and its session are gone by now.
    ASSERT_FALSE(ss.from_client.empty());
    EXPECT_EQ(ss.from_client.back().opcode, 8);
    // The client answers the server's close with a close frame carrying the same code.
    EXPECT_EQ(ss.from_client.back().payload, std::string("\x03\xE8", 2));
}

TEST(MacNet, DroppingAWebSocketClosesWith1000) {
    SocketServer ss;
    ss.script = [&](ServerConnection& c) {
        c.send_frame(1, "one");
        ss.collect(c);
    };
    {
        LocalServer server(LocalServer::Tls::Off, ss.session());
        mac_net::MacNetClient net;
        auto socket = net.open_websocket(server.url("ws", "/"));
        ASSERT_TRUE(socket);
        // Receiving a message first makes sure the upgrade has finished, so the drop happens on an
        // open connection and not during the handshake.
        EXPECT_EQ((*socket)->receive().value(), "one");
    }  // the socket goes first, then the server waits for its session to end
    // The close is the only frame the client sent; nothing else goes out when the socket is
    // dropped.
    ASSERT_EQ(ss.from_client.size(), 1u);
    EXPECT_EQ(ss.from_client[0].opcode, 8);
    EXPECT_EQ(ss.from_client[0].payload, std::string("\x03\xE8", 2));
}

TEST(MacNet, WebSocketFailuresAreErrors) {
    // A connection that ends without a close frame.
    SocketServer cut;
    // The script returns right after its message, which ends the connection without a close frame.
    cut.script = [](ServerConnection& c) { c.send_frame(1, "bye"); };
    LocalServer server(LocalServer::Tls::Off, cut.session());
    mac_net::MacNetClient net;
    auto socket = net.open_websocket(server.url("ws", "/"));
    ASSERT_TRUE(socket);
    EXPECT_EQ((*socket)->receive().value(), "bye");
    // A lost connection is an error, whereas a proper close gives a successful result holding an
    // empty optional. Callers can tell the two apart.
    EXPECT_EQ((*socket)->receive().error(), "The network connection was lost.");

    // A message over the session's 1 MiB limit is refused, not delivered.
    SocketServer big;
    // 1048577 bytes, one more than the limit.
    big.script = [](ServerConnection& c) { c.send_frame(2, std::string((1 << 20) + 1, 'b')); };
    LocalServer big_server(LocalServer::Tls::Off, big.session());
    auto too_big = net.open_websocket(big_server.url("ws", "/"));
    ASSERT_TRUE(too_big);
    EXPECT_FALSE((*too_big)->receive());

    // A text message that is not UTF-8 fails the connection with 1007, and
    // the text is not delivered.
    SocketServer garbled;
    garbled.script = [&](ServerConnection& c) {
        // 0xE9 announces a UTF-8 sequence of three bytes, but the message ends right after it.
        c.send_frame(1, "caf\xE9");
        garbled.collect(c);
    };
    {
        // The inner block ends the server before from_client is read below, so its session has
        // stored the close frame by then.
        LocalServer garbled_server(LocalServer::Tls::Off, garbled.session());
        auto not_text = net.open_websocket(garbled_server.url("ws", "/"));
        ASSERT_TRUE(not_text);
        EXPECT_FALSE((*not_text)->receive());
    }
    ASSERT_EQ(garbled.from_client.size(), 1u);
    EXPECT_EQ(garbled.from_client[0].opcode, 8);
    // 0x03EF is 1007, the close code for data that does not match the message type.
    EXPECT_EQ(garbled.from_client[0].payload, std::string("\x03\xEF", 2));

    // A server that does not upgrade; one that is not there.
    Recorder plain;
    // Recorder answers the upgrade request with an ordinary 200 in place of 101.
    LocalServer http(LocalServer::Tls::Off, plain.session());
    auto refused = net.open_websocket(http.url("ws", "/"));
    ASSERT_TRUE(refused);  // the failure comes with the first receive
    EXPECT_FALSE((*refused)->receive());
    auto wrong_scheme = net.open_websocket(http.url("http", "/"));
    ASSERT_TRUE(wrong_scheme);
    EXPECT_EQ((*wrong_scheme)->receive().error(), "unsupported URL");
}

TEST(MacNet, WebSocketThroughAProxyThatLowerCasesHeaders) {
    SocketServer ss;
    // Writes the upgrade answer by hand, without accept_websocket, so that the header names can be
    // all lower case; SocketServer serves only to collect frames.
    LocalServer server(LocalServer::Tls::Off, [&](ServerConnection& c) {
        auto r = c.read_request();
        if (!r) return;
        // The WebSocket handshake defines the accept value as the Base64 form of the SHA-1 of the
        // client's key followed by this fixed GUID. The client checks it, so it has to be computed
        // properly.
        const std::string key = r->headers.at("sec-websocket-key") + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
        uint8_t digest[20];
        SHA1(reinterpret_cast<const uint8_t*>(key.data()), key.size(), digest);
        // The 20-byte digest becomes 28 characters and a terminating zero, so 64 bytes are plenty
        // and the buffer can be used as a C string.
        char accept[64] = {};
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(accept), digest, sizeof digest);
        c.write(std::string("HTTP/1.1 101 Switching Protocols\r\nupgrade: websocket\r\nconnection: upgrade\r\n") +
                "sec-websocket-accept: " + accept + "\r\n\r\n");
        c.send_frame(1, "through");
        // Keeps the session going until the client closes, so the connection does not end while
        // the client is still reading.
        ss.collect(c);
    });
    mac_net::MacNetClient net;
    auto socket = net.open_websocket(server.url("ws", "/"));
    ASSERT_TRUE(socket);
    EXPECT_EQ((*socket)->receive().value(), "through");
}

// A quiet connection pings; a peer that answers keeps it, one that stays
// silent ends it with a time-out.
TEST(MacNet, QuietWebSocketsArePinged) {
    // Much shorter than the 30 seconds set again below, so pings and the time-out happen within
    // moments. The setting is not tied to one client, so it is put back for the tests that follow.
    standin::set_websocket_liveness(std::chrono::milliseconds(100), std::chrono::milliseconds(300));
    SocketServer answering;
    answering.script = [&](ServerConnection& c) {
        int pings = 0;
        // Three rounds are needed to show that an answered ping starts the waiting anew and does
        // not just delay the end once.
        while (pings < 3) {
            auto f = c.read_frame();
            if (!f) return;
            if (f->opcode != 9) continue;
            ++pings;
            // A pong repeats the payload of the ping it answers.
            c.send_frame(10, f->payload);
        }
        c.send_frame(1, "still here");
        answering.collect(c);
    };
    SocketServer silent;
    silent.script = [&](ServerConnection& c) {
        // Reads the pings but never answers them, and ends when the client gives up on the
        // connection.
        while (auto f = c.read_frame()) {
            const std::lock_guard lock(silent.mutex);
            silent.from_client.push_back(*f);
        }
    };
    {
        LocalServer a(LocalServer::Tls::Off, answering.session());
        LocalServer b(LocalServer::Tls::Off, silent.session());
        mac_net::MacNetClient net;
        auto kept = net.open_websocket(a.url("ws", "/"));
        auto dropped = net.open_websocket(b.url("ws", "/"));
        ASSERT_TRUE(kept && dropped);
        EXPECT_EQ((*kept)->receive().value(), "still here");
        EXPECT_EQ((*dropped)->receive().error(), "The request timed out.");
    }
    standin::set_websocket_liveness(std::chrono::seconds(30), std::chrono::seconds(30));
    ASSERT_FALSE(silent.from_client.empty());
    // The server sent nothing after the upgrade, so the first thing it hears from the client must
    // be a ping (opcode 9).
    EXPECT_EQ(silent.from_client[0].opcode, 9);
}

// ---- links and system tools ------------------------------------------------------

TEST(MacNet, OpenLinkOnlyForHttps) {
    std::vector<std::string> opened;
    bool answer = true;
    // The opener refers to opened and answer, both locals of this test, so it has to be removed
    // before the test returns; the last line does that.
    standin::set_link_opener([&](std::string_view url) {
        opened.emplace_back(url);
        return answer;
    });
    mac_net::MacNetClient net;
    EXPECT_EQ(net.open_link("http://v.example/x").error(), "only https links open");
    EXPECT_EQ(net.open_link("https:/").error(), "only https links open");
    // The scheme is compared with its exact lower-case spelling, although schemes in URLs are
    // otherwise case-insensitive.
    EXPECT_EQ(net.open_link("HTTPS://v.example/x").error(), "only https links open");
    // Refused links must be stopped before the opener, not merely reported as errors afterwards.
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(net.open_link("https://v.example/link?c=1"));
    EXPECT_EQ(net.open_link("https://bad host/").error(), "bad url");
    answer = false;
    EXPECT_EQ(net.open_link("https://v.example/2").error(), "the browser did not open");
    EXPECT_EQ(opened, (std::vector<std::string>{"https://v.example/link?c=1", "https://v.example/2"}));
    standin::set_link_opener(nullptr);
}

void write(const fs::path& p, std::string_view content) {
    fs::create_directories(p.parent_path());
    // The temporary stream is closed at the end of the statement, so the file is complete when
    // write() returns.
    std::ofstream(p, std::ios::binary) << content;
}

// A bundle with or without the signature file the stand-in looks for.
fs::path make_bundle(const fs::path& at, bool signed_bundle) {
    write(at / "Contents" / "MacOS" / "Vorlanta", "#!/bin/sh\n");
    if (signed_bundle) write(at / "Contents" / "_CodeSignature" / "CodeResources", "<plist/>");
    return at;
}

TEST(MacNet, VerifyAppRunsCodesignThenSpctl) {
    test::TempDir dir;
    mac_net::MacNetClient net;
    const auto tools_since = [](size_t from) {
        const auto all = standin::system_tools_run();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
    };
    size_t from = standin::system_tools_run().size();
    EXPECT_FALSE(net.verify_app(make_bundle(dir.path() / "Unsigned.app", false).string()));
    // When codesign refuses the bundle, the check stops there and spctl is not run.
    EXPECT_EQ(tools_since(from), std::vector<std::string>{"/usr/bin/codesign"});

    from = standin::system_tools_run().size();
    EXPECT_TRUE(net.verify_app(make_bundle(dir.path() / "Signed.app", true).string()));
    EXPECT_EQ(tools_since(from), (std::vector<std::string>{"/usr/bin/codesign", "/usr/sbin/spctl"}));

    fs::create_directory_symlink(dir.path() / "Signed.app", dir.path() / "Link.app");
    // The link points to the bundle that has just passed, and is still refused: the path given
    // must be the bundle itself.
    EXPECT_FALSE(net.verify_app((dir.path() / "Link.app").string()));
    EXPECT_FALSE(net.verify_app((dir.path() / "Missing.app").string()));
}

// Links that stay inside a bundle keep its signature; one that leads out,
// by its text or through another link, fails it.
TEST(MacNet, VerifyAppRefusesLinksLeadingOutOfTheBundle) {
    test::TempDir dir;
    mac_net::MacNetClient net;
    write(dir.path() / "outside.txt", "not sealed");
    // Each target is relative to the folder that holds the link. From Contents/Resources, "../.."
    // is the bundle's own root and still allowed, while one more ".." reaches the folder around
    // it.
    const struct {
        std::string at, target;
        bool passes;
    } cases[] = {
        {"Contents/Frameworks/K.framework/Versions/Current", "A", true},
        {"Contents/Resources/icon", "../MacOS/Vorlanta", true},
        {"Contents/Resources/dangling", "nothing/here", true},
        {"Contents/Resources/top", "../..", true},
        {"Contents/Resources/up", "../../../outside.txt", false},
        {"Contents/Resources/absolute", (dir.path() / "outside.txt").string(), false},
        {"Contents/Resources/root", "/", false},
        {"Contents/Resources/past", "../../../Other.app/Contents", false},
        {"Contents/Resources/loop", "loop", false},
        // "Contents/MacOS/top" is the bundle itself, so ".." after it is
        // outside, though the text alone would stay in.
        {"Contents/MacOS/through", "top/..", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at + " -> " + c.target);
        // Each case gets a bundle of its own, so a link that fails one case cannot affect the
        // next.
        const fs::path bundle = make_bundle(dir.path() / fmt::format("B{}.app", n++), true);
        fs::create_directories(bundle / "Contents/Resources");
        fs::create_directories(bundle / "Contents/Frameworks/K.framework/Versions/A");
        // From Contents/MacOS, "../.." is the bundle root. Following "top/.." through it therefore
        // ends in the folder that holds the bundle, while resolving the text alone would give
        // Contents/MacOS.
        if (c.at.ends_with("through")) fs::create_directory_symlink("../..", bundle / "Contents/MacOS/top");
        // A symlink can be made without its target existing, which the dangling and the looping
        // cases depend on.
        fs::create_symlink(c.target, bundle / c.at);
        EXPECT_EQ(bool(net.verify_app(bundle.string())), c.passes);
    }
}

// A zip archive of stored entries, written here so that names no archiver
// would write ("../x") can be tried. A link's data is its target.
struct ZipEntry {
    std::string name, data;
    bool link = false;
};
// Each entry adds a local header with its data to out and a matching record to central; the
// directory and the end record follow after the loop. Names are written exactly as given, without
// any cleaning.
std::string zip_of(const std::vector<ZipEntry>& files) {
    std::string out, central;
    // Zip fields are little-endian, so the low byte goes first; only the lowest 16 bits of v are
    // kept.
    const auto u16 = [](std::string& s, uint32_t v) {
        s.push_back(static_cast<char>(v & 0xFF));
        s.push_back(static_cast<char>(v >> 8));
    };
    const auto u32 = [&](std::string& s, uint32_t v) {
        u16(s, v & 0xFFFF);
        u16(s, v >> 16);
    };
    for (const auto& [name, data, link] : files) {
        uint32_t crc = 0xFFFFFFFF;
        for (const char c : data) {
            crc ^= static_cast<uint8_t>(c);
            // CRC-32 computed bit by bit. The term 0u - (crc & 1) is all ones when the lowest bit
            // is set and zero otherwise, so the polynomial is mixed in only for a set bit.
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        }
        crc ^= 0xFFFFFFFF;
        // Taken before the local header is appended, because the central record must point to
        // where that header begins.
        const auto offset = static_cast<uint32_t>(out.size());
        const auto size = static_cast<uint32_t>(data.size());
        const auto name_size = static_cast<uint32_t>(name.size());
        // Method 0 means stored, so the compressed and uncompressed sizes that follow are the
        // same. The date 0x21 is 1 January 1980, the earliest the format can hold.
        u32(out, 0x04034b50), u16(out, 20), u16(out, 0), u16(out, 0), u16(out, 0), u16(out, 0x21);
        u32(out, crc), u32(out, size), u32(out, size), u16(out, name_size), u16(out, 0);
        out += name + data;
        // The high byte 3 in 0x031E marks the entry as made on Unix, which makes unpackers read
        // the file mode from the external attributes set below.
        u32(central, 0x02014b50), u16(central, 0x031E), u16(central, 20), u16(central, 0), u16(central, 0);
        u16(central, 0), u16(central, 0x21), u32(central, crc), u32(central, size), u32(central, size);
        u16(central, name_size), u16(central, 0), u16(central, 0), u16(central, 0), u16(central, 0);
        // The Unix mode sits in the upper 16 bits: 0120777 is a symbolic link, 0100644 a regular
        // file.
        u32(central, (link ? 0120777u : 0100644u) << 16), u32(central, offset);
        central += name;
    }
    // Noted before central is appended, as the end record must give the offset at which the
    // directory starts.
    const auto central_at = static_cast<uint32_t>(out.size());
    out += central;
    u32(out, 0x06054b50), u16(out, 0), u16(out, 0), u16(out, static_cast<uint32_t>(files.size()));
    u16(out, static_cast<uint32_t>(files.size())), u32(out, static_cast<uint32_t>(central.size()));
    u32(out, central_at), u16(out, 0);
    return out;
}

TEST(MacNet, UnpackArchiveStaysInItsFolder) {
    test::TempDir dir;
    mac_net::MacNetClient net;
    const fs::path zip = dir.path() / "u.zip";
    write(zip, zip_of({{"Vorlanta.app/Contents/Info.plist", "<plist/>"}, {"Readme.txt", "read me"}}));
    const fs::path into = dir.path() / "out";
    ASSERT_TRUE(net.unpack_archive(zip.string(), into.string()));
    EXPECT_TRUE(fs::is_regular_file(into / "Vorlanta.app" / "Contents" / "Info.plist"));
    EXPECT_TRUE(fs::is_regular_file(into / "Readme.txt"));

    const fs::path evil = dir.path() / "evil.zip";
    write(evil, zip_of({{"../escaped.txt", "x"}, {"/tmp/vorlanta-escaped-absolute.txt", "x"}}));
    (void)net.unpack_archive(evil.string(), (dir.path() / "evil").string());
    // The result of unpacking was ignored on purpose: refusing the archive and storing its entries
    // under the target folder are both fine, as long as nothing appears outside.
    EXPECT_FALSE(fs::exists(dir.path() / "escaped.txt"));
    EXPECT_FALSE(fs::exists("/tmp/vorlanta-escaped-absolute.txt"));

    write(dir.path() / "junk.zip", "not an archive at all");
    EXPECT_EQ(net.unpack_archive((dir.path() / "junk.zip").string(), (dir.path() / "j").string()).error(),
              "the update archive could not be unpacked");
}

// The whole road of an update through the real transport: an https download
// from a local server, the checks, bsdtar unpacking, the stand-in's signature
// check and the move into ".new".
TEST(MacNet, StagesAnUpdateFromALocalServer) {
    test::trust_test_certificate();
    const std::string archive = zip_of({{"Vorlanta.app/Contents/MacOS/Vorlanta", "#!/bin/sh\n"},
                                        {"Vorlanta.app/Contents/_CodeSignature/CodeResources", "<plist/>"},
                                        {"Readme.txt", "read me"}});
    // The same archive with a link in the bundle that leads out of it.
    const std::string linked = zip_of({{"Vorlanta.app/Contents/MacOS/Vorlanta", "#!/bin/sh\n"},
                                       {"Vorlanta.app/Contents/_CodeSignature/CodeResources", "<plist/>"},
                                       {"Vorlanta.app/Contents/Resources/hosts", "../../../../../../../etc/hosts", true}});
    // A fixed seed gives the same key pair on every run.
    uint8_t seed[32] = {3};
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, sizeof seed);
    ed25519::PublicKey public_key{};
    // Goes in as the size of the buffer and comes back as the number of bytes written.
    size_t len = public_key.size();
    EVP_PKEY_get_raw_public_key(key, public_key.data(), &len);
    const auto manifest_of = [&](const std::string& zip) {
        update::UpdateManifest m;
        size_t sig_len = m.signature.size();
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
        // Ed25519 signs the whole message in one call and takes no separate digest, which is why
        // the init call above passes a null one. The signature covers the bytes of the archive
        // itself.
        EVP_DigestSign(ctx, m.signature.data(), &sig_len, bytes(zip).data(), zip.size());
        EVP_MD_CTX_free(ctx);
        Sha256 sha;
        sha.update(zip);
        m.sha256 = sha.finish();
        m.size = zip.size();
        m.version = "1.0.0";
        // The url is left for the caller to set, since the server that provides it is started
        // later.
        return m;
    };
    update::UpdateManifest m = manifest_of(archive);
    const update::UpdateManifest m_linked = manifest_of(linked);
    // Both manifests are signed by now, and the checks below need only the public key.
    EVP_PKEY_free(key);

    Recorder rec;
    rec.answer = [&](ServerConnection& c, const SeenRequest& r) {
        if (r.target == "/u.zip") return c.respond(200, archive);
        if (r.target == "/linked.zip") return c.respond(200, linked);
        c.respond(404, "");
    };
    LocalServer server(LocalServer::Tls::On, rec.session());
    test::TempDir dir;
    const fs::path bundle = make_bundle(dir.path() / "Vorlanta.app", true);
    mac_net::MacNetClient net;

    m.url = server.url("https", "/gone.zip");
    // The 404 answer does not match the manifest, and the message names the status so that a
    // missing file can be told from a damaged one.
    EXPECT_EQ(update::download_and_stage(net, bundle, m, public_key).error(),
              "update file failed its checks (status 404)");
    m.url = server.url("https", "/u.zip");
    const auto staged = update::download_and_stage(net, bundle, m, public_key);
    ASSERT_TRUE(staged) << staged.error();
    EXPECT_TRUE(fs::is_regular_file(update::sibling_path(bundle, ".new") / "Contents" / "MacOS" / "Vorlanta"));
    // Both working paths beside the bundle are cleared after a success, leaving only ".new".
    EXPECT_FALSE(fs::exists(update::sibling_path(bundle, ".download")));
    EXPECT_FALSE(fs::exists(update::sibling_path(bundle, ".unpack")));

    update::UpdateManifest leads_out = m_linked;
    leads_out.url = server.url("https", "/linked.zip");
    // This archive has a matching hash, size and signature, so it passes the checks on the file;
    // it is the signature check on the unpacked bundle that refuses the link.
    EXPECT_EQ(update::download_and_stage(net, bundle, leads_out, public_key).error(), "update app is not signed by us");
    // The earlier run had left a valid ".new" here, so a failed update must also clear what was
    // staged before it.
    EXPECT_FALSE(fs::exists(update::sibling_path(bundle, ".new")));
}

}  // namespace
