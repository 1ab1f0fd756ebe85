// Journeys through the real program on the stand-in, with a home of its own:
// the start-up a person sees, the capture hot key over the frozen screen,
// and the program's own windows kept out of what it grabs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "core/app/app.hpp"
#include "core/codec/gif_read.hpp"
#include "core/codec/png.hpp"
#include "core/ui/rec_bar.hpp"
#include "core/ui/screens_input.hpp"
#include "core/net/share.hpp"
#include "core/widgets/palette.hpp"
#include "mac/shell/event_queue.hpp"
#include "mac/shell/hotkeys.hpp"
#include "mac/shell/pasteboard.hpp"
#include "mac/shell/pump.hpp"
#include "mac/shell/rec_border.hpp"
#include "mac/shell/screen_grab.hpp"
#include "mac/shell/shell_state.hpp"
#include "mac/shell/support.hpp"
#include "mac/shell/windows.hpp"
#include "mac/bridge/bridge.hpp"
#include "mac/platform/objc.hpp"
#include "mac/standin/avcapture/capture.hpp"
#include "mac/standin/control.hpp"
#include "mac/standin/net/net.hpp"
#include "mac/standin/services_config.hpp"
#include "mac/video/frame_tally.hpp"
#include "tests/mac/video/video_support.hpp"
#include "tests/mac/shell/program_fixture.hpp"
#include "tests/support/fake_platform.hpp"
#include "tests/support/test_paths.hpp"

namespace {

constexpr uint64_t kCommand = 1u << 20;
constexpr uint64_t kShift = 1u << 17;
constexpr uint16_t kKey2 = 19;
constexpr uint32_t kMarker = 0xFF12E07Bu;

class ShellProgram : public shell_test::ProgramTest {
protected:
    void SetUp() override {
        standin::control::use_home(home_.path().string());
        setenv("VORLANTA_STANDIN_DIR", system_.path().c_str(), 1);
        ASSERT_TRUE(standin::control::configure("displays=1440x900@2"));
    }
    void TearDown() override { end_program(); }

    std::filesystem::path support() const { return home_.path() / "Library/Application Support/Vorlanta"; }

    // The running recording's count of frames, once the recording has
    // started; it stays readable after the stop.
    static std::shared_ptr<const FrameTally> recording_tally() {
        std::shared_ptr<const FrameTally> tally;
        (void)pump_until([&] {
            shell::with_state([&](shell::MacPlatform& p) { tally = p.recording ? p.recording->frame_tally() : nullptr; });
            return tally != nullptr;
        });
        return tally;
    }

