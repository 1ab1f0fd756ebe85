// Text drawing: glyph masks rasterised once per size and quarter-pixel offset,
// kept in a per-font cache, and laid down pixel by pixel.
#include <algorithm>
#include <cmath>

#include "core/base/num.hpp"
#include "core/raster/canvas.hpp"
#include "core/raster/font.hpp"

namespace font {
namespace {

// Text goes from a canvas position to blended pixels in three stages. Canvas::draw_text works out
// the visible box and the baseline, then Font::draw_text walks the characters with a fractional
// pen and snaps each glyph to a quarter pixel. glyph_mask supplies the coverage for that size,
// glyph and quarter, calling build_glyph_mask only on a miss. The cache is the one state shared
// between threads, guarded by its mutex; finished masks are read without the lock because they no
// longer change.
struct MaskTarget {
    GlyphMask* mask;
};

// Receives runs of coverage in pen-relative pixels and writes them into the mask as bytes. Runs
// overwrite rather than add, and a coverage of 0.5 becomes 128.
void store_coverage(void* context, int32_t y, int32_t x, std::span<const float> coverage) {
    GlyphMask& m = *static_cast<MaskTarget*>(context)->mask;
    const int64_t row = int64_t{y} - m.top;
    const int64_t col = int64_t{x} - m.left;
    if (row < 0 || row >= static_cast<int64_t>(m.height) || col < 0) return;
    // A run starting at or past the right edge gives n = 0; one crossing it is cut to the columns
    // that remain.
    const size_t n = std::min(coverage.size(), m.width - std::min(m.width, static_cast<size_t>(col)));
    uint8_t* out = m.coverage.data() + static_cast<size_t>(row) * m.width + static_cast<size_t>(col);
    for (size_t i = 0; i < n; ++i) {
        out[i] = static_cast<uint8_t>(std::min(255.0f, std::max(0.0f, coverage[i] * 255.0f + 0.5f)));
    }
}

}  // namespace

GlyphMask Font::build_glyph_mask(const GlyphKey& key) const {
    const float qsize = static_cast<float>(key.size64) / 64.0f;
    const float a = qsize / units_per_em;
    Path path;
    // The negative vertical scale turns the font's upward y axis into the image's downward one.
    // The quarter moves the outline right by 0, 0.25, 0.5 or 0.75 pixel before it is rasterised.
    glyph_outline(key.glyph, Transform{a, 0.0f, 0.0f, -a, static_cast<float>(key.quarter) * 0.25f, 0.0f}, path, 0);
    const auto polylines = Path::flatten(path, Transform{}, 0.1f);
    float min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
    for (const auto& line : polylines) {
        for (const Point& p : line.points) {
            min_x = std::min(min_x, p.x);
            min_y = std::min(min_y, p.y);
            max_x = std::max(max_x, p.x);
            max_y = std::max(max_y, p.y);
        }
    }
    GlyphMask mask;
    if (!(min_x <= max_x)) return mask;  // no points: an empty glyph such as the space
    // Bounds widen outwards to whole pixels: x from 0.3 to 5.2 gives left 0 and width 6.
    mask.left = num::floor_to<int32_t>(min_x);
    mask.top = num::floor_to<int32_t>(min_y);
    mask.width = static_cast<size_t>(std::max<int64_t>(int64_t{num::ceil_to<int32_t>(max_x)} - mask.left, 0));
    mask.height = static_cast<size_t>(std::max<int64_t>(int64_t{num::ceil_to<int32_t>(max_y)} - mask.top, 0));
    // Size and zeroed bytes must be in place before rasterising, since store_coverage clips
    // against them and pixels that get no run keep 0.
    mask.coverage.assign(mask.width * mask.height, 0);
    const ClipBox box{mask.left, mask.top, num::clamp_to<int32_t>(int64_t{mask.left} + static_cast<int64_t>(mask.width)),
                      num::clamp_to<int32_t>(int64_t{mask.top} + static_cast<int64_t>(mask.height))};
    MaskTarget target{&mask};
    cover::rasterize(polylines, box, mask.left, mask.top, &target, &store_coverage);
    return mask;
}

std::shared_ptr<const GlyphMask> Font::glyph_mask(const GlyphKey& key) const {
    GlyphCache& cache = *glyph_cache;
    {
        // The inner block ends this lock before the slow rasterisation, so other threads can keep
        // using the cache meanwhile.
        std::lock_guard lock(cache.mutex);
        const uint64_t stamp = ++cache.use_counter;
        if (const auto it = cache.map.find(key); it != cache.map.end()) {
            it->second.stamp = stamp;
            return it->second.mask;
        }
    }
    // Built outside the lock: two threads missing on one key both build it and
    // the later insertion wins, which costs only time.
    auto mask = std::make_shared<const GlyphMask>(build_glyph_mask(key));
    std::lock_guard lock(cache.mutex);
    if (cache.map.size() >= GlyphCache::kLimit) {
        // Drop the least recently used quarter in one pass: a linear selection
        // of the cut-off stamp, no sort and no list to keep in order.
        std::vector<uint64_t> stamps;
        stamps.reserve(cache.map.size());
        for (const auto& [k, e] : cache.map) stamps.push_back(e.stamp);
        // Stamps are unique because each is a fresh counter value taken under the lock. Cutting at
        // index 1024 therefore removes exactly 1025 entries: a full cache of 4096 drops to 3071
        // before the insertion.
        const auto cut = stamps.begin() + (GlyphCache::kEvict - 1);
        std::nth_element(stamps.begin(), cut, stamps.end());
        const uint64_t limit = *cut;
        std::erase_if(cache.map, [&](const auto& item) { return item.second.stamp <= limit; });
    }
    cache.map.insert_or_assign(key, GlyphCache::Entry{mask, ++cache.use_counter});
    return mask;
}

float Font::draw_text(Image& image, int32_t origin_x, int32_t origin_y, ClipBox clip, std::string_view text, float x,
                      float baseline_y, float size, Color color) const {
    if (!std::isfinite(x) || !std::isfinite(baseline_y) || !std::isfinite(size) || !(size > 0.0f)) return 0.0f;
    // The baseline snaps to a whole pixel, which is why the cache key needs only a horizontal
    // offset.
    const int64_t y0 = num::round_to<int32_t>(baseline_y);
    const int64_t x_min = std::max<int64_t>(clip.x0, origin_x);
    const int64_t y_min = std::max<int64_t>(clip.y0, origin_y);
    const int64_t x_max = std::min<int64_t>(clip.x1, int64_t{origin_x} + image.width);
    const int64_t y_max = std::min<int64_t>(clip.y1, int64_t{origin_y} + image.height);
    if (text.empty()) return 0.0f;
    const float scale = size / units_per_em;
    // Masks use the size rounded to 1/64 pixel (13 gives 832), while advances and kerning use the
    // exact size.
    const uint32_t size64 = num::round_to<uint32_t>(size * 64.0f);
    const bool visible = x_min < x_max && y_min < y_max;

    float pen = x;
    uint16_t prev = 0;
    size_t pos = 0;
    bool first = true;
    while (pos < text.size()) {
        const uint16_t glyph = glyph_index(next_code_point(text, pos));
        // The first glyph has no left neighbour; prev is then only a placeholder.
        if (!first) pen += kerning(prev, glyph) * scale;
        first = false;
        const float fx = std::floor(pen);
        // Rounds the pen's fraction to quarters. Pen 10.6 gives pixel 10 and q = 2; pen 10.9 gives
        // q = 4, which carries over to pixel 11 with q = 0. Flooring keeps q non-negative left of
        // zero too: -0.3 becomes pixel -1 and q = 3.
        int32_t q = num::round_to<int32_t>((pen - fx) * 4.0f);
        float placed = fx;
        if (q == 4) {
            placed = fx + 1.0f;
            q = 0;
        }
        const int64_t gx = num::saturate<int32_t>(placed);
        const float adv = static_cast<float>(advance(glyph)) * scale;
        const float gxf = static_cast<float>(gx);
        // Skips the mask lookup for glyphs well outside the area. The margin of one em on both
        // sides leaves room for outlines that overhang their advance.
        if (visible && gxf < static_cast<float>(x_max) + size && gxf + adv + size > static_cast<float>(x_min)) {
            const auto mask = glyph_mask(GlyphKey{size64, glyph, static_cast<uint8_t>(q)});
            for (size_t r = 0; r < mask->height; ++r) {
                const int64_t py = y0 + mask->top + static_cast<int64_t>(r);
                if (py < y_min || py >= y_max) continue;
                const uint8_t* cov = mask->coverage.data() + r * mask->width;
                uint32_t* row = image.pixels.data() + static_cast<size_t>(py - origin_y) * image.width;
                // Only the columns inside the writable area.
                const int64_t left = gx + mask->left;
                // With x_min = 0 and a mask starting at -2, the first two columns are skipped.
                const int64_t i0 = std::max<int64_t>(0, x_min - left);
                const int64_t i1 = std::min<int64_t>(static_cast<int64_t>(mask->width), x_max - left);
                if (i1 > i0)
                    cover::blend_byte_run(row + (left + i0 - origin_x), cov + i0, static_cast<size_t>(i1 - i0), color);
            }
        }
        // The pen moves on for skipped glyphs as well, so the returned advance doesn't depend on
        // the clip.
        pen += adv;
        prev = glyph;
    }
    return pen - x;
}

}  // namespace font

