// The picture editor's tools, styles and state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/base/geom.hpp"
#include "core/codec/save_format.hpp"
#include "core/editor/editor_doc.hpp"
#include "core/editor/editor_render.hpp"
#include "core/editor/mark.hpp"
#include "core/prefs/hotkeys.hpp"
#include "core/prefs/tool.hpp"
#include "core/widgets/hover_tip.hpp"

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

// What the app does after an editor event.
enum class EditorOutcome : uint8_t {
    Nothing = 0,
    Redraw = 1,
    Copy = 2,
    CopyMark = 3,  // with a mark selected: that mark's area, and the mark kept for pasting
    Paste = 4,
    Save = 5,
    DragOut = 6,
    Close = 7,
    TextActionStart = 8,  // byte: 0 copy text, 1 hide info
    TextActionRun = 9,
    SaveAs = 10,  // byte: the SaveFormat
};

struct EditorResult {
    EditorOutcome outcome = EditorOutcome::Nothing;
    uint8_t byte = 0;
    friend bool operator==(const EditorResult&, const EditorResult&) = default;
};

struct Event;

namespace editor {

// The answers of a handler that changed nothing, or only what is shown.
inline constexpr EditorResult nothing{EditorOutcome::Nothing, 0};
inline constexpr EditorResult redraw{EditorOutcome::Redraw, 0};

inline constexpr uint32_t FILL_TOLERANCE = 40;
inline constexpr float PASTE_SHIFT = 16.0f;

// Marks keep their look on large pictures: max(1, shorter side / 1080).
float size_factor(const EditDocument& doc);

// The pointer side of the tools, in picture pixels. `tol` is the hit tolerance.
void press(EditorState& state, float x, float y, float tol);
void drag(EditorState& state, bool shift, float x, float y);
void release(EditorState& state, bool shift, float x, float y);

// Commands of the bar, trays and keys.
EditorResult run_action(EditorState& state, uint32_t id);
// The Tool of a shortcut character (a..z count as upper case); 255 for none.
uint8_t tool_for_key(uint32_t ch);
void select_tool(EditorState& state, Tool tool);
void apply_style(EditorState& state, bool color, bool size);
void saved_look_action(EditorState& state, uint32_t id);
bool delete_selected(EditorState& state);
bool nudge_selected(EditorState& state, float dx, float dy);
void erase_last_char(EditorState& state);
bool type_text(EditorState& state, std::string_view text);
// The key rules for a pressed key (not Space) and the text rule.
EditorResult handle_key(EditorState& state, const Key& key, bool command, bool shift);
EditorResult handle_text(EditorState& state, std::string_view text);

// The editor window's input entry.
EditorResult handle_event(EditorState& state, const Event& event, uint64_t now_ms);

// Fits the canvas (or the crop) into the canvas area, never enlarging.
void fit_view(EditorState& state);

// Pasting: marks shifted by PASTE_SHIFT, or a picture centred at (cx, cy) in
// the paste area (the crop, else the whole canvas).
Rect paste_area(const EditorState& state);
void paste_marks(EditorState& state, std::span<const Mark> marks);
void paste_image(EditorState& state, Image picture, float cx, float cy);

}  // namespace editor
