// Editor commands that change the picture as a whole: added space, quarter
// turns, mirroring, resizing, and moving the selected mark to the front or
// back. Each one that changes something records exactly one undo step.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/geom.hpp"
#include "core/codec/img.hpp"
#include "core/raster/icons.hpp"

struct EditorState;

namespace editor_extras {

struct SpaceRow {
    uint32_t id;
    std::string_view label;
    uint32_t margin;              // pixels per side
    std::optional<Color> color;   // none: the current style colour
    std::string_view tip;
};
inline constexpr std::array<SpaceRow, 4> SPACE_ROWS = {{
    {491, "Small", 20, 0xFFFFFFFF, "Thin white space around the picture"},
    {492, "Medium", 40, 0xFFFFFFFF, "White space around the picture"},
    {493, "Large", 80, 0xFFFFFFFF, "Wide white space around the picture"},
    {494, "Color", 40, std::nullopt, "Space around the picture in the chosen color"},
}};

struct TurnRow {
    uint32_t id;
    std::string_view label;
    uint8_t kind;  // 0 left, 1 right, 2 mirror, 3 flip
    Icon icon;
    std::string_view tip;
};
inline constexpr std::array<TurnRow, 4> TURN_ROWS = {{
    {471, "Left", 0, 53, "Turn a quarter to the left"},
    {472, "Right", 1, 54, "Turn a quarter to the right"},
    {473, "Mirror", 2, 55, "Mirror left to right"},
    {474, "Flip", 3, 56, "Flip upside down"},
}};

// Percentages of the resize tiles, ids 420 to 424.
inline constexpr std::array<uint32_t, 5> RESIZE_PERCENTS = {25, 50, 75, 150, 200};

// The largest side a picture may reach through these commands.
inline constexpr uint32_t max_side = 16384;

// Ids 491 to 494 add space round the picture (or its crop); 500 and 501 move
// the selected mark to the front or back. True when the picture changed.
bool add_space(uint32_t id, EditorState& state);
// Moves the selected mark to the end of the list (front) or its start.
void arrange(EditorState& state, bool front);
// Kind 0 left, 1 right, 2 mirror, 3 flip; true when the picture was turned.
bool turn_picture(EditorState& state, uint8_t kind);
// The turned copy of an image's pixels.
Image turn_pixels(const Image& image, uint8_t kind);
// Ids 420 to 430 of the resize tray; true when the picture was resized.
bool resize_action(EditorState& state, uint32_t id);

}  // namespace editor_extras

struct PictureLook;

namespace editor {

// Replaces the document's look as one undo step (none when it is the same).
void set_look(EditorState& state, const PictureLook& look);
// Resamples the picture to width × height (each 1..16384) and scales the
// marks and the crop with it; true when the picture changed.
bool resize_picture(EditorState& state, uint32_t width, uint32_t height);

}  // namespace editor
