/*
 * Tests the way from pixels and samples to a finished MP4 file. The NV12 conversion is compared
 * with a slow form that takes one pixel at a time, and the soft clip with a table of values. The
 * movie tests open a writer, append frames and sound, then finish, wait and release in that order,
 * and read the file back with outside tools. Frames pass through lossy coding, so they are
 * compared by mean difference. The log listener and the injected transfer failure are set for the
 * whole process, so the test that uses them puts both back.
 */
#include "mac/video/audio_mix.hpp"
#include "mac/bridge/shell_log.hpp"
#include "mac/standin/media/buffers.hpp"
#include "core/codec/nv12.hpp"
#include "mac/video/video_file.hpp"
#include "tests/mac/video/video_support.hpp"
#include "tests/support/test_paths.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using video_test::decode_frames;
using video_test::mean_difference;
using video_test::moving_frame;
using video_test::probe_stream;

// The conversion written out pixel by pixel, without the eight-pixel path.
void reference_nv12(const Image& f, uint32_t w, uint32_t h, std::vector<uint8_t>& luma, std::vector<uint8_t>& chroma) {
    // A pixel outside the frame reads as zero, so a small frame is filled up with black and a
    // large one is cut off. Rows are found by the frame's own width, not the movie's.
    auto px = [&](uint32_t x, uint32_t y) -> uint32_t {
        return y < f.height && x < std::min(w, f.width) ? f.pixels[static_cast<size_t>(y) * f.width + x] : 0u;
    };
    luma.assign(static_cast<size_t>(w) * h, 0);
    chroma.assign(static_cast<size_t>(w) * h / 2, 0);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t p = px(x, y);
            const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            // The weights add up to 220, and 128 rounds the shift. White gives (220 * 255 + 128)
            // >> 8 = 219 and so 235, red (47 * 255 + 128) >> 8 = 47 and so 63; black stays at 16.
            luma[y * w + x] = static_cast<uint8_t>(16 + ((47 * r + 157 * g + 16 * b + 128) >> 8));
        }
    }
    for (uint32_t i = 0; i < h / 2; ++i) {
        for (uint32_t j = 0; j < w / 2; ++j) {
            // One Cb and Cr pair stands for a block of 2x2 pixels. The sums are not divided here,
            // so the divisor below is 4 * 256. Pixels of the block that lie outside the frame
            // count as black.
            int sr = 0, sg = 0, sb = 0;
            for (uint32_t k = 0; k < 4; ++k) {
                const uint32_t p = px(2 * j + k % 2, 2 * i + k / 2);
                sr += (p >> 16) & 0xFF;
                sg += (p >> 8) & 0xFF;
                sb += p & 0xFF;
            }
            // The weights add up to zero, so greys come out at 128. The sum can be negative, hence
            // floor: red gives (-26 * 1020 + 512) / 1024 = -25.4, which floors to -26 and so 102,
            // where cutting off the fraction would give 103.
            chroma[i * w + 2 * j] =
                static_cast<uint8_t>(128 + static_cast<int>(std::floor((-26.0 * sr - 87 * sg + 113 * sb + 512) / 1024)));
            chroma[i * w + 2 * j + 1] =
                static_cast<uint8_t>(128 + static_cast<int>(std::floor((112.0 * sr - 102 * sg - 10 * sb + 512) / 1024)));
        }
    }
}

struct Planes {
    std::vector<uint8_t> luma, chroma;
};