    std::string log_text() const {
        std::ifstream in(support() / "vorlanta.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Fills the window's frame buffer with the marker and shows it, the way
    // the step shows a painted frame.
    static void show_marker(uint8_t slot) {
        const shell::ViewSize size = shell::view_size_px(slot);
        shell::FrameSlot& frame = (*shell::frame_slots())[slot];
        frame.pixels.assign(size_t{size.width} * size.height, kMarker);
        frame.width = size.width;
        frame.height = size.height;
        objc::send<void>(shell::view_of(slot), objc::selector("setNeedsDisplay:"), YES);
        pump_for(0.05);
    }

    static size_t marker_pixels(const Image& image) {
        return static_cast<size_t>(std::count(image.pixels.begin(), image.pixels.end(), kMarker));
    }

    test::TempDir home_;
    test::TempDir system_;  // what the stand-in keeps between processes
};

TEST_F(ShellProgram, AFirstStartShowsTheSetupAndASecondTheLibrary) {
    shell::launch();
    pump_for(0.1);
    EXPECT_TRUE(shell::is_window_visible(2));
    EXPECT_FALSE(shell::is_window_visible(1));
    EXPECT_EQ(from_app<MainScreen>([](App& a) { return a.main_screen; }), MainScreen::Setup);
    const auto steps = from_app<std::vector<SetupStep>>([](App& a) { return a.setup ? a.setup->steps : std::vector<SetupStep>{}; });
    // Everything is granted on this stand-in: no permission steps.
    const std::vector<SetupStep> want{{SetupStepKind::MainKey, 0}, {SetupStepKind::RecordingKey, 0},
                                      {SetupStepKind::RecordingKey, 1}, {SetupStepKind::TryIt, 0},
                                      {SetupStepKind::Done, 0}};
    EXPECT_EQ(steps, want);
    EXPECT_TRUE(std::filesystem::exists(support() / "migrated.txt"));
    EXPECT_NE(log_text().find("carry-over from Pamtelix: NoOld\n"), std::string::npos);

    // The main window has its size in pixels at the display's scale.
    const WindowSize size = from_app<WindowSize>([](App& a) { return a.windows[2]; });
    EXPECT_EQ(size.scale, 2.0f);
    EXPECT_EQ(size.width, shell::view_size_px(2).width);
    EXPECT_GE(size.width, 1280u);

    shell::finish();
    shell::set_state(nullptr);
    std::ofstream(support() / "welcomed") << "";
    shell::launch();
    pump_for(0.05);
    EXPECT_EQ(from_app<MainScreen>([](App& a) { return a.main_screen; }), MainScreen::Library);
    EXPECT_TRUE(shell::is_window_visible(2));
    // The carry-over ran once.
    const std::string log = log_text();
    EXPECT_EQ(log.find("carry-over"), log.rfind("carry-over"));
}

TEST_F(ShellProgram, TheCaptureKeyFreezesTheScreenWithoutTheProgramsOwnWindows) {
    shell::launch();
    pump_for(0.1);
    ASSERT_TRUE(shell::is_window_visible(2));
    show_marker(2);
    const uint32_t display = shell::screen_under_mouse().display_id;
    const auto before = screen_grab::grab_display(display);
    ASSERT_TRUE(before);
    ASSERT_GT(marker_pixels(*before), 100000u);  // the main window is on the screen

    standin::control::press_key(kKey2, kCommand | kShift);  // Cmd+Shift+2
    ASSERT_TRUE(pump_until([] { return from_app<bool>([](App& a) { return a.overlay.has_value(); }); }));
    EXPECT_TRUE(shell::is_window_visible(0));
    EXPECT_FALSE(shell::is_window_visible(2));  // hidden while the overlay is up
    // Neither the hidden main window nor the overlay, which covers the
    // screen, is in a grab while the overlay is up.
    show_marker(0);
    const auto during = screen_grab::grab_display(display);
    ASSERT_TRUE(during);
    EXPECT_EQ(marker_pixels(*during), 0u);
}

TEST_F(ShellProgram, AKeyThatAnotherApplicationHoldsFallsBackAndTheProgramRuns) {
    ASSERT_EQ(standin::apply_service_setting("held", "cmd+shift+2,cmd+shift+f9"), std::string());
    shell::launch();
    pump_for(0.05);
    EXPECT_NE(log_text().find("hotkey: RegisterEventHotKey failed\n"), std::string::npos);
    // The recording key moved to its Option variant.
    const auto first = from_app<std::optional<KeyChord>>([](App& a) { return a.registered_recording_keys[0]; });
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->alt);
    EXPECT_FALSE(first->shift);
    EXPECT_TRUE(shell::is_window_visible(2));
    standin::apply_service_setting("held", "");
}

}  // namespace

namespace {

TEST_F(ShellProgram, TheTakenOverScreenshotKeyKeepsThePictureAndQuitKeepsTheMarks) {
    ASSERT_TRUE(standin::control::configure("displays=1440x900@2; skylight=1"));
    std::filesystem::create_directories(support());
    std::ofstream(support() / "welcomed") << "";
    std::ofstream(support() / "settings.txt") << "mackeys 1\n";
    shell::launch();
    pump_for(0.05);
    EXPECT_TRUE(std::filesystem::exists(support() / "mackeys-was"));

    standin::control::press_key(20, kCommand | kShift);  // Cmd+Shift+3
    ASSERT_TRUE(pump_until([] { return from_app<bool>([](App& a) { return a.editor.has_value(); }); }));
    const auto clip = pasteboard::read();
    ASSERT_TRUE(clip);
    ASSERT_TRUE(std::holds_alternative<Image>(*clip));
    EXPECT_EQ(std::get<Image>(*clip).width, 2880u);
    EXPECT_EQ(from_app<size_t>([](App& a) { return a.library.items.size(); }), 1u);
    ASSERT_TRUE(shell::is_window_visible(1));
    ASSERT_TRUE(from_app<bool>([](App& a) { return a.editor.has_value(); }));

    // A mark drawn in the editor and not saved.
    shell::post_event(Event::pointer_down(1, 400, 300));
    shell::post_event(Event::pointer_move(1, 600, 420));
    shell::post_event(Event::pointer_up(1, 600, 420));
    pump_for(0.1);
    const size_t marks = from_app<size_t>([](App& a) { return a.editor ? a.editor->doc.marks.size() : 0; });
    ASSERT_EQ(marks, 1u);

    ASSERT_TRUE(standin::control::pick_menu_item("Vorlanta/Quit Vorlanta"));
    pump_for(0.05);
    EXPECT_TRUE(shell::quit_requested());
    shell::finish();
    EXPECT_FALSE(std::filesystem::exists(support() / "mackeys-was"));  // the system keys are given back
    EXPECT_FALSE(shell::is_window_visible(1));
    shell::set_state(nullptr);

    // The marks were kept beside the picture, and a second start finds them.
    std::vector<std::filesystem::path> documents;
    for (const auto& entry : std::filesystem::directory_iterator(support() / "library")) {
        if (entry.path().extension() == ".items") documents.push_back(entry.path());
    }
    ASSERT_EQ(documents.size(), 1u);
    std::ifstream in(documents[0]);
    std::string header;
    std::getline(in, header);
    EXPECT_TRUE(header.starts_with("pamtelix-items 1")) << header;
    shell::launch();
    pump_for(0.05);
    ASSERT_EQ(from_app<size_t>([](App& a) { return a.library.items.size(); }), 1u);
    const uint64_t item = from_app<uint64_t>([](App& a) { return a.library.items[0].id; });
    EXPECT_EQ(documents[0].filename().string(), std::to_string(item) + ".items");
}

TEST_F(ShellProgram, AQuitThatCannotKeepTheEditorsMarksIsCalledOffOnce) {
    ASSERT_TRUE(standin::control::configure("displays=1440x900@2; skylight=1"));
    std::filesystem::create_directories(support());
    std::ofstream(support() / "welcomed") << "";
    std::ofstream(support() / "settings.txt") << "mackeys 1\n";
    shell::launch();
    pump_for(0.05);
    standin::control::press_key(20, kCommand | kShift);  // Cmd+Shift+3
    ASSERT_TRUE(pump_until([] { return from_app<bool>([](App& a) { return a.editor.has_value(); }); }));
    const uint64_t id = from_app<uint64_t>([](App& a) { return a.editor->item_id; });
    shell::post_event(Event::pointer_down(1, 400, 300));
    shell::post_event(Event::pointer_move(1, 600, 420));
    shell::post_event(Event::pointer_up(1, 600, 420));
    pump_for(0.1);
    ASSERT_EQ(from_app<size_t>([](App& a) { return a.editor ? a.editor->doc.marks.size() : 0; }), 1u);
    // Something the library cannot replace stands where the marks go.
    const auto items = support() / "library" / (std::to_string(id) + ".items");
    std::filesystem::create_directories(items / "held");

    ASSERT_TRUE(standin::control::pick_menu_item("Vorlanta/Quit Vorlanta"));
    pump_for(0.05);
    ASSERT_TRUE(shell::quit_requested());
    EXPECT_FALSE(shell::finish());
    EXPECT_FALSE(shell::quit_requested());
    EXPECT_TRUE(shell::is_window_visible(1));
    EXPECT_EQ(from_app<size_t>([](App& a) { return a.editor ? a.editor->doc.marks.size() : 0; }), 1u);
    EXPECT_EQ(from_app<std::string>([](App& a) { return a.toast ? a.toast->text : std::string(); }), "Could not save");

    // Asked again, even once the notice has gone, the quit goes through.
    pump_for(2.2);
    ASSERT_TRUE(standin::control::pick_menu_item("Vorlanta/Quit Vorlanta"));
    pump_for(0.05);
    EXPECT_TRUE(shell::finish());
    EXPECT_FALSE(std::filesystem::exists(support() / "mackeys-was"));
}

}  // namespace

namespace {

TEST_F(ShellProgram, DamagedFilesAndASupportFolderThatCannotBeMadeLeaveTheProgramRunning) {
    std::filesystem::create_directories(support() / "library");
    std::ofstream(support() / "welcomed") << "";
    std::ofstream(support() / "settings.txt", std::ios::binary) << "theme \xff\xfe\nkeys ???\ncapkey Cmd+\n";
    std::ofstream(support() / "library" / "index.txt", std::ios::binary)
        << "pamtelix-library 1\n\t\t\t\xff\nnot\ta\tline\n";
    shell::launch();
    pump_for(0.05);
    EXPECT_TRUE(shell::is_window_visible(2));
    EXPECT_EQ(from_app<MainScreen>([](App& a) { return a.main_screen; }), MainScreen::Library);
    standin::control::press_key(kKey2, kCommand | kShift);
    EXPECT_TRUE(pump_until([] { return from_app<bool>([](App& a) { return a.overlay.has_value(); }); }));
    shell::finish();
    shell::set_state(nullptr);

    // A file where the support folder belongs: nothing can be written there.
    std::filesystem::remove_all(home_.path() / "Library");
    std::filesystem::create_directories(home_.path() / "Library/Application Support");
    std::ofstream(support()) << "not a folder";
    shell::launch();
    pump_for(0.05);
    EXPECT_TRUE(shell::is_window_visible(2));
    standin::control::press_key(kKey2, kCommand | kShift);
    EXPECT_TRUE(pump_until([] { return from_app<bool>([](App& a) { return a.overlay.has_value(); }); }));
}

}  // namespace

namespace {

size_t band_count() {
    const std::array<id, 4> bands = rec_border::band_windows();
    return static_cast<size_t>(std::count_if(bands.begin(), bands.end(), [](id w) { return w != nullptr; }));
}

TEST_F(ShellProgram, AVideoRecordingOfAnAreaLandsInTheLibraryAndOpensInTheEditor) {
    ASSERT_TRUE(standin::control::configure("displays=1440x900"));
    std::filesystem::create_directories(support());
    std::ofstream(support() / "welcomed") << "";
    shell::launch();
    pump_for(0.05);
    ASSERT_TRUE(shell::is_window_visible(2));
    show_marker(2);

    // The area as the overlay hands it over after a selection for a video.
    const Rect area{100, 80, 401, 301};
    shell::with_app([&](App& app, shell::MacPlatform& platform) {
        app.start_area_capture(platform, CaptureKind::Video, area);
    });
    ASSERT_TRUE(pump_until([] { return shell::is_window_visible(3); }));
    EXPECT_NE(log_text().find("recording Video via window grab fallback\n"), std::string::npos) << log_text();
    EXPECT_FALSE(shell::is_window_visible(2));  // the program's own windows stay out of the movie
    EXPECT_TRUE(shell::is_window_visible(3));   // the recording bar
    EXPECT_EQ(band_count(), 4u);
    // What the screen shows there now, without the program's windows.
    const auto during = screen_grab::grab_rect(shell::Frame{100, 80, 400, 300});
    pump_for(1.3);
    shell::post_event(Event::of_kind(EventKind::StopRecording));
    ASSERT_TRUE(pump_until([] { return from_app<size_t>([](App& a) { return a.library.items.size(); }) == 1; }));

    EXPECT_EQ(band_count(), 0u);
    EXPECT_FALSE(shell::is_window_visible(3));
    ASSERT_EQ(from_app<size_t>([](App& a) { return a.library.items.size(); }), 1u);
    const LibraryItem item = from_app<LibraryItem>([](App& a) { return a.library.items[0]; });
    EXPECT_EQ(item.kind, ItemKind::Video);
    EXPECT_EQ(item.width, 400u);  // 401 x 301 pixels are recorded as an even 400 x 300
    EXPECT_EQ(item.height, 300u);
    const std::string movie = (support() / "library" / item.name).string();
    ASSERT_TRUE(std::filesystem::exists(movie)) << movie;
    EXPECT_EQ(from_app<std::string>([](App& a) { return a.video ? a.video->path : std::string(); }), movie);
    EXPECT_EQ(shell::test_hooks().last_capture, movie);  // what a watcher of the program reads
    EXPECT_TRUE(shell::is_window_visible(1));

    // FFmpeg reads the frames of the time recorded, at most 30 a second
    // (fewer when a slow machine's writer drops some), and the first frame is
    // what was on the screen there, without the main window.
    const auto video = video_test::probe_stream(movie, "video");
    ASSERT_FALSE(video.empty());
    EXPECT_EQ(video.at("width"), "400");
    const double seconds = video_test::probe_duration(movie);
    EXPECT_GT(seconds, 1.2);
    EXPECT_LT(seconds, 1.9);
    const double frame_count = std::stod(video.at("nb_read_frames"));
    EXPECT_LE(frame_count, seconds * 30 + 2);
    EXPECT_GE(frame_count, 10);
    EXPECT_TRUE(video_test::probe_stream(movie, "audio").empty());
    ASSERT_TRUE(during);
    EXPECT_EQ(marker_pixels(*during), 0u);
    const auto frames = video_test::decode_frames(movie, 400, 300);
    ASSERT_FALSE(frames.empty());
    EXPECT_LT(video_test::mean_difference(frames[0], *during), 4.0);
    // The segments folder was joined and removed.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(support())) {
        EXPECT_NE(entry.path().extension(), ".segs") << entry.path();
    }
}

}  // namespace

