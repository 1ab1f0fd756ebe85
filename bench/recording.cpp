// Recording a changing screen at 30 frames a second, beside the ffmpeg
// command line encoding the same raw frames with the writer's encoder
// settings (libx264, ultrafast, zero latency, no B-frames, two threads, NV12,
// BT.709). Two ways of recording:
//
//   grab     the capture thread grabbing on its grid and the writer thread
//            writing ten-second MP4 segments through the platform's writer;
//            the grab is a copy of a ready picture, as the window server's
//            grab hands one over, into memory the writer gave back;
//   stream   a person's X desktop recorded as the program records it there:
//            an X server of the benchmark's own, a plain X client's window
//            over the whole screen whose picture changes 30 times a second,
//            the stand-in's live X view of that screen, its capture stream
//            and the encoder thread pacing the frames into segments; beside
//            ffmpeg grabbing the same X screen (x11grab) with the same
//            encoder settings, the same window changing.
//
// And the program's own grab path against a screen grabber:
//
//   grab_30fps_two_cores/ours/W/H   the shell's grab-based recorder as the
//            program starts it, grabbing the screen through the window
//            server (a display covered by another program's window whose
//            picture changes 30 times a second) and drawing the pointer in;
//   grab_30fps_two_cores/peer/W/H   ffmpeg grabbing the stream way's X
//            screen of that size with the pointer drawn, as above.
//            Both for 10 s on two processors; the X server and the client
//            that changes the screen, like the thread that changes ours, are
//            the screen and are not counted.
//
// Every picture differs from the one before.
//
//   record_1440p_30fps/...           4 s of 2560 x 1440 on the whole machine;
//   record_30fps_two_cores/.../W/H   10 s kept to two processors (the process
//                                    and ffmpeg alike, as taskset keeps
//                                    them; the first two of BENCH_CPUS when
//                                    it is set), from 1440 x 900 to 5K;
//   record_x_stream_1440p_30fps/...,
//   record_x_stream_two_cores/.../W/H
//                                    the same for the stream way: 4 s on
//                                    the whole machine, 10 s on two
//                                    processors (the X server and the X
//                                    client on the others).
//
//   join_1440p_10s/...               the stop's join of ten one-second
//                                    files of 2560 x 1440 with sound into
//                                    the movie, beside ffmpeg joining the
//                                    same files (pictures copied, sound
//                                    encoded again); CPU seconds of the join.
//
// The recordings report CPU time per frame written (the time the ratio compares), the
// grid slots whose frames were dropped because the writer fell behind, the
// CPU used over the recording (percent of one core; the thread that stands
// for the screen changing left out, and on two processors kept off them), the process's peak memory while
// recording and up to the finished movie, and how much of it the recording
// itself added (the ready pictures, which stand for the screen, left out).
#include <benchmark/benchmark.h>

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/raster_ratio.hpp"
#include "mac/platform/windowserver.hpp"
#include "mac/shell/recorders.hpp"
#include "mac/shell/windows.hpp"
#include "mac/standin/control.hpp"
#include "mac/standin/x11/mirror.hpp"
#include "mac/video/grab_record.hpp"
#include "mac/video/seg.hpp"
#include "mac/video/segment_writer.hpp"
#include "mac/video/video_file.hpp"
#include "mac/video/screen_rec.hpp"

// After the program's headers, whose names Xlib's macros (None, Status)
// would otherwise take.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kFps = 30, kDistinct = 6;

const fs::path& folder() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / fmt::format("vorlanta-bench-rec-{}", ::getpid());
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// A desktop-like picture whose every part moves with the frame number:
// panels, text-like stripes and a block.
Image desktop(uint32_t width, uint32_t height, uint32_t frame) {
    Image img = Image::create(width, height);
    for (uint32_t y = 0; y < height; ++y) {
        uint32_t* row = &img.pixels[size_t{y} * width];
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t sx = x + frame * 7;
            uint32_t c = ((sx / 320 + y / 180) % 2) ? 0xFFE8E8ECu : 0xFFF8F8FAu;
            if ((y + frame * 3) % 24 < 12 && sx % 200 < (60 + (y / 24 * 37 + frame * 11) % 120)) c = 0xFF30343Au;
            row[x] = c;
        }
    }
    const uint32_t bx = (frame * 40) % (width - 400);
    for (uint32_t y = height / 3; y < height / 3 + 300; ++y) {
        for (uint32_t x = bx; x < bx + 400; ++x) img.pixels[size_t{y} * width + x] = 0xFF2060D0u + (x - bx);
    }
    return img;
}

