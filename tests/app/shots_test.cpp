/*
 * Takes captured pictures and finished recordings through the steps that store, copy and show
 * them. Each test uses a fixture with a fake platform, an App built on it and a clock set by hand,
 * calls one of the app_shots entry points, and then compares the library, the editor or overlay
 * and the platform's recorded effects. begin_capture either opens the overlay or, when a timed
 * mode is due, takes the shot itself; keep_picture and keep_recording handle the finished result.
 * Loops over cases share one App, so they reset what the previous round left behind.
 */
#include "core/app/app_shots.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/app/app.hpp"
#include "core/codec/png.hpp"
#include "core/editor/items_file.hpp"
#include "tests/support/app_fixture.hpp"
#include "tests/support/test_paths.hpp"

namespace {

namespace fs = std::filesystem;

// Each pixel encodes its own position: x in bits 12 to 23 and y in the low 12 bits, under a full
// alpha. Pixel 1,2 is 0xFF001002. Colors are therefore unique while both sides stay within 4096,
// and a crop taken at the wrong offset cannot match by chance.
Image gradient(uint32_t w, uint32_t h) {
    Image img = Image::create(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) img.set(x, y, 0xFF000000u | (x << 12) | y);
    return img;
}

// The platform is declared before the App because members are built in order and the App is made
// from it.
struct Shots : ::testing::Test {
    test::FakePlatform platform;
    App app = test::new_app(platform);
    int64_t clock = 5000;
    Shots() {
        // The lambda reads the member through this, so a test can move time forward simply by
        // changing clock.
        app.wall_clock_ms = [this] { return clock; };
    }
};

TEST_F(Shots, KeepPictureStoresCopiesAndOpensTheEditor) {
    const Image shot = gradient(12, 9);
    app_shots::keep_picture(app, platform, shot);
    ASSERT_EQ(app.library.items.size(), 1u);
    const std::string file = *library::item_path(app.library, app.library.items[0].id);
    EXPECT_EQ(png::decode(test::read_file(file))->pixels, shot.pixels);
    // The clipboard gets the same bytes as the stored file, whereas the picture itself is compared
    // after decoding.
    EXPECT_EQ(platform.clipboard_png, test::read_file(file));
    EXPECT_EQ(platform.clipboard_png_path, file);
    ASSERT_TRUE(app.editor);
    EXPECT_TRUE(app.editor->in_library);
    EXPECT_EQ(app.editor->item_id, app.library.items[0].id);
    EXPECT_EQ(app.editor->doc.image.pixels, shot.pixels);
    EXPECT_EQ(app.editor->doc.look.margin_color, 0xFF1C1C1Eu);
    // The index is the window: here 1 is the editor, and the toast below is bound to the same
    // window. Later tests use 0 for the overlay, 2 for the library and 3 for the video editor.
    EXPECT_TRUE(platform.shown[1]);
    ASSERT_TRUE(app.toast);
    EXPECT_EQ(app.toast->text, "Copied");
    EXPECT_EQ(app.toast->window, 1);
    EXPECT_EQ(platform.timers[1], 100u);
}

// Both destinations fail at once, yet the editor still opens with the picture, so the shot is not
// lost. It is marked as outside the library, the clipboard failure goes to the log, and the toast
// reports the failed save.
TEST_F(Shots, KeepPictureWhenTheLibraryOrClipboardFails) {
    app.library.folder = (app.support_dir / "gone" / "deeper").string();
    platform.clipboard_works = false;
    app_shots::keep_picture(app, platform, gradient(4, 4));
    EXPECT_TRUE(app.library.items.empty());
    EXPECT_FALSE(platform.clipboard_png_path);
    EXPECT_EQ(platform.log_lines, std::vector<std::string>{"clipboard: image put failed"});
    ASSERT_TRUE(app.editor);
    EXPECT_FALSE(app.editor->in_library);
    EXPECT_EQ(app.toast->text, "Could not save");
}

TEST_F(Shots, CopyOnlyOpensNoEditorAndShowsNoToast) {
    app.copy_only = true;
    app_shots::keep_picture(app, platform, gradient(4, 4));
    EXPECT_EQ(app.library.items.size(), 1u);
    EXPECT_FALSE(platform.clipboard_png.empty());
    EXPECT_FALSE(app.editor);
    EXPECT_FALSE(app.toast);
    // The flag covers one shot: keep_picture clears it, so the next picture opens the editor
    // again.
    EXPECT_FALSE(app.copy_only);
}

TEST_F(Shots, OpeningTheEditorSavesUnsavedEditsFirst) {
    app_shots::keep_picture(app, platform, gradient(20, 10));
    // The id is copied now because the next keep_picture replaces the editor it is read from.
    const uint64_t first = app.editor->item_id;
    app.editor->doc.marks.push_back(Mark::Arrow{1, 1, 15, 8, 3, 0xFFFF0000});
    // The mark was pushed straight into the document, so the changed flag has to be set by hand
    // for the edit to count as unsaved.
    app.editor->changed = true;
    clock += 10;
    app_shots::keep_picture(app, platform, gradient(5, 5));
    EXPECT_NE(app.editor->item_id, first);
    // Marks are kept beside the picture in a file named after the item's id, so finding one mark
    // there proves the first picture's edits were written.
    const auto items = items_file::read(
        file_io::read_text(fs::path(app.library.folder) / fmt::format("{}.items", first)).value_or(""));
    ASSERT_TRUE(items);
    EXPECT_EQ(items->marks.size(), 1u);
}

TEST_F(Shots, FreezeOpensTheOverlay) {
    // An overlay already exists when the capture begins; afterwards it must hold the new capture's
    // kind and be back in the hover phase.
    app.overlay = OverlayState{};
    app_shots::begin_capture(app, platform, CaptureKind::Video, gradient(8, 8), {{"Finder", Rect{0, 0, 4, 4}}});
    ASSERT_TRUE(app.overlay);
    EXPECT_EQ(app.overlay->kind, CaptureKind::Video);
    EXPECT_EQ(app.overlay->phase, DragPhase::Hover);
    EXPECT_TRUE(platform.shown[0]);
    EXPECT_EQ(platform.count("schedule_capture"), 0u);
}

// The rectangle is kept inside the 1920x1080 screen. Centered on 10,10 an 800x600 area would start
// at -390,-290, so it moves to 0,0; near the lower right it stops at 1920-800=1120 and
// 1080-600=480. Without a pointer it is centered on the screen: (1920-800)/2=560 and
// (1080-600)/2=240. A width of 4000 is cut to 1920 and a height of -3 becomes 0.
TEST_F(Shots, FixedSizeTimedShot) {
    struct Case {
        std::optional<ScreenPoint> pointer;
        int32_t w, h;
        Rect want;
    };
    const Case cases[] = {
        {ScreenPoint{10, 10}, 800, 600, Rect{0, 0, 800, 600}},
        {std::nullopt, 800, 600, Rect{560, 240, 800, 600}},
        {ScreenPoint{1900, 1070}, 800, 600, Rect{1120, 480, 800, 600}},
        {ScreenPoint{5, 5}, 4000, -3, Rect{0, 0, 1920, 0}},
    };
    const Image screen = gradient(1920, 1080);
    for (const Case& c : cases) {
        SCOPED_TRACE(to_debug_text(c.want));
        app.library.items.clear();
        app.editor.reset();
        platform.pointer = c.pointer;
        platform.now = 10'000;
        app.timed_mode = TimedFixed{c.w, c.h};
        app.timed_next_at = 10'200;  // fires 200 ms early
        app_shots::begin_capture(app, platform, CaptureKind::Image, screen, {});
        // A fixed-size shot happens once, so both the planned time and the mode are cleared,
        // unlike the interval series below.
        EXPECT_FALSE(app.timed_next_at);
        EXPECT_TRUE(std::holds_alternative<std::monostate>(app.timed_mode));
        EXPECT_FALSE(app.overlay);
        ASSERT_TRUE(app.editor);
        EXPECT_EQ(app.editor->doc.image.pixels, screen.crop(c.want).pixels);
        EXPECT_FALSE(platform.shown[0]);
        clock += 1;
    }
}

// A series plans each shot at index times 5000 ms. In the first case shot 3 was due at 15,000 and
// the freeze comes at 17,100: it is taken late, the index becomes 4, and the next is planned for
// 20,000, which is 2900 ms away. Being 200 ms early takes no shot and only plans the same one
// again, although a fixed-size shot would fire. At 300 ms early the freeze counts as the user's
// own and opens the overlay, with the series still planned.
TEST_F(Shots, IntervalSeries) {
    struct Case {
        uint64_t freeze_at, next_at;
        uint64_t next_index;
        bool shot, overlay;
        uint64_t planned_at;
    };
    const Case cases[] = {
        {17'100, 15'000, 4, true, false, 20'000},  // catches up: shot 3 taken
        {20'000, 20'000, 5, true, false, 25'000},
        {19'800, 20'000, 4, false, false, 20'000},  // not due yet: no shot, re-planned
        {19'700, 20'000, 4, false, true, 20'000},   // too early for the timer: overlay
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.freeze_at);
        app.library.items.clear();
        app.overlay.reset();
        // Emptying the call log lets the check below expect exactly one schedule_capture call for
        // this case.
        platform.clear();
        platform.now = c.freeze_at;
        app.timed_mode = TimedInterval{0, 5000, c.next_at / 5000, 0};
        app.timed_next_at = c.next_at;
        app_shots::begin_capture(app, platform, CaptureKind::Image, gradient(16, 9), {});
        // std::get throws if the mode holds something else, so this also checks that the series is
        // still running.
        const auto& series = std::get<TimedInterval>(app.timed_mode);
        EXPECT_EQ(series.next_index, c.next_index);
        EXPECT_EQ(series.taken, c.shot ? 1u : 0u);
        EXPECT_EQ(app.library.items.size(), c.shot ? 1u : 0u);
        EXPECT_EQ(app.overlay.has_value(), c.overlay);
        EXPECT_EQ(app.timed_next_at, c.planned_at);
        EXPECT_EQ(platform.calls_of("schedule_capture"),
                  std::vector<std::string>{fmt::format("0 {}", c.planned_at - c.freeze_at)});
        EXPECT_FALSE(app.editor);
        clock += 1;
    }
}

// Recordings start in a folder outside the library, so a test can tell whether the source file was
// taken away. The content is a plain word, not a real movie.
struct Recordings : Shots {
    test::TempDir outside;
    std::string make_recording(std::string_view name) {
        const fs::path p = outside.path() / name;
        std::ofstream(p) << "movie";
        return p.string();
    }
};

// Discarding deletes the file and resets both flags, so the next recording is not thrown away as
// well.
TEST_F(Recordings, ThrownAwayRecordingLeavesTheLibraryAlone) {
    app.recording = true;
    app.discard_recording = true;
    const std::string file = make_recording("a.mp4");
    app_shots::keep_recording(app, platform, file, gradient(8, 8));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(app.library.items.empty());
    EXPECT_FALSE(app.recording);
    EXPECT_FALSE(app.discard_recording);
    EXPECT_EQ(platform.count("set_timer"), 0u);
}

TEST_F(Recordings, KeptRecordingGetsItsThumbnailAndSelection) {
    app.recording = true;
    const std::string file = make_recording("a.mp4");
    app_shots::keep_recording(app, platform, file, gradient(3840, 2160));
    ASSERT_EQ(app.library.items.size(), 1u);
    const LibraryItem& item = app.library.items[0];
    EXPECT_EQ(item.kind, ItemKind::Video);
    // The size comes from the picture passed along, since the file holds no video data.
    EXPECT_EQ(item.width, 3840u);
    EXPECT_EQ(app.library_view.selected, item.id);
    const auto thumb = png::decode(test::read_file(fs::path(app.library.folder) / fmt::format("{}.thumb.png", item.id)));
    ASSERT_TRUE(thumb);
    // The thumbnail keeps the proportions: 3840x2160 divided by 8 gives 480x270.
    EXPECT_EQ(thumb->width, 480u);
    EXPECT_EQ(thumb->height, 270u);
    // The fake gives the movie no length, so it cannot open in the video
    // editor: the library shows the recording.
    EXPECT_EQ(app.main_screen, MainScreen::Library);
    EXPECT_TRUE(platform.shown[2]);
    EXPECT_FALSE(platform.shown[3]);
    EXPECT_EQ(app.toast->text, "This recording could not be opened");
}

// The library moves to the default folder and the recording is stored there, but the custom folder
// setting keeps its text. The kind follows the file, .gif here and .mp4 above.
TEST_F(Recordings, UnusableCustomFolderFallsBackToTheDefault) {
    app.custom_folder = (outside.path() / "gone").string();
    app.library.folder = *app.custom_folder;
    const std::string file = make_recording("b.gif");
    app_shots::keep_recording(app, platform, file, gradient(8, 8));
    EXPECT_EQ(fs::path(app.library.folder), app.support_dir / "library");
    ASSERT_EQ(app.library.items.size(), 1u);
    EXPECT_EQ(app.library.items[0].kind, ItemKind::Gif);
    EXPECT_EQ(app.custom_folder, (outside.path() / "gone").string());
    EXPECT_FALSE(fs::exists(file));
}

}  // namespace
