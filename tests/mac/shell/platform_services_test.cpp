// The system services the program asks for on the stand-in, driven the way a
// person meets them: the permission questions of the first start and the
// restart the screen permission needs, the folder panel of the Settings
// screen, the pointer's shape, a capture set to go off later and the
// microphone heard while a video area is picked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/app/app.hpp"
#include "core/app/app_screen_geometry.hpp"
#include "core/app/app_setup_flow.hpp"
#include "core/ui/layout.hpp"
#include "core/widgets/widgets.hpp"
#include "mac/shell/event_queue.hpp"
#include "mac/shell/shell_state.hpp"
#include "mac/shell/windows.hpp"
#include "mac/standin/control.hpp"
#include "mac/standin/net/net.hpp"
#include "mac/standin/services_config.hpp"
#include "tests/mac/shell/program_fixture.hpp"
#include "tests/support/test_paths.hpp"

namespace {

namespace fs = std::filesystem;

// Carries the path of the mark file to the restarted program through the environment it inherits.
// In an ordinary run it is not set, and the child test skips itself.
constexpr const char* kRelaunchMark = "VORLANTA_TEST_RELAUNCH_MARK";
// Virtual key codes of macOS, which name a key's position and not the character it types.
constexpr uint16_t kKey2 = 19;
constexpr uint16_t kEscape = 53;
// Bits of the modifier flags as NSEvent has them; they are combined with | for a key press.
constexpr uint64_t kCommand = 1u << 20;
constexpr uint64_t kShift = 1u << 17;

class PlatformServices : public shell_test::ProgramTest {
protected:
    void SetUp() override {
        standin::control::use_home(home_.path().string());
        setenv("VORLANTA_STANDIN_DIR", system_.path().c_str(), 1);
        ASSERT_TRUE(standin::control::configure("displays=1440x900@2"));
        // Links are recorded instead of opened, and true reports them as opened. The lock lets the
        // opener be called from another thread while a test reads the list through links().
        standin::set_link_opener([this](std::string_view url) {
            const std::lock_guard guard(links_lock_);
            links_.emplace_back(url);
            return true;
        });
    }
    void TearDown() override {
        // The program ends first, while the link opener, which holds `this`, and the settings it
        // ran under are still in place. The rest is shared by the process and is put back for the
        // next test.
        end_program();
        standin::control::set_private_cursors(true);
        standin::set_link_opener({});
        (void)standin::apply_service_setting("mic", "granted");
        (void)standin::apply_service_setting("mic_tone", "0");
        (void)standin::apply_service_setting("mic_answer", "grant");
    }

    fs::path support() const { return home_.path() / "Library/Application Support/Vorlanta"; }

    // Leaves an empty "welcomed" file, with which the program starts without its first-start
    // setup. Call it before the launch; tests of the setup leave it out.
    void welcome() const {
        fs::create_directories(support());
        std::ofstream(support() / "welcomed") << "";
    }

    // Returns a copy made under the lock, so the caller can compare it while more links may
    // arrive.
    std::vector<std::string> links() {
        const std::lock_guard guard(links_lock_);
        return links_;
    }

    // A click of the main window at the middle of a rectangle of its pixels.
    static void click_main(const Rect& r) {
        const float x = static_cast<float>(r.x) + static_cast<float>(r.w) / 2.0f;
        const float y = static_cast<float>(r.y) + static_cast<float>(r.h) / 2.0f;
        // The move comes first so that the pointer is over the control when the button goes down.
        // The pump then lets the program handle all three events before the caller looks at the
        // result.
        shell::post_event(Event::pointer_move(2, x, y));
        shell::post_event(Event::pointer_down(2, x, y));
        shell::post_event(Event::pointer_up(2, x, y));
        pump_for(0.05);
    }

    // Where the setup screen shows one of its controls now.
    static Rect setup_control(uint32_t kind) {
        // The control's place is worked out by filling a Dialog from the setup's present content
        // and laying it out in the window's content area at its scale. The labels and key caps go
        // into that layout, so a rectangle is good only until the content changes: ask again
        // before each click.
        return from_app<Rect>([&](App& app) {
            const app_setup::SetupContent c = app_setup::setup_content(app);
            Dialog d;
            if (!c.icon) d.keys = c.key_caps;
            d.main_label = c.primary;
            d.button_a = c.secondary;
            d.button_b = c.third;
            for (const DialogItem& item : d.layout(app_screens::content_area(app), app_screens::main_scale(app)))
                if (item.kind == kind) return item.rect;
            // The failure is recorded but does not stop the test, which goes on with an empty
            // rectangle at the origin.
            ADD_FAILURE() << "no control " << kind;
            return Rect{};
        });
    }

