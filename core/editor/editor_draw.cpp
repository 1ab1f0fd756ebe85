// Painting the editor window's canvas: backdrop, picture, marks, the overlay
// of the current gesture and the text caret; the controls follow on top.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "core/base/num.hpp"
#include "core/editor/editor.hpp"
#include "core/editor/editor_bar.hpp"
#include "core/editor/editor_view.hpp"
#include "core/raster/sample.hpp"
#include "core/raster/thread_scratch.hpp"
#include "core/raster/vector_isa.hpp"

namespace editor_view {
namespace {

uint32_t channel(Color c, int shift) { return (c >> shift) & 0xFF; }

// The weights are meant to add up to 255, which keeps each channel within a byte. White at 229
// with black at 26 gives 229 per channel. The inputs' own alpha is ignored and the result is
// opaque.
Color mix(Color a, uint32_t wa, Color b, uint32_t wb) {
    Color out = 0xFF000000u;
    for (int shift : {16, 8, 0}) out |= ((wa * channel(a, shift) + wb * channel(b, shift)) / 255) << shift;
    return out;
}

// The factor of one row or column: 1 within [lo, hi), the ramp entry for the
// distance outside (the nearest outside counts 0), 0 from n on.
float reach(int64_t v, int64_t lo, int64_t hi, std::span<const float> ramp) {
    // With lo = 10 and hi = 20, both 9 and 20 are at distance 0 and take the first ramp entry.
    if (v >= lo && v < hi) return 1.0f;
    const int64_t d = v < lo ? lo - 1 - v : v - hi;
    return d < static_cast<int64_t>(ramp.size()) ? ramp[size_t(d)] : 0.0f;
}

// Paints the canvas area; with `leave_content` the part of it under the
// content is left for the caller, who fills it.
void paint_backdrop(Image& frame, Rect area, Rect content, bool checker, float s, const Palette& palette,
                    bool leave_content) {
    const Rect whole{0, 0, num::clamp_to<int32_t>(int64_t{frame.width}), num::clamp_to<int32_t>(int64_t{frame.height})};
    const std::optional<Rect> target = intersect(area, whole);
    if (!target) return;
    // The shadow fades over n pixels. Each entry is taken at the middle of its pixel and squared,
    // so the fade starts just below one half and flattens out: for n = 32 the first is about 0.48
    // and the last about 0.0001.
    const int32_t n = std::max(2, num::units(32, s));
    std::vector<float> ramp(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        const float t = 1.0f - (static_cast<float>(i) + 0.5f) / static_cast<float>(n);
        ramp[size_t(i)] = t * t * 0.5f;
    }
    const int64_t cx0 = content.x, cy0 = content.y;
    const int64_t cx1 = cx0 + content.w, cy1 = cy0 + content.h;
    const float shadow_a = static_cast<float>(palette.shadow >> 24);
    // A pixel's shadow is its row factor times its column factor. The column factors are the same
    // for every row, so they are worked out once.
    std::vector<float> columns(static_cast<size_t>(target->w));
    for (int32_t i = 0; i < target->w; ++i) columns[size_t(i)] = reach(int64_t{target->x} + i, cx0, cx1, ramp);

    const int64_t cell = std::max(2, num::units(8, s));
    const Color cell_a = mix(palette.panel, 229, palette.text, 26);
    const Color cell_b = mix(palette.panel, 247, palette.text, 8);
    // The 256 blends of the shadow over the background, by alpha.
    std::array<Color, 256> blend{};
    // Entry 0 is the background itself, so places without shadow match the plain fills exactly.
    blend[0] = palette.background;
    for (uint32_t a = 1; a < 256; ++a) blend[a] = mix(palette.shadow, a, palette.background, 255 - a);

    // Rows within the content's rows only need the column factors; rows
    // beyond the shadow's reach are plain background.
    const auto alpha_of = [&](float rf, float cf) {
        return static_cast<uint32_t>(std::clamp(num::round_to<int32_t>(rf * cf * shadow_a), 0, 255));
    };
    std::vector<Color> inside_row(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) inside_row[i] = blend[alpha_of(1.0f, columns[i])];
    const int64_t tx0 = target->x, tx1 = tx0 + target->w;
    // The content's columns, cut to the target. Because in1 is not allowed below in0, the lengths
    // stay at zero or more even when the content lies wholly beside the target.
    const int64_t in0 = std::clamp(cx0, tx0, tx1), in1 = std::clamp(cx1, in0, tx1);
    for (int64_t y = target->y; y < int64_t{target->y} + target->h; ++y) {
        uint32_t* row = frame.pixels.data() + size_t(y) * frame.width;
        const float rf = reach(y, cy0, cy1, ramp);
        if (y >= cy0 && y < cy1) {
            // The shadow left and right of the content is the same in all these rows, so it is
            // copied from the prepared row.
            std::copy(inside_row.begin(), inside_row.begin() + (in0 - tx0), row + tx0);
            std::copy(inside_row.begin() + (in1 - tx0), inside_row.end(), row + in1);
            if (leave_content) continue;
            if (!checker) {
                raster::fill_pixels(row + in0, size_t(in1 - in0), palette.background);
                continue;
            }
            // Squares are counted from the content's corner, not the frame's, so the pattern moves
            // along with the content.
            const bool odd_row = ((y - cy0) / cell) & 1;
            for (int64_t x = in0; x < in1; ++x) row[x] = (((x - cx0) / cell) & 1) != odd_row ? cell_a : cell_b;
            continue;
        }
        // Beyond the ramp the product would be 0 for every column, so the row can be filled in one
        // go.
        if (rf == 0.0f) {
            raster::fill_pixels(row + tx0, size_t(tx1 - tx0), palette.background);
            continue;
        }
        // Over the content's columns the column factor is 1: one colour.
        for (int64_t x = tx0; x < in0; ++x) row[x] = blend[alpha_of(rf, columns[size_t(x - tx0)])];
        raster::fill_pixels(row + in0, size_t(in1 - in0), blend[alpha_of(rf, 1.0f)]);
        for (int64_t x = in1; x < tx1; ++x) row[x] = blend[alpha_of(rf, columns[size_t(x - tx0)])];
    }
}

// Fills the frame but the rectangle r, which lies inside it.
// Fills the frame outside r with the colour, except where `left` lies: the
// controls paint those places opaque once everything else is drawn, so
// filling them first would only be written over.
void fill_around(Image& frame, Rect r, Color colour, std::span<const Rect> left) {
    uint32_t* px = frame.pixels.data();
    const int64_t w = frame.width;
    // Fills one stretch of a row after cutting the bars out of it. A stretch from 0 to 100 with a
    // bar from 20 to 30 becomes 0 to 20 and 30 to 100.
    const auto fill = [&](int64_t y, int64_t x0, int64_t x1) {
        std::array<std::pair<int64_t, int64_t>, 8> pieces{};
        size_t n = 0;
        pieces[n++] = {x0, x1};
        for (const Rect& k : left) {
            if (y < k.y || y >= int64_t{k.y} + k.h) continue;
            const int64_t k0 = k.x, k1 = int64_t{k.x} + k.w;
            // m holds the count from before this bar, so the right-hand remainders it adds are not
            // tested against the same bar again. A piece whose start is covered shrinks to nothing
            // and is skipped when filling.
            for (size_t i = 0, m = n; i < m; ++i) {
                const auto [a, b] = pieces[i];
                if (k1 <= a || b <= k0) continue;
                pieces[i] = {a, std::max(a, k0)};
                if (k1 < b && n < pieces.size()) pieces[n++] = {k1, b};
            }
        }
        for (size_t i = 0; i < n; ++i)
            if (pieces[i].first < pieces[i].second)
                raster::fill_pixels(px + y * w + pieces[i].first, size_t(pieces[i].second - pieces[i].first), colour);
    };
    for (int64_t y = 0; y < int64_t{frame.height}; ++y) {
        // Rows above and below r are filled across the whole width, rows beside it in two
        // stretches.
        if (y < r.y || y >= int64_t{r.y} + r.h) {
            fill(y, 0, w);
        } else {
            fill(y, 0, r.x);
            fill(y, int64_t{r.x} + r.w, w);
        }
    }
}

// Everything the canvas's pixels under the content depend on before the marks
// go on: the picture, the view, where the content lies and what backdrop it
// is drawn over.
struct PictureKey {
    // A cached picture is reused only if every field matches. The shadow colour is not among them
    // because it affects pixels outside the content alone. A new input to the pixels under the
    // content has to be added here, or old pixels would be shown.
    uint64_t identity = 0;
    const uint32_t* address = nullptr;
    uint32_t width = 0, height = 0;
    uint64_t fingerprint = 0;
    // Comparing bits means that even the smallest change of zoom or offset causes a redraw.
    uint32_t zoom = 0, offset_x = 0, offset_y = 0;  // the floats' bits
    Rect content, shown;
    bool checker = false;
    int32_t cell = 0;
    Color background = 0, panel = 0, text = 0;
    raster::Isa isa = raster::Isa::Baseline;
    bool operator==(const PictureKey&) const = default;
};

// The last picture drawn into the view, as the frame held it before marks:
// a redraw with the same picture and view copies its rows back.
struct DrawnPicture {
    // Without a key there is nothing to reuse. The pixels are the rows of the key's `shown`
    // rectangle, packed without gaps.
    std::optional<PictureKey> key;
    std::vector<uint32_t> pixels;
};

using DrawnCache = raster::ThreadScratch<DrawnPicture>;

void draw_crop_overlay(Canvas& canvas, const EditorState& state, editor_render::View view, Rect visible,
                       const Palette& palette) {
    // Everything visible outside the crop is dimmed first, and the handles go on top so that they
    // keep their full colour.
    const Rect crop = editor_bar::to_view_rect(view, *state.doc.crop);
    editor_render::dim_outside(canvas.image, canvas.origin.x, canvas.origin.y, visible, std::span<const Rect>(&crop, 1));
    const auto points = rect_points(*state.doc.crop);
    draw_handles(canvas, points, view, state.scale, palette.accent);
}

void draw_cut_band(Canvas& canvas, const EditorState& state, const Gesture::Cut& cut, editor_render::View view,
                   const Palette& palette) {
    const Point p = cut.start, q = cut.current;
    const Image& pic = state.doc.image;
    const int32_t pw = num::clamp_to<int32_t>(int64_t{pic.width}), ph = num::clamp_to<int32_t>(int64_t{pic.height});
    Rect band;
    // The longer direction of the drag decides the band. From (10, 40) to (60, 50) the horizontal
    // way is longer, so the band covers x from 10 to 60 over the full height. Equal lengths count
    // as horizontal.
    if (std::fabs(q.x - p.x) >= std::fabs(q.y - p.y))
        band = {num::round_to<int32_t>(std::min(p.x, q.x)), 0, num::round_to<int32_t>(std::fabs(q.x - p.x)), ph};
    else
        band = {0, num::round_to<int32_t>(std::min(p.y, q.y)), pw, num::round_to<int32_t>(std::fabs(q.y - p.y))};
    const std::optional<Rect> inside = intersect(band, {0, 0, pw, ph});
    if (!inside) return;
    // The alert colour's own alpha is replaced by 0x66, about 40 percent, so the picture shows
    // through the band.
    canvas.fill_rect(editor_bar::to_view_rect(view, *inside), (palette.alert & 0x00FFFFFFu) | 0x66000000u);
}

void draw_selection(Canvas& canvas, const EditorState& state, size_t index, editor_render::View view,
                    const Palette& palette) {
    const float s = num::effective_scale(state.scale);
    const Rect r = editor_bar::to_view_rect(view, Mark::bounds(state.doc.marks[index], state.measure_text));
    const Path outline = Path::rect(static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.w),
                                    static_cast<float>(r.h));
    canvas.stroke_path(outline, palette.accent, BlendMode::Normal,
                       {{4.0f * s, 3.0f * s}, std::max(s, 1.0f), LineCap::Round, LineJoin::Round});
    // Dividing by the view's scale turns 6 scaled screen pixels into picture units: at s = 1 and a
    // zoom of 2 that is 3 units.
    const std::vector<Point> handles = handle_points(state, index, 6.0f * s / view.scale);
    draw_handles(canvas, handles, view, s, palette.accent);
}

}  // namespace

