/*
 * Checks how a file becomes a shared link: its leading bytes pick the content type, a client call
 * sends it, and the answer turns into a code and a line of text. A fixture holds a temporary
 * folder, a scripted network client, a result list and a counter, and its job helper writes the
 * files to disk before handing back a job that points at them. A test sets the client's on_request
 * callback first, runs the upload on its own thread, then reads the client's log and the recorded
 * bodies. The pure helpers for types, ids and answers are tested without a fixture.
 */
#include "core/net/share.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/fake_platform.hpp"
#include "tests/support/test_paths.hpp"

// Its own namespace: the test program may be compiled as one translation
// unit with the other files of its folder, whose helpers share these names.
namespace share_test {

namespace {

using namespace std::string_literals;

using test::FakeNetClient;

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// The stream is a temporary, so the file is flushed and closed at the end of this statement,
// before an upload opens it. Binary mode keeps line ends as given.
void write(const std::filesystem::path& p, std::string_view content) {
    std::ofstream(p, std::ios::binary) << content;
}

HttpResponse answer(uint16_t status, std::string_view body) { return HttpResponse{bytes(body), status}; }

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
const std::string kJpeg = "\xFF\xD8\xFF\xE0jfif";
// The length 4 is needed because the text starts with null bytes: without it the string would end
// at the first one and come out empty. The "ftyp" mark then sits at offset 4.
const std::string kMp4 = std::string("\0\0\0\x18", 4) + "ftypisom";

// The client, the result list and the counter are shared pointers copied into the job, so a test
// can look at the same objects once the upload is done.
struct Fixture {
    test::TempDir dir;
    std::shared_ptr<FakeNetClient> net = std::make_shared<FakeNetClient>();
    ShareResults results = std::make_shared<ShareResultList>();
    // Starts at one, as if the job about to run had been counted in already; a finished upload
    // brings it to zero.
    SharesInFlight in_flight = std::make_shared<std::atomic<uint32_t>>(1);

