/*
 * Builds a fresh picture editor state from the document and the App's preferences, installs it as
 * the App's editor, then gives it the window's size and shows that window.
 */
#include "core/app_shots.hpp"

#include "core/app.hpp"
#include "core/editor.hpp"
#include "core/event.hpp"
#include "core/num.hpp"
#include "core/platform.hpp"

namespace app_shots {

void open_editor(App& app, Platform& platform, EditDocument doc, bool in_library, uint64_t id) {
    EditorState s;
    s.doc = std::move(doc);
    s.saved_looks = app.editor_prefs.favorites;
    s.tool_styles = app.editor_prefs.styles;
    s.border_on_copy = app.frame;
    s.picked_color = app.picked_color;
    // A set save_default wins; the editor preference counts only without one.
    s.save_format = app.save_default.value_or(app.editor_prefs.save_format);
    s.strip_open = !app.library.items.empty();
    s.text_button = platform.text_recognition_available();
    const WindowSize& win = app.windows[window_slot::editor];
    s.top = num::units(40, win.scale);
    s.in_library = in_library;
    s.item_id = id;
    editor::select_tool(s, Tool::Arrow);
    app.editor = std::move(s);
    // Sent to the state already installed in the App and before the redraw request, so the size is
    // in place first.
    editor::handle_event(*app.editor, Event::resize(window_slot::editor, win.width, win.height, win.scale),
                         platform.now_ms());
    platform.show_window(window_slot::editor, true);
    platform.request_redraw(window_slot::editor);
}

}  // namespace app_shots