// The ready pictures of one size; one size is kept at a time.
const std::vector<Image>& pictures(uint32_t width, uint32_t height) {
    static std::vector<Image> kept;
    if (kept.empty() || kept[0].width != width || kept[0].height != height) {
        kept.clear();
        for (uint32_t i = 0; i < kDistinct; ++i) kept.push_back(desktop(width, height, i));
    }
    return kept;
}

double cpu_seconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The process's resident memory now and at its peak, in megabytes.
double status_megabytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field)) return std::stod(line.substr(line.find(':') + 1)) / 1024.0;  // kB
    }
    return 0;
}

// Starts a new peak from the memory held now.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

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

// The processors a list as taskset takes it names ("6,7", "2-7"), in order;
// none for a list it cannot read.
std::vector<int> processors_named(const char* list) {
    std::vector<int> cpus;
    const std::string text = list != nullptr ? list : "";
    size_t at = 0;
    while (at < text.size()) {
        const size_t comma = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, comma - at);
        const size_t dash = item.find('-');
        char* end = nullptr;
        const long first = std::strtol(item.c_str(), &end, 10);
        long last = first;
        if (end == item.c_str()) return {};
        if (dash != std::string::npos) {
            const char* from = item.c_str() + dash + 1;
            last = std::strtol(from, &end, 10);
            if (end == from) return {};
        }
        for (long c = first; c <= last && c >= 0 && c < CPU_SETSIZE; ++c) cpus.push_back(static_cast<int>(c));
        at = comma + 1;
    }
    return cpus;
}

// Keeps the calling thread, and every thread it starts, to two processors
// until it ends: the first two of BENCH_CPUS that it may run on, else the
// first two it may run on; `processors` says which, as taskset takes them
// (empty when there are fewer).
class TwoProcessors {
public:
    TwoProcessors() {
        if (sched_getaffinity(0, sizeof before_, &before_) != 0) return;
        std::vector<int> wanted = processors_named(std::getenv("BENCH_CPUS"));
        if (wanted.empty()) {
            for (int c = 0; c < CPU_SETSIZE; ++c) wanted.push_back(c);
        }
        std::vector<int> cpus;
        for (const int c : wanted) {
            if (cpus.size() < 2 && CPU_ISSET(c, &before_) && std::ranges::find(cpus, c) == cpus.end()) cpus.push_back(c);
        }
        if (cpus.size() < 2) return;
        cpu_set_t two;
        CPU_ZERO(&two);
        CPU_SET(cpus[0], &two);
        CPU_SET(cpus[1], &two);
        if (sched_setaffinity(0, sizeof two, &two) != 0) return;
        processors = fmt::format("{},{}", cpus[0], cpus[1]);
        two_ = two;
        elsewhere_ = before_;
        CPU_CLR(cpus[0], &elsewhere_);
        CPU_CLR(cpus[1], &elsewhere_);
        current_ = this;
    }
    ~TwoProcessors() {
        if (!processors.empty()) sched_setaffinity(0, sizeof before_, &before_);
        current_ = nullptr;
    }
    // Moves the calling thread off the two processors while `work` runs, to
    // the others it may use, when there are any: another program's work.
    template <class Work>
    static void elsewhere(Work work) {
        const bool moved = current_ != nullptr && CPU_COUNT(&current_->elsewhere_) > 0 &&
                           sched_setaffinity(0, sizeof current_->elsewhere_, &current_->elsewhere_) == 0;
        work();
        if (moved) sched_setaffinity(0, sizeof current_->two_, &current_->two_);
    }
    TwoProcessors(const TwoProcessors&) = delete;
    TwoProcessors& operator=(const TwoProcessors&) = delete;
    std::string processors;

private:
    cpu_set_t before_{};
    cpu_set_t two_{};
    cpu_set_t elsewhere_{};
    static inline TwoProcessors* current_ = nullptr;
};

struct Measured {
    uint64_t written = 0;
    uint64_t slots = 0;
    double cpu = 0;   // seconds
    double wall = 0;  // seconds
    double recording_peak_mb = 0;  // up to the stop
    double peak_mb = 0;            // up to the finished movie
    double added_mb = 0;
};

