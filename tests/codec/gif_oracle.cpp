/*
 * Uses giflib as an independent reader and writer of GIF data held in memory. decode loads the
 * whole file, then plays the frames onto one canvas, applying disposal, transparency and clipping,
 * and keeps a full picture after each frame. encode goes the other way, from indexed frames to
 * file bytes, one row at a time. Both reach memory through callbacks that find their state in the
 * UserData pointer of the giflib handle.
 */
#include "tests/codec/gif_oracle.hpp"

#include <gif_lib.h>

#include <cstring>
#include <memory>

namespace gif_oracle {

namespace {

// A view that does not own its bytes, so they must outlive the decoder. pos never exceeds
// bytes.size(), which keeps the subtraction in read_mem from wrapping.
struct Reader {
    std::span<const uint8_t> bytes;
    size_t pos = 0;
};

// Near the end it returns fewer bytes than asked: with 10 bytes and pos at 8, a request for 5
// gives 2. giflib treats a short count as a read error.
int read_mem(GifFileType* gif, GifByteType* out, int n) {
    auto* r = static_cast<Reader*>(gif->UserData);
    const size_t take = std::min<size_t>(static_cast<size_t>(n), r->bytes.size() - r->pos);
    std::memcpy(out, r->bytes.data() + r->pos, take);
    r->pos += take;
    return static_cast<int>(take);
}

// UserData is the output vector itself. giflib compares the returned count with its request, so n
// reports full success.
int write_mem(GifFileType* gif, const GifByteType* in, int n) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), in, in + n);
    return n;
}

// Lets unique_ptr close the decoder on each way out of decode, early returns included.
struct CloseDecoder {
    void operator()(GifFileType* g) const {
        int err = 0;
        DGifCloseFile(g, &err);
    }
};

// GifMakeMapObject accepts only a power of two as the size, so the table is padded with black: 5
// colours give 8 entries, and none give 2. It copies the entries, and the caller frees the
// returned map.
ColorMapObject* make_map(const std::vector<uint32_t>& colors) {
    int n = 2;
    while (n < static_cast<int>(colors.size())) n *= 2;
    std::vector<GifColorType> entries(static_cast<size_t>(n), GifColorType{0, 0, 0});
    for (size_t i = 0; i < colors.size(); ++i)
        entries[i] = GifColorType{static_cast<GifByteType>(colors[i] >> 16), static_cast<GifByteType>(colors[i] >> 8),
                                  static_cast<GifByteType>(colors[i])};
    return GifMakeMapObject(n, entries.data());
}

}  // namespace

// Gives nullopt when giflib cannot open the data or read it through. The pictures are the canvas
// as shown after each frame, not the bare frame rectangles.
std::optional<std::vector<Frame>> decode(std::span<const uint8_t> bytes) {
    Reader reader{bytes, 0};
    int err = 0;
    // reader is declared before gif so that it is still alive when the decoder is closed.
    std::unique_ptr<GifFileType, CloseDecoder> gif(DGifOpen(&reader, read_mem, &err));
    if (!gif) return std::nullopt;
    if (DGifSlurp(gif.get()) != GIF_OK) return std::nullopt;
    const auto sw = static_cast<uint32_t>(gif->SWidth), sh = static_cast<uint32_t>(gif->SHeight);
    Image canvas = Image::create(sw, sh);
    std::vector<Frame> frames;
    int prev_disposal = 0;
    GifImageDesc prev_desc{};
    Image saved;
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& si = gif->SavedImages[i];
        GraphicsControlBlock gcb{};
        // In a zeroed block index 0 would count as transparent. This value matches no raster
        // index.
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(gif.get(), i, &gcb);
        // The previous frame's disposal waits until here, so the picture already stored for that
        // frame still shows it.
        if (i > 0) {
            if (prev_disposal == DISPOSE_BACKGROUND)
                canvas.clear_rect(static_cast<uint32_t>(prev_desc.Left), static_cast<uint32_t>(prev_desc.Top),
                                  static_cast<uint32_t>(prev_desc.Width), static_cast<uint32_t>(prev_desc.Height));
            else if (prev_disposal == DISPOSE_PREVIOUS)
                canvas = saved;
        }
        // Must come after the disposal above and before any drawing: this is the state to go back
        // to once the current frame has been shown.
        if (gcb.DisposalMode == DISPOSE_PREVIOUS) saved = canvas;
        // A frame's own colour table takes precedence over the global one.
        const ColorMapObject* map = si.ImageDesc.ColorMap ? si.ImageDesc.ColorMap : gif->SColorMap;
        const GifImageDesc& d = si.ImageDesc;
        for (int y = 0; y < d.Height; ++y) {
            for (int x = 0; x < d.Width; ++x) {
                // DGifSlurp has already put interlaced rows into top-to-bottom order, so plain row
                // indexing works.
                const int c = si.RasterBits[static_cast<size_t>(y) * static_cast<size_t>(d.Width) + static_cast<size_t>(x)];
                if (c == gcb.TransparentColor) continue;
                // An index without a colour leaves the canvas pixel as it was.
                if (map == nullptr || c >= map->ColorCount) continue;
                const auto cx = static_cast<uint32_t>(d.Left + x), cy = static_cast<uint32_t>(d.Top + y);
                // Frames may reach past the logical screen; only the part inside is drawn.
                if (cx >= sw || cy >= sh) continue;
                const GifColorType& col = map->Colors[c];
                canvas.set(cx, cy, 0xFF000000u | uint32_t{col.Red} << 16 | uint32_t{col.Green} << 8 | col.Blue);
            }
        }
        frames.push_back(Frame{canvas, static_cast<uint16_t>(gcb.DelayTime)});
        prev_disposal = gcb.DisposalMode;
        prev_desc = d;
    }
    return frames;
}

