// Painting the capture overlay: the whole frame on each redraw, or only the
// parts inside damage rectangles, which gives there the pixels of a full redraw.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/base/geom.hpp"
#include "core/codec/img.hpp"
#include "core/raster/canvas.hpp"
#include "core/ui/overlay/frame.hpp"
#include "core/widgets/palette.hpp"
#include "core/widgets/widgets.hpp"

struct OverlayState;

namespace draw {

// Repaints the whole overlay window (slot 0) from the state. A frame of zero
// width or height is left alone.
void draw_overlay(const OverlayState& state, Image& frame, const Palette& palette);
// Repaints only the parts of the frame inside the damage rectangles.
void draw_overlay(const OverlayState& state, Image& frame, const Palette& palette, const std::vector<Rect>& damage);

// Paints the laid-out overlay inside one damage rectangle: the screenshot
// dimmed outside the target, then every element one of whose pieces touches
// the rectangle. Nothing outside the rectangle changes.
void draw_body(const OverlayState& state, Image& frame, const Palette& palette, Rect damage,
               const OverlayFrame& layout);

// Redraws keep what the options row made of the frame, to copy it in again
// while nothing under or in it changes. How often this thread kept and used
// it, for tests and diagnostics, and how to drop it.
struct RowLayerStats {
    uint64_t kept = 0;
    uint64_t used = 0;
};
RowLayerStats row_layer_stats();
void forget_row_layer();

// Where two laid-out frames differ: the pieces of one that the other lacks and
// the parts of each target outside the other. Redrawing these after a change
// brings a frame painted for `before` up to date with `after`.
std::vector<Rect> changed_areas(const OverlayFrame& before, const OverlayFrame& after);

// The painters of the floating controls.
// Fills a rounded rectangle as Canvas::fill_round_rect does, to the bit; on
// an untransformed canvas an opaque colour's inside, which every pixel of it
// stores over, with one plain fill.
void fill_card(Canvas& canvas, Rect rect, Color colour, float radius);
void draw_card(Canvas& canvas, Rect rect, const Palette& palette, float s);
void draw_option_button(Canvas& canvas, Rect rect, Icon icon, std::string_view label, const ButtonState& flags,
                        float s, const Palette& palette);
void draw_options_row(Canvas& canvas, const OverlayState& state, const Palette& palette, bool row_touched,
                      bool take_bar_touched);
void draw_rec_bar(Canvas& canvas, const OverlayState& state, const Palette& palette);
void draw_quick_panel(Canvas& canvas, const OverlayState& state, const Palette& palette);
void draw_loupe(Canvas& canvas, const OverlayState& state, const Palette& palette, int32_t px, int32_t py);
// The parts of the options row's card, the quick-tools panel and the loupe
// that their opaque fill stores over, whatever lies below.
std::optional<Rect> options_row_cover(const OverlayState& state, const Palette& palette);
std::optional<Rect> quick_panel_cover(const OverlayState& state, const Palette& palette);
std::optional<Rect> loupe_cover(const OverlayState& state, const Palette& palette, int32_t px, int32_t py);

}  // namespace draw
