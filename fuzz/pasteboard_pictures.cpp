// The pasteboard's picture reader (TIFF and PNG through libtiff and libpng)
// over any bytes. What it reads must survive its own writers unchanged: a
// picture written as PNG or TIFF reads back with the same pixels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "mac/standin/pasteboard/bitmap.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace standin::bitmap;
    const std::span<const uint8_t> bytes(data, size);
    // Both readers see every input, whatever its first bytes say.
    (void)decode_png(bytes);
    (void)decode_tiff(bytes);
    const auto picture = decode(bytes);
    if (!picture) return 0;
    if (picture->rgba.size() != std::size_t{picture->width} * picture->height * 4) std::abort();
    for (const auto& encoded : {encode_png(*picture), encode_tiff(*picture)}) {
        if (!encoded) std::abort();
        const auto again = decode(*encoded);
        if (!again || again->width != picture->width || again->height != picture->height) std::abort();
        // Straight alpha comes back exactly; without an alpha channel every
        // pixel is opaque on both sides.
        if (again->rgba != picture->rgba) std::abort();
    }
    return 0;
}
