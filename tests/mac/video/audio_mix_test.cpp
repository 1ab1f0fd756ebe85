// The recording's sound: sample formats to stereo floats, the mixer's time
// line (late sources, pauses, mute, resynchronising) and the mixed output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "mac/video/audio_mix.hpp"

namespace {

constexpr int64_t kStart = 1'000'000'000;  // host clock, 100 ns
constexpr int64_t kMs = 10'000;            // 1 ms in host clock units

std::vector<StereoFrame> ramp(size_t n, float from = 0.0f) {
    std::vector<StereoFrame> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = {from + 0.001f * static_cast<float>(i), -(from + 0.001f * static_cast<float>(i))};
    return v;
}

AudioMixer mixer_with(std::initializer_list<bool> mic_tracks) {
    AudioMixer m;
    m.start = kStart;
    for (const bool mic : mic_tracks) m.tracks.push_back(MixerTrack::make(mic));
    return m;
}

TEST(AudioFormats, SamplesOfEveryWidthBecomeStereoFloats) {
    struct Case {
        PcmFormat format;
        std::vector<uint8_t> bytes;
        std::vector<StereoFrame> want;
    };
    float one_half = 0.5f;
    std::vector<uint8_t> float_bytes(8);
    std::memcpy(float_bytes.data(), &one_half, 4);
    float minus = -0.25f;
    std::memcpy(float_bytes.data() + 4, &minus, 4);
    const std::vector<Case> cases = {
        // mono 16-bit: both channels the same, scaled by 2^-15
        {{48000, 1, 16, false}, {0x00, 0x40, 0x00, 0x80}, {{0.5f, 0.5f}, {-1.0f, -1.0f}}},
        // 24-bit stereo, little-endian, sign from the top byte
        {{48000, 2, 24, false}, {0x00, 0x00, 0x40, 0x00, 0x00, 0xC0}, {{0.5f, -0.5f}}},
        // 32-bit integers
        {{48000, 2, 32, false}, {0, 0, 0, 0x40, 0, 0, 0, 0x80}, {{0.5f, -1.0f}}},
        // 32-bit floats pass through
        {{44100, 2, 32, true}, float_bytes, {{0.5f, -0.25f}}},
        // a third channel is ignored; a trailing partial frame is dropped
        {{48000, 3, 16, false}, {0x00, 0x40, 0x00, 0xC0, 0xFF, 0x7F, 0x00}, {{0.5f, -0.5f}}},
        // 8-bit samples are unsigned around 128
        {{8000, 1, 8, false}, {128, 192}, {{0.0f, 0.0f}, {0.5f, 0.5f}}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        std::vector<StereoFrame> out;
        audio_mix::to_stereo(cases[i].format, cases[i].bytes, out);
        EXPECT_EQ(out, cases[i].want) << "case " << i;
    }
}

TEST(AudioMixer, ALateFirstChunkIsPrecededBySilence) {
    AudioMixer m = mixer_with({false});
    const auto chunk = ramp(480, 0.1f);
    m.push(0, kStart + 100 * kMs, chunk);
    const MixerTrack& t = m.tracks[0];
    ASSERT_EQ(t.filled_end, 4800u + 479u);  // linear interpolation stops before the chunk's last frame
    for (size_t i = 0; i < 4800; ++i) ASSERT_EQ(t.queue[i], StereoFrame{}) << i;
    EXPECT_EQ(t.queue[4800], chunk[0]);
    EXPECT_EQ(t.queue[4800 + 100], chunk[100]);
}

TEST(AudioMixer, ChunksThatFollowEachOtherJoinWithoutAGap) {
    AudioMixer m = mixer_with({false});
    const auto all = ramp(960);
    m.push(0, kStart, std::span(all).first(480));
    m.push(0, kStart + 10 * kMs, std::span(all).subspan(480));
    const MixerTrack& t = m.tracks[0];
    // The seam is bridged by the first chunk's last frame: one frame per input
    // frame, apart from the tiny rate correction.
    ASSERT_NEAR(static_cast<double>(t.filled_end), 959.0, 1.0);
    for (size_t i = 0; i + 1 < t.queue.size(); i += 37) EXPECT_NEAR(t.queue[i].left, all[i].left, 1e-4) << i;
}

TEST(AudioMixer, PausesDropChunksAndLeaveTheirTimeOut) {
    AudioMixer m = mixer_with({false});
    m.pauses.push_back({kStart + 50 * kMs, kStart + 150 * kMs});
    m.pauses.push_back({kStart + 400 * kMs, std::nullopt});
    m.push(0, kStart + 100 * kMs, ramp(480));  // inside the closed pause
    EXPECT_EQ(m.tracks[0].filled_end, 0u);
    m.push(0, kStart + 500 * kMs, ramp(480));  // inside the open pause
    EXPECT_EQ(m.tracks[0].filled_end, 0u);
    m.push(0, kStart + 200 * kMs, ramp(480));  // 100 ms of pause before it: recording time 100 ms
    EXPECT_EQ(m.tracks[0].filled_end, 4800u + 479u);
    EXPECT_FALSE(m.recording_time(kStart + 450 * kMs));
    EXPECT_EQ(m.recording_time(kStart + 300 * kMs), 200 * kMs);
    EXPECT_FALSE(m.recording_time(kStart - 1));
    // A recording stopped while paused ends where the open pause began.
    EXPECT_EQ(m.paused_at(), 300 * kMs);
    m.pauses.back().second = kStart + 600 * kMs;
    EXPECT_FALSE(m.paused_at());
}

TEST(AudioMixer, MuteSilencesOnlyTheMicrophoneAndKeepsItsLength) {
    AudioMixer m = mixer_with({false, true});
    m.mute->store(true);
    const auto chunk = ramp(480, 0.2f);
    m.push(0, kStart, chunk);
    m.push(1, kStart, chunk);
    EXPECT_EQ(m.tracks[0].filled_end, m.tracks[1].filled_end);
    EXPECT_EQ(m.tracks[0].queue[10], chunk[10]);
    for (const StereoFrame& f : m.tracks[1].queue) ASSERT_EQ(f, StereoFrame{});
}

TEST(AudioMixer, AChunkFarBehindTheFillDropsItsOverlap) {
    AudioMixer m = mixer_with({false});
    m.push(0, kStart, ramp(9600));  // fills 200 ms
    // A chunk time stamped at 50 ms overlaps the fill by 150 ms (> 2,400 frames).
    const auto late = ramp(9600, 0.5f);
    m.push(0, kStart + 50 * kMs, late);
    const MixerTrack& t = m.tracks[0];
    const size_t dropped = 9599 - 2400;  // ceil(h) with h = 9599 - 2400 frames ahead
    EXPECT_EQ(t.queue[9599], late[dropped]);
}

TEST(AudioMixer, DrainingSumsTracksFillsGapsAndSoftClips) {
    AudioMixer m = mixer_with({false, true});
    const std::vector<StereoFrame> loud(4801, StereoFrame{0.8f, -0.8f});
    m.push(0, kStart, loud);
    m.push(1, kStart, loud);
    auto mixed = audio_mix::take_mixed(m, 100 * kMs);  // 4800 frames
    ASSERT_EQ(mixed.position, 0u);
    ASSERT_EQ(mixed.samples.size(), 9600u);
    // 0.8 + 0.8 goes through the knee: close to but below full scale.
    EXPECT_GT(mixed.samples[0], 32000);
    EXPECT_LE(mixed.samples[0], 32767);
    EXPECT_EQ(mixed.samples[1], -mixed.samples[0]);
    EXPECT_EQ(m.out_pos, 4800u);
    // Nothing more was pushed: the next stretch is silence, placed after the first.
    mixed = audio_mix::take_mixed(m, 200 * kMs);
    EXPECT_EQ(mixed.position, 4800u);
    ASSERT_EQ(mixed.samples.size(), 9600u);
    EXPECT_EQ(mixed.samples[9599], 0);
    EXPECT_TRUE(audio_mix::take_mixed(m, 150 * kMs).samples.empty());  // time never goes back
}

TEST(AudioMixer, AQueueNobodyDrainsStopsAtItsBoundAndComesBackInStep) {
    AudioMixer m = mixer_with({false, true});
    // A minute of both sources while the encoder thread is gone.
    const auto chunk = ramp(480, 0.25f);
    for (int64_t k = 0; k < 6000; ++k) {
        m.push(0, kStart + k * 10 * kMs, chunk);
        m.push(1, kStart + k * 10 * kMs, chunk);
    }
    for (const MixerTrack& t : m.tracks) EXPECT_LE(t.queue.size(), MixerTrack::max_queued);
    // Draining again: what was held is given out, then silence up to now,
    // and a chunk pushed now lands at its own time, not at the queue's end.
    const int64_t now = 60'000 * kMs;
    const audio_mix::Mixed held = audio_mix::take_mixed(m, now);
    EXPECT_EQ(held.samples.size(), size_t{60 * 48000 * 2});
    m.push(0, kStart + now, chunk);
    m.push(1, kStart + now, chunk);
    const audio_mix::Mixed later = audio_mix::take_mixed(m, now + 10 * kMs);
    ASSERT_EQ(later.position, uint64_t{60 * 48000});
    ASSERT_EQ(later.samples.size(), size_t{480 * 2});
    EXPECT_NE(later.samples[200], 0);
}

TEST(AudioMixer, SoftKneeTable) {
    const std::vector<std::pair<float, int16_t>> cases = {
        {0.0f, 0}, {0.5f, 16384}, {-0.5f, -16384}, {0.9f, 29490}, {5.0f, 32767}, {-5.0f, -32767}, {NAN, 0}};
    for (const auto& [in, want] : cases) EXPECT_EQ(audio_mix::to_i16(in), want) << in;
}

}  // namespace
