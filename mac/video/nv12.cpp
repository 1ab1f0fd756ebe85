// Frames into the encoder's 4:2:0 bi-planar video-range form: through the
// platform's pixel transfer while it works, else on the CPU.
#include "core/codec/nv12.hpp"
#include "mac/bridge/bridge.hpp"
#include "mac/video/video_file.hpp"

#include <algorithm>
#include <cstring>

namespace video_file {
namespace {

// The pools of the first frame: '420v' buffers always, 'BGRA' buffers and the
// transfer session for the GPU path when they can be made.
Result<void> make_pools(VideoFileWriter& w) {
    CVPixelBufferPoolRef pool = nullptr;
    const CVReturn rc = CVPixelBufferPoolCreate(
        nullptr, nullptr,
        objc::pixel_buffer_attributes(kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, w.width, w.height), &pool);
    // Without this pool neither path has a buffer to write to, so this failure is returned, while
    // the GPU failures below are not.
    if (rc != 0 || pool == nullptr) return fail("video file: no frame buffers");
    w.nv12_pool = pool;
    // Set before the GPU part, so a GPU setup that fails is not tried again with the next frame.
    w.pools_made = true;
    CVPixelBufferPoolRef bgra = nullptr;
    const CVReturn bgra_rc = CVPixelBufferPoolCreate(
        nullptr, nullptr, objc::pixel_buffer_attributes(kCVPixelFormatType_32BGRA, w.width, w.height), &bgra);
    if (bgra_rc != 0 || bgra == nullptr) {
        // The -1 covers a call that reported success but gave no object, so that the logged status
        // is not 0.
        stop_gpu_conversion(w, "setup", bgra_rc != 0 ? bgra_rc : -1);
        return {};
    }
    w.bgra_pool = bgra;
    VTPixelTransferSessionRef session = nullptr;
    const OSStatus vt_rc = VTPixelTransferSessionCreate(nullptr, &session);
    if (vt_rc != 0 || session == nullptr) {
        stop_gpu_conversion(w, "setup", vt_rc != 0 ? vt_rc : -1);
        return {};
    }
    // Stored last: once the session is set here, the BGRA pool it depends on is in place too.
    w.transfer = session;
    return {};
}

// The GPU path for one frame: 0 on success, else the status to log.
int32_t transfer_frame(VideoFileWriter& w, const Image& frame, CVPixelBufferRef target) {
    CVPixelBufferRef bgra = nullptr;
    const CVReturn rc = CVPixelBufferPoolCreatePixelBuffer(nullptr, w.bgra_pool, &bgra);
    if (rc != 0) return rc;
    if (bgra == nullptr) return -1;
    CVPixelBufferLockBaseAddress(bgra, 0);
    auto* base = static_cast<uint8_t*>(CVPixelBufferGetBaseAddress(bgra));
    // Rows may be padded, so each one starts at a multiple of the stride and not of width * 4.
    const size_t stride = CVPixelBufferGetBytesPerRow(bgra);
    const uint32_t columns = std::min(w.width, frame.width);
    for (uint32_t y = 0; y < w.height; ++y) {
        uint8_t* row = base + static_cast<size_t>(y) * stride;
        size_t copied = 0;
        if (y < frame.height) {
            copied = static_cast<size_t>(columns) * 4;
            std::memcpy(row, frame.pixels.data() + static_cast<size_t>(y) * frame.width, copied);
        }
        // Pool buffers are reused and may hold an older picture, so what the frame does not cover
        // is cleared. For a 1920-wide movie and a 1900-wide frame, 7600 bytes are copied and 80
        // zeroed; a row below the frame is zeroed whole.
        std::memset(row + copied, 0, static_cast<size_t>(w.width) * 4 - copied);
    }
    // The CPU's writes have to be finished and the buffer unlocked before the transfer session
    // reads it.
    CVPixelBufferUnlockBaseAddress(bgra, 0);
    const OSStatus status = VTPixelTransferSessionTransferImage(w.transfer, bgra, target);
    // Released whether or not the transfer worked, which lets the pool use the buffer again.
    CVPixelBufferRelease(bgra);
    return status;
}

}  // namespace

Result<void> append_frame(VideoFileWriter& w, const Image& frame, uint64_t seconds, uint32_t nanoseconds) {
    const objc::AutoreleasePool pool;
    if (auto ready = wait_ready(w, w.video_input, "video frame"); !ready) return ready;
    if (!w.pools_made) {
        if (auto made = make_pools(w); !made) return made;
    }
    // Both paths write into this one buffer. It is owned here until the release after the append.
    CVPixelBufferRef target = nullptr;
    if (CVPixelBufferPoolCreatePixelBuffer(nullptr, w.nv12_pool, &target) != 0 || target == nullptr) {
        return fail("video frame: no pixel buffer");
    }
    bool converted = false;
    if (w.transfer != nullptr) {
        const int32_t status = transfer_frame(w, frame, target);
        if (status == 0) {
            converted = true;
        } else {
            // The frame is not lost: `converted` stays false, and the CPU conversion below fills
            // the same target.
            stop_gpu_conversion(w, "transfer", status);
        }
    }
    if (!converted) {
        // Plane 0 takes the luma and plane 1 the interleaved chroma, each with its own stride. The
        // base addresses are valid only while the buffer is locked.
        CVPixelBufferLockBaseAddress(target, 0);
        nv12::convert(frame, w.width, w.height, static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(target, 0)),
                      CVPixelBufferGetBytesPerRowOfPlane(target, 0),
                      static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(target, 1)),
                      CVPixelBufferGetBytesPerRowOfPlane(target, 1));
        CVPixelBufferUnlockBaseAddress(target, 0);
    }
    // Whole microseconds, matching the time scale below: 2 s and 500,000,999 ns become 2,500,000,
    // the last 999 ns being dropped.
    const int64_t us = static_cast<int64_t>(seconds * 1000000 + nanoseconds / 1000);
    const BOOL appended = objc::send<BOOL>(w.adaptor, objc::selector("appendPixelBuffer:withPresentationTime:"),
                                           target, CMTimeMake(us, 1000000));
    // The adaptor retains what it still needs, so our reference goes before the result is looked
    // at, on success and failure alike.
    CVPixelBufferRelease(target);
    if (appended == NO) {
        return objc::error_with_context("video frame", objc::send<id>(w.writer, objc::selector("error")));
    }
    return {};
}

}  // namespace video_file
