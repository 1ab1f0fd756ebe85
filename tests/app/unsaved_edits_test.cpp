// Journeys in which the picture editor's edits cannot be written: every way
// out of the editor keeps them open and says so, and they are written once
// the library can take them again.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/app/app.hpp"
#include "core/app/app_shots.hpp"
#include "core/app/app_video.hpp"
#include "core/base/file_io.hpp"
#include "core/codec/png.hpp"
#include "core/editor/editor_view.hpp"
#include "core/editor/items_file.hpp"
#include "core/editor/render_picture.hpp"
#include "core/library/lib_files.hpp"
#include "tests/support/app_fixture.hpp"
#include "tests/support/movie_fake.hpp"
#include "tests/support/small_disk.hpp"
#include "tests/support/test_paths.hpp"

// Its own namespace: the test program may be compiled as one translation
// unit with the other files of its folder, whose helpers share these names.
namespace unsaved_edits_test {

namespace {

namespace fs = std::filesystem;

Image solid(uint32_t w, uint32_t h, Color c) {
    Image img = Image::create(w, h);
    std::fill(img.pixels.begin(), img.pixels.end(), c);
    return img;
}

Mods cmd() { return {1, 0, 0, 1}; }

struct UnsavedEdits : ::testing::Test {
    test::MovieFake platform;
    App app = test::new_app(platform);
    test::TempDir outside;
    int64_t clock = 1'700'000'000'000;