// Memory from `before_mb` on: the peak while recording, read at the stop.
struct MemoryWatch {
    double before_mb = status_megabytes("VmRSS");
    MemoryWatch() { reset_peak(); }
    void at_stop(Measured& m) const { m.recording_peak_mb = std::max(m.recording_peak_mb, status_megabytes("VmHWM")); }
    void at_end(Measured& m) const {
        const double peak = status_megabytes("VmHWM");
        m.peak_mb = std::max(m.peak_mb, peak);
        m.added_mb = std::max(m.added_mb, peak - before_mb);
    }
};

void report(benchmark::State& state, const Measured& m) {
    state.counters["frames_written"] = static_cast<double>(m.written);
    state.counters["frames_dropped"] = static_cast<double>(m.slots - std::min(m.slots, m.written));
    state.counters["cpu_percent_of_one_core"] = m.wall > 0 ? m.cpu * 100.0 / m.wall : 0;
    state.counters["cpu_ms_per_frame"] = m.written ? m.cpu * 1000.0 / static_cast<double>(m.written) : 0;
    if (m.recording_peak_mb > 0) state.counters["peak_recording_MB"] = m.recording_peak_mb;
    if (m.peak_mb > 0) state.counters["peak_process_MB"] = m.peak_mb;
    if (m.added_mb > 0) state.counters["recording_MB"] = m.added_mb;
    state.SetIterationTime(m.written ? m.cpu / static_cast<double>(m.written) : 0);
}

// One recording of `seconds` through the capture and writer threads.
void record_once(benchmark::State& state, uint32_t width, uint32_t height, uint32_t seconds, Measured& m) {
    const std::vector<Image>& ready = pictures(width, height);
    const std::string out = (folder() / "ours.mp4").string();
    auto channel = std::make_shared<record::FrameChannel>();
    record::WriterInput w;
    auto started = w.started.get_future();
    w.frames = channel;
    w.path = out;
    w.width = width;
    w.height = height;
    w.rate = kFps;
    const MemoryWatch memory;
    const double cpu0 = cpu_seconds(RUSAGE_SELF);
    const auto wall0 = std::chrono::steady_clock::now();
    Result<Image> result = fail("not run");
    std::thread writer([&] { result = record::writer_thread(std::move(w)); });
    if (started.get()) state.SkipWithError("writer did not start");
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::atomic<uint64_t> grabs{0};
    record::CaptureInput c;
    c.frames = channel;
    c.stop = stop;
    c.clock = std::make_shared<record::GrabClock>();
    c.width = width;
    c.height = height;
    c.rate = kFps;
    c.pointer = false;
    c.grab_into = [&](const record::GrabArea&, Image& into) {
        const Image& next = ready[grabs++ % kDistinct];
        into.width = next.width;
        into.height = next.height;
        into.pixels.assign(next.pixels.begin(), next.pixels.end());
        return true;
    };
    std::thread capture(record::capture_thread, std::move(c));
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    memory.at_stop(m);
    stop->store(true);
    capture.join();
    writer.join();
    m.cpu += cpu_seconds(RUSAGE_SELF) - cpu0;
    m.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    memory.at_end(m);
    if (!result) state.SkipWithError(result.error().c_str());
    m.slots += uint64_t{kFps} * seconds;
    m.written += frames_in(out);
}

// An X server of the benchmark's own (Xvfb) of one size, as a person's
// desktop at that size; started where the calling thread may run. Its
// display is empty when it does not start.
class OwnXServer {
public:
    OwnXServer(uint32_t width, uint32_t height) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        const std::string screen = fmt::format("{}x{}x24", width, height);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                     "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        if (pid_ < 0) {
            ::close(fds[0]);
            return;
        }
        // The server writes its display number once it takes connections.
        std::string number;
        pollfd ready{fds[0], POLLIN, 0};
        while (number.find('\n') == std::string::npos && ::poll(&ready, 1, 20000) > 0) {
            char chunk[16];
            const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
            if (n <= 0) break;
            number.append(chunk, static_cast<size_t>(n));
        }
        ::close(fds[0]);
        if (number.find('\n') != std::string::npos) display = ":" + number.substr(0, number.find('\n'));
    }
    ~OwnXServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    OwnXServer(const OwnXServer&) = delete;
    OwnXServer& operator=(const OwnXServer&) = delete;
    std::string display;

