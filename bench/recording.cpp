// Recording a 2560 x 1440 area at 30 frames a second through the grab path
// (the capture thread grabbing on its grid and the writer thread writing
// ten-second MP4 segments through the platform's writer), beside the ffmpeg
// command line encoding the same raw frames with the same encoder settings
// (libx264 with its defaults but no B-frames, one thread, NV12, BT.709). Both are measured in
// CPU time per frame written; ours also reports the grid slots whose frames
// were dropped because the writer fell behind. The grab itself is a copy of a
// ready picture, as the window server's grab hands one over.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "bench/raster_ratio.hpp"
#include "mac/video/grab_record.hpp"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kWidth = 2560, kHeight = 1440, kFps = 30, kSeconds = 4, kDistinct = 8;

const fs::path& folder() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / fmt::format("vorlanta-bench-rec-{}", ::getpid());
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// A desktop-like picture: flat panels with a moving block and some text-like
// stripes, different in every frame.
const std::vector<Image>& frames() {
    static const std::vector<Image> all = [] {
        std::vector<Image> v;
        for (uint32_t i = 0; i < kDistinct; ++i) {
            Image img = Image::create(kWidth, kHeight);
            for (uint32_t y = 0; y < kHeight; ++y) {
                for (uint32_t x = 0; x < kWidth; ++x) {
                    uint32_t c = (x / 320 + y / 180) % 2 ? 0xFFE8E8ECu : 0xFFF8F8FAu;
                    if (y % 24 < 12 && x % 200 < (60 + (y / 24 * 37 + i * 11) % 120)) c = 0xFF30343Au;
                    const uint32_t bx = 200 + i * 90;
                    if (x >= bx && x < bx + 400 && y >= 500 && y < 800) c = 0xFF2060D0u + (x - bx);
                    img.pixels[size_t{y} * kWidth + x] = c;
                }
            }
            v.push_back(std::move(img));
        }
        return v;
    }();
    return all;
}

double cpu_seconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void ours(benchmark::State& state) {
    frames();
    uint64_t written = 0, slots = 0;
    double cpu = 0;
    for (auto _ : state) {
        const std::string out = (folder() / "ours.mp4").string();
        auto channel = std::make_shared<record::FrameChannel>();
        record::WriterInput w;
        auto started = w.started.get_future();
        w.frames = channel;
        w.path = out;
        w.width = kWidth;
        w.height = kHeight;
        w.rate = kFps;
        const double cpu0 = cpu_seconds(RUSAGE_SELF);
        Result<Image> result = fail("not run");
        std::thread writer([&] { result = record::writer_thread(std::move(w)); });
        if (started.get()) state.SkipWithError("writer did not start");
        auto stop = std::make_shared<std::atomic<bool>>(false);
        std::atomic<uint64_t> grabs{0};  // picks the next picture
        record::CaptureInput c;
        c.frames = channel;
        c.stop = stop;
        c.clock = std::make_shared<record::GrabClock>();
        c.width = kWidth;
        c.height = kHeight;
        c.rate = kFps;
        c.pointer = false;
        c.grab = [&](const record::GrabArea&) -> std::optional<Image> {
            return frames()[grabs++ % kDistinct];
        };
        std::thread capture(record::capture_thread, std::move(c));
        std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
        stop->store(true);
        capture.join();
        writer.join();
        cpu += cpu_seconds(RUSAGE_SELF) - cpu0;
        if (!result) state.SkipWithError(result.error().c_str());
        slots += uint64_t{kFps} * kSeconds;
        FILE* probe = ::popen(fmt::format("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                          "stream=nb_read_frames -of csv=p=0 '{}'",
                                          out)
                                  .c_str(),
                              "r");
        unsigned long long n = 0;
        if (probe != nullptr) {
            if (std::fscanf(probe, "%llu", &n) != 1) n = 0;
            ::pclose(probe);
        }
        written += n;
    }
    state.counters["frames_written"] = static_cast<double>(written);
    state.counters["frames_dropped"] = static_cast<double>(slots - std::min(slots, written));
    state.counters["cpu_ms_per_frame"] = written ? cpu * 1000.0 / static_cast<double>(written) : 0;
    state.SetIterationTime(written ? cpu / static_cast<double>(written) : 0);
}

void peer(benchmark::State& state) {
    frames();
    const uint64_t count = uint64_t{kFps} * kSeconds;
    double cpu = 0;
    for (auto _ : state) {
        const std::string out = (folder() / "peer.mp4").string();
        const std::string command = fmt::format(
            "ffmpeg -v error -y -f rawvideo -pix_fmt bgra -s {}x{} -r {} -i - -c:v libx264 -bf 0 -threads 1 "
            "-pix_fmt nv12 -color_primaries bt709 -color_trc bt709 -colorspace bt709 '{}'",
            kWidth, kHeight, kFps, out);
        const double cpu0 = cpu_seconds(RUSAGE_CHILDREN);
        FILE* pipe = ::popen(command.c_str(), "w");
        if (pipe == nullptr) {
            state.SkipWithError("no ffmpeg");
            break;
        }
        for (uint64_t i = 0; i < count; ++i) {
            const Image& f = frames()[i % kDistinct];
            std::fwrite(f.pixels.data(), 4, f.pixels.size(), pipe);
        }
        if (::pclose(pipe) != 0) state.SkipWithError("ffmpeg failed");
        cpu += cpu_seconds(RUSAGE_CHILDREN) - cpu0;
    }
    state.counters["cpu_ms_per_frame"] = cpu * 1000.0 / static_cast<double>(count);
    state.SetIterationTime(cpu / static_cast<double>(count));
}

// Times are CPU seconds per frame written, so the ratio printed at the end
// is the CPU per frame of ours over the peer's.
BENCHMARK(ours)->Name("record_1440p_30fps/ours")->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(peer)->Name("record_1440p_30fps/peer")->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    const int rc = bench_ratio::run(argc, argv);
    std::error_code ec;
    fs::remove_all(folder(), ec);
    return rc;
}
