// The screen recorder's parts that run on any system: the sound reader for
// every sample layout, the microphone and its sink, the encoder thread's
// pacing and sound over real movie files (judged by FFmpeg), and faults in
// the middle of a recording: a full disk, a microphone that goes away.
#include <gtest/gtest.h>
#include <gif_lib.h>


#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/codec/gif_write.hpp"
#include "mac/bridge/bridge.hpp"
#include "mac/platform/audio_capture.hpp"
#include "mac/shell/recorders.hpp"
#include "mac/standin/avcapture/capture.hpp"
#include "mac/standin/media/buffers.hpp"
#include "mac/video/av_asset.hpp"
#include "mac/video/grab_record.hpp"
#include "mac/video/mac_audio.hpp"
#include "mac/video/mic.hpp"
#include "mac/video/screen_rec.hpp"
#include "mac/video/seg.hpp"
#include "tests/mac/video/video_support.hpp"
#include "tests/support/small_disk.hpp"
#include "tests/support/test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- the sound reader ----------------------------------------------------------

struct Layout {
    double rate = 48000;
    uint32_t flags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    uint32_t channels = 2;
    uint32_t bits = 16;
};

// A sample buffer of `frames` frames over the bytes, as the capture
// framework hands one over.
CMSampleBufferRef sample_buffer(const Layout& l, const std::vector<uint8_t>& bytes, int64_t frames, CMTime time) {
    const bool planar = (l.flags & kAudioFormatFlagIsNonInterleaved) != 0;
    const uint32_t sample_bytes = std::max<uint32_t>(l.bits / 8, 1);
    AudioStreamBasicDescription d{};
    d.mSampleRate = l.rate;
    d.mFormatID = kAudioFormatLinearPCM;
    d.mFormatFlags = l.flags;
    d.mBytesPerFrame = planar ? sample_bytes : sample_bytes * l.channels;
    d.mBytesPerPacket = d.mBytesPerFrame;
    d.mFramesPerPacket = 1;
    d.mChannelsPerFrame = l.channels;
    d.mBitsPerChannel = l.bits;
    CMFormatDescriptionRef format = nullptr;
    EXPECT_EQ(CMAudioFormatDescriptionCreate(nullptr, &d, 0, nullptr, 0, nullptr, nullptr, &format), 0);
    CMBlockBufferRef block = nullptr;
    EXPECT_EQ(CMBlockBufferCreateWithMemoryBlock(nullptr, nullptr, bytes.size(), nullptr, nullptr, 0, bytes.size(), 0,
                                                 &block),
              0);
    CMBlockBufferReplaceDataBytes(bytes.data(), block, 0, bytes.size());
    CMSampleBufferRef sample = nullptr;
    EXPECT_EQ(CMAudioSampleBufferCreateReadyWithPacketDescriptions(nullptr, block, format, frames, time, nullptr, &sample),
              0);
    CFRelease(block);
    CFRelease(format);
    return sample;
}

std::vector<uint8_t> floats(std::initializer_list<float> values) {
    std::vector<uint8_t> out(values.size() * 4);
    size_t i = 0;
    for (const float v : values) std::memcpy(out.data() + 4 * i++, &v, 4);
    return out;
}

TEST(MacAudio, EveryLinearLayoutBecomesStereoFloatsWithTheHostTime) {
    constexpr uint32_t kInt = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    constexpr uint32_t kFloat = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    constexpr uint32_t kPlanar = kAudioFormatFlagIsNonInterleaved;
    struct Case {
        const char* name;
        Layout layout;
        std::vector<uint8_t> bytes;
        int64_t frames;
        std::vector<StereoFrame> want;
    };
    const std::vector<Case> cases = {
        {"mono 16-bit", {44100, kInt, 1, 16}, {0x00, 0x40, 0x00, 0x80}, 2, {{0.5f, 0.5f}, {-1.0f, -1.0f}}},
        {"stereo 24-bit", {48000, kInt, 2, 24}, {0x00, 0x00, 0x40, 0x00, 0x00, 0xC0}, 1, {{0.5f, -0.5f}}},
        {"stereo 32-bit", {48000, kInt, 2, 32}, {0, 0, 0, 0x40, 0, 0, 0, 0xC0}, 1, {{0.5f, -0.5f}}},
        {"four channels, the first two kept",
         {48000, kInt, 4, 16},
         {0x00, 0x20, 0x00, 0xE0, 0xFF, 0x7F, 0xFF, 0x7F},
         1,
         {{0.25f, -0.25f}}},
        {"float, one buffer per channel",
         {48000, kFloat | kPlanar, 2, 32},
         floats({0.1f, 0.2f, -0.3f, -0.4f}),
         2,
         {{0.1f, -0.3f}, {0.2f, -0.4f}}},
        {"three planar channels",
         {48000, kFloat | kPlanar, 3, 32},
         floats({0.1f, 0.2f, 0.9f}),
         1,
         {{0.1f, 0.2f}}},
        {"one planar channel", {48000, kInt | kPlanar, 1, 16}, {0x00, 0x40}, 1, {{0.5f, 0.5f}}},
    };
    for (const Case& c : cases) {
        CMSampleBufferRef sample = sample_buffer(c.layout, c.bytes, c.frames, CMTime{15, 10, kCMTimeFlags_Valid, 0});
        std::vector<StereoFrame> out{{9, 9}};  // what was there stays
        const auto info = mac_audio::read_samples(sample, out);
        CFRelease(sample);
        ASSERT_TRUE(info) << c.name;
        EXPECT_EQ(info->sample_rate, static_cast<uint32_t>(c.layout.rate)) << c.name;
        EXPECT_EQ(info->time, 15'000'000) << c.name;  // 1.5 s in host units of 100 ns
        ASSERT_EQ(out.size(), c.want.size() + 1) << c.name;
        for (size_t i = 0; i < c.want.size(); ++i) {
            EXPECT_FLOAT_EQ(out[i + 1].left, c.want[i].left) << c.name << " frame " << i;
            EXPECT_FLOAT_EQ(out[i + 1].right, c.want[i].right) << c.name << " frame " << i;
        }
    }
}