private:
    pid_t pid_ = -1;
};

// A plain X client's window over the whole screen whose picture changes
// each time it is shown: the desktop pictures, handed to the X server once
// and copied into the window from there, as a program that draws does.
class ChangingWindow {
public:
    ChangingWindow(const std::string& display, uint32_t width, uint32_t height) : width_(width), height_(height) {
        x_ = XOpenDisplay(display.c_str());
        if (x_ == nullptr) return;
        const int screen = DefaultScreen(x_);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.event_mask = ExposureMask;
        window_ = XCreateWindow(x_, RootWindow(x_, screen), 0, 0, width, height, 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
        gc_ = XCreateGC(x_, window_, 0, nullptr);
        for (uint32_t i = 0; i < kDistinct; ++i) {
            Image picture = desktop(width, height, i);
            const Pixmap pixmap = XCreatePixmap(x_, window_, width, height, 24);
            XImage* image = XCreateImage(x_, DefaultVisual(x_, screen), 24, ZPixmap, 0,
                                         reinterpret_cast<char*>(picture.pixels.data()), width, height, 32, 0);
            if (image == nullptr) continue;
            // Row by row, so that no request is larger than the server takes.
            for (uint32_t y = 0; y < height; y += 64) {
                XPutImage(x_, pixmap, gc_, image, 0, static_cast<int>(y), 0, static_cast<int>(y), width,
                          std::min<uint32_t>(64, height - y));
            }
            image->data = nullptr;
            XDestroyImage(image);
            pixmaps_.push_back(pixmap);
        }
        XMapRaised(x_, window_);
        XSync(x_, False);
        for (XEvent e; !XCheckTypedWindowEvent(x_, window_, Expose, &e);) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        show(0);
    }
    ~ChangingWindow() {
        if (x_ != nullptr) XCloseDisplay(x_);
    }
    ChangingWindow(const ChangingWindow&) = delete;
    ChangingWindow& operator=(const ChangingWindow&) = delete;
    bool ready() const { return x_ != nullptr && pixmaps_.size() == kDistinct; }
    // Shows picture i and waits until the X server has drawn it.
    void show(uint32_t i) {
        XCopyArea(x_, pixmaps_[i % kDistinct], window_, gc_, 0, 0, width_, height_, 0, 0);
        XSync(x_, True);
    }
    // Shows the next picture 30 times a second, from `from` until `until`
    // says to stop.
    template <class Until>
    void keep_changing(std::chrono::steady_clock::time_point from, Until until) {
        const auto interval = std::chrono::nanoseconds(1'000'000'000 / kFps);
        for (uint32_t i = 1; !until(); ++i) {
            show(i);
            std::this_thread::sleep_until(from + interval * i);
        }
    }

private:
    Display* x_ = nullptr;
    Window window_ = 0;
    GC gc_ = nullptr;
    std::vector<Pixmap> pixmaps_;
    uint32_t width_, height_;
};

// DISPLAY set to the benchmark's X server while it lives.
class DisplayNamed {
public:
    explicit DisplayNamed(const std::string& display) {
        if (const char* was = std::getenv("DISPLAY")) was_ = was;
        ::setenv("DISPLAY", display.c_str(), 1);
    }
    ~DisplayNamed() {
        if (was_) {
            ::setenv("DISPLAY", was_->c_str(), 1);
        } else {
            ::unsetenv("DISPLAY");
        }
    }
    DisplayNamed(const DisplayNamed&) = delete;
    DisplayNamed& operator=(const DisplayNamed&) = delete;

private:
    std::optional<std::string> was_;
};

// One recording of `seconds` of an X screen of that size, as a person at
// that desktop records it: the stand-in's live X view mirroring the screen,
// its capture stream grabbing it through that view, and the encoder thread
// pacing the frames into segments. The X server and the X client whose
// window changes 30 times a second are other programs: on two processors
// they run on the others.
void stream_x_once(benchmark::State& state, uint32_t width, uint32_t height, uint32_t seconds, Measured& m) {
    std::unique_ptr<OwnXServer> server;
    std::unique_ptr<ChangingWindow> client;
    TwoProcessors::elsewhere([&] {
        server = std::make_unique<OwnXServer>(width, height);
        if (!server->display.empty()) client = std::make_unique<ChangingWindow>(server->display, width, height);
    });
    if (client == nullptr || !client->ready()) {
        state.SkipWithError("no X server of our own (Xvfb)");
        return;
    }
    const DisplayNamed named(server->display);
    if (!standin::control::configure("x11=1; sck=1") || !standin::x11::mirroring()) {
        state.SkipWithError("the live X view did not start");
        standin::control::configure("");
        return;
    }
    const std::string out = (folder() / "stream.mp4").string();
    screen_rec::ScreenRecRequest request;
    request.display_id = CGMainDisplayID();
    request.source_rect = CGRect{{0, 0}, {static_cast<double>(width), static_cast<double>(height)}};
    request.width = width;
    request.height = height;
    request.output_path = out;
    request.fps = kFps;
    request.cursor = false;
    const MemoryWatch memory;
    const double cpu0 = cpu_seconds(RUSAGE_SELF), screen0 = cpu_seconds(RUSAGE_THREAD);
    const auto wall0 = std::chrono::steady_clock::now();
    auto outcome = screen_rec::start(request);
    auto* recording = std::get_if<screen_rec::ScreenRecording>(&outcome);
    if (recording == nullptr) {
        state.SkipWithError("the capture stream did not start");
        standin::control::configure("");
        return;
    }
    const auto end = wall0 + std::chrono::seconds(seconds);
    TwoProcessors::elsewhere(
        [&] { client->keep_changing(wall0, [&] { return std::chrono::steady_clock::now() >= end; }); });
    memory.at_stop(m);
    const double screen = cpu_seconds(RUSAGE_THREAD) - screen0;
    const auto stopped = screen_rec::stop(*recording);
    m.cpu += cpu_seconds(RUSAGE_SELF) - cpu0 - screen;
    m.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    memory.at_end(m);
    standin::control::configure("");
    if (!stopped) state.SkipWithError(stopped.error().c_str());
    // The grid slots are those of the recording's own time, which starts
    // once the stream gives its first frame: each either has its frame in
    // the movie or was dropped.
    const uint64_t written = frames_in(out);
    m.written += written;
    m.slots += written + recording->dropped_frames->load();
}

// ffmpeg recording the same X screen, with the same window changing on it,
// through its own X grab (shared memory, as ours) and the writer's encoder
// settings, for `seconds`; `prefix` runs it (taskset, say). Every grab it
// makes is kept (no frames made up or dropped to a constant rate), so the
// grid slots it missed are its dropped frames.
void x11grab_once(benchmark::State& state, uint32_t width, uint32_t height, uint32_t seconds,
                  const std::string& prefix, bool pointer, Measured& m) {
    std::unique_ptr<OwnXServer> server;
    std::unique_ptr<ChangingWindow> client;
    TwoProcessors::elsewhere([&] {
        server = std::make_unique<OwnXServer>(width, height);
        if (!server->display.empty()) client = std::make_unique<ChangingWindow>(server->display, width, height);
    });
    if (client == nullptr || !client->ready()) {
        state.SkipWithError("no X server of our own (Xvfb)");
        return;
    }
    const std::string out = (folder() / "peer-x.mp4").string();
    const std::string command = fmt::format(
        "exec {}ffmpeg -v error -y -f x11grab -draw_mouse {} -framerate {} -video_size {}x{} -i '{}+0,0' -t {} "
        "-c:v libx264 -preset ultrafast -tune zerolatency -bf 0 -threads 2 -pix_fmt nv12 -color_primaries bt709 "
        "-color_trc bt709 -colorspace bt709 -fps_mode passthrough '{}'",
        prefix, pointer ? 1 : 0, kFps, width, height, server->display, seconds, out);
    const auto wall0 = std::chrono::steady_clock::now();
    const pid_t ffmpeg = ::fork();
    if (ffmpeg == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (ffmpeg < 0) {
        state.SkipWithError("no ffmpeg");
        return;
    }
    int status = 0;
    rusage used{};
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        ::wait4(ffmpeg, &status, 0, &used);
        done.store(true);
    });
    TwoProcessors::elsewhere([&] { client->keep_changing(wall0, [&] { return done.load(); }); });
    waiter.join();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("ffmpeg failed");
    m.cpu += static_cast<double>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
             static_cast<double>(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
    m.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    m.peak_mb = std::max(m.peak_mb, static_cast<double>(used.ru_maxrss) / 1024.0);  // kB
    m.slots += uint64_t{kFps} * seconds;
    m.written += frames_in(out);
}

// One recording of `seconds` by the shell's grab-based recorder, of a
// display of that size covered by another program's window whose picture
// the calling thread changes 30 times a second.
void shell_grab_once(benchmark::State& state, uint32_t width, uint32_t height, uint32_t seconds, Measured& m) {
    const std::vector<Image>& ready = pictures(width, height);
    if (!standin::control::configure(fmt::format("displays={}x{}", width, height))) {
        state.SkipWithError("no stand-in display");
        return;
    }
    standin::control::ForeignWindow cover;
    cover.frame = CGRect{{0, 0}, {static_cast<double>(width), static_cast<double>(height)}};
    const uint32_t window = standin::control::add_foreign_window(cover);
    standin::control::set_foreign_pixels(window, width, height, {ready[0].pixels.begin(), ready[0].pixels.end()});
    const std::vector<shell::ScreenInfo> screens = shell::list_screens();
    if (screens.empty()) {
        state.SkipWithError("no screen");
        standin::control::configure("");
        return;
    }
    const std::string out = (folder() / "shell-grab.mp4").string();
    shell::RecordingRequest request;
    request.kind = CaptureKind::Video;
    request.area = shell::RecordingArea{screens[0], shell::Frame{0, 0, static_cast<double>(width),
                                                                  static_cast<double>(height)},
                                        width, height};
    request.output_path = out;
    request.fps = kFps;
    request.cursor = true;
    standin::control::move_pointer(CGPoint{width / 2.0, height / 2.0});
    const MemoryWatch memory;
    const double cpu0 = cpu_seconds(RUSAGE_SELF), screen0 = cpu_seconds(RUSAGE_THREAD);
    const auto wall0 = std::chrono::steady_clock::now();
    auto started = shell::start_grabbing(request);
    if (!started) {
        state.SkipWithError(started.error().c_str());
        standin::control::configure("");
        return;
    }
    const auto interval = std::chrono::nanoseconds(1'000'000'000 / kFps);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    TwoProcessors::elsewhere([&] {
        for (uint32_t i = 1; std::chrono::steady_clock::now() < end; ++i) {
            const Image& next = ready[i % kDistinct];
            standin::control::set_foreign_pixels(window, width, height, {next.pixels.begin(), next.pixels.end()});
            std::this_thread::sleep_until(wall0 + interval * i);
        }
    });
    memory.at_stop(m);
    const double screen = cpu_seconds(RUSAGE_THREAD) - screen0;
    started->recording->halt();
    const auto stopped = started->recording->stop();
    m.cpu += cpu_seconds(RUSAGE_SELF) - cpu0 - screen;
    m.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    memory.at_end(m);
    standin::control::configure("");
    if (!stopped) {
        state.SkipWithError(stopped.error().c_str());
        return;
    }
    m.written += frames_in(stopped->path);
    m.slots += uint64_t{kFps} * seconds;
}

// ffmpeg encoding the same pictures as fast as it can; `prefix` runs it
// (taskset, say).
void encode_once(benchmark::State& state, uint32_t width, uint32_t height, uint32_t seconds,
                 const std::string& prefix, Measured& m) {
    const std::vector<Image>& ready = pictures(width, height);
    const uint64_t count = uint64_t{kFps} * seconds;
    const std::string out = (folder() / "peer.mp4").string();
    const std::string command = fmt::format(
        "{}ffmpeg -v error -y -f rawvideo -pix_fmt bgra -s {}x{} -r {} -i - -c:v libx264 -preset ultrafast "
        "-tune zerolatency -bf 0 -threads 2 -pix_fmt nv12 -color_primaries bt709 -color_trc bt709 "
        "-colorspace bt709 '{}'",
        prefix, width, height, kFps, out);
    const double cpu0 = cpu_seconds(RUSAGE_CHILDREN);
    const auto wall0 = std::chrono::steady_clock::now();
    FILE* pipe = ::popen(command.c_str(), "w");
    if (pipe == nullptr) {
        state.SkipWithError("no ffmpeg");
        return;
    }
    for (uint64_t i = 0; i < count; ++i) {
        const Image& f = ready[i % kDistinct];
        std::fwrite(f.pixels.data(), 4, f.pixels.size(), pipe);
    }
    if (::pclose(pipe) != 0) state.SkipWithError("ffmpeg failed");
    m.cpu += cpu_seconds(RUSAGE_CHILDREN) - cpu0;
    m.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    m.slots += count;
    m.written += count;
}

// Ten one-second files as a recording with sound leaves them, written once
// through the platform's writer; each run joins a fresh copy of them.
constexpr uint32_t kJoinFiles = 10;

const fs::path& join_files() {
    static const fs::path dir = [] {
        const fs::path d = folder() / "join-files";
        fs::create_directories(d);
        const std::vector<Image>& ready = pictures(2560, 1440);
        for (uint32_t n = 0; n < kJoinFiles; ++n) {
            auto w = video_file::open(SegmentWriter::segment_path(d.string(), n), 2560, 1440, false, true,
                                      uint64_t{n} * 1'000'000);
            if (!w) continue;
            for (uint32_t i = 0; i < kFps; ++i) {
                const uint64_t us = uint64_t{n} * 1'000'000 + uint64_t{i} * 1'000'000 / kFps;
                (void)video_file::append_frame(*w, ready[(n * kFps + i) % kDistinct], us / 1'000'000,
                                               static_cast<uint32_t>(us % 1'000'000) * 1000);
                const uint64_t from = segment_time::position_of(static_cast<int64_t>(us));
                const uint64_t to = segment_time::position_of(
                    static_cast<int64_t>(uint64_t{n} * 1'000'000 + uint64_t{i + 1} * 1'000'000 / kFps));
                std::vector<int16_t> sound((to - from) * 2);
                for (size_t k = 0; k < sound.size(); ++k) sound[k] = static_cast<int16_t>((from * 2 + k) * 37 % 8000);
                (void)video_file::append_audio(*w, sound, from);
            }
            video_file::finish(*w, (uint64_t{n} + 1) * 1'000'000);
            (void)video_file::wait_finished(w->writer);
            video_file::release_writer(*w);
        }
        return d;
    }();
    return dir;
}

// A fresh copy of the files as the folder of the movie `name`.
std::string join_folder(const std::string& name) {
    const fs::path segs = folder() / (name + ".segs");
    std::error_code ec;
    fs::remove_all(segs, ec);
    fs::remove(folder() / name, ec);
    fs::copy(join_files(), segs, ec);
    return segs.string();
}

void join_report(benchmark::State& state, double cpu, double wall) {
    state.counters["cpu_seconds"] = cpu;
    state.counters["wall_seconds"] = wall;
    state.SetIterationTime(cpu);
}

void join_ours(benchmark::State& state) {
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const std::string segs = join_folder("joined.mp4");
        const double cpu0 = cpu_seconds(RUSAGE_SELF);
        const auto wall0 = std::chrono::steady_clock::now();
        const auto joined = seg::join_segments(segs, (folder() / "joined.mp4").string());
        cpu += cpu_seconds(RUSAGE_SELF) - cpu0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        if (!joined) state.SkipWithError(joined.error().c_str());
        if (frames_in((folder() / "joined.mp4").string()) != kJoinFiles * kFps) state.SkipWithError("frames lost");
    }
    join_report(state, cpu, wall);
}

