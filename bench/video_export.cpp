// Exporting a 1080p movie of 10 seconds with a cut, a crop and a blur box:
// our rewrite (the platform's frame reader and writer with the edit rendered
// onto every kept frame, as the editor's save job does) beside the ffmpeg
// command line doing the same cut, crop and box blur with the same encoder
// (libx264, its defaults but no B-frames, one thread, NV12, BT.709) on one decoder thread.
// The ratio at the end is our time over ffmpeg's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "bench/raster_ratio.hpp"
#include "core/video/video_edit.hpp"
#include "mac/video/vedit.hpp"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kWidth = 1920, kHeight = 1080, kFps = 30, kFrames = 300;
// The edit: 3.0 s to 4.0 s cut out, a 1280 x 720 crop at (320, 180), a blur
// box of 400 x 300 at (600, 400).
constexpr Rect kCrop{320, 180, 1280, 720};
constexpr Rect kBlur{600, 400, 400, 300};

const fs::path& folder() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / fmt::format("vorlanta-bench-video-{}", ::getpid());
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

Image test_frame(uint32_t index) {
    Image image = Image::create(kWidth, kHeight);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
            image.pixels[size_t{y} * kWidth + x] =
                0xFF000000u | ((x + index * 4) & 0xFF) << 16 | ((y * 255 / kHeight) & 0xFF) << 8 | ((x ^ y) & 0xFF);
    return image;
}

// The source, written once through our own writer.
const std::string& source() {
    static const std::string path = [] {
        const std::string p = (folder() / "source.mp4").string();
        if (!vedit::open_writer(p, kWidth, kHeight, kFps)) std::abort();
        for (uint32_t i = 0; i < kFrames; ++i)
            if (!vedit::write_frame(test_frame(i), i * 1000 / kFps)) std::abort();
        if (!vedit::finish_writer()) std::abort();
        return p;
    }();
    return path;
}

VideoEdit the_edit() {
    VideoEdit e = VideoEdit::create(kWidth, kHeight, kFrames * 1000 / kFps, false);
    (void)VideoEdit::cut_range(e, 3000, 4000);
    VideoEdit::set_crop(e, kCrop);
    (void)VideoEdit::add_blur_box(e, kBlur);
    return e;
}

void ours(benchmark::State& state) {
    const std::string& in = source();
    const std::string out = (folder() / "ours.mp4").string();
    const VideoEdit edit = the_edit();
    for (auto _ : state) {
        const auto info = vedit::open_reader(in);
        if (!info || !vedit::open_writer(out, static_cast<uint32_t>(kCrop.w), static_cast<uint32_t>(kCrop.h), info->fps))
            state.SkipWithError("cannot open");
        while (auto frame = vedit::read_frame()) {
            const auto t = VideoEdit::output_time(edit, frame->t_ms);
            if (!t) continue;
            if (!vedit::write_frame(VideoEdit::render_frame(edit, frame->image, frame->t_ms), *t))
                state.SkipWithError("write failed");
        }
        if (!vedit::finish_writer()) state.SkipWithError("finish failed");
    }
}

void peer(benchmark::State& state) {
    const std::string& in = source();
    const std::string out = (folder() / "peer.mp4").string();
    // The blur box lies inside the crop: blurred first, then cropped, as ours.
    const std::string filter = fmt::format(
        "[0:v]select='not(between(t,3,3.999))',setpts=N/{}/TB,split[a][b];"
        "[b]crop={}:{}:{}:{},boxblur=luma_radius=33:luma_power=2[blur];"
        "[a][blur]overlay={}:{},crop={}:{}:{}:{},format=nv12[out]",
        kFps, kBlur.w, kBlur.h, kBlur.x, kBlur.y, kBlur.x, kBlur.y, kCrop.w, kCrop.h, kCrop.x, kCrop.y);
    const std::string command = fmt::format(
        "ffmpeg -v error -y -threads 1 -i '{}' -filter_threads 1 -filter_complex \"{}\" -map '[out]' "
        "-c:v libx264 -bf 0 -threads 1 -color_primaries bt709 -color_trc bt709 -colorspace bt709 '{}'",
        in, filter, out);
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg failed");
}

BENCHMARK(ours)->Name("export_1080p_10s/ours")->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(peer)->Name("export_1080p_10s/peer")->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    const int rc = bench_ratio::run(argc, argv);
    std::error_code ec;
    fs::remove_all(folder(), ec);
    return rc;
}
