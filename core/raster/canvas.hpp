// A drawing target over an Image: the transform applied to path coordinates,
// where the image sits in canvas coordinates, and an optional clip. Drawing
// never fails: empty, non-finite or off-canvas input draws nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/base/geom.hpp"
#include "core/codec/img.hpp"
#include "core/raster/cover.hpp"
#include "core/raster/path.hpp"
#include "core/raster/stroke.hpp"

enum class FontId : uint8_t;
using Icon = uint8_t;

struct Canvas {
    struct Origin {
        int32_t x = 0;
        int32_t y = 0;
    };

    Image& image;
    // Applied to path coordinates by the path-based operations; fill_rect
    // ignores it.
    Transform transform{};
    // The canvas position of the image's pixel (0, 0): canvas point (X, Y)
    // lands on image pixel (X − origin.x, Y − origin.y).
    Origin origin{};
    // In canvas coordinates.
    std::optional<Rect> clip{};

    // The part of the canvas that drawing may change: the image placed at the
    // origin, cut by the clip. Empty when less than one pixel wide or high.
    std::optional<ClipBox> visible_area() const;

    // Fills a rectangle given in canvas pixels: an opaque colour is stored,
    // any other blended at full coverage.
    void fill_rect(const Rect& rect, Color color);
    void fill_round_rect(const Rect& rect, Color color, float radius);
    void fill_circle(Color color, float cx, float cy, float r);
    // Fills flattened polylines (canvas pixels) by exact area coverage.
    void fill_polylines(std::span<const Polyline> polylines, Color color, BlendMode mode);
    // Strokes the path through the canvas transform; the width scales with it.
    void stroke_path(std::span<const PathCmd> path, Color color, BlendMode mode, const StrokeStyle& style);

    // Draws a built-in icon with its top-left corner at (x, y), its 24-unit
    // grid scaled to `size` pixels; strokes first, fills on top.
    void draw_icon(Icon icon, Color color, float x, float y, float size);
    // Draws text in an embedded font, vertically centred on y. Only the
    // transform's translation applies. Returns the pen's advance.
    float draw_text(std::string_view text, FontId font, Color color, float x, float y, float size);

    // Blurs the pixels of rect (canvas pixels, cut to the visible area) in
    // place: three box blurs per axis, about a Gaussian reaching 3·⌈radius/2⌉.
    void blur_rect(const Rect& rect, uint32_t radius);
    // Blends the soft shadow of a rounded rectangle (canvas pixels) under
    // what is drawn next; the colour's alpha sets its strength. The blurred
    // masks of recent shadows are kept per thread. Pixels inside `covered`,
    // which the caller paints over opaquely next, are left as they are.
    void draw_shadow(const Rect& rect, uint32_t blur, Color color, float radius,
                     std::optional<Rect> covered = std::nullopt);
    // Draws a picture so that its pixel-edge point (u, v) lands on canvas point
    // transform·(u, v) mapped by the canvas transform, bilinearly sampled with
    // anti-aliased edges; strongly reduced pictures are sampled from cached
    // halved copies. The opacity is capped at 1.
    void draw_image(const Image& picture, const Transform& transform, float opacity);

    // What `fill_span` writes into: the pixels of one image placed at (ox, oy)
    // in canvas coordinates, the colour and mode, and whether fully covered
    // pixels may take an opaque colour by a plain store.
    struct SpanTarget {
        Image* image = nullptr;
        int32_t ox = 0;
        int32_t oy = 0;
        Color color = 0;
        BlendMode mode = BlendMode::Normal;
        bool direct_store = false;

        static SpanTarget make(Image& image, int32_t ox, int32_t oy, Color color, BlendMode mode);
    };
    // The span callback of ordinary fills; its context is a SpanTarget.
    static void fill_span(void* context, int32_t y, int32_t x, std::span<const float> coverage);
};