void join_peer(benchmark::State& state) {
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const std::string segs = join_folder("peer-joined.mp4");
        {
            std::ofstream list(segs + "/list.txt");
            for (uint32_t n = 0; n < kJoinFiles; ++n) list << "file '" << SegmentWriter::segment_path(segs, n) << "'\n";
        }
        const std::string command = fmt::format(
            "ffmpeg -v error -y -f concat -safe 0 -i '{}/list.txt' -map 0 -c:v copy -c:a aac -b:a 160k '{}'", segs,
            (folder() / "peer-joined.mp4").string());
        const double cpu0 = cpu_seconds(RUSAGE_CHILDREN);
        const auto wall0 = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg failed");
        cpu += cpu_seconds(RUSAGE_CHILDREN) - cpu0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    }
    join_report(state, cpu, wall);
}

constexpr uint32_t kWholeMachineSeconds = 4, kTwoCoreSeconds = 10;

void ours(benchmark::State& state) {
    Measured m;
    for (auto _ : state) record_once(state, 2560, 1440, kWholeMachineSeconds, m);
    report(state, m);
}

void ours_x_stream(benchmark::State& state) {
    Measured m;
    for (auto _ : state) stream_x_once(state, 2560, 1440, kWholeMachineSeconds, m);
    report(state, m);
}

