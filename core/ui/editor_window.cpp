/*
 * Paints the editor window in layers: the editor, then the strip of recent items at the right
 * edge, then the ghost of a dragged row on top. draw_picture_editor brings the stored window size
 * up to date first, because draw_recent_strip places itself by that stored size and not by the
 * frame. Where the rows lie is decided by the caller's `rows` function. Thumbnails come through
 * the cache and are shrunk to fit their box, never enlarged.
 */
#include "core/ui/editor_window.hpp"

#include <algorithm>

#include "core/base/num.hpp"
#include "core/editor/editor_view.hpp"
#include "core/widgets/widgets.hpp"

namespace screens {
namespace {

float f(int64_t v) { return static_cast<float>(v); }

// Draws a picture scaled by k (never above 1) to fit, centred in the box.
void draw_fitted(Canvas& canvas, const Image& picture, Rect box, float k, float opacity) {
    if (picture.width == 0 || picture.height == 0) return;
    const int32_t dw = num::saturate<int32_t>(f(picture.width) * k);
    const int32_t dh = num::saturate<int32_t>(f(picture.height) * k);
    // Half of the space left over goes before the picture: 200x100 at k = 0.5 in a 120x90 box is
    // drawn 100x50, 10 from the left and 20 from the top.
    const float x = f(box.x + (box.w - dw) / 2), y = f(box.y + (box.h - dh) / 2);
    canvas.draw_image(picture, {k, 0.0f, 0.0f, k, x, y}, opacity);
}

// The smaller ratio keeps the whole picture inside w by h: 400x100 in 200x200 gives min(0.5, 2, 1)
// = 0.5. A negative side counts as 0, and an empty picture gives 0 instead of a division by zero.
float fit_factor(const Image& picture, int64_t w, int64_t h) {
    if (picture.width == 0 || picture.height == 0) return 0.0f;
    return std::min({f(std::max<int64_t>(w, 0)) / f(picture.width), f(std::max<int64_t>(h, 0)) / f(picture.height),
                     1.0f});
}

const LibraryItem* find_item(const Library& library, uint64_t id) {
    for (const LibraryItem& item : library.items)
        if (item.id == id) return &item;
    return nullptr;
}

}  // namespace

void draw_empty_editor_window(Image& frame, const Palette& palette) {
    std::fill(frame.pixels.begin(), frame.pixels.end(), palette.background);
}

void draw_picture_editor(EditorState& editor, const Library& library, ThumbnailCache& thumbs, uint32_t recent_count,
                         const StripLook& strip, const StripRows& rows, Image& frame, const Palette& palette) {
    if (frame.width != editor.window_w || frame.height != editor.window_h) {
        editor.window_w = frame.width;
        editor.window_h = frame.height;
        // The new size has to be stored before this call, which is given nothing but the editor. A
        // view that is not fitted is left as it was.
        if (editor.fitted) editor::fit_view(editor);
    }
    editor_view::draw(editor, frame, palette);
    if (editor.strip_open) draw_recent_strip(editor, library, thumbs, recent_count, strip, rows, frame, palette);
}

void draw_recent_strip(const EditorState& editor, const Library& library, ThumbnailCache& thumbs,
                       uint32_t recent_count, const StripLook& strip, const StripRows& rows, Image& frame,
                       const Palette& palette) {
    const float e = num::effective_scale(editor.scale);
    const auto u = [e](float n) { return num::units(n, e); };
    // The library may hold fewer items than were asked for.
    const size_t n = std::min<size_t>(recent_count, library.items.size());
    std::vector<uint64_t> ids;
    for (size_t i = 0; i < n; ++i) ids.push_back(library.items[i].id);

    const int32_t sw = u(148);
    if (sw <= 0) return;
    const Rect bar = editor_view::layout_bar(editor);
    const Rect area{num::clamp_to<int32_t>(int64_t{editor.window_w} - sw), bar.y, sw, std::max(0, bar.h)};
    // Calling an empty std::function throws, so without a row function the strip is drawn with no
    // rows.
    const std::vector<StripRow> visible = rows ? rows(strip.scroll, area, ids, e) : std::vector<StripRow>{};
    // The first row's width serves for the whole strip. The lower limit of 1 keeps the conversion
    // to unsigned from turning a negative size into a huge one.
    const uint32_t max_w = static_cast<uint32_t>(std::max(1, visible.empty() ? 1 : visible.front().rect.w));
    const uint32_t max_h = static_cast<uint32_t>(std::max(1, u(104)));

    Canvas canvas{frame, Transform::identity(), {0, 0}, std::nullopt};
    canvas.fill_rect(area, palette.panel);
    const int32_t pad = u(8), button_h = u(56), inset = u(4);
    // The rows get a canvas of their own that ends above the button and its padding, so a row cut
    // off at the bottom does not paint over them.
    Canvas rows_canvas{frame, Transform::identity(), {0, 0},
                       Rect{area.x, area.y, sw, std::max(0, area.h - button_h - 2 * pad)}};
    for (const StripRow& row : visible) {
        const bool hot = (strip.hovered_row && *strip.hovered_row == row.id) ||
                         (strip.pressed_row && *strip.pressed_row == row.id);
        rows_canvas.fill_round_rect(row.rect, hot ? palette.control_hover : palette.control, 12.0f * e);
        const Rect box{row.rect.x + inset, row.rect.y + inset, row.rect.w - 2 * inset, row.rect.h - 2 * inset};
        // When no thumbnail comes back, the row still shows its background and, for anything but
        // an image, its marker.
        if (const std::optional<Image> thumb = library::load_thumbnail(thumbs, library, row.id, max_w, max_h))
            draw_fitted(rows_canvas, *thumb, box, fit_factor(*thumb, box.w, box.h), 1.0f);
        const LibraryItem* item = find_item(library, row.id);
        if (item && item->kind != ItemKind::Image) {
            const float cx = f(row.rect.x + inset) + 18.0f * e, cy = f(row.rect.y + inset) + 18.0f * e;
            rows_canvas.fill_circle(palette.dim, cx, cy, 14.0f * e);
            const Icon icon = item->kind == ItemKind::Video ? 31 : 3;
            rows_canvas.draw_icon(icon, 0xFFFFFFFF, cx - 10.0f * e, cy - 10.0f * e, 20.0f * e);
        }
    }

    ButtonState more;
    more.hover = strip.more_hover;
    more.pressed = strip.more_pressed;
    widgets::draw_pill_button(canvas, {area.x + pad, area.y + area.h - pad - button_h, std::max(0, sw - 2 * pad), button_h},
                              28, "More", more, e, palette);

    // Drawn last and on the canvas of the whole frame, so that the ghost covers the button and can
    // follow the pointer out of the strip.
    if (strip.dragging && strip.pressed_row) {
        if (const std::optional<Image> thumb = library::load_thumbnail(thumbs, library, *strip.pressed_row, max_w, max_h)) {
            const int32_t side = u(104);
            const int32_t px = num::saturate<int32_t>(strip.pointer.x), py = num::saturate<int32_t>(strip.pointer.y);
            const Rect square{px - side / 2, py - side / 2, side, side};
            draw_fitted(canvas, *thumb, square, fit_factor(*thumb, side, side), 0.7f);
        }
    }
}

}  // namespace screens