// Converts into planes with strides wider than the rows, and checks that the
// bytes past the width are left alone.
Planes convert(const Image& f, uint32_t w, uint32_t h) {
    // The 16 spare bytes in a row expose a converter that confuses stride with width or writes
    // whole groups of pixels past the end. Rows are then packed without the spare bytes, to match
    // the layout of the reference.
    const size_t stride = w + 16;
    std::vector<uint8_t> luma(stride * h, 0xAB), chroma(stride * h / 2, 0xAB);
    nv12::convert(f, w, h, luma.data(), stride, chroma.data(), stride);
    Planes out;
    for (uint32_t y = 0; y < h; ++y) {
        out.luma.insert(out.luma.end(), luma.begin() + y * stride, luma.begin() + y * stride + w);
        for (size_t x = w; x < stride; ++x) EXPECT_EQ(luma[y * stride + x], 0xAB);
    }
    for (uint32_t y = 0; y < h / 2; ++y) {
        out.chroma.insert(out.chroma.end(), chroma.begin() + y * stride, chroma.begin() + y * stride + w);
        for (size_t x = w; x < stride; ++x) EXPECT_EQ(chroma[y * stride + x], 0xAB);
    }
    return out;
}

Image filled(uint32_t w, uint32_t h, uint32_t pixel) {
    Image img = Image::create(w, h);
    std::fill(img.pixels.begin(), img.pixels.end(), pixel);
    return img;
}

TEST(VideoNv12, FlatColours) {
    struct Case {
        uint32_t pixel;
        uint8_t y, cb, cr;
    };
    // The two reds differ in their top byte alone and must give the same result, so alpha plays no
    // part. A width of 20 has two groups of eight pixels and four left over.
    for (const Case& c : {Case{0xFF000000u, 16, 128, 128}, Case{0xFFFFFFFFu, 235, 128, 128},
                          Case{0xFFFF0000u, 63, 102, 240}, Case{0x00FF0000u, 63, 102, 240}}) {
        const Planes p = convert(filled(20, 6, c.pixel), 20, 6);
        for (const uint8_t v : p.luma) ASSERT_EQ(v, c.y) << std::hex << c.pixel;
        for (size_t i = 0; i < p.chroma.size(); i += 2) {
            ASSERT_EQ(p.chroma[i], c.cb) << std::hex << c.pixel;
            ASSERT_EQ(p.chroma[i + 1], c.cr) << std::hex << c.pixel;
        }
    }
}

TEST(VideoNv12, MatchesThePixelByPixelFormForAnySize) {
    // A fixed seed, so a failure comes back with the same pixels. In the 37x9 case column 36
    // shares its block with a column outside the frame; the 0x0 frame has to give a black picture.
    std::mt19937 rng(7);
    struct Size {
        uint32_t fw, fh, w, h;
    };
    // Exact fits, frames narrower and shorter (odd sizes make half-inside
    // blocks), and frames larger than the movie.
    for (const Size s : {Size{32, 8, 32, 8}, Size{37, 9, 40, 12}, Size{13, 3, 16, 4}, Size{50, 20, 24, 10},
                         Size{7, 7, 2, 2}, Size{0, 0, 8, 2}}) {
        Image f = Image::create(s.fw, s.fh);
        for (uint32_t& p : f.pixels) p = rng();
        std::vector<uint8_t> luma, chroma;
        reference_nv12(f, s.w, s.h, luma, chroma);
        const Planes got = convert(f, s.w, s.h);
        EXPECT_EQ(got.luma, luma) << s.fw << "x" << s.fh << " into " << s.w << "x" << s.h;
        EXPECT_EQ(got.chroma, chroma) << s.fw << "x" << s.fh << " into " << s.w << "x" << s.h;
    }
}

TEST(VideoFile, SoftClip) {
    struct Case {
        float in;
        int16_t out;
    };
    // Up to 0.9 the result is the input times 32767, rounded: 0.9 gives 29490. At 1.0 it is 31986,
    // not 32767, so louder input still has room before the limit. The lower limit is -32767, and
    // NaN becomes silence.
    for (const Case c : {Case{1.0f, 31986}, Case{-1.0f, -31986}, Case{0.5f, 16384}, Case{-0.5f, -16384},
                         Case{0.9f, 29490}, Case{0.0f, 0}, Case{100.0f, 32767}, Case{-100.0f, -32767},
                         Case{std::numeric_limits<float>::quiet_NaN(), 0},
                         Case{std::numeric_limits<float>::infinity(), 32767}}) {
        EXPECT_EQ(audio_mix::to_i16(c.in), c.out) << c.in;
    }
}

