// Pictures of movie files at a time, judged by FFmpeg: the frame shown at or
// before the time, reached through the key frame before it, in movies with
// reordered frames and short key frame intervals; and CoreGraphics images
// drawn into pictures.
#include "mac/platform/coregraphics.hpp"
#include "mac/video/av_asset.hpp"
#include "mac/video/cgimage_image.hpp"
#include "tests/mac/video/video_support.hpp"
#include "tests/support/test_paths.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace video_test;

constexpr uint32_t kWidth = 160, kHeight = 120;

// The index of the frame shown at t_ms: the last one starting at or before
// it, the first one for an earlier time.
size_t shown_at(const std::vector<double>& times, uint32_t t_ms) {
    size_t k = 0;
    for (size_t i = 0; i < times.size(); ++i) {
        if (times[i] * 1000.0 <= t_ms + 1e-3) k = i;
    }
    return k;
}

// Every frame boundary (the last millisecond before a frame and its first
// one), past the end and the largest time: frame_at gives the frame that
// ffmpeg decodes there and no other.
void expect_frames_as_ffmpeg(const std::string& path) {
    const std::vector<Image> frames = decode_frames(path, kWidth, kHeight);
    const std::vector<double> times = frame_times(path);
    ASSERT_GE(frames.size(), 10u);
    ASSERT_EQ(frames.size(), times.size());
    std::vector<uint32_t> asked;
    for (const double t : times) {
        const auto first = static_cast<uint32_t>(std::max(0.0, std::ceil(t * 1000.0 - 1e-3)));
        if (first > 0) asked.push_back(first - 1);
        asked.push_back(first);
    }
    asked.push_back(static_cast<uint32_t>(times.back() * 1000.0) + 700);
    asked.push_back(UINT32_MAX);
    for (const uint32_t t : asked) {
        const size_t k = shown_at(times, t);
        const std::optional<Image> got = av_asset::frame_at(path, t);
        ASSERT_TRUE(got.has_value()) << "at " << t << " ms";
        ASSERT_EQ(got->width, kWidth);
        ASSERT_EQ(got->height, kHeight);
        size_t nearest = 0;
        for (size_t i = 1; i < frames.size(); ++i) {
            if (mean_difference(*got, frames[i]) < mean_difference(*got, frames[nearest])) nearest = i;
        }
        EXPECT_EQ(nearest, k) << "at " << t << " ms";
        EXPECT_LT(mean_difference(*got, frames[k]), 1.0) << "at " << t << " ms";
        bool opaque = true;
        for (const uint32_t p : got->pixels) opaque = opaque && (p >> 24) == 0xFF;
        EXPECT_TRUE(opaque) << "at " << t << " ms";
    }
}

bool make_with_ffmpeg(const std::string& arguments, const std::string& path) {
    return std::system(fmt::format("ffmpeg -v error -y {} '{}' </dev/null", arguments, path).c_str()) == 0;
}

TEST(VideoFrameAt, ReorderedFramesAndShortKeyFrameIntervals) {
    test::TempDir dir;
    // A key frame every 6 frames, up to 3 reordered frames between them; in
    // other containers a seek can land on a key frame that shows later.
    for (const char* name : {"gop.mp4", "gop.mkv", "gop.ts"}) {
        const std::string path = (dir.path() / name).string();
        ASSERT_TRUE(make_with_ffmpeg(
            fmt::format("-f lavfi -i testsrc2=size={}x{}:rate=25:duration=1.2 -c:v libx264 -g 6 -keyint_min 6 "
                        "-sc_threshold 0 -bf 3 -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 "
                        "-color_trc bt709",
                        kWidth, kHeight),
            path));
        SCOPED_TRACE(name);
        expect_frames_as_ffmpeg(path);
    }
}

TEST(VideoFrameAt, MoviesOfOurOwnWriter) {
    test::TempDir dir;
    const std::string path = (dir.path() / "own.mp4").string();
    write_test_movie(path, kWidth, kHeight, 24, 30, true);
    expect_frames_as_ffmpeg(path);
}