void peer_x_stream(benchmark::State& state) {
    Measured m;
    for (auto _ : state) x11grab_once(state, 2560, 1440, kWholeMachineSeconds, "", false, m);
    report(state, m);
}

void peer(benchmark::State& state) {
    Measured m;
    for (auto _ : state) encode_once(state, 2560, 1440, kWholeMachineSeconds, "", m);
    report(state, m);
}

// Runs `record` (width, height, the two processors as taskset takes them,
// what it measured) kept to two processors, at the size the benchmark names.
template <class Record>
void on_two_cores(benchmark::State& state, Record record) {
    const TwoProcessors two;
    if (two.processors.empty()) {
        state.SkipWithError("fewer than two processors");
        return;
    }
    const auto width = static_cast<uint32_t>(state.range(0)), height = static_cast<uint32_t>(state.range(1));
    Measured m;
    for (auto _ : state) record(width, height, two.processors, m);
    report(state, m);
}

void ours_two_cores(benchmark::State& state) {
    on_two_cores(state, [&](uint32_t w, uint32_t h, const std::string&, Measured& m) {
        record_once(state, w, h, kTwoCoreSeconds, m);
    });
}

void ours_x_stream_two_cores(benchmark::State& state) {
    on_two_cores(state, [&](uint32_t w, uint32_t h, const std::string&, Measured& m) {
        stream_x_once(state, w, h, kTwoCoreSeconds, m);
    });
}

