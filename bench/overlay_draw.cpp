// The capture overlay on a 5120 x 2880 screen against one memcpy of the
// frame: a whole-frame redraw mid-selection, its dimming alone, and the
// redraw of only what one drag step changes. Beside them the editor canvas of
// a 5K picture fitted into a 1440 x 900 window against one memcpy of that
// window's frame.
//
// A whole frame is dimmed in bands on as many threads as the process has
// processors; the memcpy is one thread's. So that the two are compared
// thread for thread, the whole-frame figures run on one processor (the
// first of those the benchmark may use); "_threads" gives the same redraw on
// all of them, beside the same memcpy.
//
// Each timed frame is drawn once before the timing starts, as the memcpy's
// buffers are filled before it runs: the first pass over a new frame also
// pays for the kernel mapping its 14 400 pages, a cost a window's frame has
// once and a redraw never has.
//
// The memcpy is glibc's. Beyond a size it takes from the shared cache
// (three quarters of it) it stores past the caches, as our whole-frame
// dimming does: neither then reads the destination's old lines. A 5K frame of
// 59 MB is beyond that size on any processor, but under a hypervisor that
// reports a larger cache than the machine has (256 MB where the kernel finds
// 32 MB), glibc copies through the caches instead, a third slower than its
// own copy on the same machine, and the ratios would flatter us. The
// benchmark then runs itself again once, with glibc's threshold set from the
// cache size the kernel reports.
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <optional>
#include <random>
#include <vector>

#include "bench/raster_ratio.hpp"
#include "core/editor/editor.hpp"
#include "core/editor/editor_view.hpp"
#include "core/platform/event.hpp"
#include "core/ui/overlay/dim.hpp"
#include "core/ui/overlay/draw.hpp"
#include "core/ui/overlay/overlay.hpp"

namespace {

constexpr uint32_t kW = 5120, kH = 2880;

Image screenshot() {
    Image img = Image::create(kW, kH);
    std::mt19937 rng(5);
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x)
            img.pixels[size_t{y} * kW + x] = 0xFF000000u | ((x >> 3) & 0xFF) << 16 | ((y >> 3) & 0xFF) << 8 | (rng() & 0x3F);
    return img;
}

// Dragging out an area at scale 2, the pointer at (3200, 1900).
OverlayState dragging_state() {
    OverlayState s;
    s.shot = screenshot();
    s.screens = {{0, 0, int32_t(kW), int32_t(kH)}};
    s.window_w = kW;
    s.window_h = kH;
    overlay::handle_event(s, Event::resize(0, kW, kH, 2.0f), 0);
    overlay::handle_event(s, Event::pointer_down(0, 1200, 700, 0, {}), 0);
    overlay::handle_event(s, Event::pointer_move(0, 2000, 1300, {}), 0);
    overlay::handle_event(s, Event::pointer_move(0, 3200, 1900, {}), 0);
    return s;
}

// Keeps the calling thread, and the threads it starts, on one processor.
class OneProcessor {
public:
    OneProcessor() {
        if (sched_getaffinity(0, sizeof before_, &before_) != 0) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &before_)) {
                CPU_SET(c, &one);
                break;
            }
        held_ = sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~OneProcessor() {
        if (held_) sched_setaffinity(0, sizeof before_, &before_);
    }
    OneProcessor(const OneProcessor&) = delete;
    OneProcessor& operator=(const OneProcessor&) = delete;

private:
    cpu_set_t before_{};
    bool held_ = false;
};

void copy_peer(benchmark::State& state, uint32_t w, uint32_t h) {
    std::vector<uint32_t> src(size_t{w} * h, 0xFF336699), dst(size_t{w} * h);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size() * 4);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}

void full_ours(benchmark::State& state, bool threads) {
    const OverlayState s = dragging_state();
    Image frame = Image::create(kW, kH);
    std::optional<OneProcessor> one;
    if (!threads) one.emplace();
    draw::draw_overlay(s, frame, Palette::kDark);
    for (auto _ : state) {
        draw::draw_overlay(s, frame, Palette::kDark);
        benchmark::DoNotOptimize(frame.pixels.data());
    }
}

// The screenshot dimmed over the whole frame but for the selected area,
// which is copied: the background of the redraw above, nothing on it.
void dim_ours(benchmark::State& state) {
    const OverlayState s = dragging_state();
    Image frame = Image::create(kW, kH);
    const OneProcessor one;
    draw::dim_background(frame, s.shot, {0, 0, int32_t(kW), int32_t(kH)}, s.selection, Palette::kDark.dim);
    for (auto _ : state) {
        draw::dim_background(frame, s.shot, {0, 0, int32_t(kW), int32_t(kH)}, s.selection, Palette::kDark.dim);
        benchmark::DoNotOptimize(frame.pixels.data());
    }
}

// The same pass with the whole frame selected, so that every pixel is
// copied, not dimmed: beside the dimming, what its arithmetic costs; beside
// the memcpy, what the pass costs as a copy.
void undimmed_ours(benchmark::State& state) {
    const OverlayState s = dragging_state();
    Image frame = Image::create(kW, kH);
    const OneProcessor one;
    const Rect all{0, 0, int32_t(kW), int32_t(kH)};
    draw::dim_background(frame, s.shot, all, all, Palette::kDark.dim);
    for (auto _ : state) {
        draw::dim_background(frame, s.shot, all, all, Palette::kDark.dim);
        benchmark::DoNotOptimize(frame.pixels.data());
    }
}