TEST(MacAudio, BuffersItCannotReadAreSkippedWithoutTouchingTheList) {
    constexpr uint32_t kInt = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    const std::vector<std::pair<const char*, Layout>> refused = {
        {"big-endian", {48000, kInt | kAudioFormatFlagIsBigEndian, 2, 16}},
        {"12-bit", {48000, kInt, 2, 12}},
        {"16-bit floats", {48000, kAudioFormatFlagIsFloat, 2, 16}},
        {"no rate", {0, kInt, 2, 16}},
        {"nine planar buffers", {48000, kInt | kAudioFormatFlagIsNonInterleaved, 9, 16}},
    };
    for (const auto& [name, layout] : refused) {
        CMSampleBufferRef sample = sample_buffer(layout, std::vector<uint8_t>(72, 0x11), 4, CMTime{0, 1, 1, 0});
        std::vector<StereoFrame> out{{1, 2}};
        EXPECT_FALSE(mac_audio::read_samples(sample, out)) << name;
        EXPECT_EQ(out, (std::vector<StereoFrame>{{1, 2}})) << name;
        CFRelease(sample);
    }
    EXPECT_EQ(mac_audio::ticks_of_seconds(std::nan("")), 0);
    EXPECT_EQ(mac_audio::ticks_of_seconds(1e300), INT64_MAX);
    EXPECT_EQ(mac_audio::ticks_of_seconds(-2.5e-7), -2);
}

// ---- the microphone ------------------------------------------------------------------

struct Heard {
    std::mutex lock;
    std::vector<StereoFrame> frames;
    std::vector<int64_t> times;
    uint32_t rate = 0;
    size_t calls() {
        const std::lock_guard guard(lock);
        return times.size();
    }
};

AudioSink collect(std::shared_ptr<Heard> heard) {
    return [heard](std::span<const StereoFrame> frames, uint32_t rate, int64_t time) {
        const std::lock_guard guard(heard->lock);
        heard->frames.insert(heard->frames.end(), frames.begin(), frames.end());
        heard->times.push_back(time);
        heard->rate = rate;
    };
}

