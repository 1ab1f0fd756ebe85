// Pasting into the picture editor: the marks of the last mark copy again, or
// the clipboard picture as an Image mark.
#include "core/app/app_paste.hpp"

#include "core/app/app.hpp"
#include "core/editor/editor.hpp"
#include "core/platform/platform.hpp"

namespace editor {

void paste(App& app, Platform& platform) {
    std::optional<Image> picture;
    if (auto data = platform.clipboard_read())
        if (auto* image = std::get_if<Image>(&*data)) picture = std::move(*image);
    if (!app.editor) return;
    EditorState& state = *app.editor;
    const auto& copied = app.copied_marks;
    if (copied && (!picture || (picture->width == copied->width && picture->height == copied->height))) {
        paste_marks(state, copied->marks);
    } else if (picture) {
        const Rect c = paste_area(state);
        paste_image(state, std::move(*picture), static_cast<float>(int64_t{c.x} + c.w / 2),
                    static_cast<float>(int64_t{c.y} + c.h / 2));
    } else {
        return;
    }
    if (state.fitted) fit_view(state);
    state.redraw = true;
    platform.request_redraw(1);
}

}  // namespace editor
