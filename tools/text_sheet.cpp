// run-as-test
// Renders every character of the three embedded fonts at several sizes, plus a
// kerning sample, to text_sheet.png in the given folder, for a person to check.
#include <cstdio>
#include <string>
#include <vector>

#include "core/base/text.hpp"
#include "core/raster/font.hpp"
#include "tools/sheet_png.hpp"

namespace {

// Lays out text from top to bottom on one tall white page, with y as the running position, then
// cuts the page to the height used and writes it out. The list of characters is built once, from
// the Regular font, and drawn again in each font and size, so the blocks can be compared with each
// other.
std::string utf8(uint32_t cp) {
    std::string s;
    text::append_utf8(s, cp);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const uint32_t width = 1400;
    Image img = Image::create(width, 1900);
    std::fill(img.pixels.begin(), img.pixels.end(), 0xFFFFFFFFu);
    const ClipBox all{0, 0, static_cast<int32_t>(img.width), static_cast<int32_t>(img.height)};

    // Every mapped character (and one unmapped, drawn as the missing glyph).
    const font::Font& regular = font::embedded_font(FontId::Regular);
    std::vector<std::string> chars;
    // The loop tests code points 0x20 to 0x21FF, where glyph index 0 means unmapped. The space and
    // the no-break space are skipped since they would show only a gap.
    for (uint32_t cp = 0x20; cp < 0x2200; ++cp)
        if (regular.glyph_index(cp) != 0 && cp != 0x20 && cp != 0xA0) chars.push_back(utf8(cp));
    chars.push_back(utf8(0x4E2D));

    const char* names[] = {"Regular", "SemiBold", "Bold"};
    float y = 10;
    // The numbers 0 to 2 are cast to FontId, so names has to keep the order of that enum.
    for (int id = 0; id < 3; ++id) {
        const font::Font& f = font::embedded_font(static_cast<FontId>(id));
        for (float size : {11.0f, 13.0f, 16.0f, 24.0f}) {
            const float line = size * 1.4f;
            y += line;
            f.draw_text(img, 0, 0, all, fmt::format("{} {} px", names[id], size), 10, y, size, 0xFF800000);
            y += line;
            float x = 10;
            for (const auto& c : chars) {
                // The step includes a gap of a quarter of the size, 4 pixels at size 16, and is
                // tested before drawing so that a character moves whole to the next line.
                const float w = f.text_width(c, size) + size * 0.25f;
                if (x + w > width - 10) {
                    x = 10;
                    y += line;
                }
                f.draw_text(img, 0, 0, all, c, x, y, size, 0xFF000000);
                x += w;
            }
        }
        y += 8;
        f.draw_text(img, 0, 0, all, "AVATAR Tyrol WAVY office 1,234.50 € — “Quoted” naïve façade", 10, y + 40, 36,
                    0xFF202020);
        y += 56;
    }
    img = img.crop(Rect{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(y + 20)});
    const std::string path = std::string(argv[1]) + "/text_sheet.png";
    if (!sheet::write_png(path, img)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    std::printf("wrote %s\n", path.c_str());
    return 0;
}
