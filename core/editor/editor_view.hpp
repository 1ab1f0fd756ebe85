// Where the editor window puts its tool column, canvas, trays and bar items,
// and the points of a mark that can be grabbed. Everything is recomputed from
// the editor state on each call.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/geom.hpp"
#include "core/codec/img.hpp"
#include "core/editor/editor_render.hpp"
#include "core/raster/canvas.hpp"
#include "core/widgets/hover_tip.hpp"
#include "core/widgets/palette.hpp"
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

// Paints the whole editor window into the frame: canvas, picture, marks, the
// gesture's overlay, the caret, then the bars, trays and the hover tip.
void draw(const EditorState& state, Image& frame, const Palette& palette);
// The bars, trays and hover tip over a frame that already holds the canvas.
void draw_controls(Canvas& canvas, const EditorState& state, const Palette& palette);

// The view the canvas is drawn with: with the Crop tool on a fitted view, the
// whole uncropped canvas fitted into the area; otherwise the stored view.
editor_render::View canvas_view(const EditorState& state);
// Where the shown part of the picture space lies in the window: the crop, or
// with the Crop tool (or without a crop) the whole canvas extent.
Rect content_screen_rect(const EditorState& state, editor_render::View view, bool crop_tool);
// A white disc with a coloured ring at each picture point.
void draw_handles(Canvas& canvas, std::span<const Point> points, editor_render::View view, float scale, Color color);

// The mouse pointer to show: 0 arrow, 1 crosshair, 2 pointing hand, 3 open hand, 4 I-beam.
uint8_t cursor_kind(const EditorState& state);
// True when a mark lies under the picture point, within the tolerance.
bool mark_under(const EditorState& state, float x, float y, float tolerance);

}  // namespace editor_view

namespace editor_bar {
// A picture rectangle in window pixels: corners mapped, rounded and sorted.
Rect to_view_rect(editor_render::View view, const Rect& r);
}  // namespace editor_bar

namespace editor {
// The caret of the Text mark being typed into, in picture pixels.
std::optional<Rect> text_caret_rect(const EditorState& state);
}  // namespace editor
