// The sound of a platform sample buffer (microphone or system sound) as
// interleaved stereo float frames, whatever linear PCM layout it arrives in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "mac/platform/audio_capture.hpp"
#include "mac/video/audio_mix.hpp"
#include "mac/video/stereo_frame.hpp"

namespace mac_audio {

struct SampleInfo {
    uint32_t sample_rate = 0;
    int64_t time = 0;  // presentation time on the host clock, 100 ns
};

// Appends the buffer's sound to `out` as stereo frames. None (and `out`
// untouched) for a buffer that cannot be read: no description, big-endian
// samples, a sample width or rate it does not take, more than 8 buffers.
std::optional<SampleInfo> read_samples(CMSampleBufferRef buffer, std::vector<StereoFrame>& out);

// The data and byte size of each of the list's first `count` buffers that
// holds data (at most 8).
std::vector<std::span<const uint8_t>> buffers_of(const AudioBufferList& list, uint32_t count);

// Stereo frames from one buffer per channel: left from the first, right from
// the second (a single buffer gives both channels the same samples).
void interleave(const PcmFormat& format, std::span<const std::span<const uint8_t>> buffers,
                std::vector<StereoFrame>& out);

// Seconds as host-clock units of 100 ns, saturating; NaN gives 0.
int64_t ticks_of_seconds(double seconds);

}  // namespace mac_audio