class Microphone : public ::testing::Test {
protected:
    void TearDown() override {
        standin::avcapture::set_microphones({standin::avcapture::Microphone{}});
        standin::avcapture::set_authorization(AVAuthorizationStatusAuthorized);
    }
    static void wait_for_calls(Heard& heard, size_t n) {
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (heard.calls() < n && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    }
};

TEST_F(Microphone, TheNamedDeviceFeedsTheSinkUntilStopped) {
    standin::avcapture::Microphone quiet;
    standin::avcapture::Microphone desk;
    desk.name = "Desk Microphone";
    desk.sample_rate = 44100;
    desk.channels = 2;
    desk.is_float = false;
    desk.interleaved = false;
    desk.frames_per_buffer = 441;
    desk.tone_hz = 441;
    desk.peak = 0.5;
    standin::avcapture::set_microphones({quiet, desk});
    EXPECT_EQ(mic::authorization_status(), AVAuthorizationStatusAuthorized);
    {
        const objc::AutoreleasePool pool;
        std::vector<std::string> names;
        for (const id d : mic::list_devices()) {
            names.push_back(objc::string_from_nsstring(objc::send<id>(d, objc::selector("localizedName"))));
        }
        EXPECT_EQ(names, (std::vector<std::string>{"Stand-in Microphone", "Desk Microphone"}));
    }

    auto heard = std::make_shared<Heard>();
    mic::MicCapture capture = mic::start(std::string("Desk Microphone"), collect(heard));
    ASSERT_TRUE(capture.started);
    wait_for_calls(*heard, 3);
    mic::stop(capture);
    EXPECT_FALSE(capture.started);
    const size_t calls = heard->calls();
    ASSERT_GE(calls, 3u);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(heard->calls(), calls);  // the sink is gone with the capture

    const std::lock_guard guard(heard->lock);
    EXPECT_EQ(heard->rate, 44100u);
    // Buffers of 10 ms, stamped on the host clock in units of 100 ns.
    EXPECT_NEAR(static_cast<double>(heard->times[1] - heard->times[0]), 100'000.0, 2.0);
    // A 16-bit sine of peak 0.5 on the left and 0.25 on the right.
    float left = 0, right = 0;
    for (const StereoFrame& f : heard->frames) {
        left = std::max(left, std::fabs(f.left));
        right = std::max(right, std::fabs(f.right));
    }
    EXPECT_NEAR(left, 0.5f, 0.01f);
    EXPECT_NEAR(right, 0.25f, 0.01f);
}

TEST_F(Microphone, AnUnknownNameTakesTheDefaultAndTheLevelMeterKeepsThePeak) {
    standin::avcapture::Microphone loud;
    loud.tone_hz = 1000;
    loud.peak = 0.8;
    standin::avcapture::set_microphones({loud});
    auto level = std::make_shared<std::atomic<float>>(-1.0f);
    mic::MicCapture capture = mic::start(std::string("No Such Device"), mic::level_meter(level));
    ASSERT_TRUE(capture.started);
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (level->load() < 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    mic::stop(capture);
    EXPECT_NEAR(level->load(), 0.8f, 0.02f);

    // The meter on its own: the loudest channel, at most 1, NaN passed over.
    auto cell = std::make_shared<std::atomic<float>>(0.0f);
    const AudioSink meter = mic::level_meter(cell);
    const std::vector<StereoFrame> frames{{0.1f, -0.7f}, {std::nanf(""), 0.2f}};
    meter(frames, 48000, 0);
    EXPECT_FLOAT_EQ(cell->load(), 0.7f);
    const std::vector<StereoFrame> clipped{{-3.0f, 0.0f}};
    meter(clipped, 48000, 0);
    EXPECT_FLOAT_EQ(cell->load(), 1.0f);
    meter({}, 48000, 0);
    EXPECT_FLOAT_EQ(cell->load(), 0.0f);
}

TEST_F(Microphone, ADeniedMicrophoneDoesNotStart) {
    standin::avcapture::set_authorization(AVAuthorizationStatusDenied);
    EXPECT_EQ(mic::authorization_status(), AVAuthorizationStatusDenied);
    auto heard = std::make_shared<Heard>();
    mic::MicCapture capture = mic::start(std::nullopt, collect(heard));
    EXPECT_FALSE(capture.started);
    mic::stop(capture);  // nothing to stop
    standin::avcapture::set_microphones({});
    EXPECT_FALSE(mic::start(std::nullopt, collect(heard)).started);  // no device at all
}

// ---- the encoder thread ----------------------------------------------------------------

constexpr uint32_t kW = 64;
constexpr uint32_t kH = 48;

// A screen frame as the capture framework delivers it: BGRA, rows padded.
CVPixelBufferRef screen_frame(uint32_t index) {
    CVPixelBufferRef buffer = standin::media::new_pixel_buffer(kCVPixelFormatType_32BGRA, kW, kH);
    const Image picture = video_test::moving_frame(kW, kH, index);
    CVPixelBufferLockBaseAddress(buffer, 0);
    auto* base = static_cast<uint8_t*>(CVPixelBufferGetBaseAddress(buffer));
    for (uint32_t y = 0; y < kH; ++y) {
        std::memcpy(base + y * CVPixelBufferGetBytesPerRow(buffer), &picture.pixels[size_t{y} * kW], kW * 4);
    }
    CVPixelBufferUnlockBaseAddress(buffer, 0);
    return buffer;
}

// 20 ms of a 440 Hz tone at 48 kHz, from the source's sample `first` on.
std::vector<StereoFrame> tone_chunk(int64_t first) {
    std::vector<StereoFrame> chunk(960);
    for (size_t i = 0; i < chunk.size(); ++i) {
        const double at = static_cast<double>(first + static_cast<int64_t>(i)) / 48000.0;
        const float v = 0.4f * static_cast<float>(std::sin(2 * M_PI * 440.0 * at));
        chunk[i] = {v, v};
    }
    return chunk;
}

struct Encoder {
    std::shared_ptr<LiveRecording> live = std::make_shared<LiveRecording>();
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<uint64_t>> dropped = std::make_shared<std::atomic<uint64_t>>(0);
    std::shared_ptr<std::optional<Image>> kept = std::make_shared<std::optional<Image>>();
    std::optional<Result<Image>> result;
    std::thread thread;

    // `ahead` (100 ns) starts the recording's clock that long before now;
    // `first_memory` takes the first frame's copy, as the start gives it.
    void run(const std::string& path, bool sound, int64_t ahead = 0, Image first_memory = {}) {
        auto writer = SegmentWriter::create(path, kW, kH, sound);
        ASSERT_TRUE(writer) << writer.error();
        {
            const std::lock_guard guard(live->mixer_lock);
            live->mixer.start = host_clock::now() - ahead;
        }
        screen_rec::EncoderInput in{std::move(*writer), live, stop, dropped, kW, kH, 30, kept};
        in.first_memory = std::move(first_memory);
        thread = std::thread([this, in = std::move(in)]() mutable {
            result.emplace(screen_rec::encoder_thread(std::move(in)));
        });
    }
    // Starts a recording with sound from one microphone on a still screen,
    // giving the sink that microphone delivers into.
    AudioSink run_with_microphone(const std::string& path, Image first_memory = {}) {
        live->mixer.tracks.push_back(MixerTrack::make(true));
        live->replace_frame(screen_frame(0));
        run(path, true, 0, std::move(first_memory));
        return audio_mix::push_to_track(live, 0);
    }
    // The recording time now, in seconds; 0 while the clock stands.
    double recorded() const {
        const std::lock_guard guard(live->mixer_lock);
        return static_cast<double>(live->mixer.recording_time(host_clock::now()).value_or(0)) / 1e7;
    }
    Result<Image> finish() {
        stop->store(true);
        thread.join();
        return std::move(*result);
    }
    // Stops the way the program stops a recording, with the microphone the
    // recording takes sound from; `hold` keeps the encoder thread from the
    // clock that long after the stop, as a loaded machine keeps it off the
    // processor. Gives the result and the recording time at the stop, in s.
    std::pair<Result<Image>, double> stop_as_the_program_does(std::optional<mic::MicCapture> mic,
                                                              std::chrono::milliseconds hold = 0ms) {
        screen_rec::ScreenRecording rec;
        rec.live = live;
        rec.stop_flag = stop;
        rec.mic_capture = std::move(mic);
        double at = 0;
        {
            const std::lock_guard guard(live->mixer_lock);
            at = static_cast<double>(live->mixer.recording_time(host_clock::now()).value_or(0)) / 1e7;
        }
        screen_rec::halt(rec);
        {
            const std::lock_guard held(live->mixer_lock);
            std::this_thread::sleep_for(hold);
        }
        rec.live.reset();  // the thread is joined here, not by the recording
        thread.join();
        return {std::move(*result), at};
    }
};

TEST(EncoderThread, FramesOnTheClocksGridAndTheSoundBesideThem) {
    EXPECT_EQ(screen_rec::frame_index(333'333, 30), 0u);  // 33.3 ms: still slot 0
    EXPECT_EQ(screen_rec::frame_index(333'334, 30), 1u);
    EXPECT_EQ(screen_rec::due_ns(1, 30), 33'333'334);
    EXPECT_EQ(screen_rec::due_ns(3, 30), 100'000'000);

    test::TempDir dir;
    const std::string path = (dir.path() / "clip.mp4").string();
    Encoder enc;
    // The first frame's copy goes into the memory made for it before the
    // clock started, every pixel of it written over.
    Image first_memory = Image::create(kW, kH);
    std::fill(first_memory.pixels.begin(), first_memory.pixels.end(), 0x12345678u);
    const AudioSink sink = enc.run_with_microphone(path, std::move(first_memory));
    // A still screen and a microphone delivering 20 ms chunks of a tone;
    // a pause of 0.3 s halfway that neither picture nor sound may show.
    const int64_t t0 = host_clock::now();
    int64_t sent = 0;  // 48 kHz frames handed to the sink, on the source's own time line
    int64_t paused_ticks = 0;
    // Like a real device, the source delivers every sample on its own time
    // line, in bursts when the machine is busy: whatever the sleeps, its
    // time keeps up with the host clock.
    const auto source_time = [&] { return t0 + paused_ticks + sent * 10'000'000 / 48000; };
    auto feed_to = [&](int64_t host_time) {
        while (source_time() < host_time) {
            sink(tone_chunk(sent), 48000, source_time());
            sent += 960;
        }
    };
    auto feed_until = [&](std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < until) {
            feed_to(host_clock::now());
            std::this_thread::sleep_for(20ms);
        }
    };
    feed_until(700ms);
    const int64_t pause_at = host_clock::now();
    feed_to(pause_at);
    {
        const std::lock_guard guard(enc.live->mixer_lock);
        enc.live->mixer.pauses.emplace_back(pause_at, std::nullopt);
    }
    std::this_thread::sleep_for(300ms);
    {
        const std::lock_guard guard(enc.live->mixer_lock);
        enc.live->mixer.pauses.back().second = host_clock::now();
        paused_ticks = *enc.live->mixer.pauses.back().second - pause_at;
    }
    feed_until(700ms);
    auto first = enc.finish();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->pixels, video_test::moving_frame(kW, kH, 0).pixels);
    // A still screen keeps the full rate: the one frame is written again in
    // every slot, and only slots the thread woke too late for are dropped.
    const double seconds = video_test::probe_duration(path);
    EXPECT_GT(seconds, 1.3);  // the 0.3 s pause is left out of 1.7 s
    EXPECT_LT(seconds, 1.65);
    const auto video = video_test::probe_stream(path, "video");
    const auto dropped = static_cast<double>(enc.dropped->load());
    const double slots = std::stod(video.at("nb_read_frames")) + dropped;
    const auto sound = video_test::decode_sound(path);
    // The sound is drained up to the recording's last moment, inside the last
    // slot, and the movie ends there too, however late a busy machine woke the
    // thread for its last frames: both count the slots.
    EXPECT_NEAR(slots, static_cast<double>(sound.size() / 2) / 48000.0 * 30, 2);
    EXPECT_NEAR(seconds * 30, slots, 2);
    // The tone is there before and after the pause, without a hole at the seam.
    for (const double at : {0.3, 0.69, 0.71, 1.2}) {
        const auto s = static_cast<size_t>(at * 48000) * 2;
        EXPECT_GT(video_test::rms(sound, s, s + 480), 4000.0) << "sound missing near " << at << " s";
    }
    EXPECT_FALSE(fs::exists(path + ".segs"));
}

// A recording of a few seconds with sound is written as one-second files and
// joined at the stop. The join carries the coded pictures over as they are,
// so the stop costs no second encoding and the pictures lose nothing more:
// the movie's pictures are the files' pictures bit for bit, in order, and
// its length and sound are the recording's.
TEST(EncoderThread, TheStopJoinsTheSecondsWithoutEncodingThePicturesAgain) {
    test::TempDir dir;
    const std::string path = (dir.path() / "clip.mp4").string();
    Encoder enc;
    const AudioSink sink = enc.run_with_microphone(path);
    const int64_t t0 = host_clock::now();
    int64_t sent = 0;
    uint32_t shown = 0;
    const auto began = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - began < 2600ms) {
        // A new picture every tenth of a second, the tone in 20 ms chunks on
        // the source's own time line.
        const auto index = static_cast<uint32_t>((std::chrono::steady_clock::now() - began) / 100ms);
        if (index != shown) {
            shown = index;
            enc.live->replace_frame(screen_frame(shown));
        }
        while (t0 + sent * 10'000'000 / 48000 < host_clock::now()) {
            sink(tone_chunk(sent), 48000, t0 + sent * 10'000'000 / 48000);
            sent += 960;
        }
        std::this_thread::sleep_for(10ms);
    }
    // The files as they end up at the stop: links to them outlive the folder.
    const fs::path kept = dir.path() / "kept";
    fs::create_directories(kept);
    std::vector<std::string> files;
    for (uint32_t n = 0; fs::exists(SegmentWriter::segment_path(path + ".segs", n)); ++n) {
        files.push_back((kept / fmt::format("{}.mp4", n)).string());
        fs::create_hard_link(SegmentWriter::segment_path(path + ".segs", n), files.back());
    }
    ASSERT_GE(files.size(), 3u);
    // The recording runs on while the files are linked, as long as a busy
    // machine makes that take, and ends where the thread sees the stop.
    const double before_stop = enc.recorded();
    auto first = enc.finish();
    const double after_stop = enc.recorded();
    ASSERT_TRUE(first) << first.error();
    EXPECT_FALSE(fs::exists(path + ".segs"));

    std::vector<std::string> pictures;
    double length = 0;
    for (const std::string& file : files) {
        const auto digests = video_test::picture_digests(file);
        EXPECT_FALSE(digests.empty()) << file;
        pictures.insert(pictures.end(), digests.begin(), digests.end());
        length += video_test::probe_duration(file);
    }
    EXPECT_EQ(video_test::picture_digests(path), pictures);
    EXPECT_EQ(video_test::probe_stream(path, "video").at("nb_read_frames"), std::to_string(pictures.size()));
    EXPECT_NEAR(video_test::probe_duration(path), length, 0.05);
    EXPECT_GE(video_test::probe_duration(path), before_stop - 0.05);
    EXPECT_LE(video_test::probe_duration(path), after_stop + 0.05);
    EXPECT_GT(before_stop, 2.6);

    // The pictures shown are the screen's, in order, from the first on.
    const auto frames = video_test::decode_frames(path, kW, kH);
    ASSERT_EQ(frames.size(), pictures.size());
    EXPECT_LT(video_test::mean_difference(frames.front(), video_test::moving_frame(kW, kH, 0)), 3.0);
    EXPECT_LT(video_test::mean_difference(frames.back(), video_test::moving_frame(kW, kH, shown)), 3.0);
    // The tone runs through every joint between the files.
    EXPECT_EQ(video_test::probe_stream(path, "audio").at("codec_name"), "aac");
    const auto sound = video_test::decode_sound(path);
    EXPECT_NEAR(static_cast<double>(sound.size() / 2) / 48000.0, video_test::probe_duration(path), 0.1);
    for (const double at : {0.5, 0.99, 1.0, 1.01, 1.99, 2.0, 2.01}) {
        const auto s = static_cast<size_t>(at * 48000) * 2;
        EXPECT_NEAR(video_test::rms(sound, s, s + 240), 0.4 * 32767 / std::sqrt(2.0), 1500.0) << "near " << at << " s";
    }
}

// The thread is held up for a second just before the end, as a loaded
// machine holds it off the processor: kept here from the newest frame, so
// that whether it waits for the frame or is late to ask, it next looks at the
// clock after the second. The movie still runs to the end, its last frame
// shown until then rather than for as long as the step before it, and the
// sound with it: to the stop, or to where the pause began when the recording
// is stopped while paused. Held across a segment's end, the recording still
// joins: the segment the hold ended in gets a picture.
TEST(EncoderThread, AThreadHeldUpJustBeforeTheEndStillRecordsUpToIt) {
    struct Case {
        bool paused_first;
        int64_t ahead;  // 100 ns the clock has run at the start
    };
    for (const auto [paused_first, ahead] : {Case{false, 0}, Case{true, 0}, Case{false, 95'000'000},
                                             Case{true, 95'000'000}}) {
        SCOPED_TRACE(paused_first ? "stopped while paused" : "stopped");
        SCOPED_TRACE(ahead);
        test::TempDir dir;
        const std::string path = (dir.path() / "clip.mp4").string();
        Encoder enc;
        enc.live->mixer.tracks.push_back(MixerTrack::make(true));
        enc.live->replace_frame(screen_frame(5));
        enc.run(path, true, ahead);
        std::this_thread::sleep_for(400ms);
        double end = 0;  // recording time of the pause or the stop, seconds
        {
            const std::lock_guard held(enc.live->frame_lock);
            std::this_thread::sleep_for(1s);
            // The thread never waits for one of the locks holding the other.
            const std::lock_guard guard(enc.live->mixer_lock);
            const int64_t now = host_clock::now();
            end = static_cast<double>(*enc.live->mixer.recording_time(now)) / 1e7;
            if (paused_first) enc.live->mixer.pauses.emplace_back(now, std::nullopt);
            enc.stop->store(true);
        }
        enc.thread.join();
        ASSERT_TRUE(enc.result);
        ASSERT_TRUE(*enc.result) << enc.result->error();

        const double seconds = video_test::probe_duration(path);
        EXPECT_GE(seconds, end - 0.01);
        if (paused_first) {
            EXPECT_LT(seconds, end + 0.05);
        }
        const auto sound = video_test::decode_sound(path);
        EXPECT_NEAR(static_cast<double>(sound.size() / 2) / 48000.0, seconds, 0.1);
        const double slots = std::stod(video_test::probe_stream(path, "video").at("nb_read_frames")) +
                             static_cast<double>(enc.dropped->load());
        EXPECT_NEAR(seconds * 30, slots, 2);
    }
}

TEST(EncoderThread, StoppedBeforeTheFirstFrameHasNothingToKeep) {
    test::TempDir dir;
    Encoder enc;
    enc.run((dir.path() / "none.mp4").string(), false);
    std::this_thread::sleep_for(50ms);
    auto result = enc.finish();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "no frames recorded");
    EXPECT_GT(enc.dropped->load(), 0u);  // the slots passed without a frame
}

// A machine so busy that the encoder thread sees the stop half a second
// late, or not late at all: the movie and its sound end at the stop.
TEST(EncoderThread, AStopEndsTheMovieAtItsMomentHoweverLateTheThreadSeesIt) {
    for (const auto hold : {0ms, 500ms}) {
        SCOPED_TRACE(hold.count());
        test::TempDir dir;
        const std::string path = (dir.path() / "clip.mp4").string();
        Encoder enc;
        enc.live->mixer.tracks.push_back(MixerTrack::make(true));
        enc.live->replace_frame(screen_frame(4));
        enc.run(path, true);
        std::this_thread::sleep_for(700ms);
        auto [first, end] = enc.stop_as_the_program_does(std::nullopt, hold);
        ASSERT_TRUE(first) << first.error();
        const double seconds = video_test::probe_duration(path);
        EXPECT_GE(seconds, end - 0.01);
        EXPECT_LE(seconds, end + 1.0 / 30 + 0.005);
        const auto sound = video_test::decode_sound(path);
        EXPECT_NEAR(static_cast<double>(sound.size() / 2) / 48000.0, seconds, 0.05);
    }
}

// A recording told ahead where to end: a stop seen well after that still
// ends the movie and its sound there, also when a pause came in between (the
// end is recording time, so the pause moves it on); a stop before it ends
// them at the stop.
TEST(EncoderThread, AnEndSetAheadHoldsHoweverLateTheStopAndAnEarlierStopWins) {
    struct Case {
        int64_t end_ms;
        std::chrono::milliseconds pause_at, pause_for, stop_after;
        int64_t want_ms;
    };
    for (const Case& c : {Case{600, 0ms, 0ms, 1100ms, 600}, Case{600, 200ms, 500ms, 1500ms, 600},
                          Case{5000, 0ms, 0ms, 700ms, -1}}) {
        SCOPED_TRACE(testing::Message() << c.end_ms << " paused " << c.pause_for.count());
        test::TempDir dir;
        const std::string path = (dir.path() / "clip.mp4").string();
        Encoder enc;
        enc.live->mixer.tracks.push_back(MixerTrack::make(true));
        enc.live->replace_frame(screen_frame(4));
        enc.run(path, true);
        screen_rec::ScreenRecording rec;
        rec.live = enc.live;
        rec.stop_flag = enc.stop;
        rec.end_at(c.end_ms);
        if (c.pause_for > 0ms) {
            std::this_thread::sleep_for(c.pause_at);
            rec.set_paused(true);
            const int64_t at_pause = rec.elapsed_ms();
            std::this_thread::sleep_for(c.pause_for);
            EXPECT_EQ(rec.elapsed_ms(), at_pause);
            EXPECT_LT(at_pause, c.end_ms);
            rec.set_paused(false);
        }
        std::this_thread::sleep_for(c.stop_after - c.pause_at - c.pause_for);
        screen_rec::halt(rec);
        const int64_t stopped_ms = rec.elapsed_ms();  // what the recording bar shows from now on
        rec.live.reset();  // the thread is joined here, not by the recording
        enc.thread.join();
        ASSERT_TRUE(*enc.result) << enc.result->error();
        if (c.want_ms >= 0) {
            EXPECT_EQ(stopped_ms, c.want_ms);
        } else {
            EXPECT_GE(stopped_ms, c.stop_after.count());
            EXPECT_LT(stopped_ms, c.end_ms);
        }
        const double end = static_cast<double>(stopped_ms) / 1000;
        const double seconds = video_test::probe_duration(path);
        EXPECT_GE(seconds, end - 0.01);
        EXPECT_LE(seconds, end + 1.0 / 30 + 0.005);
        const auto sound = video_test::decode_sound(path);
        EXPECT_NEAR(static_cast<double>(sound.size() / 2) / 48000.0, seconds, 0.05);
    }
}

TEST(EncoderThread, AMicrophoneThatGoesAwayLeavesThePictureRunning) {
    standin::avcapture::Microphone tone;
    tone.tone_hz = 440;
    tone.peak = 0.5;
    standin::avcapture::set_microphones({tone});
    test::TempDir dir;
    const std::string path = (dir.path() / "clip.mp4").string();
    Encoder enc;
    enc.live->mixer.tracks.push_back(MixerTrack::make(true));
    enc.live->replace_frame(screen_frame(3));
    enc.run(path, true);
    mic::MicCapture capture = mic::start(std::nullopt, audio_mix::push_to_track(enc.live, 0));
    ASSERT_TRUE(capture.started);
    const double plugged_at = enc.recorded();  // later than the microphone's first sound
    std::this_thread::sleep_for(600ms);
    EXPECT_FALSE(mic::device_lost(capture));
    standin::avcapture::unplug_microphones();
    const double gone_at = enc.recorded();
    EXPECT_TRUE(mic::device_lost(capture));  // what the recording bar is told
    std::this_thread::sleep_for(700ms);
    auto [first, end] = enc.stop_as_the_program_does(capture);
    standin::avcapture::set_microphones({standin::avcapture::Microphone{}});
    ASSERT_TRUE(first) << first.error();

    // The movie runs to the stop and not past it, however long the
    // microphone and the thread took to end.
    const double seconds = video_test::probe_duration(path);
    EXPECT_GT(seconds, 1.2);
    EXPECT_GE(seconds, end - 0.01);
    EXPECT_LE(seconds, end + 1.0 / 30 + 0.005);
    EXPECT_NEAR(std::stod(video_test::probe_stream(path, "video").at("nb_read_frames")) +
                    static_cast<double>(enc.dropped->load()),
                seconds * 30, 2);
    // The sound runs the whole length: the tone, then silence once the
    // device is gone (a buffer in flight at the unplug may still land),
    // wherever a busy machine put those moments on the recording's clock.
    const auto sound = video_test::decode_sound(path);
    EXPECT_NEAR(static_cast<double>(sound.size() / 2) / 48000.0, seconds, 0.1);
    const auto at = [](double s) { return static_cast<size_t>(s * 48000) * 2; };
    EXPECT_GT(video_test::rms(sound, at(plugged_at + 0.1), at(plugged_at + 0.2)), 4000.0);
    ASSERT_LT(gone_at + 0.2, seconds);
    EXPECT_LT(video_test::rms(sound, at(gone_at + 0.1), at(gone_at + 0.2)), 50.0);
}

// ---- a full disk ---------------------------------------------------------------------------

// Noise that no encoder can squeeze.
Image noise_frame(uint32_t width, uint32_t height, uint32_t seed) {
    Image img = Image::create(width, height);
    uint32_t x = seed * 2654435761u + 1;
    for (uint32_t& p : img.pixels) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        p = 0xFF000000u | (x & 0xFFFFFF);
    }
    return img;
}

TEST(GrabRecorder, AFullDiskKeepsTheSegmentsWrittenBeforeAndFreesTheFailedOne) {
    constexpr uint32_t w = 160, h = 120;
    test::SmallDisk disk;
    SMALL_DISK(disk, 8 << 20);
    const std::string path = (disk.path() / "rec.mp4").string();
    auto channel = std::make_shared<record::FrameChannel>();
    record::WriterInput in;
    auto started = in.started.get_future();
    in.frames = channel;
    in.path = path;
    in.width = w;
    in.height = h;
    in.rate = 10;
    in.kept_first = std::make_shared<std::optional<Image>>();
    const auto kept = in.kept_first;
    Result<Image> result = fail("not run");
    std::atomic<bool> done{false};
    const Image still = video_test::moving_frame(w, h, 5);
    // 2 s of a still picture (two small segments), then a full disk and
    // noise that the third segment cannot hold.
    std::thread writer([&] {
        result = record::writer_thread(std::move(in));
        done = true;
    });
    for (uint32_t i = 0; i < 600 && !done; ++i) {
        if (i == 21) {
            // The frame at 2 s finishes the second segment.
            while (!av_asset::duration_ms(path + ".segs/seg-00001.mp4")) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            disk.fill();
        }
        const uint64_t ms = uint64_t{i} * 100;
        const record::FrameMessage m{i <= 20 ? still : noise_frame(w, h, i), ms / 1000,
                                     static_cast<uint32_t>(ms % 1000) * 1'000'000};
        while (!done && !channel->try_send(m)) std::this_thread::yield();
    }
    channel->close_sender();
    writer.join();
    EXPECT_EQ(started.get(), std::nullopt);
    ASSERT_FALSE(result);  // the failure is reported...
    EXPECT_NE(result.error().find(std::strerror(ENOSPC)), std::string::npos) << result.error();
    ASSERT_TRUE(*kept);
    EXPECT_EQ((*kept)->pixels, still.pixels);
    // ...the failed segment is gone, and the two seconds before are kept:
    // joined when its room sufficed, else as segments for a later join.
    if (fs::exists(path)) {
        EXPECT_FALSE(fs::exists(path + ".segs"));
        EXPECT_NEAR(video_test::probe_duration(path), 2.0, 0.15);
    } else {
        EXPECT_FALSE(fs::exists(path + ".segs/seg-00002.mp4"));
        EXPECT_FALSE(fs::exists(path + ".segs/joined.m4v"));
        disk.unfill();
        ASSERT_TRUE(seg::join_segments(path + ".segs", path));
        EXPECT_NEAR(video_test::probe_duration(path), 2.0, 0.15);
    }
}

// The frames giflib reads from the file, as index rows; none when it cannot
// read the file whole.
std::optional<std::vector<std::vector<uint8_t>>> giflib_frames(const std::string& path) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (gif == nullptr) return std::nullopt;
    std::optional<std::vector<std::vector<uint8_t>>> out;
    if (DGifSlurp(gif) == GIF_OK) {
        out.emplace();
        for (int i = 0; i < gif->ImageCount; ++i) {
            const SavedImage& image = gif->SavedImages[i];
            const size_t n = static_cast<size_t>(image.ImageDesc.Width) * static_cast<size_t>(image.ImageDesc.Height);
            out->emplace_back(image.RasterBits, image.RasterBits + n);
        }
    }
    DGifCloseFile(gif, &error);
    return out;
}

TEST(GrabRecorder, AGifCutAnywhereIsClosedAfterItsLastWholeFrame) {
    test::TempDir dir;
    const std::string whole = (dir.path() / "whole.gif").string();
    {
        auto writer = gif::GifWriter::create(gif::File(std::fopen(whole.c_str(), "wb")), 24, 16);
        ASSERT_TRUE(writer);
        for (uint32_t i = 0; i < 4; ++i) ASSERT_TRUE(writer->write_frame(noise_frame(24, 16, i), 10));
        ASSERT_TRUE(writer->finish());
    }
    const std::vector<uint8_t> bytes = test::read_file(whole);
    const auto all = giflib_frames(whole);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 4u);
    // Cut at every byte from the end of the file's head on, as a failed write
    // may leave it: closed, giflib reads the frames before the cut, whole and
    // unchanged; a cut inside the first frame leaves nothing to keep.
    const std::string cut = (dir.path() / "cut.gif").string();
    size_t kept_before = 0;
    for (size_t length = 38; length < bytes.size(); ++length) {
        SCOPED_TRACE(length);
        {
            std::ofstream out(cut, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(length));
        }
        const Result<void> closed = record::close_cut_gif(cut);
        if (!closed) {
            ASSERT_EQ(kept_before, 0u) << closed.error();
            continue;
        }
        const auto frames = giflib_frames(cut);
        ASSERT_TRUE(frames);
        ASSERT_GE(frames->size(), std::max<size_t>(kept_before, 1));
        for (size_t i = 0; i < frames->size(); ++i) ASSERT_EQ((*frames)[i], (*all)[i]) << "frame " << i;
        EXPECT_LE(fs::file_size(cut), length + 1);
        kept_before = frames->size();
    }
    EXPECT_EQ(kept_before, 4u);  // a file short of only its trailer keeps every frame
}

