#include "mac/bridge/shell_log.hpp"
#include "mac/video/av_asset.hpp"
#include "mac/video/vedit.hpp"
#include "mac/video/video_file.hpp"
#include "tests/mac/video/video_support.hpp"
#include "tests/support/test_paths.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace video_test;

constexpr uint32_t kWidth = 160;
constexpr uint32_t kHeight = 120;
constexpr uint32_t kFps = 30;
#if defined(__SANITIZE_ADDRESS__)
constexpr uint32_t kFrames = 24;
#else
constexpr uint32_t kFrames = 45;
#endif

// Collects log lines while it lives.
struct LogLines {
    std::vector<std::string> lines;
    LogLines() {
        shell_log::set_listener([this](std::string_view line) { lines.emplace_back(line); });
    }
    ~LogLines() { shell_log::set_listener({}); }
};

std::string make_source(const test::TempDir& dir, bool sound = true) {
    const std::string path = (dir.path() / "source.mp4").string();
    write_test_movie(path, kWidth, kHeight, kFrames, kFps, sound);
    return path;
}

TEST(VideoAsset, DurationOfMoviesAndOfWhatIsNotOne) {
    test::TempDir dir;
    const std::string movie = make_source(dir, false);
    const auto length = av_asset::duration_ms(movie);
    ASSERT_TRUE(length.has_value());
    EXPECT_NEAR(static_cast<double>(*length), kFrames * 1000.0 / kFps, 40.0);
    std::ofstream(dir.path() / "empty.mp4").close();
    std::ofstream(dir.path() / "text.mp4") << "not a movie at all\n";
    for (const std::string& path : {dir.path().string(), (dir.path() / "empty.mp4").string(),
                                    (dir.path() / "text.mp4").string(), (dir.path() / "missing.mp4").string()}) {
        EXPECT_FALSE(av_asset::duration_ms(path).has_value()) << path;
    }
}

TEST(VideoEdit, ReadsEveryFrameWithItsTime) {
    test::TempDir dir;
    const std::string source = make_source(dir);
    const auto info = vedit::open_reader(source);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->width, kWidth);
    EXPECT_EQ(info->height, kHeight);
    EXPECT_EQ(info->fps, kFps);
    EXPECT_NEAR(info->duration_ms, kFrames * 1000.0 / kFps, 40.0);
    uint32_t count = 0;
    while (auto frame = vedit::read_frame()) {
        EXPECT_NEAR(frame->t_ms, count * 1000.0 / kFps, 1.0);
        ASSERT_EQ(frame->image.width, kWidth);
        EXPECT_EQ(frame->image.pixels[0] >> 24, 0xFFu);
        if (count % 10 == 0) {
            EXPECT_LT(mean_difference(frame->image, moving_frame(kWidth, kHeight, count)), 6.0);
        }
        ++count;
    }
    EXPECT_EQ(count, kFrames);
    EXPECT_FALSE(vedit::read_frame().has_value());
}

TEST(VideoEdit, RewriteCarriesTheSoundThroughACut) {
    test::TempDir dir;
    const std::string source = make_source(dir);
    const std::string out = (dir.path() / "out.mp4").string();
    ASSERT_TRUE(vedit::open_reader(source).has_value());
    // Odd sizes round up to even.
    ASSERT_TRUE(vedit::open_writer(out, kWidth - 1, kHeight - 1, kFps));
    // Frames 10 to 19 are cut; the rest are written one after the other.
    uint32_t index = 0;
    uint32_t written = 0;
    while (auto frame = vedit::read_frame()) {
        if (index < 10 || index >= 20) {
            ASSERT_TRUE(vedit::write_frame(frame->image, written * 1000 / kFps));
            ++written;
        }
        ++index;
    }
    ASSERT_TRUE(vedit::finish_writer());
    const auto video = probe_stream(out, "video");
    EXPECT_EQ(video.at("width"), std::to_string(kWidth));
    EXPECT_EQ(video.at("height"), std::to_string(kHeight));
    EXPECT_EQ(video.at("nb_read_frames"), std::to_string(written));
    const auto audio = probe_stream(out, "audio");
    ASSERT_EQ(audio.at("codec_name"), "aac");
    // Sound up to one frame interval past the last frame, and the tone is in it.
    EXPECT_NEAR(std::atof(audio.at("duration").c_str()), written / double(kFps), 0.06);
    const auto sound = decode_sound(out);
    EXPECT_GT(rms(sound, 4800, sound.size() - 4800), 3000.0);
}

