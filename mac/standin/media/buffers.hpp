// The stand-in's pixel, block and sample buffers: counted objects like every
// other, so that CFRelease and the sample outputs can hand them around.
#pragma once

#include "mac/platform/media.hpp"
#include "mac/standin/runtime.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

struct __CVBuffer : standin::Object {
    OSType format = 0;
    int width = 0;
    int height = 0;
    // BGRA: plane 0 only. NV12: luma in plane 0, interleaved chroma in plane 1.
    std::vector<uint8_t> planes[2];
    size_t strides[2] = {0, 0};
};

// A pool hands out buffers it made before once their last user let go, as
// the platform's does: a movie writer fed every frame then neither clears
// nor faults in new pages for each one. Buffers come back with what was last
// drawn in them.
struct __CVPixelBufferPool : standin::Object {
    OSType format = 0;
    int width = 0;
    int height = 0;
    std::mutex lock;
    size_t limit = 0;               // 0: buffers past those kept are made and dropped
    std::vector<__CVBuffer*> kept;  // each holds one count of the pool's
    ~__CVPixelBufferPool();
};

struct OpaqueCMBlockBuffer : standin::Object {
    std::vector<uint8_t> bytes;
};

struct opaqueCMFormatDescription : standin::Object {
    AudioStreamBasicDescription audio{};
};

struct opaqueCMSampleBuffer : standin::Object {
    CMTime time{};
    CVPixelBufferRef image = nullptr;
    CMBlockBufferRef data = nullptr;
    CMFormatDescriptionRef format = nullptr;
    int64_t count = 0;
    ~opaqueCMSampleBuffer();
};

struct OpaqueVTPixelTransferSession : standin::Object {
    bool valid = true;
};

namespace standin::media {

// A new pixel buffer (count 1) of the format and size: BGRA or '420v'; none
// for another format or a size that is not positive (or, for '420v', odd).
CVPixelBufferRef new_pixel_buffer(OSType format, int width, int height);
// A new pool (count 1) of such buffers; none where new_pixel_buffer gives none.
// With a limit, no more than that many of its buffers are out at once: past
// it the pool refuses (kCVReturnWouldExceedAllocationThreshold).
CVPixelBufferPoolRef new_pixel_buffer_pool(OSType format, int width, int height, size_t limit = 0);

// A new sample buffer (count 1) holding an image or 16-bit stereo sound at
// 48 kHz.
CMSampleBufferRef new_image_sample(CVPixelBufferRef image, CMTime time);
CMSampleBufferRef new_sound_sample(std::vector<uint8_t> bytes, int64_t frames, CMTime time);

// Converts a BGRA buffer into a '420v' buffer of the same size (BT.709,
// video range); false when the formats or sizes do not fit.
bool bgra_to_nv12(CVPixelBufferRef source, CVPixelBufferRef destination);

// How many transfers succeed before every further one fails with -12905:
// -1 (the default) never fails. For tests of the CPU fallback.
void fail_transfers_after(int count);

// A CMTime of seconds at a time scale of 1,000,000; invalid for NaN.
CMTime time_of_seconds(double seconds);

}  // namespace standin::media
