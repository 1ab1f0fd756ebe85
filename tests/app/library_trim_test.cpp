// The library screen's "Trim" entry: offered for a selected recording long
// enough to trim, and opening it in the video editor.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/app/app.hpp"
#include "core/codec/png.hpp"
#include "core/ui/library_input.hpp"
#include "tests/support/app_fixture.hpp"
#include "tests/support/movie_fake.hpp"
#include "tests/support/test_paths.hpp"

namespace {

// Puts movies and pictures into an app's library and drives window 2 with clicks to see when a
// recording can be trimmed. A click finds its target by asking the view's layout for the current
// rectangles, so it follows the state left by earlier events. The app keeps its answer about
// trimming in `library_view` and brings it up to date while handling an event, so a test that
// changes the selection by hand has to send one afterwards.
struct LibraryTrim : ::testing::Test {
    test::MovieFake platform;
    App app = test::new_app(platform);
    test::TempDir outside;
    uint64_t next_id = 1'600'000'000'000;
    LibraryTrim() {
        app.wall_clock_ms = [] { return int64_t{1'700'000'000'000}; };
        app.handle_event(platform, 2, Event::resize(2, 1000, 700, 1.0f));
    }
    // The length follows from the frame count: 8 frames at 10 per second make 800 ms.
    uint64_t add_movie(uint32_t frames_at_10_fps, const std::string& name) {
        const std::string source = (outside.path() / name).string();
        platform.put_movie(source, test::MovieFake::moving(16, 16, 10, frames_at_10_fps));
        return *library::add_recording(app.library, source, png::encode(Image::create(1, 1)), 16, 16, next_id++);
    }
    uint64_t add_picture() {
        return *library::add_picture(app.library, png::encode(Image::create(4, 4)), 4, 4, "", next_id++);
    }
    void click(float x, float y) {
        app.handle_event(platform, 2, Event::pointer_down(2, x, y));
        app.handle_event(platform, 2, Event::pointer_up(2, x, y));
    }
    void click_cell(uint64_t id) {
        for (const LibraryCell& cell : library_view::layout(app.library_view, app.library).cells)
            if (cell.id == id) return click(static_cast<float>(cell.rect.x + 10), static_cast<float>(cell.rect.y + 10));
        // A missing cell is reported without stopping the test, so later checks then run against
        // the old selection.
        ADD_FAILURE() << "no cell " << id;
    }
    std::vector<std::string> menu_labels() {
        std::vector<std::string> labels;
        for (const ItemMenuEntry& e : presets_view::item_menu(app.library_view, app.library.items))
            labels.emplace_back(e.label);
        return labels;
    }
    bool offers_trim() {
        const auto labels = menu_labels();
        return std::find(labels.begin(), labels.end(), "Trim") != labels.end();
    }
    void click_menu(uint32_t id) {
        for (const LabeledRect& r : presets_view::layout_item_menu(app.library_view, app.library.items))
            if (r.id == id) return click(static_cast<float>(r.rect.x + 3), static_cast<float>(r.rect.y + 3));
        ADD_FAILURE() << "no menu entry " << id;
    }
};

// The two lengths lie on either side of the limit, 400 ms below and 600 ms above.
TEST_F(LibraryTrim, OfferedOnlyForARecordingLongerThanHalfASecond) {
    const uint64_t picture = add_picture();
    const uint64_t short_one = add_movie(4, "short.mp4");  // 400 ms
    const uint64_t long_one = add_movie(6, "long.mp4");    // 600 ms

    click_cell(long_one);
    EXPECT_TRUE(offers_trim());
    EXPECT_EQ(app.library_view.trim_id, long_one);
    EXPECT_EQ(platform.count("video_duration_ms"), 1u);
    app.handle_event(platform, 2, Event::pointer_move(2, 5, 5));  // the same selection: the file is not read again
    EXPECT_EQ(platform.count("video_duration_ms"), 1u);

    click_cell(short_one);
    EXPECT_FALSE(offers_trim());
    click_cell(picture);
    EXPECT_FALSE(offers_trim());

    app.library_view.selected.reset();
    // The selection was cleared directly, so this event gives the app its chance to notice.
    app.handle_event(platform, 2, Event::pointer_move(2, 1, 1));
    EXPECT_EQ(app.library_view.trim_ok, 2);  // nothing selected, nothing known
}

TEST_F(LibraryTrim, TrimOpensTheRecordingInTheVideoEditor) {
    const uint64_t id = add_movie(8, "clip.mp4");
    click_cell(id);
    click_menu(5);  // Trim
    ASSERT_TRUE(app.video);
    EXPECT_EQ(app.video->item_id, id);
    EXPECT_EQ(app.video->edit.duration_ms, 800u);
    EXPECT_TRUE(platform.shown[1]);
    // A toast is how a failed opening shows itself, as the next test checks.
    EXPECT_FALSE(app.toast);
}

TEST_F(LibraryTrim, ARecordingWhoseFileVanishedSaysSo) {
    const uint64_t id = add_movie(8, "clip.mp4");
    click_cell(id);
    ASSERT_TRUE(offers_trim());
    // The file goes after the menu has offered "Trim", so the failure is met on opening and not on
    // selecting.
    std::filesystem::remove(*library::item_path(app.library, id));
    click_menu(5);
    EXPECT_FALSE(app.video);
    ASSERT_TRUE(app.toast);
    EXPECT_EQ(app.toast->text, "This recording could not be opened");
}

}  // namespace