    // Gives a default SetupStep when there is no setup or no current step, so a comparison with a
    // default-valued step cannot tell the two apart.
    static SetupStep step() {
        return from_app<SetupStep>([](App& a) { return a.setup && a.setup->current() ? *a.setup->current() : SetupStep{}; });
    }

    test::TempDir home_;
    test::TempDir system_;
    std::mutex links_lock_;
    std::vector<std::string> links_;
};

const char* const kScreenPane = "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
const char* const kMicPane = "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";

// What the restarted program runs: it notes that it started and ends.
TEST(PlatformRelaunchChild, NotesItsStart) {
    const char* mark = std::getenv(kRelaunchMark);
    if (mark == nullptr) GTEST_SKIP() << "runs only as the program a restart starts";
    // The stream is a temporary, so the file is written and closed by the end of this statement.
    std::ofstream(mark) << "started";
}

TEST_F(PlatformServices, TheFirstStartAsksForTheScreenThenRestartsThenAsksForTheMicrophone) {
    ASSERT_TRUE(standin::control::configure("displays=1440x900@2;screen=denied"));
    ASSERT_EQ(standin::apply_service_setting("mic", "undetermined"), std::string());
    ASSERT_EQ(standin::apply_service_setting("mic_answer", "grant"), std::string());
    // Later checks compare with this count, because requests are counted across the process and
    // not from zero for each test.
    const int screen_requests = standin::control::screen_capture_requests();
    shell::launch();
    pump_for(0.05);
    const auto steps = from_app<std::vector<SetupStep>>([](App& a) { return a.setup ? a.setup->steps : std::vector<SetupStep>{}; });
    // The number after the kind tells steps of one kind apart: permission 0 is the screen and 1
    // the microphone.
    const std::vector<SetupStep> want{{SetupStepKind::Permission, 0},   {SetupStepKind::Permission, 1},
                                      {SetupStepKind::MainKey, 0},      {SetupStepKind::RecordingKey, 0},
                                      {SetupStepKind::RecordingKey, 1}, {SetupStepKind::TryIt, 0},
                                      {SetupStepKind::Done, 0}};
    ASSERT_EQ(steps, want);

    // "Turn on" asks the system and opens its screen-recording pane.
    click_main(setup_control(DialogItem::MainButton));
    EXPECT_EQ(standin::control::screen_capture_requests(), screen_requests + 1);
    EXPECT_EQ(links(), std::vector<std::string>{kScreenPane});
    // The same button now offers the restart, so the next click on it takes a different path.
    EXPECT_EQ(from_app<std::string>([](App& a) { return app_setup::setup_content(a).primary; }), "Restart Vorlanta");

    // The restart starts the program again and ends this one.
    const fs::path mark = home_.path() / "restarted";
    setenv(kRelaunchMark, mark.c_str(), 1);
    // The restarted program is this test binary. Without the filter it would run the whole suite,
    // this test included, and restart yet again.
    setenv("GTEST_FILTER", "PlatformRelaunchChild.*", 1);
    click_main(setup_control(DialogItem::MainButton));
    // Both variables are needed only while the new process is being started, which happens within
    // the click above. Left set, they would be inherited by whatever is started later.
    unsetenv("GTEST_FILTER");
    unsetenv(kRelaunchMark);
    EXPECT_TRUE(shell::quit_requested());
    EXPECT_TRUE(pump_until([&] { return fs::exists(mark); }));
    // The quit was only requested, so withdrawing it lets the same process carry on with the rest
    // of the setup.
    shell::clear_quit();

    // Skipped for now; the microphone is asked for where it is undecided and
    // its question answered, the setup moves on by itself.
    click_main(setup_control(DialogItem::ButtonA));
    ASSERT_EQ(step(), (SetupStep{SetupStepKind::Permission, 1}));
    click_main(setup_control(DialogItem::MainButton));
    EXPECT_TRUE(pump_until([] { return step().kind == SetupStepKind::MainKey; }));
    EXPECT_EQ(links(), std::vector<std::string>{kScreenPane});  // no pane: the system asked
}

TEST_F(PlatformServices, AMicrophoneRefusedBeforeOpensItsPaneInstead) {
    // The screen permission is not denied here, so the setup opens at the microphone step.
    ASSERT_EQ(standin::apply_service_setting("mic", "denied"), std::string());
    const int screen_requests = standin::control::screen_capture_requests();
    shell::launch();
    pump_for(0.05);
    ASSERT_EQ(step(), (SetupStep{SetupStepKind::Permission, 1}));
    click_main(setup_control(DialogItem::MainButton));
    EXPECT_EQ(links(), std::vector<std::string>{kMicPane});
    EXPECT_EQ(standin::control::screen_capture_requests(), screen_requests);
    // Opening the pane does not settle the permission, so the setup stays where it is.
    EXPECT_EQ(step(), (SetupStep{SetupStepKind::Permission, 1}));
}

TEST_F(PlatformServices, TheSaveFolderIsPickedInThePanelAndACancelKeepsIt) {
    welcome();
    shell::launch();
    pump_for(0.05);
    shell::post_event(Event::menu_command(2));
    pump_for(0.05);
    ASSERT_EQ(from_app<MainScreen>([](App& a) { return a.main_screen; }), MainScreen::Settings);
    // The button is looked up by its id in the same layout the Settings screen uses, so the test
    // does not depend on fixed coordinates.
    const Rect change = from_app<Rect>([](App& app) {
        for (const LabeledRect& item :
             screens::layout_settings_panel(app_screens::content_area(app), app_screens::main_scale(app)))
            if (item.id == 21) return item.rect;
        ADD_FAILURE() << "no Change button";
        return Rect{};
    });
    const std::string before = from_app<std::string>([](App& a) { return a.library.folder; });

    // The panel's answer has to be scripted before the click that opens it; nullopt stands for a
    // cancel.
    standin::control::script_open_panel(std::nullopt);
    click_main(change);
    EXPECT_EQ(from_app<std::string>([](App& a) { return a.library.folder; }), before);

    const test::TempDir chosen;
    standin::control::script_open_panel(chosen.path().string());
    click_main(change);
    const std::string after = from_app<std::string>([](App& a) { return a.library.folder; });
    // rfind with position 0 matches only at the start, so this accepts the chosen folder itself or
    // a folder below it.
    EXPECT_EQ(after.rfind(chosen.path().string(), 0), 0u) << after;
    // The choice must also have reached the settings file, not just the running program's state.
    std::ifstream in(support() / "settings.txt");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("folder " + chosen.path().string()), std::string::npos) << text.str();
}

