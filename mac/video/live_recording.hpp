// What a screen-recorder recording's capture callbacks, microphone callback,
// encoder thread and the main thread share: the newest screen frame and the
// sound mixer, each behind a lock of its own (never both held at once).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

#include "mac/platform/media.hpp"
#include "mac/video/audio_mix.hpp"

struct LiveRecording {
    bool system_track = false;
    size_t system_track_index = 0;

    std::mutex frame_lock;
    CVPixelBufferRef latest_frame = nullptr;  // retained; none until the first frame

    std::mutex mixer_lock;
    AudioMixer mixer;

    LiveRecording() = default;
    LiveRecording(const LiveRecording&) = delete;
    LiveRecording& operator=(const LiveRecording&) = delete;
    ~LiveRecording() { replace_frame(nullptr); }

    // Makes `frame` (retained by the caller for us) the newest one; the one
    // it replaces is released outside the lock.
    void replace_frame(CVPixelBufferRef frame);
    // The newest frame, retained for the caller; none before the first.
    CVPixelBufferRef take_frame();
};

// A microphone's (or any source's) sound as it arrives: stereo frames, their
// sample rate and their time stamp on the host clock (100 ns).
using AudioSink = std::function<void(std::span<const StereoFrame>, uint32_t, int64_t)>;

namespace audio_mix {

// The sink that puts a source's chunks on one track of the recording's mixer,
// at the source's own rate.
AudioSink push_to_track(std::shared_ptr<LiveRecording> live, size_t track);

}  // namespace audio_mix

namespace host_clock {
// The host clock now, in units of 100 ns.
int64_t now();
}  // namespace host_clock
