// Animated GIF files written frame by frame while a recording runs. Each frame
// is stored as the rectangle that changed since the frame before it, with the
// unchanged pixels inside it transparent and its own colour table.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/codec/gif_palette.hpp"
#include "core/codec/img.hpp"

namespace gif {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f != nullptr) std::fclose(f);
    }
};
// An open file that closes itself.
using File = std::unique_ptr<std::FILE, FileCloser>;

// Pixel bounds with exclusive ends.
struct PixelRect {
    uint32_t x0 = 0;
    uint32_t y0 = 0;
    uint32_t x1 = 0;
    uint32_t y1 = 0;

    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// The smallest rectangle holding every pixel of `pixels` that differs from
// `prev` (both of prev's size); none when nothing differs.
std::optional<PixelRect> changed_rect(const Image& prev, std::span<const uint32_t> pixels);

// One frame ready for LZW: the rectangle it covers, its palette, the
// transparent index T (the palette's size) and one index per pixel of the
// rectangle, row by row.
struct FrameIndices {
    PixelRect rect;
    GifPalette palette;
    uint32_t transparent = 0;
    std::vector<uint8_t> indices;
    std::vector<uint32_t> changed;  // scratch: the colours of the changed pixels
};

// Fills `out` for `frame` drawn after `prev` (none before the first frame):
// the changed rectangle (the top-left pixel when nothing changed), unchanged
// pixels inside it transparent.
void index_frame(const Image* prev, const Image& frame, FrameIndices& out);

// GIF-flavoured LZW of index bytes with the given minimum code size (2 to 8),
// codes packed lowest bit first, starting with a clear code and ending with the
// end code. The second form appends to `out`.
std::vector<uint8_t> lzw_encode(std::span<const uint8_t> indices, uint32_t min_code_size);
void lzw_encode(std::span<const uint8_t> indices, uint32_t min_code_size, std::vector<uint8_t>& out);

// The 38 bytes every file starts with: signature, canvas size, a two-entry
// global table and an endless-loop application extension.
std::vector<uint8_t> stream_head(uint16_t width, uint16_t height);

class GifWriter {
public:
    // Takes over the file. Fails with "gif: size must be 1..=65535" before
    // anything is written when either side is 0 or above 65535.
    static Result<GifWriter> create(File file, uint32_t width, uint32_t height);

    GifWriter(GifWriter&&) noexcept = default;
    GifWriter& operator=(GifWriter&& other) noexcept;
    GifWriter(const GifWriter&) = delete;
    GifWriter& operator=(const GifWriter&) = delete;
    ~GifWriter() { close(); }

    // Queues a frame shown for `delay` hundredths of a second. A frame equal to
    // the queued one only lengthens it; otherwise the queued frame is written.
    Result<void> add_frame(const Image& frame, uint16_t delay);

    // Writes the queued frame and the trailer, and flushes. The first error wins.
    Result<void> finish();

    // Writes the queued frame now and hands all that is written to the file,
    // so that a process ended at once keeps every frame before it. A frame
    // equal to it that follows starts a block of its own.
    Result<void> commit();

    // Flushes what is buffered (errors ignored) and closes the file. Writes
    // neither the queued frame nor the trailer.
    void close();

    // Writes one frame block at once, bypassing the queue, and makes it the
    // frame written last.
    Result<void> write_frame(const Image& frame, uint16_t delay);

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }

private:
    struct Pending {
        Image image;
        uint16_t delay = 0;
    };

    GifWriter() = default;
    // Encodes and writes the block; prev_ is left to the caller.
    Result<void> put_frame_block(const Image& frame, uint16_t delay);
    // Writes a frame the writer owns and keeps it as prev_.
    Result<void> write_owned(Image&& frame, uint16_t delay);
    Result<void> put(std::span<const uint8_t> bytes);
    Result<void> flush();

    File out_;
    std::vector<uint8_t> buffer_;  // at most kBufferSize bytes waiting for the file
    bool write_failed_ = false;
    std::optional<Image> prev_;
    std::optional<Pending> pending_;
    Image spare_;  // a frame buffer to reuse, so a recording does not allocate per frame
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    // Scratch reused from frame to frame.
    FrameIndices frame_;
    std::vector<uint8_t> lzw_;
    std::vector<uint8_t> block_;
};

}  // namespace gif
