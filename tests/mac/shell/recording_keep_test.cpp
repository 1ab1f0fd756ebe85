// Journeys through the real program on the stand-in in which a recording
// meets the end of the program: quitting while it runs, a process killed
// while it runs, a disk that fills while it runs. What was recorded is kept,
// in the library, and the person is told what happened.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <dlfcn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include "core/app/app.hpp"
#include "core/codec/gif_read.hpp"
#include "core/codec/png.hpp"
#include "core/library/lib_files.hpp"
#include "core/library/lib_index.hpp"
#include "core/library/lib_thumbs.hpp"
#include "mac/bridge/bridge.hpp"
#include "mac/platform/objc.hpp"
#include "mac/shell/event_queue.hpp"
#include "mac/shell/hotkeys.hpp"
#include "mac/shell/pump.hpp"
#include "mac/shell/rec.hpp"
#include "mac/shell/recorders.hpp"
#include "mac/shell/shell_state.hpp"
#include "mac/shell/support.hpp"
#include "mac/shell/windows.hpp"
#include "mac/standin/control.hpp"
#include "mac/video/av_asset.hpp"
#include "tests/mac/video/video_support.hpp"
#include "tests/mac/shell/program_fixture.hpp"
#include "tests/support/small_disk.hpp"
#include "tests/support/test_child.hpp"
#include "tests/support/test_paths.hpp"


