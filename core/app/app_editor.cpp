// Window 1 while the picture editor is open: the editor's outcome, and its
// preferences written back to the settings when an event changed them.
#include <cmath>

#include "core/app/app.hpp"
#include "core/app/app_paste.hpp"
#include "core/app/app_text_action.hpp"
#include "core/app/export.hpp"
#include "core/app/settings.hpp"
#include "core/base/num.hpp"
#include "core/editor/editor.hpp"
#include "core/editor/editor_view.hpp"
#include "core/platform/platform.hpp"

namespace {

// The pointer shape over the editor: a hand while panning or over a mark the
// Select tool can move, a pointing hand over a bar item, the arrow outside the
// canvas, else the tool's own shape.
CursorKind editor_pointer_shape(const EditorState& e) {
    if (e.pan || e.space_held) return cursor_kind::open_hand;
    if (e.tip.hovered) return cursor_kind::pointing_hand;
    const Rect area = editor_view::canvas_area(e);
    const int64_t x = num::saturate<int32_t>(e.tip.pointer_x), y = num::saturate<int32_t>(e.tip.pointer_y);
    if (x < area.x || x >= int64_t{area.x} + area.w || y < area.y || y >= int64_t{area.y} + area.h)
        return cursor_kind::arrow;
    if (e.tool == Tool::Text) return 4;  // I-beam
    if (e.tool != Tool::Select) return cursor_kind::crosshair;
    const float zoom = e.zoom != 0.0f ? e.zoom : 1.0f;
    const float px = (e.tip.pointer_x - e.offset_x) / zoom, py = (e.tip.pointer_y - e.offset_y) / zoom;
    const float tolerance = 6.0f * e.scale / zoom;
    for (size_t i = e.doc.marks.size(); i-- > 0;)
        if (Mark::hit_test(e.doc.marks[i], e.measure_text, px, py, tolerance)) return cursor_kind::open_hand;
    return cursor_kind::arrow;
}

}  // namespace

void App::handle_editor_event(Platform& platform, const Event& event) {
    // The Mac's primary modifier is Command, so tips name it.
    editor->tip.command_labels = true;
    const EditorResult r = editor::handle_event(*editor, event, now);

    // The preferences are written back before the outcome runs, which may
    // close the editor.
    {
        const EditorState& e = *editor;
        const bool differs = e.border_on_copy != frame || e.picked_color != picked_color ||
                             e.tool_styles != editor_prefs.styles || e.saved_looks != editor_prefs.favorites ||
                             e.save_format != editor_prefs.save_format;
        if (differs) {
            frame = e.border_on_copy;
            picked_color = e.picked_color;
            editor_prefs.styles = e.tool_styles;
            editor_prefs.favorites = e.saved_looks;
            editor_prefs.save_format = e.save_format;
            settings::save(*this);
        }
    }
    if (event.kind == EventKind::Key || event.kind == EventKind::PointerMove)
        platform.set_cursor(editor_pointer_shape(*editor));

    switch (r.outcome) {
        case EditorOutcome::Nothing:
            break;
        case EditorOutcome::Redraw:
            platform.request_redraw(window_slot::editor);
            break;
        case EditorOutcome::Copy:
            exporter::copy_picture(*this, platform, false);
            break;
        case EditorOutcome::CopyMark:
            exporter::copy_picture(*this, platform, true);
            break;
        case EditorOutcome::Paste:
            editor::paste(*this, platform);
            break;
        case EditorOutcome::Save:
            (void)save_picture_edits(platform);
            set_toast(window_slot::editor, "Saved");
            platform.request_redraw(window_slot::editor);
            break;
        case EditorOutcome::DragOut:
            if (const std::optional<std::string> path = save_picture_edits(platform))
                platform.drag_file_out({*path});
            break;
        case EditorOutcome::Close:
            close_editor(platform);
            break;
        case EditorOutcome::TextActionStart:
        case EditorOutcome::TextActionRun:
            ocr::run_text_action(*this, platform, r.byte == 1 ? TextAction::HideInfo : TextAction::CopyText,
                                 r.outcome == EditorOutcome::TextActionRun);
            break;
        case EditorOutcome::SaveAs:
            exporter::save_as(*this, platform, r.byte);
            break;
    }
}