TEST_F(PlatformServices, ThePointerHidesOnceShowsAgainAndTakesEachShape) {
    welcome();
    shell::launch();
    pump_for(0.05);
    const auto set = [](CursorKind kind) { shell::with_state([&](shell::MacPlatform& p) { p.set_cursor(kind); }); };
    set(cursor_kind::hidden);
    set(cursor_kind::hidden);
    // NSCursor counts its hides, and each needs an unhide of its own. The shell therefore has to
    // pass on only the first of the two, or the single show below would leave the pointer hidden.
    EXPECT_TRUE(standin::control::cursor_hidden());
    set(cursor_kind::arrow);  // one show undoes the one hide
    EXPECT_FALSE(standin::control::cursor_hidden());
    struct Case {
        CursorKind kind;
        const char* name;
    };
    for (const Case c : {Case{1, "crosshairCursor"}, Case{4, "IBeamCursor"}, Case{6, "resizeLeftRightCursor"},
                         Case{7, "_windowResizeNorthWestSouthEastCursor"}, Case{12, "arrowCursor"}}) {
        set(c.kind);
        EXPECT_EQ(standin::control::cursor_name(), c.name) << int{c.kind};
    }

    // Over the capture overlay the pointer is a crosshair.
    standin::control::press_key(kKey2, kCommand | kShift);
    ASSERT_TRUE(pump_until([] { return from_app<bool>([](App& a) { return a.overlay.has_value(); }); }));
    set(cursor_kind::arrow);
    // The arrow was set just before, so a crosshair seen now must come from this move and not from
    // the overlay's opening.
    shell::post_event(Event::pointer_move(0, 300, 300));
    pump_for(0.05);
    EXPECT_EQ(standin::control::cursor_name(), "crosshairCursor");
}

