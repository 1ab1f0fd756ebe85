/*
 * Paints the video editor window into an image. draw_video_editor gets the rectangles from
 * ui::video_bar::layout and hands them to the helpers for preview, time bar, hint line and
 * buttons, then lays the saving display and the join picker over them. Marks, crops and overlays
 * are stored in frame pixels and times in milliseconds, and the helpers convert both to canvas
 * pixels as they paint. Painting also updates the session: the composed preview image is cached
 * there and rebuilt when its inputs change.
 */
#include "core/ui/video_draw.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/base/num.hpp"
#include "core/editor/editor_render.hpp"
#include "core/library/lib_thumbs.hpp"
#include "core/raster/canvas.hpp"
#include "core/raster/font.hpp"
#include "core/ui/video_view.hpp"
#include "core/widgets/widgets.hpp"

namespace ui::video_draw {

namespace {

constexpr Color crop_shade = 0x96000000u;
constexpr Color arrow_red = 0xFFFF3B30u;

// The alpha is the top byte of the colour, so it replaces whatever alpha c had.
Color with_alpha(Color c, uint32_t alpha) { return (c & 0x00FFFFFFu) | (alpha << 24); }

void stroke_rect(Canvas& canvas, float x, float y, float w, float h, float width, Color color) {
    // Callers subtract the line width from the box, so a tiny box can arrive with a negative size.
    // The negated test also turns away NaN.
    if (!(w > 0.0f) || !(h > 0.0f)) return;
    const Path path = Path::rect(x, y, w, h);
    StrokeStyle style;
    style.width = width;
    canvas.stroke_path(path, color, BlendMode::Normal, style);
}

// The preview transform: the frame fitted into P, centred.
struct Placement {
    // Canvas pixels per frame pixel. A frame point maps to x * k + ox and y * k + oy.
    float k = 1.0f;
    float ox = 0.0f;
    float oy = 0.0f;
    // Size of the fitted frame on the canvas, cut to whole pixels.
    int32_t w = 0;
    int32_t h = 0;
};

// The smaller of the two ratios wins, so the whole frame fits and keeps its shape. A frame of 1920
// by 1080 in an area of 960 by 600 gets k = 0.5, a size of 960 by 540 and 30 pixels of space
// above. Zero frame sizes count as 1 to avoid dividing by zero, and the floor of 0.001 keeps k
// positive.
Placement place_frame(Rect p, uint32_t fw, uint32_t fh) {
    const float W = static_cast<float>(std::max<uint32_t>(fw, 1)), H = static_cast<float>(std::max<uint32_t>(fh, 1));
    const float k = std::max(std::min(static_cast<float>(p.w) / W, static_cast<float>(p.h) / H), 0.001f);
    const auto w = num::saturate<int32_t>(std::trunc(W * k)), h = num::saturate<int32_t>(std::trunc(H * k));
    return {k, static_cast<float>(p.x + (p.w - w) / 2), static_cast<float>(p.y + (p.h - h) / 2), w, h};
}

// Returns the picture with the edits painted in, or null when the session has no picture. The
// pointer leads into s.preview, so it must not be kept past the next call, which may replace or
// reset that cache.
const Image* refreshed_preview(VideoSession& s) {
    if (!s.picture) {
        s.preview.reset();
        return nullptr;
    }
    const std::optional<size_t> selected = s.selected_mark();
    // The cached image depends on the edit, the playhead, the source picture and the selected
    // mark, so one difference in them forces a rebuild. An input added to the drawing below has to
    // be stored and compared here as well, or the preview goes stale.
    if (s.preview && VideoEdit::eq(s.preview->edit, s.edit) && s.preview->time_ms == s.playhead_ms &&
        s.preview->picture_key == s.picture_key && s.preview->selected == selected.has_value() &&
        s.preview->selected_index == selected.value_or(0))
        return &s.preview->image;
    // Edits are painted into a copy, so the session's picture stays as the source for the next
    // rebuild.
    Image image = *s.picture;
    // The blur comes first, so overlays and marks lying on a blurred box stay sharp.
    for (const Rect& r : s.edit.blur_boxes) video_edit::blur_region(image, r);
    for (const ImageOverlay& o : s.edit.overlays) video_edit::blit_overlay(image, *o.image, o.rect);
    video_edit::render_marks_at(s.edit.marks, image, s.playhead_ms, selected.has_value(), selected.value_or(0));
    s.preview = VideoPreview{selected.has_value(), selected.value_or(0), VideoEdit::clone(s.edit), s.playhead_ms,
                             s.picture_key, std::move(image)};
    return &s.preview->image;
}

void draw_preview(Canvas& canvas, VideoSession& s, const VideoBarLayout& layout, float sc, const Palette& palette) {
    const Rect P = layout.frame_area;
    const Image* picture = refreshed_preview(s);
    // Without a picture or with no room for one, a panel with an icon takes its place. The return
    // also skips the outlines below, which need a placed frame.
    if (picture == nullptr || P.w <= 0 || P.h <= 0) {
        canvas.fill_round_rect(P, palette.panel, 12.0f * sc);
        const float size = 64.0f * sc;
        canvas.draw_icon(31, palette.text_dim, static_cast<float>(P.x) + (static_cast<float>(P.w) - size) / 2.0f,
                         static_cast<float>(P.y) + (static_cast<float>(P.h) - size) / 2.0f, size);
        return;
    }
    const VideoEdit& e = s.edit;
    const uint32_t fw = std::max<uint32_t>(picture->width, 1), fh = std::max<uint32_t>(picture->height, 1);
    const Placement pl = place_frame(P, fw, fh);
    const auto map_x = [&](float x) { return x * pl.k + pl.ox; };
    const auto map_y = [&](float y) { return y * pl.k + pl.oy; };
    Transform t;
    t.a = pl.k;
    t.d = pl.k;
    t.tx = pl.ox;
    t.ty = pl.oy;
    canvas.draw_image(*picture, t, 1.0f);

    if (e.crop) {
        const Rect c = *e.crop;
        // The four edges are rounded one by one, not as a position and a size, so the shades and
        // the outline below share the same pixels and leave no seam.
        const int32_t x0 = num::saturate<int32_t>(std::round(map_x(static_cast<float>(c.x))));
        const int32_t y0 = num::saturate<int32_t>(std::round(map_y(static_cast<float>(c.y))));
        const int32_t x1 = num::saturate<int32_t>(std::round(map_x(static_cast<float>(c.x + c.w))));
        const int32_t y1 = num::saturate<int32_t>(std::round(map_y(static_cast<float>(c.y + c.h))));
        const int32_t fx = static_cast<int32_t>(pl.ox), fy = static_cast<int32_t>(pl.oy);
        // The upper and lower bands span the full frame, and the side bands only fill the height
        // between them. The shade is translucent, so an overlap would show as a darker patch.
        canvas.fill_rect({fx, fy, pl.w, y0 - fy}, crop_shade);
        canvas.fill_rect({fx, y1, pl.w, fy + pl.h - y1}, crop_shade);
        canvas.fill_rect({fx, y0, x0 - fx, y1 - y0}, crop_shade);
        canvas.fill_rect({x1, y0, fx + pl.w - x1, y1 - y0}, crop_shade);
        // The line is 2 * sc wide and its path is moved in by sc, which keeps it inside the crop.
        stroke_rect(canvas, static_cast<float>(x0) + sc, static_cast<float>(y0) + sc,
                    static_cast<float>(x1 - x0) - 2 * sc, static_cast<float>(y1 - y0) - 2 * sc, 2 * sc,
                    palette.accent);
    }
    // Overlay outlines and their corner discs show only while no tool is active.
    if (s.tool == video_tool::none) {
        for (const ImageOverlay& o : e.overlays) {
            const float x = map_x(static_cast<float>(o.rect.x)), y = map_y(static_cast<float>(o.rect.y));
            const float w = static_cast<float>(o.rect.w) * pl.k, h = static_cast<float>(o.rect.h) * pl.k;
            stroke_rect(canvas, x + sc / 2, y + sc / 2, w - sc, h - sc, sc, palette.accent);
            canvas.fill_circle(palette.accent, x + w, y + h, 7.0f * sc);
        }
    }
    if (const auto selected = s.selected_mark()) {
        const TimedMark& m = e.marks[*selected];
        // The mark's end time is exclusive: at a playhead of exactly end_ms the outline is gone.
        if (m.start_ms <= s.playhead_ms && s.playhead_ms < m.end_ms) {
            const Rect b = Mark::bounds(m.mark, editor_render::measure_text);
            stroke_rect(canvas, map_x(static_cast<float>(b.x)) + sc / 2, map_y(static_cast<float>(b.y)) + sc / 2,
                        static_cast<float>(b.w) * pl.k - sc, static_cast<float>(b.h) * pl.k - sc, sc,
                        palette.accent);
        }
    }
    // text_edit is an index into the marks, so it is checked against their current number before
    // use.
    if (s.text_edit && *s.text_edit < e.marks.size()) {
        if (const auto* text = e.marks[*s.text_edit].mark.as<Mark::Text>()) {
            // The caret stands after the last line, so only the text behind the last line break is
            // measured. For "ab\ncd" that is "cd", and the line count is 2.
            const size_t nl = text->text.rfind('\n');
            const std::string_view last =
                nl == std::string::npos ? std::string_view(text->text) : std::string_view(text->text).substr(nl + 1);
            const auto lines = static_cast<float>(std::count(text->text.begin(), text->text.end(), '\n') + 1);
            const float cx = std::trunc(text->x + font::embedded_font(FontId::Bold).text_width(last, text->size));
            // Lines are 1.25 times the text size apart: at size 40 the caret of a second line sits
            // 50 frame pixels below the text's y.
            const float cy = std::trunc(text->y + (lines - 1) * text->size * 1.25f);
            // At least one frame pixel wide, then scaled and rounded up so that it does not vanish
            // in a small preview. Size 40 gives 3 frame pixels, which at k = 0.5 become 2 on the
            // canvas.
            const float w = std::ceil(std::trunc(std::max(text->size / 12.0f, 1.0f)) * pl.k);
            const float h = std::ceil(std::trunc(text->size * 1.25f) * pl.k);
            canvas.fill_rect({num::saturate<int32_t>(std::trunc(map_x(cx))), num::saturate<int32_t>(std::trunc(map_y(cy))),
                              num::saturate<int32_t>(w), num::saturate<int32_t>(h)},
                             0xFFFFFFFFu);
        }
    }
    if (s.drag.mode == video_drag::draw_box) {
        // In this drag mode v1 and v2 hold the start point in frame pixels. The cut drag in the
        // time bar uses v1 for a time instead, so the mode has to be checked before either is
        // read.
        const float x0 = static_cast<float>(s.drag.v1), y0 = static_cast<float>(static_cast<uint32_t>(s.drag.v2));
        // The pointer is brought into frame pixels like the start point, and both go back through
        // the same mapping, so the shape lines up with the picture.
        const auto [px, py] = ui::video_view::to_frame_point(e.width, e.height, P, s.pointer.x, s.pointer.y);
        if (s.tool == video_tool::arrow) {
            // The width follows the frame's height, with a floor of 3 frame pixels. A frame 1080
            // high gives 7.2, drawn as 3.6 at k = 0.5.
            const float width = std::max(static_cast<float>(fh) / 150.0f, 3.0f) * pl.k;
            editor_render::arrow_shape(canvas, arrow_red, map_x(x0), map_y(y0), map_x(static_cast<float>(px)),
                                       map_y(static_cast<float>(py)), width);
        } else {
            // The smaller coordinate and the absolute distance let the box be dragged in any
            // direction from its start.
            const float x = map_x(std::min(x0, static_cast<float>(px))), y = map_y(std::min(y0, static_cast<float>(py)));
            const float w = std::fabs(static_cast<float>(px) - x0) * pl.k, h = std::fabs(static_cast<float>(py) - y0) * pl.k;
            stroke_rect(canvas, x + sc, y + sc, w - 2 * sc, h - 2 * sc, 2 * sc,
                        s.tool == video_tool::crop ? palette.accent : palette.alert);
        }
    }
}

void draw_time_bar(Canvas& canvas, const VideoSession& s, const VideoBarLayout& layout, float sc,
                   const Palette& palette) {
    const Rect B = layout.track;
    const VideoEdit& e = s.edit;
    // A duration of zero counts as 1, since x_of divides by it.
    const double D = std::max<uint32_t>(e.duration_ms, 1);
    // Places a time on the track. With a duration of 120000 and a track 1000 wide starting at 48,
    // 30000 lands at 298.
    const auto x_of = [&](uint32_t t) { return B.x + num::round_to<int32_t>(static_cast<double>(t) * B.w / D); };
    const float radius = static_cast<float>(B.h) / 2.0f;
    const auto span = [&](int32_t a, int32_t b, Color color, float r) {
        // A very short range still gets 2 pixels, so it stays visible.
        canvas.fill_round_rect({a, B.y, std::max(b - a, 2), B.h}, color, r);
    };
    canvas.fill_round_rect(B, palette.border, radius);
    span(x_of(e.trim_start), x_of(e.trim_end), palette.accent, radius);
    for (const TimeRange& c : e.cuts) {
        // Cuts are limited to the trimmed range. The inner max keeps the upper bound from falling
        // below the lower one, which std::clamp does not allow.
        const uint32_t a = std::clamp(c.start, e.trim_start, std::max(e.trim_start, e.trim_end));
        const uint32_t b = std::clamp(c.end, e.trim_start, std::max(e.trim_start, e.trim_end));
        // A cut wholly in a trimmed-off end collapses to nothing: with trim_start at 8000, a cut
        // from 0 to 5000 becomes 8000 to 8000 and is skipped.
        if (b > a) span(x_of(a), x_of(b), palette.alert, 0.0f);
    }
    if (s.drag.mode == video_drag::cut_range) {
        // Here v1 is the time at which the drag began. Sorting the two times lets the user drag
        // leftwards too.
        const uint32_t now = ui::video_view::time_at(e, layout, s.pointer.x);
        const uint32_t a = std::min(now, s.drag.v1), b = std::max(now, s.drag.v1);
        span(x_of(a), x_of(b), with_alpha(palette.alert, 0xA0), 0.0f);
    }
    if (const auto selected = s.selected_mark()) {
        const TimedMark& m = e.marks[*selected];
        // The selected mark's range is drawn in the narrow space between the hint line and the
        // track. At scale 1 that runs from 16 to 4 pixels above the track, and the band fills its
        // middle third.
        const int32_t hint = layout.track.y - num::units(48, sc) + num::units(28, sc);
        const int32_t top = hint + num::units(4, sc), bottom = B.y - num::units(4, sc);
        const int32_t band = std::max((bottom - top) / 3, 1);
        const int32_t a = x_of(m.start_ms), b = x_of(m.end_ms);
        canvas.fill_round_rect({a, top + band, std::max(b - a, 1), band}, with_alpha(palette.accent, 0x96), 1.0f);
        const int32_t hw = num::units(8, sc);
        // A grip at each end of the range, as high as the whole space and centred on its time.
        for (const int32_t x : {a, b})
            canvas.fill_round_rect({x - num::units(4, sc), top, hw, bottom - top}, palette.accent, 3.0f * sc);
    }
    const int32_t hw = num::units(20, sc), hh = num::units(48, sc);
    const int32_t mid = B.y + B.h / 2;
    // The trim handles come after the coloured ranges so that these cannot cover them.
    for (const uint32_t t : {e.trim_start, e.trim_end}) {
        const int32_t x = x_of(t);
        canvas.fill_round_rect({x - hw / 2, mid - hh / 2, hw, hh}, palette.accent, 6.0f * sc);
        const int32_t lh = num::units(16, sc);
        canvas.fill_rect({x - 1, mid - lh / 2, 2, lh}, 0xFFFFFFFFu);
    }
    // The playhead is at least 3 pixels wide and reaches 14 units past the track on both sides. It
    // is painted last, so it stays visible over a trim handle at the same time.
    const int32_t pw = std::max(3, std::max(2, num::units(3, sc)));
    const int32_t ph = num::units(28, sc) + B.h;
    canvas.fill_round_rect({x_of(s.playhead_ms) - num::units(1.5f, sc), B.y - num::units(14, sc), pw, ph},
                           palette.text, 1.5f * sc);
}

void draw_hint(Canvas& canvas, const VideoSession& s, const VideoBarLayout& layout, int32_t width, float sc,
               const Palette& palette) {
    // Indexed by the tool number, so the order must follow the numbers 1 to 5; the empty first
    // entry stands for no tool.
    static constexpr std::string_view hints[] = {
        "", "Drag on the bar over the part to remove", "Drag over the part to keep", "Drag over the part to hide",
        "Click where the words go, then type", "Drag from the start to the tip",
    };
    const float y = static_cast<float>(layout.track.y - num::units(48, sc) + num::units(28, sc) - num::units(14, sc));
    const float size = 15.0f * sc;
    std::string text;
    FontId face = FontId::Regular;
    // The range test also guards the array access. With other tool values the line shows the time
    // instead.
    if (s.tool >= 1 && s.tool <= 5) {
        text = hints[s.tool];
        face = FontId::Bold;
    } else {
        // The time shown is the position in the finished video, not in the source. Where the
        // playhead has no such position, it reads 0:00.0.
        const uint32_t at = VideoEdit::output_time(s.edit, s.playhead_ms).value_or(0);
        text = fmt::format("{} / {}", time_text(at), time_text(VideoEdit::kept_ms(s.edit)));
    }
    const float w = font::embedded_font(face).text_width(text, size);
    canvas.draw_text(text, face, palette.text_secondary, static_cast<float>(width) / 2.0f - w / 2.0f, y, size);
}

void draw_buttons(Canvas& canvas, const VideoSession& s, const VideoBarLayout& layout, float sc,
                  const Palette& palette) {
    // Runs parallel to ui::video_bar::labels and the layout's buttons, so the three must change
    // together.
    static constexpr Icon icons[] = {31, 38, 15, 12, 10, 4, 16, 18, 32, 20, 26, 52, 57};
    for (size_t i = 0; i < layout.buttons.size(); ++i) {
        ButtonState state;
        // Hover numbers follow the button indices 0 to 12; 13 is Done and 14 is the size button.
        state.hover = s.hover == i;
        Icon icon = icons[i];
        std::string_view label = ui::video_bar::labels[i];
        if (i == 0 && s.playing) {
            icon = 22;
            label = "Pause";
        }
        // Buttons 1 to 5 share their numbers with the tools, so the index itself tells which one
        // is active. Moving one of these buttons would break that link and the hints above.
        if (i >= 1 && i <= 5) state.selected = s.tool == i;
        if (i == 6) state.disabled = s.undo.empty();
        widgets::draw_tile_button(canvas, layout.buttons[i], icon, label, state, sc, palette);
    }
    ButtonState done;
    done.primary = true;
    done.hover = s.hover == 13;
    widgets::draw_pill_button(canvas, layout.done_button, 30, "Done", done, sc, palette);
    // A GIF gets neither the size button nor its row, so drawing ends here.
    if (s.is_gif()) return;
    static constexpr std::string_view names[] = {"Original", "1080p", "720p", "Small"};
    ButtonState size;
    size.hover = s.hover == 14;
    // out_height is used as an index into the names, not as a number of pixels; values above 3
    // show as "Small".
    widgets::draw_pill_button(canvas, layout.size_button, 37,
                              fmt::format("Size: {}", names[std::min<uint8_t>(s.out_height, 3)]), size, sc, palette);
    if (!s.size_row_open) return;
    for (size_t i = 0; i < layout.sizes.size(); ++i) {
        ButtonState item;
        item.primary = s.out_height == i;
        widgets::draw_pill_button(canvas, layout.sizes[i], item.primary ? 30 : 2, names[i], item, sc, palette);
    }
}

// Lays a dim colour over the content and draws a progress bar three fifths as wide in its middle,
// with the word above it.
void draw_saving(Canvas& canvas, const VideoSession& s, Rect content, float sc, const Palette& palette) {
    canvas.fill_rect(content, palette.dim);
    const int32_t bw = std::max(1, 3 * content.w / 5), bh = num::units(16, sc);
    const int32_t bx = content.x + (content.w - bw) / 2, by = content.y + (content.h - bh) / 2;
    const float size = 15.0f * sc;
    const float tw = font::embedded_font(FontId::Bold).text_width("Saving", size);
    canvas.draw_text("Saving", FontId::Bold, palette.text, static_cast<float>(content.x + content.w / 2) - tw / 2.0f,
                     static_cast<float>(by + bh / 2 - num::units(28, sc)), size);
    const float radius = static_cast<float>(bh) / 2.0f;
    canvas.fill_round_rect({bx, by, bw, bh}, palette.border, radius);
    // The fill is never shorter than the bar is high, so its round ends keep their shape. At scale
    // 1, a bar 600 wide at half progress is filled for 300 pixels, while at 0.01 the 6 pixels are
    // raised to 16.
    const int32_t fill = std::max(bh, num::saturate<int32_t>(std::trunc(std::clamp(s.progress, 0.0f, 1.0f) * bw)));
    canvas.fill_round_rect({bx, by, fill, bh}, palette.accent, radius);
}

// Covers the content with the background colour and draws the candidates as a grid. The picker is
// not const because its thumbs are handed to load_thumbnail.
void draw_picker(Canvas& canvas, video_clips::JoinPick& picker, const Library& library, Rect content, float sc,
                 const Palette& palette) {
    const TileGrid grid = TileGrid::layout(content, picker.candidates.size(), sc);
    canvas.fill_rect(content, palette.background);
    const float title = 21.0f * sc;
    const float tw = font::embedded_font(FontId::Bold).text_width("Pick the video to add", title);
    canvas.draw_text("Pick the video to add", FontId::Bold, palette.text,
                     static_cast<float>(grid.header.x) + (static_cast<float>(grid.header.w) - tw) / 2.0f,
                     static_cast<float>(grid.header.y) + static_cast<float>(grid.header.h) / 2.0f, title);
    const size_t shown = std::min(grid.tiles.size(), picker.candidates.size());
    // The first tile's size is the limit for every thumbnail request, and an empty grid falls back
    // to 1.
    const uint32_t max_w = grid.tiles.empty() ? 1 : static_cast<uint32_t>(std::max(grid.tiles[0].w, 1));
    const uint32_t max_h = grid.tiles.empty() ? 1 : static_cast<uint32_t>(std::max(grid.tiles[0].h, 1));
    for (size_t i = 0; i < shown; ++i) {
        const Rect r = grid.tiles[i];
        // A larger rectangle goes under the tile, and the tile painted over it leaves a ring 4
        // units wide.
        if (i == picker.preselected) {
            const int32_t g = num::units(4, sc);
            canvas.fill_round_rect({r.x - g, r.y - g, r.w + 2 * g, r.h + 2 * g}, palette.accent, 16.0f * sc);
        }
        canvas.fill_round_rect(r, picker.hover == i ? palette.control_hover : palette.control, 12.0f * sc);
        const std::optional<Image> thumb =
            library::load_thumbnail(picker.thumbs, library, picker.candidates[i].id, max_w, max_h);
        // Without a usable thumbnail the tile stays plain but still gets its duration.
        if (thumb && thumb->width > 0 && thumb->height > 0) {
            const int32_t inset = num::units(4, sc);
            const float aw = static_cast<float>(r.w - 2 * inset), ah = static_cast<float>(r.h - 2 * inset);
            // The cap of 1 means that a small thumbnail is centred at its own size and not
            // enlarged.
            const float k = std::min({aw / static_cast<float>(thumb->width), ah / static_cast<float>(thumb->height), 1.0f});
            Transform t;
            t.a = k;
            t.d = k;
            t.tx = static_cast<float>(r.x + inset) + (aw - static_cast<float>(thumb->width) * k) / 2.0f;
            t.ty = static_cast<float>(r.y + inset) + (ah - static_cast<float>(thumb->height) * k) / 2.0f;
            canvas.draw_image(*thumb, t, 1.0f);
        }
        const uint32_t d = picker.candidates[i].duration_ms;
        // Part seconds are dropped: 125900 ms reads 2:05.
        const std::string pill = fmt::format("{}:{:02}", d / 60000, d / 1000 % 60);
        const float size = 15.0f * sc;
        const int32_t pw = num::ceil_to<int32_t>(font::embedded_font(FontId::Bold).text_width(pill, size)) + num::units(16, sc);
        const int32_t ph = num::units(28, sc);
        // The 36 units are the pill's 28 plus a margin of 8, the same margin as on the right.
        const Rect p{r.x + r.w - num::units(8, sc) - pw, r.y + r.h - num::units(36, sc), pw, ph};
        canvas.fill_round_rect(p, palette.dim, static_cast<float>(ph) / 2.0f);
        canvas.draw_text(pill, FontId::Bold, 0xFFFFFFFFu, static_cast<float>(p.x + num::units(8, sc)),
                         static_cast<float>(p.y) + static_cast<float>(ph) / 2.0f, size);
    }
    ButtonState cancel;
    cancel.hover = picker.hover == video_clips::JoinPick::cancel;
    widgets::draw_pill_button(canvas, grid.footer, 24, "Cancel", cancel, sc, palette);
}

}  // namespace

// Minutes do not roll over into hours, and tenths are cut, not rounded: 83456 gives 1:23.4 and
// 3600000 gives 60:00.0.
std::string time_text(uint32_t ms) { return fmt::format("{}:{:02}.{}", ms / 60000, ms / 1000 % 60, ms / 100 % 10); }

void draw_video_editor(Image& frame, VideoSession& session, video_clips::JoinPick* picker, const Library& library,
                       float scale, const Palette& palette) {
    const float sc = num::effective_scale(scale);
    Canvas canvas{.image = frame};
    canvas.fill_rect({0, 0, static_cast<int32_t>(frame.width), static_cast<int32_t>(frame.height)},
                     palette.background);
    const int32_t top = num::units(40, sc);
    // The unsigned image size is capped before the cast, which would otherwise turn a huge value
    // negative.
    const auto W = static_cast<int32_t>(std::min<uint32_t>(frame.width, INT32_MAX));
    // The content starts 40 units down, and the height stops at zero when the window is lower than
    // that. Layout, saving display and picker all work inside this rectangle.
    const Rect content{0, top, W, std::max(static_cast<int32_t>(std::min<uint32_t>(frame.height, INT32_MAX)) - top, 0)};
    const VideoBarLayout layout = ui::video_bar::layout(content, sc);
    draw_preview(canvas, session, layout, sc, palette);
    draw_time_bar(canvas, session, layout, sc, palette);
    draw_hint(canvas, session, layout, W, sc, palette);
    draw_buttons(canvas, session, layout, sc, palette);
    if (session.saving != 0) draw_saving(canvas, session, content, sc, palette);
    if (picker != nullptr) draw_picker(canvas, *picker, library, content, sc, palette);
}

}  // namespace ui::video_draw
