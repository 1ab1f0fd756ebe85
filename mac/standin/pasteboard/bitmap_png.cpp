// PNG through libpng's progressive-free reader: every colour type and depth
// expanded to 8-bit RGBA, without gamma correction.
#include "mac/standin/pasteboard/bitmap.hpp"

#include <png.h>

#include <cstring>

namespace standin::bitmap {
namespace {

// Decodes PNG bytes in memory to 8-bit RGBA and encodes such pixels back, with libpng moving its
// data through callbacks. The public functions own the state, the pixel buffers and the libpng
// structs, while the inner read and write functions hold the setjmp frame. An error handler stores
// its message in the state and jumps to that frame, which returns false; the public function then
// destroys the structs and returns the message. The state must therefore stay in place until the
// structs are destroyed.
struct ReadState {
    std::span<const uint8_t> bytes;
    std::size_t pos = 0;
    std::string error;
};

// libpng leaves through longjmp from these callbacks: they hold nothing that
// needs destroying.
void read_bytes(png_structp png, png_bytep out, png_size_t length) {
    auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
    // Comparing with what is left avoids a sum that could overflow, and pos never passes the end,
    // so the subtraction cannot wrap. With 100 bytes and pos at 96, a request for 8 exceeds the 4
    // left and ends the decode.
    if (length > state->bytes.size() - state->pos) png_error(png, "PNG data ends early");
    std::memcpy(out, state->bytes.data() + state->pos, length);
    state->pos += length;
}

// libpng requires that an error handler does not return. The text is copied into the state before
// the jump, so it outlives the frames being left.
void on_error(png_structp png, png_const_charp message) {
    auto* state = static_cast<ReadState*>(png_get_error_ptr(png));
    state->error.assign(message == nullptr ? "libpng error" : message);
    png_longjmp(png, 1);
}

// Warnings do not stop the work; this empty handler keeps libpng from printing them to stderr.
void on_warning(png_structp, png_const_charp) {}

struct WriteState {
    std::vector<uint8_t> out;
    std::string error;
};

void write_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
    state->out.insert(state->out.end(), data, data + length);
}

// Memory needs no flushing, but with a null pointer here libpng would fall back to its stdio flush
// and treat the state as a FILE.
void flush_nothing(png_structp) {}

void on_write_error(png_structp png, png_const_charp message) {
    auto* state = static_cast<WriteState*>(png_get_error_ptr(png));
    state->error.assign(message == nullptr ? "libpng error" : message);
    png_longjmp(png, 1);
}

// The setjmp frames: locals that live across png_* calls are plain values or
// outlive the frame, as a longjmp back here skips no destructors.
bool read_into(png_structp png, png_infop info, Bitmap& out, std::vector<png_bytep>& rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    // The product is taken in 64 bits, as two 32-bit sides could wrap, and is tested before the
    // pixel buffer is sized.
    if (uint64_t{width} * height > kMaxPixels) png_error(png, "picture too large");
    const int color = png_get_color_type(png, info);
    // Asked before the transformations below, which give opaque pictures a fourth byte too.
    // Transparency from a tRNS chunk counts as alpha.
    out.has_alpha = (color & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    // Palette, low-depth grey and tRNS become full samples, and 0xFF is added only where no alpha
    // exists: a white 1-bit grey pixel ends as 255, 255, 255, 255.
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != std::size_t{width} * 4) png_error(png, "unexpected row layout");
    out.width = width;
    out.height = height;
    out.rgba.resize(std::size_t{width} * height * 4);
    rows.resize(height);
    // The rows point into the pixel buffer, which must not be resized from here on. At width 10,
    // row 2 starts at byte 80.
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = out.rgba.data() + std::size_t{y} * width * 4;
    png_read_image(png, rows.data());
    // Reads on to the closing chunk, so data cut off after the last pixel row still fails.
    png_read_end(png, nullptr);
    return true;
}

bool write_from(png_structp png, png_infop info, const Bitmap& bitmap, std::vector<uint8_t>& rgb,
                std::vector<png_bytep>& rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    const int channels = bitmap.has_alpha ? 4 : 3;
    png_set_IHDR(png, info, bitmap.width, bitmap.height, 8,
                 bitmap.has_alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const std::size_t pixels = std::size_t{bitmap.width} * bitmap.height;
    const uint8_t* source = bitmap.rgba.data();
    if (!bitmap.has_alpha) {
        rgb.resize(pixels * 3);
        // Drops the fourth byte: pixel 2 moves from byte 8 to byte 6.
        for (std::size_t i = 0; i < pixels; ++i) std::memcpy(&rgb[i * 3], &bitmap.rgba[i * 4], 3);
        source = rgb.data();
    }
    rows.resize(bitmap.height);
    for (uint32_t y = 0; y < bitmap.height; ++y) {
        // libpng's row type is not const, though writing only reads the rows.
        rows[y] = const_cast<png_bytep>(source + std::size_t{y} * bitmap.width * channels);
    }
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

bool is_png(std::span<const uint8_t> bytes) {
    static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    return bytes.size() >= 8 && std::memcmp(bytes.data(), kSignature, 8) == 0;
}

std::expected<Bitmap, std::string> decode_png(std::span<const uint8_t> bytes) {
    if (!is_png(bytes)) return std::unexpected("not a PNG");
    ReadState state{bytes, 0, {}};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, on_error, on_warning);
    if (png == nullptr) return std::unexpected("libpng did not start");
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return std::unexpected("libpng did not start");
    }
    png_set_read_fn(png, &state, read_bytes);
    Bitmap out;
    std::vector<png_bytep> rows;
    const bool ok = read_into(png, info, out, rows);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok) return std::unexpected("PNG: " + state.error);
    return out;
}

std::expected<std::vector<uint8_t>, std::string> encode_png(const Bitmap& bitmap) {
    // The row pointers and copies rely on this exact size; a 2 by 3 picture needs 24 bytes.
    if (bitmap.width == 0 || bitmap.height == 0 || bitmap.rgba.size() != std::size_t{bitmap.width} * bitmap.height * 4) {
        return std::unexpected("PNG: no pixels to write");
    }
    WriteState state;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, on_write_error, on_warning);
    if (png == nullptr) return std::unexpected("libpng did not start");
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return std::unexpected("libpng did not start");
    }
    png_set_write_fn(png, &state, write_bytes, flush_nothing);
    std::vector<uint8_t> rgb;
    std::vector<png_bytep> rows;
    const bool ok = write_from(png, info, bitmap, rgb, rows);
    png_destroy_write_struct(&png, &info);
    if (!ok) return std::unexpected("PNG: " + state.error);
    return std::move(state.out);
}

std::expected<Bitmap, std::string> decode(std::span<const uint8_t> bytes) {
    if (is_png(bytes)) return decode_png(bytes);
    if (is_tiff(bytes)) return decode_tiff(bytes);
    return std::unexpected("neither PNG nor TIFF");
}

}  // namespace standin::bitmap
