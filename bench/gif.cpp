// GIF writing and reading against giflib on a 1280 x 720 screen recording of
// 300 frames: a still desktop (gradient wallpaper, windows, text) with a
// moving picture in it, some frames repeated. Prints our time / giflib's time.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/codec/gif_read.hpp"
#include "core/codec/gif_write.hpp"

namespace {

// Draws an artificial recording once and replays it through for_each_frame to the project's writer
// and to giflib's. The LZW benchmarks feed both encoders the same prepared index streams, and the
// reading benchmarks decode one file that the project's writer made. These shared inputs are
// function-local statics built on first use. The reporter collects a time per benchmark name, and
// main divides pairs of them.
constexpr uint32_t kW = 1280, kH = 720, kFrames = 300;
constexpr uint32_t kSpriteW = 240, kSpriteH = 160;

struct Recording {
    Image backdrop;
    Image sprite;
    std::vector<std::pair<uint32_t, uint32_t>> positions;  // sprite position per frame
};

const Recording& recording() {
    static const Recording rec = [] {
        Recording r;
        r.backdrop = Image::create(kW, kH);
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kW; ++x) {
                // Red rises from left to right and green from top to bottom over a constant blue.
                // At x = 1279, y = 0 the red is 1279 * 255 / 1280 = 254, which gives 0xFFFE0060.
                uint32_t c = 0xFF000000u | (x * 255 / kW) << 16 | (y * 255 / kH) << 8 | 0x60;  // wallpaper
                // The window covers x 100 to 999 and y 80 to 619, its first 30 rows being a grey
                // title bar. Text repeats every 22 rows with ink in 12 of them, and x / 60
                // divisible by 5 turns the strokes blue, for example at x 300 to 359.
                const bool window = x >= 100 && x < 1000 && y >= 80 && y < 620;
                if (window) c = y < 110 ? 0xFFE0E0E0u : 0xFFFFFFFFu;
                // text lines: dark strokes in a fixed pattern
                if (window && y >= 130 && (y - 130) % 22 < 12 && x >= 130 && x < 960 && ((x * 7 + y * 3) % 11) < 4)
                    c = ((x / 60) % 5 == 0) ? 0xFF1060C0u : 0xFF202020u;
                r.backdrop.pixels[size_t{y} * kW + x] = c;
            }
        r.sprite = Image::create(kSpriteW, kSpriteH);
        // Colours change in steps of 8 pixels for red and green and diagonally for blue. The
        // modulo wraps a channel: at x = 56 red is 7 * 37 = 259, which becomes 3.
        for (uint32_t y = 0; y < kSpriteH; ++y)
            for (uint32_t x = 0; x < kSpriteW; ++x)
                r.sprite.pixels[size_t{y} * kSpriteW + x] =
                    0xFF000000u | ((x / 8) * 37 % 256) << 16 | ((y / 8) * 53 % 256) << 8 | ((x + y) / 16 * 29 % 256);
        uint32_t px = 200, py = 200;
        for (uint32_t f = 0; f < kFrames; ++f) {
            // The remainder keeps px within 150 to 889 and py within 120 to 479, so the 240 x 160
            // sprite always lies inside the frame and blit needs no clipping. The first step gives
            // px = 150 + 63 % 740 = 213 and py = 120 + 85 % 360 = 205. Frames 2, 5, 8 and so on
            // repeat the position before them, 100 of the 300.
            if (f % 3 != 2) {  // every third frame nothing moves
                px = 150 + (px + 13 - 150) % (kW - kSpriteW - 300);
                py = 120 + (py + 5 - 120) % (kH - kSpriteH - 200);
            }
            r.positions.emplace_back(px, py);
        }
        return r;
    }();
    return rec;
}

// Copies a w x h block from (sx, sy) in src to (x0, y0) in dst. It checks no bounds, so the caller
// must keep both rectangles inside their images.
void blit(Image& dst, const Image& src, uint32_t x0, uint32_t y0, uint32_t sx, uint32_t sy, uint32_t w, uint32_t h) {
    for (uint32_t y = 0; y < h; ++y)
        std::memcpy(dst.pixels.data() + size_t{y0 + y} * dst.width + x0, src.pixels.data() + size_t{sy + y} * src.width + sx,
                    size_t{w} * 4);
}