// The sound after a cut comes from after the cut: a source whose loudness
// changes each third of a second, rewritten without its middle third.
TEST(VideoEdit, SoundFollowsTheReaderThroughACut) {
    test::TempDir dir;
    const std::string source = (dir.path() / "thirds.mp4").string();
    const uint32_t frames = 30;
    const int16_t loudness[3] = {3000, 12000, 6000};
    {
        auto w = video_file::open(source, 32, 32, false, true, 0);
        ASSERT_TRUE(w.has_value()) << w.error();
        for (uint32_t i = 0; i < frames; ++i) {
            const uint32_t ms = i * 1000 / kFps;
            ASSERT_TRUE(video_file::append_frame(*w, moving_frame(32, 32, i), 0, ms * 1000000).has_value());
            const uint64_t begin = uint64_t{i} * 48000 / kFps;
            auto samples = tone(begin, 1600);
            for (int16_t& v : samples) v = static_cast<int16_t>(v * loudness[i / 10] / 8000);
            ASSERT_TRUE(video_file::append_audio(*w, samples, begin).has_value());
        }
        video_file::finish(*w, std::nullopt);
        ASSERT_TRUE(video_file::wait_finished(w->writer).has_value());
        video_file::release_writer(*w);
    }
    const std::string out = (dir.path() / "out.mp4").string();
    ASSERT_TRUE(vedit::open_reader(source).has_value());
    ASSERT_TRUE(vedit::open_writer(out, 32, 32, kFps));
    uint32_t index = 0;
    uint32_t written = 0;
    while (auto frame = vedit::read_frame()) {
        if (index < 10 || index >= 20) {
            ASSERT_TRUE(vedit::write_frame(frame->image, written++ * 1000 / kFps));
        }
        ++index;
    }
    ASSERT_TRUE(vedit::finish_writer());
    const auto sound = decode_sound(out);
    auto at = [](double seconds) { return static_cast<size_t>(seconds * 48000) * 2; };
    const double sine = 1.0 / std::sqrt(2.0);
    EXPECT_NEAR(rms(sound, at(0.05), at(0.28)), 3000 * sine, 300);
    EXPECT_NEAR(rms(sound, at(0.40), at(0.62)), 6000 * sine, 600);
    EXPECT_NEAR(static_cast<double>(sound.size()), at(0.6667), at(0.04));
}

TEST(VideoEdit, WriterWithoutReaderHasNoSound) {
    test::TempDir dir;
    const std::string out = (dir.path() / "narrow.mp4").string();
    ASSERT_TRUE(vedit::open_writer(out, 1, 0, 0));
    ASSERT_TRUE(vedit::write_frame(moving_frame(8, 8, 0), 0));
    ASSERT_TRUE(vedit::write_frame(moving_frame(8, 8, 1), 1000));
    ASSERT_TRUE(vedit::finish_writer());
    const auto video = probe_stream(out, "video");
    EXPECT_EQ(video.at("width"), "2");
    EXPECT_EQ(video.at("height"), "2");
    EXPECT_TRUE(probe_stream(out, "audio").empty());
}

TEST(VideoEdit, NothingOpenAndFailureTexts) {
    test::TempDir dir;
    LogLines log;
    EXPECT_FALSE(vedit::write_frame(Image::create(2, 2), 0));
    EXPECT_FALSE(vedit::read_frame().has_value());
    EXPECT_FALSE(vedit::finish_writer());
    EXPECT_TRUE(log.lines.empty());

    const std::string missing = (dir.path() / "missing.mp4").string();
    EXPECT_FALSE(vedit::open_reader(missing).has_value());
    std::ofstream(dir.path() / "text.mp4") << "plain text\n";
    const std::string text = (dir.path() / "text.mp4").string();
    EXPECT_FALSE(vedit::open_reader(text).has_value());
    EXPECT_FALSE(vedit::open_writer((dir.path() / "no" / "folder.mp4").string(), 16, 16, 30));
    ASSERT_EQ(log.lines.size(), 3u);
    EXPECT_EQ(log.lines[0], "video read open failed: " + missing + ": no video length");
    EXPECT_EQ(log.lines[1], "video read open failed: " + text + ": no video length");
    EXPECT_TRUE(log.lines[2].starts_with("video write open failed: video file: ")) << log.lines[2];
}

// The process's largest address space so far (VmPeak), in KiB.
uint64_t peak_address_space_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmPeak:")) return std::stoull(line.substr(7));
    return 0;
}

// A 1301-byte movie whose header declares a sample table of 1.34 GB: the
// reader refuses the buffer instead of reserving it for a file that holds a
// few bytes. (Untouched, the reservation shows only in the address space; a
// process that has been larger before hides it, so this is run on its own.)
TEST(VideoEdit, MovieDeclaringHugeTablesFailsWithinItsBytes) {
    LogLines log;
    const std::string path = test::data_path("video/huge_sample_table.mp4").string();
    const uint64_t before = peak_address_space_kib();
    EXPECT_FALSE(vedit::open_reader(path).has_value());
    const uint64_t after = peak_address_space_kib();
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_TRUE(log.lines[0].starts_with("video read open failed: " + path)) << log.lines[0];
    EXPECT_LT(after - before, uint64_t{512} * 1024) << "KiB";
}

TEST(VideoEdit, TrimKeepsTheRangeAndAnnouncesIt) {
    test::TempDir dir;
    const std::string movie = make_source(dir);
    std::vector<Event> posted;
    auto post = [&](Event e) { posted.push_back(std::move(e)); };
    vedit::trim_video(movie, 300, 700, post);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].kind, EventKind::VideoRewritten);
    EXPECT_NEAR(video_test::probe_duration(movie), 0.4, 0.07);
    EXPECT_EQ(probe_stream(movie, "video").at("nb_read_frames"), "12");
    EXPECT_FALSE(std::filesystem::exists(movie + ".trim.mp4"));
}