namespace {

// A recording whose writer gave up part-way: what it hands over is the
// real movie of the time before, with the fault the writer reported.
class CutShortRecording : public shell::Recording {
public:
    explicit CutShortRecording(std::unique_ptr<shell::Recording> inner) : inner_(std::move(inner)) {}
    uint64_t elapsed_ms() override { return inner_->elapsed_ms(); }
    void set_paused(bool paused) override { inner_->set_paused(paused); }
    Result<shell::FinishedRecording> stop() override {
        auto finished = inner_->stop();
        if (finished) finished->fault = "writing failed: No space left on device";
        return finished;
    }
    Result<void> discard() override { return inner_->discard(); }

private:
    std::unique_ptr<shell::Recording> inner_;
};

TEST_F(ShellProgram, ARecordingCutShortByAFullDiskIsKeptAndThePersonIsTold) {
    ASSERT_TRUE(standin::control::configure("displays=1440x900"));
    std::filesystem::create_directories(support());
    std::ofstream(support() / "welcomed") << "";
    shell::launch();
    pump_for(0.05);
    shell::with_app([&](App& app, shell::MacPlatform& platform) {
        app.start_area_capture(platform, CaptureKind::Video, Rect{100, 80, 200, 160});
    });
    ASSERT_TRUE(pump_until([] { return shell::is_window_visible(3); }));
    shell::with_state([](shell::MacPlatform& platform) {
        ASSERT_TRUE(platform.recording);
        platform.recording = std::make_unique<CutShortRecording>(std::move(platform.recording));
    });
    pump_for(0.6);
    shell::post_event(Event::of_kind(EventKind::StopRecording));
    ASSERT_TRUE(pump_until([] { return from_app<size_t>([](App& a) { return a.library.items.size(); }) == 1; }));

    // What was recorded before the fault is in the library and open in the
    // video editor, and the editor window says the rest is missing.
    const LibraryItem item = from_app<LibraryItem>([](App& a) { return a.library.items[0]; });
    const std::string movie = (support() / "library" / item.name).string();
    EXPECT_GT(video_test::probe_duration(movie), 0.3);
    EXPECT_EQ(from_app<std::string>([](App& a) { return a.video ? a.video->path : std::string(); }), movie);
    const auto toast = from_app<std::optional<Toast>>([](App& a) { return a.toast; });
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->text, "The disk is full. The recording stopped there and is kept.");
    EXPECT_EQ(toast->window, 1);
    EXPECT_TRUE(shell::is_window_visible(1));
    EXPECT_NE(log_text().find("recording stop failed: writing failed: No space left on device"), std::string::npos)
        << log_text();
    EXPECT_EQ(band_count(), 0u);
    EXPECT_FALSE(shell::is_window_visible(3));
}

