// Any bytes through the JPEG decoder: it must answer a picture or a failure
// text without reading outside the input, and in time and memory bounded by
// the input, whatever frame size it declares.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/codec/jpeg_decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto result = jpeg::decode(std::span<const uint8_t>(data, size));
    if (result) {
        // Every pixel is opaque.
        for (uint32_t p : result->pixels) {
            if ((p >> 24) != 0xFF) __builtin_trap();
        }
    }
    return 0;
}