TEST(ScreenRecorder, ElapsedTimeStandsStillWhilePaused) {
    screen_rec::ScreenRecording rec;
    rec.live = std::make_shared<LiveRecording>();
    {
        const std::lock_guard guard(rec.live->mixer_lock);
        rec.live->mixer.start = host_clock::now() - 5'000'000;  // 500 ms ago
    }
    EXPECT_GE(rec.elapsed_ms(), 500);
    rec.set_paused(true);
    const int64_t at_pause = rec.elapsed_ms();
    rec.set_paused(true);  // a second pause adds nothing
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(rec.elapsed_ms(), at_pause);
    const auto resumed = std::chrono::steady_clock::now();
    rec.set_paused(false);
    rec.set_paused(false);  // nor does a resume without a pause
    std::this_thread::sleep_for(20ms);
    const int64_t after = rec.elapsed_ms();
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - resumed);
    EXPECT_GE(after, at_pause + 20);
    EXPECT_LE(after, at_pause + since.count() + 1);  // the pause is not counted
    {
        const std::lock_guard guard(rec.live->mixer_lock);
        EXPECT_EQ(rec.live->mixer.pauses.size(), 1u);
        EXPECT_TRUE(rec.live->mixer.pauses[0].second);
    }
    rec.set_mute(true);
    EXPECT_TRUE(rec.live->mixer.mute->load());
    rec.live.reset();  // nothing runs to be stopped
}

