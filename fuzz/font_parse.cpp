// Font::parse on arbitrary bytes, then every query over the glyphs it reports.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/raster/font.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto parsed = font::Font::parse(std::span<const uint8_t>(data, size));
    if (!parsed) return 0;
    const font::Font& f = *parsed;
    // Goes one past the last glyph, so that an id out of range is asked for too: 10 glyphs give
    // ids 0 to 10. From 64 glyphs on, only ids 0 to 63 are tried, which bounds the time.
    const uint32_t glyphs = f.num_glyphs < 64 ? f.num_glyphs + 1u : 64u;
    for (uint32_t g = 0; g < glyphs; ++g) {
        Path path;
        f.glyph_outline(static_cast<uint16_t>(g), Transform{0.01f, 0, 0, -0.01f, 3, 4}, path, 0);
        (void)f.advance(static_cast<uint16_t>(g));
        (void)f.kerning(static_cast<uint16_t>(g), static_cast<uint16_t>(g + 1));
    }
    // Includes 0xFFFF, the largest 16-bit code, and one above it.
    for (uint32_t c : {0x20u, 0x41u, 0xE9u, 0xFFFFu, 0x1F600u}) (void)f.glyph_index(c);
    (void)f.text_width("AVA To", 13.0f);
    return 0;
}
