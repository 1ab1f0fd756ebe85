// Synthetic pictures for codec tests and benchmarks: deterministic, so that a
// size measured today can be compared with one measured later.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include "core/codec/img.hpp"

namespace samples {

// Flat UI colours: a title bar, a side panel, buttons, and lines of text-like
// glyphs with anti-aliased edges on a light background.
inline Image screenshot_like(uint32_t w, uint32_t h, uint32_t seed = 1) {
    std::mt19937 rng(seed);
    Image img = Image::create(w, h);
    const auto fill = [&](uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t c) {
        for (uint32_t y = y0; y < std::min(y1, h); ++y)
            for (uint32_t x = x0; x < std::min(x1, w); ++x) img.pixels[size_t{y} * w + x] = c;
    };
    fill(0, 0, w, h, 0xFFF6F6F8);
    fill(0, 0, w, 28, 0xFFDADADF);
    fill(0, 28, w / 6, h, 0xFFEDEEF2);
    const uint32_t accents[] = {0xFF2F6FEB, 0xFF34A853, 0xFFE8453C, 0xFFFBBC05, 0xFF6E6E73};
    for (int i = 0; i < 24; ++i) {
        const uint32_t x = rng() % w, y = rng() % h;
        // One draw per statement: the order of a call's arguments is the
        // compiler's choice. This is the order the stored expectations were
        // made with (colour, then height, then width).
        const uint32_t colour = accents[rng() % 5];
        const uint32_t tall = 16 + rng() % 60;
        const uint32_t wide = 40 + rng() % 200;
        fill(x, y, x + wide, y + tall, colour);
    }
    // Text: rows of glyph cells, each glyph a few strokes with grey edges.
    const uint32_t ink = 0xFF1D1D1F;
    for (uint32_t line = 40; line + 14 < h; line += 22) {
        uint32_t x = w / 6 + 12 + rng() % 20;
        // Narrow pictures get no text: w - 10 would wrap round.
        const uint32_t end = std::min(w > 10 ? w - 10 : 0, x + 200 + static_cast<uint32_t>(rng() % (w / 2 + 1)));
        while (x + 8 < end) {
            if (rng() % 7 == 0) {
                x += 6;  // a space
                continue;
            }
            const uint32_t gw = 5 + rng() % 3;
            const uint32_t pattern = rng();
            for (uint32_t gy = 0; gy < 11; ++gy)
                for (uint32_t gx = 0; gx < gw; ++gx) {
                    const uint32_t bit = (pattern >> ((gy * 3 + gx) % 32)) & 1;
                    const bool stem = gx == 0 || gy == 10 || (gy == 5 && gx < gw - 1);
                    uint32_t c = 0;
                    if (stem && bit)
                        c = ink;
                    else if (stem || (bit && (gx == gw - 1)))
                        c = 0xFF8E8E93;
                    if (c != 0) img.pixels[size_t{line + gy} * w + x + gx] = c;
                }
            x += gw + 2;
        }
    }
    return img;
}

// Smooth gradients with fine noise (each channel off by up to noise / 2),
// like a photograph.
inline Image photo_like(uint32_t w, uint32_t h, uint32_t seed = 2, uint32_t noise = 13) {
    std::mt19937 rng(seed);
    Image img = Image::create(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const double fx = double(x) / w, fy = double(y) / h;
            const double r = 128 + 90 * std::sin(fx * 6.1 + fy * 2.3) + 20 * std::sin(fx * 37.0);
            const double g = 120 + 80 * std::cos(fx * 3.7 - fy * 5.2);
            const double b = 110 + 70 * std::sin(fy * 8.3 + fx * fx * 4.0);
            const auto ch = [&](double v) {
                const int n = static_cast<int>(v) + static_cast<int>(rng() % noise) - static_cast<int>(noise / 2);
                return static_cast<uint32_t>(std::clamp(n, 0, 255));
            };
            const uint32_t red = ch(r), green = ch(g), blue = ch(b);
            img.pixels[size_t{y} * w + x] = 0xFF000000u | (red << 16) | (green << 8) | blue;
        }
    return img;
}

}  // namespace samples