void peer_x_stream_two_cores(benchmark::State& state) {
    on_two_cores(state, [&](uint32_t w, uint32_t h, const std::string& processors, Measured& m) {
        x11grab_once(state, w, h, kTwoCoreSeconds, "taskset -c " + processors + " ", false, m);
    });
}

void shell_grab_two_cores(benchmark::State& state) {
    on_two_cores(state, [&](uint32_t w, uint32_t h, const std::string&, Measured& m) {
        shell_grab_once(state, w, h, kTwoCoreSeconds, m);
    });
}

void x11grab_pointer_two_cores(benchmark::State& state) {
    on_two_cores(state, [&](uint32_t w, uint32_t h, const std::string& processors, Measured& m) {
        x11grab_once(state, w, h, kTwoCoreSeconds, "taskset -c " + processors + " ", true, m);
    });
}

void peer_two_cores(benchmark::State& state) {
    on_two_cores(state, [&](uint32_t w, uint32_t h, const std::string& processors, Measured& m) {
        encode_once(state, w, h, kTwoCoreSeconds, "taskset -c " + processors + " ", m);
    });
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Args({1440, 900})->Args({1920, 1080})->Args({2560, 1440})->Args({3840, 2160})->Args({5120, 2880});
}

// Times are CPU seconds per frame written, so the ratio printed at the end
// is the CPU per frame of ours over the peer's.
BENCHMARK(ours)->Name("record_1440p_30fps/ours")->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(ours_x_stream)
    ->Name("record_x_stream_1440p_30fps/ours")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();
