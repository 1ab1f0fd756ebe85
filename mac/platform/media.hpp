// CoreMedia, CoreVideo, VideoToolbox and AVFoundation as the video code uses
// them: time values, pixel, block and sample buffers, the pixel-transfer
// session, and the framework's constant strings. The handles are the
// platform's opaque reference types; CFRelease releases any of them.
#pragma once

#include "mac/platform/corevideo.hpp"
#include "mac/platform/encoding.hpp"
#include "mac/platform/types.hpp"

#include <cstddef>
#include <cstdint>

// Declares the part of the platform's C media interface that moves pictures and sound between raw
// memory and timed sample buffers. Pixel buffers come from a pool, and their memory is reached
// between a lock and its matching unlock. Audio bytes go into a block buffer, which a sample
// buffer joins to a format description and a start time. The create functions return a status, 0
// for success, and hand back an object the caller owns through their last parameter. Objects from
// the Get functions are borrowed and need CFRetain to outlive their source.
struct __CVBuffer;
struct __CVPixelBufferPool;
struct opaqueCMSampleBuffer;
struct OpaqueCMBlockBuffer;
struct opaqueCMFormatDescription;
struct OpaqueVTPixelTransferSession;
struct CGImage;
struct __CFAllocator;

using CFTypeRef = const void*;
using CFAllocatorRef = const __CFAllocator*;
using CFDictionaryRef = id;
using OSStatus = int32_t;
using CVReturn = int32_t;
using CVOptionFlags = uint64_t;
using OSType = uint32_t;
using CVPixelBufferRef = __CVBuffer*;
using CVImageBufferRef = __CVBuffer*;
using CVPixelBufferPoolRef = __CVPixelBufferPool*;
using CMSampleBufferRef = opaqueCMSampleBuffer*;
using CMBlockBufferRef = OpaqueCMBlockBuffer*;
using CMFormatDescriptionRef = opaqueCMFormatDescription*;
using CMAudioFormatDescriptionRef = opaqueCMFormatDescription*;
using VTPixelTransferSessionRef = OpaqueVTPixelTransferSession*;
using CGImageRef = CGImage*;

// Plain C structures: value-initialise them ({}) for zeros.
struct CMTime {
    // The time in seconds is value / timescale: value 300 with timescale 600 is 0.5 s.
    int64_t value;
    int32_t timescale;
    // Bit 0 marks the time as valid, so a zeroed CMTime is an invalid time rather than time zero.
    // CMTimeMake sets the bit.
    uint32_t flags;
    int64_t epoch;
};

struct CMTimeRange {
    CMTime start;
    CMTime duration;
};

// For linear PCM the sizes must agree with each other. Interleaved 32-bit stereo has 2 x 4 = 8
// bytes per frame; non-interleaved, the figure is for one channel, so 4.
struct AudioStreamBasicDescription {
    double mSampleRate;
    uint32_t mFormatID;
    uint32_t mFormatFlags;
    uint32_t mBytesPerPacket;
    uint32_t mFramesPerPacket;
    uint32_t mBytesPerFrame;
    uint32_t mChannelsPerFrame;
    uint32_t mBitsPerChannel;
    uint32_t mReserved;
};

// The frameworks read and write these structures directly, so a changed field would corrupt
// memory. The sums are 8 + 4 + 4 + 8 = 24, twice that for the range, and 8 + 8 x 4 = 40.
static_assert(sizeof(CMTime) == 24 && sizeof(CMTimeRange) == 48 && sizeof(AudioStreamBasicDescription) == 40,
              "platform layouts");

namespace objc {
template <> struct type_encoding<CMTime> { static constexpr FixedString value{"{?=qiIq}"}; };
// At 48 bytes a range is over the 16-byte limit in returns_in_memory, so on x86-64 it is answered
// through the _stret entry point.
template <> struct type_encoding<CMTimeRange> { static constexpr FixedString value{"{?={?=qiIq}{?=qiIq}}"}; };
}  // namespace objc

inline constexpr uint32_t kCMTimeFlags_Valid = 1;
inline constexpr CVOptionFlags kCVPixelBufferLock_ReadOnly = 1;
// The code packs one ASCII byte per character, the first one highest: '420v' is 0x34323076. The
// format has two planes, full-size luma and half-size interleaved CbCr, so its pixels are reached
// through the OfPlane functions.
inline constexpr OSType kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange = 875704438;  // '420v'
inline constexpr OSType kCVPixelFormatType_32BGRA = 1111970369;                      // 'BGRA'
inline constexpr uint32_t kAudioFormatLinearPCM = 1819304813;                        // 'lpcm'
// The fourth character is a space, 0x20, and is part of the number.
inline constexpr uint32_t kAudioFormatMPEG4AAC = 1633772320;                         // 'aac '
// The format flags are bits to be combined: packed float is 1 | 8 = 9, packed signed integer 4 | 8
// = 12.
inline constexpr uint32_t kAudioFormatFlagIsFloat = 1;
inline constexpr uint32_t kAudioFormatFlagIsSignedInteger = 4;
inline constexpr uint32_t kAudioFormatFlagIsPacked = 8;
inline constexpr uint32_t kAudioFormatFlagIsNonInterleaved = 32;
// Has the block's memory allocated at creation instead of at a later need.
inline constexpr uint32_t kCMBlockBufferAssureMemoryNowFlag = 1;

