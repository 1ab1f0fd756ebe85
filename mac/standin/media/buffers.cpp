// CoreVideo, CoreMedia and VideoToolbox functions over the stand-in buffers.
// The pixel transfer converts BGRA to 4:2:0 video range, as the platform's
// converter does on the GPU.
#include "mac/standin/media/buffers.hpp"
#include "mac/standin/foundation/foundation.hpp"

#include "core/codec/nv12.hpp"

#include <cmath>
#include <cstring>

namespace {

using standin::storage;

// Finds a registered class by name and allocates an instance, which starts with one reference that
// the caller owns. An unregistered name is fatal rather than a null result, so
// install_media_buffers must run before anything here is created. The cast goes through
// standin::Object, the base that alloc's result is known to have, before narrowing to T.
template <typename T>
T* make_cf(const char* class_name) {
    const Class cls = standin::find_class(class_name);
    if (cls == nullptr) standin::fatal(std::string("media class missing: ") + class_name);
    return static_cast<T*>(static_cast<standin::Object*>(standin::alloc(cls)));
}

id as_object(const void* ref) { return reinterpret_cast<id>(const_cast<void*>(ref)); }

// Transfers that may still succeed. A negative value means no limit, and zero means that each
// further transfer fails until the count is set again.
std::atomic<int> transfers_left{-1};

// Reads through Objective-C messages, so the dictionary can hold any object that answers intValue.
// The selectors are looked up once, on the first call.
int32_t number_in(id dictionary, id key) {
    static const SEL get = standin::sel("objectForKey:");
    static const SEL value = standin::sel("intValue");
    return objc::send<int>(objc::send<id>(dictionary, get, key), value);
}

}  // namespace

// The sample owns one reference to each of these. Image samples fill only image and sound samples
// only data and format, so release is also reached with fields that were left at their defaults.
opaqueCMSampleBuffer::~opaqueCMSampleBuffer() {
    standin::release(reinterpret_cast<id>(image));
    standin::release(reinterpret_cast<id>(data));
    standin::release(reinterpret_cast<id>(format));
}

