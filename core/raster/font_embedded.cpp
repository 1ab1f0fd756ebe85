// The three fonts compiled into the program (cmake/parts/fonts.cmake).
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/raster/font.hpp"

namespace font_data {
extern const uint8_t regular[];
extern const size_t regular_size;
extern const uint8_t semibold[];
extern const size_t semibold_size;
extern const uint8_t bold[];
extern const size_t bold_size;
}  // namespace font_data

namespace font {

std::span<const uint8_t> embedded_font_data(FontId id) {
    switch (id) {
        case FontId::SemiBold: return {font_data::semibold, font_data::semibold_size};
        case FontId::Bold: return {font_data::bold, font_data::bold_size};
        case FontId::Regular: break;
    }
    return {font_data::regular, font_data::regular_size};
}

const Font& embedded_font(FontId id) {
    struct Slot {
        std::once_flag once;
        std::optional<Font> font;
    };
    static Slot slots[3];
    const size_t index = static_cast<size_t>(id) < 3 ? static_cast<size_t>(id) : 0;
    Slot& slot = slots[index];
    std::call_once(slot.once, [&] {
        auto parsed = Font::parse(embedded_font_data(static_cast<FontId>(index)));
        if (!parsed) {
            // The fonts are part of the program: a font that does not parse is a
            // broken build, and drawing without text is no fallback.
            std::fprintf(stderr, "embedded font %zu: %s\n", index, parsed.error().c_str());
            std::abort();
        }
        slot.font.emplace(std::move(*parsed));
    });
    return *slot.font;
}

}  // namespace font
