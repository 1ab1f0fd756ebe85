// JPEG decoding against libjpeg-turbo with the same back end (accurate integer
// IDCT, fancy upsampling, RGB out), with its SIMD code and without it, in CPU
// time.
//
// libjpeg-turbo reads JSIMD_FORCENONE once per process, so the scalar peer runs
// in a worker copy of this program started with that variable set; the worker
// decodes on request and reports each decode's time over a pipe.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/codec/jpeg_decode.hpp"

// Generates four JPEG files, decodes them with the project's decoder and with libjpeg-turbo in
// this process, and has a worker process do the scalar decodes. main writes the files to a
// temporary directory, starts the worker with their paths and registers three benchmarks per file;
// the position in the file list is the index sent to the worker. The worker must start after the
// files are written and be stopped after the last benchmark. The reporter keeps one time per
// benchmark, from which main prints the table.
extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;

// Must be the first argument, with the file paths after it; run_worker therefore reads from
// argv[2] on.
constexpr const char* worker_flag = "--libjpeg-scalar-worker";

// ---- test pictures -------------------------------------------------------

// A photograph-like picture: smooth light, textured surfaces and sensor noise.
std::vector<uint8_t> photo_rgb(uint32_t w, uint32_t h) {
    std::vector<uint8_t> rgb(size_t{w} * h * 3);
    std::mt19937 rng(1);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const double fx = x / static_cast<double>(w);
            const double fy = y / static_cast<double>(h);
            const double light = 120 + 80 * std::sin(fx * 3.1 + fy * 2.3);
            const double texture = 25 * std::sin(x * 0.21) * std::cos(y * 0.17) + 12 * std::sin((x + y) * 0.9);
            // Between -6 and 6. The generator has a fixed seed, so the noise is the same from run
            // to run.
            const int noise = static_cast<int>(rng() % 13) - 6;
            uint8_t* p = &rgb[(size_t{y} * w + x) * 3];
            // Clamping comes before the conversion because converting a negative double to uint8_t
            // is undefined. Red can get there: 40 of light, -37 of texture and -6 of noise make
            // -3.
            p[0] = static_cast<uint8_t>(std::clamp(light + texture + noise, 0.0, 255.0));
            p[1] = static_cast<uint8_t>(std::clamp(light * 0.8 + texture * 0.5 + noise + 20 * fy, 0.0, 255.0));
            p[2] = static_cast<uint8_t>(std::clamp(200 - light * 0.6 + texture * 0.3 + noise, 0.0, 255.0));
        }
    }
    return rgb;
}

// A screenshot-like picture: flat panels, a toolbar, rows of small dark glyphs.
std::vector<uint8_t> screen_rgb(uint32_t w, uint32_t h) {
    std::vector<uint8_t> rgb(size_t{w} * h * 3);
    std::mt19937 rng(2);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            // Colours are 0xRRGGBB, and later tests override earlier ones, so the sidebar covers
            // the left end of the toolbar.
            uint32_t c = 0xF4F4F6;
            if (y < 56) c = 0xE2E4E8;                      // toolbar
            if (x < 280) c = 0x2B2F36;                     // sidebar
            if (x > 900 && x < 2300 && y > 200 && y < 1200) c = 0xFFFFFF;  // document
            // Text fills rows 9 to 21 of each 28. Within them 5 of 11 columns are dark, shifted
            // from line to line, and the last condition leaves out one 9-pixel cell in 13, like a
            // gap between words.
            const bool text_row = (y % 28) > 8 && (y % 28) < 22;
            const bool glyph = text_row && ((x * 7 + (y / 28) * 13) % 11) < 5 && (x / 9 + y / 28) % 13 != 0;
            if (glyph && x > 920 && x < 2280 && y > 220 && y < 1180) c = 0x202124;
            if (glyph && x > 20 && x < 260 && y > 80) c = 0xC8CCD2;
            if (x > 300 && x < 860 && y > 200 && y < 700) {  // a photo inside the screen
                // Random numbers are drawn only inside this area, which gives it fine noise while
                // the panels around it stay flat.
                const uint32_t n = rng() % 40;
                c = ((x * 255 / 860 + n) & 255) << 16 | ((y * 255 / 700) & 255) << 8 | (n * 3);
            }
            uint8_t* p = &rgb[(size_t{y} * w + x) * 3];
            p[0] = static_cast<uint8_t>(c >> 16);
            p[1] = static_cast<uint8_t>(c >> 8);
            p[2] = static_cast<uint8_t>(c);
        }
    }
    return rgb;
}