float Canvas::draw_text(std::string_view text, FontId id, Color color, float x, float y, float size) {
    const font::Font& f = font::embedded_font(id);
    // The visible area, kept as an empty box when nothing is visible so that
    // the advance is still measured.
    int64_t x0 = origin.x;
    int64_t y0 = origin.y;
    int64_t x1 = int64_t{origin.x} + image.width;
    int64_t y1 = int64_t{origin.y} + image.height;
    if (clip) {
        x0 = std::max<int64_t>(clip->x, origin.x);
        y0 = std::max<int64_t>(clip->y, origin.y);
        // Clamping the width at 0 keeps x1 from falling below x0: a clip at 120 over an image
        // ending at 100 gives the empty range 120 to 120.
        x1 = x0 + std::max<int64_t>(std::min<int64_t>(x1, int64_t{clip->x} + clip->w) - x0, 0);
        y1 = y0 + std::max<int64_t>(std::min<int64_t>(y1, int64_t{clip->y} + clip->h) - y0, 0);
    }
    const ClipBox box{num::clamp_to<int32_t>(x0), num::clamp_to<int32_t>(y0), num::clamp_to<int32_t>(x1),
                      num::clamp_to<int32_t>(y1)};
    const float s = size / f.units_per_em;
    // Makes y the vertical centre of the text line. With an ascent of 18 and a descent of 4 pixels
    // the baseline lies 7 below y, so the line spans 11 pixels either way. The fabs accepts a
    // descent of either sign.
    const float baseline = y + transform.ty + (f.ascent * s - std::fabs(f.descent * s)) / 2.0f;
    // Only the translation of the transform reaches the text; its other coefficients affect
    // neither glyph shapes nor the advance.
    return f.draw_text(image, origin.x, origin.y, box, text, x + transform.tx, baseline, size, color);
}