// Calls fn(frame, delay) for every frame, moving the sprite in place.
template <typename Fn>
void for_each_frame(Fn&& fn) {
    const Recording& r = recording();
    // One working copy serves the whole replay. Callbacks receive a reference to it and must copy
    // the image if they need it after the next frame.
    Image frame = r.backdrop;
    uint32_t px = r.positions[0].first, py = r.positions[0].second;
    blit(frame, r.sprite, px, py, 0, 0, kSpriteW, kSpriteH);
    for (uint32_t f = 0; f < kFrames; ++f) {
        const auto [nx, ny] = r.positions[f];
        if (nx != px || ny != py) {
            // The old place is restored from the backdrop before the sprite is drawn at the new
            // one. The two rectangles usually overlap, so the opposite order would wipe out part
            // of the new sprite.
            blit(frame, r.backdrop, px, py, px, py, kSpriteW, kSpriteH);
            blit(frame, r.sprite, nx, ny, 0, 0, kSpriteW, kSpriteH);
            px = nx, py = ny;
        }
        fn(frame, static_cast<uint16_t>(10));
    }
}

// giflib's output callback. UserData points to the caller's byte counter, which must live until
// the file is closed, and returning n tells giflib that the write succeeded.
int discard_output(GifFileType* gif, const GifByteType*, int n) {
    *static_cast<size_t*>(gif->UserData) += static_cast<size_t>(n);
    return n;
}

// Our writer's frame preparation and giflib's encoder for the rest.
size_t write_with_giflib() {
    size_t written = 0;
    int err = 0;
    GifFileType* gif = EGifOpen(&written, discard_output, &err);
    // Selects GIF89a, which graphics control extensions belong to. The version goes out with the
    // screen descriptor, so this call comes first.
    EGifSetGifVersion(gif, true);
    GifColorType two[2] = {{0, 0, 0}, {255, 255, 255}};
    ColorMapObject* global = GifMakeMapObject(2, two);
    EGifPutScreenDesc(gif, kW, kH, 8, 0, global);
    // giflib keeps its own copy of the map, so this one can be freed at once.
    GifFreeMapObject(global);
    gif::FrameIndices fi;
    // prev is the last frame written, against which the next one is indexed. pending is held back
    // because its delay can still grow while identical frames arrive.
    std::optional<Image> prev, pending;
    uint16_t pending_delay = 0;
    auto emit = [&](const Image& frame, uint16_t delay) {
        gif::index_frame(prev ? &*prev : nullptr, frame, fi);
        // Disposal 1 leaves the picture standing, so the next frame needs to carry only what
        // changed, with the transparent index for pixels that did not. giflib counts the delay in
        // hundredths of a second.
        GraphicsControlBlock gcb{1, false, delay, static_cast<int>(fi.transparent)};
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
        // A GIF colour table has a power of two entries and must reach past the transparent index:
        // for index 5 this goes 2, 4, 8. Slots after the palette stay black.
        int entries = 2;
        while (static_cast<uint32_t>(entries) <= fi.transparent) entries *= 2;
        std::vector<GifColorType> cols(static_cast<size_t>(entries), GifColorType{0, 0, 0});
        for (size_t i = 0; i < fi.palette.colors.size(); ++i) {
            const uint32_t c = fi.palette.colors[i];
            cols[i] = {GifByteType(c >> 16), GifByteType(c >> 8), GifByteType(c)};
        }
        ColorMapObject* map = GifMakeMapObject(entries, cols.data());
        const gif::PixelRect& r = fi.rect;
        EGifPutImageDesc(gif, int(r.x0), int(r.y0), int(r.x1 - r.x0), int(r.y1 - r.y0), false, map);
        GifFreeMapObject(map);
        // EGifPutImageDesc has already written the table and set up the code width from it. Its
        // private copy is released here, and the pointer is cleared so that giflib does not free
        // it a second time.
        GifFreeMapObject(gif->Image.ColorMap);
        gif->Image.ColorMap = nullptr;
        // giflib counts pixels and not rows, so the whole rectangle can go in as one line.
        EGifPutLine(gif, fi.indices.data(), static_cast<int>(fi.indices.size()));
        prev = frame;
    };
    for_each_frame([&](const Image& frame, uint16_t delay) {
        // Frame 1 is held with delay 10, the identical frame 2 raises that to 20, and frame 3 then
        // causes it to be written. The sum is formed as int and capped at 65535, the most the
        // 16-bit field can hold.
        if (pending && pending->pixels == frame.pixels) {
            pending_delay = static_cast<uint16_t>(std::min(65535, pending_delay + delay));
            return;
        }
        if (pending) emit(*pending, pending_delay);
        pending = frame;
        pending_delay = delay;
    });
    // The loop writes a frame only when a different one follows, so the last one is still waiting
    // here.
    if (pending) emit(*pending, pending_delay);
    EGifCloseFile(gif, &err);
    return written;
}

