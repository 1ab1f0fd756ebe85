// The recording writers on real files: one-second segments joined into one
// movie with its sound whole, and the grab recorder's GIF and movie output,
// each read back by FFmpeg or our GIF reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "core/codec/gif_read.hpp"
#include "mac/video/grab_record.hpp"
#include "mac/video/seg.hpp"
#include "mac/video/segment_writer.hpp"
#include "mac/video/video_file.hpp"
#include "tests/mac/video/video_support.hpp"
#include "tests/support/test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using video_test::moving_frame;

constexpr uint32_t kW = 64;
constexpr uint32_t kH = 48;

size_t count_segments(const std::string& dir) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir)) n += e.path().extension() == ".mp4";
    return n;
}

TEST(SegmentWriter, TwentyFiveSecondsMakeTwentyFiveSegmentsJoinedWithWholeSound) {
    test::TempDir dir;
    const std::string out = (dir.path() / "clip.mp4").string();
    auto made = SegmentWriter::create(out, kW, kH, true);
    ASSERT_TRUE(made.has_value()) << made.error();
    SegmentWriter w = std::move(*made);
    EXPECT_EQ(w.segs_dir(), out + ".segs");

    constexpr uint32_t fps = 4;
    constexpr uint32_t frames = 25 * fps;
    // Sound in chunks of 0.3 s, so some chunks straddle the boundaries.
    constexpr uint64_t chunk = 14400;
    uint64_t sound_pos = 0;
    for (uint32_t i = 0; i < frames; ++i) {
        const int64_t us = int64_t{i} * 1'000'000 / fps;
        auto file = w.add_frame(us);
        ASSERT_TRUE(file.has_value()) << file.error();
        auto appended = video_file::append_frame(**file, moving_frame(kW, kH, i), static_cast<uint64_t>(us / 1'000'000),
                                                 static_cast<uint32_t>(us % 1'000'000) * 1000);
        ASSERT_TRUE(appended.has_value()) << appended.error();
        const uint64_t until = uint64_t(i + 1) * 48000 / fps;
        while (sound_pos + chunk <= until) {
            auto a = w.add_audio(video_test::tone(sound_pos, chunk), sound_pos);
            ASSERT_TRUE(a.has_value()) << a.error();
            sound_pos += chunk;
        }
    }
    EXPECT_EQ(w.segment_index(), 24u);
    EXPECT_EQ(count_segments(w.segs_dir()), 25u);
    EXPECT_TRUE(fs::exists(SegmentWriter::segment_path(w.segs_dir(), 24)));
    auto joined = std::move(w).finish();
    ASSERT_TRUE(joined.has_value()) << joined.error();
    EXPECT_FALSE(fs::exists(out + ".segs"));

    EXPECT_NEAR(video_test::probe_duration(out), 25.0, 0.3);
    const auto video = video_test::probe_stream(out, "video");
    EXPECT_EQ(video.at("nb_read_frames"), std::to_string(frames));
    // The tone runs on without a gap or a repeat across both boundaries: the
    // decoded sound is as long as what was written, within the codec's priming.
    const auto sound = video_test::decode_sound(out);
    const double written = static_cast<double>(sound_pos);
    EXPECT_NEAR(static_cast<double>(sound.size() / 2), written, 2048.0);
    for (const double at : {9.9, 10.1, 19.9, 20.1}) {
        const auto s = static_cast<size_t>(at * 48000) * 2;
        EXPECT_GT(video_test::rms(sound, s, s + 960), 1000.0) << "sound missing near " << at << " s";
    }
}

