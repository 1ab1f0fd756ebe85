// Any bytes through the JPEG decoder: it must answer a picture or a failure
// text without reading outside the input.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/codec/jpeg_decode.hpp"

namespace {

// Frames larger than this are valid but make every run slow and memory-bound,
// which hides the interesting inputs; the size checks themselves are unit-tested.
bool declares_huge_frame(const uint8_t* data, size_t size) {
    for (size_t i = 0; i + 9 <= size; ++i) {
        if (data[i] != 0xFF || data[i + 1] < 0xC0 || data[i + 1] > 0xC2) continue;
        const uint64_t h = (uint64_t{data[i + 5]} << 8) | data[i + 6];
        const uint64_t w = (uint64_t{data[i + 7]} << 8) | data[i + 8];
        if (w * h > (uint64_t{1} << 22)) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (declares_huge_frame(data, size)) return 0;
    const auto result = jpeg::decode(std::span<const uint8_t>(data, size));
    if (result) {
        // Every pixel is opaque.
        for (uint32_t p : result->pixels) {
            if ((p >> 24) != 0xFF) __builtin_trap();
        }
    }
    return 0;
}
