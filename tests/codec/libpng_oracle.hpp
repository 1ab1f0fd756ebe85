// Reads a PNG with libpng under the same rules as our decoder: 8-bit samples
// (the high byte of 16-bit ones), palette and grey expanded to RGB, tRNS turned
// into alpha, opaque alpha added where the file has none.
#pragma once

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <optional>
#include <vector>

#include "core/codec/img.hpp"

namespace libpng_oracle {

inline std::optional<Image> read(const std::vector<uint8_t>& file) {
    struct Source {
        const std::vector<uint8_t>* bytes;
        size_t at;
    } src{&file, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Locals that change after setjmp must be volatile or kept out of it.
    std::optional<Image> result;
    std::vector<uint8_t> rgba;
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return std::nullopt;
    }
    png_set_read_fn(png, &src, [](png_structp p, png_bytep out, size_t n) {
        auto* s = static_cast<Source*>(png_get_io_ptr(p));
        if (s->bytes->size() - s->at < n) png_error(p, "short read");
        std::memcpy(out, s->bytes->data() + s->at, n);
        s->at += n;
    });
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_read_info(png, info);
    const uint32_t w = png_get_image_width(png, info);
    const uint32_t h = png_get_image_height(png, info);
    const int color = png_get_color_type(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t{w} * 4) png_error(png, "unexpected row size");
    rgba.resize(size_t{w} * h * 4);
    rows.resize(h);
    for (uint32_t y = 0; y < h; ++y) rows[y] = rgba.data() + size_t{y} * w * 4;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);

    Image img = Image::create(w, h);
    for (size_t i = 0; i < img.pixels.size(); ++i) {
        const uint8_t* p = rgba.data() + 4 * i;
        img.pixels[i] = (uint32_t{p[3]} << 24) | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    }
    return img;
}

}  // namespace libpng_oracle
