// The frame transfer of the movie writer's GPU path, as the stand-in gives
// it: the same BT.709 video-range values as the CPU conversion, so a movie
// does not change colour when the writer falls back to the CPU.
#include "core/base/cpu.hpp"
#include "mac/standin/media/buffers.hpp"
#include "core/codec/nv12.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Transfers the frame through a session and compares both planes with the
// CPU conversion, row by row.
void expect_cpu_values(const Image& frame) {
    const int w = static_cast<int>(frame.width), h = static_cast<int>(frame.height);
    CVPixelBufferRef bgra = standin::media::new_pixel_buffer(kCVPixelFormatType_32BGRA, w, h);
    CVPixelBufferRef out = standin::media::new_pixel_buffer(kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, w, h);
    ASSERT_NE(bgra, nullptr);
    ASSERT_NE(out, nullptr);
    CVPixelBufferLockBaseAddress(bgra, 0);
    auto* base = static_cast<uint8_t*>(CVPixelBufferGetBaseAddress(bgra));
    for (int y = 0; y < h; ++y) {
        std::memcpy(base + static_cast<size_t>(y) * CVPixelBufferGetBytesPerRow(bgra),
                    frame.pixels.data() + static_cast<size_t>(y) * w, static_cast<size_t>(w) * 4);
    }
    CVPixelBufferUnlockBaseAddress(bgra, 0);
    VTPixelTransferSessionRef session = nullptr;
    ASSERT_EQ(VTPixelTransferSessionCreate(nullptr, &session), 0);
    EXPECT_EQ(VTPixelTransferSessionTransferImage(session, bgra, out), 0);

    std::vector<uint8_t> luma(static_cast<size_t>(w) * h), chroma(static_cast<size_t>(w) * h / 2);
    nv12::convert(frame, frame.width, frame.height, luma.data(), frame.width, chroma.data(), frame.width);
    CVPixelBufferLockBaseAddress(out, 0);
    for (int plane = 0; plane < 2; ++plane) {
        const std::vector<uint8_t>& want = plane == 0 ? luma : chroma;
        for (int y = 0; y < (plane == 0 ? h : h / 2); ++y) {
            const auto* got = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(out, plane)) +
                              static_cast<size_t>(y) * CVPixelBufferGetBytesPerRowOfPlane(out, plane);
            EXPECT_EQ(std::memcmp(got, want.data() + static_cast<size_t>(y) * w, static_cast<size_t>(w)), 0)
                << w << "x" << h << (plane == 0 ? " luma" : " chroma") << " row " << y;
        }
    }
    CVPixelBufferUnlockBaseAddress(out, 0);
    VTPixelTransferSessionInvalidate(session);
    CFRelease(session);
    CVPixelBufferRelease(bgra);
    CVPixelBufferRelease(out);
}

// Noise with a first row of black and white columns, at widths that leave
// nothing, some and all columns past the last group of eight; at every
// level of the processor switch.
TEST(FrameTransfer, GivesTheCpuConversionsValuesForAnySize) {
    std::mt19937 random(7);
    for (const cpu::Isa isa : {cpu::Isa::Plain, cpu::Isa::Baseline, cpu::Isa::Avx2, cpu::Isa::Avx512}) {
        if (!cpu::isa_available(isa)) continue;
        cpu::use_isa(isa);
        SCOPED_TRACE(std::string(cpu::isa_name(isa)));
        for (const auto& [w, h] : {std::pair{2u, 2u}, std::pair{16u, 4u}, std::pair{30u, 6u}, std::pair{162u, 94u}}) {
            Image frame = Image::create(w, h);
            for (uint32_t& p : frame.pixels) p = 0xFF000000u | (random() & 0xFFFFFFu);
            for (uint32_t x = 0; x < w; ++x) frame.pixels[x] = x % 2 != 0 ? 0xFFFFFFFFu : 0xFF000000u;
            expect_cpu_values(frame);
        }
    }
    cpu::use_isa(cpu::best_isa());
}

}  // namespace