    UnsavedEdits() {
        app.wall_clock_ms = [this] { return clock++; };
        send(Event::resize(1, 1200, 800, 1.0f));
    }
    void send(Event e) { app.handle_event(platform, 1, std::move(e)); }
    fs::path file_of(uint64_t id, std::string_view ending) const {
        return fs::path(app.library.folder) / (std::to_string(id) + std::string(ending));
    }
    // A capture with one box drawn on it, as the user left it.
    uint64_t capture_and_mark() {
        app_shots::keep_picture(app, platform, solid(64, 48, 0xFF2050A0));
        app.editor->doc.marks.push_back(Mark::Box{std::nullopt, Rect{4, 4, 30, 20}, 3.0f, 0xFFFF0000});
        app.editor->changed = true;
        return app.editor->item_id;
    }
    uint64_t add_movie() {
        const std::string source = (outside.path() / "clip.mp4").string();
        platform.put_movie(source, test::MovieFake::moving(64, 48, 30, 30));
        const auto added = library::add_recording(app.library, source, png::encode(Image::create(1, 1)), 64, 48,
                                                  1'600'000'000'000);
        EXPECT_TRUE(added);
        return added.value_or(0);
    }
    void click_item(uint32_t id) {
        for (const LabeledRect& item : editor_view::hover_items(*app.editor)) {
            if (item.id != id) continue;
            const float x = static_cast<float>(item.rect.x) + static_cast<float>(item.rect.w) / 2;
            const float y = static_cast<float>(item.rect.y) + static_cast<float>(item.rect.h) / 2;
            send(Event::pointer_move(1, x, y));
            send(Event::pointer_down(1, x, y));
            send(Event::pointer_up(1, x, y));
            return;
        }
        ADD_FAILURE() << "no editor item " << id;
    }
    void expect_kept_open(std::string_view after) {
        SCOPED_TRACE(after);
        ASSERT_TRUE(app.editor);
        EXPECT_TRUE(app.editor->changed);
        ASSERT_EQ(app.editor->doc.marks.size(), 1u);
        EXPECT_TRUE(platform.shown[1]);
        ASSERT_TRUE(app.toast);
        EXPECT_EQ(app.toast->text, "Could not save");
        app.toast.reset();
    }
};

TEST_F(UnsavedEdits, EveryWayOutKeepsTheEditsUntilTheyAreWritten) {
    const uint64_t id = capture_and_mark();
    const uint64_t movie = add_movie();
    const Image finished = effects::render_picture(*app.editor);
    // Something the library cannot replace stands where the marks go.
    fs::create_directories(file_of(id, ".items") / "held");

    send(Event::key_press(1, Key::character('s'), true, cmd()));
    expect_kept_open("save");
    click_item(305);  // drag the picture out
    EXPECT_TRUE(platform.calls_of("drag_file_out").empty());
    expect_kept_open("drag out");
    send(Event::close_request(1));
    expect_kept_open("close");
    EXPECT_FALSE(app_video::open_video(app, platform, movie));
    EXPECT_FALSE(app.video);
    expect_kept_open("open a video");
    app_shots::keep_picture(app, platform, solid(10, 10, 0xFF00FF00));
    EXPECT_EQ(app.editor->item_id, id);
    expect_kept_open("a new capture");
    EXPECT_EQ(app.library.items.size(), 3u);  // the new capture is in the library all the same

    // Once the library can take them, closing writes the edits and closes.
    fs::remove_all(file_of(id, ".items"));
    send(Event::close_request(1));
    EXPECT_FALSE(app.editor);
    EXPECT_FALSE(platform.shown[1]);
    const auto items = items_file::read(file_io::read_text(file_of(id, ".items")).value_or(""));
    ASSERT_TRUE(items);
    EXPECT_EQ(items->marks.size(), 1u);
    const auto png_file = png::decode(test::read_file(file_of(id, ".png")));
    ASSERT_TRUE(png_file);
    EXPECT_EQ(png_file->pixels, finished.pixels);
}

TEST_F(UnsavedEdits, SavedIsSaidOnlyWhenTheFilesAreWritten) {
    const uint64_t id = capture_and_mark();
    send(Event::key_press(1, Key::character('s'), true, cmd()));
    ASSERT_TRUE(app.toast);
    EXPECT_EQ(app.toast->text, "Saved");
    EXPECT_FALSE(app.editor->changed);
    EXPECT_TRUE(fs::exists(file_of(id, ".items")));
}

// Every file of the folder with its bytes.
std::map<std::string, std::vector<uint8_t>> folder_bytes(const fs::path& folder) {
    std::map<std::string, std::vector<uint8_t>> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        out[entry.path().filename().string()] = test::read_file(entry.path());
    }
    return out;
}

// A disk that fills before the edits are written, on their first save and
// on a later one: the editor says so and stays with its marks, the files the
// library had are left as they were, and no part-written file is left. Once
// there is room again the same editor saves.
TEST(UnsavedEditsOnAFullDisk, CouldNotSaveKeepsTheEditorTheMarksAndTheOldFiles) {
    for (const bool saved_before : {false, true}) {
        SCOPED_TRACE(saved_before ? "saved before" : "first save");
        test::SmallDisk disk;
        SMALL_DISK(disk, 2 << 20);
        test::MovieFake platform;
        App app = test::new_app(platform);
        int64_t clock = 1'700'000'000'000;
        app.wall_clock_ms = [&] { return clock++; };
        const fs::path library = disk.path() / "library";
        fs::create_directories(library);
        app.library = library::load_index(library.string());
        const auto send = [&](Event e) { app.handle_event(platform, 1, std::move(e)); };
        send(Event::resize(1, 1200, 800, 1.0f));

        app_shots::keep_picture(app, platform, solid(300, 200, 0xFF2050A0));
        ASSERT_TRUE(app.editor);
        const uint64_t id = app.editor->item_id;
        const auto mark = [&](int32_t x) {
            app.editor->doc.marks.push_back(Mark::Box{std::nullopt, Rect{x, 4, 30, 20}, 3.0f, 0xFFFF0000});
            app.editor->changed = true;
        };
        mark(4);
        if (saved_before) {
            send(Event::key_press(1, Key::character('s'), true, cmd()));
            ASSERT_EQ(app.toast->text, "Saved");
            mark(40);
        }
        const size_t marks = app.editor->doc.marks.size();
        const auto before = folder_bytes(library);

        disk.fill();
        send(Event::key_press(1, Key::character('s'), true, cmd()));
        ASSERT_TRUE(app.toast);
        EXPECT_EQ(app.toast->text, "Could not save");
        send(Event::close_request(1));
        ASSERT_TRUE(app.editor);
        EXPECT_TRUE(app.editor->changed);
        EXPECT_EQ(app.editor->doc.marks.size(), marks);
        EXPECT_TRUE(platform.shown[1]);
        EXPECT_EQ(folder_bytes(library), before);
        EXPECT_TRUE(test::temporaries(library).empty());
        EXPECT_EQ(library::load_index(library.string()).items.size(), 1u);

        disk.unfill();
        send(Event::key_press(1, Key::character('s'), true, cmd()));
        EXPECT_EQ(app.toast->text, "Saved");
        const auto items = items_file::read(file_io::read_text(library / (std::to_string(id) + ".items")).value_or(""));
        ASSERT_TRUE(items);
        EXPECT_EQ(items->marks.size(), marks);
        EXPECT_TRUE(test::temporaries(library).empty());
    }
}

}  // namespace

}  // namespace unsaved_edits_test
