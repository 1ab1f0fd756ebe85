// Writes an Image as an 8-bit RGBA PNG through libpng, for the sheet tools.
#pragma once

#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/codec/img.hpp"

namespace sheet {

// Writes img row by row through libpng and returns true only when all of it, closing included, has
// worked. The file is created or emptied first, so a later failure can leave a partial file
// behind.
inline bool write_png(const std::string& path, const Image& img) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, which ends the call with false.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(out);
        return false;
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, img.width, img.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(size_t{img.width} * 4);
    for (uint32_t y = 0; y < img.height; ++y) {
        for (uint32_t x = 0; x < img.width; ++x) {
            const uint32_t p = img.pixels[size_t{y} * img.width + x];
            // A pixel is held as ARGB in one integer, so 0x80112233 is written as 11 22 33 80.
            row[4 * x] = static_cast<uint8_t>(p >> 16);
            row[4 * x + 1] = static_cast<uint8_t>(p >> 8);
            row[4 * x + 2] = static_cast<uint8_t>(p);
            row[4 * x + 3] = static_cast<uint8_t>(p >> 24);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Closing flushes the last bytes, so its failure counts too.
    return std::fclose(out) == 0;
}

}  // namespace sheet
