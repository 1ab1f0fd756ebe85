// JPEG and lossless WebP encoding beside libjpeg-turbo (the settings of
// cjpeg -quality 90 -sample 1x1 -optimize, with SIMD and, in a child run with
// JSIMD_FORCENONE=1, without) and libwebp (the presets of cwebp -lossless -z 1
// and -z 6), on a screenshot-like and a photo-like 2560x1440 picture. Ratios
// at the end: our time over the peer's time, our size over the peer's size.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <webp/encode.h>

#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/fastest_run.hpp"
#include "core/codec/jpeg_encode.hpp"
#include "core/codec/webp.hpp"
#include "tests/support/sample_pictures.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

// Encodes two generated pictures with the project's encoders and with the peer libraries, then
// prints ratios of time and of size. The benchmark functions take a picture number as first
// argument, leave the size of the last encoding in g_sizes, and have their times kept by the
// collector, so main joins both sources through name strings that must match on each side. For
// times without SIMD, main starts the program again with --child-libjpeg; that run prints plain
// "name milliseconds" lines, which the parent parses.
const char* kNames[] = {"screenshot", "photo"};

const Image& picture(int which) {
    static const Image shot = samples::screenshot_like(2560, 1440);
    static const Image photo = samples::photo_like(2560, 1440);
    return which == 0 ? shot : photo;
}

