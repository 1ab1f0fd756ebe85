// The capture overlay's state and its input side: pointer and key events over
// the frozen screen become an area, a kind of capture, options and quick marks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/geom.hpp"
#include "core/base/num.hpp"
#include "core/codec/img.hpp"
#include "core/editor/editor.hpp"
#include "core/platform/event.hpp"
#include "core/prefs/quick.hpp"
#include "core/prefs/rec_options.hpp"
#include "core/widgets/hover_tip.hpp"

enum class DragPhase : uint8_t { Hover = 0, Pressing = 1, Dragging = 2, Moving = 3, Selected = 4 };

// Another application's window on the frozen screen.
struct OverlayWindow {
    std::string name;
    Rect rect;  // overlay pixels
};

struct OverlayState {
    std::optional<uint64_t> countdown_start;  // ms, while the countdown runs
    std::vector<std::string> mic_names;
    std::vector<std::string> camera_names;
    RecOptions rec;
    std::optional<float> mic_level;
    uint64_t now_ms = 0;
    std::optional<std::pair<int32_t, int32_t>> camera_drag;  // pointer minus bubble top-left
    Image shot;
    std::vector<Rect> screens;
    std::vector<OverlayWindow> windows;  // front to back
    HoverTip tip;
    QuickTools quick_tools = QuickTools::make_default();
    Rect note_origin;
    std::optional<EditorState> note;  // the quick marks
    uint32_t note_version = 0;
    uint8_t quick_tool = 255;  // a Tool value; 255 none
    bool noting = false;       // the current press went to the quick note
    Point pointer{-1.0f, -1.0f};
    Rect selection;
    Point press_point;
    Rect move_start;
    uint32_t window_w = 0;
    uint32_t window_h = 0;
    std::optional<Rect> last_area;
    float scale = 1.0f;
    CaptureKind kind = CaptureKind::Image;
    DragPhase phase = DragPhase::Hover;

    // The selection cut to the screenshot; empty when narrower or lower than 1.
    Rect clipped_selection() const;
    bool note_has_marks() const { return note && !note->doc.marks.empty(); }
};

struct OverlayAction {
    enum class Type : uint8_t { Nothing = 0, Redraw, Capture, Close, Delay, Copy };
    Type type = Type::Nothing;
    Rect rect;                              // Capture
    CaptureKind kind = CaptureKind::Image;  // Capture, Delay
    uint32_t ms = 0;                        // Delay
    Image image;                            // Copy

    static OverlayAction nothing() { return make(Type::Nothing); }
    static OverlayAction redraw() { return make(Type::Redraw); }
    static OverlayAction close() { return make(Type::Close); }
    static OverlayAction capture(Rect r, CaptureKind k) {
        OverlayAction a = make(Type::Capture);
        a.rect = r;
        a.kind = k;
        return a;
    }
    static OverlayAction delay(uint32_t ms, CaptureKind k) {
        OverlayAction a = make(Type::Delay);
        a.ms = ms;
        a.kind = k;
        return a;
    }
    static OverlayAction copy(Image image) {
        OverlayAction a = make(Type::Copy);
        a.image = std::move(image);
        return a;
    }

private:
    static OverlayAction make(Type t) {
        OverlayAction a;
        a.type = t;
        return a;
    }
};

namespace overlay {

// The captured picture's sides, as the overlay's pixel coordinates take them.
inline int32_t shot_w(const OverlayState& s) { return num::clamp_to<int32_t>(s.shot.width); }
inline int32_t shot_h(const OverlayState& s) { return num::clamp_to<int32_t>(s.shot.height); }

inline constexpr float drag_start_px = 4.0f;
inline constexpr uint64_t countdown_ms = 3000;

OverlayAction handle_event(OverlayState& state, const Event& event, uint64_t now_ms);
OverlayAction handle_move(OverlayState& state, Mods mods, uint64_t now_ms, float x, float y);
OverlayAction handle_key(OverlayState& state, const Key& key, Mods mods);
OverlayAction finish_selection(OverlayState& state);
std::optional<Rect> pick_under_pointer(const OverlayState& state);
OverlayAction copy_result(OverlayState& state);
OverlayAction undo_redo(OverlayState& state, bool redo);
// The selection with the quick marks painted on it; none without marks.
std::optional<Image> render_annotated_selection(OverlayState& state);
std::optional<Rect> marks_area(const OverlayState& state);

Rect camera_rect(Rect sel, WebcamPos pos);
WebcamPos camera_pos_at(Rect sel, int32_t x, int32_t y, bool snap);
std::optional<std::string> next_device(const std::optional<std::string>& current, const std::vector<std::string>& names);
Rect clamp_into(Rect r, Rect bounds);

}  // namespace overlay

namespace quick {
// A press on the quick-tools panel; none when the press is not the panel's.
std::optional<OverlayAction> panel_click(OverlayState& state, uint32_t id);
}  // namespace quick
