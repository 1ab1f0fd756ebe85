// A recording's sound on one time line at 48,000 frames per second: each
// source (system sound, microphone) is a track that chunks are resampled
// into, kept in step with the chunks' time stamps, and summed when drained.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "mac/video/stereo_frame.hpp"

// What a sample buffer says about its samples.
struct PcmFormat {
    uint32_t sample_rate = 0;
    uint16_t channels = 0;
    uint16_t bits = 0;
    bool is_float = false;
};

struct MixerTrack {
    bool synced = false;
    int64_t last_time = 0;  // recording time of the last chunk, 100 ns
    std::deque<StereoFrame> queue;  // frames from out_pos up to filled_end
    // Ten seconds: far more than draining ever lags behind while it runs.
    static constexpr size_t max_queued = 480'000;
    StereoFrame last_frame;
    double phase = 0;  // next output frame's position in the next chunk, input frames
    double offset_est = 0;
    double rate_corr = 0;
    uint64_t filled_end = 0;
    uint32_t source_rate = 48000;
    bool is_mic = false;

    static MixerTrack make(bool is_mic) {
        MixerTrack t;
        t.is_mic = is_mic;
        return t;
    }
};

struct AudioMixer {
    std::optional<int64_t> start;  // host clock, 100 ns
    std::vector<std::pair<int64_t, std::optional<int64_t>>> pauses;  // only the last may be open
    std::vector<MixerTrack> tracks;
    std::vector<StereoFrame> scratch;
    std::shared_ptr<std::atomic<bool>> mute = std::make_shared<std::atomic<bool>>(false);
    uint64_t out_pos = 0;  // 48 kHz frames already drained

    // Places a chunk time stamped t (host clock, 100 ns) on track i. Chunks
    // before the start or inside a pause are dropped.
    void push(size_t i, int64_t t, std::span<const StereoFrame> frames);

    // Recording time at host time `now` (100 ns), pauses left out; none while
    // the clock does not run (no start, before it, or inside a pause).
    std::optional<int64_t> recording_time(int64_t now) const;

    // Recording time at which the open pause began; none without one.
    std::optional<int64_t> paused_at() const;

    // Stops the clock for good at host time `now` (a pause that never ends),
    // unless a pause already holds it; `now` may lie ahead, and the earliest
    // such stop holds.
    void stop_clock(int64_t now);
};

namespace audio_mix {

// One sample of the given width as a float: 16, 24 and 32-bit integers are
// scaled by 2^-15, 2^-23 and 2^-31, 8-bit ones are unsigned around 128.
float read_sample(uint16_t bits, bool is_float, const uint8_t* bytes);

// Appends stereo frames from interleaved little-endian samples; one channel
// is doubled, channels past the second are ignored, a partial frame at the
// end is ignored.
void to_stereo(const PcmFormat& format, std::span<const uint8_t> bytes, std::vector<StereoFrame>& out);

// The mix of every track from out_pos up to the recording time t (100 ns),
// as interleaved 16-bit stereo, with the position of its first frame. Tracks
// that are behind are filled with silence first. The caller holds the mixer.
struct Mixed {
    uint64_t position = 0;
    std::vector<int16_t> samples;
};
Mixed take_mixed(AudioMixer& mixer, int64_t t);

// A float sample as 16 bits through a soft knee above 0.9.
int16_t to_i16(float x);

}  // namespace audio_mix