// A writer held up for longer than a segment, the way a loaded machine holds
// off the encoder thread: the frame after the hold lands two boundaries on,
// with the sound a quarter of a second behind the frames, as it is drained.
// The stretch without frames stays in the file before it, every piece of
// sound goes to the file whose time holds it, even to one a boundary back,
// and the joined movie has its picture and its whole sound.
TEST(SegmentWriter, AHoldLongerThanASegmentKeepsThePictureAndTheWholeSound) {
    for (const int64_t last_before_hold : {9'750'000, 10'000'000}) {
        SCOPED_TRACE(last_before_hold);
        test::TempDir dir;
        const std::string out = (dir.path() / "clip.mp4").string();
        auto made = SegmentWriter::create(out, kW, kH, true);
        ASSERT_TRUE(made.has_value()) << made.error();
        SegmentWriter w = std::move(*made);
        uint64_t sound_pos = 0;
        uint32_t frames = 0;
        const auto frame_and_sound = [&](int64_t us) {
            auto file = w.add_frame(us);
            ASSERT_TRUE(file.has_value()) << file.error();
            auto appended = video_file::append_frame(**file, moving_frame(kW, kH, frames++),
                                                     static_cast<uint64_t>(us / 1'000'000),
                                                     static_cast<uint32_t>(us % 1'000'000) * 1000);
            ASSERT_TRUE(appended.has_value()) << appended.error();
            const uint64_t until = segment_time::position_of(us - 250'000);
            if (until <= sound_pos) return;
            auto a = w.add_audio(video_test::tone(sound_pos, until - sound_pos), sound_pos);
            ASSERT_TRUE(a.has_value()) << a.error();
            sound_pos = until;
        };
        for (int64_t us = 0; us <= last_before_hold; us += 250'000) frame_and_sound(us);
        frame_and_sound(21'000'000);
        auto rest = w.add_audio(video_test::tone(sound_pos, 21 * 48000 - sound_pos), sound_pos);
        ASSERT_TRUE(rest.has_value()) << rest.error();
        sound_pos = 21 * 48000;
        // One file a second up to the hold, and the one the frame after it opens.
        EXPECT_EQ(w.segment_index(), last_before_hold < 10'000'000 ? 10u : 11u);
        auto joined = std::move(w).finish(21'000'000);
        ASSERT_TRUE(joined.has_value()) << joined.error();

        EXPECT_NEAR(video_test::probe_duration(out), 21.0, 0.05);
        EXPECT_EQ(video_test::probe_stream(out, "video").at("nb_read_frames"), std::to_string(frames));
        const auto sound = video_test::decode_sound(out);
        EXPECT_NEAR(static_cast<double>(sound.size() / 2), static_cast<double>(sound_pos), 2048.0);
        for (const double at : {9.7, 9.9, 10.1, 15.0, 19.9, 20.1, 20.9}) {
            const auto s = static_cast<size_t>(at * 48000) * 2;
            EXPECT_GT(video_test::rms(sound, s, s + 960), 1000.0) << "sound missing near " << at << " s";
        }
    }
}

// A recording stopped just before a file's end: the last sound drained at the
// stop reaches a little past the last picture and past the file's end. It
// stays in that file; a file that only sound reached could not be joined.
TEST(SegmentWriter, SoundPastTheLastPictureAtTheEndStaysInItsFile) {
    test::TempDir dir;
    const std::string out = (dir.path() / "clip.mp4").string();
    auto made = SegmentWriter::create(out, kW, kH, true);
    ASSERT_TRUE(made.has_value()) << made.error();
    SegmentWriter w = std::move(*made);
    uint32_t frames = 0;
    uint64_t sound_pos = 0;
    const auto add_sound = [&](uint64_t until) {
        auto a = w.add_audio(video_test::tone(sound_pos, until - sound_pos), sound_pos);
        ASSERT_TRUE(a.has_value()) << a.error();
        sound_pos = until;
    };
    for (; frames < 60; ++frames) {
        const int64_t us = int64_t{frames} * 1'000'000 / 30;
        auto file = w.add_frame(us);
        ASSERT_TRUE(file.has_value()) << file.error();
        auto appended = video_file::append_frame(**file, moving_frame(kW, kH, frames), 0,
                                                 static_cast<uint32_t>(us) * 1000);
        ASSERT_TRUE(appended.has_value()) << appended.error();
        if (us > 250'000) add_sound(segment_time::position_of(us - 250'000));
    }
    // Up to the stop at 1.995 s, and on by the rest of the mixer's last block.
    add_sound(segment_time::position_of(1'995'000) + 1024);
    EXPECT_EQ(w.segment_index(), 1u);
    auto joined = std::move(w).finish(1'995'000);
    ASSERT_TRUE(joined.has_value()) << joined.error();
    EXPECT_NEAR(video_test::probe_duration(out), 1.995, 0.05);
    EXPECT_EQ(video_test::probe_stream(out, "video").at("nb_read_frames"), std::to_string(frames));
}

TEST(SegmentWriter, AFolderThatCannotBeMadeIsTheError) {
    test::TempDir dir;
    const fs::path blocker = dir.path() / "file";
    std::ofstream(blocker) << "x";
    auto made = SegmentWriter::create((blocker / "clip.mp4").string(), kW, kH, false);
    ASSERT_FALSE(made.has_value());
    EXPECT_NE(made.error().find("clip.mp4.segs"), std::string::npos) << made.error();
}

// A recording's files in the order the segment writer makes them: a file's
// pictures end as the next file opens, and the file is finished later, once
// its sound is in. Each file plays on its own from its first picture, as a
// recording cut off by a kill keeps them, and they join into the whole.
TEST(SegmentWriter, EachFilePlaysOnItsOwnAndTheFilesJoinInOrder) {
    test::TempDir dir;
    const fs::path folder = dir.path() / "clip.mp4.segs";
    fs::create_directories(folder);
    // The moving frames repeat after twelve.
    constexpr uint32_t kFiles = 3, kPerFile = 4;
    std::vector<std::unique_ptr<VideoFileWriter>> open;
    for (uint32_t n = 0; n < kFiles; ++n) {
        if (!open.empty()) video_file::finish_pictures(*open.back());
        auto made = video_file::open(SegmentWriter::segment_path(folder.string(), n), kW, kH, true, true,
                                     uint64_t{n} * 1'000'000);
        ASSERT_TRUE(made.has_value()) << made.error();
        open.push_back(std::make_unique<VideoFileWriter>(std::move(*made)));
        for (uint32_t i = 0; i < kPerFile; ++i) {
            const uint64_t us = uint64_t{n} * 1'000'000 + uint64_t{i} * 1'000'000 / kPerFile;
            auto appended = video_file::append_frame(*open.back(), moving_frame(kW, kH, n * kPerFile + i),
                                                     us / 1'000'000, static_cast<uint32_t>(us % 1'000'000) * 1000);
            ASSERT_TRUE(appended.has_value()) << appended.error();
        }
        const uint64_t position = segment_time::position_of(static_cast<int64_t>(uint64_t{n} * 1'000'000));
        ASSERT_TRUE(video_file::append_audio(*open.back(), video_test::tone(position, 48000), position).has_value());
    }
    for (uint32_t n = 0; n < kFiles; ++n) {
        video_file::finish(*open[n], uint64_t{n + 1} * 1'000'000);
        ASSERT_TRUE(video_file::wait_finished(open[n]->writer).has_value());
        video_file::release_writer(*open[n]);
    }
    std::vector<uint32_t> all;
    for (uint32_t n = 0; n < kFiles; ++n) {
        std::vector<uint32_t> expected;
        for (uint32_t i = 0; i < kPerFile; ++i) expected.push_back(n * kPerFile + i);
        EXPECT_EQ(video_test::moving_frame_indices(SegmentWriter::segment_path(folder.string(), n), kW, kH,
                                                  kFiles * kPerFile),
                  expected)
            << "file " << n;
        all.insert(all.end(), expected.begin(), expected.end());
    }
    const std::string out = (dir.path() / "clip.mp4").string();
    ASSERT_TRUE(seg::join_segments(folder.string(), out).has_value());
    EXPECT_EQ(video_test::moving_frame_indices(out, kW, kH, kFiles * kPerFile), all);
    EXPECT_NEAR(video_test::probe_duration(out), kFiles, 0.05);
}

record::FrameMessage at_ms(uint32_t index, uint64_t ms) {
    return {moving_frame(kW, kH, index), ms / 1000, static_cast<uint32_t>(ms % 1000) * 1'000'000};
}

Result<Image> run_writer(const std::string& path, bool gif, uint32_t rate, std::vector<record::FrameMessage> frames,
                         uint32_t w = kW, uint32_t h = kH, std::optional<std::string>* start = nullptr) {
    auto channel = std::make_shared<record::FrameChannel>();
    record::WriterInput in;
    auto started = in.started.get_future();
    in.frames = channel;
    in.path = path;
    in.width = w;
    in.height = h;
    in.rate = rate;
    in.gif = gif;
    std::thread sender([&] {
        for (auto& f : frames) {
            // The test paces itself on the queue rather than dropping frames.
            while (!channel->try_send(f)) std::this_thread::yield();
        }
        channel->close_sender();
    });
    Result<Image> result = record::writer_thread(std::move(in));
    sender.join();
    auto message = started.get();
    if (start) *start = message;
    return result;
}

TEST(GrabRecorder, GifDelaysFollowTheFrameTimes) {
    const std::vector<std::tuple<uint64_t, uint64_t, uint16_t>> cases = {
        {0, 66, 6}, {66, 133, 7}, {0, 10, 2}, {50, 50, 2}, {100, 40, 2}, {0, 1'000'000, 65535}};
    for (const auto& [a, b, want] : cases) EXPECT_EQ(record::gif_delay(at_ms(0, a), at_ms(0, b)), want) << a << "->" << b;
    EXPECT_EQ(record::gif_last_delay(15), 6);
    EXPECT_EQ(record::gif_last_delay(60), 2);

    test::TempDir dir;
    const std::string path = (dir.path() / "rec.gif").string();
    auto first = run_writer(path, true, 15, {at_ms(0, 0), at_ms(1, 66), at_ms(2, 133)});
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(first->pixels, moving_frame(kW, kH, 0).pixels);
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
    auto reader = gif_read::GifReader::open(bytes);
    ASSERT_TRUE(reader.has_value());
    std::vector<uint16_t> delays;
    while (auto frame = reader->next_frame()) delays.push_back(frame->delay);
    EXPECT_EQ(delays, (std::vector<uint16_t>{6, 7, 6}));
}

TEST(GrabRecorder, GifFailuresAndEmptyRecordings) {
    test::TempDir dir;
    std::optional<std::string> start;
    auto wide = run_writer((dir.path() / "wide.gif").string(), true, 15, {}, 70000, 100, &start);
    ASSERT_FALSE(wide.has_value());
    EXPECT_EQ(wide.error(), "gif: size must be 1..=65535");
    EXPECT_EQ(start, wide.error());
    EXPECT_EQ(fs::file_size(dir.path() / "wide.gif"), 0u);

    auto none = run_writer((dir.path() / "none.gif").string(), true, 15, {}, kW, kH, &start);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), "no frames recorded");
    EXPECT_EQ(start, std::nullopt);
    EXPECT_EQ(fs::file_size(dir.path() / "none.gif"), 38u + 1u);  // head and trailer

    auto missing = run_writer((dir.path() / "no" / "such" / "a.gif").string(), true, 15, {}, kW, kH, &start);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(start, missing.error());
}