// The crash journeys' child is killed at a chosen step of the file layer: a
// file renamed into its place or one removed. The calls below stand in front
// of the C library's for this whole test program and pass every call through
// unless the child armed them.
namespace crash_step {

std::atomic<int> kill_at{-1};
std::atomic<int> steps{0};

void count() {
    if (kill_at.load() >= 0 && steps.fetch_add(1) == kill_at.load()) raise(SIGKILL);
}

template <typename Fn>
Fn real(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace crash_step

extern "C" {

int rename(const char* from, const char* to) noexcept {
    crash_step::count();
    static const auto next = crash_step::real<int (*)(const char*, const char*)>("rename");
    return next(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) noexcept {
    crash_step::count();
    static const auto next = crash_step::real<int (*)(int, const char*, int, const char*)>("renameat");
    return next(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) noexcept {
    crash_step::count();
    static const auto next = crash_step::real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    return next(from_dir, from, to_dir, to, flags);
}

int unlink(const char* path) noexcept {
    crash_step::count();
    static const auto next = crash_step::real<int (*)(const char*)>("unlink");
    return next(path);
}

int unlinkat(int dir, const char* path, int flags) noexcept {
    crash_step::count();
    static const auto next = crash_step::real<int (*)(int, const char*, int)>("unlinkat");
    return next(dir, path, flags);
}

int rmdir(const char* path) noexcept {
    crash_step::count();
    static const auto next = crash_step::real<int (*)(const char*)>("rmdir");
    return next(path);
}

int remove(const char* path) noexcept {
    crash_step::count();
    static const auto next = crash_step::real<int (*)(const char*)>("remove");
    return next(path);
}

}  // extern "C"

namespace {

namespace fs = std::filesystem;

constexpr const char* kChildHome = "VORLANTA_TEST_RECORDING_CHILD_HOME";
// How the child ends: "roll" kills it as a segment ends and the next begins;
// "stop:N" stops the recording and kills it at step N of the stop's join and
// keeping.
constexpr const char* kChildEnd = "VORLANTA_TEST_RECORDING_CHILD_END";

// Noise that no encoder can squeeze, new for every grab: a recording of it
// fills a disk quickly.
Image noise_frame(uint32_t width, uint32_t height, uint32_t seed) {
    Image img = Image::create(width, height);
    uint32_t x = seed * 2654435761u + 1;
    for (uint32_t& p : img.pixels) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        p = 0xFF000000u | (x & 0xFFFFFF);
    }
    return img;
}

// The grab-based recorder as the program runs it, on a screen showing noise.
void record_noise() {
    shell::set_recording_starter([](const shell::RecordingRequest& request) {
        const uint32_t w = request.area.width_px, h = request.area.height_px;
        auto seed = std::make_shared<std::atomic<uint32_t>>(1);
        return shell::start_grabbing(request, [w, h, seed](const record::GrabArea&) {
            return std::optional<Image>(noise_frame(w, h, seed->fetch_add(1)));
        });
    });
}

using shell_test::recorded_ms;

class RecordingKeep : public shell_test::ProgramTest {
protected:
    void SetUp() override {
        setenv("VORLANTA_STANDIN_DIR", system_.path().c_str(), 1);
        ASSERT_TRUE(standin::control::configure("displays=1440x900"));
        use_home(home_.path());
    }

    // The person's home folder, with the program set up there already.
    void use_home(const fs::path& home) {
        home_path_ = home;
        standin::control::use_home(home.string());
        fs::create_directories(support());
        std::ofstream(support() / "welcomed") << "";
    }
    void TearDown() override {
        shell::set_recording_starter(&shell::start_area_recording);
        end_program();
    }

    static std::vector<LibraryItem> items() {
        return from_app<std::vector<LibraryItem>>([](App& a) { return a.library.items; });
    }

    static void start_recording(CaptureKind kind) {
        shell::with_app([&](App& app, shell::MacPlatform& platform) {
            app.start_area_capture(platform, kind, Rect{100, 80, 200, 160});
        });
        ASSERT_TRUE(pump_until([] { return shell::is_window_visible(3); }));
    }

    // Ends the program the way the loop in the program's main does.
    static void quit() {
        ASSERT_TRUE(shell::quit_requested());
        shell::finish();
        shell::set_state(nullptr);
    }

    std::string log_text() const {
        std::ifstream in(support() / "vorlanta.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path support() const { return home_path_ / "Library/Application Support/Vorlanta"; }

    void full_disk_video_journey(bool capture_framework);

    static std::optional<Toast> toast() {
        return from_app<std::optional<Toast>>([](App& a) { return a.toast; });
    }

    // Every ".segs" folder under the support folder.
    std::vector<fs::path> segment_folders() const {
        std::vector<fs::path> out;
        for (const auto& entry : fs::recursive_directory_iterator(support())) {
            if (entry.path().extension() == ".segs") out.push_back(entry.path());
        }
        return out;
    }

    // Every entry of the recordings folder: what was left outside the library.
    std::vector<fs::path> left_in_recordings() const {
        std::vector<fs::path> out;
        std::error_code ec;
        for (fs::directory_iterator it(support() / "Recordings", ec); !ec && it != fs::directory_iterator();
             it.increment(ec)) {
            out.push_back(it->path());
        }
        return out;
    }

    // A new start of the program, looked at once start-up has joined what a
    // recording left, which it does off the main thread.
    static void start_settled() {
        shell::launch();
        ASSERT_TRUE(pump_until([] { return !shell::rec::background_busy(); }));
    }

    // The program ended and started once more: the library still holds
    // `count` items and the person is not told of a recovery a second time.
    static void expect_not_told_again(size_t count) {
        shell::finish();
        shell::set_state(nullptr);
        ASSERT_NO_FATAL_FAILURE(start_settled());
        EXPECT_EQ(items().size(), count);
        const auto later = toast();
        EXPECT_TRUE(!later || later->text.find("recovered") == std::string::npos);
    }

    // The one item of the library after a new start: a playable movie of
    // at least `seconds` with its thumbnail.
    void expect_one_movie_after_restart(double seconds) {
        ASSERT_NO_FATAL_FAILURE(start_settled());
        const std::vector<LibraryItem> now = items();
        ASSERT_EQ(now.size(), 1u) << log_text();
        EXPECT_EQ(now[0].kind, ItemKind::Video);
        const fs::path movie = support() / "library" / now[0].name;
        ASSERT_TRUE(fs::exists(movie)) << movie;
        EXPECT_GE(video_test::probe_duration(movie.string()), seconds) << log_text();
        EXPECT_FALSE(video_test::decode_frames(movie.string(), 200, 160).empty());
        const std::string thumb = library::thumbnail_path((support() / "library").string(), now[0]);
        EXPECT_TRUE(fs::exists(thumb)) << thumb;
        EXPECT_TRUE(left_in_recordings().empty());
    }

    test::TempDir home_;
    test::TempDir system_;
    fs::path home_path_;
};

TEST_F(RecordingKeep, QuittingWhileRecordingKeepsTheMovieInTheLibrary) {
    // Both ways of quitting: the quit key and the system asking the
    // application whether it may end (log-out, the Dock's Quit).
    for (const bool by_system : {false, true}) {
        SCOPED_TRACE(by_system ? "asked by the system" : "quit key");
        shell::launch();
        pump_for(0.05);
        start_recording(CaptureKind::Video);
        pump_for(1.0);
        if (by_system) {
            const id delegate = objc::send<id>(objc::shared_app(), objc::selector("delegate"));
            (void)objc::send<NSUInteger>(delegate, objc::selector("applicationShouldTerminate:"), static_cast<id>(nullptr));
        } else {
            shell::request_quit();
        }
        quit();
        expect_one_movie_after_restart(0.7);
        shell::finish();
        shell::set_state(nullptr);
        fs::remove_all(support() / "library");
    }
}

// A disk that fills while a video records: the recording ends by itself,
// without the stop, and the person is told why, while nothing written before
// the disk filled is thrown away: the movie is in the library, or its
// segments wait for a join that the next start with room makes.
void RecordingKeep::full_disk_video_journey(bool capture_framework) {
    test::SmallDisk disk;
    SMALL_DISK(disk, 64 << 20);
    if (capture_framework) {
        ASSERT_TRUE(standin::control::configure("displays=1440x900; sck=1"));
    } else {
        record_noise();
    }
    use_home(disk.path() / "home");
    shell::launch();
    pump_for(0.05);
    start_recording(CaptureKind::Video);
    // Two whole segments are written before the disk fills.
    ASSERT_TRUE(pump_until([&] {
        const std::vector<fs::path> folders = segment_folders();
        return !folders.empty() && av_asset::duration_ms((folders[0] / "seg-00001.mp4").string()).has_value();
    }));
    disk.fill();

    ASSERT_TRUE(pump_until([] { return !shell::is_window_visible(3) && !shell::rec::background_busy(); }))
        << log_text();
    EXPECT_FALSE(from_app<bool>([](App& a) { return a.recording; }));
    const auto told = toast();
    ASSERT_TRUE(told);
    EXPECT_TRUE(told->text.starts_with("The disk is full.")) << told->text;
    EXPECT_FALSE(told->undo);
    const std::vector<LibraryItem> kept = items();
    const std::vector<fs::path> waiting = segment_folders();
    ASSERT_EQ(kept.size() + waiting.size(), 1u) << log_text();
    if (!kept.empty()) {
        // The failed segment's room was enough for the join.
        EXPECT_GE(video_test::probe_duration((support() / "library" / kept[0].name).string()), 1.9);
        return;
    }
    EXPECT_FALSE(fs::exists(waiting[0] / "joined.m4v"));  // a part-made join holds no room
    shell::finish();
    shell::set_state(nullptr);
    disk.unfill();
    expect_one_movie_after_restart(1.9);
}

TEST_F(RecordingKeep, AFullDiskStopsAGrabbedVideoAtOnceAndKeepsWhatCameBefore) { full_disk_video_journey(false); }

TEST_F(RecordingKeep, AFullDiskEndsTheEncoderThreadAndStopsTheRecordingAtOnce) { full_disk_video_journey(true); }

// A capture thread whose grab throws (no memory for the picture) ends the
// recording; the process goes on and keeps what was written.
TEST_F(RecordingKeep, AGrabThatThrowsEndsTheRecordingAndKeepsIt) {
    shell::set_recording_starter([](const shell::RecordingRequest& request) {
        const uint32_t w = request.area.width_px, h = request.area.height_px;
        auto count = std::make_shared<std::atomic<uint32_t>>(0);
        return shell::start_grabbing(request, [w, h, count](const record::GrabArea&) -> std::optional<Image> {
            const uint32_t n = count->fetch_add(1);
            if (n == 30) throw std::bad_alloc();
            return noise_frame(w, h, n);
        });
    });
    shell::launch();
    pump_for(0.05);
    start_recording(CaptureKind::Video);
    ASSERT_TRUE(pump_until([] { return !shell::is_window_visible(3) && !shell::rec::background_busy(); }))
        << log_text();
    ASSERT_TRUE(pump_until([] { return items().size() == 1; })) << log_text();
    const auto told = toast();
    ASSERT_TRUE(told);
    EXPECT_EQ(told->text, "The recording stopped early. What was recorded is kept.");
    EXPECT_NE(log_text().find("capture failed"), std::string::npos) << log_text();
    const fs::path movie = support() / "library" / items()[0].name;
    EXPECT_GT(video_test::probe_duration(movie.string()), 0.5);
}

TEST_F(RecordingKeep, AFullDiskEndsAGifThatStaysReadable) {
    test::SmallDisk disk;
    SMALL_DISK(disk, 16 << 20);
    use_home(disk.path() / "home");
    record_noise();
    shell::launch();
    pump_for(0.05);
    start_recording(CaptureKind::Gif);
    ASSERT_TRUE(pump_until([] { return recorded_ms() >= 1000; }));
    disk.fill();

    ASSERT_TRUE(pump_until([] { return !shell::is_window_visible(3) && !shell::rec::background_busy(); }))
        << log_text();
    const auto told = toast();
    ASSERT_TRUE(told);
    EXPECT_TRUE(told->text.starts_with("The disk is full.")) << told->text;
    const std::vector<LibraryItem> kept = items();
    ASSERT_EQ(kept.size(), 1u) << log_text();
    EXPECT_EQ(kept[0].kind, ItemKind::Gif);
    // The file ends with the trailer after its last whole frame, and a
    // reader takes every frame in it.
    const std::vector<uint8_t> bytes = test::read_file(support() / "library" / kept[0].name);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.back(), 0x3B);
    auto gif = gif_read::GifReader::open(bytes);
    ASSERT_TRUE(gif);
    size_t frames = 0;
    while (auto frame = gif->next_frame()) ++frames;
    EXPECT_GE(frames, 5u);
}

// Writes the recording's length so far beside the home folder, whole.
void tell_parent(const fs::path& home, const char* what, int64_t value) {
    const fs::path marker = home / what;
    std::ofstream(marker.string() + ".part") << value;
    fs::rename(marker.string() + ".part", marker);
}

// The child process of the crash journeys: records until it is killed.
TEST(RecordingKeepChild, RecordsUntilKilled) {
    const char* home = std::getenv(kChildHome);
    if (home == nullptr) GTEST_SKIP() << "run by the crash journey only";
    const std::string end = std::getenv(kChildEnd) != nullptr ? std::getenv(kChildEnd) : "";
    standin::control::use_home(home);
    ASSERT_TRUE(standin::control::configure("displays=1440x900"));
    const bool recovering = end.starts_with("recover:");
    if (recovering) crash_step::kill_at = std::stoi(end.substr(8));
    shell::launch();
    if (!recovering) {
        shell::with_app([&](App& app, shell::MacPlatform& platform) {
            app.start_area_capture(platform, end == "gif" ? CaptureKind::Gif : CaptureKind::Video,
                                   Rect{100, 80, 200, 160});
        });
    }
    const fs::path support = fs::path(home) / "Library/Application Support/Vorlanta";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool told = false, stopped = recovering;
    while (std::chrono::steady_clock::now() < until) {
        shell::pump_events(0.02);
        if (stopped) {
            bool kept = false;
            shell::with_app([&](App& app, shell::MacPlatform&) {
                kept = std::ranges::any_of(app.library.items, [](const LibraryItem& i) { return i.kind == ItemKind::Video; });
            });
            if (kept && !shell::rec::background_busy()) {
                crash_step::kill_at = -1;
                std::_Exit(0);
            }
            continue;
        }
        const int64_t span = recorded_ms();
        if (end.starts_with("stop:") && span >= 1500) {
            tell_parent(home, "recorded-ms", span);
            crash_step::steps = 0;
            crash_step::kill_at = std::stoi(end.substr(5));
            shell::post_event(Event::of_kind(EventKind::StopRecording));
            stopped = true;
        } else if (end == "roll" && span >= 1000) {
            // The third segment's file appears as the second one ends.
            std::error_code ec;
            for (fs::directory_iterator it(support / "Recordings", ec); !ec && it != fs::directory_iterator();
                 it.increment(ec)) {
                if (it->path().extension() == ".segs" && fs::exists(it->path() / "seg-00002.mp4", ec)) {
                    tell_parent(home, "recorded-ms", recorded_ms());
                    raise(SIGKILL);
                }
            }
        } else if (end == "gif" && span >= 2000) {
            tell_parent(home, "recorded-ms", span);
            raise(SIGKILL);
        } else if (end.empty() && !told && span >= 2500) {
            tell_parent(home, "recorded-ms", span);
            told = true;
        }
    }
}

// Copies the folders and files of a home; a used one holds sockets too, which
// belong to the program that ran there.
void copy_home(const fs::path& from, const fs::path& to) {
    for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path target = to / fs::relative(it->path(), from);
        if (it->is_symlink()) {
            fs::copy_symlink(it->path(), target);
        } else if (it->is_directory()) {
            fs::create_directories(target);
        } else if (it->is_regular_file()) {
            fs::copy_file(it->path(), target);
        }
    }
}

// Runs the child with its home here and the given end; gives its pid.
pid_t spawn_child(const fs::path& home, const std::string& end) {
    std::vector<std::string> env{std::string(kChildHome) + "=" + home.string()};
    if (!end.empty()) env.push_back(std::string(kChildEnd) + "=" + end);
    return test::spawn_test_child("RecordingKeepChild.RecordsUntilKilled", env);
}

TEST_F(RecordingKeep, ARecordingOfAKilledProcessIsRecoveredIntoTheLibraryAndToldOnce) {
    const pid_t pid = spawn_child(home_path_, "");
    ASSERT_GT(pid, 0);

    const fs::path marker = home_path_ / "recorded-ms";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(marker) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(fs::exists(marker)) << log_text();
    int64_t span = 0;
    std::ifstream(marker) >> span;
    ASSERT_EQ(segment_folders().size(), 1u);

    // What was recorded up to about a second before the kill is in the
    // library at the next start, and the person hears of it once.
    expect_one_movie_after_restart(static_cast<double>(span) / 1000.0 - 1.3);
    const auto told = toast();
    ASSERT_TRUE(told);
    EXPECT_NE(told->text.find("recovered"), std::string::npos) << told->text;
    EXPECT_EQ(told->window, 2);
    expect_not_told_again(1);
}

// The crash table's rows for a recording: the program killed as one segment
// ends and the next begins, at every step of the stop's join and of taking
// the movie into the library, and at every step of the next start's join of
// what the first kill left. The start after finds the picture the user had,
// and the movie whole in the library with its thumbnail, short of the
// recording by at most about a second, and nothing left beside it; the
// person is told once when it had to be recovered.
TEST_F(RecordingKeep, AKillAsASegmentEndsOrAtAnyStepOfTheJoinLosesAtMostASecond) {
    Image had = Image::create(40, 30);
    for (size_t i = 0; i < had.pixels.size(); ++i) had.pixels[i] = 0xFF000000u | static_cast<uint32_t>(i * 977);
    const std::vector<uint8_t> had_png = png::encode(had);
    {
        Library lib = library::load_index((support() / "library").string());
        ASSERT_TRUE(library::add_picture(lib, had_png, 40, 30, "had", 1'600'000'000'000));
    }
    const fs::path made = home_path_;
    // The home as the kill at a segment's end left it.
    test::TempDir rolled;
    std::vector<std::string> ends{"roll"};
    for (int step = 0; step < 60; ++step) ends.push_back(fmt::format("stop:{}", step));
    for (int step = 0; step < 60; ++step) ends.push_back(fmt::format("recover:{}", step));
    std::vector<std::unique_ptr<test::TempDir>> homes;
    bool stop_ran_to_its_end = false;
    for (const std::string& end : ends) {
        SCOPED_TRACE(end);
        const bool recovering = end.starts_with("recover:");
        if (stop_ran_to_its_end && !recovering) continue;
        homes.push_back(std::make_unique<test::TempDir>());
        copy_home(recovering ? rolled.path() : made, homes.back()->path());
        use_home(homes.back()->path());
        const pid_t pid = spawn_child(home_path_, end);
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        const bool ran_to_its_end = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        ASSERT_TRUE(ran_to_its_end || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) << status;
        ASSERT_TRUE(end != "roll" || !ran_to_its_end);
        if (end == "roll") copy_home(home_path_, rolled.path());
        int64_t span = 0;
        std::ifstream(home_path_ / "recorded-ms") >> span;
        ASSERT_GT(span, 0) << log_text();

        ASSERT_NO_FATAL_FAILURE(start_settled());
        const std::vector<LibraryItem> now = items();
        ASSERT_EQ(now.size(), 2u) << log_text();
        const auto picture = std::ranges::find(now, ItemKind::Image, &LibraryItem::kind);
        ASSERT_NE(picture, now.end());
        EXPECT_EQ(picture->title, "had");
        EXPECT_EQ(test::read_file(support() / "library" / picture->name), had_png);
        const auto movie = std::ranges::find(now, ItemKind::Video, &LibraryItem::kind);
        ASSERT_NE(movie, now.end());
        const std::string movie_path = (support() / "library" / movie->name).string();
        // A stop keeps all of it; a kill while recording, all but the last second.
        EXPECT_GE(video_test::probe_duration(movie_path),
                  static_cast<double>(span) / 1000.0 - (end.starts_with("stop:") ? 0.1 : 1.3))
            << log_text();
        EXPECT_FALSE(video_test::decode_frames(movie_path, 200, 160).empty());
        EXPECT_TRUE(fs::exists(library::thumbnail_path((support() / "library").string(), *movie)));
        EXPECT_TRUE(left_in_recordings().empty());
        const auto told = toast();
        const bool recovered = told && told->text.find("recovered") != std::string::npos;
        EXPECT_TRUE(!told || recovered) << told->text;

        // Told once: the start after has nothing more to say or recover.
        expect_not_told_again(2);
        shell::finish();
        shell::set_state(nullptr);
        if (ran_to_its_end && recovering) return;
        stop_ran_to_its_end = stop_ran_to_its_end || ran_to_its_end;
    }
    ADD_FAILURE() << "the stop or the recovery did not end within the steps tried";
}

// A GIF is written in place: the program killed while one records leaves it
// without its end. The next start ends it after its last whole frame and
// takes it into the library, and says so once.
TEST_F(RecordingKeep, AGifOfAKilledProcessIsClosedAndRecoveredIntoTheLibrary) {
    const pid_t pid = spawn_child(home_path_, "gif");
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    int64_t span = 0;
    std::ifstream(home_path_ / "recorded-ms") >> span;
    ASSERT_GT(span, 0) << log_text();

    ASSERT_NO_FATAL_FAILURE(start_settled());
    const std::vector<LibraryItem> now = items();
    ASSERT_EQ(now.size(), 1u) << log_text();
    EXPECT_EQ(now[0].kind, ItemKind::Gif);
    const std::vector<uint8_t> bytes = test::read_file(support() / "library" / now[0].name);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.back(), 0x3B);
    auto gif = gif_read::GifReader::open(bytes);
    ASSERT_TRUE(gif);
    uint32_t length_ms = 0;
    while (auto frame = gif->next_frame()) length_ms = frame->start_ms + frame->delay * 10u;
    EXPECT_GE(static_cast<int64_t>(length_ms), span - 1300);
    EXPECT_TRUE(fs::exists(library::thumbnail_path((support() / "library").string(), now[0])));
    EXPECT_TRUE(left_in_recordings().empty());
    const auto told = toast();
    ASSERT_TRUE(told);
    EXPECT_NE(told->text.find("recovered"), std::string::npos) << told->text;
    expect_not_told_again(1);
}

// A recording whose stop (the join, in a real one) waits until the test lets
// it go, or 10 s.
class HeldStop : public shell::Recording {
public:
    explicit HeldStop(std::unique_ptr<shell::Recording> inner) : inner_(std::move(inner)) {}
    uint64_t elapsed_ms() override { return inner_->elapsed_ms(); }
    void set_paused(bool paused) override { inner_->set_paused(paused); }
    Result<shell::FinishedRecording> stop() override {
        entered->store(true);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!release->load() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        released_in_time->store(release->load());
        return inner_->stop();
    }
    Result<void> discard() override { return inner_->discard(); }

    std::shared_ptr<std::atomic<bool>> entered = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> release = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> released_in_time = std::make_shared<std::atomic<bool>>(false);

private:
    std::unique_ptr<shell::Recording> inner_;
};

TEST_F(RecordingKeep, AStopJoinsOffTheMainThreadWhileTheWindowsGoOn) {
    shell::launch();
    pump_for(0.05);
    start_recording(CaptureKind::Video);
    std::shared_ptr<std::atomic<bool>> entered, release, released_in_time;
    shell::with_state([&](shell::MacPlatform& platform) {
        auto held = std::make_unique<HeldStop>(std::move(platform.recording));
        entered = held->entered;
        release = held->release;
        released_in_time = held->released_in_time;
        platform.recording = std::move(held);
    });
    pump_for(0.5);
    shell::post_event(Event::of_kind(EventKind::StopRecording));
    // The loop turns on while the stop waits: the bar is gone before the
    // join has ended, and the movie comes after it.
    ASSERT_TRUE(pump_until([&] { return entered->load() && !shell::is_window_visible(3); }));
    pump_for(0.1);
    EXPECT_TRUE(items().empty());
    release->store(true);
    ASSERT_TRUE(pump_until([] { return items().size() == 1; }));
    EXPECT_TRUE(released_in_time->load());
}

}  // namespace