TEST_F(ShellProgram, AGifRecordingStandsStillWhilePausedAndADiscardedOneLeavesNothing) {
    ASSERT_TRUE(standin::control::configure("displays=1440x900"));
    std::filesystem::create_directories(support());
    std::ofstream(support() / "welcomed") << "";
    shell::launch();
    pump_for(0.05);
    const Rect area{200, 200, 120, 90};
    using std::chrono::steady_clock;
    const auto began = steady_clock::now();
    shell::with_app([&](App& app, shell::MacPlatform& platform) {
        app.start_area_capture(platform, CaptureKind::Gif, area);
    });
    // The recording is as long as the frames the capture thread took, which
    // a busy machine lets run late: the recording goes on until they span
    // 0.6 s, and after the pause until they span 1.2 s.
    const std::shared_ptr<const FrameTally> tally = recording_tally();
    ASSERT_TRUE(tally);
    const auto span_ms = [&] {
        const int64_t last = tally->last_ms.load();
        return last < 0 ? int64_t{-1} : last - tally->first_ms.load();
    };
    ASSERT_TRUE(pump_until([&] { return span_ms() >= 600; }));
    EXPECT_NE(log_text().find("recording Gif via window grab fallback\n"), std::string::npos);
    shell::with_app([](App&, shell::MacPlatform& platform) { platform.set_recording_paused(true); });
    const auto paused_at = steady_clock::now();
    for (const id band : rec_border::band_windows()) {
        EXPECT_DOUBLE_EQ(objc::send<double>(band, objc::selector("alphaValue")), 110.0 / 255.0);
    }
    pump_for(0.8);
    const auto resumed_at = steady_clock::now();
    shell::with_app([](App&, shell::MacPlatform& platform) { platform.set_recording_paused(false); });
    ASSERT_TRUE(pump_until([&] { return span_ms() >= 1200; }));
    shell::post_event(Event::of_kind(EventKind::StopRecording));
    ASSERT_TRUE(pump_until([] { return from_app<size_t>([](App& a) { return a.library.items.size(); }) == 1; }));
    const auto ended = steady_clock::now();

    ASSERT_EQ(from_app<size_t>([](App& a) { return a.library.items.size(); }), 1u);
    const LibraryItem item = from_app<LibraryItem>([](App& a) { return a.library.items[0]; });
    EXPECT_EQ(item.kind, ItemKind::Gif);
    std::ifstream in(support() / "library" / item.name, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    auto gif = gif_read::GifReader::open(bytes);
    ASSERT_TRUE(gif);
    EXPECT_EQ(gif->screen_width(), 120u);
    uint32_t total_cs = 0;
    uint32_t shortened = 0;  // frames less than 3 cs before the next, given 2
    while (auto frame = gif->next_frame()) {
        EXPECT_GE(frame->delay, 2);
        total_cs += frame->delay;
        if (frame->delay == 2) ++shortened;
    }
    // At least the 1.2 s the frames spanned, and the last frame's step of a
    // fifteenth of a second.
    EXPECT_GE(total_cs, 125u);
    // The 0.8 s pause is not in it: it runs from the first frame's time to
    // no later than the time the recording ran less the pause, with the last
    // frame's step and the 2 cs a shortened frame may have gained.
    const int64_t ran_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>((ended - began) - (resumed_at - paused_at)).count();
    EXPECT_LE(int64_t{total_cs}, ran_ms / 10 - tally->first_ms.load() / 10 + 6 + 2 * int64_t{shortened});

    // A second recording thrown away: no file, no border, no library item.
    shell::with_app([&](App& app, shell::MacPlatform& platform) {
        app.start_area_capture(platform, CaptureKind::Video, area);
    });
    ASSERT_TRUE(pump_until([] { return band_count() == 4; }));
    std::vector<std::filesystem::path> recordings;
    for (const auto& entry : std::filesystem::directory_iterator(support() / "Recordings")) recordings.push_back(entry.path());
    ASSERT_EQ(recordings.size(), 1u);  // the segments folder being written
    shell::with_app([](App&, shell::MacPlatform& platform) { platform.discard_recording(); });
    EXPECT_EQ(band_count(), 0u);
    const auto left = [&] {
        std::string names;
        for (const auto& entry : std::filesystem::directory_iterator(support() / "Recordings")) {
            names += entry.path().filename().string() + "\n";
        }
        return names;
    };
    EXPECT_TRUE(pump_until([&] { return std::filesystem::is_empty(support() / "Recordings"); })) << left();
    EXPECT_EQ(from_app<size_t>([](App& a) { return a.library.items.size(); }), 1u);

    // A discard whose thread starts late on a busy machine: the capture,
    // halted at the click, has ended and the writer has done with it what a
    // stop does before it learns of the discard. Nothing of it stays.
    shell::with_app([&](App& app, shell::MacPlatform& platform) {
        app.start_area_capture(platform, CaptureKind::Video, area);
    });
    ASSERT_TRUE(pump_until([] { return band_count() == 4; }));
    shell::with_app([](App&, shell::MacPlatform& platform) { platform.recording->halt(); });
    ASSERT_TRUE(pump_until([&] {
        for (const auto& entry : std::filesystem::directory_iterator(support() / "Recordings")) {
            if (entry.path().extension() == ".segs") return false;
        }
        return true;
    })) << left();
    shell::with_app([](App&, shell::MacPlatform& platform) { platform.discard_recording(); });
    EXPECT_TRUE(pump_until([&] { return std::filesystem::is_empty(support() / "Recordings"); })) << left();
    EXPECT_EQ(from_app<size_t>([](App& a) { return a.library.items.size(); }), 1u);
}

}  // namespace

namespace {

TEST_F(ShellProgram, WithTheCaptureFrameworkAVideoIsRecordedFromItsStream) {
    ASSERT_TRUE(standin::control::configure("displays=1440x900; sck=1"));
    std::filesystem::create_directories(support());
    std::ofstream(support() / "welcomed") << "";
    // The microphone on, no system sound (the stand-in's stream has none).
    std::ofstream(support() / "settings.txt") << "recopts mic=1;sys=0;cam=0;campos=750,750;cursor=1;fps=30;count=0\n";
    shell::launch();
    pump_for(0.05);
    show_marker(2);
    const Rect area{300, 200, 320, 240};
    const auto began = std::chrono::steady_clock::now();
    shell::with_app([&](App& app, shell::MacPlatform& platform) {
        app.start_area_capture(platform, CaptureKind::Video, area);
    });
    ASSERT_TRUE(pump_until([] { return band_count() == 4; }));
    EXPECT_NE(log_text().find("recording Video via sck\n"), std::string::npos) << log_text();
    EXPECT_EQ(band_count(), 4u);
    const auto during = screen_grab::grab_rect(shell::Frame{300, 200, 320, 240});
    // The stream delivers frames only as fast as the screen offers them; the
    // encoder keeps every slot of the grid filled. It writes on until ten
    // frames reach 1.2 s, however late a busy machine lets it run.
    const std::shared_ptr<const FrameTally> tally = recording_tally();
    ASSERT_TRUE(tally);
    ASSERT_TRUE(pump_until([&] { return tally->frames.load() >= 10 && tally->last_ms.load() >= 1200; }));
    std::optional<uint64_t> dropped;
    shell::with_state([&](shell::MacPlatform& p) { dropped = p.recording ? p.recording->dropped_frames() : std::nullopt; });
    ASSERT_TRUE(dropped);
    shell::post_event(Event::of_kind(EventKind::StopRecording));
    ASSERT_TRUE(pump_until([] { return from_app<size_t>([](App& a) { return a.library.items.size(); }) == 1; }));
    const double ran_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

    ASSERT_EQ(from_app<size_t>([](App& a) { return a.library.items.size(); }), 1u);
    const LibraryItem item = from_app<LibraryItem>([](App& a) { return a.library.items[0]; });
    const std::string movie = (support() / "library" / item.name).string();
    EXPECT_EQ(item.width, 320u);
    const double seconds = video_test::probe_duration(movie);
    EXPECT_GT(seconds, 1.0);
    // Frames on the grid of 30 a second; a slot the encoder wakes too late
    // for, or whose frame the writer is too busy to take, is dropped and
    // counted. The movie holds every frame written, and every slot up to its
    // end is written or dropped; the last frame lasts as long as the step
    // before it, which dropped slots lengthen. The slots are no more than
    // the time the recording ran.
    const double frame_count = std::stod(video_test::probe_stream(movie, "video").at("nb_read_frames"));
    const auto written = static_cast<double>(tally->frames.load());
    const auto dropped_in_all = static_cast<double>(tally->dropped.load());
    EXPECT_EQ(frame_count, written);
    EXPECT_GE(frame_count, 10);
    EXPECT_GE(dropped_in_all, static_cast<double>(*dropped));
    const double slots = written + dropped_in_all;
    EXPECT_GE(seconds * 30, slots - 2);
    EXPECT_LE(seconds * 30, slots + dropped_in_all + 2);
    EXPECT_LE(slots, ran_seconds * 30 + 1);
    ASSERT_TRUE(during);
    const auto frames = video_test::decode_frames(movie, 320, 240);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(marker_pixels(frames.back()), 0u);  // the program's windows stay out
    EXPECT_LT(video_test::mean_difference(frames[0], *during), 4.0);
    // The microphone's sound runs beside the picture.
    const auto sound = video_test::probe_stream(movie, "audio");
    ASSERT_FALSE(sound.empty());
    EXPECT_EQ(sound.at("sample_rate"), "48000");
    EXPECT_NEAR(static_cast<double>(video_test::decode_sound(movie).size() / 2) / 48000.0, seconds, 0.3);
}

}  // namespace

