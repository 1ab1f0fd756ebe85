// The stand-in's readers of server bytes, fed from memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mac/standin/net/net.hpp"

namespace {

using namespace std::string_literals;
using standin::net::FrameReader;
using Kind = FrameReader::Event::Kind;

// The span borrows the characters, so the string behind the view must stay alive while the span is
// read.
std::span<const uint8_t> bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Turns an event into one line of text, so that a whole sequence of events compares as a list of
// strings. The reason sent with a close is left out: two closes with the same code look alike
// here.
std::string describe(const FrameReader::Event& e) {
    switch (e.kind) {
    case Kind::Message:
        return std::string(e.text ? "text " : "data ") + std::string(e.bytes.begin(), e.bytes.end());
    case Kind::Ping:
        return "ping " + std::string(e.bytes.begin(), e.bytes.end());
    case Kind::Close:
        return "close " + std::to_string(e.code);
    case Kind::Fault:
        return "fault " + std::to_string(e.code);
    }
    return "";
}

// Feeds the whole stream to a fresh reader in one call, then takes events until it has no more to
// give. An unfinished frame therefore shows as a missing event, not as a fault: "\x81\x05hel"
// promises five bytes, brings three and yields an empty list.
std::vector<std::string> events_of(std::string_view stream) {
    FrameReader reader;
    reader.feed(bytes(stream));
    std::vector<std::string> out;
    while (auto e = reader.next()) out.push_back(describe(*e));
    return out;
}

using V = std::vector<std::string>;

TEST(StandinFrames, EventsAndFaults) {
    // The first byte of a frame holds the final bit (0x80) and the opcode, the second the length.
    // The two 1009 rows stand on either side of the 1 MiB limit: a frame that declares 0x100001
    // bytes fails on its header, with no payload sent, while a first fragment of exactly 0x100000
    // bytes is taken and the one byte that continues it fails, so the limit holds for the sum of
    // the fragments.
    const struct {
        std::string stream;
        V events;
    } cases[] = {
        {"\x81\x02hi\x82\x03" "abc", {"text hi", "data abc"}},
        {"\x01\x02" "ab\x89\x01p\x80\x01" "c", {"ping p", "text abc"}},      // a ping between fragments
        {"\x8a\x00\x81\x01z"s, {"text z"}},                                 // pongs are skipped
        {std::string("\x88\x02\x03\xe9", 4), {"close 1001"}},
        {"\x88\x00\x81\x01z"s, {"close 1005"}},                             // nothing after a close
        {"\x88\x01x", {"fault 1002"}},                                     // a close code of one byte
        {"\x81\x82\x00\x00\x00\x00hi", {"fault 1002"}},                    // a masked server frame
        {"\xc1\x01x", {"fault 1002"}},                                     // reserved bits
        {"\x80\x01x", {"fault 1002"}},                                     // a continuation of nothing
        {"\x01\x01" "a\x01\x01" "b", {"fault 1002"}},                      // a new message inside one
        {"\x09\x01p", {"fault 1002"}},                                     // a fragmented ping
        {"\x89\x7e\x00\x7e" + std::string(126, 'p'), {"fault 1002"}},      // a long ping
        {"\x83\x00"s, {"fault 1002"}},                                      // an unknown opcode
        {std::string("\x82\x7f\x00\x00\x00\x00\x00\x10\x00\x01", 10), {"fault 1009"}},
        {std::string("\x02\x7f\x00\x00\x00\x00\x00\x10\x00\x00", 10) + std::string(1 << 20, 'a') + "\x80\x01" "b",
         {"fault 1009"}},
        {"\x81\x05hel", {}},                                               // waits for the rest
    };
    // The label is cut to 16 bytes because one of the streams is longer than a megabyte.
    for (const auto& c : cases) EXPECT_EQ(events_of(c.stream), c.events) << c.stream.substr(0, 16);
}

// Builds an unmasked close frame with the code's high byte first: 1000 is 0x03E8 and gives 88 02
// 03 E8. The length is a single byte, so a reason must stay within 123 bytes for the payload to
// fit a control frame's 125. The s suffix makes the first operand a std::string; without it,
// adding a char would move a pointer.
std::string close_with(int code, std::string_view reason = "") {
    return "\x88"s + static_cast<char>(2 + reason.size()) + static_cast<char>(code >> 8) + static_cast<char>(code & 0xFF) +
           std::string(reason);
}

TEST(StandinFrames, CloseCodesAndReasons) {
    // Codes a peer may send are taken; the ones that only ever stand for a
    // local state (1005, 1006, 1015), reserved ones and those out of range
    // fail the connection.
    for (const int code : {1000, 1001, 1003, 1007, 1011, 1014, 3000, 4999})
        EXPECT_EQ(events_of(close_with(code)), V{"close " + std::to_string(code)}) << code;
    // The 1002 is the reader's own verdict, not the code that was sent. 999 and 5000 lie just
    // outside the accepted ends, 1016 and 2999 at the two ends of the reserved gap below 3000.
    for (const int code : {0, 999, 1004, 1005, 1006, 1015, 1016, 2999, 5000, 65535})
        EXPECT_EQ(events_of(close_with(code)), V{"fault 1002"}) << code;
    // A reason in valid UTF-8 does not disturb the code; its text is not compared, since describe
    // drops it.
    EXPECT_EQ(events_of(close_with(1000, "bye \xC3\xA9t\xC3\xA9")), V{"close 1000"});
    // In turn: a byte that no character contains, a lead byte without its continuation, an encoded
    // surrogate (U+D800) and an overlong zero. The code is valid in these frames, so the fault is
    // 1007 for the text and not 1002.
    for (const std::string_view bad : {"\xFF", "\xC3", "\xED\xA0\x80", "\xC0\x80"})
        EXPECT_EQ(events_of(close_with(1000, bad)), V{"fault 1007"}) << bad;
}

TEST(StandinFrames, TextMessagesMustBeUtf8) {
    // A character split across fragments is whole once the message is; a
    // binary message is never checked.
    EXPECT_EQ(events_of("\x01\x01\xC3\x80\x01\xA9"s), V{"text \xC3\xA9"});
    // The same byte that fails a text message passes through a binary one unchanged.
    EXPECT_EQ(events_of("\x82\x01\xFF"s), V{"data \xFF"});
    // The last entry would be U+110000, one past the highest code point, and "a\xC3" breaks off
    // after a good character.
    for (const std::string_view bad : {"\xFF", "\xC3", "a\xC3", "\xED\xA0\x80", "\xC0\x80", "\xF4\x90\x80\x80"}) {
        const std::string one = "\x81"s + static_cast<char>(bad.size()) + std::string(bad);
        // The whole message sits in one final frame, so the fault is the sole event.
        EXPECT_EQ(events_of(one), V{"fault 1007"}) << bad;
        // Split after its first byte, and with a ping between the pieces.
        const std::string split = "\x01\x01"s + bad[0] + "\x89\x00\x80"s + static_cast<char>(bad.size() - 1) +
                                  std::string(bad.substr(1));
        // The ping comes out first even where the first byte is already hopeless, as with "\xFF":
        // text is judged when the message is complete. For a one-byte entry the closing fragment
        // is empty and still triggers the check. The parentheses keep the macro from splitting the
        // braces at the comma.
        EXPECT_EQ(events_of(split), (V{"ping ", "fault 1007"})) << bad;
    }
}

TEST(StandinFrames, PingInsideAMessageAtTheSizeLimit) {
    // The message fills all but one byte of the limit when the ping comes;
    // the ping does not count towards the message.
    const size_t first = FrameReader::kMaxMessage - 1;
    // The header spells out 0x0FFFFF, which is 1048575, and must agree with first: changing
    // kMaxMessage means changing these bytes too. The ping carries 125 bytes, the most a control
    // frame may hold, so counting it would push the message over the limit.
    const std::string stream = std::string("\x02\x7f\x00\x00\x00\x00\x00\x0f\xff\xff", 10) + std::string(first, 'a') +
                               "\x89\x7d" + std::string(125, 'p') + "\x80\x01" "b";
    const V events = events_of(stream);
    // Must stop the test on a mismatch, as the lines below index both events.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "ping " + std::string(125, 'p'));
    // The 5 is the length of the "data " prefix; the rest is 1048575 bytes of the first fragment
    // plus the final one.
    EXPECT_EQ(events[1].size(), 5 + FrameReader::kMaxMessage);
}

TEST(StandinHandshake, AnswersThatCompleteIt) {
    using standin::net::handshake_accepted;
    // The accept value for the key of RFC 6455's own example.
    const std::string key = "dGhlIHNhbXBsZSBub25jZQ==", accept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
    // Puts a good status line before the given header lines, which bring their own line ends. The
    // blank line that closes a head is not part of what handshake_accepted gets here.
    const auto head = [](std::string_view lines) { return "HTTP/1.1 101 Switching Protocols\r\n" + std::string(lines); };
    const std::string good = "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + accept + "\r\n";
    EXPECT_TRUE(handshake_accepted(head(good), key));
    // Names and tokens in any case, a token among others, odd white space.
    EXPECT_TRUE(handshake_accepted(
        head("upgrade: WebSocket\r\nconnection: keep-alive, upgrade\r\nsec-websocket-accept:" + accept + " \r\n"), key));
    // The reason phrase may be missing, even with the space before it. The "1010" entry below
    // shows that the status still has to end after its three digits.
    EXPECT_TRUE(handshake_accepted("HTTP/1.1 101\r\n" + good, key));

    // Each entry departs from the good answer in one respect, so a refusal points to one rule.
    // Extensions and subprotocols are refused because the client did not ask for them, and the
    // last entry merely lacks its final line end.
    const std::string refused[] = {
        "HTTP/1.1 200 OK\r\n" + good,
        "HTTP/1.1 1010 Odd\r\n" + good,
        "HTTP/1.0 101 Switching\r\n" + good,
        head("Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept + "\r\n"),
        head("Upgrade: h2c\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + accept + "\r\n"),
        head("Upgrade: websocket\r\nConnection: close\r\nSec-WebSocket-Accept: " + accept + "\r\n"),
        head("Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + accept.substr(1) + "\r\n"),
        head("Upgrade: websocket\r\nConnection: Upgrade\r\n"),
        head(good + "Sec-WebSocket-Extensions: permessage-deflate\r\n"),
        head(good + "Sec-WebSocket-Protocol: chat\r\n"),
        head(good + "X-A: b\rSec-WebSocket-Protocol: chat\r\n"),
        head(good + " folded\r\n"),
        head(good + "no colon\r\n"),
        head(good.substr(0, good.size() - 2)),
    };
    for (const std::string& h : refused) EXPECT_FALSE(handshake_accepted(h, key)) << h;
}

// A failure carries status 0 and an empty body, a success carries error 0, so one comparison also
// proves that the other half is unset.
struct Answer {
    bool ok;
    int64_t status;
    std::string body;
    NSInteger error;
    bool operator==(const Answer&) const = default;
};

Answer read(std::string_view response, std::string_view method = "GET") {
    size_t at = 0;
    const standin::net::ByteSource source = [&](std::span<uint8_t> into) -> standin::net::NetResult<size_t> {
        // Hands out at most three bytes a call, so line ends, chunk sizes and the blank line get
        // split between reads: "HTTP/1.1" arrives as "HTT", "P/1", ".1 ". Once the response is
        // used up n is 0, which stands for the end of the connection.
        const size_t n = std::min<size_t>({3, into.size(), response.size() - at});
        std::memcpy(into.data(), response.data() + at, n);
        at += n;
        return n;
    };
    const auto r = standin::net::read_response(source, method);
    if (!r) return {false, 0, "", r.error().code};
    return {true, r->status, std::string(r->body.begin(), r->body.end()), 0};
}

TEST(StandinHttp, Responses) {
    using namespace standin::net;
    // The declared length wins over what has arrived: "def" is left out of the body.
    EXPECT_EQ(read("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef"), (Answer{true, 200, "abc", 0}));
    // With neither a length nor chunks, the end of the connection ends the body.
    EXPECT_EQ(read("HTTP/1.0 404 Not Found\r\n\r\nrest of it"), (Answer{true, 404, "rest of it", 0}));
    // The interim 100 answer is passed over and the next head gives the result.
    EXPECT_EQ(read("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\ncontent-length: 0\r\n\r\n"),
              (Answer{true, 201, "", 0}));
    EXPECT_EQ(read("HTTP/1.1 70000 Odd\r\nContent-Length: 1\r\n\r\nx"), (Answer{true, 70000, "x", 0}));
    // Chunk sizes are hexadecimal: "A" announces the ten digits.
    EXPECT_EQ(read("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\nA\r\n0123456789\r\n0\r\n\r\n"),
              (Answer{true, 200, "abc0123456789", 0}));
    // An answer to HEAD states a length but has no body, so the missing five bytes are not a lost
    // connection.
    EXPECT_EQ(read("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", "HEAD"), (Answer{true, 200, "", 0}));
    EXPECT_EQ(read("HTTP/1.1 204 No Content\r\n\r\n"), (Answer{true, 204, "", 0}));

    // Answers that were fine until they broke off report a lost connection; the malformed ones
    // further down report a bad response.
    EXPECT_EQ(read("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nshort"), (Answer{false, 0, "", kConnectionLost}));
    EXPECT_EQ(read("HTTP/1.1 200 OK\r\nContent-Le"), (Answer{false, 0, "", kConnectionLost}));
    EXPECT_EQ(read(""), (Answer{false, 0, "", kConnectionLost}));
    for (const std::string& bad : std::vector<std::string>{"SSH-2.0-OpenSSH\r\n\r\n", "HTTP/1.1 abc OK\r\n\r\n", "HTTP/1.1 99 Low\r\n\r\n",
                                  "HTTP/1.1 200 OK\r\nno colon here\r\n\r\n",
                                  "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n",
                                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
                                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n0\r\n\r\n",
                                  "HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'h') + "\r\n\r\n",
                                  "HTTP/1.1 302 Found\r\nLocation: /a\rGET /b HTTP/1.1\r\n\r\n",
                                  "HTTP/1.1 200 OK\r\nX: a"s + '\0' + "b\r\nContent-Length: 0\r\n\r\n"})
        EXPECT_EQ(read(bad), (Answer{false, 0, "", kBadServerResponse})) << bad.substr(0, 40);

    // A long body of one-byte chunks.
    std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", want;
    // Each chunk takes six bytes to carry one, so 100000 of them make 600000 bytes, delivered
    // three at a time.
    for (int i = 0; i < 100000; ++i) {
        const char c = static_cast<char>('a' + i % 26);
        chunked += "1\r\n"s + c + "\r\n";
        want += c;
    }
    EXPECT_EQ(read(chunked + "0\r\n\r\n"), (Answer{true, 200, want, 0}));
}

TEST(StandinHttp, Endpoints) {
    using standin::net::endpoint_of;
    // The second argument picks the scheme family: true takes ws and wss, false http and https,
    // and a mismatch is refused below. The user part and the fragment are dropped, and the host
    // keeps its case.
    const auto e = endpoint_of("https://user@Example.test:8443/a/b?c=d#frag", false);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->secure);
    EXPECT_EQ(e->host, "Example.test");
    EXPECT_EQ(e->port, 8443);
    EXPECT_EQ(e->target, "/a/b?c=d");
    EXPECT_EQ(e->host_header, "Example.test:8443");
    // The brackets are taken off the host to connect to but stay in the Host header, which has no
    // port as the URL names none.
    const auto v6 = endpoint_of("ws://[::1]/x", true);
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->host, "::1");
    EXPECT_EQ(v6->port, 80);
    EXPECT_EQ(v6->host_header, "[::1]");
    EXPECT_EQ(endpoint_of("http://h?q", false)->target, "/?q");
    EXPECT_FALSE(endpoint_of("wss://h/", false));
    EXPECT_FALSE(endpoint_of("https://h/", true));
    // Ports must lie in 1 to 65535; these two are the nearest values outside.
    EXPECT_FALSE(endpoint_of("https://h:0/", false));
    EXPECT_FALSE(endpoint_of("https://h:65536/", false));
    EXPECT_FALSE(endpoint_of("https:///path", false));
}

}  // namespace
