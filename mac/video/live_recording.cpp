/*
 * Keeps a recording's newest picture under one lock and feeds incoming sound to its mixer under
 * another, so neither path here waits for the other.
 */
#include "mac/video/live_recording.hpp"

#include "mac/platform/audio_capture.hpp"
#include "mac/video/mac_audio.hpp"

void LiveRecording::replace_frame(CVPixelBufferRef frame) {
    CVPixelBufferRef old = nullptr;
    {
        const std::lock_guard guard(frame_lock);
        old = latest_frame;
        latest_frame = frame;
    }
    // The slot's own reference goes only after the lock is released, so freeing a picture does not
    // hold up take_frame.
    if (old != nullptr) CVPixelBufferRelease(old);
}

CVPixelBufferRef LiveRecording::take_frame() {
    const std::lock_guard guard(frame_lock);
    // Retained while locked, or replace_frame could release it first; the caller must release what
    // it gets, unless null.
    if (latest_frame != nullptr) CFRetain(latest_frame);
    return latest_frame;
}

namespace audio_mix {

AudioSink push_to_track(std::shared_ptr<LiveRecording> live, size_t track) {
    return [live = std::move(live), track](std::span<const StereoFrame> frames, uint32_t rate, int64_t time) {
        const std::lock_guard guard(live->mixer_lock);
        // With two tracks, index 2 is dropped here.
        if (track >= live->mixer.tracks.size()) return;
        live->mixer.tracks[track].source_rate = rate;
        live->mixer.push(track, time, frames);
    };
}

}  // namespace audio_mix

namespace host_clock {

int64_t now() { return mac_audio::ticks_of_seconds(CMTimeGetSeconds(CMClockGetTime(CMClockGetHostTimeClock()))); }

}  // namespace host_clock
