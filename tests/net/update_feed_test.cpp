/*
 * Runs the update feed with real Ed25519 signatures but a fake network, archive and app check. A
 * test builds a manifest, puts its hex signature in front and passes the message to the handler,
 * directly or through a fake web socket. The code under test then checks signature, replay record
 * and version, downloads and unpacks the archive, and stages the app beside the installed one.
 * Results are read from the record files in the support folder, the sibling paths, the log lines,
 * the shared state and the client's calls. Two tests use a second thread to show that slow work is
 * done without holding the install lock.
 */
#include "core/net/update_feed.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "core/net/sha2.hpp"
#include "core/net/update_config.hpp"
#include "core/net/update_install.hpp"
#include "tests/support/fake_platform.hpp"
#include "tests/support/test_paths.hpp"

// Its own namespace: the test program may be compiled as one translation
// unit with the other files of its folder, whose helpers share these names.
namespace update_feed_test {

namespace {

namespace fs = std::filesystem;
using test::FakeNetClient;
using test::FakeWebSocket;
using Outcome = Result<std::optional<std::string>>;

// Two lower-case digits per byte, padded with a zero, so a 64-byte signature gives 128 digits and
// a 32-byte digest or key gives 64.
std::string hex(std::span<const uint8_t> bytes) {
    std::string out;
    for (const uint8_t b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

// Borrows the characters without copying, so the string must outlive the span.
std::span<const uint8_t> span_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// An Ed25519 key made by OpenSSL from a seed byte, standing in for the vendor's.
class Signer {
public:
    // Repeats the byte over the 32-byte seed. The same byte gives the same key on each run, and
    // another byte, such as 9 beside 7, gives a key whose signatures must be refused.
    explicit Signer(uint8_t seed_byte) {
        std::array<uint8_t, 32> seed{};
        seed.fill(seed_byte);
        key_.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
        // Goes in as the room available and comes back as the length written.
        size_t len = public_key.size();
        EXPECT_EQ(EVP_PKEY_get_raw_public_key(key_.get(), public_key.data(), &len), 1);
    }
    // Ed25519 is deterministic: signing the same bytes again with the same key gives the same 64
    // bytes. Tests rely on this when they compare a stored signature with a freshly made one.
    ed25519::Signature sign(std::string_view message) const {
        ed25519::Signature sig{};
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        size_t len = sig.size();
        // The digest argument must be null for Ed25519, which does its own hashing and takes the
        // message in one call.
        EXPECT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()), 1);
        EXPECT_EQ(EVP_DigestSign(ctx.get(), sig.data(), &len, span_of(message).data(), message.size()), 1);
        return sig;
    }
    ed25519::PublicKey public_key{};

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, EVP_PKEY_free};
};

// Built on first use and then shared, so the default arguments below and the handler's public key
// belong to one key pair.
const Signer& vendor() {
    static const Signer s(7);
    return s;
}

const std::string kArchive = "PK\x03\x04 pretend this is a zip archive";

// Describes the archive by its real size, digest and signature. The signer given here signs the
// archive alone; the manifest text is signed by signed_message. With another archive signer the
// message still passes, and the fault shows after the download. Doubled braces stand for single
// ones in the format text.
std::string manifest(std::string_view version, uint64_t issued, const std::string& archive = kArchive,
                     const Signer& archive_signer = vendor()) {
    Sha256 sha;
    sha.update(archive);
    return fmt::format(
        R"({{"version":"{}","issued":{},"files":{{"mac":{{"update":{{"url":"https://dl.example/u.zip","size":{},"sha256":"{}","sig":"{}"}}}}}}}})",
        version, issued, archive.size(), hex(sha.finish()), hex(archive_signer.sign(archive)));
}

// Lays out a message as 128 hex digits, a line end and the manifest. The signature covers the
// manifest only, so the line end can vary without breaking it.
std::string signed_message(std::string_view manifest_text, std::string_view line_end = "\n",
                           const Signer& signer = vendor()) {
    return hex(signer.sign(manifest_text)) + std::string(line_end) + std::string(manifest_text);
}

// Gives no value for a missing file, which keeps it apart from an empty one.
std::optional<std::string> read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write(const fs::path& p, std::string_view content) { std::ofstream(p, std::ios::binary) << content; }

// The callbacks capture this fixture by address, so it must stay where it was built. They read the
// archive, status and names at call time, so a test may change these after construction while its
// manifest still describes the original archive.
struct Fixture {
    // Must be declared before the two paths below, which are built from it in declaration order.
    test::TempDir dir;
    fs::path support = dir.path() / "support";
    fs::path bundle = dir.path() / "Apps" / "Vorlanta.app";
    std::shared_ptr<FakeNetClient> net = std::make_shared<FakeNetClient>();
    UpdateState state = std::make_shared<UpdateStateRecord>();
    std::vector<std::string> lines;
    std::string archive = kArchive;
    uint16_t status = 200;
    // What the archive unpacks to: top-level names, folders ending in "/".
    std::vector<std::string> unpacked = {"Readme.txt", "Vorlanta.app/"};