TEST(GrabRecorder, AMovieStoppedBeforeItsFirstFrameHasNoPlayableSegment) {
    test::TempDir dir;
    const std::string path = (dir.path() / "none.mp4").string();
    std::optional<std::string> start;
    auto none = run_writer(path, false, 30, {}, kW, kH, &start);
    EXPECT_EQ(start, std::nullopt);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), "recording: no playable segment");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::exists(path + ".segs.failed"));  // set aside, not deleted
}

TEST(GrabRecorder, MovieFramesWithEqualTimesAreKeptApart) {
    test::TempDir dir;
    const std::string path = (dir.path() / "rec.mp4").string();
    std::vector<record::FrameMessage> frames;
    for (uint32_t i = 0; i < 30; ++i) frames.push_back(at_ms(i, i * 100));
    frames.push_back(at_ms(30, 2900));  // same time as the frame before
    auto first = run_writer(path, false, 10, std::move(frames));
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(video_test::probe_stream(path, "video").at("nb_read_frames"), "31");
    EXPECT_TRUE(video_test::probe_stream(path, "audio").empty());
    const auto decoded = video_test::decode_frames(path, kW, kH);
    ASSERT_FALSE(decoded.empty());
    EXPECT_LT(video_test::mean_difference(decoded[0], *first), 6.0);
}

