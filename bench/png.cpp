// Deflate, PNG decode and PNG encode beside zlib level 6 and libpng (level 6),
// and the fastest decoders as well: PNG decode beside libspng, inflate beside
// libdeflate, each at equal output; on a screenshot-like and a photo-like
// 2560x1440 picture. Ratios at the end are our time over the peer's time, and
// our size over the peer's size.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <png.h>
#include <spng.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/fastest_run.hpp"
#include "core/codec/deflate.hpp"
#include "core/codec/inflate.hpp"
#include "core/codec/png.hpp"
#include "tests/support/sample_pictures.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

// Each benchmark takes its input from sample(), which prepares a picture on first use, checks that
// the codecs agree on it and keeps it for the rest of the run. The compressing and encoding
// benchmarks also leave their output size in g_sizes. main() runs them all with a Collector as the
// reporter, then pairs its times and those sizes by name to print the ratios. Benchmark names,
// size keys and the table in main() must therefore be changed together.
struct Sample {
    Image image;
    Bytes filtered;  // the rows our encoder gives the compressor
    Bytes zlib_stream;  // those rows as zlib level 6 compresses them
    Bytes our_png;
    // Not an input of any timed run: sample() decodes it with png::decode, to check our decoder on
    // a file our encoder did not write.
    Bytes libpng_png;
};

