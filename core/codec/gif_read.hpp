// Reading GIF files (87a and 89a) frame by frame: each frame is drawn onto a
// canvas of the file's screen size with the previous frame's disposal applied
// first, and handed out as a copy of the whole canvas, or left on the canvas
// for the caller to look at. Bad or missing data never reports a reason: the
// file simply ends there.
//
// What a file may cost is bounded by its size. Drawing a frame and undoing it
// touches only its own rectangle (clipped to the screen). The screen is at
// most picture_limits' size, and above kFreeCanvasPixels it needs one byte of
// file per kCanvasPixelsPerByte pixels (a GIF whose frames fill its screen
// always has that: LZW makes at most some 2730 pixels of a byte). The
// rectangles that disposal clears, saves and restores may together cover
// kWorkPerCanvas screens plus kWorkPerByte pixels per byte of file; past that
// the frames end and refused() says why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "core/base/picture_limits.hpp"
#include "core/codec/img.hpp"

namespace gif_read {

// The largest canvas a file may ask for, in pixels (1 GiB of pixels).
inline constexpr uint64_t kMaxCanvasPixels = picture_limits::kMaxPixels;
inline constexpr uint64_t kFreeCanvasPixels = uint64_t{1} << 24;
inline constexpr uint64_t kCanvasPixelsPerByte = 4096;
inline constexpr uint64_t kWorkPerCanvas = 8;
inline constexpr uint64_t kWorkPerByte = 8192;
// The largest GIF file read: a file, device or pipe past it is refused
// before it is read into memory.
inline constexpr size_t kMaxFileBytes = picture_limits::kMaxFileBytes;

// The whole file, or none when it cannot be read or is past kMaxFileBytes.
std::optional<std::vector<uint8_t>> read_file(const std::filesystem::path& path);

// The frame just drawn onto the canvas.
struct FrameTiming {
    uint32_t start_ms = 0;  // the sum of the delays before this frame
    uint16_t delay = 0;     // hundredths of a second; 0 without a graphic control extension
};

struct GifFrame {
    Image image;            // the whole canvas after the frame was drawn
    uint32_t start_ms = 0;  // the sum of the delays before this frame
    uint16_t delay = 0;     // hundredths of a second; 0 without a graphic control extension
};

class GifReader {
public:
    // None for a short file, a wrong signature, a zero or oversized screen
    // (see above) or a global colour table that does not fit.
    static std::optional<GifReader> open(std::vector<uint8_t> bytes);

    // The next composed frame; none at the end of the frames or on bad data,
    // and none again on every later call.
    std::optional<GifFrame> next_frame();

    // Draws the next frame onto canvas() without copying it out; none as for
    // next_frame(). A frame costs its rectangle, not the screen.
    std::optional<FrameTiming> advance();
    std::span<const uint32_t> canvas() const { return canvas_; }  // row-major, screen_width() wide
    Image canvas_image() const;
    // When the next frame, if any, would start.
    uint32_t next_start_ms() const { return time_ms_; }
    // Why the frames ended before the file did, when it was the bound on work.
    const char* refused() const { return refused_; }

    uint32_t screen_width() const { return screen_width_; }
    uint32_t screen_height() const { return screen_height_; }

private:
    struct Previous {
        uint32_t x = 0, y = 0, w = 0, h = 0;  // clipped to the screen
        uint8_t disposal = 0;
        std::vector<uint32_t> saved;  // disposal method 3: the rectangle before the frame
    };

    GifReader() = default;
    struct FrameRect {
        uint32_t x = 0, y = 0, w = 0, h = 0;
    };
    void draw(std::span<const uint8_t> data, uint32_t min_code_size, const FrameRect& rect, bool interlaced,
              std::span<const uint32_t> colors, int transparent);
    // Counts n pixels of disposal work; false once the bound is passed.
    bool charge(uint64_t n);

    std::vector<uint8_t> bytes_;
    std::vector<uint32_t> global_colors_;
    // A plain vector: made and dropped in one pass each, not element by element.
    std::vector<uint32_t> canvas_;
    std::optional<Previous> prev_;
    size_t pos_ = 0;
    uint32_t screen_width_ = 0;
    uint32_t screen_height_ = 0;
    uint32_t time_ms_ = 0;
    bool ended_ = false;
    uint64_t work_left_ = 0;
    const char* refused_ = nullptr;
    std::vector<uint8_t> data_;  // joined image data, reused
};

// The composed frame shown at t milliseconds: the last frame starting at or
// before t (the first frame for any earlier t). None when the file cannot be
// read or opened, or holds no frame.
std::optional<Image> frame_at_time(const std::filesystem::path& path, uint32_t t);

// 0xFFRRGGBB words, one per three bytes R, G, B.
std::vector<uint32_t> read_color_table(std::span<const uint8_t> bytes);

// The data sub-blocks at pos joined together, with pos left after the
// terminating empty block; none when they run past the end or the end of the
// data comes first. The joined data goes into `out`.
bool read_sub_blocks(std::span<const uint8_t> bytes, size_t& pos, std::vector<uint8_t>& out);

// Decodes GIF LZW data with the minimum code size (1 to 11), producing at most
// `limit` indices. Invalid or short data is not an error: what was decoded
// until then is the result.
std::vector<uint16_t> lzw_decode(std::span<const uint8_t> data, uint32_t min_code_size, size_t limit = SIZE_MAX);

// The image row of the n-th stored row of an interlaced image of height h.
uint32_t interlaced_row(uint32_t n, uint32_t h);

}  // namespace gif_read
