/*
 * Follows a share from the user's request to its outcome. share::start first looks for a network
 * and a sign-in token and ends early without them; otherwise it uploads on a worker thread and
 * leaves the outcome in share_results. The tests read the fake platform's call logs and the toast,
 * and wait on a counter or flag before looking at what another thread produced. The last test
 * starts the sign-in thread directly.
 */
#include "core/app/share_start.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "core/net/device_link.hpp"
#include "core/net/share.hpp"
#include "tests/support/app_fixture.hpp"

namespace {

// Polls up to 1000 times with 5 ms pauses, so it gives up after about five seconds. The condition
// is evaluated once more for the return value, so it must stay true once it has become true.
bool wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

TEST(ShareStart, WithoutNetworkShowsTheFile) {
    test::FakePlatform platform;
    platform.net = nullptr;
    App app = test::new_app(platform);
    share::start(app, platform, "/lib/7.mp4", "/lib/7.thumb.png");
    // The movie is revealed, not its thumbnail, which is passed only as the fourth argument.
    EXPECT_EQ(platform.calls_of("reveal_in_finder"), std::vector<std::string>{"/lib/7.mp4"});
    EXPECT_FALSE(app.toast);
}

TEST(ShareStart, WithoutTokenAsksToSignIn) {
    test::FakePlatform platform;
    App app = test::new_app(platform);
    share::start(app, platform, "/lib/7.png", std::nullopt);
    ASSERT_TRUE(app.toast);
    EXPECT_EQ(app.toast->text, "Sign in to share");
    // A zero counter and an empty request log show that the token is checked before any upload
    // begins.
    EXPECT_EQ(app.shares_in_flight->load(), 0u);
    EXPECT_EQ(platform.net->log.count("request"), 0u);
}

TEST(ShareStart, UploadsOnAWorkerAndReportsBack) {
    test::FakePlatform platform;
    App app = test::new_app(platform);
    // The file ends in a newline, but the logged request carries a bare "tok-5", so the token is
    // trimmed when read.
    ASSERT_TRUE(device_link::write_token(app.support_dir / "device_token", "tok-5\n"));
    const auto picture = app.support_dir / "shot.png";
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // sharing starts. They count eight, 0x89, PNG and four dots, which is the 8 in the expected
    // request.
    std::ofstream(picture, std::ios::binary) << "\x89PNG....";
    platform.net->on_request = [](std::string_view, std::string_view) {
        return HttpResponse{{}, 429};
    };
    share::start(app, platform, picture.string(), std::nullopt);
    ASSERT_TRUE(app.toast);
    // This toast is set by start itself, so it can be checked without waiting for the worker.
    EXPECT_EQ(app.toast->text, "Making a link");
    // The results are read only once the counter is back at zero. That depends on the worker
    // storing its result before lowering the counter.
    ASSERT_TRUE(wait_until([&] { return app.shares_in_flight->load() == 0; }));
    ASSERT_EQ(app.share_results->results.size(), 1u);
    EXPECT_EQ(app.share_results->results[0], (ShareResult{1, "Too many shares today. Try again tomorrow"}));
    EXPECT_EQ(platform.net->log.calls_of("request"),
              std::vector<std::string>{fmt::format("PUT {}/share image/png 8 tok-5", share::api_base())});
}

TEST(ShareStart, SignInRunsTheLinkThread) {
    test::FakePlatform platform;
    // Atomic because the link thread sets it while the test thread polls it.
    std::atomic<bool> asked{false};
    platform.net->on_request = [&](std::string_view, std::string_view) -> Result<HttpResponse> {
        asked = true;
        return fail("offline");
    };
    test::TempDir dir;
    device_link::start({dir.path(), platform.net});
    EXPECT_TRUE(wait_until([&] { return asked.load(); }));
}

}  // namespace