std::vector<uint8_t> write_ours_to_memory() {
    std::FILE* f = std::tmpfile();
    {
        // The writer is given the file, so the bytes are read back through f while w is still in
        // scope.
        auto w = gif::GifWriter::create(gif::File(f), kW, kH);
        for_each_frame([&](const Image& frame, uint16_t delay) { (void)w->add_frame(frame, delay); });
        (void)w->finish();
        std::fflush(f);
        std::fseek(f, 0, SEEK_END);
        std::vector<uint8_t> bytes(static_cast<size_t>(std::ftell(f)));
        std::rewind(f);
        // A short read yields an empty vector and not a partly filled one.
        if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
        return bytes;
    }
}

const std::vector<uint8_t>& recorded_file() {
    static const std::vector<uint8_t> bytes = write_ours_to_memory();
    return bytes;
}

// The index streams of every frame block, as our writer prepares them.
struct Stream {
    std::vector<uint8_t> indices;
    // LZW minimum code size: the number of bits that covers the palette indices and the
    // transparent one.
    uint32_t min_code;
    uint32_t w, h;
};
const std::vector<Stream>& index_streams() {
    static const std::vector<Stream> streams = [] {
        std::vector<Stream> out;
        gif::FrameIndices fi;
        std::optional<Image> prev;
        for_each_frame([&](const Image& frame, uint16_t) {
            // Repeated frames are skipped as in the writing path. Delays play no part here, so
            // nothing has to be held back.
            if (prev && prev->pixels == frame.pixels) return;
            gif::index_frame(prev ? &*prev : nullptr, frame, fi);
            // Finds the bits needed for the transparent index. For 5, k stops at 2 because 5 < 8,
            // and the code size is 3. For 1 it would be 1, which is raised to 2, the smallest that
            // GIF allows.
            uint32_t k = 0;
            while (fi.transparent >= (2u << k)) ++k;
            out.push_back({fi.indices, std::max<uint32_t>(2, k + 1), fi.rect.x1 - fi.rect.x0, fi.rect.y1 - fi.rect.y0});
            prev = frame;
        });
        return out;
    }();
    return streams;
}

void BM_Write_Ours(benchmark::State& state) {
    for (auto _ : state) {
        auto w = gif::GifWriter::create(gif::File(std::fopen("/dev/null", "wb")), kW, kH);
        // Both writing benchmarks also pay for the sprite drawing in for_each_frame, so that cost
        // weighs equally on the two sides.
        for_each_frame([&](const Image& frame, uint16_t delay) { (void)w->add_frame(frame, delay); });
        benchmark::DoNotOptimize(w->finish());
    }
}
void BM_Write_Giflib(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(write_with_giflib());
}

