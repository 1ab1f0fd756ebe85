// CoreMedia's host clock and the audio buffer list of a sample buffer.
#include "mac/platform/audio_capture.hpp"
#include "mac/standin/media/buffers.hpp"

#include <ctime>
#include <cstddef>

struct OpaqueCMClock {
    int unused = 0;
};

namespace {
OpaqueCMClock host_clock;
}

extern "C" {

CMClockRef CMClockGetHostTimeClock(void) { return &host_clock; }

// The host clock is the monotonic clock, in nanoseconds.
CMTime CMClockGetTime(CMClockRef clock) {
    if (clock == nullptr) return CMTime{};
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return CMTime{int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec, 1'000'000'000, kCMTimeFlags_Valid, 0};
}

// Interleaved sound is one buffer of all channels; non-interleaved sound is
// one buffer per channel, the block holding the channels one after another.
OSStatus CMSampleBufferGetAudioBufferListWithRetainedBlockBuffer(CMSampleBufferRef buffer,
                                                                 size_t* buffer_list_size_needed_out,
                                                                 AudioBufferList* buffer_list_out,
                                                                 size_t buffer_list_size, CFAllocatorRef,
                                                                 CFAllocatorRef, uint32_t,
                                                                 CMBlockBufferRef* block_buffer_out) {
    if (buffer == nullptr || buffer->format == nullptr || buffer->data == nullptr) {
        return kCMSampleBufferError_RequiredParameterMissing;
    }
    const AudioStreamBasicDescription& format = buffer->format->audio;
    const bool planar = (format.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
    const uint32_t count = planar ? format.mChannelsPerFrame : 1;
    if (count == 0) return kCMSampleBufferError_RequiredParameterMissing;
    const size_t needed = offsetof(AudioBufferList, mBuffers) + size_t{count} * sizeof(AudioBuffer);
    if (buffer_list_size_needed_out != nullptr) *buffer_list_size_needed_out = needed;
    if (buffer_list_out == nullptr) return 0;
    if (buffer_list_size < needed) return kCMSampleBufferError_ArrayTooSmall;
    auto& bytes = buffer->data->bytes;
    const size_t each = bytes.size() / count;
    buffer_list_out->mNumberBuffers = count;
    // The list goes on past its declared single buffer.
    AudioBuffer* buffers = buffer_list_out->mBuffers;
    for (uint32_t i = 0; i < count; ++i) {
        AudioBuffer& out = buffers[i];
        out.mNumberChannels = planar ? 1 : format.mChannelsPerFrame;
        out.mDataByteSize = static_cast<uint32_t>(each);
        out.mData = each == 0 ? nullptr : bytes.data() + i * each;
    }
    if (block_buffer_out != nullptr) {
        *block_buffer_out = static_cast<CMBlockBufferRef>(
            static_cast<standin::Object*>(standin::retain(reinterpret_cast<id>(buffer->data))));
    }
    return 0;
}

}  // extern "C"
