// The one entry through which the shell has the core paint a window: every
// call repaints the whole frame from the App.
#pragma once

#include <cstdint>

#include "core/codec/img.hpp"
#include "core/widgets/palette.hpp"

struct App;

namespace screens {

// Paints window `slot` (0 overlay, 1 editor, 2 main window, 3 recording bar)
// into its frame, whose size is the window's size in pixels.
void draw_window(App& app, uint8_t slot, Image& frame);

// The colours of this repaint, from the theme and the system appearance.
Palette window_palette(const App& app);

// The scale a window is drawn at: the stored one clamped to 0.5..4, 1 when
// it is not a positive finite number.
float window_scale(const App& app, uint8_t slot);

}  // namespace screens
