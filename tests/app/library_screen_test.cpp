// Journeys through the library screen of window 2.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/app/app.hpp"
#include "core/app/app_screen_geometry.hpp"
#include "core/base/file_io.hpp"
#include "core/base/picture_limits.hpp"
#include "core/codec/png.hpp"
#include "core/ui/library_input.hpp"
#include "tests/support/app_fixture.hpp"
#include "tests/support/peak_memory.hpp"
#include "tests/support/test_paths.hpp"

// Its own namespace: the test program may be compiled as one translation
// unit with the other files of its folder, whose helpers share these names.
namespace library_screen_test {

namespace {

namespace fs = std::filesystem;

Image solid(uint32_t w, uint32_t h, Color c) {
    Image img = Image::create(w, h);
    std::fill(img.pixels.begin(), img.pixels.end(), c);
    return img;
}

// Plays a user at window 2 by sending key and pointer events. The helpers take their click
// positions from the same layout functions that the screen provides, so tests name an item or a
// menu entry instead of coordinates.
struct LibraryScreen : ::testing::Test {
    test::FakePlatform platform;
    App app = test::new_app(platform);
    std::vector<uint64_t> ids;  // newest first
    LibraryScreen() {
        app.wall_clock_ms = [] { return int64_t{1'700'000'000'000}; };
        // Each picture is a millisecond newer than the last and goes to the front of ids, so
        // ids[0] is the newest. The colours differ by one step, which gives each file its own
        // pixels.
        for (uint64_t i = 0; i < 3; ++i)
            ids.insert(ids.begin(), *library::add_picture(app.library, png::encode(solid(30, 20, 0xFF000000u + i)), 30,
                                                          20, "", 1'600'000'000'000 + i));
        // The window needs a size before cells can be laid out and clicked.
        send(Event::resize(2, 1000, 700, 1.0f));
    }
    void send(Event e) { app.handle_event(platform, 2, std::move(e)); }
    void key(Key k, Mods m = {}) { send(Event::key_press(2, k, true, m)); }
    void click(float x, float y) {
        send(Event::pointer_down(2, x, y));
        send(Event::pointer_up(2, x, y));
    }
    // Lays the cells out afresh at each call, because deleting, sorting or scrolling moves them.
    // The click lands 10 pixels inside the cell's corner, and the return ends the search; running
    // off the loop reports a failure.
    void click_cell(uint64_t id) {
        for (const LibraryCell& cell : library_view::layout(app.library_view, app.library).cells)
            if (cell.id == id) return click(static_cast<float>(cell.rect.x + 10), static_cast<float>(cell.rect.y + 10));
        ADD_FAILURE() << "no cell " << id;
    }
    void click_banner_button() {
        const auto banner = app_screens::banner_of(app, window_slot::main);
        // A failed assertion leaves only this helper, not the test that called it.
        ASSERT_TRUE(banner && banner->button);
        click(static_cast<float>(banner->button->x + 2), static_cast<float>(banner->button->y + 2));
    }
    // The menu belongs to the selected item, so a cell has to be clicked first.
    void click_menu(uint32_t id) {
        for (const LabeledRect& r : presets_view::layout_item_menu(app.library_view, app.library.items))
            if (r.id == id) return click(static_cast<float>(r.rect.x + 3), static_cast<float>(r.rect.y + 3));
        ADD_FAILURE() << "no menu entry " << id;
    }
};

TEST_F(LibraryScreen, DeleteTwiceThenUndoBringsBackTheSecond) {
    // Both paths are taken up front, because item_path gives nothing for an item that has been
    // deleted.
    const std::string first_file = *library::item_path(app.library, ids[0]);
    const std::string second_file = *library::item_path(app.library, ids[1]);
    click_cell(ids[0]);
    EXPECT_EQ(app.library_view.selected, ids[0]);
    key(Key::named(KeyKind::ForwardDelete));
    EXPECT_EQ(app.library.items.size(), 2u);
    EXPECT_TRUE(fs::exists(first_file));  // kept while Undo is offered
    ASSERT_TRUE(app.toast);
    EXPECT_EQ(app.toast->text, "Deleted");
    EXPECT_TRUE(app.toast->undo);

    click_cell(ids[1]);
    key(Key::named(KeyKind::ForwardDelete));
    EXPECT_FALSE(fs::exists(first_file));  // the second deletion made the first final
    EXPECT_TRUE(fs::exists(second_file));

    // Undo reaches back one step: the second item returns with its selection, while the first is
    // already gone from disk.
    click_banner_button();
    EXPECT_FALSE(app.toast);
    ASSERT_EQ(app.library.items.size(), 2u);
    EXPECT_EQ(app.library_view.selected, ids[1]);
    EXPECT_TRUE(library::item_path(app.library, ids[1]));
    EXPECT_FALSE(library::item_path(app.library, ids[0]));
}

TEST_F(LibraryScreen, UndoToastExpiryMakesTheDeletionFinal) {
    const std::string file = *library::item_path(app.library, ids[2]);
    click_cell(ids[2]);
    // The deletion happens at 100 and its toast lasts 5,000 ms. At 5,099 only 4,999 ms have passed
    // and the file is still there; at 5,100 the time is up.
    platform.now = 100;
    key(Key::named(KeyKind::ForwardDelete));
    platform.now = 5099;
    send(Event::timer(2));
    EXPECT_TRUE(fs::exists(file));
    platform.now = 5100;
    send(Event::timer(2));
    EXPECT_FALSE(app.toast);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(LibraryScreen, MenuActions) {
    click_cell(ids[1]);
    const std::string file = *library::item_path(app.library, ids[1]);

    click_menu(2);  // Copy
    // The clipboard gets the file's own bytes, along with its path.
    EXPECT_EQ(platform.clipboard_png, test::read_file(file));
    EXPECT_EQ(platform.clipboard_png_path, file);
    EXPECT_EQ(app.toast->text, "Copied");

    click_menu(3);  // Folder
    EXPECT_EQ(platform.calls_of("reveal_in_finder"), std::vector<std::string>{file});

    click_menu(6);  // Star
    // The library lists its items newest first as well, so items[1] is the picture with ids[1].
    EXPECT_TRUE(app.library.items[1].starred);

    click_menu(7);  // Tag
    EXPECT_EQ(app.library_view.tag_edit, ids[1]);
    send(Event::text_input(2, "desk, Notes"));
    key(Key::named(KeyKind::Return));
    // The typed text is split at the comma, the space is trimmed and capitals are lowered, so
    // "desk, Notes" gives "desk" and "notes".
    EXPECT_EQ(app.library.items[1].tags, (std::vector<std::string>{"desk", "notes"}));
    EXPECT_EQ(app.toast->text, "Tags saved");
    EXPECT_FALSE(app.library_view.tag_edit);

    // Opening comes last because it takes the picture into the editor.
    click_menu(1);  // Open
    ASSERT_TRUE(app.editor);
    EXPECT_EQ(app.editor->item_id, ids[1]);
}

TEST_F(LibraryScreen, TimerButtonOpensTheScreenOrStopsTheShots) {
    const LibraryLayout laid = library_view::layout(app.library_view, app.library);
    const float tx = static_cast<float>(laid.timer.x + 5), ty = static_cast<float>(laid.timer.y + 5);
    app.timed_running = true;
    app.timed_mode = TimedInterval{0, 5000, 0, 0};
    // The same button does two things. While timed shots run, a click stops them and stays on the
    // library; the next click, with none running, opens their screen.
    click(tx, ty);
    EXPECT_FALSE(app.timed_running);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(app.timed_mode));
    EXPECT_EQ(app.main_screen, MainScreen::Library);
    click(tx, ty);
    EXPECT_EQ(app.main_screen, MainScreen::TimedShots);
}

TEST_F(LibraryScreen, StaleIdsAndVanishedFilesDoNotCrash) {
    click_cell(ids[0]);
    fs::remove(*library::item_path(app.library, ids[0]));
    click_menu(2);  // copy of a vanished file: "Copied", nothing on the clipboard
    EXPECT_EQ(app.toast->text, "Copied");
    EXPECT_TRUE(platform.clipboard_png.empty());

    // Copy, delete and open each have to cope with a selection that matches no item.
    app.library_view.selected = 42;  // an id the library never had
    key(Key::character('c'), Mods{1, 0, 0, 1});
    key(Key::named(KeyKind::ForwardDelete));
    key(Key::named(KeyKind::Return));
    // All three items remain: the one whose file vanished is not dropped by a failed copy, and the
    // unknown id deletes nothing.
    EXPECT_EQ(app.library.items.size(), 3u);
    EXPECT_FALSE(app.editor);
}

// A picture someone else put in the library folder is copied only when it is
// a file of a picture's size: a picture grown past the largest picture file
// (its PNG data still whole at the start) is not read into memory, and a pipe
// in its place does not hold the screen.
TEST_F(LibraryScreen, CopyRefusesHugeFilesAndPipesInPlaceOfAPicture) {
    click_cell(ids[0]);
    const std::string file = *library::item_path(app.library, ids[0]);
    // Growing the file adds zeros after the PNG data, so the picture would still decode. Its size,
    // one byte past the limit, is the reason to refuse it.
    fs::resize_file(file, picture_limits::kMaxFileBytes + 1);
    // The measurement may give no value, which is why the bound below is checked only when there
    // is one. That bound is 64 MiB, counted in KiB.
    const auto grew = test::peak_growth_kib([&] { click_menu(2); });
    EXPECT_EQ(app.toast->text, "Copied");
    EXPECT_TRUE(platform.calls_of("clipboard_put_image").empty());
    if (grew) {
        EXPECT_LT(*grew, 64u * 1024) << "KiB";
    }

    fs::remove(file);
    // Opening a pipe for reading normally blocks until something opens it for writing, and nothing
    // here ever does. A copy that simply opened the path would hang the test.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    // Cleared so that the "Copied" checked below has to come from the second click.
    app.toast.reset();
    click_menu(2);
    EXPECT_EQ(app.toast->text, "Copied");
    EXPECT_TRUE(platform.calls_of("clipboard_put_image").empty());
}

// ---- the order of the cards ----

void click_sort_chip(App& app, test::FakePlatform& platform) {
    for (const FilterChip& chip : library_view::layout(app.library_view, app.library).chips) {
        if (chip.id != 40) continue;
        const float x = static_cast<float>(chip.x + chip.w / 2), y = static_cast<float>(chip.y + chip.h / 2);
        app.handle_event(platform, 2, Event::pointer_down(2, x, y));
        app.handle_event(platform, 2, Event::pointer_up(2, x, y));
        return;
    }
    ADD_FAILURE() << "no sort chip";
}

// Gives the order as laid out on the screen, which the chosen sort may make different from the
// order of the library's items.
std::vector<uint64_t> shown_cards(App& app) {
    std::vector<uint64_t> out;
    for (const LibraryCell& cell : library_view::layout(app.library_view, app.library).cells) out.push_back(cell.id);
    return out;
}

TEST(LibraryOrder, TheSortPickedOnTheChipIsTheOrderAfterARestart) {
    test::FakePlatform platform;
    std::vector<uint64_t> ids;  // titled b, c, a, oldest first
    {
        App app = test::new_app(platform);
        for (const char* title : {"b", "c", "a"})
            ids.push_back(*library::add_picture(app.library, png::encode(solid(8, 8, 0xFF808080u)), 8, 8, title,
                                                1'600'000'000'000 + ids.size()));
        app.handle_event(platform, 2, Event::resize(2, 1000, 700, 1.0f));
        click_sort_chip(app, platform);  // Oldest
        click_sort_chip(app, platform);  // Name
        // By title this is a, b, c, which were added third, first and second.
        EXPECT_EQ(shown_cards(app), (std::vector<uint64_t>{ids[2], ids[0], ids[1]}));
    }
    // Reads the file again at each call, since the sort changes between the two checks.
    const auto settings = [&] { return file_io::read_text(fs::path(platform.support) / "settings.txt").value_or(""); };
    ASSERT_NE(settings().find("sort name\n"), std::string::npos) << settings();

    // Uses the same platform, and so the same support folder and settings file, as the app that
    // has just ended.
    App again = test::new_app(platform);
    again.handle_event(platform, 2, Event::resize(2, 1000, 700, 1.0f));
    EXPECT_EQ(shown_cards(again), (std::vector<uint64_t>{ids[2], ids[0], ids[1]}));
    click_sort_chip(again, platform);  // on from Name, not from Newest
    EXPECT_NE(settings().find("sort size\n"), std::string::npos) << settings();
}

TEST_F(LibraryScreen, TheSizeOrderFollowsAPictureSavedAnewFromTheEditor) {
    for (int i = 0; i < 3; ++i) click_sort_chip(app, platform);  // Oldest, Name, Size
    ASSERT_EQ(sort_name(app.library_view.sort), "Size");
    // The last card is the smallest file. Editing that one makes the expected move to the front
    // plain to see.
    const std::vector<uint64_t> before = shown_cards(app);
    const uint64_t last = before.back();
    const std::string file = *library::item_path(app.library, last);
    ASSERT_NE(before.front(), last);

    click_cell(last);
    click_menu(1);  // Open
    ASSERT_TRUE(app.editor);
    app.editor->doc.marks.push_back(Mark::Arrow{1, 1, 28, 18, 3, 0xFFFF0000});
    app.editor->changed = true;
    // The close request goes to the editor's window, 1, and saves the changed picture on the way
    // out.
    app.handle_event(platform, 1, Event::close_request(1));
    ASSERT_FALSE(app.editor);
    for (const uint64_t id : before) {
        if (id == last) continue;
        // Makes sure that the arrow really left this file larger than the others; without that,
        // the order expected below would not follow.
        ASSERT_GT(fs::file_size(file), fs::file_size(*library::item_path(app.library, id)));
    }
    EXPECT_EQ(shown_cards(app).front(), last);
}

TEST(LibraryScroll, AnEndedScrollComesBackWhenTheDailyCleanUpEmptiesTheList) {
    test::FakePlatform platform;
    App app = test::new_app(platform);
    constexpr int64_t day = 86'400'000;
    // The clock lambda captures this variable by reference, so moving it later moves the app's
    // time.
    int64_t wall = 20'000 * day;
    app.wall_clock_ms = [&] { return wall; };
    // These forty pictures are 100 days old, past the 30 days kept, and the one added after them
    // is a second old. The clean-up therefore leaves a single card.
    for (uint64_t i = 0; i < 40; ++i)
        (void)library::add_picture(app.library, png::encode(solid(8, 8, 0xFF406080u)), 8, 8, "",
                                   static_cast<uint64_t>(wall - 100 * day) + i);
    (void)library::add_picture(app.library, png::encode(solid(8, 8, 0xFF406080u)), 8, 8, "",
                               static_cast<uint64_t>(wall - 1000));
    app.handle_event(platform, 2, Event::resize(2, 1000, 700, 1.0f));
    app.handle_event(platform, 2, Event::scroll_by(2, 500, 400, 0, -1000));
    // Shows that the list was long enough to scroll; otherwise the return to 0 below would prove
    // nothing.
    ASSERT_GT(app.library_view.scroll, 200);

    app.lib_prefs.clean = 1;  // keep 30 days, from the next day on
    wall += day;
    app.handle_event(platform, 2, Event::timer(2));
    ASSERT_EQ(app.library.items.size(), 1u);
    // One card cannot fill the window, so a scroll position left over from the long list would
    // push it out of view.
    EXPECT_EQ(app.library_view.scroll, 0);
    EXPECT_EQ(shown_cards(app).size(), 1u);
}

}  // namespace

}  // namespace library_screen_test