namespace standin::media {

// Returns a buffer with one reference for the caller, or null when the size is outside 1 to 16384,
// the format is neither of the two handled, or a 4:2:0 size is odd.
CVPixelBufferRef new_pixel_buffer(OSType format, int width, int height) {
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return nullptr;
    auto* b = make_cf<__CVBuffer>("__NSCVPixelBuffer");
    b->format = format;
    b->width = width;
    b->height = height;
    // Rows are padded to 64 bytes, as the platform's are, so that callers
    // that ignore the stride are caught.
    auto padded = [](size_t n) { return (n + 63) / 64 * 64; };
    if (format == kCVPixelFormatType_32BGRA) {
        // Four bytes a pixel: a width of 100 needs 400 bytes and gets a stride of 448, while a
        // width of 16 needs exactly 64 and gets no padding.
        b->strides[0] = padded(static_cast<size_t>(width) * 4);
        b->planes[0].assign(b->strides[0] * height, 0);
    } else if (format == kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange && width % 2 == 0 && height % 2 == 0) {
        // Chroma has half as many columns but two bytes for each, so its rows are as long as luma
        // rows and only their number is halved. At 720x480 both strides are 768, with 480 luma
        // rows and 240 chroma rows.
        b->strides[0] = padded(static_cast<size_t>(width));
        b->strides[1] = b->strides[0];
        // Luma 16 with chroma 128 is black in video range; zeros would not be.
        b->planes[0].assign(b->strides[0] * height, 16);
        b->planes[1].assign(b->strides[1] * (height / 2), 128);
    } else {
        // The object already exists by now, so it has to be released before reporting failure.
        standin::release(reinterpret_cast<id>(b));
        return nullptr;
    }
    return b;
}

CVPixelBufferPoolRef new_pixel_buffer_pool(OSType format, int width, int height, size_t limit) {
    // A trial buffer applies the size and format rules up front, so an impossible pool is refused
    // here and not at its first frame.
    CVPixelBufferRef probe = new_pixel_buffer(format, width, height);
    if (probe == nullptr) return nullptr;
    standin::release(reinterpret_cast<id>(probe));
    auto* pool = make_cf<__CVPixelBufferPool>("__NSCVPixelBufferPool");
    pool->format = format;
    pool->width = width;
    pool->height = height;
    pool->limit = limit;
    return pool;
}

// Takes over the caller's reference to the image without retaining it; the sample's destructor
// releases it. A caller that still needs the image must retain it first.
CMSampleBufferRef new_image_sample(CVPixelBufferRef image, CMTime time) {
    auto* s = make_cf<opaqueCMSampleBuffer>("__NSCMSampleBuffer");
    s->image = image;
    s->time = time;
    s->count = 1;
    return s;
}

CMSampleBufferRef new_sound_sample(std::vector<uint8_t> bytes, int64_t frames, CMTime time) {
    auto* s = make_cf<opaqueCMSampleBuffer>("__NSCMSampleBuffer");
    auto* block = make_cf<OpaqueCMBlockBuffer>("__NSCMBlockBuffer");
    block->bytes = std::move(bytes);
    auto* format = make_cf<opaqueCMFormatDescription>("__NSCMFormatDescription");
    // Interleaved 16-bit stereo at 48 kHz: two channels of two bytes make 4 bytes a frame, and
    // with one frame to a packet the packet is 4 bytes too. One second is 192000 bytes.
    format->audio = AudioStreamBasicDescription{48000.0, kAudioFormatLinearPCM,
                                                kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked,
                                                4, 1, 4, 2, 16, 0};
    // The block and the format pass to the sample with the single reference each was created with,
    // so neither is released here.
    s->data = block;
    s->format = format;
    s->count = frames;
    s->time = time;
    return s;
}

// BT.709 in video range through the writer's own CPU conversion, so that a
// movie's colours do not depend on which of the two made its frames.
bool bgra_to_nv12(CVPixelBufferRef source, CVPixelBufferRef destination) {
    // The conversion is asked for equal input and output sizes, so a pair that differs is refused
    // instead of scaled.
    if (source->format != kCVPixelFormatType_32BGRA ||
        destination->format != kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange || source->width != destination->width ||
        source->height != destination->height) {
        return false;
    }
    const auto width = static_cast<uint32_t>(source->width), height = static_cast<uint32_t>(source->height);
    // The source stride is counted in 32-bit pixels and the destination strides in bytes. Rows
    // padded to 64 bytes always divide by 4: a width of 100 has a stride of 448 bytes, or 112
    // pixels.
    nv12::convert(reinterpret_cast<const uint32_t*>(source->planes[0].data()), source->strides[0] / 4, width, height,
                  width, height, destination->planes[0].data(), destination->strides[0], destination->planes[1].data(),
                  destination->strides[1]);
    return true;
}

// A count of 2 lets two transfers through and fails those after them; 0 fails from the next one
// on, and a negative count lifts the limit.
void fail_transfers_after(int count) { transfers_left = count; }

// Microsecond ticks, rounded to the nearest: two thirds of a second becomes 666667/1000000.
// Infinity and NaN have no integer form, so they give a time without the valid flag, which
// CMTimeGetSeconds turns back into NaN.
CMTime time_of_seconds(double seconds) {
    if (!std::isfinite(seconds)) return CMTime{};
    return CMTime{static_cast<int64_t>(std::llround(seconds * 1e6)), 1000000, kCMTimeFlags_Valid, 0};
}

// Registers the names that make_cf looks up. A name spelled differently here and there is fatal
// when the first such object is made.
void install_media_buffers() {
    define_class<__CVBuffer>("__NSCVPixelBuffer", "NSObject", {});
    define_class<__CVPixelBufferPool>("__NSCVPixelBufferPool", "NSObject", {});
    define_class<OpaqueCMBlockBuffer>("__NSCMBlockBuffer", "NSObject", {});
    define_class<opaqueCMFormatDescription>("__NSCMFormatDescription", "NSObject", {});
    define_class<opaqueCMSampleBuffer>("__NSCMSampleBuffer", "NSObject", {});
    define_class<OpaqueVTPixelTransferSession>("__NSVTPixelTransferSession", "NSObject", {});
}

}  // namespace standin::media