// Packs the 0xAARRGGBB pixels as R, G, B bytes for libjpeg and drops the alpha. The returned
// reference stays valid when the other picture is added later, because a std::map does not move
// its elements.
const Bytes& rgb_of(int which) {
    static std::map<int, Bytes> cache;
    auto it = cache.find(which);
    if (it != cache.end()) return it->second;
    Bytes rgb;
    for (const uint32_t c : picture(which).pixels) rgb.insert(rgb.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    return cache.emplace(which, std::move(rgb)).first->second;
}

// There are no return codes to check, since the handler from jpeg_std_error ends the process on a
// fatal error.
size_t libjpeg_encode(const Image& img, const Bytes& rgb) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = img.width;
    c.image_height = img.height;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    c.optimize_coding = TRUE;
    // jpeg_set_defaults chooses halved chroma for YCbCr output, so these factors have to be set
    // after it to get full-resolution chroma.
    for (int i = 0; i < 3; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(rgb.data()) + size_t{c.next_scanline} * img.width * 3;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // The library allocated this buffer through jpeg_mem_dest, but it belongs to the caller and
    // outlives jpeg_destroy_compress.
    std::free(out);
    return size;
}

size_t libwebp_encode(const Image& img, int level) {
    WebPConfig config;
    WebPConfigInit(&config);
    WebPConfigLosslessPreset(&config, level);
    WebPPicture pic;
    WebPPictureInit(&pic);
    // Has to be set before the import, which would otherwise convert the pixels to YUV and lose
    // colour detail.
    pic.use_argb = 1;
    pic.width = static_cast<int>(img.width);
    pic.height = static_cast<int>(img.height);
    // On a little-endian machine a 0xAARRGGBB word lies in memory as B, G, R, A. The stride is in
    // bytes: 2560 pixels give 10240.
    WebPPictureImportBGRA(&pic, reinterpret_cast<const uint8_t*>(img.pixels.data()), static_cast<int>(img.width * 4));
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    pic.writer = WebPMemoryWrite;
    pic.custom_ptr = &writer;
    WebPEncode(&config, &pic);
    // Read before the writer is cleared, which resets the size to zero.
    const size_t size = writer.size;
    WebPMemoryWriterClear(&writer);
    WebPPictureFree(&pic);
    return size;
}

// Encoded bytes under keys such as "jpeg photo ours", "jpeg photo peer" and "webp photo z6".
// Repetitions overwrite the entry, and main builds the same strings to read it.
std::map<std::string, double> g_sizes;

void jpeg_ours(benchmark::State& st) {
    const Image& img = picture(static_cast<int>(st.range(0)));
    size_t n = 0;
    for (auto _ : st) n = jpeg_enc::encode(img)->size();
    g_sizes[std::string("jpeg ") + kNames[st.range(0)] + " ours"] = double(n);
}

void jpeg_libjpeg(benchmark::State& st) {
    const int k = static_cast<int>(st.range(0));
    size_t n = 0;
    for (auto _ : st) n = libjpeg_encode(picture(k), rgb_of(k));
    g_sizes[std::string("jpeg ") + kNames[k] + " peer"] = double(n);
}

void webp_ours(benchmark::State& st) {
    const Image& img = picture(static_cast<int>(st.range(0)));
    size_t n = 0;
    for (auto _ : st) n = webp::encode(img)->size();
    g_sizes[std::string("webp ") + kNames[st.range(0)] + " ours"] = double(n);
}

void webp_libwebp(benchmark::State& st) {
    const int k = static_cast<int>(st.range(0));
    const int level = static_cast<int>(st.range(1));
    size_t n = 0;
    for (auto _ : st) n = libwebp_encode(picture(k), level);
    g_sizes[std::string("webp ") + kNames[k] + " z" + std::to_string(level)] = double(n);
}

BENCHMARK(jpeg_ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(jpeg_libjpeg)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(webp_ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5);
// The first number selects the picture and the second the lossless preset, so {1, 6} is reported
// as "webp_libwebp/1/6", the key main looks up.
BENCHMARK(webp_libwebp)->Args({0, 1})->Args({1, 1})->Args({0, 6})->Args({1, 6})->Unit(benchmark::kMillisecond)->Repetitions(5);

// Times of libjpeg-turbo without SIMD, from a child run of this program: it
// reads JSIMD_FORCENONE once, when first used.
std::map<std::string, double> libjpeg_without_simd(const char* self) {
    std::map<std::string, double> t;
    // The assignment before the command sets the variable for the child alone, and the quotes keep
    // a path with spaces in one piece.
    const std::string cmd = std::string("JSIMD_FORCENONE=1 '") + self + "' --child-libjpeg";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return t;
    char name[128];
    double ms = 0;
    while (std::fscanf(p, "%127s %lf", name, &ms) == 2) t[name] = ms;
    pclose(p);
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    // Handled before the normal start, so the child returns without starting a child of its own.
    if (argc == 2 && std::strcmp(argv[1], "--child-libjpeg") == 0) {
        char filter[] = "--benchmark_filter=jpeg_libjpeg";
        char* args[] = {argv[0], filter, nullptr};
        int n = 2;
        benchmark::Initialize(&n, args);
        bench_fastest::Collector rep;
        // The console table goes nowhere; only the times reach the parent.
        static std::ofstream sink("/dev/null");
        rep.SetOutputStream(&sink);
        rep.SetErrorStream(&sink);
        benchmark::RunSpecifiedBenchmarks(&rep);
        for (const auto& [name, ms] : rep.times) std::printf("%s %f\n", name.c_str(), ms);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    bench_fastest::Collector rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    // Started only after this process has finished its own benchmarks, so that the two do not
    // compete for the processor.
    const auto plain = libjpeg_without_simd(argv[0]);
    std::printf("\nratios (ours / peer)\n");
    for (int k = 0; k < 2; ++k) {
        const std::string idx = "/" + std::to_string(k);
        const double ours = rep.times["jpeg_ours" + idx];
        const double simd = rep.times["jpeg_libjpeg" + idx];
        const std::string key = std::string("jpeg ") + kNames[k];
        std::printf("jpeg  %-10s time vs SIMD %.2f", kNames[k], ours / simd);
        // If the child could not be started or printed nothing, the map has no such key and this
        // part of the line is left out.
        if (plain.count("jpeg_libjpeg" + idx)) std::printf(", vs no SIMD %.2f (goal <= 2)", ours / plain.at("jpeg_libjpeg" + idx));
        std::printf("  size %.3f (%.0f / %.0f bytes)\n", g_sizes[key + " ours"] / g_sizes[key + " peer"], g_sizes[key + " ours"],
                    g_sizes[key + " peer"]);
    }
    for (int k = 0; k < 2; ++k) {
        const double ours = rep.times["webp_ours/" + std::to_string(k)];
        const std::string key = std::string("webp ") + kNames[k];
        for (const int level : {1, 6}) {
            const double peer = rep.times["webp_libwebp/" + std::to_string(k) + "/" + std::to_string(level)];
            const std::string z = key + " z" + std::to_string(level);
            std::printf("webp  %-10s vs -z %d: time %.2f%s  size %.3f (%.0f / %.0f bytes)\n", kNames[k], level, ours / peer,
                        level == 1 ? " (goal <= 1)" : "", g_sizes[key + " ours"] / g_sizes[z], g_sizes[key + " ours"],
                        g_sizes[z]);
        }
    }
    benchmark::Shutdown();
    return 0;
}
