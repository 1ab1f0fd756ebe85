/*
 * Resizes an image in two passes, one axis at a time, over float pixels whose colour is multiplied
 * by alpha. For each axis a table of source indices and weights is built once and then applied to
 * every row or column. Shrinking averages the source area under each output pixel, while enlarging
 * or keeping the length interpolates between two neighbours. The result is divided by alpha again
 * and rounded to bytes.
 */
#include "core/raster/editor_resize.hpp"

#include <algorithm>
#include <cmath>

#include "core/base/num.hpp"

namespace editor_resize {
namespace {

struct Tap {
    size_t index;
    float weight;
};

// Taps of every output position, flattened, with where each position starts.
struct Taps {
    std::vector<Tap> taps;
    std::vector<size_t> start;  // n + 1 offsets
};

// Needs g of at least 1, since g - 1 would wrap at 0; resize_image() returns early for empty
// sizes.
Taps make_taps(uint32_t g, uint32_t n) {
    Taps t;
    t.start.reserve(size_t{n} + 1);
    const float ratio = static_cast<float>(g) / static_cast<float>(n);
    for (uint32_t i = 0; i < n; ++i) {
        t.start.push_back(t.taps.size());
        if (ratio > 1.0f) {
            const float lo = static_cast<float>(i) * ratio;
            const float hi = static_cast<float>(i + 1) * ratio;
            for (uint32_t k = static_cast<uint32_t>(std::floor(lo)); static_cast<float>(k) < hi && k < g; ++k) {
                // The weight is the overlap of source pixel k with [lo, hi), so the weights sum to
                // about 1. From 5 to 2 pixels the ratio is 2.5, and output 0 takes 0.4, 0.4 and
                // 0.2 of pixels 0, 1 and 2.
                const float part = std::min(static_cast<float>(k + 1), hi) - std::max(lo, static_cast<float>(k));
                t.taps.push_back({k, part / ratio});
            }
        } else {
            // Pixel centres are matched, and the clamp repeats the border pixel. From 2 to 4
            // pixels the positions are 0, 0.25, 0.75 and 1.
            const float p = std::clamp((static_cast<float>(i) + 0.5f) * ratio - 0.5f, 0.0f, static_cast<float>(g - 1));
            const uint32_t k = static_cast<uint32_t>(std::floor(p));
            const float frac = p - static_cast<float>(k);
            t.taps.push_back({k, 1.0f - frac});
            // At the last source pixel frac is 0, but the index must still stay in range.
            t.taps.push_back({std::min(k + 1, g - 1), frac});
        }
    }
    t.start.push_back(t.taps.size());
    return t;
}

inline void add_weighted(WorkPixel& s, const WorkPixel& p, float w) {
    s.a += w * p.a;
    s.r += w * p.r;
    s.g += w * p.g;
    s.b += w * p.b;
}

// Clamped before the cast, so a small float overshoot cannot spill into the neighbouring channel.
uint32_t channel(float v) { return static_cast<uint32_t>(std::clamp(num::round_half_away(v), 0.0f, 255.0f)); }

}  // namespace

std::vector<WorkPixel> resample_axis(const std::vector<WorkPixel>& px, uint32_t width, uint32_t height,
                                     uint32_t new_len, bool along_rows) {
    const Taps t = make_taps(along_rows ? width : height, new_len);
    const size_t out_w = along_rows ? new_len : width;
    const size_t out_h = along_rows ? height : new_len;
    std::vector<WorkPixel> out(out_w * out_h);
    if (along_rows) {
        for (size_t y = 0; y < out_h; ++y) {
            const WorkPixel* src = px.data() + y * width;
            WorkPixel* dst = out.data() + y * out_w;
            for (size_t i = 0; i < new_len; ++i)
                for (size_t k = t.start[i]; k < t.start[i + 1]; ++k) add_weighted(dst[i], src[t.taps[k].index], t.taps[k].weight);
        }
    } else {
        // Whole rows at a time, so the source is read in order.
        for (size_t i = 0; i < new_len; ++i) {
            WorkPixel* dst = out.data() + i * out_w;
            for (size_t k = t.start[i]; k < t.start[i + 1]; ++k) {
                const WorkPixel* src = px.data() + t.taps[k].index * width;
                const float w = t.taps[k].weight;
                for (size_t x = 0; x < out_w; ++x) add_weighted(dst[x], src[x], w);
            }
        }
    }
    return out;
}

Image resize_image(const Image& source, uint32_t new_w, uint32_t new_h) {
    Image out = Image::create(new_w, new_h);
    if (source.width == 0 || source.height == 0 || new_w == 0 || new_h == 0) return out;
    std::vector<WorkPixel> work(source.pixels.size());
    for (size_t i = 0; i < work.size(); ++i) {
        const uint32_t p = source.pixels[i];
        const float a = static_cast<float>(p >> 24);
        // Weighting colour by alpha keeps the hidden colour of transparent pixels from bleeding
        // into edges.
        work[i] = {a / 255.0f, static_cast<float>((p >> 16) & 0xFF) * a / 255.0f,
                   static_cast<float>((p >> 8) & 0xFF) * a / 255.0f, static_cast<float>(p & 0xFF) * a / 255.0f};
    }
    work = resample_axis(work, source.width, source.height, new_w, true);
    // The rows are already new_w wide here, so that is the width to pass.
    work = resample_axis(work, new_w, source.height, new_h, false);
    for (size_t i = 0; i < work.size(); ++i) {
        const WorkPixel& w = work[i];
        // Avoids dividing by zero; such pixels stay as Image::create() left them.
        if (!(w.a > 0.0f)) continue;
        out.pixels[i] = (channel(w.a * 255.0f) << 24) | (channel(w.r / w.a) << 16) | (channel(w.g / w.a) << 8) |
                        channel(w.b / w.a);
    }
    return out;
}

}  // namespace editor_resize