BENCHMARK(peer_x_stream)
    ->Name("record_x_stream_1440p_30fps/peer")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();
BENCHMARK(peer)->Name("record_1440p_30fps/peer")->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(ours_two_cores)
    ->Name("record_30fps_two_cores/ours")
    ->Apply(sizes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();
BENCHMARK(ours_x_stream_two_cores)
    ->Name("record_x_stream_two_cores/ours")
    ->Apply(sizes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();
BENCHMARK(peer_x_stream_two_cores)
    ->Name("record_x_stream_two_cores/peer")
    ->Apply(sizes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();
BENCHMARK(peer_two_cores)
    ->Name("record_30fps_two_cores/peer")
    ->Apply(sizes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();

BENCHMARK(shell_grab_two_cores)
    ->Name("grab_30fps_two_cores/ours")
    ->Args({2560, 1440})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();
BENCHMARK(x11grab_pointer_two_cores)
    ->Name("grab_30fps_two_cores/peer")
    ->Args({2560, 1440})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();

BENCHMARK(join_ours)->Name("join_1440p_10s/ours")->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(join_peer)->Name("join_1440p_10s/peer")->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    const int rc = bench_ratio::run(argc, argv);
    std::error_code ec;
    fs::remove_all(folder(), ec);
    return rc;
}
