// Small painters and layouts that several windows share: button colours and
// shapes, the tip bubble, the centred prompt of the setup screens, the grid of
// picture tiles, and the GIF file-name test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/geom.hpp"
#include "core/raster/canvas.hpp"
#include "core/raster/icons.hpp"
#include "core/widgets/palette.hpp"

// A control's state for one frame, built by the caller from the pointer and the
// control's role.
struct ButtonState {
    bool hover = false;
    bool pressed = false;
    bool selected = false;
    bool primary = false;
    bool alt_text = false;  // label in the secondary text colour
    bool disabled = false;
    bool danger = false;
};

// One laid-out part of a Dialog.
struct DialogItem {
    enum Kind : uint32_t { MainButton = 1, ButtonA = 2, KeyRow = 3, ButtonB = 4 };
    uint32_t kind = 0;
    Rect rect;

    friend bool operator==(const DialogItem&, const DialogItem&) = default;
};

// The centred prompt of the first-start setup screens: a row of key caps (or,
// without keys, a square picture area), a large main button and up to two
// small buttons. Empty labels mean no such button.
struct Dialog {
    std::optional<std::vector<std::string>> keys;
    std::string main_label;
    std::string button_a;
    std::string button_b;

    // Key row first, then the main button, then button_b and button_a.
    std::vector<DialogItem> layout(Rect area, float s) const;
    // The kind of the first item holding the point; the picture area of a
    // dialog without keys does not react.
    std::optional<uint32_t> hit_test(Rect area, float s, float x, float y) const;
};

// Up to six picture tiles between a title band and a button.
struct TileGrid {
    std::vector<Rect> tiles;
    Rect header;
    Rect footer;

    static TileGrid layout(Rect area, size_t n, float s);
};

namespace widgets {

struct ButtonColors {
    Color background;  // alpha 0: no background
    Color text;
};

ButtonColors button_colors(const ButtonState& state, const Palette& palette);

// Where a tile button's icon goes: top-left corner and size.
struct IconPlace {
    float x;
    float y;
    float size;
};
IconPlace tile_icon_place(Rect rect, bool has_label, float s);

// A tile: rounded background, icon above a 13-unit label.
void draw_tile_button(Canvas& canvas, Rect rect, Icon icon, std::string_view label, const ButtonState& state, float s,
                      const Palette& palette);
// A pill: fully rounded background, 20-unit icon beside a bold 15-unit label.
void draw_pill_button(Canvas& canvas, Rect rect, Icon icon, std::string_view label, const ButtonState& state, float s,
                      const Palette& palette);

// Where the tip bubble for a control goes: below it, above it near the bottom
// edge, or to its right for a tall control at the left window edge.
Rect place_tip(Rect anchor, int32_t window_w, int32_t window_h, float text_width, float s);

// The tip bubble in the window's colours inverted: a shadow, a rounded fill in
// the text colour, the text in the background colour. An empty text draws nothing.
void draw_tip(Canvas& canvas, Rect anchor, std::string_view text, int32_t window_w, int32_t window_h, float s,
              const Palette& palette);

// True unless the name ends in ".gif" (ASCII letters in any case).
bool is_not_gif_path(std::string_view name);

}  // namespace widgets