    Fixture() {
        fs::create_directories(support);
        fs::create_directories(bundle);
        // The archive arrives in small pieces, as a download does.
        net->on_get = [this](std::string_view, const ByteSink& sink) -> Result<uint16_t> {
            // The 34-byte sample arrives as four pieces of 7 and one of 6. An error from the sink
            // ends the transfer and becomes the result of the request.
            const std::span<const uint8_t> all = span_of(archive);
            for (size_t at = 0; at < all.size(); at += 7)
                if (auto r = sink(all.subspan(at, std::min<size_t>(7, all.size() - at))); !r) return fail(r.error());
            return status;
        };
        net->on_unpack = [this](const std::string&, const std::string& destination) -> Result<void> {
            for (const std::string& name : unpacked) {
                if (name.ends_with("/")) {
                    // The inner "Contents" folder lets a test recognise the app after it has been
                    // moved to its staged place.
                    fs::create_directories(fs::path(destination) / name / "Contents");
                } else {
                    write(fs::path(destination) / name, "x");
                }
            }
            return {};
        };
        net->on_verify_app = [](const std::string&) { return true; };
    }
    // Each call makes a new job, but the client and the state are shared, so one message sees what
    // an earlier one staged.
    update::FeedJob job() {
        return update::FeedJob{support / "update.feed", bundle, net, state,
                               [this](std::string_view l) { lines.emplace_back(l); }, nullptr};
    }
    // Returns when the message has been dealt with, so a test can look at files and lines right
    // after it.
    void handle(std::string_view message) { update::handle_feed_message(job(), vendor().public_key, message); }
    fs::path sibling(std::string_view suffix) const { return update::sibling_path(bundle, suffix); }
};

TEST(UpdateFeed, MessageShape) {
    const std::string m = manifest("1.0.0", 5);
    const auto good = update::read_feed_message(signed_message(m), vendor().public_key);
    ASSERT_TRUE(good);
    EXPECT_EQ(good->version, "1.0.0");
    EXPECT_EQ(good->issued, 5u);
    EXPECT_EQ(good->url, "https://dl.example/u.zip");
    EXPECT_EQ(good->size, kArchive.size());
    EXPECT_EQ(good->signature, vendor().sign(kArchive));

    // Extra carriage returns before the line feed are tolerated, and below, so are upper-case hex
    // digits.
    EXPECT_TRUE(update::read_feed_message(signed_message(m, "\r\r\n"), vendor().public_key));
    const std::string sig = hex(vendor().sign(m));
    std::string upper = sig;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(update::read_feed_message(upper + "\n" + m, vendor().public_key));

    std::string altered = m;
    // The version becomes 2.0.0: same length, still valid JSON, so only the signature can refuse
    // it.
    altered[altered.find("1.0.0")] = '2';
    // The last three carry a correct signature and are refused for their content.
    const std::string bad_messages[] = {
        sig + m,                                  // no line feed
        sig.substr(1) + "\n" + m,                 // 127 digits
        sig + "0\n" + m,                          // 129 digits
        "g" + sig.substr(1) + "\n" + m,           // not hex
        sig + "\n" + altered,                     // signed other bytes
        signed_message(m, "\n", Signer(9)),       // another key
        signed_message("[1]"),                    // not an object
        signed_message("{}"),                     // empty object
        signed_message("{\"version\":"),          // not JSON
    };
    for (const auto& bad : bad_messages) EXPECT_FALSE(update::read_feed_message(bad, vendor().public_key)) << bad;
}

TEST(UpdateFeed, ManifestMembers) {
    // Right in length but matching no real file: reading a manifest checks the form of these
    // fields, while the bytes are compared after the download.
    const std::string sha(64, 'a'), sig(128, 'b');
    // The arguments are raw JSON, so a case can pass a number where a string belongs, or the
    // reverse.
    const auto doc = [&](std::string version, std::string issued, std::string update) {
        return fmt::format(R"({{"version":{},"issued":{},"files":{{"mac":{{"update":{}}}}}}})", version, issued,
                           update);
    };
    const auto upd = [&](std::string url, std::string size, std::string s, std::string g) {
        return fmt::format(R"({{"url":{},"size":{},"sha256":{},"sig":{}}})", url, size, s, g);
    };
    const std::string ok_update = upd("\"https://x/u\"", "10", "\"" + sha + "\"", "\"" + sig + "\"");
    // Numbers go by value, so 3e0 is a valid 3, while -3 and a size of 1.5 are refused. Of a
    // repeated key the first counts. The digest needs exactly 64 digits and the signature 128: the
    // last two rows have 63 and 129.
    const struct {
        std::string manifest;
        bool accepted;
    } cases[] = {
        {doc("\"1.0\"", "3", ok_update), true},
        {doc("\"1.0\"", "3e0", ok_update), true},
        {R"({"version":"1.0","version":2,"issued":3,"files":{"mac":{"update":)" + ok_update + "}}}", true},
        {R"({"version":2,"version":"1.0","issued":3,"files":{"mac":{"update":)" + ok_update + "}}}", false},
        {doc("1", "3", ok_update), false},
        {doc("\"1.0\"", "-3", ok_update), false},
        {doc("\"1.0\"", "\"3\"", ok_update), false},
        {R"({"version":"1.0","issued":3,"files":{"win":{"update":)" + ok_update + "}}}", false},
        {R"({"version":"1.0","issued":3,"files":{"mac":{"update":{}}}})", false},
        {R"({"version":"1.0","issued":3})", false},
        {doc("\"1.0\"", "3", upd("\"http://x/u\"", "10", "\"" + sha + "\"", "\"" + sig + "\"")), false},
        {doc("\"1.0\"", "3", upd("\"https:/\"", "10", "\"" + sha + "\"", "\"" + sig + "\"")), false},
        {doc("\"1.0\"", "3", upd("\"https://x/u\"", "1.5", "\"" + sha + "\"", "\"" + sig + "\"")), false},
        {doc("\"1.0\"", "3", upd("\"https://x/u\"", "10", "\"" + sha.substr(1) + "\"", "\"" + sig + "\"")), false},
        {doc("\"1.0\"", "3", upd("\"https://x/u\"", "10", "\"" + sha + "\"", "\"" + sig + "0\"")), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(update::read_feed_message(signed_message(c.manifest), vendor().public_key).has_value(), c.accepted)
            << c.manifest;
}

TEST(UpdateFeed, FeedFileAndReplays) {
    using P = std::optional<std::pair<std::string, uint64_t>>;
    EXPECT_EQ(update::parse_feed_file("1.4.0 200"), (P{{"1.4.0", 200}}));
    // Blanks around the text and a plus sign before the number are accepted.
    EXPECT_EQ(update::parse_feed_file(" \n1.4.0 +200\n"), (P{{"1.4.0", 200}}));
    EXPECT_EQ(update::parse_feed_file(" 200"), P());  // trimmed first: no blank left
    EXPECT_EQ(update::parse_feed_file("1.4.0 2 0"), P());
    EXPECT_EQ(update::parse_feed_file("1.4.0 "), P());
    EXPECT_EQ(update::parse_feed_file("1.4.0"), P());
    EXPECT_EQ(update::parse_feed_file("1.4.0 -1"), P());
    // This is 2 to the power of 64, one more than the 64-bit field can hold.
    EXPECT_EQ(update::parse_feed_file("1.4.0 18446744073709551616"), P());

    const P stored{{"1.4.0", 200}};
    // A later issue number passes if the version is not lower: 1.4.1 at 201 does, 1.3.9 does not.
    // At the same number only the same version passes, so an announcement can be repeated but not
    // swapped. An earlier number fails even for the same version.
    const struct {
        std::string version;
        uint64_t issued;
        bool passes;
    } cases[] = {{"1.4.1", 201, true},  {"1.3.9", 201, false}, {"1.4.0", 200, true},
                 {"1.4.1", 200, false}, {"1.4.0", 199, false}, {"v1.4", 200, false}};
    for (const auto& c : cases) {
        update::UpdateManifest m;
        m.version = c.version;
        m.issued = c.issued;
        EXPECT_EQ(update::passes_replay_check(m, stored), c.passes) << c.version << " " << c.issued;
        // Without a stored record there is nothing to compare with, so even the unreadable "v1.4"
        // passes this check.
        EXPECT_TRUE(update::passes_replay_check(m, std::nullopt));
    }
}

TEST(UpdateFeed, BackoffAndReconnects) {
    // The wait doubles with each failure up to a limit of 300 seconds: k = 8 gives 256, and k = 9
    // would give 512 and is cut.
    const uint32_t expected_s[] = {1, 2, 4, 8, 16, 32, 64, 128, 256, 300, 300, 300};
    for (uint32_t k = 0; k < std::size(expected_s); ++k)
        EXPECT_EQ(update::backoff_wait(k), std::chrono::seconds(expected_s[k])) << k;
    // A shift by this many bits would be undefined, so the limit has to apply without computing
    // the power.
    EXPECT_EQ(update::backoff_wait(UINT32_MAX), std::chrono::seconds(300));

    // Four failed connections, then one that delivers a message and closes,
    // then a failure again.
    Fixture f;
    int opened = 0;
    // Attempts 1 to 4 fail and wait 1, 2, 4 and 8 seconds. Attempt 5 delivers "x", which is no
    // valid message but still resets the wait to 1. Attempt 6 fails and waits 2. Attempt 7 opens
    // but breaks before a message, so it counts as a failure and waits 4; attempt 8 waits 8.
    f.net->on_open_websocket = [&](std::string_view) -> Result<std::unique_ptr<WebSocket>> {
        if (++opened == 5) return std::make_unique<FakeWebSocket>(std::vector<Outcome>{std::optional<std::string>("x")});
        if (opened == 7) return std::make_unique<FakeWebSocket>(std::vector<Outcome>{fail("reset")});
        return fail("host not found");
    };
    std::vector<int64_t> waits;
    auto job = f.job();
    // Stands in for the real wait and records it in seconds. Returning false on the eighth call
    // ends run_feed, which would otherwise go on connecting.
    job.sleep = [&](std::chrono::milliseconds ms) {
        waits.push_back(ms.count() / 1000);
        return waits.size() < 8;
    };
    update::run_feed(job, hex(vendor().public_key));
    EXPECT_EQ(waits, (std::vector<int64_t>{1, 2, 4, 8, 1, 2, 4, 8}));
    EXPECT_EQ(f.net->log.calls_of("open_websocket")[0], update::feed_url());
    EXPECT_EQ(update::feed_url(),
              fmt::format("wss://{}/api/updates/ws?platform=mac&version=0.1.3", update::feed_host()));
    EXPECT_EQ(std::count(f.lines.begin(), f.lines.end(), "update: connect failed: host not found"), 6);
    EXPECT_EQ(std::count(f.lines.begin(), f.lines.end(), "update: feed message failed its signature or shape"), 1);

    // A key that is not hex ends the thread before it connects.
    Fixture g;
    // The length is right, 64 characters, but the last one is not a hex digit.
    update::run_feed(g.job(), std::string(63, 'a') + "x");
    update::run_feed(g.job(), "");
    EXPECT_EQ(g.net->log.count("open_websocket"), 0u);
}

TEST(UpdateFeed, StagesANewerVersion) {
    Fixture f;
    f.handle(signed_message(manifest("1.0.0", 10)));
    EXPECT_EQ(f.lines, std::vector<std::string>{"update: 1.0.0 staged"});
    EXPECT_EQ(read(f.support / "update.feed"), "1.0.0 10");
    Sha256 sha;
    sha.update(kArchive);
    // The record holds version, issue number, archive digest and archive signature, so a later
    // start can match an announcement to the stage on disk.
    EXPECT_EQ(read(f.support / "update.staged"),
              fmt::format("1.0.0 10 {} {}", hex(sha.finish()), hex(vendor().sign(kArchive))));
    EXPECT_EQ(f.state->version, "1.0.0");
    EXPECT_TRUE(fs::is_directory(f.sibling(".new") / "Contents"));
    EXPECT_FALSE(fs::exists(f.sibling(".download")));
    EXPECT_FALSE(fs::exists(f.sibling(".unpack")));
    EXPECT_EQ(f.net->log.calls_of("get"), std::vector<std::string>{"https://dl.example/u.zip -"});
    EXPECT_EQ(f.net->log.calls_of("unpack_archive"),
              std::vector<std::string>{f.sibling(".download").string() + " " + f.sibling(".unpack").string()});
    // The staged file is what start-up takes.
    EXPECT_EQ(update::take_staged([](const std::string&) { return true; }, f.bundle, f.support / "update.staged"),
              "1.0.0");

    // The same announcement again changes nothing: the state has it.
    f.lines.clear();
    f.handle(signed_message(manifest("1.0.0", 10)));
    EXPECT_TRUE(f.lines.empty());
    EXPECT_EQ(f.net->log.count("get"), 1u);

    // A fresh start finds it staged already and downloads nothing.
    Fixture again;
    // Moves the finished stage beside another fixture's bundle. That fixture's state is empty, as
    // after a restart, while the disk already holds the update.
    fs::rename(f.sibling(".new"), again.sibling(".new"));
    fs::copy_file(f.support / "update.staged", again.support / "update.staged");
    again.handle(signed_message(manifest("1.0.0", 10)));
    EXPECT_EQ(again.state->version, "1.0.0");
    EXPECT_EQ(again.net->log.count("get"), 0u);
    EXPECT_TRUE(again.lines.empty());
}

// The signature check of a stage found on disk takes seconds; the install
// step on the main thread must not wait for it.
TEST(UpdateFeed, CheckingAFoundStageDoesNotHoldTheInstallLock) {
    Fixture f;
    f.handle(signed_message(manifest("1.0.0", 10)));
    Fixture again;
    fs::rename(f.sibling(".new"), again.sibling(".new"));
    fs::copy_file(f.support / "update.staged", again.support / "update.staged");

    // Guards the two flags below, which the feed thread and the test thread use to signal each
    // other.
    std::mutex m;
    std::condition_variable cv;
    bool checking = false, install_done = false;
    // Runs on the feed thread. It reports that the check has begun, then holds it open; waiting
    // releases this mutex, so the test thread can go on.
    again.net->on_verify_app = [&](const std::string&) {
        std::unique_lock lock(m);
        checking = true;
        cv.notify_all();
        // Held until the install step below has finished (or a generous limit).
        cv.wait_for(lock, std::chrono::seconds(20), [&] { return install_done; });
        return true;
    };
    std::thread feed([&] { again.handle(signed_message(manifest("1.0.0", 10))); });
    {
        std::unique_lock lock(m);
        // Without this wait the install step might run before the check has begun, and the timing
        // would prove nothing.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return checking; }));
    }
    const auto before = std::chrono::steady_clock::now();
    // The stage must still be there afterwards, since the third fixture takes it over from here.
    update::install_staged(again.bundle, again.support, again.state);  // takes the same lock
    const auto waited = std::chrono::steady_clock::now() - before;
    {
        // The flag changes under the mutex, so the waiting callback cannot miss it between testing
        // the flag and going to sleep.
        const std::lock_guard lock(m);
        install_done = true;
    }
    cv.notify_all();
    // Comes before the state is read and before the locals that the feed thread refers to go away.
    feed.join();
    // An install step blocked by the check would have waited for the callback's 20-second limit,
    // well above this bound.
    EXPECT_LT(waited, std::chrono::seconds(10));
    EXPECT_EQ(again.state->version, "1.0.0");
    EXPECT_EQ(again.net->log.count("get"), 0u);

    // A stage that changed while it was checked is not taken for the checked one.
    Fixture third;
    fs::rename(again.sibling(".new"), third.sibling(".new"));
    fs::copy_file(again.support / "update.staged", third.support / "update.staged");
    // Called for the stage found on disk and again for the fresh download. The second time the
    // record is already gone, and removing a missing file is no error.
    third.net->on_verify_app = [&](const std::string&) {
        std::error_code ec;
        fs::remove(third.support / "update.staged", ec);  // dropped meanwhile
        return true;
    };
    third.handle(signed_message(manifest("1.0.0", 10)));
    EXPECT_EQ(third.net->log.count("get"), 1u);  // staged anew
    EXPECT_EQ(third.state->version, "1.0.0");
}

// Holds whoever opens one folder until asked to let go: the moment a tree
// holding it is being removed. A permission event of the kernel's, so nothing
// depends on timing.
class OpenGate {
public:
    // Permission events need a group of the content class, and the kernel may refuse one to an
    // ordinary user. A failure leaves the descriptor at -1, for the caller to test, instead of
    // throwing.
    explicit OpenGate(const fs::path& folder) : fd_(fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY)) {
        // FAN_ONDIR is needed because opening a folder is not reported without it. The mark covers
        // this folder itself, not the rest of the tree.
        if (fd_ >= 0 && fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ONDIR, AT_FDCWD, folder.c_str()) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~OpenGate() {
        if (fd_ >= 0) ::close(fd_);  // lets any opener still held go on
    }
    bool usable() const { return fd_ >= 0; }
    // Waits for the first opener, runs `meanwhile` while it is held, then lets it go.
    bool hold_first_opener(const std::function<void()>& meanwhile) {
        // Gives up after 20 seconds, so a removal that does not open the folder makes the test
        // fail and not hang.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20000) != 1) return false;
        fanotify_event_metadata event{};
        // The buffer has room for one event, so one read takes one opener.
        if (::read(fd_, &event, sizeof event) != static_cast<ssize_t>(sizeof event)) return false;
        // The opener is still stopped inside its open call here, so the callback sees the program
        // in the middle of the removal.
        meanwhile();
        // The answer names the event by its descriptor, which must stay open until the write is
        // done. It belongs to the reader, so it is closed afterwards.
        const fanotify_response answer{event.fd, FAN_ALLOW};
        const bool answered = ::write(fd_, &answer, sizeof answer) == static_cast<ssize_t>(sizeof answer);
        ::close(event.fd);
        return answered;
    }

private:
    int fd_;
};

// Removing an old stage may take long; the install step on the main thread
// must not wait for it.
TEST(UpdateFeed, OldStagesAreRemovedOutsideTheInstallLock) {
    const struct {
        std::string name;
        bool staged_file;  // else a ".new" left without its "update.staged"
        std::string version;
        std::optional<std::string> staged;
    } cases[] = {
        {"left over", false, "1.0.1", "1.0.1"},
        // The stage found on disk fails its check and is dropped; so does the fresh one.
        {"staged but unsigned", true, "1.0.0", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // Makes a proper stage first, then clears the state and turns the app check to failing.
        // The found stage is dropped, the new download fails too, and no version remains.
        if (c.staged_file) {
            f.handle(signed_message(manifest("1.0.0", 10)));
            f.state->version.reset();  // as a fresh start finds it
            f.net->on_verify_app = [](const std::string&) { return false; };
        }
        const fs::path inner = f.sibling(".new") / "Contents" / "Frameworks";
        // The folder has to exist before the gate is set on it. Deep inside ".new", it is opened
        // when the removal lists its content.
        fs::create_directories(inner);
        OpenGate gate(inner);
        // Where permission events are not allowed, a CI run fails and another run skips the whole
        // test. Both leave before the thread starts, so no running thread is abandoned.
        if (!gate.usable()) {
            if (std::getenv("CI")) FAIL() << "fanotify is needed: " << std::strerror(errno);
            GTEST_SKIP() << "fanotify permission events are not permitted here: " << std::strerror(errno);
        }
        // Version 1.0.0 keeps issue number 10 and so matches the stage made above; 1.0.1 is
        // announced as 11.
        std::thread feed([&] { f.handle(signed_message(manifest(c.version, c.version == "1.0.0" ? 10 : 11))); });
        bool lock_was_free = false;
        const bool held = gate.hold_first_opener([&] {
            // Tries the lock from the test thread while the feed thread is held. If the feed
            // thread had it, this would report failure at once, where a plain lock would wait for
            // a thread that cannot move.
            std::unique_lock lock(f.state->mutex, std::try_to_lock);
            lock_was_free = lock.owns_lock();
        });
        feed.join();
        EXPECT_TRUE(held);
        EXPECT_TRUE(lock_was_free);
        EXPECT_EQ(f.state->version, c.staged);
        // The held removal went on to its end after the opener was let go.
        EXPECT_FALSE(fs::exists(inner));
    }
}

TEST(UpdateFeed, DropsWhatIsNotNewer) {
    // The same version, a lower one and one that cannot be read as a version are dropped silently.
    // They leave no feed record either, so they cannot affect later replay checks.
    for (const std::string& version : {std::string(update::running_version), std::string("0.1.2"), std::string("v0.1")}) {
        Fixture f;
        f.handle(signed_message(manifest(version, 10)));
        EXPECT_FALSE(fs::exists(f.support / "update.feed")) << version;
        EXPECT_EQ(f.net->log.count("get"), 0u);
        EXPECT_TRUE(f.lines.empty());
    }
    Fixture f;
    write(f.support / "update.feed", "1.4.0 200");
    // The first has a later issue number but a lower version, the second a higher version but an
    // earlier number. Either is enough to be refused, and the record stays as it was.
    f.handle(signed_message(manifest("1.3.9", 201)));
    f.handle(signed_message(manifest("1.4.1", 199)));
    EXPECT_EQ(read(f.support / "update.feed"), "1.4.0 200");
    EXPECT_EQ(f.net->log.count("get"), 0u);

    // A bad signature says so and touches nothing.
    std::string altered = signed_message(manifest("2.0.0", 300));
    // The search lands in the manifest, because the hex signature in front contains no dots.
    altered[altered.find("2.0.0")] = '3';
    f.handle(altered);
    EXPECT_EQ(f.lines, std::vector<std::string>{"update: feed message failed its signature or shape"});
    EXPECT_EQ(read(f.support / "update.feed"), "1.4.0 200");
}

TEST(UpdateFeed, DownloadFailures) {
    const Signer other(9);
    // The manifest describes the unchanged 34-byte archive, so each setup makes the delivery
    // differ from it. A 404 fails although the bytes are right. The short archive has 33 bytes,
    // the long one 35, and the digest case flips one bit at the same length. For "no app", a bare
    // ".app" and an upper-case ending do not count as apps.
    const struct {
        std::string name;
        std::function<void(Fixture&)> setup;
        std::string error;
    } cases[] = {
        {"other key", [&](Fixture&) {}, "update file failed its checks (status 200)"},
        {"status", [](Fixture& f) { f.status = 404; }, "update file failed its checks (status 404)"},
        {"short", [](Fixture& f) { f.archive.pop_back(); }, "update file failed its checks (status 200)"},
        // A longer answer stops at the signed size.
        {"long", [](Fixture& f) { f.archive += "!"; }, too_large_text(kArchive.size())},
        {"endless",
         [](Fixture& f) {
             // Offers a thousand million bytes, but the first piece of 1000 already exceeds the
             // signed 34, so the sink's error must end the transfer early.
             f.net->on_get = [](std::string_view, const ByteSink& sink) -> Result<uint16_t> {
                 const std::string piece(1000, 'z');
                 for (int i = 0; i < 1000000; ++i)
                     if (auto r = sink(span_of(piece)); !r) return fail(r.error());
                 return 200;
             };
         },
         too_large_text(kArchive.size())},
        {"digest", [](Fixture& f) { f.archive.back() ^= 1; }, "update file failed its checks (status 200)"},
        {"transport",
         [](Fixture& f) {
             f.net->on_get = [](std::string_view, const ByteSink&) -> Result<uint16_t> { return fail("timed out"); };
         },
         "timed out"},
        {"unpack",
         [](Fixture& f) {
             f.net->on_unpack = [](const std::string&, const std::string&) -> Result<void> {
                 return fail("the update archive could not be unpacked");
             };
         },
         "the update archive could not be unpacked"},
        {"no app", [](Fixture& f) { f.unpacked = {"Vorlanta/", "Readme.txt", ".app/", "X.APP/"}; },
         "no app in the update"},
        {"unsigned", [](Fixture& f) { f.net->on_verify_app = [](const std::string&) { return false; }; },
         "update app is not signed by us"},
    };
    for (const auto& c : cases) {
        Fixture f;
        c.setup(f);
        // For "other key" the message itself is signed properly and only the archive signature
        // comes from the second key, so the refusal happens after the download.
        const std::string m = c.name == "other key" ? manifest("1.0.0", 10, kArchive, other) : manifest("1.0.0", 10);
        // Leftovers of an earlier attempt are cleared first.
        write(f.sibling(".download"), "old");
        // A leftover stage must not survive a failed attempt, or an older app could pass for the
        // new one.
        fs::create_directories(f.sibling(".new") / "old");
        f.handle(signed_message(m));
        EXPECT_EQ(f.lines, std::vector<std::string>{"update: 1.0.0 not staged: " + c.error}) << c.name;
        EXPECT_EQ(f.state->version, std::nullopt);
        EXPECT_FALSE(fs::exists(f.support / "update.staged"));
        EXPECT_FALSE(fs::exists(f.sibling(".new")));
        // No failure leaves a partial download behind.
        EXPECT_FALSE(fs::exists(f.sibling(".download"))) << c.name;
        // The announcement is recorded even though staging failed. It can still be tried again,
        // because the same version with the same issue number passes the replay check.
        EXPECT_EQ(read(f.support / "update.feed"), "1.0.0 10");
    }
}

TEST(UpdateFeed, StagesTheFirstAppAndNeverALink) {
    Fixture f;
    f.unpacked = {};
    f.net->on_unpack = [](const std::string&, const std::string& destination) -> Result<void> {
        // The link's target is a real folder, so a check that followed links would accept it as an
        // app.
        fs::create_directories(fs::path(destination).parent_path() / "Elsewhere.app");
        fs::create_directory_symlink(fs::path(destination).parent_path() / "Elsewhere.app",
                                     fs::path(destination) / "Vorlanta.app");
        return {};
    };
    update::UpdateManifest m = *update::read_feed_message(signed_message(manifest("1.0.0", 1)), vendor().public_key);
    // Called directly, without the feed handler, to see the error itself and not the log line made
    // from it.
    EXPECT_EQ(update::download_and_stage(*f.net, f.bundle, m, vendor().public_key),
              Result<void>(fail("no app in the update")));
    EXPECT_FALSE(fs::exists(f.sibling(".new")));

    // The first three fail on a bare ending, an upper-case ending and a missing dot. Of the two
    // that fit, the earlier one is taken.
    const std::vector<fs::path> paths = {"/u/.app", "/u/a.APP", "/u/app", "/u/b.app", "/u/c.app"};
    EXPECT_EQ(update::first_app_bundle(paths), fs::path("/u/b.app"));
    EXPECT_EQ(update::first_app_bundle(std::span(paths).first(3)), std::nullopt);
}

TEST(UpdateFeed, DownloadLinkAndPaths) {
    // Reads the "download" entry, which is separate from the "update" entry used for staging. The
    // link must be https and sit in an object; a bare string, an array in place of "files" or text
    // that is not JSON gives no link.
    EXPECT_EQ(update::download_link(R"({"files":{"mac":{"download":{"url":"https://x/d.dmg"}}}})"), "https://x/d.dmg");
    EXPECT_EQ(update::download_link(R"({"files":{"mac":{"download":{"url":"http://x/d.dmg"}}}})"), std::nullopt);
    EXPECT_EQ(update::download_link(R"({"files":{"mac":{"download":"https://x/d.dmg"}}})"), std::nullopt);
    EXPECT_EQ(update::download_link(R"({"files":[]})"), std::nullopt);
    EXPECT_EQ(update::download_link("nope"), std::nullopt);

    test::TempDir dir;
    fs::create_directories(dir.path() / "tree" / "a" / "b");
    write(dir.path() / "tree" / "a" / "f", "x");
    write(dir.path() / "file", "x");
    const auto listed = update::list_folder(dir.path());
    ASSERT_TRUE(listed);
    // Counts "tree" and "file" but not what lies inside the tree.
    EXPECT_EQ(listed->size(), 2u);
    EXPECT_FALSE(update::list_folder(dir.path() / "missing"));
    EXPECT_TRUE(update::remove_path(dir.path() / "tree"));
    EXPECT_TRUE(update::remove_path(dir.path() / "file"));
    // A path that does not exist counts as removed, so clean-up can run without checking first.
    EXPECT_TRUE(update::remove_path(dir.path() / "missing"));
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace

}  // namespace update_feed_test