TEST(VideoFrameAt, NothingForWhatIsNoMovie) {
    test::TempDir dir;
    std::ofstream(dir.path() / "empty.mp4").close();
    std::ofstream(dir.path() / "text.mp4") << "not a movie at all\n";
    const std::string sound = (dir.path() / "sound.mp4").string();
    ASSERT_TRUE(make_with_ffmpeg("-f lavfi -i sine=d=1 -c:a aac", sound));
    const std::string movie = (dir.path() / "movie.mp4").string();
    write_test_movie(movie, kWidth, kHeight, 6, 30, false);
    {
        const std::vector<uint8_t> bytes = test::read_file(movie);
        std::ofstream(dir.path() / "cut.mp4", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size() / 3));
    }
    for (const std::string& path :
         {dir.path().string(), (dir.path() / "empty.mp4").string(), (dir.path() / "text.mp4").string(),
          (dir.path() / "missing.mp4").string(), sound, (dir.path() / "cut.mp4").string()}) {
        EXPECT_FALSE(av_asset::frame_at(path, 0).has_value()) << path;
        EXPECT_FALSE(av_asset::frame_at(path, 100).has_value()) << path;
    }
}

// An image of the stand-in's own layout made through a bitmap context.
CGImageRef premultiplied_image(const std::vector<uint32_t>& pixels, size_t width) {
    std::vector<uint32_t> copy = pixels;
    const CGColorSpaceRef space = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
    const CGContextRef context = CGBitmapContextCreate(copy.data(), width, pixels.size() / width, 8, width * 4,
                                                       space, kCGBitmapByteOrder32Little | kCGImageAlphaPremultipliedFirst);
    CGColorSpaceRelease(space);
    const CGImageRef image = CGBitmapContextCreateImage(context);
    CGContextRelease(context);
    return image;
}

TEST(CGImageToImage, TransparencyBecomesOpaqueAndLayoutsAreRead) {
    EXPECT_FALSE(screen_grab::cgimage_to_image(nullptr, true).has_value());
    EXPECT_FALSE(screen_grab::cgimage_to_image(nullptr, false).has_value());

    // Opaque, transparent, half covered (premultiplied) and opaque again.
    const CGImageRef grab = premultiplied_image({0xFFFF0000u, 0x00000000u, 0x80400020u, 0xFF0000FFu}, 2);
    ASSERT_NE(grab, nullptr);
    for (const bool own_space : {true, false}) {
        const std::optional<Image> picture = screen_grab::cgimage_to_image(grab, own_space);
        ASSERT_TRUE(picture.has_value());
        EXPECT_EQ(picture->width, 2u);
        EXPECT_EQ(picture->height, 2u);
        EXPECT_EQ(std::vector<uint32_t>(picture->pixels.begin(), picture->pixels.end()),
                  (std::vector<uint32_t>{0xFFFF0000u, 0xFF000000u, 0xFF400020u, 0xFF0000FFu}));
    }
    CGImageRelease(grab);

    // Bytes R, G, B, unused in rows with padding, in a device colour space.
    const size_t width = 3, height = 2, stride = 16;
    std::vector<uint8_t> bytes(stride * height, 0xEE);
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            uint8_t* at = &bytes[y * stride + x * 4];
            at[0] = static_cast<uint8_t>(10 * x + 1);
            at[1] = static_cast<uint8_t>(100 + y);
            at[2] = 200;
            at[3] = 0;
        }
    }
    const CFDataRef data = CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size()));
    const CGDataProviderRef provider = CGDataProviderCreateWithCFData(data);
    const CGColorSpaceRef device = CGColorSpaceCreateDeviceRGB();
    const CGImageRef rgbx = CGImageCreate(width, height, 8, 32, stride, device,
                                          kCGImageAlphaNoneSkipLast | kCGBitmapByteOrder32Big, provider, nullptr,
                                          false, kCGRenderingIntentDefault);
    CGColorSpaceRelease(device);
    CGDataProviderRelease(provider);
    CFRelease(data);
    ASSERT_NE(rgbx, nullptr);
    const std::optional<Image> picture = screen_grab::cgimage_to_image(rgbx, true);
    CGImageRelease(rgbx);
    ASSERT_TRUE(picture.has_value());
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            EXPECT_EQ(picture->pixels[y * width + x], 0xFF000000u | (10 * x + 1) << 16 | (100 + y) << 8 | 200u)
                << x << "," << y;
        }
    }
}

}  // namespace