// Points are in picture space and are moved into the view here. The radius is not multiplied by
// the view's scale, so handles keep their size on screen at any zoom.
void draw_handles(Canvas& canvas, std::span<const Point> points, editor_render::View view, float scale, Color color) {
    const float r = 6.0f * scale;
    for (const Point& p : points) {
        const float x = p.x * view.scale + view.offset_x, y = p.y * view.scale + view.offset_y;
        canvas.fill_circle(0xFFFFFFFF, x, y, r);
        canvas.stroke_path(Path::ellipse(x, y, r, r), color, BlendMode::Normal,
                           {{}, 2.0f * scale, LineCap::Round, LineJoin::Round});
    }
}

void draw(const EditorState& state, Image& frame, const Palette& palette) {
    if (frame.width == 0 || frame.height == 0) return;
    const float s = num::effective_scale(state.scale);
    const Rect area = canvas_area(state);
    const bool crop_tool = state.tool == Tool::Crop;
    const editor_render::View view = canvas_view(state);
    const Rect content = content_screen_rect(state, view, crop_tool);
    // With the crop tool the whole canvas is shown, so that the crop can be widened again; with
    // other tools an existing crop limits the view.
    const Rect shown = state.doc.crop && !crop_tool ? *state.doc.crop
                                                    : EditDocument::canvas_rect(state.doc, state.measure_text);
    const Rect picture{0, 0, num::clamp_to<int32_t>(int64_t{state.doc.image.width}),
                       num::clamp_to<int32_t>(int64_t{state.doc.image.height})};
    const Rect whole{0, 0, num::clamp_to<int32_t>(int64_t{frame.width}), num::clamp_to<int32_t>(int64_t{frame.height})};
    // The checker pattern goes under the content whenever the shown part is not exactly the
    // picture, as after a crop or when a mark extends the canvas.
    const bool checker = shown != picture;

    // The backdrop paints all of the canvas area inside the frame, and the
    // controls their bars, when opaque.
    std::vector<Rect> bars;
    // Bars are left out of the fill only if the panel is fully opaque. A translucent panel would
    // let stale frame pixels show through.
    if (palette.panel >> 24 == 0xFF)
        bars = {layout_bar(state), editor_bar::layout_rows(state.window_w, state.window_h,
                                                           state.picked_color.has_value(), s)
                                       .whole};
    if (const std::optional<Rect> painted = intersect(area, whole))
        fill_around(frame, *painted, palette.background, bars);
    else
        raster::fill_pixels(frame.pixels.data(), frame.pixels.size(), palette.background);

    const std::optional<Rect> visible = intersect(content, area);
    // Where the picture can change the frame: the content inside the area and
    // the frame, every pixel of which the backdrop paints.
    const Rect held = visible ? intersect(*visible, whole).value_or(Rect{}) : Rect{};
    // Stays empty when no picture pixel can reach the frame; then nothing is reused or stored.
    std::optional<PictureKey> key;
    if (held.w > 0 && held.h > 0 && picture.w > 0 && picture.h > 0) {
        const Image& img = state.doc.image;
        key = PictureKey{img.identity.value(),
                         img.pixels.data(),
                         img.width,
                         img.height,
                         sample::fingerprint_picture(img),
                         std::bit_cast<uint32_t>(view.scale),
                         std::bit_cast<uint32_t>(view.offset_x),
                         std::bit_cast<uint32_t>(view.offset_y),
                         content,
                         held,
                         checker,
                         static_cast<int32_t>(std::max(2, num::units(8, s))),
                         palette.background,
                         palette.panel,
                         palette.text,
                         raster::current_isa()};
    }
    {
        auto cache = DrawnCache::borrow("editor picture cache");
        // Decided before the backdrop is painted, which has to know whether to leave the content
        // alone. The test of `key` matters because two empty keys compare equal.
        const bool reuse = key && cache->key == key;
        paint_backdrop(frame, area, content, checker, s, palette, reuse);
        const size_t w = size_t(held.w);
        const auto frame_row = [&](int32_t y) {
            return frame.pixels.data() + size_t(y) * frame.width + size_t(held.x);
        };
        // The backdrop has left exactly the `held` rectangle unpainted, and these rows fill it.
        // Each pixel takes 4 bytes.
        if (reuse) {
            for (int32_t y = 0; y < held.h; ++y)
                std::memcpy(frame_row(held.y + y), cache->pixels.data() + size_t(y) * w, w * 4);
        } else {
            if (visible) {
                Canvas canvas{frame, Transform::identity(), {0, 0}, *visible};
                const Transform to_view{view.scale, 0.0f, 0.0f, view.scale, view.offset_x, view.offset_y};
                canvas.draw_image(state.doc.image, to_view, 1.0f);
            }
            // Stored before any mark is painted, so a changed or moved mark does not make the
            // cached rows useless. With an empty key the old pixels are dropped too.
            cache->key = key;
            cache->pixels.clear();
            if (key) {
                cache->pixels.resize(w * size_t(held.h));
                for (int32_t y = 0; y < held.h; ++y)
                    std::memcpy(cache->pixels.data() + size_t(y) * w, frame_row(held.y + y), w * 4);
            }
        }
    }
    if (visible) {
        Canvas canvas{frame, Transform::identity(), {0, 0}, *visible};
        // Marks are painted on every draw, over either the copied or the freshly drawn picture,
        // and are clipped to the visible content.
        editor_render::paint_marks(canvas, &state.doc.image, state.doc.marks, 0, state.doc.marks.size(), view,
                                   *visible, state.text_edit);
    }

    Canvas canvas{frame, Transform::identity(), {0, 0}, std::nullopt};
    // At most one overlay is drawn: the crop frame, then the cut band, then the selection. While a
    // text is edited its selection frame is left out and the caret below marks the place.
    const Gesture::Cut* cut = state.gesture ? state.gesture->as<Gesture::Cut>() : nullptr;
    if (crop_tool && state.doc.crop) {
        draw_crop_overlay(canvas, state, view, visible.value_or(Rect{}), palette);
    } else if (cut) {
        draw_cut_band(canvas, state, *cut, view, palette);
    } else if (state.selection && !state.text_edit && *state.selection < state.doc.marks.size()) {
        draw_selection(canvas, state, *state.selection, view, palette);
    }
    if (const std::optional<Rect> caret = editor::text_caret_rect(state))
        canvas.fill_rect(editor_bar::to_view_rect(view, *caret), palette.accent);

    // Has to come last, since it covers the bar areas that fill_around skipped and whatever the
    // canvas has painted beneath the controls.
    draw_controls(canvas, state, palette);
}

}  // namespace editor_view
