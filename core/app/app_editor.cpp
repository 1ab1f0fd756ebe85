// Window 1 while the picture editor is open: the editor's outcome, and its
// preferences written back to the settings when an event changed them.
#include "core/app/app.hpp"
#include "core/app/app_paste.hpp"
#include "core/app/app_text_action.hpp"
#include "core/app/export.hpp"
#include "core/app/settings.hpp"
#include "core/editor/editor.hpp"
#include "core/editor/editor_view.hpp"
#include "core/platform/platform.hpp"

// Feeds one event to the picture editor, copies changed preferences back into the App, then
// carries out the outcome the editor returned. The editor must be open, since it is dereferenced
// without a test. The outcome is held by value in r, so it stays readable when saving, pasting or
// closing changes the editor. Saving goes through save_picture_edits, whose empty result is what
// the toasts report as a failure.
void App::handle_editor_event(Platform& platform, const Event& event) {
    // The Mac's primary modifier is Command, so tips name it.
    editor->tip.command_labels = true;
    const EditorResult r = editor::handle_event(*editor, event, now);

    // The preferences are written back before the outcome runs, which may
    // close the editor.
    {
        const EditorState& e = *editor;
        // A new preference needs a term here and an assignment below; without the term, a change
        // to it alone is not saved.
        const bool differs = e.border_on_copy != frame || e.picked_color != picked_color ||
                             e.tool_styles != editor_prefs.styles || e.saved_looks != editor_prefs.favorites ||
                             e.save_format != editor_prefs.save_format;
        if (differs) {
            frame = e.border_on_copy;
            picked_color = e.picked_color;
            editor_prefs.styles = e.tool_styles;
            editor_prefs.favorites = e.saved_looks;
            editor_prefs.save_format = e.save_format;
            // Takes the whole App, so the fields above must be copied first.
            settings::save(*this);
        }
    }
    // Must run before the switch, as Close can destroy the editor that cursor_kind reads.
    if (event.kind == EventKind::Key || event.kind == EventKind::PointerMove)
        platform.set_cursor(editor_view::cursor_kind(*editor));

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
            set_toast(window_slot::editor, save_picture_edits(platform) ? "Saved" : "Could not save");
            platform.request_redraw(window_slot::editor);
            break;
        case EditorOutcome::DragOut:
            // A drag needs a file on disk, so the edits are stored first and the stored item's
            // path is dragged.
            if (const std::optional<std::string> path = save_picture_edits(platform)) {
                platform.drag_file_out({*path});
            } else if (editor) {
                // The empty path also comes back when no editor is open, and then there is no
                // toast.
                set_toast(window_slot::editor, "Could not save");
                platform.request_redraw(window_slot::editor);
            }
            break;
        case EditorOutcome::Close:
            close_editor(platform);
            break;
        case EditorOutcome::TextActionStart:
        case EditorOutcome::TextActionRun:
            // Both outcomes share this call: byte 1 picks HideInfo and any other value CopyText,
            // while the last argument is true for Run only.
            ocr::run_text_action(*this, platform, r.byte == 1 ? TextAction::HideInfo : TextAction::CopyText,
                                 r.outcome == EditorOutcome::TextActionRun);
            break;
        case EditorOutcome::SaveAs:
            exporter::save_as(*this, platform, r.byte);
            break;
    }
}
