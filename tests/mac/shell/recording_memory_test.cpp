// The program recording a changing full screen of 2560x1440, by screen grabs
// and through the capture stream with sound, in a process of its own as a
// person runs it: the whole process's peak memory, up to the movie in the
// library, stays under 250 MB.
#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ADDRESS_SANITIZER 1
#endif
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/app/app.hpp"
#include "mac/shell/event_queue.hpp"
#include "mac/shell/pump.hpp"
#include "mac/shell/rec.hpp"
#include "mac/shell/shell_state.hpp"
#include "mac/standin/control.hpp"
#include "tests/mac/shell/program_fixture.hpp"
#include "tests/support/test_child.hpp"
#include "tests/support/test_paths.hpp"


namespace {

namespace fs = std::filesystem;
using shell_test::recorded_ms;

constexpr const char* kChildHome = "VORLANTA_TEST_MEMORY_CHILD_HOME";
// "1" when the child records through the capture stream, with the sound of
// the system and the microphone as the options have them by default.
constexpr const char* kChildStream = "VORLANTA_TEST_MEMORY_CHILD_STREAM";
constexpr uint32_t kWidth = 2560, kHeight = 1440;
constexpr double kLimitMb = 250;

// A field, in kB, of this process's status.
long status_kb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field)) return std::stol(line.substr(line.find(':') + 1));
    }
    return -1;
}

bool pump_until(const std::function<bool()>& done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        shell::pump_events(0.02);
    }
    return true;
}

bool movie_kept() {
    bool kept = false;
    shell::with_app([&](App& app, shell::MacPlatform&) {
        kept = std::ranges::any_of(app.library.items, [](const LibraryItem& i) { return i.kind == ItemKind::Video; });
    });
    return kept;
}

// The child: the program on one 2560x1440 display, where another program's
// window of a quarter of the screen changes all of its picture 30 times a
// second, recording the whole screen for three seconds into the library, by
// grabs or through the capture stream.
// Leaves its peak memory in kB beside the home, or nothing when the
// recording failed. The changing window is kept small: its pictures stand
// for the X server's memory, not the program's.
TEST(RecordingMemoryChild, RecordsTheWholeScreen) {
    const char* home = std::getenv(kChildHome);
    if (home == nullptr) GTEST_SKIP() << "run by the memory journey only";
    standin::control::use_home(home);
    const char* stream = std::getenv(kChildStream);
    const int sck = stream != nullptr && std::string_view(stream) == "1" ? 1 : 0;
    ASSERT_TRUE(standin::control::configure(fmt::format("displays={}x{}; sck={}; sound=0", kWidth, kHeight, sck)));
    constexpr uint32_t w = kWidth / 2, h = kHeight / 2;
    standin::control::ForeignWindow other;
    other.frame = CGRect{{kWidth / 4, kHeight / 4}, {w, h}};
    const uint32_t window = standin::control::add_foreign_window(other);
    std::atomic<bool> done{false};
    std::thread screen([&] {
        for (uint32_t frame = 0; !done.load(); ++frame) {
            std::vector<uint32_t> pixels(size_t{w} * h);
            for (uint32_t y = 0; y < h; ++y) {
                for (uint32_t x = 0; x < w; ++x) {
                    const uint32_t sx = x + frame * 7;
                    pixels[size_t{y} * w + x] = ((sx / 64 + y / 48 + frame) % 3) ? 0xFFE8E8ECu : 0xFF30343Au;
                }
            }
            standin::control::set_foreign_pixels(window, w, h, std::move(pixels));
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
        }
    });
    shell::launch();
    shell::with_app([&](App& app, shell::MacPlatform& platform) {
        app.start_area_capture(platform, CaptureKind::Video, Rect{0, 0, kWidth, kHeight});
    });
    const bool recorded = pump_until([] { return recorded_ms() >= 3000; }, 60);
    shell::post_event(Event::of_kind(EventKind::StopRecording));
    const bool kept = recorded && pump_until([] { return movie_kept() && !shell::rec::background_busy(); }, 120);
    done.store(true);
    screen.join();
    if (kept) {
        const fs::path marker = fs::path(home) / "peak-kb";
        std::ofstream(marker.string() + ".part") << status_kb("VmHWM");
        fs::rename(marker.string() + ".part", marker);
    }
    std::_Exit(0);
}

// The child's peak memory in MB, or a negative value when it kept no movie.
double child_peak_mb(const fs::path& home, bool stream) {
    const pid_t pid = test::spawn_test_child(
        "RecordingMemoryChild.RecordsTheWholeScreen",
        {std::string(kChildHome) + "=" + home.string(), std::string(kChildStream) + "=" + (stream ? "1" : "0")});
    if (pid < 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    long kb = -1;
    std::ifstream(home / "peak-kb") >> kb;
    return kb < 0 ? -1 : static_cast<double>(kb) / 1024.0;
}

void expect_peak_under_limit(bool stream) {
    test::TempDir home;
    const double peak = child_peak_mb(home.path(), stream);
    ASSERT_GT(peak, 0) << "the child kept no movie";
#if defined(UNDER_ADDRESS_SANITIZER)
    GTEST_SKIP() << "the sanitizer's shadow memory and quarantine are not the program's; peak " << peak << " MB";
#else
    EXPECT_LT(peak, kLimitMb);
#endif
}

TEST(RecordingMemory, AWholeScreenOf2560x1440IsRecordedByGrabsInUnder250MB) { expect_peak_under_limit(false); }

// The sound comes a little after the pictures, so each one-second file stays
// open beside the next until its sound is in.
TEST(RecordingMemory, AWholeScreenOf2560x1440IsRecordedThroughTheCaptureStreamWithSoundInUnder250MB) {
    expect_peak_under_limit(true);
}

}  // namespace