extern "C" {
CFTypeRef CFRetain(CFTypeRef object);
// Must not be given null, unlike CVPixelBufferRelease and CVPixelBufferPoolRelease, which accept
// it.
void CFRelease(CFTypeRef object);

CMTime CMTimeMake(int64_t value, int32_t timescale);
// Gives NaN for an invalid time, so test the result before converting it to an integer.
double CMTimeGetSeconds(CMTime time);
CMTimeRange CMTimeRangeMake(CMTime start, CMTime duration);

CVReturn CVPixelBufferPoolCreate(CFAllocatorRef allocator, CFDictionaryRef pool_attributes,
                                 CFDictionaryRef pixel_buffer_attributes, CVPixelBufferPoolRef* pool_out);
CVReturn CVPixelBufferPoolCreatePixelBuffer(CFAllocatorRef allocator, CVPixelBufferPoolRef pool,
                                            CVPixelBufferRef* buffer_out);
void CVPixelBufferPoolRelease(CVPixelBufferPoolRef pool);
void CVPixelBufferRelease(CVPixelBufferRef buffer);
// The base address may be used by the CPU only while this lock is held, and the unlock must pass
// the same flags.
CVReturn CVPixelBufferLockBaseAddress(CVPixelBufferRef buffer, CVOptionFlags flags);
CVReturn CVPixelBufferUnlockBaseAddress(CVPixelBufferRef buffer, CVOptionFlags flags);
void* CVPixelBufferGetBaseAddress(CVPixelBufferRef buffer);
// Rows can be padded, so this may exceed width x 4 for BGRA. Row y starts at base + y x this
// value, and a copy between buffers goes row by row.
size_t CVPixelBufferGetBytesPerRow(CVPixelBufferRef buffer);
void* CVPixelBufferGetBaseAddressOfPlane(CVPixelBufferRef buffer, size_t plane);
size_t CVPixelBufferGetBytesPerRowOfPlane(CVPixelBufferRef buffer, size_t plane);
size_t CVPixelBufferGetWidth(CVPixelBufferRef buffer);
size_t CVPixelBufferGetHeight(CVPixelBufferRef buffer);
OSType CVPixelBufferGetPixelFormatType(CVPixelBufferRef buffer);

CVImageBufferRef CMSampleBufferGetImageBuffer(CMSampleBufferRef buffer);
CMTime CMSampleBufferGetPresentationTimeStamp(CMSampleBufferRef buffer);
CMBlockBufferRef CMSampleBufferGetDataBuffer(CMSampleBufferRef buffer);
CMFormatDescriptionRef CMSampleBufferGetFormatDescription(CMSampleBufferRef buffer);
int64_t CMSampleBufferGetNumSamples(CMSampleBufferRef buffer);
const AudioStreamBasicDescription* CMAudioFormatDescriptionGetStreamBasicDescription(
    CMAudioFormatDescriptionRef description);

OSStatus CMBlockBufferCreateWithMemoryBlock(CFAllocatorRef structure_allocator, void* memory_block,
                                            size_t block_length, CFAllocatorRef block_allocator,
                                            const void* custom_block_source, size_t offset_to_data,
                                            size_t data_length, uint32_t flags, CMBlockBufferRef* buffer_out);
OSStatus CMBlockBufferReplaceDataBytes(const void* source, CMBlockBufferRef destination, size_t offset,
                                       size_t length);
size_t CMBlockBufferGetDataLength(CMBlockBufferRef buffer);
OSStatus CMBlockBufferCopyDataBytes(CMBlockBufferRef source, size_t offset, size_t length, void* destination);

OSStatus CMAudioFormatDescriptionCreate(CFAllocatorRef allocator, const AudioStreamBasicDescription* description,
                                        size_t layout_size, const void* layout, size_t cookie_size,
                                        const void* cookie, CFDictionaryRef extensions,
                                        CMAudioFormatDescriptionRef* description_out);
// Linear PCM needs no packet descriptions, since its packets all have one size. The count is of
// frames, not of single channel values: 1024 stereo frames count as 1024.
OSStatus CMAudioSampleBufferCreateReadyWithPacketDescriptions(CFAllocatorRef allocator, CMBlockBufferRef data,
                                                              CMFormatDescriptionRef format, int64_t sample_count,
                                                              CMTime presentation_time,
                                                              const void* packet_descriptions,
                                                              CMSampleBufferRef* buffer_out);

OSStatus VTPixelTransferSessionCreate(CFAllocatorRef allocator, VTPixelTransferSessionRef* session_out);
OSStatus VTPixelTransferSessionTransferImage(VTPixelTransferSessionRef session, CVPixelBufferRef source,
                                             CVPixelBufferRef destination);
// Ends the session but does not give up the caller's reference, so CFRelease still has to follow.
void VTPixelTransferSessionInvalidate(VTPixelTransferSessionRef session);

extern const id AVFileTypeMPEG4;
extern const id AVMediaTypeVideo;
extern const id AVMediaTypeAudio;
extern const id AVVideoCodecKey;
extern const id AVVideoCodecTypeH264;
extern const id AVVideoWidthKey;
extern const id AVVideoHeightKey;
// Its value is a dictionary of its own, holding the primaries, transfer function and matrix keys
// below.
extern const id AVVideoColorPropertiesKey;
extern const id AVVideoColorPrimariesKey;
extern const id AVVideoColorPrimaries_ITU_R_709_2;
extern const id AVVideoTransferFunctionKey;
extern const id AVVideoTransferFunction_ITU_R_709_2;
extern const id AVVideoYCbCrMatrixKey;
extern const id AVVideoYCbCrMatrix_ITU_R_709_2;
extern const id AVFormatIDKey;
extern const id AVSampleRateKey;
extern const id AVNumberOfChannelsKey;
extern const id AVEncoderBitRateKey;
extern const id AVLinearPCMBitDepthKey;
extern const id AVLinearPCMIsFloatKey;
extern const id AVLinearPCMIsBigEndianKey;
extern const id AVLinearPCMIsNonInterleaved;
extern const id AVAssetExportPresetHighestQuality;
extern const id AVAssetExportPresetPassthrough;
}
