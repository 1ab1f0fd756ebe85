// Recording a changing 2560 x 1440 screen at 30 frames a second for ten
// seconds on two cores: the whole process is kept to two processors, the
// capture thread grabs on its grid and the writer thread writes the movie
// through the platform's writer. Reports the frames written and dropped,
// the CPU used (percent of one core over the recording) and the process's
// peak memory, beside the ffmpeg command line encoding the same frames with
// the same encoder settings on the same two processors.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "bench/raster_ratio.hpp"
#include "mac/video/grab_record.hpp"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kWidth = 2560, kHeight = 1440, kFps = 30, kSeconds = 10;

const fs::path& folder() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / fmt::format("vorlanta-bench-rec2-{}", ::getpid());
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// The two processors the run is kept to, as "a,b" for taskset; empty when
// the machine has fewer.
std::string two_processors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return {};
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE && cpus.size() < 2; ++c) {
        if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
    }
    if (cpus.size() < 2) return {};
    cpu_set_t two;
    CPU_ZERO(&two);
    CPU_SET(cpus[0], &two);
    CPU_SET(cpus[1], &two);
    // Every thread started from here on inherits the set.
    if (sched_setaffinity(0, sizeof two, &two) != 0) return {};
    return fmt::format("{},{}", cpus[0], cpus[1]);
}

// A desktop-like picture whose every part changes from frame to frame:
// panels, text-like stripes and a block that move with the frame number.
void paint(Image& img, uint32_t frame) {
    for (uint32_t y = 0; y < kHeight; ++y) {
        uint32_t* row = &img.pixels[size_t{y} * kWidth];
        for (uint32_t x = 0; x < kWidth; ++x) {
            const uint32_t sx = x + frame * 7;
            uint32_t c = ((sx / 320 + y / 180) % 2) ? 0xFFE8E8ECu : 0xFFF8F8FAu;
            if ((y + frame * 3) % 24 < 12 && sx % 200 < (60 + (y / 24 * 37 + frame * 11) % 120)) c = 0xFF30343Au;
            row[x] = c;
        }
    }
    const uint32_t bx = (frame * 40) % (kWidth - 400);
    for (uint32_t y = 500; y < 800; ++y) {
        for (uint32_t x = bx; x < bx + 400; ++x) img.pixels[size_t{y} * kWidth + x] = 0xFF2060D0u + (x - bx);
    }
}

double cpu_seconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double peak_megabytes(int who) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

uint64_t frames_in(const std::string& movie) {
    FILE* probe = ::popen(fmt::format("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                      "stream=nb_read_frames -of csv=p=0 '{}'",
                                      movie)
                              .c_str(),
                          "r");
    unsigned long long n = 0;
    if (probe != nullptr) {
        if (std::fscanf(probe, "%llu", &n) != 1) n = 0;
        ::pclose(probe);
    }
    return n;
}

std::string processors;

void ours(benchmark::State& state) {
    if (processors.empty()) {
        state.SkipWithError("fewer than two processors");
        return;
    }
    uint64_t written = 0, slots = 0;
    double cpu = 0, wall = 0;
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
        const auto wall0 = std::chrono::steady_clock::now();
        Result<Image> result = fail("not run");
        std::thread writer([&] { result = record::writer_thread(std::move(w)); });
        if (started.get()) state.SkipWithError("writer did not start");
        auto stop = std::make_shared<std::atomic<bool>>(false);
        std::atomic<uint32_t> grabs{0};
        record::CaptureInput c;
        c.frames = channel;
        c.stop = stop;
        c.clock = std::make_shared<record::GrabClock>();
        c.width = kWidth;
        c.height = kHeight;
        c.rate = kFps;
        c.pointer = false;
        // Each grab paints a new picture, as a changing screen gives one.
        c.grab = [&](const record::GrabArea&) -> std::optional<Image> {
            Image img = Image::create(kWidth, kHeight);
            paint(img, grabs++);
            return img;
        };
        std::thread capture(record::capture_thread, std::move(c));
        std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
        stop->store(true);
        capture.join();
        writer.join();
        cpu += cpu_seconds(RUSAGE_SELF) - cpu0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        if (!result) state.SkipWithError(result.error().c_str());
        slots += uint64_t{kFps} * kSeconds;
        written += frames_in(out);
    }
    state.counters["frames_written"] = static_cast<double>(written);
    state.counters["frames_dropped"] = static_cast<double>(slots - std::min(slots, written));
    state.counters["cpu_percent_of_one_core"] = wall > 0 ? cpu * 100.0 / wall : 0;
    state.counters["peak_process_MB"] = peak_megabytes(RUSAGE_SELF);
    state.counters["cpu_ms_per_frame"] = written ? cpu * 1000.0 / static_cast<double>(written) : 0;
    state.SetIterationTime(written ? cpu / static_cast<double>(written) : 0);
}

void peer(benchmark::State& state) {
    if (processors.empty()) {
        state.SkipWithError("fewer than two processors");
        return;
    }
    const uint64_t count = uint64_t{kFps} * kSeconds;
    double cpu = 0;
    Image img = Image::create(kWidth, kHeight);
    for (auto _ : state) {
        const std::string out = (folder() / "peer.mp4").string();
        const std::string command = fmt::format(
            "taskset -c {} ffmpeg -v error -y -f rawvideo -pix_fmt bgra -s {}x{} -r {} -i - -c:v libx264 "
            "-preset superfast -tune zerolatency -bf 0 -threads 2 -pix_fmt nv12 -color_primaries bt709 "
            "-color_trc bt709 -colorspace bt709 '{}'",
            processors, kWidth, kHeight, kFps, out);
        const double cpu0 = cpu_seconds(RUSAGE_CHILDREN);
        FILE* pipe = ::popen(command.c_str(), "w");
        if (pipe == nullptr) {
            state.SkipWithError("no ffmpeg");
            break;
        }
        for (uint32_t i = 0; i < count; ++i) {
            paint(img, i);
            std::fwrite(img.pixels.data(), 4, img.pixels.size(), pipe);
        }
        if (::pclose(pipe) != 0) state.SkipWithError("ffmpeg failed");
        cpu += cpu_seconds(RUSAGE_CHILDREN) - cpu0;
    }
    state.counters["cpu_ms_per_frame"] = cpu * 1000.0 / static_cast<double>(count);
    state.counters["peak_process_MB"] = peak_megabytes(RUSAGE_CHILDREN);
    state.SetIterationTime(cpu / static_cast<double>(count));
}

// Times are CPU seconds per frame written, so the ratio printed at the end
// is the CPU per frame of ours over the peer's.
BENCHMARK(ours)->Name("record_1440p_30fps_two_cores/ours")->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(peer)->Name("record_1440p_30fps_two_cores/peer")->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    processors = two_processors();
    const int rc = bench_ratio::run(argc, argv);
    std::error_code ec;
    fs::remove_all(folder(), ec);
    return rc;
}