Bytes encode(const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h, bool subsample, bool progressive) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = w;
    cinfo.image_height = h;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    // The chroma components keep their default factor of 1. A luma factor of 2 in both directions
    // therefore means 4:2:0, and a factor of 1 means 4:4:4.
    const int f = subsample ? 2 : 1;
    cinfo.comp_info[0].h_samp_factor = f;
    cinfo.comp_info[0].v_samp_factor = f;
    // Builds its scan script for the components that jpeg_set_defaults has set up, so it has to
    // follow that call.
    if (progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < h) {
        auto* row = const_cast<JSAMPROW>(rgb.data() + size_t{cinfo.next_scanline} * w * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // jpeg_destroy_compress leaves the output buffer to the caller, so it can still be copied here
    // and is then freed.
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// The name serves as the end of the benchmark names, as the file name on disk and as the table
// row. No name may be the beginning of another, because main finds results by prefix.
struct TestFile {
    std::string name;
    Bytes bytes;
};

std::vector<TestFile> make_files() {
    std::vector<TestFile> files;
    const uint32_t pw = 4000, ph = 3000;  // 12 megapixels
    const auto photo = photo_rgb(pw, ph);
    files.push_back({"photo_12mp_420_baseline", encode(photo, pw, ph, true, false)});
    files.push_back({"photo_12mp_420_progressive", encode(photo, pw, ph, true, true)});
    const uint32_t sw = 2560, sh = 1440;
    const auto screen = screen_rgb(sw, sh);
    files.push_back({"screen_2560x1440_444_baseline", encode(screen, sw, sh, false, false)});
    files.push_back({"screen_2560x1440_444_progressive", encode(screen, sw, sh, false, true)});
    return files;
}

// ---- libjpeg as the peer -------------------------------------------------

std::vector<uint8_t> libjpeg_decode(const Bytes& file) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    // These settings belong between the two calls around them: jpeg_read_header fills in defaults
    // that would overwrite them, and jpeg_start_decompress puts them into effect.
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.do_fancy_upsampling = TRUE;
    cinfo.do_block_smoothing = FALSE;
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    // The output dimensions are final only after jpeg_start_decompress.
    std::vector<uint8_t> rgb(size_t{cinfo.output_width} * cinfo.output_height * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = rgb.data() + size_t{cinfo.output_scanline} * cinfo.output_width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return rgb;
}

// CPU time of the calling thread: on a shared machine wall time also counts
// other people's work, which moves the ratios from run to run.
long long thread_cpu_ns() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// The worker: file paths as arguments, then one index per line on standard
// input, answered with the decode's CPU time in nanoseconds.
int run_worker(int argc, char** argv) {
    // The files are loaded before the first request, so reading from disk never enters a measured
    // time.
    std::vector<Bytes> files;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        files.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    size_t index = 0;
    // The loop ends when the parent closes the pipe, and also on text that is not a number or an
    // index out of range.
    while (std::scanf("%zu", &index) == 1 && index < files.size()) {
        const long long t0 = thread_cpu_ns();
        benchmark::DoNotOptimize(libjpeg_decode(files[index]));
        std::printf("%lld\n", thread_cpu_ns() - t0);
        // Output to a pipe is buffered in blocks. Without this flush the answer would stay in the
        // worker while the parent waits for it, and neither would go on.
        std::fflush(stdout);
    }
    return 0;
}

// The parent's side of the worker: requests go out through to, answers come back through from.
// start must come before decode_seconds, and stop ends the process.
struct Worker {
    pid_t pid = -1;
    FILE* to = nullptr;
    FILE* from = nullptr;

    void start(const std::vector<std::string>& paths) {
        int in_pipe[2];
        int out_pipe[2];
        if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child reads requests as standard input and writes answers as standard output.
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
        // If the child kept its own copy of this writing end, its input would never end, and
        // closing to in the parent would not stop it.
        posix_spawn_file_actions_addclose(&actions, in_pipe[1]);
        posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
        std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        std::vector<std::string> args = {self, worker_flag};
        args.insert(args.end(), paths.begin(), paths.end());
        std::vector<char*> argv;
        // These pointers refer to the strings in args, so they are taken only once that vector is
        // complete. The same goes for env_store below, where growth could move the strings.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_store = {"JSIMD_FORCENONE=1"};
        for (char** e = environ; *e != nullptr; ++e) {
            // Inherited JSIMD_ variables are dropped, so that a setting from the user's shell
            // cannot contradict the one placed first.
            if (std::strncmp(*e, "JSIMD_", 6) != 0) env_store.emplace_back(*e);
        }
        std::vector<char*> envp;
        for (auto& e : env_store) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) std::abort();
        posix_spawn_file_actions_destroy(&actions);
        // The parent gives up the child's ends. With out_pipe[1] still open here, reading from a
        // worker that had died would block and not report the end of the stream.
        close(in_pipe[0]);
        close(out_pipe[1]);
        to = fdopen(in_pipe[1], "w");
        from = fdopen(out_pipe[0], "r");
    }

    // One request and one answer at a time. The index must be below the number of files, since the
    // worker otherwise exits and the missing answer aborts the program. An answer of 25000000
    // becomes 0.025 seconds.
    double decode_seconds(size_t index) {
        std::fprintf(to, "%zu\n", index);
        std::fflush(to);
        long long ns = 0;
        if (std::fscanf(from, "%lld", &ns) != 1) std::abort();
        return static_cast<double>(ns) * 1e-9;
    }

    void stop() {
        // Closing the request pipe first makes the worker's scanf fail and the worker return.
        // Waiting for it before that would never finish.
        if (to != nullptr) std::fclose(to);
        if (from != nullptr) std::fclose(from);
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
};

// Remembers each benchmark's time per iteration for the closing ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // CPU times; the scalar peer's come from the worker as manual times.
        // With repetitions the median.
        for (const Run& r : runs) {
            // With repetitions the single runs are stored first under the same name, and the
            // median that follows replaces them. Mean and deviation are skipped.
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
            // The scalar decodes run in another process, so this process's CPU time would show
            // little more than the pipe traffic. Their manual time is reported as real time.
            const bool manual = r.run_name.str().rfind("libjpeg_scalar/", 0) == 0;
            times[r.run_name.str()] = manual ? r.GetAdjustedRealTime() : r.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    // Checked before anything else, so the worker neither generates the pictures nor starts
    // another worker.
    if (argc >= 2 && std::strcmp(argv[1], worker_flag) == 0) return run_worker(argc, argv);
    benchmark::Initialize(&argc, argv);

    const std::vector<TestFile> files = make_files();
    // The process id keeps runs that happen at the same time out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("vorlanta-jpeg-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::vector<std::string> paths;
    for (const TestFile& f : files) {
        paths.push_back((dir / (f.name + ".jpg")).string());
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the worker opens it.
        std::ofstream(paths.back(), std::ios::binary)
            .write(reinterpret_cast<const char*>(f.bytes.data()), static_cast<std::streamsize>(f.bytes.size()));
    }
    Worker worker;
    worker.start(paths);

    for (size_t i = 0; i < files.size(); ++i) {
        // Points into files, which is not changed again and lives until after the benchmarks have
        // run.
        const TestFile* f = &files[i];
        benchmark::RegisterBenchmark(("ours/" + f->name).c_str(), [f](benchmark::State& st) {
            for (auto _ : st) {
                auto img = jpeg::decode(f->bytes);
                if (!img) st.SkipWithError(img.error().c_str());
                benchmark::DoNotOptimize(img);
            }
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("libjpeg_scalar/" + f->name).c_str(), [&worker, i](benchmark::State& st) {
            // The time comes from the worker's answer, so starting the request and waiting on the
            // pipe are not counted.
            for (auto _ : st) st.SetIterationTime(worker.decode_seconds(i));
        })->Unit(benchmark::kMillisecond)->UseManualTime();
        benchmark::RegisterBenchmark(("libjpeg_simd/" + f->name).c_str(), [f](benchmark::State& st) {
            for (auto _ : st) benchmark::DoNotOptimize(libjpeg_decode(f->bytes));
        })->Unit(benchmark::kMillisecond);
    }

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    worker.stop();
    std::filesystem::remove_all(dir);

    std::printf("\n%-34s %10s %16s %14s %14s %12s\n", "file", "ours ms", "scalar peer ms", "simd peer ms",
                "ours/scalar", "ours/simd");
    for (const TestFile& f : files) {
        const auto find = [&](const std::string& prefix) {
            for (const auto& [name, t] : reporter.times) {
                // A prefix match is needed because the library adds endings such as "/manual_time"
                // to the registered name.
                if (name.rfind(prefix + f.name, 0) == 0) return t;
            }
            return 0.0;
        };
        const double ours = find("ours/");
        const double scalar = find("libjpeg_scalar/");
        const double simd = find("libjpeg_simd/");
        // find returns 0 for a benchmark that did not run, and the row is then dropped, which also
        // avoids dividing by zero.
        if (ours <= 0 || scalar <= 0 || simd <= 0) continue;
        // Below 1 means the project's decoder is faster: 60 ms against 120 scalar and 40 SIMD
        // gives 0.50 and 1.50.
        std::printf("%-34s %10.2f %16.2f %14.2f %14.2f %12.2f\n", f.name.c_str(), ours, scalar, simd, ours / scalar,
                    ours / simd);
    }
    benchmark::Shutdown();
    return 0;
}