    // The poster goes to the fixed name "poster" in the same folder, so the main file needs
    // another name. Without a poster argument the job's poster path stays unset. The token "tok-1"
    // is what the log checks expect at the end of a request.
    share::ShareJob job(std::string_view name, std::string_view content,
                        std::optional<std::string_view> poster = std::nullopt) {
        write(dir.path() / name, content);
        share::ShareJob j{(dir.path() / name).string(), "tok-1", std::nullopt, net, results, in_flight};
        if (poster) {
            write(dir.path() / "poster", *poster);
            j.poster_path = (dir.path() / "poster").string();
        }
        return j;
    }
};

TEST(Share, SniffMimeTable) {
    // Several signatures stand next to one that is a byte too short: WebP needs 12 bytes (4 + 4 +
    // 4), so 11 give no type, and "ftyp" needs 8, so 7 give none. The s suffix or an explicit
    // length keeps inner nulls. "\x18" is split from "ftyp" because f is a hex digit and would
    // join the escape.
    const struct {
        std::string bytes;
        std::optional<std::string_view> type;
    } cases[] = {
        {kPng, "image/png"},
        {"\x89PNG", "image/png"},
        {"\x89PN", std::nullopt},
        {"\xFF\xD8\xFF", "image/jpeg"},
        {"\xFF\xD8", std::nullopt},
        {"GIF89a", "image/gif"},
        {"GIF8", "image/gif"},
        {"RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
        {std::string("RIFF\x10\0\0\0WEB", 11), std::nullopt},
        {"RIFFabc", std::nullopt},
        {kMp4, "video/mp4"},
        {std::string("\0\0\0\x18" "ftyp", 8), "video/mp4"},
        {std::string("\0\0\0\x18" "fty", 7), std::nullopt},
        {"plain text here", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(share::sniff_mime(bytes(c.bytes)), c.type) << c.bytes;
    // A poster may be PNG or JPEG. GIF is refused here although the sniffer knows it, and an
    // unknown type stays unknown.
    EXPECT_EQ(share::poster_type("image/png"), "image/png");
    EXPECT_EQ(share::poster_type("image/jpeg"), "image/jpeg");
    EXPECT_EQ(share::poster_type("image/gif"), std::nullopt);
    EXPECT_EQ(share::poster_type(std::nullopt), std::nullopt);
}

TEST(Share, IdsAndAnswers) {
    // An id has 1 to 64 characters from letters, digits, hyphen and underscore. It becomes part of
    // the poster's request path, so a slash or dots must not get through.
    EXPECT_TRUE(share::is_valid_id("a"));
    EXPECT_TRUE(share::is_valid_id("Az09-_"));
    EXPECT_TRUE(share::is_valid_id(std::string(64, 'x')));
    EXPECT_FALSE(share::is_valid_id(std::string(65, 'x')));
    EXPECT_FALSE(share::is_valid_id(""));
    EXPECT_FALSE(share::is_valid_id("a/b"));
    EXPECT_FALSE(share::is_valid_id(".."));
    EXPECT_FALSE(share::is_valid_id("a b"));

    // With a repeated key the first one counts, even when its value has the wrong type: the 5
    // hides the usable "x2" behind it.
    EXPECT_EQ(share::response_id(*json::parse(R"({"id":"x1","id":"x2"})")), "x1");
    EXPECT_EQ(share::response_id(*json::parse(R"({"id":5,"id":"x2"})")), std::nullopt);
    EXPECT_EQ(share::response_id(*json::parse(R"(["id"])")), std::nullopt);
    EXPECT_EQ(share::response_id(*json::parse(R"({})")), std::nullopt);

    // Bytes that are not UTF-8 inside a string are replaced, not refused.
    const auto parsed = share::parse_answer(bytes("{\"url\":\"https://x/\xFF\"}"));
    ASSERT_TRUE(parsed);
    // The single byte FF has become the three bytes of U+FFFD, the replacement character.
    EXPECT_EQ(parsed->get("url")->text, "https://x/\xEF\xBF\xBD");
}

TEST(Share, SendsEachKindWithItsTypeAndToken) {
    const struct {
        std::string content;
        std::string type;
    } kinds[] = {{kPng, "image/png"},
                 {kJpeg, "image/jpeg"},
                 {"GIF89a....", "image/gif"},
                 {"RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
                 {kMp4, "video/mp4"}};
    for (const auto& k : kinds) {
        // A new fixture for each kind, so index 0 in the log and in the bodies belongs to this
        // upload.
        Fixture f;
        f.net->on_request = [](std::string_view, std::string_view) {
            return answer(200, R"({"url":"https://v.example/s/1"})");
        };
        // Code 0 carries the link, code 1 a message for the user. The name "file" has no
        // extension, so the type can come from the content alone.
        EXPECT_EQ(share::upload_file(f.job("file", k.content)), (ShareResult{0, "https://v.example/s/1"}));
        ASSERT_EQ(f.net->log.calls_of("request").size(), 1u);
        // For the PNG sample the line ends in "image/png 12 tok-1": 8 signature bytes and 4 more.
        EXPECT_EQ(f.net->log.calls_of("request")[0],
                  fmt::format("PUT {}/share {} {} tok-1", share::api_base(), k.type, k.content.size()));
        EXPECT_EQ(f.net->request_bodies[0], k.content);
        // Sent from the file as it is read, never held whole.
        EXPECT_TRUE(f.net->request_from_file[0]);
    }
}

TEST(Share, FailuresBeforeAnyRequest) {
    // The three jobs share one client, so the count of zero at the end covers them together.
    Fixture f;
    share::ShareJob missing{(f.dir.path() / "gone.png").string(), "t", std::nullopt, f.net, f.results, f.in_flight};
    EXPECT_EQ(share::upload_file(missing), (ShareResult{1, "The file could not be opened"}));
    // A folder gets the same message as a missing file, whatever its name ends in.
    std::filesystem::create_directory(f.dir.path() / "folder.png");
    share::ShareJob folder{(f.dir.path() / "folder.png").string(), "t", std::nullopt, f.net, f.results, f.in_flight};
    EXPECT_EQ(share::upload_file(folder), (ShareResult{1, "The file could not be opened"}));
    EXPECT_EQ(share::upload_file(f.job("notes.txt", "hello there")),
              (ShareResult{1, "This kind of file cannot be shared"}));
    EXPECT_EQ(f.net->log.count("request"), 0u);
}

TEST(Share, AnswersByStatus) {
    // The status is judged before the body: 401 and 500 fail although they carry a good link. With
    // status 200 the first "url" must be an https string with something after the scheme, so
    // "https:/" and a leading 7 are refused. A transport error's own text, such as "timed out",
    // does not reach the user.
    const struct {
        Result<HttpResponse> reply;
        ShareResult result;
    } cases[] = {
        {fail("timed out"), {1, "Could not reach Vorlanta. Try again?"}},
        {answer(200, R"({"url":"https://l/1","url":"https://l/2"})"), {0, "https://l/1"}},
        {answer(200, R"({"url":"http://l/1"})"), {1, "The link could not be made. Try again?"}},
        {answer(200, R"({"url":"https:/"})"), {1, "The link could not be made. Try again?"}},
        {answer(200, R"({"url":7,"url":"https://l/2"})"), {1, "The link could not be made. Try again?"}},
        {answer(200, "<html>"), {1, "The link could not be made. Try again?"}},
        {answer(200, R"(["https://l/1"])"), {1, "The link could not be made. Try again?"}},
        {answer(401, R"({"url":"https://l/1"})"), {1, "Sign in to share"}},
        {answer(413, ""), {1, "This file is too big to share"}},
        {answer(429, ""), {1, "Too many shares today. Try again tomorrow"}},
        {answer(500, R"({"url":"https://l/1"})"), {1, "The link could not be made. Try again?"}},
        {answer(0, ""), {1, "The link could not be made. Try again?"}},
        // An answer larger than any link needs is refused by the client.
        {answer(200, std::string(kMaxAnswerBytes + 1, ' ')), {1, "Could not reach Vorlanta. Try again?"}},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.net->on_request = [&](std::string_view, std::string_view) { return c.reply; };
        EXPECT_EQ(share::upload_file(f.job("a.png", kPng)), c.result) << c.result.text;
    }
}

TEST(Share, PosterOnlyForVideosWithAUsableId) {
    // A poster follows when the file is a video, the id is valid and the poster is PNG or JPEG.
    // Each refused row breaks one of these conditions, and its share must still succeed.
    const struct {
        std::string file;
        std::string answer;
        std::optional<std::string> poster;
        bool poster_sent;
    } cases[] = {
        {kMp4, R"({"url":"https://l/1","id":"abc_1"})", kPng, true},
        {kMp4, R"({"url":"https://l/1","id":"abc_1"})", kJpeg, true},
        {kMp4, R"({"url":"https://l/1","id":"abc_1"})", "GIF89a....", false},
        {kMp4, R"({"url":"https://l/1","id":"abc_1"})", std::nullopt, false},
        {kMp4, R"({"url":"https://l/1","id":")" + std::string(65, 'a') + "\"}", kPng, false},
        {kMp4, R"({"url":"https://l/1","id":"../x"})", kPng, false},
        {kMp4, R"({"url":"https://l/1","id":12})", kPng, false},
        {kPng, R"({"url":"https://l/1","id":"abc_1"})", kPng, false},
    };
    for (const auto& c : cases) {
        Fixture f;
        // Lives outside the callback so that it counts across calls: the first request is the
        // share, the second the poster, which gets a 500.
        int calls = 0;
        f.net->on_request = [&](std::string_view, std::string_view) {
            // The poster's own answer never changes the share's outcome.
            return ++calls == 1 ? answer(200, c.answer) : answer(500, "");
        };
        EXPECT_EQ(share::upload_file(f.job("clip", c.file, c.poster)), (ShareResult{0, "https://l/1"}));
        const auto requests = f.net->log.calls_of("request");
        // Stops the test here if the count is wrong, since the checks below index the second
        // request.
        ASSERT_EQ(requests.size(), c.poster_sent ? 2u : 1u) << c.answer;
        if (c.poster_sent) {
            EXPECT_EQ(requests[1], fmt::format("PUT {}/share/abc_1/poster {} {} tok-1", share::api_base(),
                                               *share::sniff_mime(bytes(*c.poster)), c.poster->size()));
            EXPECT_EQ(f.net->request_bodies[1], *c.poster);
            EXPECT_TRUE(f.net->request_from_file[1]);
        }
    }
}

TEST(Share, WorkerAppendsOneResultThenCountsOut) {
    Fixture f;
    f.net->on_request = [](std::string_view, std::string_view) { return answer(429, ""); };
    // An entry from before shows that the worker appends and does not replace the list.
    f.results->results.push_back({0, "earlier"});
    share::upload(f.job("a.png", kPng));
    // The count drops to zero although this share was refused, so a failure does not leave a job
    // counted as running.
    EXPECT_EQ(f.in_flight->load(), 0u);
    ASSERT_EQ(f.results->results.size(), 2u);
    EXPECT_EQ(f.results->results[1], (ShareResult{1, "Too many shares today. Try again tomorrow"}));
}

}  // namespace

}  // namespace share_test
