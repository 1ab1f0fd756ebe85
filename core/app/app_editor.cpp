// Window 1 while the picture editor is open: the editor's outcome, and its
// preferences written back to the settings when an event changed them.
#include "core/app/app.hpp"
#include "core/app/app_paste.hpp"
#include "core/app/settings.hpp"
#include "core/editor/editor.hpp"
#include "core/platform/platform.hpp"

void App::handle_editor_event(Platform& platform, const Event& event) {
    // The Mac's primary modifier is Command, so tips name it.
    editor->tip.command_labels = true;
    const EditorResult r = editor::handle_event(*editor, event, now);
    switch (r.outcome) {
        case EditorOutcome::Nothing:
            break;
        case EditorOutcome::Paste:
            editor::paste(*this, platform);
            break;
        case EditorOutcome::Close:
            close_editor(platform);
            return;
        default:
            // Copy, save, drag and the text actions are carried out by their
            // own services; until then the editor only redraws.
            platform.request_redraw(window_slot::editor);
            break;
    }
    if (!editor) return;
    const EditorState& e = *editor;
    const bool differs = e.border_on_copy != frame || e.picked_color != picked_color ||
                         e.tool_styles != editor_prefs.styles || e.saved_looks != editor_prefs.favorites ||
                         e.save_format != editor_prefs.save_format;
    if (!differs) return;
    frame = e.border_on_copy;
    picked_color = e.picked_color;
    editor_prefs.styles = e.tool_styles;
    editor_prefs.favorites = e.saved_looks;
    editor_prefs.save_format = e.save_format;
    settings::save(*this);
}
