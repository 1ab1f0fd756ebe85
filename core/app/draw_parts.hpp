// The painters that draw_window dispatches to, one per window or screen. Each
// clears and repaints its whole frame; the title bar and toast come after.
#pragma once

#include "core/raster/canvas.hpp"
#include "core/widgets/palette.hpp"

struct App;

namespace screens {

void draw_title_bar(const App& app, uint8_t slot, Canvas& canvas, const Palette& palette, float s);
void draw_toast(const App& app, uint8_t slot, Canvas& canvas, const Palette& palette, float s);

void draw_library_screen(App& app, Canvas& canvas, const Palette& palette);
void draw_recording_window(App& app, Canvas& canvas, const Palette& palette);
void draw_settings_screen(App& app, Canvas& canvas, const Palette& palette, float s);
void draw_keys_screen(App& app, Canvas& canvas, const Palette& palette, float s);
void draw_setup_screen(App& app, Canvas& canvas, const Palette& palette, float s);
void draw_permission_screen(App& app, Canvas& canvas, const Palette& palette, float s, bool hovered);
void draw_timed_screen(App& app, Canvas& canvas, const Palette& palette, float s);
void draw_presets_screen(App& app, Canvas& canvas, const Palette& palette, float s);

}  // namespace screens