// Frames missing from the grid (a recorder that skipped slots) must not
// stretch a movie: a written movie ends where its session ends, and a trim
// where its range ends, not a frame's gap after the last frame kept.
TEST(VideoEdit, MoviesEndAtTheirEndNotAfterTheLastGap) {
    test::TempDir dir;
    const std::string movie = (dir.path() / "gaps.mp4").string();
    auto w = video_file::open(movie, kWidth, kHeight, false, false, 0);
    ASSERT_TRUE(w.has_value()) << w.error();
    // Frames at 0..300 ms every 33 ms, then one at 667 ms and one at 1000 ms.
    std::vector<uint32_t> times;
    for (uint32_t i = 0; i <= 9; ++i) times.push_back(i * 1000 / 30 * 1000);
    times.push_back(667000);
    times.push_back(1000000);
    for (uint32_t i = 0; i < times.size(); ++i) {
        auto r = video_file::append_frame(*w, moving_frame(kWidth, kHeight, i), 0, times[i] * 1000);
        ASSERT_TRUE(r.has_value()) << r.error();
    }
    video_file::finish(*w, 1100000);
    auto done = video_file::wait_finished(w->writer);
    video_file::release_writer(*w);
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_NEAR(probe_duration(movie), 1.1, 0.002);

    std::vector<Event> posted;
    vedit::trim_video(movie, 100, 700, [&](Event e) { posted.push_back(std::move(e)); });
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_NEAR(probe_duration(movie), 0.6, 0.002);
    const std::vector<double> kept = frame_times(movie);
    ASSERT_EQ(kept.size(), 8u);
    EXPECT_NEAR(kept.back(), 0.567, 0.002);
}

// A recorder on a busy machine leaves long gaps between frames. A cut that
// falls inside one keeps the frame showing there, from the cut on, whether or
// not a later frame falls inside the range.
TEST(VideoEdit, ATrimBetweenSparseFramesKeepsTheFrameShowingAtTheCut) {
    struct Case {
        uint32_t from_ms, to_ms;
        std::vector<double> times;  // of the kept frames, seconds
        uint32_t first_shown;       // source frame shown first
    };
    const Case cases[] = {
        {500, 900, {0.0}, 1},             // inside one frame's showing
        {300, 1100, {0.0, 0.1, 0.7}, 0},  // the frame before the cut, then two
        {400, 1100, {0.0, 0.6}, 1},       // the cut on a frame: nothing held over
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from_ms);
        test::TempDir dir;
        const std::string movie = (dir.path() / "sparse.mp4").string();
        auto w = video_file::open(movie, kWidth, kHeight, false, false, 0);
        ASSERT_TRUE(w.has_value()) << w.error();
        const uint32_t ms[] = {0, 400, 1000};
        for (uint32_t i = 0; i < 3; ++i) {
            auto r = video_file::append_frame(*w, moving_frame(kWidth, kHeight, i * 10), 0, ms[i] * 1'000'000);
            ASSERT_TRUE(r.has_value()) << r.error();
        }
        video_file::finish(*w, 1'200'000);
        auto done = video_file::wait_finished(w->writer);
        video_file::release_writer(*w);
        ASSERT_TRUE(done.has_value()) << done.error();

        std::vector<Event> posted;
        vedit::trim_video(movie, c.from_ms, c.to_ms, [&](Event e) { posted.push_back(std::move(e)); });
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_NEAR(probe_duration(movie), (c.to_ms - c.from_ms) / 1000.0, 0.002);
        const std::vector<double> kept = frame_times(movie);
        ASSERT_EQ(kept.size(), c.times.size());
        for (size_t i = 0; i < kept.size(); ++i) EXPECT_NEAR(kept[i], c.times[i], 0.002);
        ASSERT_TRUE(vedit::open_reader(movie).has_value());
        const std::optional<VideoFrame> first = vedit::read_frame();
        ASSERT_TRUE(first.has_value());
        EXPECT_LT(mean_difference(first->image, moving_frame(kWidth, kHeight, c.first_shown * 10)), 6.0);
    }
}

TEST(VideoEdit, FailedTrimLeavesTheMovie) {
    test::TempDir dir;
    const std::string movie = make_source(dir, false);
    const auto before = test::read_file(movie);
    LogLines log;
    std::vector<Event> posted;
    auto post = [&](Event e) { posted.push_back(std::move(e)); };
    vedit::trim_video(movie, 900, 100, post);
    const std::string missing = (dir.path() / "missing.mp4").string();
    vedit::trim_video(missing, 0, 100, post);
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(test::read_file(movie), before);
    EXPECT_FALSE(std::filesystem::exists(movie + ".trim.mp4"));
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_TRUE(log.lines[0].starts_with("trim failed: trim: ")) << log.lines[0];
    EXPECT_EQ(log.lines[1], "trim failed: trim: this video cannot be exported");
}

}  // namespace
