// run-as-test
// Paints every kind of mark, the eight stamps in light and dark colours and a
// spotlight, to mark_sheet.png, and the finished picture of a small edit with
// every effect on, to effects_sheet.png, in the given folder, for a person to check.
#include <cstdio>
#include <string>
#include <vector>

#include "core/editor/editor_render.hpp"
#include "core/editor/mark.hpp"
#include "core/editor/render_picture.hpp"
#include "core/raster/canvas.hpp"
#include "core/raster/effects.hpp"
#include "tools/sheet_png.hpp"

// Paints two pictures from one checked base. The first draws a list of marks onto a copy of the
// base with paint_marks; the second crops the base, adds two marks and a look, and lets
// render_picture make the finished image. The base itself must stay unpainted, because it is
// handed to paint_marks beside the canvas and cropped afterwards. A missing folder argument gives
// exit code 2, and a failed write gives 1 at once, so the second sheet is not tried when the first
// fails.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    // A checked base picture, so that blur, pixelation and the lens show.
    Image base = Image::create(640, 400);
    for (uint32_t y = 0; y < base.height; ++y)
        for (uint32_t x = 0; x < base.width; ++x)
            base.set(x, y, ((x / 8 + y / 8) % 2) ? 0xFFE8E8E8u : 0xFFFFFFFFu);
    // A strip whose red rises from 7 at x = 20 to 246 at x = 619, lying behind the blur, the
    // pixelation, the lens and the pasted picture.
    for (uint32_t y = 300; y < 340; ++y)
        for (uint32_t x = 20; x < 620; ++x) base.set(x, y, 0xFF000000u | (x * 255 / 640) << 16 | 0x40 << 8 | 0x90);

    // Four pixels of different colours, stretched to 40 by 40 below, show how a tiny picture is
    // enlarged.
    Image pasted = Image::create(2, 2);
    pasted.pixels = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFF00u};
    std::vector<Mark> marks = {
        Mark::Arrow{20, 60, 140, 20, 6, 0xFFFF3B30},
        Mark::Arrow{20, 80, 40, 76, 6, 0xFFFF3B30},
        Mark::Line{160, 20, 260, 80, 4, 0xFF007AFF},
        Mark::Box{std::nullopt, {280, 20, 90, 60}, 4, 0xFF34C759},
        Mark::Ellipse{0x8034C759u, {390, 20, 100, 60}, 3, 0xFF34C759},
        Mark::Pen{{{510, 30}, {540, 70}, {570, 30}, {600, 70}}, 5, 0xFFAF52DE},
        Mark::Pen{{{620, 30}}, 10, 0xFFAF52DE},
        Mark::Marker{{{20, 120}, {200, 120}}, 20, 0xFFFFD60A},
        Mark::Text{"Text mark\nsecond line", std::nullopt, 220, 100, std::nullopt, 18, 0xFF000000},
        Mark::Text{"Callout", 0xFFFF3B30u, 380, 100, Point{360, 160}, 18, 0xFFFFFFFF},
        Mark::Step{520, 120, 7, 16, 0xFF007AFF},
        Mark::Step{570, 120, 1234567, 16, 0xFFFFD60A},
        Mark::Blur{{20, 300, 120, 40}, 6},
        Mark::Pixelate{{160, 300, 120, 40}, 5},
        Mark::Magnify{{300, 280, 80, 80}, 3},
        Mark::Image{pasted, {420, 300, 40, 40}},
        Mark::Spotlight{{0, 0, 640, 280}},
        Mark::Spotlight{{480, 280, 160, 120}},
    };
    // Each stamp kind from 0 to 7 appears twice, red at y = 200 and yellow at y = 255, in steps of
    // 70 from x = 40 to 530.
    for (int k = 0; k < 8; ++k) {
        marks.push_back(Mark::Stamp{40.0f + 70 * k, 200, 24, 0xFFFF3B30, static_cast<StampKind>(k)});
        marks.push_back(Mark::Stamp{40.0f + 70 * k, 255, 20, 0xFFFFD60A, static_cast<StampKind>(k)});
    }

    Image img = base;
    Canvas canvas{img};
    editor_render::paint_marks(canvas, &base, marks, 0, marks.size(), {}, {0, 0, 640, 400}, std::nullopt);
    const std::string path = std::string(argv[1]) + "/mark_sheet.png";
    if (!sheet::write_png(path, img)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    std::printf("wrote %s\n", path.c_str());

    EditDocument doc;
    doc.image = base.crop({0, 0, 240, 160});
    // The step at x = 260 lies past the right edge of the 240-wide crop, so the finished picture
    // has to deal with a mark outside it.
    doc.marks = {Mark::Arrow{20, 140, 200, 30, 6, 0xFFFF3B30}, Mark::Step{260, 80, 1, 16, 0xFF007AFF}};
    doc.look = {6, 0xFF007AFF, 16, 2, true};
    const Image finished = effects::render_picture(doc, editor_render::measure_text, true);
    const std::string effects_path = std::string(argv[1]) + "/effects_sheet.png";
    if (!sheet::write_png(effects_path, finished)) {
        std::fprintf(stderr, "cannot write %s\n", effects_path.c_str());
        return 1;
    }
    std::printf("wrote %s\n", effects_path.c_str());
    return 0;
}
