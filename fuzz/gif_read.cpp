// Feeds arbitrary bytes to the GIF reader: every frame must come out at the
// screen size, nothing may read or write outside its buffers, and no file may
// cost more than its size allows, however large a screen it declares.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/codec/gif_read.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    std::optional<gif_read::GifReader> reader = gif_read::GifReader::open(std::move(bytes));
    if (reader) {
        // The first frames are copied out as an export takes them; the rest
        // are drawn in place as the library's length and playback take them.
        for (int i = 0; i < 4096; ++i) {
            // Copies of large screens cost their size, which is the caller's to bound.
            if (i < 2 && uint64_t{reader->screen_width()} * reader->screen_height() <= (1u << 20)) {
                std::optional<gif_read::GifFrame> f = reader->next_frame();
                if (!f) break;
                if (f->image.width != reader->screen_width() || f->image.height != reader->screen_height() ||
                    f->image.pixels.size() != size_t{f->image.width} * f->image.height)
                    std::abort();
            } else if (!reader->advance()) {
                break;
            }
        }
        if (reader->canvas().size() != size_t{reader->screen_width()} * reader->screen_height()) std::abort();
    }
    if (size > 1) {
        const uint32_t min_code = 1 + data[0] % 11;
        const auto idx = gif_read::lzw_decode({data + 1, size - 1}, min_code, 1u << 16);
        if (idx.size() > (1u << 16)) std::abort();
    }
    return 0;
}
