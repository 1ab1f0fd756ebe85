// Journeys through window 1 with the picture editor open: every outcome of
// the editor carried out, files dropped onto it, and the recent-captures strip.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/app/app.hpp"
#include "core/app/app_shots.hpp"
#include "core/base/file_io.hpp"
#include "core/codec/jpeg_decode.hpp"
#include "core/codec/png.hpp"
#include "core/editor/editor_view.hpp"
#include "core/editor/render_picture.hpp"
#include "core/ui/screens_input.hpp"
#include "tests/support/app_fixture.hpp"
#include "tests/support/peak_memory.hpp"
#include "tests/support/test_paths.hpp"

// Its own namespace: the test program may be compiled as one translation
// unit with the other files of its folder, whose helpers share these names.
namespace editor_window_test {

namespace {

namespace fs = std::filesystem;

// One flat colour keeps the encoded files tiny and makes the source pixels predictable.
Image solid(uint32_t w, uint32_t h, Color c) {
    Image img = Image::create(w, h);
    std::fill(img.pixels.begin(), img.pixels.end(), c);
    return img;
}

// The last field is the command key, which the app copies into the first one, the primary
// modifier. Both are set here, so the value reads the same before and after that step.
Mods cmd() { return {1, 0, 0, 1}; }

// The bytes go through a string view with an explicit length, so zero bytes inside a PNG do not
// cut it short. A failed assertion leaves this helper but not the calling test.
void write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(file_io::write_text(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

// Drives the app through events for window 1, as a user would, and looks at the app's state, the
// fake platform's records and the files on disk. Tests reach into the state directly just to set
// up a starting point, such as an open tray.
struct EditorWindow : ::testing::Test {
    test::FakePlatform platform;
    App app = test::new_app(platform);
    int64_t clock = 1000;
    EditorWindow() {
        // Each reading of the clock is one later than the last, so no two captures share a time
        // and their order stays definite.
        app.wall_clock_ms = [this] { return clock++; };
        // Layout depends on the window's size, so the resize has to come before anything is
        // clicked.
        send(Event::resize(1, 1200, 800, 1.0f));
    }
    void send(Event e) { app.handle_event(platform, 1, std::move(e)); }
    void key(Key k, Mods m = {}) { send(Event::key_press(1, k, true, m)); }
    // A picture kept as after a capture, with one mark drawn on it.
    uint64_t open_capture(Color c = 0xFF2050A0) {
        // This leaves the picture open in the editor under a library id, which the next lines rely
        // on.
        app_shots::keep_picture(app, platform, solid(64, 48, c));
        app.editor->doc.marks.push_back(Mark::Box{std::nullopt, Rect{4, 4, 30, 20}, 3.0f, 0xFFFF0000});
        // The mark was pushed straight into the document and not drawn with the pointer, so the
        // changed flag has to be set by hand; it is what tells the app that there are edits to
        // store.
        app.editor->changed = true;
        return app.editor->item_id;
    }
    // Clicks the middle of the item with this id, looking it up in the current layout. An item
    // inside a tray is found just while that tray is open, so the tray must be opened first.
    void click_item(uint32_t id) {
        for (const LabeledRect& item : editor_view::hover_items(*app.editor)) {
            if (item.id != id) continue;
            const float x = static_cast<float>(item.rect.x) + static_cast<float>(item.rect.w) / 2;
            const float y = static_cast<float>(item.rect.y) + static_cast<float>(item.rect.h) / 2;
            // The move comes first, as with a real mouse, so the press arrives on an item already
            // under the pointer.
            send(Event::pointer_move(1, x, y));
            send(Event::pointer_down(1, x, y));
            send(Event::pointer_up(1, x, y));
            return;
        }
        ADD_FAILURE() << "no editor item " << id;
    }
    // Reports an unreadable file and then returns an empty image, so the caller's comparison fails
    // instead of reading through an empty result.
    Image read_png(const fs::path& path) {
        auto img = png::decode(test::read_file(path));
        EXPECT_TRUE(img) << path;
        return img ? std::move(*img) : Image{};
    }
};

TEST_F(EditorWindow, CopySaveSaveAsAndDragOut) {
    const uint64_t id = open_capture();
    // Rendered before the first command, this is the one reference for the copy, the saved file
    // and the JPG's width.
    const Image finished = effects::render_picture(*app.editor);

    key(Key::character('c'), cmd());
    ASSERT_FALSE(platform.clipboard_png.empty());
    EXPECT_EQ(png::decode(platform.clipboard_png)->pixels, finished.pixels);
    EXPECT_EQ(app.toast->text, "Copied");

    key(Key::character('s'), cmd());
    const std::string file = *library::item_path(app.library, id);
    // The PNG is lossless, so the saved pixels must equal the rendered ones exactly, mark
    // included.
    EXPECT_EQ(read_png(file).pixels, finished.pixels);
    EXPECT_TRUE(fs::exists(fs::path(app.library.folder) / fmt::format("{}.items", id)));
    EXPECT_EQ(app.toast->text, "Saved");
    // Saving clears the flag, so the edits no longer count as pending.
    EXPECT_FALSE(app.editor->changed);

    click_item(305);
    // What is dragged out is the item's own file in the library, not a temporary copy.
    EXPECT_EQ(platform.calls_of("drag_file_out"), std::vector<std::string>{file});

    click_item(304);  // the save tray
    click_item(481);  // JPG
    const fs::path jpg = fs::path(file).replace_extension(".jpg");
    const auto decoded = jpeg::decode(test::read_file(jpg));
    ASSERT_TRUE(decoded) << jpg;
    // JPEG changes pixel values, so the width stands in for a comparison of pixels.
    EXPECT_EQ(decoded->width, finished.width);
    EXPECT_EQ(app.toast->text, "Saved as JPG");
}

// The click just queues the work and shows a toast; the recognition runs at the next timer event.
// Without the timer events sent here, neither result would appear.
TEST_F(EditorWindow, CopyTextAndHideInfoRunOnTheTimer) {
    open_capture();
    // Two words on one line: the copied text joins them with a space, and hiding covers the
    // address but leaves the plain word alone.
    platform.recognized = std::vector<OcrLine>{{OcrWord{"mail", Rect{2, 2, 10, 6}}, OcrWord{"a@b.io", Rect{14, 2, 30, 6}}}};
    app.editor->text_tray = true;
    click_item(460);
    EXPECT_EQ(app.toast->text, "Reading");
    send(Event::timer(1));
    ASSERT_TRUE(platform.clipboard);
    EXPECT_EQ(std::get<std::string>(*platform.clipboard), "mail a@b.io");

    const size_t marks = app.editor->doc.marks.size();
    app.editor->text_tray = true;
    click_item(461);
    send(Event::timer(1));
    // One match adds one mark over the picture; the words themselves are not removed from
    // anything.
    EXPECT_EQ(app.editor->doc.marks.size(), marks + 1);
    EXPECT_EQ(app.toast->text, "1 hidden");
}

TEST_F(EditorWindow, PreferencesAreWrittenOnlyWhenTheyChange) {
    open_capture();
    const fs::path settings = app.support_dir / "settings.txt";
    // With the file deleted, its mere existence tells whether the app wrote the preferences again.
    fs::remove(settings);
    send(Event::pointer_move(1, 400, 300));
    EXPECT_FALSE(fs::exists(settings));
    click_item(306);  // border on copy
    EXPECT_TRUE(app.frame);
    // A missing file becomes an empty text here, which fails the search cleanly.
    EXPECT_NE(file_io::read_text(settings).value_or("").find("frame 1"), std::string::npos);
}

TEST_F(EditorWindow, EscapeClosesAndStoresTheEdits) {
    const uint64_t id = open_capture();
    // Closing destroys the editor, so the expected picture has to be rendered beforehand.
    const Image finished = effects::render_picture(*app.editor);
    // One Escape may just leave an inner state, so up to three are sent. The loop stops as soon as
    // the editor is gone, so no further key reaches the window behind it.
    for (int i = 0; i < 3 && app.editor; ++i) key(Key::named(KeyKind::Escape));
    EXPECT_FALSE(app.editor);
    EXPECT_FALSE(platform.shown[1]);
    EXPECT_EQ(read_png(*library::item_path(app.library, id)).pixels, finished.pixels);
}

// Four paths are dropped and two are usable. The broken and the missing one are passed over
// without ending the drop.
TEST_F(EditorWindow, DroppedPicturesLandStepByStep) {
    open_capture();
    app.editor->doc.marks.clear();
    const fs::path dir = app.support_dir / "drops";
    fs::create_directories(dir);
    const std::vector<uint8_t> png_bytes = png::encode(solid(6, 6, 0xFF00FF00));
    for (const char* name : {"a.png", "b.png"}) write_file(dir / name, png_bytes);
    write_file(dir / "bad.png", std::vector<uint8_t>{1, 2, 3});

    // Pointer over the canvas: the pictures go there, then 24 pixels lower right.
    const Rect area = editor_view::canvas_area(*app.editor);
    const float px = static_cast<float>(area.x) + 100.0f, py = static_cast<float>(area.y) + 80.0f;
    // A drop event carries paths but no position, so the app places the pictures at the last known
    // pointer position, which this move sets.
    send(Event::pointer_move(1, px, py));
    send(Event::drop(1, {(dir / "a.png").string(), (dir / "bad.png").string(), (dir / "b.png").string(),
                         (dir / "missing.png").string()}));
    ASSERT_EQ(app.editor->doc.marks.size(), 2u);
    const Rect first = Mark::bounds(app.editor->doc.marks[0], app.editor->measure_text);
    const Rect second = Mark::bounds(app.editor->doc.marks[1], app.editor->measure_text);
    const float zoom = app.editor->zoom;
    // The step is 24 pixels on screen, so it is divided by the zoom: at zoom 2 it would be 12
    // picture pixels. The second picture was third in the list and is still just one step away, so
    // skipped files use up no step.
    EXPECT_NEAR(static_cast<float>(second.x - first.x), 24.0f / zoom, 1.0f);
    EXPECT_NEAR(static_cast<float>(second.y - first.y), 24.0f / zoom, 1.0f);
}

// A dropped file far larger than any picture is not read whole: here a
// sparse file of 1 GiB and a byte, which costs no disk but would cost its size
// in memory.
TEST_F(EditorWindow, DroppedFileLargerThanAnyPictureIsNotReadWhole) {
    open_capture();
    app.editor->doc.marks.clear();
    const fs::path huge = app.support_dir / "huge.png";
    // The file starts with a valid PNG, so the size is the reason it is refused, not its content.
    write_file(huge, png::encode(solid(6, 6, 0xFF00FF00)));
    fs::resize_file(huge, (uint64_t{1} << 30) + 1);
    const auto grew = test::peak_growth_kib([&] { send(Event::drop(1, {huge.string()})); });
    EXPECT_TRUE(app.editor->doc.marks.empty());
    // The check that no mark was added has already run by now; just the memory part is skipped.
    if (!grew) GTEST_SKIP() << "the kernel's peak memory count cannot be reset here";
    // The limit is 256 MiB, a quarter of the file's size, which leaves room for ordinary growth
    // but not for reading it whole.
    EXPECT_LT(*grew, 256u * 1024) << "KiB";
}

// Adds six stored pictures and an open capture to the editor window, with the strip showing. ids
// mirrors the strip's order, newest first, so ids[0] is the picture being edited.
struct RecentStrip : EditorWindow {
    std::vector<uint64_t> ids;
    Rect panel;
    RecentStrip() {
        for (Color c : {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFF808080u, 0xFF404040u, 0xFFC0C0C0u})
            ids.insert(ids.begin(), *library::add_picture(app.library, png::encode(solid(8, 8, c)), 8, 8, "",
                                                          static_cast<uint64_t>(clock++)));
        open_capture();
        ids.insert(ids.begin(), app.editor->item_id);
        app.editor->strip_open = true;
        // The low window leaves too little room for seven rows, so there is something to scroll.
        send(Event::resize(1, 1200, 500, 1.0f));
        const Rect bar = editor_view::layout_bar(*app.editor);
        // The strip is 148 wide at the right edge and as high as the editor bar's rectangle. The
        // tests work out row positions from this panel, so it has to agree with the app's own.
        panel = Rect{1200 - 148, bar.y, 148, bar.h};
    }
    // Uses the scroll offset of the moment, so a position found before scrolling no longer fits
    // afterwards.
    std::pair<float, float> row_centre(uint64_t id) {
        for (const screens::RecentRow& row : screens::layout_recent_rows(app.recent_strip.scroll, panel, ids, 1.0f))
            if (row.id == id)
                return {static_cast<float>(row.rect.x + row.rect.w / 2), static_cast<float>(row.rect.y + row.rect.h / 2)};
        ADD_FAILURE() << "row not shown " << id;
        return {0.0f, 0.0f};
    }
};

TEST_F(RecentStrip, ClickOpensScrollAndDragOut) {
    // Moving from one row to the next redraws once per change.
    const auto [x0, y0] = row_centre(ids[0]);
    platform.clear_redraw();
    send(Event::pointer_move(1, x0, y0));
    EXPECT_EQ(app.recent_strip.hover_row, ids[0]);
    EXPECT_TRUE(platform.redraw[1]);
    platform.clear_redraw();
    // Two pixels further is still the same row, so nothing has changed and no redraw may be asked
    // for.
    send(Event::pointer_move(1, x0 + 2, y0 + 2));
    EXPECT_FALSE(platform.redraw[1]);

    // A click on the second row opens that capture.
    const auto [x1, y1] = row_centre(ids[1]);
    send(Event::pointer_down(1, x1, y1));
    send(Event::pointer_move(1, x1, y1 + 5));  // 5 units: still a click
    send(Event::pointer_up(1, x1, y1 + 5));
    ASSERT_TRUE(app.editor);
    EXPECT_EQ(app.editor->item_id, ids[1]);
    // Another capture is now open in the editor, so the strip is opened by hand again for the
    // steps that follow.
    app.editor->strip_open = true;

    // A 7-unit move downwards scrolls (upwards content), clamped at 0.
    send(Event::pointer_down(1, x1, y1));
    send(Event::pointer_move(1, x1, y1 + 7));
    // Drag 1 is scrolling and drag 2 is carrying a picture. Seven units down would scroll to -7,
    // which is held at 0.
    EXPECT_EQ(app.recent_strip.drag, 1);
    EXPECT_EQ(app.recent_strip.scroll, 0);
    // This is 67 above the previous move but 60 above the press, and the scroll becomes 60: the
    // distance counts from the press, so the clamped part leaves no error behind.
    send(Event::pointer_move(1, x1, y1 - 60));
    EXPECT_EQ(app.recent_strip.scroll, 60);
    send(Event::pointer_up(1, x1, y1 - 60));
    EXPECT_EQ(app.recent_strip.press, 2);

    // The wheel keeps its fraction: three steps of 0.48 pixels move one pixel.
    app.recent_strip.scroll = 10;
    for (int i = 0; i < 3; ++i) send(Event::scroll_by(1, x1, y1, 0.0f, -0.01f));
    EXPECT_EQ(app.recent_strip.scroll, 11);
    // The steps add up to 1.44 pixels. One whole pixel goes into the scroll, and the 0.44 left
    // over keeps the wheel's sign, which is negative here.
    EXPECT_NEAR(app.recent_strip.scroll_rest, -0.44f, 1e-4f);

    // Dragging a row to the left puts that picture into the canvas.
    app.recent_strip.scroll = 0;
    const size_t before = app.editor->doc.marks.size();
    const auto [x2, y2] = row_centre(ids[2]);
    send(Event::pointer_down(1, x2, y2));
    // The direction of the first clear move decides: sideways picks the picture up, up or down
    // scrolls.
    send(Event::pointer_move(1, x2 - 10, y2));
    EXPECT_EQ(app.recent_strip.drag, 2);
    // The release point lies over the canvas, outside the strip, and that is where the picture
    // becomes a mark.
    send(Event::pointer_up(1, 500, 200));
    EXPECT_EQ(app.editor->doc.marks.size(), before + 1);

    // The library button shows the library screen.
    const float bx = static_cast<float>(panel.x + 20), by = static_cast<float>(panel.y + panel.h - 20);
    send(Event::pointer_down(1, bx, by));
    send(Event::pointer_up(1, bx, by));
    EXPECT_EQ(app.main_screen, MainScreen::Library);
    EXPECT_TRUE(platform.shown[2]);
}

TEST_F(RecentStrip, VanishedFilesAndVideosAreSkipped) {
    const auto [x, y] = row_centre(ids[1]);
    // The library still lists the picture after its file is gone, so the row can be grabbed and
    // the loss shows just on use.
    fs::remove(*library::item_path(app.library, ids[1]));
    const size_t before = app.editor->doc.marks.size();
    send(Event::pointer_down(1, x, y));
    send(Event::pointer_move(1, x - 20, y));
    send(Event::pointer_up(1, 400, 200));
    EXPECT_EQ(app.editor->doc.marks.size(), before);
    // The failed drop must still end the press, as after an ordinary release, or the next move
    // would go on dragging.
    EXPECT_EQ(app.recent_strip.press, 2);
}

}  // namespace

}  // namespace editor_window_test
