// Drawing a 2560x1440 picture scaled to 0.37 and 1.6 into a 1920x1080 canvas
// against pixman's bilinear scaling, and blurring a 1920x1080 region with
// radius 12 against a plainly written separable box blur of the same windows.
#include <pixman.h>

#include <algorithm>
#include <random>
#include <vector>

#include "bench/raster_ratio.hpp"
#include "core/raster/canvas.hpp"
#include "core/raster/sample.hpp"
#include "core/raster/vector_isa.hpp"

namespace {

constexpr int kPicW = 2560, kPicH = 1440, kW = 1920, kH = 1080;

// Smooth colour ramps with some noise, opaque, like a screenshot.
const Image& picture() {
    static const Image pic = [] {
        Image img = Image::create(kPicW, kPicH);
        std::mt19937 rng(3);
        for (int y = 0; y < kPicH; ++y)
            for (int x = 0; x < kPicW; ++x) {
                const uint32_t r = (x * 255 / kPicW) ^ (rng() & 15), g = (y * 255 / kPicH) ^ (rng() & 15);
                img.pixels[static_cast<size_t>(y) * kPicW + x] = 0xFF000000 | r << 16 | g << 8 | ((x + y) & 0xFF);
            }
        return img;
    }();
    return pic;
}

// The picture is made and a round drawn before timing starts: otherwise a
// short run reports the first round alone, set-up included. When the copy is
// rebuilt every round, a second round first lets the allocator settle on
// reusing the freed copy's memory instead of asking the system for it anew.
// `isa` caps the instructions used, as on a processor that has no more; the
// best this one has is set back after, and a cap it lacks skips the case.
void draw_ours(benchmark::State& state, float s, bool cold, raster::Isa isa = raster::Isa::Avx512) {
    if (!raster::isa_available(isa) && isa != raster::Isa::Avx512) {
        state.SkipWithError("instruction set not available");
        return;
    }
    const raster::Isa before = raster::current_isa();
    raster::use_isa(std::min(before, isa));
    struct Restore {
        raster::Isa isa;
        ~Restore() { raster::use_isa(isa); }
    } const restore{before};
    const Image& pic = picture();
    Image canvas = Image::create(kW, kH);
    std::fill(canvas.pixels.begin(), canvas.pixels.end(), 0xFF202020);
    for (int round = 0; round < (cold ? 2 : 1); ++round) {
        if (cold) sample::clear_cache();
        Canvas{.image = canvas}.draw_image(pic, {s, 0, 0, s, 0, 0}, 1.0f);
    }
    for (auto _ : state) {
        if (cold) sample::clear_cache();
        Canvas{.image = canvas}.draw_image(pic, {s, 0, 0, s, 0, 0}, 1.0f);
        benchmark::DoNotOptimize(canvas.pixels.data());
    }
}

void draw_peer(benchmark::State& state, float s) {
    const Image& pic = picture();
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kPicW, kPicH,
                                                   const_cast<uint32_t*>(pic.pixels.data()), kPicW * 4);
    std::vector<uint32_t> dst_px(static_cast<size_t>(kW) * kH, 0xFF202020);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, dst_px.data(), kW * 4);
    pixman_transform_t t;
    pixman_transform_init_scale(&t, pixman_double_to_fixed(1.0 / s), pixman_double_to_fixed(1.0 / s));
    pixman_image_set_transform(src, &t);
    pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    pixman_image_set_repeat(src, PIXMAN_REPEAT_NONE);
    const int w = std::min(kW, static_cast<int>(kPicW * s)), h = std::min(kH, static_cast<int>(kPicH * s));
    pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, 0, 0, w, h);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, 0, 0, w, h);
        benchmark::DoNotOptimize(dst_px.data());
    }
    pixman_image_unref(dst);
    pixman_image_unref(src);
}

