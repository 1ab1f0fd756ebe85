/*
 * Finishes a picture by working straight on 32-bit pixels, with alpha in the top byte and colours
 * not multiplied by it. Corner rounding and edge tearing change the given picture in place;
 * margin, shadow and border return a new picture with the old one set inside. The stages share no
 * state, but each sees the size and alpha left by the one before, so a shadow follows rounded
 * corners only when it is added after them.
 */
#include "core/raster/effects.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/base/num.hpp"
#include "core/raster/canvas.hpp"

namespace effects {

namespace {

// A margin larger than the largest picture the editor makes only spends
// memory; a look read from a file may ask for billions of pixels.
constexpr uint32_t max_margin = 16384;

size_t index(const Image& img, int64_t x, int64_t y) {
    return static_cast<size_t>(y) * img.width + static_cast<size_t>(x);
}

// Sums of 19 neighbours (9 each side, zeros beyond the ends) divided by 19,
// along rows or along columns.
void box19(std::vector<float>& v, size_t w, size_t h, bool along_rows) {
    const size_t len = along_rows ? w : h, lines = along_rows ? h : w;
    const size_t step = along_rows ? 1 : w, line_step = along_rows ? w : 1;
    // Results go back into v, so each line is copied first; otherwise the sum would take in values
    // already averaged.
    std::vector<float> line(len);
    for (size_t l = 0; l < lines; ++l) {
        float* base = v.data() + l * line_step;
        for (size_t i = 0; i < len; ++i) line[i] = base[i * step];
        // A running sum spares adding 19 values per pixel. At each write it holds line[i − 9] to
        // line[i + 9]: it starts with entries 0 to 8, takes in entry 9 at i = 0 and drops entry 0
        // after i = 9.
        double sum = 0;
        for (size_t i = 0; i < std::min<size_t>(9, len); ++i) sum += line[i];
        for (size_t i = 0; i < len; ++i) {
            if (i + 9 < len) sum += line[i + 9];
            base[i * step] = static_cast<float>(sum / 19);
            if (i >= 9) sum -= line[i - 9];
        }
    }
}

uint8_t channel_round(float v) { return static_cast<uint8_t>(std::clamp(num::round_half_away(v), 0.0f, 255.0f)); }

}  // namespace

// Every ninth position gets a value hashed from its cell number, with straight lines between, so
// the same t gives the same depth again. At t = 0 the hash is 0 and the depth 3; at t = 9 they are
// 55/255 and about 4.94; t = 3 gives about 3.65.
float jag(uint64_t t) {
    const auto hash = [](uint64_t k) {
        const uint32_t h = static_cast<uint32_t>(k * 3635633u);
        return static_cast<float>((h >> 16) & 0xFF) / 255.0f;
    };
    const uint64_t cell = t / 9;
    const float frac = static_cast<float>(t % 9) / 9.0f;
    const float a = hash(cell), b = hash(cell + 1);
    const float v = a + frac * (b - a);
    return (v * 0.75f + 0.25f) * 12.0f;
}

Image add_margin(const Image& picture, uint32_t margin, Color color) {
    if (margin == 0) return picture;
    const uint64_t m = std::min(margin, max_margin);
    Image out = Image::create(static_cast<uint32_t>(picture.width + 2 * m), static_cast<uint32_t>(picture.height + 2 * m));
    std::fill(out.pixels.begin(), out.pixels.end(), color);
    // Rows are copied over the colour, not blended with it, so transparent pixels of the picture
    // stay transparent.
    for (uint32_t y = 0; y < picture.height; ++y)
        std::copy_n(picture.pixels.begin() + index(picture, 0, y), picture.width,
                    out.pixels.begin() + index(out, static_cast<int64_t>(m), static_cast<int64_t>(y + m)));
    return out;
}

void round_corners(Image& picture, uint32_t radius) {
    if (radius == 0 || picture.empty()) return;
    const float W = static_cast<float>(picture.width), H = static_cast<float>(picture.height);
    // Half the shorter side is the limit, which keeps r from passing W − r or H − r, as std::clamp
    // requires below: a 10 × 4 picture asked for 8 gets 2.
    const float r = std::min({static_cast<float>(radius), W / 2, H / 2});
    for (uint32_t j = 0; j < picture.height; ++j) {
        const float py = static_cast<float>(j) + 0.5f;
        // Away from the corners a pixel lies at most r − 0.5 from the inner
        // rectangle and keeps its alpha.
        if (py >= r && py <= H - r) continue;
        for (uint32_t i = 0; i < picture.width; ++i) {
            const float px = static_cast<float>(i) + 0.5f;
            if (px >= r && px <= W - r) continue;
            const float d = std::hypot(px - std::clamp(px, r, W - r), py - std::clamp(py, r, H - r));
            if (!(d > r - 1)) continue;
            uint32_t& p = picture.pixels[index(picture, i, j)];
            // Alpha fades across one pixel at the arc: d = r − 0.5 keeps all of it, d = r half
            // (255 becomes 128), d = r + 0.5 none. The colour bits stay as they were.
            const float keep = std::min(1.0f, std::max(0.0f, r - d + 0.5f));
            const uint32_t a = static_cast<uint32_t>(num::round_half_away(static_cast<float>(p >> 24) * keep));
            p = (p & 0x00FFFFFFu) | a << 24;
        }
    }
}

void tear_edge(Image& picture, uint8_t mode) {
    if (mode == 0 || picture.empty()) return;
    const uint32_t W = picture.width, H = picture.height;
    // The band's depth depends on one coordinate only: work it out once per
    // column (top, bottom) or per row (both sides).
    std::vector<float> near_depth, far_depth;
    if (mode == 3) {
        near_depth.resize(H);
        far_depth.resize(H);
        for (uint32_t j = 0; j < H; ++j) {
            near_depth[j] = jag(j);
            far_depth[j] = jag(uint64_t{j} + 7919);
        }
    } else {
        near_depth.resize(W);
        for (uint32_t i = 0; i < W; ++i) near_depth[i] = jag(i);
    }
    for (uint32_t j = 0; j < H; ++j)
        for (uint32_t i = 0; i < W; ++i) {
            // Mode 1 tears the top, 3 both sides, any other non-zero mode the bottom. A pixel is
            // kept or cleared whole: a depth of 3.65 at the top clears rows 0 to 3.
            bool clear;
            if (mode == 1)
                clear = near_depth[i] > static_cast<float>(j);
            else if (mode == 3)
                clear = static_cast<float>(i) < near_depth[j] || static_cast<float>(W - 1 - i) < far_depth[j];
            else
                clear = near_depth[i] > static_cast<float>(H - 1 - j);
            if (clear) picture.pixels[index(picture, i, j)] = 0;
        }
}

Image add_shadow(const Image& picture) {
    // The picture goes 24 pixels in and its shadow 30, six further right and down. Two rounds of
    // box19 spread the mask by 18 pixels, which ends exactly on the last column and row of the 48
    // added.
    const size_t w = size_t{picture.width} + 48, h = size_t{picture.height} + 48;
    std::vector<float> mask(w * h, 0.0f);
    for (uint32_t y = 0; y < picture.height; ++y)
        for (uint32_t x = 0; x < picture.width; ++x)
            mask[(y + 30) * w + x + 30] = static_cast<float>(picture.pixels[index(picture, x, y)] >> 24) / 255.0f;
    for (int pass = 0; pass < 2; ++pass) {
        box19(mask, w, h, true);
        box19(mask, w, h, false);
    }
    Image out = Image::create(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    for (size_t i = 0; i < mask.size(); ++i)
        out.pixels[i] = static_cast<uint32_t>(num::saturate<uint8_t>(mask[i] * 110.0f)) << 24;
    for (uint32_t y = 0; y < picture.height; ++y)
        for (uint32_t x = 0; x < picture.width; ++x) {
            uint32_t& dst = out.pixels[index(out, x + 24, y + 24)];
            const uint32_t src = picture.pixels[index(picture, x, y)];
            const float a = static_cast<float>(src >> 24) / 255.0f;
            const float b = static_cast<float>(dst >> 24) / 255.0f;
            // Source-over for colours not multiplied by alpha, hence the division by o, which must
            // not be 0. White at alpha 128 over shadow alpha 110 gives alpha 183 and channels of
            // 179.
            const float o = a + b * (1 - a);
            if (o <= 0) {
                dst = 0;
                continue;
            }
            const auto mix = [&](int shift) {
                const float s = static_cast<float>((dst >> shift) & 0xFF), p = static_cast<float>((src >> shift) & 0xFF);
                return uint32_t{channel_round((s * b * (1 - a) + p * a) / o)} << shift;
            };
            dst = uint32_t{channel_round(o * 255.0f)} << 24 | mix(16) | mix(8) | mix(0);
        }
    return out;
}

Image add_border(const Image& picture) {
    const int64_t W = picture.width, H = picture.height;
    Image out = Image::create(static_cast<uint32_t>(W + 32), static_cast<uint32_t>(H + 32));
    for (int64_t j = 0; j < H + 32; ++j)
        for (int64_t i = 0; i < W + 32; ++i) {
            // The shadow's core starts 20 pixels in but the picture 16, so it shows further right
            // and down. Alpha falls from 90 to 0 over 12 pixels, by the square: 6 pixels out it is
            // 22.
            const float dx = static_cast<float>(std::max({20 - i, i - (W + 19), int64_t{0}}));
            const float dy = static_cast<float>(std::max({20 - j, j - (H + 19), int64_t{0}}));
            const float d = std::sqrt(dx * dx + dy * dy);
            const float m = std::max(0.0f, 1 - d / 12);
            out.pixels[index(out, i, j)] = static_cast<uint32_t>(90.0f * (m * m)) << 24;
        }
    for (int64_t y = 0; y < H; ++y)
        for (int64_t x = 0; x < W; ++x) {
            // The grey line replaces the picture's own outermost pixels, so a picture one or two
            // pixels wide turns all grey.
            const bool edge = y == 0 || y == H - 1 || x == 0 || x == W - 1;
            out.pixels[index(out, x + 16, y + 16)] = edge ? 0xFF9A9A9Au : picture.pixels[index(picture, x, y)];
        }
    return out;
}

}  // namespace effects