extern "C" {

// Weak: the CoreGraphics stand-in defines the same two, and either serves.
__attribute__((weak)) CFTypeRef CFRetain(CFTypeRef object) {
    if (object == nullptr) standin::fatal("CFRetain of NULL");
    return standin::retain(as_object(object));
}
__attribute__((weak)) void CFRelease(CFTypeRef object) {
    if (object == nullptr) standin::fatal("CFRelease of NULL");
    standin::release(as_object(object));
}

CMTime CMTimeMake(int64_t value, int32_t timescale) { return CMTime{value, timescale, kCMTimeFlags_Valid, 0}; }

double CMTimeGetSeconds(CMTime time) {
    // A zeroed CMTime lacks the valid flag and ends here. The timescale is checked as well because
    // it is the divisor.
    if ((time.flags & kCMTimeFlags_Valid) == 0 || time.timescale == 0) return std::nan("");
    // The cast keeps the fraction: 1001 over 30000 gives about 0.0334, where integer division
    // would give 0.
    return static_cast<double>(time.value) / time.timescale;
}

CMTimeRange CMTimeRangeMake(CMTime start, CMTime duration) { return CMTimeRange{start, duration}; }

// Only the buffer attributes are read; the allocator and the pool attributes are ignored. The
// output is written on success alone.
CVReturn CVPixelBufferPoolCreate(CFAllocatorRef, CFDictionaryRef, CFDictionaryRef attributes,
                                 CVPixelBufferPoolRef* pool_out) {
    if (pool_out == nullptr) return -6661;
    const OSType format = static_cast<OSType>(number_in(attributes, kCVPixelBufferPixelFormatTypeKey));
    const int width = number_in(attributes, kCVPixelBufferWidthKey);
    const int height = number_in(attributes, kCVPixelBufferHeightKey);
    CVPixelBufferPoolRef pool = standin::media::new_pixel_buffer_pool(format, width, height);
    if (pool == nullptr) return -6680;  // invalid pixel format or size
    *pool_out = pool;
    return 0;
}

// Drops only the pool's own references, so a buffer that a caller still holds outlives the pool.
__CVPixelBufferPool::~__CVPixelBufferPool() {
    for (__CVBuffer* b : kept) standin::release(reinterpret_cast<id>(b));
}

// Tries a free kept buffer first, then the limit, then a new buffer. The caller gets a reference
// of its own to release. A reused buffer is not cleared and still holds its previous pixels.
CVReturn CVPixelBufferPoolCreatePixelBuffer(CFAllocatorRef, CVPixelBufferPoolRef pool, CVPixelBufferRef* out) {
    if (pool == nullptr || out == nullptr) return -6661;
    // Enough for the frames a writer has in flight; past that, buffers are
    // made and dropped one by one.
    constexpr size_t kKept = 8;
    // Held across both the count check and the retain; otherwise two threads could see a count of
    // 1 on the same buffer and both take it.
    const std::lock_guard guard(pool->lock);
    for (__CVBuffer* b : pool->kept) {
        // Only the pool holds it: nobody else can reach it to count it up.
        if (standin::retain_count(reinterpret_cast<id>(b)) == 1) {
            *out = reinterpret_cast<CVPixelBufferRef>(standin::retain(reinterpret_cast<id>(b)));
            return 0;
        }
    }
    // Reached only when each kept buffer is in use. With a limit of 3, a fourth request fails
    // until one of the three is released.
    if (pool->limit != 0 && pool->kept.size() >= pool->limit) {
        *out = nullptr;
        return -6689;  // kCVReturnWouldExceedAllocationThreshold
    }
    *out = standin::media::new_pixel_buffer(pool->format, pool->width, pool->height);
    if (*out == nullptr) return -6662;
    // The extra retain is the pool's: a new buffer has a count of 2, and falls to 1, free for
    // reuse, once the caller lets go. Taking the larger of the two bounds keeps each buffer of a
    // limited pool on the list, so that its size can reach a limit above 8.
    if (pool->kept.size() < std::max(kKept, pool->limit)) pool->kept.push_back(static_cast<__CVBuffer*>(standin::retain(reinterpret_cast<id>(*out))));
    return 0;
}

void CVPixelBufferPoolRelease(CVPixelBufferPoolRef pool) { standin::release(reinterpret_cast<id>(pool)); }
void CVPixelBufferRelease(CVPixelBufferRef buffer) { standin::release(reinterpret_cast<id>(buffer)); }
// The pixels are in ordinary memory that the CPU can always reach, so locking and unlocking only
// check for null.
CVReturn CVPixelBufferLockBaseAddress(CVPixelBufferRef buffer, CVOptionFlags) { return buffer ? 0 : -6661; }
CVReturn CVPixelBufferUnlockBaseAddress(CVPixelBufferRef buffer, CVOptionFlags) { return buffer ? 0 : -6661; }
void* CVPixelBufferGetBaseAddress(CVPixelBufferRef b) { return b ? b->planes[0].data() : nullptr; }
size_t CVPixelBufferGetBytesPerRow(CVPixelBufferRef b) { return b ? b->strides[0] : 0; }
void* CVPixelBufferGetBaseAddressOfPlane(CVPixelBufferRef b, size_t plane) {
    // A BGRA buffer fills only plane 0, so asking for its plane 1 gives null.
    return b && plane < 2 && !b->planes[plane].empty() ? b->planes[plane].data() : nullptr;
}
size_t CVPixelBufferGetBytesPerRowOfPlane(CVPixelBufferRef b, size_t plane) {
    return b && plane < 2 ? b->strides[plane] : 0;
}
size_t CVPixelBufferGetWidth(CVPixelBufferRef b) { return b ? static_cast<size_t>(b->width) : 0; }
size_t CVPixelBufferGetHeight(CVPixelBufferRef b) { return b ? static_cast<size_t>(b->height) : 0; }
OSType CVPixelBufferGetPixelFormatType(CVPixelBufferRef b) { return b ? b->format : 0; }

// The sample getters hand out the stored pointers without retaining them, so a caller that keeps
// one beyond the sample's life must retain it.
CVImageBufferRef CMSampleBufferGetImageBuffer(CMSampleBufferRef s) { return s ? s->image : nullptr; }
CMTime CMSampleBufferGetPresentationTimeStamp(CMSampleBufferRef s) { return s ? s->time : CMTime{}; }
CMBlockBufferRef CMSampleBufferGetDataBuffer(CMSampleBufferRef s) { return s ? s->data : nullptr; }
CMFormatDescriptionRef CMSampleBufferGetFormatDescription(CMSampleBufferRef s) { return s ? s->format : nullptr; }
int64_t CMSampleBufferGetNumSamples(CMSampleBufferRef s) { return s ? s->count : 0; }
const AudioStreamBasicDescription* CMAudioFormatDescriptionGetStreamBasicDescription(
    CMAudioFormatDescriptionRef d) {
    // Points into the description object and is valid only as long as that object lives.
    return d ? &d->audio : nullptr;
}

OSStatus CMBlockBufferCreateWithMemoryBlock(CFAllocatorRef, void* memory, size_t block_length, CFAllocatorRef,
                                            const void*, size_t offset, size_t data_length, uint32_t,
                                            CMBlockBufferRef* out) {
    // Only a null memory pointer is accepted, because the block always allocates its own bytes.
    // The offset takes part in this range check and nowhere else.
    if (out == nullptr || memory != nullptr || offset + data_length > block_length) return -12700;
    auto* block = make_cf<OpaqueCMBlockBuffer>("__NSCMBlockBuffer");
    block->bytes.assign(data_length, 0);
    *out = block;
    return 0;
}

OSStatus CMBlockBufferReplaceDataBytes(const void* source, CMBlockBufferRef destination, size_t offset,
                                       size_t length) {
    if (destination == nullptr || offset + length > destination->bytes.size()) return -12700;
    // With no length either pointer may be null, for instance from an empty vector, and memcpy
    // does not allow that even for zero bytes.
    if (length != 0) std::memcpy(destination->bytes.data() + offset, source, length);
    return 0;
}

size_t CMBlockBufferGetDataLength(CMBlockBufferRef b) { return b ? b->bytes.size() : 0; }

OSStatus CMBlockBufferCopyDataBytes(CMBlockBufferRef source, size_t offset, size_t length, void* destination) {
    if (source == nullptr || offset + length > source->bytes.size()) return -12700;
    if (length != 0) std::memcpy(destination, source->bytes.data() + offset, length);
    return 0;
}

OSStatus CMAudioFormatDescriptionCreate(CFAllocatorRef, const AudioStreamBasicDescription* description, size_t,
                                        const void*, size_t, const void*, CFDictionaryRef,
                                        CMAudioFormatDescriptionRef* out) {
    if (description == nullptr || out == nullptr) return -12710;
    auto* d = make_cf<opaqueCMFormatDescription>("__NSCMFormatDescription");
    // Copied by value, so the caller's structure may go away afterwards.
    d->audio = *description;
    *out = d;
    return 0;
}

OSStatus CMAudioSampleBufferCreateReadyWithPacketDescriptions(CFAllocatorRef, CMBlockBufferRef data,
                                                              CMFormatDescriptionRef format, int64_t count,
                                                              CMTime time, const void*, CMSampleBufferRef* out) {
    if (data == nullptr || format == nullptr || out == nullptr || count <= 0) return -12731;
    const uint64_t frame_bytes = format->audio.mBytesPerFrame;
    // The block must hold all the frames but may be longer: 1024 frames of 4 bytes need at least
    // 4096. A count of zero or less was refused above, so the unsigned cast keeps its value.
    if (frame_bytes == 0 || static_cast<uint64_t>(count) * frame_bytes > data->bytes.size()) return -12731;
    auto* s = make_cf<opaqueCMSampleBuffer>("__NSCMSampleBuffer");
    // Unlike new_sound_sample, this retains both, so the caller keeps its own references and still
    // has to release them.
    s->data = static_cast<CMBlockBufferRef>(static_cast<standin::Object*>(standin::retain(data)));
    s->format = static_cast<CMFormatDescriptionRef>(static_cast<standin::Object*>(standin::retain(format)));
    s->count = count;
    s->time = time;
    *out = s;
    return 0;
}

OSStatus VTPixelTransferSessionCreate(CFAllocatorRef, VTPixelTransferSessionRef* out) {
    if (out == nullptr) return -12902;
    *out = make_cf<OpaqueVTPixelTransferSession>("__NSVTPixelTransferSession");
    return 0;
}

OSStatus VTPixelTransferSessionTransferImage(VTPixelTransferSessionRef session, CVPixelBufferRef source,
                                             CVPixelBufferRef destination) {
    if (session == nullptr || !session->valid || source == nullptr || destination == nullptr) return -12902;
    // A negative count skips the loop. Otherwise one transfer is used up before converting, so a
    // pair that bgra_to_nv12 then refuses counts as well.
    int left = transfers_left.load();
    while (left >= 0) {
        if (left == 0) return -12905;
        // A failed exchange reloads left, and the loop tests it for zero again, so threads racing
        // for the last transfer cannot push the count below zero into the unlimited range.
        if (transfers_left.compare_exchange_weak(left, left - 1)) break;
    }
    return standin::media::bgra_to_nv12(source, destination) ? 0 : -12905;
}

void VTPixelTransferSessionInvalidate(VTPixelTransferSessionRef session) {
    // The session object remains and keeps its references; later transfers on it return -12902.
    if (session != nullptr) session->valid = false;
}

}  // extern "C"