// Returns an empty vector on failure. Each frame's indices must hold at least w * h entries, row
// by row from the top.
std::vector<uint8_t> encode(uint32_t width, uint32_t height, const std::vector<uint32_t>& global_colors,
                            const std::vector<SourceFrame>& frames) {
    std::vector<uint8_t> out;
    int err = 0;
    GifFileType* gif = EGifOpen(&out, write_mem, &err);
    if (gif == nullptr) return {};
    // Selects GIF89, which has the graphic control extension used below. It must precede the
    // screen descriptor, as the version is written with it.
    EGifSetGifVersion(gif, true);
    ColorMapObject* global = make_map(global_colors);
    bool ok = EGifPutScreenDesc(gif, static_cast<int>(width), static_cast<int>(height), 8, 0, global) == GIF_OK;
    // giflib has made its own copy of the table by now.
    GifFreeMapObject(global);
    for (const SourceFrame& f : frames) {
        if (!ok) break;
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = f.disposal;
        gcb.DelayTime = f.delay;
        gcb.TransparentColor = f.transparent;
        GifByteType ext[4];
        const size_t n = EGifGCBToExtension(&gcb, ext);
        // The control extension applies to the image that follows it, so it is written before the
        // image descriptor.
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext) == GIF_OK;
        // Without colours of its own, the frame falls back on the global table.
        ColorMapObject* local = f.colors.empty() ? nullptr : make_map(f.colors);
        ok = ok && EGifPutImageDesc(gif, static_cast<int>(f.x), static_cast<int>(f.y), static_cast<int>(f.w),
                                    static_cast<int>(f.h), f.interlaced, local) == GIF_OK;
        if (local != nullptr) GifFreeMapObject(local);
        // Interlaced rows are stored pass by pass.
        std::vector<uint32_t> order;
        if (f.interlaced) {
            // For a height of 10 the order is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
            for (auto [start, step] : {std::pair{0u, 8u}, {4u, 8u}, {2u, 4u}, {1u, 2u}})
                for (uint32_t r = start; r < f.h; r += step) order.push_back(r);
        } else {
            for (uint32_t r = 0; r < f.h; ++r) order.push_back(r);
        }
        for (uint32_t r : order) {
            if (!ok) break;
            // Copied because EGifPutLine takes a mutable row. With w of 5, row 2 is entries 10 to
            // 14.
            std::vector<GifByteType> line(f.indices.begin() + static_cast<long>(size_t{r} * f.w),
                                          f.indices.begin() + static_cast<long>(size_t{r + 1} * f.w));
            ok = EGifPutLine(gif, line.data(), static_cast<int>(f.w)) == GIF_OK;
        }
        // giflib 5.2.1 keeps a copy of each local table and drops it unfreed
        // at the next image descriptor.
        if (gif->Image.ColorMap != nullptr) {
            GifFreeMapObject(gif->Image.ColorMap);
            // Cleared so that closing the file does not free the table a second time.
            gif->Image.ColorMap = nullptr;
        }
    }
    // The close comes first in the condition so that it runs even after an earlier failure; it
    // also writes the trailer and releases the handle.
    if (EGifCloseFile(gif, &err) != GIF_OK || !ok) return {};
    return out;
}

}  // namespace gif_oracle
