// Feeds arbitrary bytes to the GIF reader: every frame must come out at the
// screen size, and nothing may read or write outside its buffers.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/codec/gif_read.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    // Large screens are legal but only cost memory here; their handling is the
    // same as for small ones.
    if (size >= 10 && uint64_t(data[6] | data[7] << 8) * (data[8] | data[9] << 8) > (1u << 20)) return 0;
    std::optional<gif_read::GifReader> reader = gif_read::GifReader::open(std::move(bytes));
    if (!reader) return 0;
    for (int i = 0; i < 64; ++i) {
        std::optional<gif_read::GifFrame> f = reader->next_frame();
        if (!f) break;
        if (f->image.width != reader->screen_width() || f->image.height != reader->screen_height() ||
            f->image.pixels.size() != size_t{f->image.width} * f->image.height)
            std::abort();
    }
    if (size > 1) {
        const uint32_t min_code = 1 + data[0] % 11;
        const auto idx = gif_read::lzw_decode({data + 1, size - 1}, min_code, 1u << 16);
        if (idx.size() > (1u << 16)) std::abort();
    }
    return 0;
}
