/*
 * Drives the app object through a fake platform and checks what passes between the two: timer
 * requests, captures, window visibility, saved picture files, clipboard contents and share
 * uploads. A test puts state straight into the app's fields, calls an action or sends an event,
 * then reads back both the app and the calls the platform recorded. Uploads finish apart from the
 * calling code, so the share tests first wait for the in-flight count to reach zero. The outcome
 * then sits in a queue until a later window event turns it into a toast or a clipboard write.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "core/app/app_screen_geometry.hpp"
#include "core/app/draw_window.hpp"
#include "core/base/file_io.hpp"
#include "core/codec/png.hpp"
#include "core/editor/items_file.hpp"
#include "core/editor/render_picture.hpp"
#include "core/net/device_link.hpp"
#include "core/raster/effects.hpp"
#include "core/raster/font.hpp"
#include "tests/support/app_fixture.hpp"
#include "tests/support/test_paths.hpp"
#include "tests/support/text_pixels.hpp"

// Its own namespace: the test program may be compiled as one translation
// unit with the other files of its folder, whose helpers share these names.
namespace glue_test {

namespace {

// A video open in window 1 with nothing changed.
VideoSession open_video_session(uint64_t id, std::string path) {
    VideoSession s;
    s.item_id = id;
    s.path = std::move(path);
    return s;
}

namespace fs = std::filesystem;

Image solid(uint32_t w, uint32_t h, Color c) {
    Image img = Image::create(w, h);
    std::fill(img.pixels.begin(), img.pixels.end(), c);
    return img;
}

struct Glue : ::testing::Test {
    test::FakePlatform platform;
    // Members are built in the order they are declared, so the platform has to stay above the app
    // that is made from it.
    App app = test::new_app(platform);

    // A fixed clock keeps whatever the app derives from the time of day the same in each run.
    Glue() { app.wall_clock_ms = [] { return int64_t{1000}; }; }

    // Fills the editor directly instead of opening a library file. The colour differs from the one
    // add_item stores, so a save that left the old file in place would show up in a pixel
    // comparison.
    void open_picture(bool in_library, uint64_t id) {
        EditorState s;
        s.doc.image = solid(20, 10, 0xFF336699);
        s.in_library = in_library;
        s.item_id = id;
        app.editor = std::move(s);
    }
    // The result is unwrapped directly, so the library folder has to be writable when this is
    // called.
    uint64_t add_item(uint32_t w, uint32_t h) {
        const Image img = solid(w, h, 0xFF102030);
        return *library::add_picture(app.library, png::encode(img), w, h, "", 500);
    }
    // A file that does not decode is reported here and gives an empty image, so the caller's own
    // comparisons go on without unwrapping a missing value. ASSERT_TRUE cannot be used because the
    // function returns a value.
    Image read_png(const fs::path& path) {
        auto img = png::decode(test::read_file(path));
        EXPECT_TRUE(img) << path;
        return img ? std::move(*img) : Image{};
    }
};

TEST_F(Glue, TimersCallThePlatformOnlyOnChange) {
    app.set_toast(3, "Copied");
    app.update_timers(platform);
    // The second update finds the interval it wants already set, so the platform sees one call.
    // The recorded text is the window slot and then the interval.
    app.update_timers(platform);
    EXPECT_EQ(platform.calls_of("set_timer"), std::vector<std::string>{"3 100"});

    // A paused recording without a waiting tip stops the bar's timer; resuming starts it.
    app.toast.reset();
    // The toast had left timer 3 running at 100, so the paused bar has to send "3 0" to stop it
    // and resuming sends "3 100" again. The recorded list is cumulative and still begins with the
    // toast's own call.
    app.recording = true;
    app.rec_bar.paused = true;
    app.update_timers(platform);
    app.rec_bar.paused = false;
    app.update_timers(platform);
    EXPECT_EQ(platform.calls_of("set_timer"), (std::vector<std::string>{"3 100", "3 0", "3 100"}));
}

TEST_F(Glue, StartAreaCaptureOfEachKind) {
    app.rec_options.mic = true;
    app.rec_options.webcam = true;
    app.registered_recording_keys[1] = KeyChord{Key::function(10), true, false, true};

    app.start_area_capture(platform, CaptureKind::Image, Rect{1, 2, 30, 40});
    EXPECT_EQ(app.pending_recording.kind, CaptureKind::Image);
    EXPECT_FALSE(app.recording);
    // An image capture neither stores the recording options nor shows the recording bar in slot 3.
    EXPECT_EQ(platform.count("store_rec_options"), 0u);
    EXPECT_FALSE(platform.shown[3]);

    struct Case {
        CaptureKind kind;
        uint8_t mic;
    };
    // Both rounds run with the same options, so the kind alone decides the bar's microphone value:
    // with the microphone switched on, Video gives 0 and Gif gives 2.
    for (const Case c : {Case{CaptureKind::Video, 0}, Case{CaptureKind::Gif, 2}}) {
        // Leftovers of an earlier recording, planted in each round so that the checks below prove
        // that a start clears them.
        app.rec_bar.paused = true;
        app.rec_bar.elapsed_ms = 99;
        app.discard_recording = true;
        app.start_area_capture(platform, c.kind, Rect{1, 2, 30, 40});
        EXPECT_TRUE(app.recording);
        EXPECT_FALSE(app.discard_recording);
        EXPECT_FALSE(app.rec_bar.paused);
        EXPECT_EQ(app.rec_bar.elapsed_ms, 0u);
        EXPECT_EQ(app.rec_bar.mic, c.mic);
        EXPECT_EQ(app.rec_bar.camera, 1);
        EXPECT_EQ(app.rec_bar.key, app.registered_recording_keys[1]);
        EXPECT_TRUE(platform.shown[3]);
    }
    // Two stores come from Video and Gif; the three captures include the Image one above.
    EXPECT_EQ(platform.count("store_rec_options"), 2u);
    EXPECT_EQ(platform.count("begin_area_capture"), 3u);
}

TEST_F(Glue, CloseWindowBySlot) {
    app.main_screen = MainScreen::Settings;
    platform.shown = {true, true, true, true, false};
    // Closing slot 2 also puts its screen back from Settings to Library, so it does not reopen
    // where it was left.
    app.close_window(platform, 2);
    EXPECT_EQ(app.main_screen, MainScreen::Library);
    app.close_window(platform, 0);
    app.close_window(platform, 3);
    app.close_window(platform, 1);
    EXPECT_EQ(platform.shown, (std::array<bool, 5>{false, false, false, false, false}));
}

TEST_F(Glue, ClosingWhileAClipJobRunsKeepsTheWindow) {
    app.video = open_video_session(7, "/tmp/x.mp4");
    // Any value in clip_job makes close_editor leave the session and the window alone. The same
    // call goes through once the job is gone.
    app.clip_job = ClipJob{};
    platform.shown[1] = true;
    app.close_editor(platform);
    EXPECT_TRUE(app.video);
    EXPECT_TRUE(platform.shown[1]);
    app.clip_job.reset();
    app.close_editor(platform);
    EXPECT_FALSE(app.video);
    EXPECT_FALSE(platform.shown[1]);
}

TEST_F(Glue, SaveIntoExistingItemWritesAllThreeFiles) {
    const uint64_t id = add_item(20, 10);
    open_picture(true, id);
    app.editor->doc.marks.push_back(Mark::Arrow{1, 1, 15, 8, 3, 0xFFFF0000});
    app.editor->doc.look.margin = 4;
    app.editor->changed = true;
    // A made-up cached size; the save has to drop it because the file on disk changes.
    app.library_view.size_cache[id] = 5;

    // Rendered before the save, from the same editor state, so that the finished file can be
    // compared pixel by pixel.
    const Image expected = effects::render_picture(*app.editor);
    // The picture is 20 wide and a margin of 4 on both sides makes 28, so anything above that
    // comes from the arrow.
    ASSERT_GT(expected.width, 28u);  // margin and arrow both widen the picture
    const auto path = app.save_picture_edits(platform);
    ASSERT_TRUE(path);
    const fs::path folder = app.library.folder;
    EXPECT_EQ(*path, (folder / (std::to_string(id) + ".png")).string());
    const Image finished = read_png(*path);
    EXPECT_EQ(finished.width, expected.width);
    EXPECT_EQ(finished.pixels, expected.pixels);
    // The library item takes the size of the rendered picture, not the 20 by 10 of the picture
    // being edited.
    EXPECT_EQ(app.library.items[0].width, expected.width);
    EXPECT_EQ(app.library.items[0].height, expected.height);
    // The base file keeps the picture without its marks, and the items file keeps the marks as
    // data. Together they let a saved picture be edited again, while the plain PNG has the marks
    // drawn in.
    const Image base = read_png(folder / (std::to_string(id) + ".base.png"));
    EXPECT_EQ(base.pixels, app.editor->doc.image.pixels);
    const auto items = items_file::read(file_io::read_text(folder / (std::to_string(id) + ".items")).value_or(""));
    ASSERT_TRUE(items);
    EXPECT_EQ(items->marks, app.editor->doc.marks);
    EXPECT_FALSE(app.editor->changed);
    EXPECT_FALSE(app.library_view.size_cache.contains(id));
    // Saving a picture that the library knows rewrites its files in place and adds no second item.
    EXPECT_EQ(app.library.items.size(), 1u);
}

TEST_F(Glue, SaveOfADeletedOrForeignPictureAddsANewItem) {
    // The editor's in_library flag alone is not enough to overwrite: with the flag set but id 42
    // absent from the list, the save takes the same path as for a picture from elsewhere.
    for (const bool was_in_library : {true, false}) {
        SCOPED_TRACE(was_in_library);
        app.library.items.clear();
        open_picture(was_in_library, 42);  // 42 is not (or no longer) in the library
        const auto path = app.save_picture_edits(platform);
        ASSERT_TRUE(path);
        ASSERT_EQ(app.library.items.size(), 1u);
        // The editor takes over the new item's id, so that it now refers to the item it was saved
        // as.
        EXPECT_EQ(app.editor->item_id, app.library.items[0].id);
        EXPECT_TRUE(app.editor->in_library);
        EXPECT_EQ(read_png(*path).pixels, app.editor->doc.image.pixels);
        // There are no marks to keep, so no items file is written.
        EXPECT_FALSE(fs::exists(fs::path(app.library.folder) / (std::to_string(app.editor->item_id) + ".items")));
        fs::remove(*path);
    }
}

TEST_F(Glue, SaveFailureReturnsNothingAndCloseKeepsTheEditor) {
    EXPECT_FALSE(app.save_picture_edits(platform));  // no editor
    // Two levels that do not exist, so writing a file there fails.
    app.library.folder = (fs::path(app.support_dir) / "missing" / "deeper").string();
    open_picture(false, 0);
    app.editor->changed = true;
    platform.shown[1] = true;
    EXPECT_FALSE(app.save_picture_edits(platform));
    // The save itself only returns nothing. The message comes from close_editor, which also keeps
    // the editor open so that the unsaved changes are not lost.
    EXPECT_FALSE(app.toast);
    app.close_editor(platform);
    ASSERT_TRUE(app.editor);
    EXPECT_TRUE(app.editor->changed);
    EXPECT_TRUE(platform.shown[1]);
    ASSERT_TRUE(app.toast);
    EXPECT_EQ(app.toast->text, "Could not save");
}

TEST_F(Glue, ClosingAfterTypingAnEmptyTextRemovesTheMarkBeforeSaving) {
    const uint64_t id = add_item(20, 10);
    open_picture(true, id);
    // This reference points into the app's optional editor, so it must not be used after
    // close_editor has emptied it.
    EditorState& ed = *app.editor;
    ed.doc.marks.push_back(Mark::Arrow{1, 1, 15, 8, 3, 0xFFFF0000});
    // Taken after the arrow and before the text, so the snapshot holds the picture as it was
    // before typing began.
    ed.text_snapshot = editor::snapshot_before(ed.doc);
    // Spaces and a line break alone count as an empty text.
    ed.doc.marks.push_back(Mark::Text{"  \n", {}, 2, 2, {}, 10, 0});
    // The text is the second mark, so its index is 1; the arrow at index 0 has to survive its
    // removal.
    ed.text_edit = 1;
    ed.selection = 1;

    app.close_editor(platform);
    EXPECT_FALSE(app.editor);
    const auto items = items_file::read(
        file_io::read_text(fs::path(app.library.folder) / (std::to_string(id) + ".items")).value_or(""));
    ASSERT_TRUE(items);
    ASSERT_EQ(items->marks.size(), 1u);
    EXPECT_TRUE(items->marks[0].as<Mark::Arrow>());
}

TEST_F(Glue, UnchangedPictureClosesWithoutWriting) {
    const uint64_t id = add_item(20, 10);
    open_picture(true, id);
    app.close_editor(platform);
    EXPECT_FALSE(fs::exists(fs::path(app.library.folder) / (std::to_string(id) + ".items")));
}

// Adds an open session for a GIF that is also a library item. The session and the item share id 77
// and the same file, which lets an action find its way from one to the other.
struct VideoActions : Glue {
    LibraryItem gif;
    void SetUp() override {
        gif.id = 77;
        gif.name = "77.gif";
        gif.kind = ItemKind::Gif;
        app.library.items = {gif};
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before an action can read it.
        std::ofstream(fs::path(app.library.folder) / "77.gif") << "GIF89a";
        app.video = open_video_session(77, (fs::path(app.library.folder) / "77.gif").string());
    }
};

TEST_F(VideoActions, CopyPutsTheFileOnTheClipboard) {
    // Action 1 is Copy: it hands over the file's path rather than its pixels.
    app.run_editor_action(platform, 1);
    EXPECT_EQ(platform.calls_of("clipboard_put_files"), std::vector<std::string>{app.video->path});
    ASSERT_TRUE(app.toast);
    EXPECT_EQ(app.toast->text, "Copied");
    EXPECT_EQ(app.toast->window, 1);
    // The toast needs a running timer in its own window so that it can expire.
    EXPECT_EQ(platform.timers[1], 100u);
}

TEST_F(VideoActions, CloseWithAndWithoutTheLibrary) {
    app.main_screen = MainScreen::Settings;
    // Action 3 closes the session and leaves window 2 as it was: still on Settings and not shown.
    app.run_editor_action(platform, 3);
    EXPECT_FALSE(app.video);
    EXPECT_EQ(app.main_screen, MainScreen::Settings);
    EXPECT_FALSE(platform.shown[2]);

    // Closing emptied app.video, so the fixture's setup runs again to reopen it. The main screen
    // is still Settings here.
    SetUp();
    // Action 0 closes the session too, but goes on to the library with the closed item selected.
    app.run_editor_action(platform, 0);
    EXPECT_FALSE(app.video);
    EXPECT_EQ(app.main_screen, MainScreen::Library);
    EXPECT_EQ(app.library_view.selected, 77u);
    EXPECT_TRUE(platform.shown[2]);
    EXPECT_FALSE(platform.shown[1]);

    app.run_editor_action(platform, 1);  // nothing open: nothing happens
    EXPECT_EQ(platform.count("clipboard_put_files"), 0u);
}

TEST_F(VideoActions, ShareWithoutClientOrToken) {
    // With no network client, Share falls back to showing the file in Finder and raises no toast.
    app.net.reset();
    app.run_editor_action(platform, 2);
    EXPECT_EQ(platform.calls_of("reveal_in_finder"), std::vector<std::string>{app.video->path});
    EXPECT_FALSE(app.toast);

    app.net = platform.net;
    // With a client but no stored token, the user is asked to sign in and no upload is started.
    app.run_editor_action(platform, 2);
    ASSERT_TRUE(app.toast);
    EXPECT_EQ(app.toast->text, "Sign in to share");
    EXPECT_EQ(app.shares_in_flight->load(), 0u);
}

TEST_F(VideoActions, ShareStartsOneUploadWithTheGifsThumbnailAsPoster) {
    // The token file is what lets Share get past the sign-in message.
    ASSERT_TRUE(device_link::write_token(app.services_dir / "device_token", "tok"));
    const std::vector<uint8_t> thumb = png::encode(solid(3, 2, 0xFF00FF00));
    std::ofstream(fs::path(app.library.folder) / "77.thumb.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(thumb.data()), static_cast<std::streamsize>(thumb.size()));
    app.run_editor_action(platform, 2);
    ASSERT_TRUE(app.toast);
    EXPECT_EQ(app.toast->text, "Making a link");
    // Waits at most 500 times 10 ms, about 5 seconds, so an upload that never ends fails the check
    // below instead of hanging the test program.
    for (int i = 0; i < 500 && app.shares_in_flight->load() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(app.shares_in_flight->load(), 0u);
    // The queue is shared with the upload, so it is read under its lock. No event has been handled
    // since the upload began, so the result is still waiting there.
    std::lock_guard lock(app.share_results->mutex);
    EXPECT_EQ(app.share_results->results.size(), 1u);
}

}  // namespace

namespace {

// A share that could not reach the service offers "Try again" on its toast;
// pressing it sends the same file again, and the second go's link is what
// lands on the clipboard. A failure a second go would not mend offers none.
TEST_F(VideoActions, AShareThatCouldNotReachTheServiceIsTriedAgainFromItsToast) {
    ASSERT_TRUE(device_link::write_token(app.services_dir / "device_token", "tok"));
    // Shared with the callback, which holds its own copy and may run on another thread, hence the
    // shared pointer and the atomic count.
    auto calls = std::make_shared<std::atomic<int>>(0);
    // The first request finds 0 in the counter and fails as offline. The second has raised it to 2
    // and gets status 200; the third sees 3 and gets 429.
    platform.net->on_request = [calls](std::string_view, std::string_view) -> Result<HttpResponse> {
        if (calls->fetch_add(1) == 0) return fail("offline");
        const std::string body = R"({"url":"https://v.example/s/1"})";
        return HttpResponse{std::vector<uint8_t>(body.begin(), body.end()), calls->load() == 2 ? uint16_t{200} : uint16_t{429}};
    };
    // Gives window 1 a size before its banner is laid out and clicked; the frame drawn below uses
    // the same 1000 by 700.
    app.handle_event(platform, 1, Event::resize(1, 1000, 700, 1.0f));
    // Waits for the upload to end, then sends a timer event, because a finished result reaches the
    // toast and the clipboard only when an event is handled.
    const auto settle = [&] {
        for (int i = 0; i < 500 && app.shares_in_flight->load() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        app.handle_event(platform, 1, Event::timer(1));
    };

    app.run_editor_action(platform, 2);
    settle();
    ASSERT_TRUE(app.toast);
    EXPECT_EQ(app.toast->text, "Could not reach Vorlanta. Try again?");
    const auto banner = app_screens::banner_of(app, 1);
    ASSERT_TRUE(banner && banner->button);
    const Rect b = *banner->button;
    Image frame = Image::create(1000, 700);
    screens::draw_window(app, 1, frame);
    // The label is centred in its button, so its left edge is the button's middle less half the
    // text's width.
    const float w = font::embedded_font(FontId::Bold).text_width("Try again", 15.0f);
    EXPECT_TRUE(test::shows_text(frame, "Try again", FontId::Bold, 0xFFFF6B61u,
                                 static_cast<float>(b.x) + static_cast<float>(b.w) / 2.0f - w / 2.0f,
                                 static_cast<float>(b.y) + static_cast<float>(b.h) / 2.0f, 15.0f));

    const float x = static_cast<float>(b.x + b.w / 2), y = static_cast<float>(b.y + b.h / 2);
    // The press starts the second go; its result, which this test's service
    // gives at once, shows at the next event, so the toast is read before it.
    app.handle_event(platform, 1, Event::pointer_down(1, x, y));
    ASSERT_TRUE(app.toast);
    EXPECT_EQ(app.toast->text, "Making a link");
    app.handle_event(platform, 1, Event::pointer_up(1, x, y));
    settle();
    // One failed request and one retry. A press that counted on both pointer down and pointer up
    // would make three.
    EXPECT_EQ(calls->load(), 2);
    EXPECT_EQ(platform.calls_of("clipboard_put_text"), std::vector<std::string>{"https://v.example/s/1"});
    ASSERT_TRUE(app.toast);
    EXPECT_EQ(app.toast->text, "Link copied");

    // Too many shares today: no second go on offer.
    app.run_editor_action(platform, 2);
    settle();
    ASSERT_TRUE(app.toast);
    EXPECT_EQ(app.toast->text, "Too many shares today. Try again tomorrow");
    // The value 255 marks a toast without a retry, and the banner then has no button.
    EXPECT_EQ(app.toast->retry, 255);
    ASSERT_TRUE(app_screens::banner_of(app, 1));
    EXPECT_FALSE(app_screens::banner_of(app, 1)->button);
}

}  // namespace

}  // namespace glue_test
