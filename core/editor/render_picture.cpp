/*
 * Flattens an edited document into one finished picture. The base picture and its marks are
 * painted onto a canvas big enough for both, the crop is cut out, and the look's decorations are
 * applied to the result. The order matters, since each step works on the previous one's output.
 */
#include "core/editor/render_picture.hpp"

#include <algorithm>

#include "core/base/num.hpp"
#include "core/editor/editor.hpp"
#include "core/editor/editor_render.hpp"
#include "core/raster/canvas.hpp"
#include "core/raster/effects.hpp"

namespace effects {
namespace {

// The marks painted over the base picture on the canvas that holds them all.
Image paint_layer(const EditDocument& doc, MeasureFn measure, Rect& area) {
    area = EditDocument::canvas_rect(doc, measure);
    // Negative sides become 0 before the cast, which would otherwise turn them into huge unsigned
    // sizes.
    Image layer = Image::create(static_cast<uint32_t>(std::max(area.w, 0)), static_cast<uint32_t>(std::max(area.h, 0)));
    const Rect all{0, 0, static_cast<int32_t>(layer.width), static_cast<int32_t>(layer.height)};
    Canvas canvas{.image = layer, .clip = all};
    // Moves the canvas corner to pixel (0, 0): with area.x = -20 everything is painted 20 pixels
    // further right.
    const float ox = -static_cast<float>(area.x), oy = -static_cast<float>(area.y);
    canvas.draw_image(doc.image, Transform{1, 0, 0, 1, ox, oy}, 1.0f);
    editor_render::paint_marks(canvas, &doc.image, doc.marks, 0, doc.marks.size(), {1, ox, oy}, all, std::nullopt);
    return layer;
}

}  // namespace

Image render_picture(const EditDocument& doc, MeasureFn measure, bool border) {
    Rect area;
    Image picture = paint_layer(doc, measure, area);
    if (doc.crop) {
        const Rect& c = *doc.crop;
        // The crop is in picture pixels, the layer starts at `area`: crop x 10 with area.x -20 is
        // layer column 30.
        picture = picture.crop({num::clamp_to<int32_t>(int64_t{c.x} - area.x), num::clamp_to<int32_t>(int64_t{c.y} - area.y),
                                c.w, c.h});
    }
    const PictureLook& look = doc.look;
    // The margin comes before the corners and torn edge, so those shape the enlarged picture.
    picture = add_margin(picture, look.margin, look.margin_color);
    round_corners(picture, look.corner_radius);
    tear_edge(picture, look.torn_edge);
    if (look.has_shadow) picture = add_shadow(picture);
    if (border) picture = add_border(picture);
    return picture;
}

Image render_picture(const EditorState& editor) {
    return render_picture(editor.doc, editor.measure_text, editor.border_on_copy);
}

}  // namespace effects
