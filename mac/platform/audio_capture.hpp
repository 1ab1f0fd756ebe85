// Microphone capture's C side: the host clock that time stamps every sample
// buffer, a sample buffer's sound as an audio buffer list, and the answers of
// the capture device's authorisation status. The capture classes themselves
// (AVCaptureDevice, AVCaptureSession, ...) are reached by messages.
#pragma once

#include "mac/platform/media.hpp"

#include <cstddef>
#include <cstdint>

struct OpaqueCMClock;
using CMClockRef = OpaqueCMClock*;

struct AudioBuffer {
    uint32_t mNumberChannels;
    uint32_t mDataByteSize;
    void* mData;
};

// A variable-length structure: mNumberBuffers buffers follow one another.
struct AudioBufferList {
    uint32_t mNumberBuffers;
    AudioBuffer mBuffers[1];
};

static_assert(sizeof(AudioBuffer) == 16 && sizeof(AudioBufferList) == 24, "platform layouts");

inline constexpr uint32_t kAudioFormatFlagIsBigEndian = 2;
inline constexpr uint32_t kCMSampleBufferFlag_AudioBufferList_Assure16ByteAlignment = 1;
inline constexpr OSStatus kCMSampleBufferError_ArrayTooSmall = -12737;
inline constexpr OSStatus kCMSampleBufferError_RequiredParameterMissing = -12731;

// AVAuthorizationStatus.
inline constexpr NSInteger AVAuthorizationStatusNotDetermined = 0;
inline constexpr NSInteger AVAuthorizationStatusRestricted = 1;
inline constexpr NSInteger AVAuthorizationStatusDenied = 2;
inline constexpr NSInteger AVAuthorizationStatusAuthorized = 3;

extern "C" {
CMClockRef CMClockGetHostTimeClock(void);
CMTime CMClockGetTime(CMClockRef clock);

// With no list, only the size the list needs. The block buffer that holds
// the sound comes back retained; the list points into it.
OSStatus CMSampleBufferGetAudioBufferListWithRetainedBlockBuffer(CMSampleBufferRef buffer,
                                                                 size_t* buffer_list_size_needed_out,
                                                                 AudioBufferList* buffer_list_out,
                                                                 size_t buffer_list_size,
                                                                 CFAllocatorRef structure_allocator,
                                                                 CFAllocatorRef block_allocator, uint32_t flags,
                                                                 CMBlockBufferRef* block_buffer_out);
}