// A system whose NSCursor lacks the private window-resize shapes: asking for
// one gives the crosshair, not the end of the program, and a hidden pointer
// comes back with it.
TEST_F(PlatformServices, WithoutTheSystemsResizeShapesThePointerIsACrosshair) {
    standin::control::set_private_cursors(false);
    welcome();
    shell::launch();
    pump_for(0.05);
    const auto set = [](CursorKind kind) { shell::with_state([&](shell::MacPlatform& p) { p.set_cursor(kind); }); };
    struct Case {
        CursorKind kind;
        const char* name;
    };
    // 7 and 8 fall back to the crosshair, while 5 keeps its shape because its cursor is public.
    // Each round starts hidden, so the fallback path is also shown to bring the pointer back.
    for (const Case c : {Case{7, "crosshairCursor"}, Case{5, "resizeUpDownCursor"}, Case{8, "crosshairCursor"},
                         Case{0, "arrowCursor"}}) {
        set(cursor_kind::hidden);
        set(cursor_kind::hidden);
        ASSERT_TRUE(standin::control::cursor_hidden());
        set(c.kind);
        EXPECT_FALSE(standin::control::cursor_hidden()) << int{c.kind};
        EXPECT_EQ(standin::control::cursor_name(), c.name) << int{c.kind};
    }
    bool hidden = true;
    shell::with_state([&](shell::MacPlatform& p) { hidden = p.cursor_hidden; });
    EXPECT_FALSE(hidden);
}

TEST_F(PlatformServices, ACaptureSetForLaterOpensOnceWhenItsTimeComes) {
    welcome();
    shell::launch();
    pump_for(0.05);
    const auto overlay = [] { return from_app<bool>([](App& a) { return a.overlay.has_value(); }); };
    uint64_t armed = 0;
    shell::with_state([&](shell::MacPlatform& p) {
        // Read before the capture is scheduled, so the 400 ms cannot be counted from too late a
        // moment.
        armed = p.now_ms();
        p.schedule_capture(CaptureKind::Image, 400);
    });
    ASSERT_TRUE(pump_until(overlay));
    uint64_t opened = 0;
    shell::with_state([&](shell::MacPlatform& p) { opened = p.now_ms(); });
    EXPECT_GE(opened, armed + 400);
    standin::control::press_key(kEscape);
    ASSERT_TRUE(pump_until([&] { return !overlay(); }));
    // Longer than the 400 ms delay, so a capture that was wrongly set again would have opened by
    // now.
    pump_for(0.5);
    EXPECT_FALSE(overlay());
}

TEST_F(PlatformServices, TheMicrophoneIsHeardWhileAVideoAreaIsPickedAndStopsWithTheOverlay) {
    ASSERT_EQ(standin::apply_service_setting("mic_tone", "440"), std::string());
    welcome();
    shell::launch();
    pump_for(0.05);
    const auto preview_level = [] {
        // Stays empty when no preview is running, which differs from a level of 0 for a silent
        // microphone.
        std::optional<float> level;
        shell::with_state([&](shell::MacPlatform& p) { level = p.mic_preview_level(); });
        return level;
    };
    standin::control::press_key(kKey2, kCommand | kShift);
    ASSERT_TRUE(pump_until([] { return from_app<bool>([](App& a) { return a.overlay.has_value(); }); }));
    // Opening the overlay is not enough to start listening: no video capture with a microphone has
    // been chosen yet.
    EXPECT_FALSE(preview_level());
    // Sets the choice directly in the app's state instead of clicking through the overlay's
    // controls. The overlay may be dereferenced because the wait above has confirmed it is open.
    shell::with_app([](App& app, shell::MacPlatform&) {
        app.overlay->kind = CaptureKind::Video;
        app.overlay->rec.mic = true;
    });
    // Drags out an area of 400 x 300 in the overlay; the preview is expected only once it has been
    // picked.
    shell::post_event(Event::pointer_move(0, 200, 200));
    shell::post_event(Event::pointer_down(0, 200, 200));
    shell::post_event(Event::pointer_move(0, 600, 500));
    shell::post_event(Event::pointer_up(0, 600, 500));
    // A preview that has not started yet counts as silence, so the wait goes on until the tone is
    // really heard.
    ASSERT_TRUE(pump_until([&] { return preview_level().value_or(0.0f) > 0.1f; }));
    standin::control::press_key(kEscape);
    ASSERT_TRUE(pump_until([] { return !from_app<bool>([](App& a) { return a.overlay.has_value(); }); }));
    EXPECT_FALSE(preview_level());
}

}  // namespace