TEST(GrabRecorder, CaptureThreadPadsGrabsAndStopsOnTheFlag) {
    auto channel = std::make_shared<record::FrameChannel>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    record::CaptureInput in;
    in.frames = channel;
    in.stop = stop;
    in.clock = std::make_shared<record::GrabClock>();
    in.width = 8;
    in.height = 6;
    in.rate = 100;
    in.pointer = false;
    std::atomic<int> grabs{0};
    in.grab = [&](const record::GrabArea&) -> std::optional<Image> {
        if (grabs++ % 2 == 1) return std::nullopt;  // every other grab fails; the recording goes on
        Image small = Image::create(5, 4);
        std::fill(small.pixels.begin(), small.pixels.end(), 0xFF112233u);
        return small;
    };
    std::thread capture(record::capture_thread, std::move(in));
    std::vector<record::FrameMessage> got;
    while (got.size() < 3) {
        auto m = channel->receive();
        ASSERT_TRUE(m.has_value());
        got.push_back(std::move(*m));
    }
    stop->store(true);
    while (channel->receive()) {
    }
    capture.join();
    for (const auto& m : got) {
        ASSERT_EQ(m.image.width, 8u);
        EXPECT_EQ(m.image.get(4, 3), 0xFF112233u);
        EXPECT_EQ(m.image.get(5, 3), 0u);  // padding to the right stays transparent black
        EXPECT_EQ(m.image.get(0, 4), 0u);
    }
    EXPECT_LT(got[0].seconds * 1'000'000'000 + got[0].nanoseconds, got[2].seconds * 1'000'000'000 + got[2].nanoseconds);
}

