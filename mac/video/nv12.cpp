#include "mac/video/nv12.hpp"

#include "mac/bridge/bridge.hpp"
#include "mac/video/video_file.hpp"

#include <algorithm>
#include <cstring>

namespace nv12 {
namespace {

inline uint8_t luma_of(uint32_t p) {
    const int r = static_cast<int>((p >> 16) & 0xFF);
    const int g = static_cast<int>((p >> 8) & 0xFF);
    const int b = static_cast<int>(p & 0xFF);
    return static_cast<uint8_t>(16 + ((47 * r + 157 * g + 16 * b + 128) >> 8));
}

// Cb and Cr of a 2 x 2 block from its four pixels' channel sums. The right
// shift of a negative sum rounds toward minus infinity, as the format wants.
inline void chroma_of(int sr, int sg, int sb, uint8_t* out) {
    out[0] = static_cast<uint8_t>(128 + ((-26 * sr - 87 * sg + 113 * sb + 512) >> 10));
    out[1] = static_cast<uint8_t>(128 + ((112 * sr - 102 * sg - 10 * sb + 512) >> 10));
}

inline int red(uint32_t p) { return static_cast<int>((p >> 16) & 0xFF); }
inline int green(uint32_t p) { return static_cast<int>((p >> 8) & 0xFF); }
inline int blue(uint32_t p) { return static_cast<int>(p & 0xFF); }

}  // namespace

void convert(const Image& frame, uint32_t width, uint32_t height, uint8_t* luma, size_t luma_stride,
             uint8_t* chroma, size_t chroma_stride) {
    const uint32_t columns = std::min(width, frame.width);
    const uint32_t* pixels = frame.pixels.data();
    auto pixel = [&](uint32_t x, uint32_t y) -> uint32_t {
        return y < frame.height && x < columns ? pixels[static_cast<size_t>(y) * frame.width + x] : 0u;
    };
    for (uint32_t y = 0; y + 1 < height; y += 2) {
        uint8_t* top_out = luma + static_cast<size_t>(y) * luma_stride;
        uint8_t* bottom_out = top_out + luma_stride;
        uint8_t* chroma_out = chroma + static_cast<size_t>(y / 2) * chroma_stride;
        uint32_t x = 0;
        if (y + 1 < frame.height) {
            // Both rows are whole here: eight pixels of each at a time, in a
            // form the compiler turns into vector code.
            const uint32_t* top = pixels + static_cast<size_t>(y) * frame.width;
            const uint32_t* bottom = top + frame.width;
            for (; x + 8 <= columns && x + 8 <= width; x += 8) {
                int r[16], g[16], b[16];
                for (int k = 0; k < 8; ++k) {
                    r[k] = red(top[x + k]);
                    g[k] = green(top[x + k]);
                    b[k] = blue(top[x + k]);
                    r[k + 8] = red(bottom[x + k]);
                    g[k + 8] = green(bottom[x + k]);
                    b[k + 8] = blue(bottom[x + k]);
                }
                for (int k = 0; k < 8; ++k) {
                    top_out[x + k] = static_cast<uint8_t>(16 + ((47 * r[k] + 157 * g[k] + 16 * b[k] + 128) >> 8));
                    bottom_out[x + k] =
                        static_cast<uint8_t>(16 + ((47 * r[k + 8] + 157 * g[k + 8] + 16 * b[k + 8] + 128) >> 8));
                }
                for (int j = 0; j < 4; ++j) {
                    const int sr = r[2 * j] + r[2 * j + 1] + r[2 * j + 8] + r[2 * j + 9];
                    const int sg = g[2 * j] + g[2 * j + 1] + g[2 * j + 8] + g[2 * j + 9];
                    const int sb = b[2 * j] + b[2 * j + 1] + b[2 * j + 8] + b[2 * j + 9];
                    chroma_of(sr, sg, sb, chroma_out + x + 2 * j);
                }
            }
        }
        for (; x + 1 < width; x += 2) {
            const uint32_t p[4] = {pixel(x, y), pixel(x + 1, y), pixel(x, y + 1), pixel(x + 1, y + 1)};
            top_out[x] = luma_of(p[0]);
            top_out[x + 1] = luma_of(p[1]);
            bottom_out[x] = luma_of(p[2]);
            bottom_out[x + 1] = luma_of(p[3]);
            chroma_of(red(p[0]) + red(p[1]) + red(p[2]) + red(p[3]),
                      green(p[0]) + green(p[1]) + green(p[2]) + green(p[3]),
                      blue(p[0]) + blue(p[1]) + blue(p[2]) + blue(p[3]), chroma_out + x);
        }
    }
}

}  // namespace nv12

namespace video_file {
namespace {

// The pools of the first frame: '420v' buffers always, 'BGRA' buffers and the
// transfer session for the GPU path when they can be made.
Result<void> make_pools(VideoFileWriter& w) {
    CVPixelBufferPoolRef pool = nullptr;
    const CVReturn rc = CVPixelBufferPoolCreate(
        nullptr, nullptr,
        objc::pixel_buffer_attributes(kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, w.width, w.height), &pool);
    if (rc != 0 || pool == nullptr) return fail("video file: no frame buffers");
    w.nv12_pool = pool;
    w.pools_made = true;
    CVPixelBufferPoolRef bgra = nullptr;
    const CVReturn bgra_rc = CVPixelBufferPoolCreate(
        nullptr, nullptr, objc::pixel_buffer_attributes(kCVPixelFormatType_32BGRA, w.width, w.height), &bgra);
    if (bgra_rc != 0 || bgra == nullptr) {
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
    const size_t stride = CVPixelBufferGetBytesPerRow(bgra);
    const uint32_t columns = std::min(w.width, frame.width);
    for (uint32_t y = 0; y < w.height; ++y) {
        uint8_t* row = base + static_cast<size_t>(y) * stride;
        size_t copied = 0;
        if (y < frame.height) {
            copied = static_cast<size_t>(columns) * 4;
            std::memcpy(row, frame.pixels.data() + static_cast<size_t>(y) * frame.width, copied);
        }
        std::memset(row + copied, 0, static_cast<size_t>(w.width) * 4 - copied);
    }
    CVPixelBufferUnlockBaseAddress(bgra, 0);
    const OSStatus status = VTPixelTransferSessionTransferImage(w.transfer, bgra, target);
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
            stop_gpu_conversion(w, "transfer", status);
        }
    }
    if (!converted) {
        CVPixelBufferLockBaseAddress(target, 0);
        nv12::convert(frame, w.width, w.height, static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(target, 0)),
                      CVPixelBufferGetBytesPerRowOfPlane(target, 0),
                      static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(target, 1)),
                      CVPixelBufferGetBytesPerRowOfPlane(target, 1));
        CVPixelBufferUnlockBaseAddress(target, 0);
    }
    const int64_t us = static_cast<int64_t>(seconds * 1000000 + nanoseconds / 1000);
    const BOOL appended = objc::send<BOOL>(w.adaptor, objc::selector("appendPixelBuffer:withPresentationTime:"),
                                           target, CMTimeMake(us, 1000000));
    CVPixelBufferRelease(target);
    if (appended == NO) {
        return objc::error_with_context("video frame", objc::send<id>(w.writer, objc::selector("error")));
    }
    return {};
}

}  // namespace video_file