namespace {

// The microphone is unplugged while a video records with it: the bar grows
// and tells so, the recording runs on to a movie, and the notice is gone
// with the bar.
TEST_F(ShellProgram, AnUnpluggedMicrophoneIsToldOnTheBarAndTheRecordingGoesOn) {
    ASSERT_TRUE(standin::control::configure("displays=1440x900@2; sck=1"));
    std::filesystem::create_directories(support());
    std::ofstream(support() / "welcomed") << "";
    std::ofstream(support() / "settings.txt") << "recopts mic=1;sys=0;cam=0;campos=750,750;cursor=1;fps=30;count=0\n";
    shell::launch();
    pump_for(0.05);
    shell::with_app([&](App& app, shell::MacPlatform& platform) {
        app.start_area_capture(platform, CaptureKind::Video, Rect{600, 400, 640, 480});
    });
    ASSERT_TRUE(pump_until([] { return band_count() == 4; }));
    ASSERT_NE(log_text().find("recording Video via sck\n"), std::string::npos) << log_text();
    pump_for(0.5);
    const CGRect before = objc::send<CGRect>(shell::window_of(3), objc::selector("frame"));
    EXPECT_EQ(before.size.height, 64);
    EXPECT_EQ(from_app<uint8_t>([](App& a) { return a.rec_bar.mic; }), 0);
    EXPECT_EQ(from_app<uint8_t>([](App& a) { return a.rec_bar.mic_notice; }), 0);

    standin::avcapture::unplug_microphones();
    ASSERT_TRUE(pump_until([] { return from_app<uint8_t>([](App& a) { return a.rec_bar.mic_notice; }) == 1; }));
    ASSERT_TRUE(pump_until([] { return shell::view_size_px(3).height == 200; }));
    pump_for(0.3);
    EXPECT_TRUE(shell::is_window_visible(3));
    const CGRect after = objc::send<CGRect>(shell::window_of(3), objc::selector("frame"));
    EXPECT_EQ(after.size.height, 100);  // grown upwards from where it stood
    EXPECT_EQ(after.size.width, before.size.width);
    EXPECT_EQ(after.origin.x, before.origin.x);
    EXPECT_EQ(after.origin.y, before.origin.y);
    EXPECT_EQ(from_app<uint8_t>([](App& a) { return a.rec_bar.mic; }), 2);  // no microphone button now

    // What the bar shows: its painted frame at its new size, with the strip
    // under the buttons kept to be read once the recording is over (the
    // reading takes its time, and the movie is not to grow with it).
    const shell::FrameSlot& frame = (*shell::frame_slots())[3];
    ASSERT_EQ(frame.width, 820u);
    ASSERT_EQ(frame.height, 200u);
    Image strip = Image::create(750, 64);
    for (uint32_t y = 0; y < strip.height; ++y)
        for (uint32_t x = 0; x < strip.width; ++x) strip.set(x, y, frame.pixels[size_t{y + 128} * frame.width + x + 40]);

    pump_for(0.5);
    shell::post_event(Event::of_kind(EventKind::StopRecording));
    ASSERT_TRUE(pump_until([] { return from_app<size_t>([](App& a) { return a.library.items.size(); }) == 1; }));
    std::optional<std::vector<OcrLine>> lines;
    shell::with_app([&](App&, shell::MacPlatform& platform) { lines = platform.recognize_text(strip); });
    ASSERT_TRUE(lines);
    std::string read;
    for (const OcrLine& line : *lines)
        for (const OcrWord& word : line) read += word.text + " ";
    EXPECT_EQ(read, "Microphone disconnected - recording continues without it ");
    EXPECT_FALSE(shell::is_window_visible(3));
    EXPECT_EQ(from_app<uint8_t>([](App& a) { return a.rec_bar.mic_notice; }), 0);
    pump_for(0.05);
    std::array<uint32_t, 2> bar{};
    shell::with_state([&](shell::MacPlatform& p) { bar = p.bar_size; });
    EXPECT_EQ(bar[1], 64u);  // the next recording's bar has no notice to make room for
    // The movie runs the whole time, its sound too (silent after the unplugging).
    const LibraryItem item = from_app<LibraryItem>([](App& a) { return a.library.items[0]; });
    const std::string movie = (support() / "library" / item.name).string();
    const double seconds = video_test::probe_duration(movie);
    EXPECT_GT(seconds, 1.3);
    EXPECT_NEAR(static_cast<double>(video_test::decode_sound(movie).size() / 2) / 48000.0, seconds, 0.3);
}

constexpr uint16_t kReturn = 36;

// A person drags out an area over another application's window and presses
// Return: the picture is that area of the frozen screen, in the library and
// the editor, and the overlay is gone.
TEST_F(ShellProgram, AnAreaDraggedInTheOverlayAndReturnKeepThatPartOfTheScreen) {
    std::filesystem::create_directories(support());
    std::ofstream(support() / "welcomed") << "";
    standin::control::ForeignWindow browser;
    browser.frame = CGRect{{100, 100}, {300, 200}};
    browser.colour = 0xFFC03020u;
    const uint32_t foreign = standin::control::add_foreign_window(browser);
    shell::launch();
    pump_for(0.05);

    standin::control::press_key(kKey2, kCommand | kShift);
    ASSERT_TRUE(pump_until([] { return from_app<bool>([](App& a) { return a.overlay.has_value(); }); }));
    // Pixels at scale 2: the area is the browser's frame less 20 points.
    shell::post_event(Event::pointer_move(0, 240, 240));
    shell::post_event(Event::pointer_down(0, 240, 240));
    shell::post_event(Event::pointer_move(0, 500, 400));
    shell::post_event(Event::pointer_move(0, 760, 560));
    shell::post_event(Event::pointer_up(0, 760, 560));
    pump_for(0.05);
    standin::control::press_key(kReturn);
    ASSERT_TRUE(pump_until([] { return from_app<bool>([](App& a) { return a.editor.has_value(); }); }));

    EXPECT_FALSE(from_app<bool>([](App& a) { return a.overlay.has_value(); }));
    EXPECT_FALSE(shell::is_window_visible(0));
    ASSERT_EQ(from_app<size_t>([](App& a) { return a.library.items.size(); }), 1u);
    ASSERT_TRUE(shell::is_window_visible(1));
    const Image picture = from_app<Image>([](App& a) { return a.editor ? a.editor->doc.image : Image{}; });
    EXPECT_EQ(picture.width, 520u);
    EXPECT_EQ(picture.height, 320u);
    const auto browser_pixels = std::count(picture.pixels.begin(), picture.pixels.end(), 0xFFC03020u);
    EXPECT_EQ(static_cast<size_t>(browser_pixels), picture.pixels.size());
    standin::control::remove_foreign_window(foreign);
}

// A preset's hot key starts its capture.
TEST_F(ShellProgram, APresetKeyStartsItsCapture) {
    std::filesystem::create_directories(support());
    std::ofstream(support() / "welcomed") << "";
    shell::launch();
    pump_for(0.05);
    shell::with_app([](App& app, shell::MacPlatform&) {
        Preset whole;
        whole.name = "Whole area";
        app.presets.push_back(whole);
        app.preset_key_slots.resize(app.presets.size());
    });
    shell::post_event(Event::preset_key(0));
    ASSERT_TRUE(pump_until([] { return from_app<bool>([](App& a) { return a.overlay.has_value(); }); }));
    EXPECT_TRUE(shell::is_window_visible(0));
    // A preset past the list does nothing.
    shell::post_event(Event::preset_key(3));
    pump_for(0.05);
    EXPECT_TRUE(shell::is_window_visible(0));
}

}  // namespace

