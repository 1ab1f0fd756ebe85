// The capture stream as the recorder drives it: the movie shows the
// program's windows except those its filter leaves out, which show what lies
// beneath them (judged by FFmpeg's decoding); on an X desktop its frames are
// the X screen (judged by another X client's reading of it).
#include "tests/mac/standin/standin_ws_support.hpp"

#include "mac/bridge/bridge.hpp"
#include "mac/platform/block.hpp"
#include "mac/platform/dispatch.hpp"
#include "mac/platform/windowserver.hpp"
#include "mac/standin/control.hpp"
#include "mac/standin/coregraphics/server.hpp"
#include "mac/video/screen_rec.hpp"
#include "tests/mac/video/video_support.hpp"
#include "tests/mac/standin/xvfb.hpp"
#include "tests/support/test_paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

// After the program's headers, whose names Xlib's macros would take.
#include "tests/mac/standin/x_painter.hpp"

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

// ---- frames of an X screen ---------------------------------------------------------

// The frames the stream hands over, as the pixels of their buffers.
struct HandedOver {
    std::mutex lock;
    std::vector<std::vector<uint32_t>> frames;
};

HandedOver& handed_over() {
    static HandedOver frames;
    return frames;
}

void on_stream_frame(id, SEL, id, id sample_object, NSInteger type) {
    if (type != 0) return;
    const auto image = CMSampleBufferGetImageBuffer(reinterpret_cast<CMSampleBufferRef>(sample_object));
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(CVPixelBufferLockBaseAddress(image, kCVPixelBufferLock_ReadOnly), 0);
    const auto* base = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddress(image));
    const size_t stride = CVPixelBufferGetBytesPerRow(image), width = CVPixelBufferGetWidth(image);
    std::vector<uint32_t> pixels;
    for (size_t y = 0; y < CVPixelBufferGetHeight(image); ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(base + y * stride);
        pixels.insert(pixels.end(), row, row + width);
    }
    CVPixelBufferUnlockBaseAddress(image, kCVPixelBufferLock_ReadOnly);
    const std::lock_guard guard(handed_over().lock);
    handed_over().frames.push_back(std::move(pixels));
}

// The shareable content the stream's first answer gives.
std::promise<id>* content_answer = nullptr;

void stream_content_answered(void*, id content, id) {
    objc::send<id>(content, objc::selector("retain"));
    content_answer->set_value(content);
}

void stream_call_done(void*, id) {}

const objc::BlockDescriptor block_descriptor{0, sizeof(objc::BlockLiteral)};
objc::BlockLiteral content_block{nullptr, objc::kBlockIsGlobal, 0, reinterpret_cast<void (*)()>(&stream_content_answered),
                                 &block_descriptor};
objc::BlockLiteral done_block{nullptr, objc::kBlockIsGlobal, 0, reinterpret_cast<void (*)()>(&stream_call_done),
                              &block_descriptor};

id global_block(objc::BlockLiteral& block) {
    block.isa = objc::global_block_isa();
    return reinterpret_cast<id>(&block);
}

