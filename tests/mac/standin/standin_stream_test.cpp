// The capture stream as the recorder drives it: the movie shows the
// program's windows except those its filter leaves out, which show what lies
// beneath them (judged by FFmpeg's decoding).
#include "tests/mac/standin/standin_ws_support.hpp"

#include "mac/bridge/bridge.hpp"
#include "mac/platform/windowserver.hpp"
#include "mac/standin/coregraphics/server.hpp"
#include "mac/video/screen_rec.hpp"
#include "tests/mac/video/video_support.hpp"
#include "tests/support/test_paths.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace ws_test {
namespace {

class StandinStream : public StandinTest {
protected:
    std::string config() const override { return "displays=400x300; sck=1"; }
};

// A window of one colour on the display, its number.
uint32_t show_window(CGRect content, uint32_t colour) {
    const id window = new_test_window(content, NSWindowStyleMaskBorderless);
    const id view = new_test_view(CGRect{{0, 0}, content.size}, colour, nullptr);
    objc::send<void>(window, objc::selector("setContentView:"), view);
    objc::send<void>(view, objc::selector("release"));
    objc::send<void>(window, objc::selector("orderFront:"), nil);
    pump(0.05);
    return static_cast<uint32_t>(objc::send<NSInteger>(window, objc::selector("windowNumber")));
}

TEST_F(StandinStream, TheMovieLeavesOutTheWindowsTheFilterNames) {
    // Side by side: red on the left, blue on the right (bottom-left origin).
    const uint32_t red = show_window(CGRect{{20, 100}, {160, 100}}, 0xFFD02020);
    (void)show_window(CGRect{{220, 100}, {160, 100}}, 0xFF2040E0);
    test::TempDir out;
    screen_rec::ScreenRecRequest request;
    request.display_id = CGMainDisplayID();
    request.source_rect = CGRect{{0, 0}, {400, 300}};
    request.width = 400;
    request.height = 300;
    request.output_path = (out.path() / "clip.mp4").string();
    request.excluded_windows = {red};
    auto outcome = screen_rec::start(request);
    auto* recording = std::get_if<screen_rec::ScreenRecording>(&outcome);
    ASSERT_NE(recording, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const auto stopped = screen_rec::stop(*recording);
    ASSERT_TRUE(stopped) << stopped.error();
    const auto frames = video_test::decode_frames(request.output_path, 400, 300);
    ASSERT_FALSE(frames.empty());
    const Image& last = frames.back();
    // The middles of the two windows, from the top-left: the left one shows
    // the desktop beneath, the right one its own colour.
    const auto close_to = [](uint32_t got, uint32_t want) {
        for (int shift : {0, 8, 16}) {
            const int a = static_cast<int>((got >> shift) & 0xFF), b = static_cast<int>((want >> shift) & 0xFF);
            if (std::abs(a - b) > 12) return false;
        }
        return true;
    };
    const uint32_t left = last.pixels[150 * 400 + 100], right = last.pixels[150 * 400 + 300];
    EXPECT_TRUE(close_to(left, standin::ws::desktop_pixel(100, 150))) << std::hex << left;
    EXPECT_FALSE(close_to(left, 0xFFD02020)) << std::hex << left;
    EXPECT_TRUE(close_to(right, 0xFF2040E0)) << std::hex << right;
}

}  // namespace
}  // namespace ws_test