// Three box passes per axis with window 2r + 1, edges mirrored, on
// premultiplied floats: each pass a running sum, columns walked one by one.
void plain_box_blur(std::vector<float>& px, int w, int h, int r) {
    std::vector<float> line(static_cast<size_t>(std::max(w, h)) * 4), out(line.size());
    const auto mirror = [](int j, int m) {
        while (j < 0 || j >= m) j = j < 0 ? -j - 1 : 2 * m - 1 - j;
        return j;
    };
    const float inv = 1.0f / static_cast<float>(2 * r + 1);
    const auto pass = [&](int m) {
        float s[4] = {0, 0, 0, 0};
        for (int j = -r; j <= r; ++j)
            for (int c = 0; c < 4; ++c) s[c] += line[static_cast<size_t>(mirror(j, m)) * 4 + c];
        for (int i = 0; i < m; ++i)
            for (int c = 0; c < 4; ++c) {
                out[static_cast<size_t>(i) * 4 + c] = s[c] * inv;
                s[c] += line[static_cast<size_t>(mirror(i + r + 1, m)) * 4 + c] -
                        line[static_cast<size_t>(mirror(i - r, m)) * 4 + c];
            }
        std::swap(line, out);
    };
    for (int y = 0; y < h; ++y) {
        std::copy_n(px.begin() + static_cast<ptrdiff_t>(y) * w * 4, w * 4, line.begin());
        pass(w), pass(w), pass(w);
        std::copy_n(line.begin(), w * 4, px.begin() + static_cast<ptrdiff_t>(y) * w * 4);
    }
    for (int x = 0; x < w; ++x) {
        for (int y = 0; y < h; ++y)
            for (int c = 0; c < 4; ++c) line[static_cast<size_t>(y) * 4 + c] = px[(static_cast<size_t>(y) * w + x) * 4 + c];
        pass(h), pass(h), pass(h);
        for (int y = 0; y < h; ++y)
            for (int c = 0; c < 4; ++c) px[(static_cast<size_t>(y) * w + x) * 4 + c] = line[static_cast<size_t>(y) * 4 + c];
    }
}

void blur_ours(benchmark::State& state) {
    Image img = Image::create(kW, kH);
    std::copy_n(picture().pixels.begin(), img.pixels.size(), img.pixels.begin());
    for (auto _ : state) {
        Canvas{.image = img}.blur_rect({0, 0, kW, kH}, 12);
        benchmark::DoNotOptimize(img.pixels.data());
    }
}

void blur_peer(benchmark::State& state) {
    Image img = Image::create(kW, kH);
    std::copy_n(picture().pixels.begin(), img.pixels.size(), img.pixels.begin());
    std::vector<float> px(img.pixels.size() * 4);
    for (auto _ : state) {
        // Same conversions as ours: to premultiplied floats and back.
        for (size_t i = 0; i < img.pixels.size(); ++i) {
            const uint32_t p = img.pixels[i];
            const float a = static_cast<float>(p >> 24);
            px[i * 4] = a;
            for (int c = 0; c < 3; ++c) px[i * 4 + 1 + c] = static_cast<float>((p >> (16 - 8 * c)) & 0xFF) * a / 255.0f;
        }
        plain_box_blur(px, kW, kH, 6);
        for (size_t i = 0; i < img.pixels.size(); ++i) {
            const float a = px[i * 4];
            uint32_t out = 0;
            if (a >= 0.5f) {
                out = static_cast<uint32_t>(std::min(a, 255.0f) + 0.5f) << 24;
                for (int c = 0; c < 3; ++c)
                    out |= static_cast<uint32_t>(std::clamp(255.0f / a * px[i * 4 + 1 + c] + 0.5f, 0.0f, 255.0f))
                           << (16 - 8 * c);
            }
            img.pixels[i] = out;
        }
        benchmark::DoNotOptimize(img.pixels.data());
    }
}

}  // namespace

BENCHMARK_CAPTURE(draw_ours, warm, 0.37f, false)->Name("draw_scaled_0.37/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(draw_ours, cold, 0.37f, true)->Name("draw_scaled_0.37_uncached/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(draw_peer, s037, 0.37f)->Name("draw_scaled_0.37/peer")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(draw_peer, s037c, 0.37f)->Name("draw_scaled_0.37_uncached/peer")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(draw_ours, up, 1.6f, false)->Name("draw_scaled_1.6/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(draw_peer, s16, 1.6f)->Name("draw_scaled_1.6/peer")->Unit(benchmark::kMillisecond);
// The same draws with AVX2 at most, as on processors without AVX-512, each
// beside its own run of the peer.
BENCHMARK_CAPTURE(draw_ours, warm_avx2, 0.37f, false, raster::Isa::Avx2)
    ->Name("draw_scaled_0.37_avx2/ours")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(draw_peer, s037_avx2, 0.37f)->Name("draw_scaled_0.37_avx2/peer")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(draw_ours, cold_avx2, 0.37f, true, raster::Isa::Avx2)
    ->Name("draw_scaled_0.37_uncached_avx2/ours")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(draw_peer, s037c_avx2, 0.37f)
    ->Name("draw_scaled_0.37_uncached_avx2/peer")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(draw_ours, up_avx2, 1.6f, false, raster::Isa::Avx2)
    ->Name("draw_scaled_1.6_avx2/ours")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(draw_peer, s16_avx2, 1.6f)->Name("draw_scaled_1.6_avx2/peer")->Unit(benchmark::kMillisecond);
BENCHMARK(blur_ours)->Name("blur_1920x1080_r12/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(blur_peer)->Name("blur_1920x1080_r12/peer")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return bench_ratio::run(argc, argv); }