// ---- the grab recorder as the shell holds it ----------------------------------------------

// A grab recording told to end at a moment of its clock: however slowly the
// frames come (a machine under load, here a screen that takes 170 ms to
// grab) and however late the stop, the movie lasts until exactly that
// moment; a pause before it moves it on by the pause, and a stop before it
// ends the movie at the stop.
TEST(GrabRecorder, AnEndSetAheadSetsTheMoviesLengthHoweverSlowTheFrames) {
    struct Case {
        int64_t end_ms;
        int64_t pause_at_ms;  // -1: no pause
        std::chrono::milliseconds pause_for;
        int64_t stop_at_ms;
        int64_t want_ms;  // -1: where the stop came
    };
    for (const Case& c : {Case{1000, -1, 0ms, 1000, 1000}, Case{800, 300, 600ms, 800, 800},
                          Case{5000, -1, 0ms, 700, -1}}) {
        SCOPED_TRACE(testing::Message() << c.end_ms << " paused " << c.pause_for.count());
        test::TempDir dir;
        shell::RecordingRequest request;
        request.kind = CaptureKind::Video;
        request.area.points = {0, 0, 64, 48};
        request.area.width_px = 64;
        request.area.height_px = 48;
        request.output_path = (dir.path() / "clip.mp4").string();
        request.cursor = false;
        request.fps = 30;
        auto grabs = std::make_shared<std::atomic<uint32_t>>(0);
        auto started = shell::start_grabbing(request, [grabs](const record::GrabArea&) {
            std::this_thread::sleep_for(170ms);
            Image image = Image::create(64, 48);
            std::fill(image.pixels.begin(), image.pixels.end(), 0xFF000000u | (grabs->fetch_add(1) * 0x30507u));
            return std::optional<Image>(std::move(image));
        });
        ASSERT_TRUE(started) << started.error();
        shell::Recording& rec = *started->recording;
        EXPECT_TRUE(rec.end_at(static_cast<uint64_t>(c.end_ms)));
        const auto reach = [&](int64_t ms) {
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (static_cast<int64_t>(rec.elapsed_ms()) < ms && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(5ms);
            }
            return static_cast<int64_t>(rec.elapsed_ms()) >= ms;
        };
        if (c.pause_at_ms >= 0) {
            ASSERT_TRUE(reach(c.pause_at_ms));
            rec.set_paused(true);
            const uint64_t at_pause = rec.elapsed_ms();
            std::this_thread::sleep_for(c.pause_for);
            EXPECT_EQ(rec.elapsed_ms(), at_pause);
            rec.set_paused(false);
        }
        ASSERT_TRUE(reach(c.stop_at_ms));
        if (c.want_ms >= 0) {
            std::this_thread::sleep_for(400ms);  // a stop that comes late
            EXPECT_EQ(static_cast<int64_t>(rec.elapsed_ms()), c.want_ms);
        }
        rec.halt();
        const auto stopped_ms = static_cast<int64_t>(rec.elapsed_ms());
        if (c.want_ms >= 0) {
            EXPECT_EQ(stopped_ms, c.want_ms);
        } else {
            EXPECT_LT(stopped_ms, c.stop_at_ms + 100);
        }
        Result<shell::FinishedRecording> finished = rec.stop();
        ASSERT_TRUE(finished) << finished.error();
        EXPECT_EQ(static_cast<int64_t>(rec.elapsed_ms()), stopped_ms);
        const double seconds = video_test::probe_duration(finished->path);
        EXPECT_NEAR(seconds, static_cast<double>(stopped_ms) / 1000, 1.0 / 30);
        EXPECT_GE(video_test::decode_frames(finished->path, 64, 48).size(), 2u);
    }
}

// ---- the screen recorder's start on a system without it ---------------------------------

TEST(ScreenRecorder, WithoutTheCaptureFrameworkTheStartIsRefused) {
    test::TempDir dir;
    screen_rec::ScreenRecRequest request;
    request.width = 64;
    request.height = 48;
    request.output_path = (dir.path() / "clip.mp4").string();
    EXPECT_TRUE(std::holds_alternative<screen_rec::Unavailable>(screen_rec::start(request)));
    EXPECT_FALSE(fs::exists(request.output_path + ".segs"));
}

}  // namespace
