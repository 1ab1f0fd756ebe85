// The picture editor's tools, styles and state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/codec/save_format.hpp"
#include "core/editor_doc.hpp"
#include "core/editor_render.hpp"
#include "core/geom.hpp"
#include "core/hover_tip.hpp"
#include "core/mark.hpp"

enum class Tool : uint8_t {
    Select = 0,
    Arrow = 1,
    Line = 2,
    Box = 3,
    Ellipse = 4,
    Pen = 5,
    Marker = 6,
    Eraser = 7,
    Fill = 8,
    Text = 9,
    Step = 10,
    Stamp = 11,
    Blur = 12,
    Pixelate = 13,
    Spotlight = 14,
    Callout = 15,
    Magnify = 16,
    Cut = 17,
    Crop = 18,
};
inline constexpr size_t tool_count = 19;

// The colour and size step (1..10) of a mark.
struct MarkStyle {
    Color color = 0xFFFF3B30;
    uint32_t size = 3;
    friend bool operator==(const MarkStyle&, const MarkStyle&) = default;
};

// Where a pan of the view began.
struct PanStart {
    Point point;
    float zoom = 1.0f;
    float offset_x = 0.0f;
    float offset_y = 0.0f;
};

// The open picture editor, and the quick note of the capture overlay.
struct EditorState {
    std::optional<size_t> selection;  // index of the selected mark
    std::optional<size_t> text_edit;  // the Text mark being typed into; then also selected
    EditDocument doc;
    std::vector<EditSnapshot> undo_stack;  // newest last
    std::vector<EditSnapshot> redo_stack;
    std::vector<MarkStyle> saved_looks;  // newest first
    std::array<std::optional<MarkStyle>, tool_count> tool_styles;
    SaveFormat save_format = SaveFormat::Png;
    std::optional<EditSnapshot> press_snapshot;  // before the pointer gesture in progress
    std::optional<EditSnapshot> text_snapshot;   // before the text being typed
    std::optional<Gesture> gesture;
    MeasureFn measure_text = editor_render::measure_text;
    MarkStyle style;
    bool changed = false;  // differs from what the app last stored
    bool border_on_copy = false;
    uint8_t stamp_kind = 0;  // 255: numbered steps
    Tool tool = Tool::Arrow;
    HoverTip tip;
    std::optional<PanStart> pan;
    std::optional<Color> picked_color;
    uint32_t window_w = 0;
    uint32_t window_h = 0;
    Point pointer;
    uint32_t resize_width = 0;
    uint32_t resize_height = 0;
    uint8_t resize_focus = 2;  // 0 width, 1 height, 2 none
    bool resize_tray = false;
    bool keep_aspect = false;
    float zoom = 1.0f;
    float offset_x = 0.0f;
    float offset_y = 0.0f;
    float scale = 1.0f;
    int32_t top = 40;  // height of the title bar in pixels
    bool fitted = true;
    bool size_drag = false;
    bool space_held = false;
    bool shift_held = false;
    bool eyedropper = false;
    bool strip_open = false;
    bool look_tray = false;
    bool text_tray = false;
    bool turn_tray = false;
    bool margin_tray = false;
    bool save_tray = false;
    bool text_button = false;
    uint8_t text_action = 2;  // 0 copy text and 1 hide info wait for their second step; 2 none
    bool in_library = false;  // the picture belongs to a library item
    uint64_t item_id = 0;
    bool redraw = true;
};