// Grabs into held memory: after the first frames the capture thread grabs
// into pictures the writer is done with, not into new memory, and the movie
// shows each grab as it was when grabbed.
TEST(GrabRecorder, GrabsGoIntoPicturesTheWriterIsDoneWith) {
    test::TempDir dir;
    const std::string out = (dir.path() / "clip.mp4").string();
    auto channel = std::make_shared<record::FrameChannel>();
    record::WriterInput w;
    auto started = w.started.get_future();
    w.frames = channel;
    w.path = out;
    w.width = kW;
    w.height = kH;
    w.rate = 30;
    Result<Image> result = fail("not run");
    std::thread writer([&] { result = record::writer_thread(std::move(w)); });
    ASSERT_FALSE(started.get().has_value());

    auto stop = std::make_shared<std::atomic<bool>>(false);
    record::CaptureInput in;
    in.frames = channel;
    in.stop = stop;
    in.clock = std::make_shared<record::GrabClock>();
    in.width = kW;
    in.height = kH;
    in.rate = 30;
    in.pointer = false;
    std::vector<const uint32_t*> memory;  // each grab's pixels
    uint32_t reused = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    in.grab_into = [&](const record::GrabArea&, Image& into) {
        const uint32_t n = static_cast<uint32_t>(memory.size());
        if (!into.pixels.empty() && std::ranges::find(memory, into.pixels.data()) != memory.end()) ++reused;
        const Image frame = moving_frame(kW, kH, n);
        into.width = frame.width;
        into.height = frame.height;
        into.pixels.assign(frame.pixels.begin(), frame.pixels.end());
        memory.push_back(into.pixels.data());
        if ((reused >= 2 && n >= 5) || n == 11 || std::chrono::steady_clock::now() > give_up) stop->store(true);
        return true;
    };
    std::thread capture(record::capture_thread, std::move(in));
    capture.join();
    writer.join();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_GE(reused, 2u);
    const std::vector<uint32_t> shown = video_test::moving_frame_indices(out, kW, kH, 12);
    ASSERT_FALSE(shown.empty());
    EXPECT_TRUE(std::ranges::is_sorted(shown)) << ::testing::PrintToString(shown);
    EXPECT_EQ(std::ranges::adjacent_find(shown), shown.end()) << ::testing::PrintToString(shown);
    const std::vector<Image> decoded = video_test::decode_frames(out, kW, kH);
    for (size_t i = 0; i < decoded.size() && i < shown.size(); ++i) {
        EXPECT_LT(video_test::mean_difference(decoded[i], moving_frame(kW, kH, shown[i])), 3.0) << "frame " << i;
    }
}

// A writer behind its grabs: the frame it has no room for is the memory the
// next grab draws into, not a full screen freed and faulted in again.
TEST(GrabRecorder, AFrameDroppedForAFullQueueIsTheNextGrabsMemory) {
    record::FrameChannel channel;
    for (size_t i = 0; i < record::FrameChannel::capacity; ++i) {
        ASSERT_TRUE(channel.try_send(record::FrameMessage{Image::create(4, 4), 0, 0}));
    }
    Image dropped = Image::create(4, 4);
    const uint32_t* memory = dropped.pixels.data();
    EXPECT_FALSE(channel.try_send(record::FrameMessage{std::move(dropped), 0, 0}));
    EXPECT_EQ(channel.take_back().pixels.data(), memory);
    // With the writer gone no more grabs are drawn: nothing is kept for them.
    channel.close_receiver();
    EXPECT_FALSE(channel.try_send(record::FrameMessage{Image::create(4, 4), 0, 0}));
    EXPECT_TRUE(channel.take_back().empty());
}

TEST(GrabRecorder, PausedClockStandsStill) {
    record::GrabClock clock;
    const auto t0 = clock.start;
    using std::chrono::seconds;
    clock.pause(t0 + seconds(2));
    EXPECT_EQ(clock.recording_time(t0 + seconds(7)), seconds(2));
    clock.resume(t0 + seconds(7));
    EXPECT_EQ(clock.recording_time(t0 + seconds(8)), seconds(3));
    clock.resume(t0 + seconds(9));  // resuming twice changes nothing
    EXPECT_EQ(clock.recording_time(t0 + seconds(9)), seconds(4));
    EXPECT_EQ(clock.recording_time(t0 - seconds(1)), seconds(0));
}

}  // namespace
