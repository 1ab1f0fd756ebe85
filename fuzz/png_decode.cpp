// The PNG decoder over arbitrary bytes: a failure text or an image, never a
// crash. A small decoded image must survive our encoder and decoder unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/codec/png.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto img = png::decode(std::span<const uint8_t>(data, size));
    if (!img) {
        if (img.error().empty()) std::abort();
        return 0;
    }
    if (img->pixels.size() != size_t{img->width} * img->height) std::abort();
    if (img->pixels.size() <= 65536) {
        auto back = png::decode(png::encode(*img));
        if (!back || !(*back == *img)) {
            std::fprintf(stderr, "png fuzz: round trip changed the image\n");
            std::abort();
        }
    }
    return 0;
}