Bytes libpng_encode(const Image& img) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep d, size_t n) {
            auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
            o->insert(o->end(), d, d + n);
        },
        nullptr);
    // Alpha is the top byte, so 0xFEFFFFFF is the largest word that is not fully opaque:
    // 0xFF000000 is above it, 0x80FFFFFF below. One such pixel makes the file RGBA; otherwise it
    // is RGB, with a quarter fewer bytes to compress.
    const bool alpha = std::any_of(img.pixels.begin(), img.pixels.end(), [](uint32_t c) { return c <= 0xFEFFFFFFu; });
    png_set_IHDR(png, info, img.width, img.height, 8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 6);
    png_write_info(png, info);
    const size_t bpp = alpha ? 4 : 3;
    std::vector<uint8_t> row(img.width * bpp);
    for (uint32_t y = 0; y < img.height; ++y) {
        for (uint32_t x = 0; x < img.width; ++x) {
            const uint32_t c = img.pixels[size_t{y} * img.width + x];
            uint8_t* p = row.data() + x * bpp;
            // PNG wants the bytes in the order R, G, B, A: 0xFF336699 becomes 33 66 99, then FF if
            // alpha is kept. Shifts give this on any byte order.
            p[0] = uint8_t(c >> 16);
            p[1] = uint8_t(c >> 8);
            p[2] = uint8_t(c);
            if (alpha) p[3] = uint8_t(c >> 24);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// libspng's decode to 8-bit RGBA: the same four bytes a pixel as our
// 0xAARRGGBB words, red and blue in each other's place (the swap is left out
// of the timing, in the peer's favour).
Bytes libspng_decode(const Bytes& file) {
    // A failure at any step returns an empty vector, which same_pixels() refuses by its size.
    spng_ctx* ctx = spng_ctx_new(0);
    Bytes out;
    size_t size = 0;
    if (spng_set_png_buffer(ctx, file.data(), file.size()) == 0 &&
        spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0) {
        out.resize(size);
        if (spng_decode_image(ctx, out.data(), size, SPNG_FMT_RGBA8, 0) != 0) out.clear();
    }
    spng_ctx_free(ctx);
    return out;
}

bool same_pixels(const Bytes& rgba, const Image& img) {
    // Comes first because the loop reads four bytes for each pixel of the image without looking at
    // the size again.
    if (rgba.size() != img.pixels.size() * 4) return false;
    for (size_t i = 0; i < img.pixels.size(); ++i) {
        const uint8_t* p = rgba.data() + 4 * i;
        const uint32_t c = (uint32_t{p[3]} << 24) | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
        if (c != img.pixels[i]) return false;
    }
    return true;
}

Bytes zlib_compress(const Bytes& raw) {
    Bytes out(compressBound(raw.size()));
    // On the way in n is the room in the buffer, on the way out the bytes written; compressBound
    // gives enough room for data that does not compress at all.
    uLongf n = out.size();
    compress2(out.data(), &n, raw.data(), raw.size(), 6);
    out.resize(n);
    return out;
}

// Decodes to 0xAARRGGBB pixels like png::decode does.
Image libpng_decode(const Bytes& file) {
    struct Src {
        const Bytes* b;
        size_t at;
    } src{&file, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng asks for the file piece by piece, in order; src.at remembers how far it has come. src
    // has to live until the last read, in png_read_end.
    png_set_read_fn(png, &src, [](png_structp p, png_bytep out, size_t n) {
        auto* s = static_cast<Src*>(png_get_io_ptr(p));
        std::memcpy(out, s->b->data() + s->at, n);
        s->at += n;
    });
    png_read_info(png, info);
    const uint32_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    // Palette and low-depth grey samples become 8 bits, and a transparent colour becomes an alpha
    // channel; the filler below adds 0xFF only where a picture has no alpha. RGB and RGBA files
    // thus both end up at four bytes a pixel.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(png);  // with the filler after: B G R A bytes, one little-endian 0xAARRGGBB word
    // Has to follow the transformations above and precede the rows: it makes libpng work out the
    // row layout with them applied.
    png_read_update_info(png, info);
    Image img = Image::create(w, h);
    std::vector<png_bytep> rows(h);
    // The rows point straight into the image, so libpng writes the pixels in place and no copy is
    // timed.
    for (uint32_t y = 0; y < h; ++y) rows[y] = reinterpret_cast<png_bytep>(img.pixels.data() + size_t{y} * w);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return img;
}

Bytes filtered_rows_of(const Bytes& file, size_t size) {
    Bytes z;
    // Starts after the 8-byte signature. A chunk is its length, type, data and checksum, 12 bytes
    // beside the data: an IHDR of 13 bytes at 8 puts the next chunk at 33. The zlib stream may be
    // split over several IDAT chunks, so their data is joined before inflating.
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t len = (uint32_t{file[at]} << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3];
        if (std::memcmp(&file[at + 4], "IDAT", 4) == 0) z.insert(z.end(), &file[at + 8], &file[at + 8 + len]);
        at += 12 + len;
    }
    return *codec::deflate_inflate::inflate_zlib(z, size);
}

const Sample& sample(int which) {
    // A std::map does not move its elements when others are added, so the references handed out
    // stay valid when the second picture is made.
    static std::map<int, Sample> cache;
    auto it = cache.find(which);
    if (it != cache.end()) return it->second;
    Sample s;
    s.image = which == 0 ? samples::screenshot_like(2560, 1440) : samples::photo_like(2560, 1440);
    s.our_png = png::encode(s.image);
    // A filter byte and three bytes a pixel in each row, 1440 * 7681 = 11,060,640 bytes; this
    // holds only while our encoder writes these pictures as 8-bit RGB.
    s.filtered = filtered_rows_of(s.our_png, size_t{1440} * (1 + 2560 * 3));
    s.libpng_png = libpng_encode(s.image);
    s.zlib_stream = zlib_compress(s.filtered);
    // Each encoder's file goes through the other's decoder, and zlib's stream through our
    // inflater. Times of codecs that give different output would mean nothing, so a mismatch ends
    // the run.
    if (!(libpng_decode(s.our_png) == s.image) || !(*png::decode(s.libpng_png) == s.image) ||
        !same_pixels(libspng_decode(s.our_png), s.image) ||
        *codec::deflate_inflate::inflate_zlib(s.zlib_stream, s.filtered.size()) != s.filtered) {
        std::fprintf(stderr, "decoders disagree\n");
        std::abort();
    }
    return cache.emplace(which, std::move(s)).first->second;
}

// Indexed by the benchmark argument, in the order sample() uses: 0 is the screenshot, 1 the photo.
const char* kNames[] = {"screenshot", "photo"};
// Output sizes under keys such as "deflate photo ours", which main() puts together again from its
// labels.
std::map<std::string, double> g_sizes;

void deflate_ours(benchmark::State& st) {
    const Sample& s = sample(static_cast<int>(st.range(0)));
    size_t n = 0;
    for (auto _ : st) n = codec::deflate::compress_zlib(s.filtered).size();
    g_sizes[std::string("deflate ") + kNames[st.range(0)] + " ours"] = double(n);
    st.SetBytesProcessed(int64_t(st.iterations() * s.filtered.size()));
}

void deflate_zlib(benchmark::State& st) {
    const Sample& s = sample(static_cast<int>(st.range(0)));
    Bytes out(compressBound(s.filtered.size()));
    uLongf n = 0;
    for (auto _ : st) {
        // compress2 has replaced n with the compressed length, so without this the next pass would
        // be told the buffer is only that large.
        n = out.size();
        compress2(out.data(), &n, s.filtered.data(), s.filtered.size(), 6);
    }
    g_sizes[std::string("deflate ") + kNames[st.range(0)] + " peer"] = double(n);
    st.SetBytesProcessed(int64_t(st.iterations() * s.filtered.size()));
}

void decode_ours(benchmark::State& st) {
    const Sample& s = sample(static_cast<int>(st.range(0)));
    for (auto _ : st) benchmark::DoNotOptimize(png::decode(s.our_png));
}

void decode_libpng(benchmark::State& st) {
    const Sample& s = sample(static_cast<int>(st.range(0)));
    // Our file again, as for the other two decoders, so that all three do the same work; setting
    // up and freeing libpng's structures is part of the time.
    for (auto _ : st) benchmark::DoNotOptimize(libpng_decode(s.our_png));
}

void decode_libspng(benchmark::State& st) {
    const Sample& s = sample(static_cast<int>(st.range(0)));
    for (auto _ : st) benchmark::DoNotOptimize(libspng_decode(s.our_png));
}

// Into a buffer of its own each time, allocated by the decoder, as the PNG
// decoder does it; inflate_zlib's copy of that into a new vector is left out,
// as the peer writes into the caller's buffer.
void inflate_ours(benchmark::State& st) {
    const Sample& s = sample(static_cast<int>(st.range(0)));
    for (auto _ : st) {
        codec::deflate_inflate::Output out;
        if (!codec::deflate_inflate::inflate_zlib_into(s.zlib_stream, s.filtered.size(), out) ||
            out.len != s.filtered.size())
            st.SkipWithError("our inflater refused the stream");
        benchmark::DoNotOptimize(out.bytes.data());
    }
    st.SetBytesProcessed(int64_t(st.iterations() * s.filtered.size()));
}


// Into a buffer of its own each time, as ours.
void inflate_libdeflate(benchmark::State& st) {
    const Sample& s = sample(static_cast<int>(st.range(0)));
    // Made once and reused, so its allocation is not timed.
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    for (auto _ : st) {
        Bytes out(s.filtered.size());
        size_t n = 0;
        // Given a place for the length, libdeflate also reports success when the output is shorter
        // than the buffer, so n has to be compared as well.
        if (libdeflate_zlib_decompress(d, s.zlib_stream.data(), s.zlib_stream.size(), out.data(), out.size(), &n) !=
                LIBDEFLATE_SUCCESS ||
            n != s.filtered.size())
            st.SkipWithError("libdeflate refused the stream");
        benchmark::DoNotOptimize(out.data());
    }
    libdeflate_free_decompressor(d);
    st.SetBytesProcessed(int64_t(st.iterations() * s.filtered.size()));
}

void encode_ours(benchmark::State& st) {
    const Sample& s = sample(static_cast<int>(st.range(0)));
    size_t n = 0;
    for (auto _ : st) n = png::encode(s.image).size();
    g_sizes[std::string("encode ") + kNames[st.range(0)] + " ours"] = double(n);
}

void encode_libpng(benchmark::State& st) {
    const Sample& s = sample(static_cast<int>(st.range(0)));
    size_t n = 0;
    for (auto _ : st) n = libpng_encode(s.image).size();
    g_sizes[std::string("encode ") + kNames[st.range(0)] + " peer"] = double(n);
}

// The arguments become part of the name, "deflate_ours/0" and "deflate_ours/1", by which main()
// looks up the times.
BENCHMARK(deflate_ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(deflate_zlib)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(decode_ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(decode_libpng)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(decode_libspng)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(inflate_ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(inflate_libdeflate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(encode_ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(encode_libpng)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench_fastest::Collector rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    std::printf("\nratios (ours / peer; time goals: deflate <= 1.2, decode <= 1.3 (libpng) and <= 1.0 (libspng), "
                "inflate <= 1.5 (libdeflate), encode <= 1.5)\n");
    // The label is printed and is also the start of the g_sizes key; the rows for decoding and
    // inflating have no sizes stored and print only a time.
    const struct {
        const char* label;
        const char* ours;
        const char* peer;
    } pairs[] = {{"deflate", "deflate_ours", "deflate_zlib"},
                 {"decode", "decode_ours", "decode_libpng"},
                 {"decode/spng", "decode_ours", "decode_libspng"},
                 {"inflate", "inflate_ours", "inflate_libdeflate"},
                 {"encode", "encode_ours", "encode_libpng"}};
    for (const auto& p : pairs)
        for (int k = 0; k < 2; ++k) {
            const std::string a = std::string(p.ours) + "/" + std::to_string(k);
            const std::string b = std::string(p.peer) + "/" + std::to_string(k);
            // A filter on the command line can leave out either side; operator[] would then add a
            // time of 0 and the ratio would be meaningless. With both there, 12 ms against 10 ms
            // prints as 1.20.
            if (!rep.times.count(a) || !rep.times.count(b)) continue;
            std::printf("%-11s %-10s time %.2f", p.label, kNames[k], rep.times[a] / rep.times[b]);
            const std::string key = std::string(p.label) + " " + kNames[k];
            if (g_sizes.count(key + " ours") && g_sizes.count(key + " peer"))
                std::printf("  size %.3f (%.0f / %.0f bytes)", g_sizes[key + " ours"] / g_sizes[key + " peer"],
                            g_sizes[key + " ours"], g_sizes[key + " peer"]);
            std::printf("\n");
        }
    benchmark::Shutdown();
    return 0;
}