void BM_Lzw_Ours(benchmark::State& state) {
    const auto& streams = index_streams();
    std::vector<uint8_t> out;
    size_t bytes = 0;
    for (auto _ : state) {
        for (const Stream& s : streams) {
            // Clearing keeps the capacity, so later streams can reuse the memory.
            out.clear();
            gif::lzw_encode(s.indices, s.min_code, out);
            benchmark::DoNotOptimize(out.data());
            // Throughput counts input indices and not compressed bytes, so both encoders are
            // measured by the same amount of work.
            bytes += s.indices.size();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
void BM_Lzw_Giflib(benchmark::State& state) {
    const auto& streams = index_streams();
    size_t bytes = 0;
    for (auto _ : state) {
        size_t written = 0;
        int err = 0;
        GifFileType* gif = EGifOpen(&written, discard_output, &err);
        EGifPutScreenDesc(gif, kW, kH, 8, 0, nullptr);
        for (const Stream& s : streams) {
            // The colours do not matter here, only the table size: giflib derives its starting
            // code width from it, which makes it match the min_code given to the other encoder.
            ColorMapObject* map = GifMakeMapObject(1 << s.min_code, nullptr);
            EGifPutImageDesc(gif, 0, 0, int(s.w), int(s.h), false, map);
            GifFreeMapObject(map);
            GifFreeMapObject(gif->Image.ColorMap);
            gif->Image.ColorMap = nullptr;
            EGifPutLine(gif, const_cast<uint8_t*>(s.indices.data()), static_cast<int>(s.indices.size()));
            bytes += s.indices.size();
        }
        EGifCloseFile(gif, &err);
        benchmark::DoNotOptimize(written);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_Read_Ours(benchmark::State& state) {
    const auto& file = recorded_file();
    for (auto _ : state) {
        auto r = gif_read::GifReader::open(file);
        size_t n = 0;
        while (auto f = r->next_frame()) {
            benchmark::DoNotOptimize(f->image.pixels.data());
            ++n;
        }
        benchmark::DoNotOptimize(n);
    }
}

struct MemReader {
    const std::vector<uint8_t>* bytes;
    size_t pos;
};
int read_mem(GifFileType* gif, GifByteType* out, int n) {
    auto* r = static_cast<MemReader*>(gif->UserData);
    // Near the end fewer bytes are returned than asked for, and 0 once nothing is left, which
    // giflib takes as the end of the data.
    const size_t take = std::min<size_t>(size_t(n), r->bytes->size() - r->pos);
    std::memcpy(out, r->bytes->data() + r->pos, take);
    r->pos += take;
    return int(take);
}

void BM_Read_GiflibSlurp(benchmark::State& state) {
    const auto& file = recorded_file();
    for (auto _ : state) {
        MemReader mr{&file, 0};
        int err = 0;
        GifFileType* gif = DGifOpen(&mr, read_mem, &err);
        DGifSlurp(gif);
        benchmark::DoNotOptimize(gif->ImageCount);
        DGifCloseFile(gif, &err);
    }
}

// DGifSlurp plus what our reader also does: every frame composed onto the
// canvas (transparency, disposal 1) and handed out as a copy of it.
void BM_Read_GiflibSlurpCompose(benchmark::State& state) {
    const auto& file = recorded_file();
    for (auto _ : state) {
        MemReader mr{&file, 0};
        int err = 0;
        GifFileType* gif = DGifOpen(&mr, read_mem, &err);
        DGifSlurp(gif);
        Image canvas = Image::create(kW, kH);
        for (int i = 0; i < gif->ImageCount; ++i) {
            const SavedImage& si = gif->SavedImages[i];
            GraphicsControlBlock gcb{};
            DGifSavedExtensionToGCB(gif, i, &gcb);
            const ColorMapObject* map = si.ImageDesc.ColorMap ? si.ImageDesc.ColorMap : gif->SColorMap;
            // Opaque colours have alpha 0xFF and can never be 0, so 0 is free to mean "leave the
            // canvas pixel alone". It stands for the transparent index and for indices beyond the
            // colour table.
            uint32_t lut[256] = {};
            for (int c = 0; c < map->ColorCount; ++c)
                lut[c] = 0xFF000000u | map->Colors[c].Red << 16 | map->Colors[c].Green << 8 | map->Colors[c].Blue;
            if (gcb.TransparentColor >= 0) lut[gcb.TransparentColor] = 0;
            const GifImageDesc& d = si.ImageDesc;
            for (int y = 0; y < d.Height; ++y) {
                uint32_t* dst = canvas.pixels.data() + size_t(d.Top + y) * kW + size_t(d.Left);
                const uint8_t* src = si.RasterBits + size_t(y) * size_t(d.Width);
                for (int x = 0; x < d.Width; ++x)
                    if (lut[src[x]] != 0) dst[x] = lut[src[x]];
            }
            Image copy = Image::create(kW, kH);
            std::memcpy(copy.pixels.data(), canvas.pixels.data(), canvas.pixels.size() * 4);
            benchmark::DoNotOptimize(copy.pixels.data());
        }
        DGifCloseFile(gif, &err);
    }
}

BENCHMARK(BM_Write_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_Giflib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lzw_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lzw_Giflib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_GiflibSlurp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_GiflibSlurpCompose)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration for the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Wall time in seconds per iteration, as the library accumulates seconds. The unit cancels out
    // in the ratios.
    std::map<std::string, double> ns;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                ns[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& t = reporter.ns;
    auto ratio = [&](const char* what, const char* ours, const char* peer) {
        // A pair is printed only if both benchmarks ran, so a command-line filter simply leaves
        // lines out.
        if (t.count(ours) && t.count(peer))
            std::printf("%-58s %.2f\n", what, t.at(ours) / t.at(peer));
    };
    // If no reading benchmark was run, recorded_file() writes the recording here for the first
    // time, only to report its size.
    std::printf("\n%u frames of %ux%u, file %zu bytes; ratios are our time / giflib's time\n", kFrames, kW, kH,
                recorded_file().size());
    ratio("write 300 frames (GifWriter vs same prep + giflib encoder)", "BM_Write_Ours", "BM_Write_Giflib");
    ratio("LZW encode of the same index streams", "BM_Lzw_Ours", "BM_Lzw_Giflib");
    ratio("read all frames vs DGifSlurp", "BM_Read_Ours", "BM_Read_GiflibSlurp");
    ratio("read all frames vs DGifSlurp + compose + canvas copy", "BM_Read_Ours", "BM_Read_GiflibSlurpCompose");
    benchmark::Shutdown();
    return 0;
}
