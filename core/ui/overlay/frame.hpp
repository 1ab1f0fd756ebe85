// The overlay laid out for one redraw: a piece per visible element, each with
// the rectangle that the element and its shadow can touch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/geom.hpp"
#include "core/widgets/palette.hpp"

struct OverlayState;

enum class PieceKind : uint8_t {
    Frame = 0,
    SizeBadge = 1,
    OptionsRow = 2,
    TakeBar = 3,
    Hint = 4,
    Loupe = 5,
    Tip = 6,
    RecBar = 7,
    CameraBubble = 8,
    Countdown = 9,
    QuickPanel = 10,
    QuickMarks = 11,
};

// How a piece's pixels depend on its length: an edge of the selection frame
// looks the same at each point whatever its length (its dashes keep to the
// overlay's coordinates), so two of them on the same line and with the same
// key differ only where one reaches past the other.
enum class PieceRun : uint8_t {
    None = 0,
    Across = 1,  // along x, between fixed rows
    Down = 2,    // along y, between fixed columns
};

struct OverlayPiece {
    std::string key;  // what the piece shows; for reading a layout, nothing depends on it
    Rect rect;
    PieceKind kind = PieceKind::Frame;
    PieceRun run = PieceRun::None;
};

struct OverlayFrame {
    std::vector<OverlayPiece> pieces;
    Palette palette;
    float scale = 1.0f;
    uint32_t width = 0;
    uint32_t height = 0;
    std::optional<Rect> target;  // left undimmed and framed
};

namespace draw {

inline constexpr const char* hint_text = "Click a window or drag an area";

// Where the size badge of an area goes: above it, or inside its top when
// there is no room, never off the screen that holds most of it.
Rect size_badge_rect(const OverlayState& state, Rect sel);
// The loupe's grid square for a pointer at (x, y) on a screen; its colour
// strip lies below it.
Rect loupe_rect(Rect area, float x, float y, float s);
// The device tooltip over the recording-options bar while a device picker is
// hovered: its rectangle and the device's name.
std::optional<std::pair<Rect, std::string>> device_label(const OverlayState& state);

// What a card with its two soft shadows can touch.
Rect card_reach(Rect card, float s);
// The pieces of one frame of the given size, in drawing-table order.
OverlayFrame layout_frame(const OverlayState& state, const Palette& palette, uint32_t width, uint32_t height);

}  // namespace draw
