/*
 * Defines the two colour sets and picks one of them from the theme setting and the system
 * appearance.
 */
#include "core/widgets/palette.hpp"

// The values are matched to the fields of Palette by position, so a new field needs a value at the
// same place in both sets. The top byte is the alpha.
const Palette Palette::kLight{
    0xFFF3F4F7, 0xFFFFFFFF, 0xFFECEEF2, 0xFFE8EBF0, 0xFFDCE0E7, 0xFFDADEE6, 0xFF151820, 0xFF586173,
    0xFFA3AAB7, 0xFFC21F16, 0xFF9E170F, 0xFFFFE3E1, 0xFFFFFFFF, 0xFFD92D35, 0xFFE5342B, 0x33101828,
    0x73000000, 0xFFFF3B30, 0xFF0A0A0A, 0xFFC3C9D4, 0xC0000000, 0x59101828, 0xFFFFFFFF, 0xFFFF3B30,
    false,
};

const Palette Palette::kDark{
    0xFF101217, 0xFF181B22, 0xFF222630, 0xFF262B36, 0xFF2E3441, 0xFF2C313C, 0xFFEEF0F4, 0xFFA0A8B6,
    0xFF5D6574, 0xFFFF6B61, 0xFFFF8F87, 0xFF3A1513, 0xFF0A0A0A, 0xFFFF5A5F, 0xFFFF453A, 0x99000000,
    0x8C000000, 0xFFFF3B30, 0xFF0A0A0A, 0xFF3A404C, 0xC0000000, 0xCC000000, 0xFFFFFFFF, 0xFFFF3B30,
    true,
};

Palette Palette::for_theme(Theme theme, bool system_dark) {
    switch (theme) {
        case Theme::Light: return kLight;
        case Theme::Dark: return kDark;
        case Theme::Auto: break;
    }
    return system_dark ? kDark : kLight;
}