namespace {

// A recording trimmed in place from the library: the program renews its
// item's length and thumbnail from the movie written anew.
TEST_F(ShellProgram, ATrimmedRecordingGetsItsLengthAndThumbnailRenewed) {
    ASSERT_TRUE(standin::control::configure("displays=1440x900"));
    std::filesystem::create_directories(support());
    std::ofstream(support() / "welcomed") << "";
    shell::launch();
    pump_for(0.05);
    shell::with_app([&](App& app, shell::MacPlatform& platform) {
        app.start_area_capture(platform, CaptureKind::Video, Rect{100, 80, 200, 150});
    });
    ASSERT_TRUE(pump_until([] { return shell::is_window_visible(3); }));
    pump_for(1.6);
    shell::post_event(Event::of_kind(EventKind::StopRecording));
    ASSERT_TRUE(pump_until([] { return from_app<size_t>([](App& a) { return a.library.items.size(); }) == 1; }));
    const LibraryItem before = from_app<LibraryItem>([](App& a) { return a.library.items[0]; });
    ASSERT_GT(before.duration_ms, 1200u);
    const std::filesystem::path thumb = support() / "library" / (std::to_string(before.id) + ".thumb.png");
    std::filesystem::remove(thumb);

    const std::string movie = (support() / "library" / before.name).string();
    shell::with_app([&](App&, shell::MacPlatform& platform) { platform.trim_video(movie, 0, 600); });
    ASSERT_TRUE(pump_until([&] { return std::filesystem::exists(thumb); }));
    const LibraryItem after = from_app<LibraryItem>([](App& a) { return a.library.items[0]; });
    EXPECT_NEAR(static_cast<double>(after.duration_ms), 600.0, 100.0);
    EXPECT_NEAR(video_test::probe_duration(movie), 0.6, 0.1);
}

}  // namespace

namespace {

constexpr uint16_t kF9 = 101;
constexpr uint16_t kF10 = 109;
constexpr uint16_t kEscape = 53;

// A preset of the Dock menu takes its capture: a fixed-size picture.
TEST_F(ShellProgram, APresetPickedInTheDockMenuTakesItsPicture) {
    std::filesystem::create_directories(support());
    std::ofstream(support() / "welcomed") << "";
    std::ofstream(support() / "settings.txt") << "preset Picture 0 200x100 - Desk strip\n";
    shell::launch();
    pump_for(0.05);
    ASSERT_TRUE(standin::control::pick_dock_menu_item("Desk strip"));
    ASSERT_TRUE(pump_until([] { return from_app<bool>([](App& a) { return a.editor.has_value(); }); }));
    ASSERT_EQ(from_app<size_t>([](App& a) { return a.library.items.size(); }), 1u);
    const LibraryItem item = from_app<LibraryItem>([](App& a) { return a.library.items[0]; });
    EXPECT_EQ(item.width, 200u);
    EXPECT_EQ(item.height, 100u);
    EXPECT_FALSE(from_app<bool>([](App& a) { return a.overlay.has_value(); }));
}

// The recording key records the area last picked, on the display it was
// picked on, at once or after the countdown, even after a capture on the
// other display was given up.
TEST_F(ShellProgram, TheRecordingKeyRecordsTheRememberedAreaOnItsOwnDisplay) {
    ASSERT_TRUE(standin::control::configure("displays=1440x900@2,1280x800@2+1440+0"));
    std::filesystem::create_directories(support());
    std::ofstream(support() / "welcomed") << "";
    standin::control::ForeignWindow page;
    page.frame = CGRect{{1540, 100}, {200, 150}};  // pixels 200..599, 200..499 of the second display
    page.colour = 0xFFC03020u;
    const uint32_t foreign = standin::control::add_foreign_window(page);
    shell::launch();
    pump_for(0.05);
    shell::with_app([](App& app, shell::MacPlatform&) {
        app.rec_options.mic = false;
        app.rec_options.cursor = false;
    });

    standin::control::move_pointer(CGPoint{2000, 600});
    standin::control::press_key(kKey2, kCommand | kShift);
    ASSERT_TRUE(pump_until([] { return from_app<bool>([](App& a) { return a.overlay.has_value(); }); }));
    shell::post_event(Event::pointer_move(0, 200, 200));
    shell::post_event(Event::pointer_down(0, 200, 200));
    shell::post_event(Event::pointer_move(0, 400, 350));
    shell::post_event(Event::pointer_move(0, 600, 500));
    shell::post_event(Event::pointer_up(0, 600, 500));
    pump_for(0.05);
    standin::control::press_key(kReturn);
    ASSERT_TRUE(pump_until([] { return from_app<bool>([](App& a) { return a.editor.has_value(); }); }));
    ASSERT_EQ(from_app<std::optional<Rect>>([](App& a) { return a.last_area; }), (Rect{200, 200, 400, 300}));
    shell::post_event(Event::close_request(1));

    // A capture on the first display, given up.
    standin::control::move_pointer(CGPoint{300, 300});
    standin::control::press_key(kKey2, kCommand | kShift);
    ASSERT_TRUE(pump_until([] { return from_app<bool>([](App& a) { return a.overlay.has_value(); }); }));
    standin::control::press_key(kEscape);
    ASSERT_TRUE(pump_until([] { return !from_app<bool>([](App& a) { return a.overlay.has_value(); }); }));

    for (const bool countdown : {false, true}) {
        SCOPED_TRACE(countdown ? "after the countdown" : "at once");
        shell::with_app([&](App& app, shell::MacPlatform&) { app.rec_options.countdown = countdown; });
        const size_t before = from_app<size_t>([](App& a) { return a.library.items.size(); });
        standin::control::press_key(kF9, kCommand | kShift);
        const std::shared_ptr<const FrameTally> tally = recording_tally();
        ASSERT_TRUE(tally);
        ASSERT_TRUE(pump_until([&] { return tally->last_ms.load() - tally->first_ms.load() >= 300; }));
        standin::control::press_key(kF10, kCommand | kShift);
        ASSERT_TRUE(pump_until([&] { return from_app<size_t>([](App& a) { return a.library.items.size(); }) > before; }));
        const LibraryItem item = from_app<LibraryItem>([](App& a) { return a.library.items[0]; });
        EXPECT_EQ(item.kind, ItemKind::Video);
        EXPECT_EQ(item.width, 400u);
        EXPECT_EQ(item.height, 300u);
        const std::vector<Image> frames =
            video_test::decode_frames((support() / "library" / item.name).string(), 400, 300);
        ASSERT_FALSE(frames.empty());
        const uint32_t middle = frames.front().get(200, 150);
        EXPECT_NEAR(static_cast<int>((middle >> 16) & 0xFF), 0xC0, 12) << std::hex << middle;
        EXPECT_NEAR(static_cast<int>((middle >> 8) & 0xFF), 0x30, 12) << std::hex << middle;
        EXPECT_NEAR(static_cast<int>(middle & 0xFF), 0x20, 12) << std::hex << middle;
        shell::post_event(Event::close_request(1));
        pump_for(0.05);
    }
    standin::control::remove_foreign_window(foreign);
}

}  // namespace