// One pointer move of a few pixels while dragging: only the changed areas.
void drag_step_ours(benchmark::State& state) {
    OverlayState a = dragging_state();
    OverlayState b = dragging_state();
    overlay::handle_event(b, Event::pointer_move(0, 3206, 1897, {}), 0);
    const OverlayFrame fa = draw::layout_frame(a, Palette::kDark, kW, kH);
    const OverlayFrame fb = draw::layout_frame(b, Palette::kDark, kW, kH);
    const std::vector<Rect> damage = draw::changed_areas(fa, fb);
    Image frame = Image::create(kW, kH);
    draw::draw_overlay(a, frame, Palette::kDark);
    bool to_b = true;
    for (auto _ : state) {
        // Alternating keeps every step a real change of the frame.
        draw::draw_overlay(to_b ? b : a, frame, Palette::kDark, damage);
        to_b = !to_b;
        benchmark::DoNotOptimize(frame.pixels.data());
    }
}

void editor_ours(benchmark::State& state) {
    EditorState s;
    s.doc.image = screenshot();
    s.doc.marks.push_back(Mark::Arrow{400, 400, 2000, 1200, 24, 0xFFFF3B30});
    s.doc.marks.push_back(Mark::Box{std::nullopt, {2500, 800, 1200, 700}, 16, 0xFF34C759});
    s.strip_open = true;
    s.window_w = 1440;
    s.window_h = 900;
    editor::fit_view(s);
    Image frame = Image::create(1440, 900);
    editor_view::draw(s, frame, Palette::kLight);  // the reduced copies of the picture are made once
    for (auto _ : state) {
        editor_view::draw(s, frame, Palette::kLight);
        benchmark::DoNotOptimize(frame.pixels.data());
    }
}

// The figures on one processor are timed by the processor time of the one
// thread: on a shared machine wall time also counts the time others' work
// held the processor.
BENCHMARK_CAPTURE(copy_peer, overlay_full_5k, kW, kH)->Name("overlay_full_5k/peer")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(full_ours, one, false)->Name("overlay_full_5k/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(copy_peer, overlay_dim_5k, kW, kH)->Name("overlay_dim_5k/peer")->Unit(benchmark::kMillisecond);
BENCHMARK(dim_ours)->Name("overlay_dim_5k/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(copy_peer, overlay_undimmed_5k, kW, kH)->Name("overlay_undimmed_5k/peer")->Unit(benchmark::kMillisecond);
BENCHMARK(undimmed_ours)->Name("overlay_undimmed_5k/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(copy_peer, overlay_full_5k_threads, kW, kH)->Name("overlay_full_5k_threads/peer")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(full_ours, all, true)->Name("overlay_full_5k_threads/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(copy_peer, overlay_drag_step_5k, kW, kH)->Name("overlay_drag_step_5k/peer")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(drag_step_ours)->Name("overlay_drag_step_5k/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(copy_peer, editor_5k_in_1440x900, 1440, 900)->Name("editor_5k_in_1440x900/peer")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(editor_ours)->Name("editor_5k_in_1440x900/ours")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {

// The last level cache's size as the kernel reports it, 0 when unknown.
uint64_t kernel_l3_bytes() {
    std::ifstream in("/sys/devices/system/cpu/cpu0/cache/index3/size");
    std::string text;
    if (!(in >> text) || text.empty()) return 0;
    const uint64_t n = std::strtoull(text.c_str(), nullptr, 10);
    const char unit = text.back();
    return unit == 'K' ? n << 10 : unit == 'M' ? n << 20 : n;
}

// Runs the benchmark again with glibc's non-temporal threshold set from the
// kernel's cache size when glibc's own reading of the cache would keep a
// whole frame's memcpy in the caches; returns only when it does not.
void peer_as_on_the_machine(char** argv) {
#if defined(__GLIBC__) && defined(_SC_LEVEL3_CACHE_SIZE)
    if (std::getenv("GLIBC_TUNABLES")) return;
    const long glibc_l3 = sysconf(_SC_LEVEL3_CACHE_SIZE);
    const uint64_t kernel_l3 = kernel_l3_bytes();
    const uint64_t frame = uint64_t{kW} * kH * sizeof(uint32_t);
    if (glibc_l3 <= 0 || kernel_l3 == 0 || uint64_t(glibc_l3) / 4 * 3 < frame) return;
    const std::string tunable = "glibc.cpu.x86_non_temporal_threshold=" + std::to_string(kernel_l3 / 4 * 3);
    std::printf("glibc takes the shared cache for %ld bytes, the kernel %llu: running again with %s\n", glibc_l3,
                static_cast<unsigned long long>(kernel_l3), tunable.c_str());
    std::fflush(stdout);
    setenv("GLIBC_TUNABLES", tunable.c_str(), 1);
    execv("/proc/self/exe", argv);
    std::perror("execv");  // the benchmark runs on as it is
#else
    (void)argv;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    peer_as_on_the_machine(argv);
    return bench_ratio::run(argc, argv);
}