constexpr uint32_t kWidth = 160;
constexpr uint32_t kHeight = 120;
#if defined(__SANITIZE_ADDRESS__)
constexpr uint32_t kFrames = 20;
#else
constexpr uint32_t kFrames = 45;
#endif
constexpr uint32_t kFps = 30;

// Writes kFrames moving frames at 30 fps and, when asked, the tone.
std::string write_movie(const std::filesystem::path& dir, bool sound, const std::string& name = "out.mp4") {
    const std::string path = (dir / name).string();
    auto w = video_file::open(path, kWidth, kHeight, false, sound, 0);
    EXPECT_TRUE(w.has_value()) << (w ? "" : w.error());
    if (!w) return path;
    for (uint32_t i = 0; i < kFrames; ++i) {
        // The time is passed on as whole seconds and nanoseconds: frame 31 is at 1033333
        // microseconds, so 1 second and 33333000 nanoseconds.
        const uint64_t us = uint64_t{i} * 1000000 / kFps;
        auto r = video_file::append_frame(*w, moving_frame(kWidth, kHeight, i), us / 1000000,
                                          static_cast<uint32_t>(us % 1000000) * 1000);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
        if (sound) {
            // Both ends are computed from the frame number, so the end of one chunk is the start
            // of the next and no rounding adds up. At 30 fps a chunk covers 1600 sample times.
            const uint64_t first = uint64_t{i} * 48000 / kFps;
            const uint64_t next = uint64_t{i + 1} * 48000 / kFps;
            auto a = video_file::append_audio(*w, video_test::tone(first, next - first), first);
            EXPECT_TRUE(a.has_value()) << (a ? "" : a.error());
        }
    }
    video_file::finish(*w, std::nullopt);
    auto done = video_file::wait_finished(w->writer);
    EXPECT_TRUE(done.has_value()) << (done ? "" : done.error());
    video_file::release_writer(*w);
    return path;
}

void expect_frames_close(const std::string& path) {
    const auto frames = decode_frames(path, kWidth, kHeight);
    ASSERT_EQ(frames.size(), kFrames);
    for (uint32_t i = 0; i < kFrames; i += 7) {
        EXPECT_LT(mean_difference(frames[i], moving_frame(kWidth, kHeight, i)), 6.0) << "frame " << i;
    }
}

TEST(VideoFile, WritesH264AndAacThatFFmpegReads) {
    test::TempDir dir;
    const std::string path = write_movie(dir.path(), true);
    const auto video = probe_stream(path, "video");
    EXPECT_EQ(video.at("codec_name"), "h264");
    EXPECT_EQ(video.at("width"), "160");
    EXPECT_EQ(video.at("height"), "120");
    EXPECT_EQ(video.at("nb_read_frames"), std::to_string(kFrames));
    EXPECT_EQ(video.at("color_primaries"), "bt709");
    const auto audio = probe_stream(path, "audio");
    EXPECT_EQ(audio.at("codec_name"), "aac");
    EXPECT_EQ(audio.at("sample_rate"), "48000");
    EXPECT_EQ(audio.at("channels"), "2");
    EXPECT_NEAR(video_test::probe_duration(path), kFrames / double(kFps), 0.1);
    expect_frames_close(path);
}

TEST(VideoFile, GpuFailureFallsBackToTheCpuOnce) {
    test::TempDir dir;
    std::vector<std::string> lines;
    shell_log::set_listener([&](std::string_view line) { lines.emplace_back(line); });
    // Transfers begin to fail while the movie is being written. One log line is expected however
    // many frames follow, and the frames must match on both sides of the switch to the CPU. The -1
    // afterwards turns the failure off.
    standin::media::fail_transfers_after(4);
    const std::string path = write_movie(dir.path(), false);
    standin::media::fail_transfers_after(-1);
    shell_log::set_listener({});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "video file: GPU frame transfer failed (OSStatus -12905), CPU conversion for the rest of the file");
    EXPECT_TRUE(probe_stream(path, "audio").empty());
    expect_frames_close(path);
}