namespace {

// The drawn window buttons of the main window, clicked on the screen.
TEST_F(ShellProgram, TheMainWindowsDrawnButtonsMinimiseZoomAndClose) {
    std::filesystem::create_directories(support());
    std::ofstream(support() / "welcomed") << "";
    shell::launch();
    pump_for(0.05);
    ASSERT_TRUE(shell::is_window_visible(2));
    const id window = shell::window_of(2);
    const auto frame = [&] { return objc::send<CGRect>(window, objc::selector("frame")); };
    // The middle of button i counted from the right edge (0 Close, 1 zoom,
    // 2 Minimise), in global points with a top-left origin, 10 points down.
    const auto button = [&](int i) {
        const CGRect f = frame();
        return CGPoint{f.origin.x + f.size.width - 23.0 - 46.0 * i, 900.0 - f.origin.y - f.size.height + 10.0};
    };
    const CGRect before = frame();

    standin::control::click(button(1));
    pump_for(0.1);
    const CGRect zoomed = frame();
    EXPECT_GT(zoomed.size.width, before.size.width);
    EXPECT_TRUE(from_app<bool>([](App& a) { return a.maximised[2]; }));
    standin::control::click(button(1));
    pump_for(0.1);
    EXPECT_EQ(frame().size.width, before.size.width);
    EXPECT_FALSE(from_app<bool>([](App& a) { return a.maximised[2]; }));

    standin::control::click(button(2));
    pump_for(0.1);
    EXPECT_TRUE(objc::send<BOOL>(window, objc::selector("isMiniaturized")));
    objc::send<void>(window, objc::selector("deminiaturize:"), static_cast<id>(nullptr));
    pump_for(0.05);

    standin::control::click(button(0));
    pump_for(0.1);
    EXPECT_FALSE(shell::is_window_visible(2));
}

}  // namespace

namespace {

// The Dock menu's screens, and the library's file check on the way in.
TEST_F(ShellProgram, TheDockMenuOpensEachScreenAndTheLibraryDropsVanishedFiles) {
    std::filesystem::create_directories(support());
    std::ofstream(support() / "welcomed") << "";
    shell::launch();
    pump_for(0.05);
    struct Case {
        const char* title;
        MainScreen screen;
    };
    for (const Case c : {Case{"Settings", MainScreen::Settings}, Case{"Keys", MainScreen::Keys},
                         Case{"Timer", MainScreen::TimedShots}, Case{"Library", MainScreen::Library}}) {
        SCOPED_TRACE(c.title);
        shell::post_event(Event::close_request(2));
        pump_for(0.02);
        ASSERT_FALSE(shell::is_window_visible(2));
        ASSERT_TRUE(standin::control::pick_dock_menu_item(c.title));
        pump_for(0.05);
        EXPECT_TRUE(shell::is_window_visible(2));
        EXPECT_EQ(from_app<MainScreen>([](App& a) { return a.main_screen; }), c.screen);
    }

    // Forty cards scrolled to the end; then all but two files go away.
    std::vector<std::string> files;
    shell::with_app([&](App& app, shell::MacPlatform&) {
        for (uint64_t i = 0; i < 40; ++i) {
            const Image picture = Image::create(16, 16);
            const auto id = library::add_picture(app.library, png::encode(picture), 16, 16, "", 1'600'000'000'000 + i);
            files.push_back(*library::item_path(app.library, *id));
        }
    });
    shell::post_event(Event::scroll_by(2, 300, 400, 0, -1000));
    pump_for(0.05);
    ASSERT_GT(from_app<int32_t>([](App& a) { return a.library_view.scroll; }), 200);
    for (size_t i = 2; i < files.size(); ++i) std::filesystem::remove(files[i]);
    ASSERT_TRUE(standin::control::pick_dock_menu_item("Library"));
    pump_for(0.05);
    EXPECT_EQ(from_app<size_t>([](App& a) { return a.library.items.size(); }), 2u);
    EXPECT_EQ(from_app<int32_t>([](App& a) { return a.library_view.scroll; }), 0);
}

// The system's dark appearance reaches the windows while the program runs.
TEST_F(ShellProgram, TheSystemTurningDarkRepaintsTheWindowsDark) {
    std::filesystem::create_directories(support());
    std::ofstream(support() / "welcomed") << "";
    standin::control::set_dark(false);
    shell::launch();
    pump_for(0.05);
    const auto corner = [] {
        const shell::FrameSlot& frame = (*shell::frame_slots())[2];
        return frame.width < 8 || frame.height < 8 ? 0u : frame.pixels[4 * size_t{frame.width} + 4];
    };
    EXPECT_EQ(corner(), Palette::kLight.panel);
    standin::control::set_dark(true);
    ASSERT_TRUE(pump_until([&] { return corner() == Palette::kDark.panel; }));
    EXPECT_TRUE(from_app<bool>([](App& a) { return a.system_dark; }));
    standin::control::set_dark(false);
    ASSERT_TRUE(pump_until([&] { return corner() == Palette::kLight.panel; }));
}

// A program started while the system is dark opens dark though nothing
// announces a change: start-up reads the appearance once of its own.
TEST_F(ShellProgram, AProgramStartedOnADarkSystemOpensDark) {
    std::filesystem::create_directories(support());
    std::ofstream(support() / "welcomed") << "";
    {
        const objc::AutoreleasePool pool;
        const id defaults = objc::send<id>(objc::class_named("NSUserDefaults"), objc::selector("standardUserDefaults"));
        objc::send<void>(defaults, objc::selector("setObject:forKey:"), objc::nsstring_from_str("Dark"),
                         objc::nsstring_from_str("AppleInterfaceStyle"));
    }
    shell::launch();
    pump_for(0.05);
    const shell::FrameSlot& frame = (*shell::frame_slots())[2];
    const uint32_t corner = frame.width < 8 || frame.height < 8 ? 0u : frame.pixels[4 * size_t{frame.width} + 4];
    const bool dark = from_app<bool>([](App& a) { return a.system_dark; });
    standin::control::set_dark(false);
    EXPECT_EQ(corner, Palette::kDark.panel);
    EXPECT_TRUE(dark);
}

}  // namespace

