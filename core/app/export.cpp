/*
 * Turns the picture being edited into a file beside its library item or into an image on the
 * clipboard. Saving first has the App store the edit, which yields the item's file, then renders,
 * encodes and writes. Copying renders either the whole picture or the part under the selected
 * mark, and updates the marks remembered for pasting to match. Results are reported through one
 * helper that sets the editor's toast and asks for a redraw.
 */
#include "core/app/export.hpp"

#include <algorithm>
#include <filesystem>

#include "core/app/app.hpp"
#include "core/base/file_io.hpp"
#include "core/codec/jpeg_encode.hpp"
#include "core/codec/pdf.hpp"
#include "core/codec/png.hpp"
#include "core/codec/webp.hpp"
#include "core/editor/editor_render.hpp"
#include "core/editor/render_picture.hpp"
#include "core/raster/canvas.hpp"
#include "core/raster/effects.hpp"

namespace exporter {

namespace fs = std::filesystem;

// Takes Webp as the highest enumerator; a format added after it would come out as PNG until this
// bound is moved.
SaveFormat format_from_byte(uint8_t value) {
    return value <= static_cast<uint8_t>(SaveFormat::Webp) ? static_cast<SaveFormat>(value) : SaveFormat::Png;
}

std::string_view extension(SaveFormat format) {
    switch (format) {
        case SaveFormat::Jpg:
            return "jpg";
        case SaveFormat::Pdf:
            return "pdf";
        case SaveFormat::Webp:
            return "webp";
        default:
            return "png";
    }
}

std::string_view display_name(SaveFormat format) {
    for (const FormatRow& row : format_rows)
        if (row.format == format) return row.name;
    return format_rows[0].name;
}

namespace {

// Falls back to PNG just as extension() does, so a format without a case still gets bytes that
// match its file ending.
Result<std::vector<uint8_t>> encode_as(SaveFormat format, const Image& picture) {
    switch (format) {
        case SaveFormat::Jpg:
            return jpeg_enc::encode(picture);
        case SaveFormat::Pdf:
            return write_pdf(picture);
        case SaveFormat::Webp:
            return webp::encode(picture);
        default:
            return png::encode(picture);
    }
}

// A failed write never leaves a torn file under the real name.
Result<void> write_file(const fs::path& target, std::span<const uint8_t> bytes) {
    return file_io::write_atomic(target, bytes);
}

// Returns void so that callers can leave with "return finish(...)". The toast is set before the
// redraw is requested, so that repaint can show it.
void finish(App& app, Platform& platform, std::string text) {
    app.set_toast(window_slot::editor, std::move(text));
    platform.request_redraw(window_slot::editor);
}

// The base picture and every mark inside `area` of picture space, no effects.
Image paint_area(const EditorState& ed, const Rect& area) {
    // The casts to unsigned need a width and height that are not negative; a negative one would
    // become a huge size.
    Image out = Image::create(static_cast<uint32_t>(area.w), static_cast<uint32_t>(area.h));
    Canvas canvas{out};
    Transform shift;
    // Moves the area's corner to the origin: with area.x 30, picture column 30 lands in column 0.
    // The marks get the same shift through the view, or they would slide against the picture.
    shift.tx = static_cast<float>(-area.x);
    shift.ty = static_cast<float>(-area.y);
    canvas.draw_image(ed.doc.image, shift, 1.0f);
    const editor_render::View view{1.0f, shift.tx, shift.ty};
    editor_render::paint_marks(canvas, &ed.doc.image, ed.doc.marks, 0, ed.doc.marks.size(), view,
                               Rect{0, 0, area.w, area.h}, std::nullopt);
    return out;
}

}  // namespace

void save_as(App& app, Platform& platform, uint8_t format_byte) {
    const std::optional<std::string> item_file = app.save_picture_edits(platform);
    if (!item_file || !app.editor) return finish(app, platform, "Could not save");

    const SaveFormat format = format_from_byte(format_byte);
    const Image finished = effects::render_picture(*app.editor);
    const auto bytes = encode_as(format, finished);
    if (!bytes) return finish(app, platform, bytes.error());

    // Only the ending changes, so "a.png" saved as JPG becomes "a.jpg" in the same folder. Saved
    // as PNG, an item that already ends in .png has its own file replaced.
    fs::path target(*item_file);
    target.replace_extension(fs::path(std::string(extension(format))));
    if (!write_file(target, *bytes)) return finish(app, platform, "Could not save");

    platform.reveal_in_finder(target.string());
    finish(app, platform, fmt::format("Saved as {}", display_name(format)));
}

void copy_picture(App& app, Platform& platform, bool area) {
    if (!app.editor) return;
    EditorState& ed = *app.editor;
    // Comes before the selection and the marks are read, so that both are taken after the text
    // edit has ended.
    editor::finish_text_edit(ed);

    std::optional<Image> picture;
    if (area && ed.selection && *ed.selection < ed.doc.marks.size()) {
        const Mark& mark = ed.doc.marks[*ed.selection];
        const Rect canvas = EditDocument::canvas_rect(ed.doc, ed.measure_text);
        // A mark wholly outside the canvas leaves the picture empty, and the whole picture is
        // copied instead.
        if (const auto part = intersect(Mark::bounds(mark, ed.measure_text), canvas)) {
            picture = paint_area(ed, *part);
            app.copied_marks = CopiedMarks{{Mark::clone(mark)}, picture->width, picture->height};
        }
    }
    if (!picture) {
        picture = effects::render_picture(ed);
        // Forgets the marks of an earlier copy, which would no longer match what is on the
        // clipboard.
        app.copied_marks.reset();
    }

    if (!platform.clipboard_put_image(png::encode(*picture), std::nullopt))
        platform.log("clipboard: image put failed");
    finish(app, platform, "Copied");
}

}  // namespace exporter