// Frames of a display on an X screen, its whole area at its own size, as
// the recorder asks for them, until `done` says enough (10 s at most).
template <typename Done>
std::vector<std::vector<uint32_t>> stream_frames(uint32_t width, uint32_t height, Done done) {
    using objc::selector;
    using objc::send;
    const auto cls = [](const char* name) { return objc::as_id(objc::class_named(name)); };
    std::promise<id> answer;
    content_answer = &answer;
    send<void>(cls("SCShareableContent"), selector("getShareableContentWithCompletionHandler:"),
               global_block(content_block));
    const id content = answer.get_future().get();
    EXPECT_NE(content, nullptr);
    if (content == nullptr) return {};
    const auto displays = objc::array_to_list(send<id>(content, selector("displays")));
    EXPECT_EQ(displays.size(), 1u);
    if (displays.empty()) return {};
    const id filter = send<id>(send<id>(cls("SCContentFilter"), selector("alloc")),
                               selector("initWithDisplay:excludingWindows:"), displays[0],
                               objc::nsarray_from(std::span<const id>()));
    const id config = send<id>(cls("SCStreamConfiguration"), selector("new"));
    send<void>(config, selector("setWidth:"), NSUInteger{width});
    send<void>(config, selector("setHeight:"), NSUInteger{height});
    send<void>(config, selector("setSourceRect:"),
               CGRect{{0, 0}, {static_cast<double>(width), static_cast<double>(height)}});
    send<void>(config, selector("setPixelFormat:"), uint32_t{kCVPixelFormatType_32BGRA});
    send<void>(config, selector("setMinimumFrameInterval:"), CMTimeMake(1, 30));
    const id stream = send<id>(send<id>(cls("SCStream"), selector("alloc")),
                               selector("initWithFilter:configuration:delegate:"), filter, config, nil);
    static const objc::MethodSpec methods[] = {
        objc::method<"v@:@@q">("stream:didOutputSampleBuffer:ofType:", &on_stream_frame),
    };
    const id output = send<id>(objc::as_id(objc::define_class("StandinTestStreamOut", "NSObject", methods)),
                               selector("new"));
    const dispatch_queue_t queue = dispatch_queue_create("standin.test.stream", nullptr);
    id error = nullptr;
    EXPECT_EQ(send<BOOL>(stream, selector("addStreamOutput:type:sampleHandlerQueue:error:"), output, NSInteger{0},
                         queue, &error),
              YES);
    send<void>(stream, selector("startCaptureWithCompletionHandler:"),
               global_block(done_block));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        size_t count = 0;
        {
            const std::lock_guard guard(handed_over().lock);
            count = handed_over().frames.size();
        }
        if (done(count) || std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    send<void>(stream, selector("stopCaptureWithCompletionHandler:"),
               global_block(done_block));
    dispatch_sync_f(queue, nullptr, [](void*) {});
    std::vector<std::vector<uint32_t>> frames;
    {
        const std::lock_guard guard(handed_over().lock);
        frames.swap(handed_over().frames);
    }
    for (const id object : {stream, output, config, filter, content}) send<void>(object, selector("release"));
    dispatch_release(queue);
    return frames;
}

class StandinStreamOnX : public StandinTest {
protected:
    void TearDown() override {
        StandinTest::TearDown();  // the mirror stops before its X server ends
        server_.reset();
        if (saved_display_) {
            setenv("DISPLAY", saved_display_->c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
    }
    bool start_x(int width, int height) {
        if (const char* display = std::getenv("DISPLAY")) saved_display_ = display;
        server_ = std::make_unique<test::Xvfb>(width, height);
        if (server_->display().empty()) return false;
        setenv("DISPLAY", server_->display().c_str(), 1);
        return true;
    }
    std::optional<std::string> saved_display_;
    std::unique_ptr<test::Xvfb> server_;
};

// On an X desktop every frame the stream hands over is the X screen as the
// person sees it (another program's window changing under one of ours),
// pixel for pixel, and once the screen changes no frame shows it as it was.
TEST_F(StandinStreamOnX, FramesAreTheXScreenAsItWasDrawn) {
    constexpr int kWidth = 320, kHeight = 240;
    if (!start_x(kWidth, kHeight)) GTEST_SKIP() << "no Xvfb to start";
    test::XPainter other(server_->display(), kWidth, kHeight);
    ASSERT_TRUE(other.ready());
    (void)other.draw(0);
    ASSERT_TRUE(standin::control::configure("x11=1; sck=1").has_value());
    // Ours at global (200, 20), 80x60.
    (void)show_window(CGRect{{200, 160}, {80, 60}}, 0xFF2040E0);
    const auto on_screen = [&] { return other.read(240, 50, 1, 1) == std::vector<uint32_t>{0xFF2040E0}; };
    for (int i = 0; i < 200 && !on_screen(); ++i) pump(0.05);
    ASSERT_TRUE(on_screen());
    const std::vector<uint32_t> before = other.read(0, 0, kWidth, kHeight);

    std::optional<std::vector<uint32_t>> after;
    const auto frames = stream_frames(kWidth, kHeight, [&](size_t count) {
        // A few frames of the first picture, then the second for as many.
        if (!after && count >= 3) {
            (void)other.draw(1);
            after = other.read(0, 0, kWidth, kHeight);
            return false;
        }
        const std::lock_guard guard(handed_over().lock);
        return after && !handed_over().frames.empty() && handed_over().frames.back() == *after &&
               std::count(handed_over().frames.begin(), handed_over().frames.end(), *after) >= 3;
    });
    ASSERT_TRUE(after.has_value());
    ASSERT_NE(*after, before);
    EXPECT_EQ((*after)[50 * kWidth + 240], 0xFF2040E0u);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front(), before);
    size_t first_after = frames.size();
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(frames[i].size(), before.size());
        if (frames[i] == *after) {
            first_after = std::min(first_after, i);
        } else {
            EXPECT_EQ(frames[i], before) << "a frame that is neither picture";
            EXPECT_LT(i, first_after) << "the screen as it was, after it changed";
        }
    }
    EXPECT_LT(first_after, frames.size());
}

}  // namespace
}  // namespace ws_test
