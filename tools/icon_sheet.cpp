// run-as-test
// Renders all 64 icons in the light and the dark palette at 16, 24 and 48 px,
// each with its id, and below them the buttons in their states and a tip
// bubble, to icon_sheet.png in the given folder, for a person to check.
#include <cstdio>
#include <string>

#include "core/raster/canvas.hpp"
#include "core/raster/font.hpp"
#include "core/raster/icons.hpp"
#include "core/widgets/palette.hpp"
#include "core/widgets/widgets.hpp"
#include "tools/sheet_png.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const int cols = 8;
    const int cell_w = 150;
    const int cell_h = 72;
    const int widgets_h = 150;
    const int panel_h = 30 + 8 * cell_h + widgets_h;
    Image img = Image::create(cols * cell_w, 2 * panel_h);
    Canvas canvas{img};
    for (int panel = 0; panel < 2; ++panel) {
        const Palette& pal = panel == 0 ? Palette::kLight : Palette::kDark;
        const int top = panel * panel_h;
        canvas.fill_rect(Rect{0, top, cols * cell_w, panel_h}, pal.background);
        canvas.draw_text(panel == 0 ? "Light" : "Dark", FontId::Bold, pal.text_secondary, 8, static_cast<float>(top + 15), 13);
        for (int id = 0; id < icons::kCount; ++id) {
            const float x = static_cast<float>((id % cols) * cell_w);
            const float y = static_cast<float>(top + 30 + (id / cols) * cell_h);
            canvas.draw_text(std::to_string(id), FontId::SemiBold, pal.text_dim, x + 6, y + 24, 12);
            canvas.draw_icon(static_cast<Icon>(id), pal.text, x + 28, y, 48);
            canvas.draw_icon(static_cast<Icon>(id), pal.text, x + 84, y + 12, 24);
            canvas.draw_icon(static_cast<Icon>(id), pal.accent, x + 116, y + 16, 16);
        }
        // Tiles and pills in their states, and a tip for the first tile.
        const int wy = top + 30 + 8 * cell_h + 10;
        const ButtonState states[] = {{}, {.hover = true}, {.pressed = true}, {.selected = true},
                                      {.primary = true}, {.disabled = true}, {.danger = true}, {.hover = true, .danger = true}};
        for (int i = 0; i < 8; ++i) {
            const Icon tool = icons::kToolIcons[static_cast<size_t>(i)];
            widgets::draw_tile_button(canvas, Rect{10 + i * 72, wy, 64, 60}, tool, icons::kToolLabels[static_cast<size_t>(i)],
                                      states[i], 1.0f, pal);
            widgets::draw_pill_button(canvas, Rect{10 + i * 145, wy + 80, 135, 36}, 30, "Done", states[i], 1.0f, pal);
        }
        widgets::draw_tip(canvas, Rect{10, wy, 64, 60}, "Draw an arrow", cols * cell_w, top + panel_h, 1.0f, pal);
    }
    const std::string path = std::string(argv[1]) + "/icon_sheet.png";
    if (!sheet::write_png(path, img)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    std::printf("wrote %s\n", path.c_str());
    return 0;
}