TEST(VideoFile, AudioThatIsNotWrittenAndSilenceFromNoSource) {
    test::TempDir dir;
    const std::string path = (dir.path() / "quiet.mp4").string();
    auto w = video_file::open(path, 2, 2, false, true, 0);
    ASSERT_TRUE(w.has_value()) << w.error();
    const int16_t one[1] = {5};
    EXPECT_TRUE(video_file::append_audio(*w, one, 0).has_value());
    ASSERT_TRUE(video_file::append_frame(*w, Image::create(1, 1), 0, 0).has_value());
    // A source without readable sound: the output gets silence, in chunks of
    // at most a second.
    CarriedAudio none;
    // 1500 ms at 48 samples a millisecond is 72000. The second call asks for 1000 ms, a point
    // already passed, so the count stays where it is.
    ASSERT_TRUE(video_file::copy_audio(none, *w, 1500, 0).has_value());
    EXPECT_EQ(none.written, 1500u * 48);
    EXPECT_TRUE(none.ended);
    EXPECT_TRUE(video_file::copy_audio(none, *w, 1000, 0).has_value());
    EXPECT_EQ(none.written, 1500u * 48);
    ASSERT_TRUE(video_file::append_frame(*w, Image::create(1, 1), 1, 400000000).has_value());
    video_file::finish(*w, std::nullopt);
    ASSERT_TRUE(video_file::wait_finished(w->writer).has_value());
    video_file::release_writer(*w);
    const auto audio = probe_stream(path, "audio");
    ASSERT_EQ(audio.at("codec_name"), "aac");
    EXPECT_NEAR(std::atof(audio.at("duration").c_str()), 1.5, 0.05);

    auto silent = video_file::open((dir.path() / "silent.mp4").string(), 2, 2, false, false, 0);
    ASSERT_TRUE(silent.has_value());
    const int16_t two[2] = {5, 5};
    EXPECT_TRUE(video_file::append_audio(*silent, two, 0).has_value());
    video_file::release_writer(*silent);
}

TEST(VideoFile, FailureTexts) {
    test::TempDir dir;
    auto missing = video_file::open((dir.path() / "no" / "such" / "folder.mp4").string(), 16, 16, false, false, 0);
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().starts_with("video file: ")) << missing.error();

    // Frames must come in increasing time; the writer's error comes back
    // under the frame context and the file stays unfinished.
    auto w = video_file::open((dir.path() / "a.mp4").string(), 16, 16, false, false, 0);
    ASSERT_TRUE(w.has_value());
    ASSERT_TRUE(video_file::append_frame(*w, Image::create(16, 16), 1, 0).has_value());
    auto late = video_file::append_frame(*w, Image::create(16, 16), 0, 0);
    ASSERT_FALSE(late.has_value());
    EXPECT_TRUE(late.error().starts_with("video frame: frame times must increase")) << late.error();
    // Two seconds would be in order after one, but the earlier error stays with the writer: this
    // frame is refused, and wait_finished fails too. The writer still has to be released.
    auto after = video_file::append_frame(*w, Image::create(16, 16), 2, 0);
    ASSERT_FALSE(after.has_value());
    EXPECT_TRUE(after.error().starts_with("video frame: ")) << after.error();
    video_file::finish(*w, std::nullopt);
    auto finished = video_file::wait_finished(w->writer);
    ASSERT_FALSE(finished.has_value());
    EXPECT_TRUE(finished.error().starts_with("video finish: ")) << finished.error();
    video_file::release_writer(*w);
}

}  // namespace