namespace {

// The two recording keys in each state the program can be in.
TEST_F(ShellProgram, TheRecordingKeysAnswerTheKeysScreenCountdownPauseAndStop) {
    std::filesystem::create_directories(support());
    std::ofstream(support() / "welcomed") << "";
    shell::launch();
    pump_for(0.05);
    shell::with_app([](App& app, shell::MacPlatform&) {
        app.rec_options.mic = false;
        app.rec_options.countdown = true;
    });
    const auto recording = [] { return from_app<bool>([](App& a) { return a.recording; }); };

    // The Keys screen waits for the stop key; the start key is the other one's.
    shell::post_event(Event::menu_command(3));
    pump_for(0.05);
    shell::with_app([](App& app, shell::MacPlatform&) { app.picking_recording_key = 1; });
    standin::control::press_key(kF9, kCommand | kShift);
    pump_for(0.05);
    EXPECT_EQ(from_app<std::optional<std::string>>([](App& a) { return a.keys_notice; }), "That key is taken");
    EXPECT_FALSE(from_app<std::optional<uint8_t>>([](App& a) { return a.picking_recording_key; }));
    EXPECT_FALSE(from_app<bool>([](App& a) { return a.countdown.has_value(); }));

    // The stop key with nothing recording does nothing.
    standin::control::press_key(kF10, kCommand | kShift);
    pump_for(0.05);
    EXPECT_FALSE(recording());
    EXPECT_FALSE(shell::is_window_visible(3));

    // The start key twice: the countdown starts, then is called off.
    standin::control::press_key(kF9, kCommand | kShift);
    ASSERT_TRUE(pump_until([] { return shell::is_window_visible(3); }));
    EXPECT_TRUE(from_app<bool>([](App& a) { return a.countdown.has_value(); }));
    standin::control::press_key(kF9, kCommand | kShift);
    ASSERT_TRUE(pump_until([] { return !shell::is_window_visible(3); }));
    EXPECT_FALSE(from_app<bool>([](App& a) { return a.countdown.has_value(); }));
    EXPECT_FALSE(recording());

    // Without the countdown it records at once; the start key pauses and
    // goes on, the stop key ends it.
    shell::with_app([](App& app, shell::MacPlatform&) { app.rec_options.countdown = false; });
    standin::control::press_key(kF9, kCommand | kShift);
    ASSERT_TRUE(recording_tally());
    standin::control::press_key(kF9, kCommand | kShift);
    ASSERT_TRUE(pump_until([] { return from_app<bool>([](App& a) { return a.rec_bar.paused; }); }));
    shell::with_state([](shell::MacPlatform& p) { EXPECT_TRUE(p.recording_paused); });
    standin::control::press_key(kF9, kCommand | kShift);
    ASSERT_TRUE(pump_until([] { return !from_app<bool>([](App& a) { return a.rec_bar.paused; }); }));
    standin::control::press_key(kF10, kCommand | kShift);
    ASSERT_TRUE(pump_until([] { return from_app<size_t>([](App& a) { return a.library.items.size(); }) == 1; }));
    EXPECT_FALSE(recording());
}

}  // namespace

namespace {

// "Sign in" in the Dock menu links this device: the service's page is opened
// for the person and the token the service sends once they have signed in is
// kept in the support folder. The service is played by a scripted client.
TEST_F(ShellProgram, SignInFromTheDockMenuKeepsTheDevicesToken) {
    std::filesystem::create_directories(support());
    std::ofstream(support() / "welcomed") << "";
    shell::launch();
    pump_for(0.05);
    auto net = std::make_shared<test::FakeNetClient>();
    auto seen = std::make_shared<std::pair<std::mutex, std::vector<std::string>>>();
    const auto note = [seen](std::string text) {
        const std::lock_guard guard(seen->first);
        seen->second.push_back(std::move(text));
    };
    net->on_request = [note](std::string_view method, std::string_view url) -> Result<HttpResponse> {
        note(fmt::format("{} {}", method, url));
        const std::string body = R"({"url":"https://v.example/link/abc","ws":"wss://v.example/ws/abc"})";
        return HttpResponse{std::vector<uint8_t>(body.begin(), body.end()), 200};
    };
    net->on_open_link = [note](std::string_view url) -> Result<void> {
        note(fmt::format("open {}", url));
        return {};
    };
    net->on_open_websocket = [](std::string_view) -> Result<std::unique_ptr<WebSocket>> {
        return std::make_unique<test::FakeWebSocket>(std::vector<Result<std::optional<std::string>>>{
            std::optional<std::string>(R"({"type":"waiting"})"),
            std::optional<std::string>(R"({"type":"linked","device_token":"tok-7"})")});
    };
    shell::with_app([&](App& app, shell::MacPlatform&) { app.net = net; });

    ASSERT_TRUE(standin::control::pick_dock_menu_item("Sign in"));
    const auto token = [&] {
        std::ifstream in(support() / "device_token");
        std::string text;
        std::getline(in, text);
        return text;
    };
    ASSERT_TRUE(pump_until([&] { return token() == "tok-7"; }));
    const std::lock_guard guard(seen->first);
    EXPECT_EQ(seen->second, (std::vector<std::string>{fmt::format("POST {}/link/start", share::api_base()),
                                                      "open https://v.example/link/abc"}));
}

}  // namespace

namespace {

// A recording with the microphone while the system refuses it: the bar says
// so under its buttons and its "Turn on" opens the system's microphone
// settings; the recording goes on and is kept.
TEST_F(ShellProgram, AMicrophoneTheSystemRefusesIsToldOnTheBarWithTheWayToTurnItOn) {
    ASSERT_EQ(standin::apply_service_setting("mic", "denied"), std::string());
    std::vector<std::string> links;
    standin::set_link_opener([&](std::string_view url) {
        links.emplace_back(url);
        return true;
    });
    std::filesystem::create_directories(support());
    std::ofstream(support() / "welcomed") << "";
    std::ofstream(support() / "settings.txt") << "recopts mic=1;sys=0;cam=0;campos=750,750;cursor=0;fps=30;count=0\n";
    shell::launch();
    pump_for(0.05);
    shell::with_app([&](App& app, shell::MacPlatform& platform) {
        app.start_area_capture(platform, CaptureKind::Video, Rect{600, 400, 640, 480});
    });
    const bool told = pump_until([] { return from_app<uint8_t>([](App& a) { return a.rec_bar.mic_notice; }) == 2; });
    const bool grown = told && pump_until([] { return shell::view_size_px(3).height == 200; });
    pump_for(0.3);
    const std::optional<Rect> turn_on = from_app<std::optional<Rect>>([](App& a) -> std::optional<Rect> {
        for (const LabeledRect& item : screens::layout_rec_bar(a.rec_bar))
            if (item.id == rec_bar_item::mic_settings) return item.rect;
        return std::nullopt;
    });
    if (turn_on) {
        const float x = static_cast<float>(turn_on->x + turn_on->w / 2), y = static_cast<float>(turn_on->y + turn_on->h / 2);
        shell::post_event(Event::pointer_move(3, x, y));
        shell::post_event(Event::pointer_down(3, x, y));
        shell::post_event(Event::pointer_up(3, x, y));
        pump_for(0.05);
    }
    const std::vector<std::string> opened = links;
    shell::post_event(Event::of_kind(EventKind::StopRecording));
    const bool kept = pump_until([] { return from_app<size_t>([](App& a) { return a.library.items.size(); }) == 1; });
    standin::set_link_opener({});
    (void)standin::apply_service_setting("mic", "granted");

    ASSERT_TRUE(told);
    EXPECT_TRUE(grown);
    EXPECT_EQ(from_app<uint8_t>([](App& a) { return a.rec_bar.mic_notice; }), 0);  // the stop clears it
    ASSERT_TRUE(turn_on);
    EXPECT_EQ(opened, std::vector<std::string>{"x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone"});
    EXPECT_TRUE(kept);
}

}  // namespace
