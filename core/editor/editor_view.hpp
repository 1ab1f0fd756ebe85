// Where the editor window puts its tool column, canvas, trays and bar items,
// and the points of a mark that can be grabbed. Everything is recomputed from
// the editor state on each call.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/geom.hpp"
#include "core/widgets/hover_tip.hpp"
#include "core/widgets/labeled_rect.hpp"

struct EditorState;

namespace editor_view {

inline constexpr std::array<std::string_view, 19> TOOL_LABELS = {
    "Select", "Arrow", "Line",  "Box",   "Circle", "Pen",   "Marker",  "Eraser", "Fill", "Text",
    "Step",   "Stamp", "Blur",  "Pixel", "Focus",  "Bubble", "Zoom",   "Cut out", "Crop"};
inline constexpr std::array<std::string_view, 19> TOOL_TIPS = {
    "Move things (V)",
    "Draw an arrow (A)",
    "Draw a line (L)",
    "Draw a box (R)",
    "Draw a circle (O)",
    "Draw freehand (P)",
    "Highlight (H)",
    "Rub out marks (E)",
    "Fill an area with color (G)",
    "Type text (T)",
    "Numbered steps (N)",
    "Stamps: tick, cross, star (S)",
    "Blur to hide (B)",
    "Pixels to hide (X)",
    "Dim the rest (F)",
    "Speech bubble (K)",
    "Zoom in a spot (M)",
    "Drag across a strip to remove it (U)",
    "Cut the edges (C)",
};
inline constexpr std::string_view TEXT_BUTTON_LABEL = "Text";
inline constexpr std::string_view TEXT_BUTTON_TIP = "Copy or hide the words in the picture";

// The tool column at the left edge, from the title bar down to the bottom bar.
Rect layout_bar(const EditorState& state);
// The tool buttons (ids 100 to 118, then 310 with the text button).
std::vector<LabeledRect> tool_buttons(const EditorState& state);
// Right of the tool column, above the bottom bar, left of the captures strip.
Rect canvas_area(const EditorState& state);
// The tiles of the one tray that applies, if any.
std::vector<LabeledRect> tray_items(const EditorState& state);
// Every bar item, tray tile and button, in the order drawing and hit tests use.
std::vector<LabeledRect> hover_items(const EditorState& state);
// The tip's label with "Cmd+" for "Ctrl+" where the primary modifier is Command.
std::string cmd_labels(const HoverTip& tip);

// 0, 2 or 8 points of a mark that its handles grab; empty past the end.
std::vector<Point> anchor_points(const EditorState& state, size_t index);
// The anchors, pushed `margin` outward for marks measured by their bounds.
std::vector<Point> handle_points(const EditorState& state, size_t index, float margin);
// The eight handle points of a rectangle, clockwise from the top-left corner.
std::array<Point, 8> rect_points(const Rect& r);

}  // namespace editor_view
