// Journeys through window 1 with a video open: split, join, frame pictures,
// copy after a save, closing with unsaved edits, drops, playback and the job
// timer; over movies held by the movie fake.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/app/app.hpp"
#include "core/app/app_clips.hpp"
#include "core/app/app_shots.hpp"
#include "core/app/app_video.hpp"
#include "core/codec/png.hpp"
#include "core/library/lib_files.hpp"
#include "tests/support/app_fixture.hpp"
#include "tests/support/movie_fake.hpp"
#include "tests/support/test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using Movie = test::MovieFake::Movie;

// Fixture for window 1: tests send events through the app, then check the app state, the library
// on disk and what the movie fake holds. Members are built in the order they are listed, so
// platform must stay above app, which is created from it.
struct VideoWindow : ::testing::Test {
    test::MovieFake platform;
    App app = test::new_app(platform);
    test::TempDir outside;
    // Each read of the wall clock returns this value and moves it on by 1 ms, so no two reads give
    // the same time and runs are repeatable.
    int64_t clock = 1'700'000'000'000;

    VideoWindow() {
        app.wall_clock_ms = [this] { return clock++; };
        app.windows[1] = {1200, 840, 1.0f};
    }
    // Gives the fake a movie at a source path outside the library, adds that path as a recording,
    // then writes the thumbnail with the duration the fake reports for the library's own path. The
    // duration is known only once the item has a path, hence the order.
    uint64_t add_movie(const Movie& m, uint64_t id, const std::string& name = "clip.mp4") {
        const std::string source = (outside.path() / name).string();
        platform.put_movie(source, m);
        const auto added =
            library::add_recording(app.library, source, png::encode(Image::create(1, 1)), m.width, m.height, id);
        EXPECT_TRUE(added.has_value());
        const auto path = library::item_path(app.library, *added);
        (void)library::write_thumbnail(app.library, *added, png::encode(Image::create(1, 1)), m.width, m.height,
                                       *platform.video_duration_ms(*path));
        return *added;
    }
    std::string path_of(uint64_t id) { return *library::item_path(app.library, id); }
    void send(const Event& e) { app.handle_event(platform, 1, e); }
    // Jobs advance on timer events, so this sends them by hand until the job is gone. The limit of
    // 1000 turns a job that never ends into a test failure instead of a hang.
    void run_jobs() {
        for (int guard = 0; app.clip_job && guard < 1000; ++guard) send(Event::timer(1));
        ASSERT_FALSE(app.clip_job);
    }
    // Working files carry .edit or .new in their names. A finished or failed job must leave none
    // of them in the library folder, so tests expect this list to be empty.
    std::vector<std::string> leftovers() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(app.library.folder)) {
            const std::string n = e.path().filename().string();
            if (n.find(".edit") != std::string::npos || n.find(".new") != std::string::npos) names.push_back(n);
        }
        return names;
    }
    // Pixels are 0xAARRGGBB. Frames of a moving movie carry their own index in red, so this value
    // tells which source frame ended up at a given place: 50 means the frame from 5000 ms at 10
    // frames a second.
    uint32_t red_of(const Image& image) { return image.pixels[0] >> 16 & 0xFF; }
};

TEST_F(VideoWindow, SplitKeepsBothHalves) {
    const uint64_t id = add_movie(test::MovieFake::moving(32, 24, 10, 100), 1000);  // 10 s
    ASSERT_TRUE(app_video::open_video(app, platform, id));
    // 300 ms is too close to the start of the clip, so the split is refused with a toast and no
    // job begins.
    app.video->playhead_ms = 300;
    video_clips::run_action(app, platform, video_action::split);
    EXPECT_EQ(app.toast->text, "Move the line to the middle");
    EXPECT_FALSE(app.clip_job);

    app.video->playhead_ms = 5000;
    video_clips::run_action(app, platform, video_action::split);
    ASSERT_TRUE(app.clip_job);
    // While a job runs, window 1 ticks every 16 ms; the timer is shared with the toast and
    // playback, which use other intervals.
    EXPECT_EQ(platform.timers[1], 16u);
    run_jobs();
    EXPECT_EQ(app.toast->text, "Split in two");
    ASSERT_EQ(app.library.items.size(), 2u);
    // The newest item comes first in the library, so the tail is at index 0 while the head stays
    // under the old id.
    const uint64_t second = app.library.items[0].id;
    const auto tail = platform.movie_at(path_of(second));
    ASSERT_TRUE(tail);
    // 100 frames split at 5000 ms give 0 to 49 and 50 to 99. The tail's times are shifted to start
    // at 0, but its pictures still show 50 onwards.
    ASSERT_EQ(tail->frames.size(), 50u);
    EXPECT_EQ(tail->frames[0].t_ms, 0u);
    EXPECT_EQ(red_of(tail->frames[0].image), 50u);
    const auto head = platform.movie_at(path_of(id));
    ASSERT_EQ(head->frames.size(), 50u);
    EXPECT_EQ(red_of(head->frames.back().image), 49u);
    // The editor stays on the first half and is reloaded from it: no pending changes and a
    // duration of 5000 ms instead of 10000.
    EXPECT_EQ(app.video->item_id, id);
    EXPECT_FALSE(app.video->has_changes());
    EXPECT_EQ(app.video->edit.duration_ms, 5000u);
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(platform.timers[1], 100u);  // the toast
}

TEST_F(VideoWindow, JoinThroughThePickerPutsTheOlderClipFirst) {
    video_clips::run_action(app, platform, video_action::join);  // nothing open: nothing
    const uint64_t older = add_movie(test::MovieFake::moving(32, 24, 10, 10), 1000, "a.mp4");
    const uint64_t open = add_movie(test::MovieFake::moving(32, 24, 10, 20), 2000, "b.mp4");
    ASSERT_TRUE(app_video::open_video(app, platform, open));
    send(Event::key_press(1, Key::character('z'), true, {}));  // nothing to undo
    video_clips::run_action(app, platform, video_action::join);
    ASSERT_TRUE(app.join_picker);
    // The open clip is not offered as its own partner, which leaves one candidate.
    EXPECT_EQ(app.join_picker->candidates, (std::vector<video_clips::JoinCandidate>{{older, 1000}}));
    // Keys go to the picker, not to the view.
    send(Event::key_press(1, Key::named(KeyKind::Space)));
    EXPECT_FALSE(app.video->playing);
    // Return takes the candidate, closes the picker and starts the join job.
    send(Event::key_press(1, Key::named(KeyKind::Return)));
    EXPECT_FALSE(app.join_picker);
    ASSERT_TRUE(app.clip_job);
    run_jobs();
    EXPECT_EQ(app.toast->text, "Joined");
    // The join is a new item: both sources stay, so two become three, and the editor and the
    // library selection move to the new one.
    ASSERT_EQ(app.library.items.size(), 3u);
    const uint64_t joined = app.library.items[0].id;
    EXPECT_EQ(app.video->item_id, joined);
    EXPECT_EQ(app.library_view.selected, joined);
    const auto movie = platform.movie_at(path_of(joined));
    // 10 frames of the older clip and 20 of the open one. The open clip's times move on by the
    // older clip's 1000 ms, so its last frame goes from 1900 to 2900.
    ASSERT_EQ(movie->frames.size(), 30u);
    EXPECT_EQ(red_of(movie->frames[9].image), 9u);
    EXPECT_EQ(red_of(movie->frames[10].image), 0u);  // the open clip's first frame
    EXPECT_EQ(movie->frames[10].t_ms, 1000u);
    EXPECT_EQ(movie->frames[29].t_ms, 2900u);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(VideoWindow, JoinOfAnotherSizeIsLetterboxed) {
    const uint64_t open = add_movie(test::MovieFake::moving(64, 36, 10, 5), 2000, "b.mp4");
    ASSERT_TRUE(app_video::open_video(app, platform, open));
    const std::string other = (outside.path() / "square.mp4").string();
    platform.put_movie(other, test::MovieFake::moving(32, 32, 10, 5));
    // With a movie among the dropped files the drop becomes a join, even when a picture is listed
    // before it.
    send(Event::drop(1, {(outside.path() / "pic.PNG").string(), other}));
    run_jobs();
    const auto movie = platform.movie_at(path_of(app.video->item_id));
    ASSERT_EQ(movie->frames.size(), 10u);
    // The open clip sets the output size of 64 x 36. The 32 x 32 clip is scaled to 36 x 36, which
    // leaves (64 - 36) / 2 = 14 black columns on each side. Frame 5 is the first one of the second
    // clip.
    const Image& f = movie->frames[5].image;
    ASSERT_EQ(f.width, 64u);
    EXPECT_EQ(f.pixels[10], 0xFF000000u);  // black beside
    EXPECT_EQ(f.pixels[14], 0xFF000000u | (0u << 16));
    EXPECT_NE(f.pixels[14], 0u);
    EXPECT_TRUE(app.video->edit.overlays.empty());  // the picture beside the movie is not added
}

TEST_F(VideoWindow, AJoinThatCannotReadItsSecondClipAddsNothing) {
    const uint64_t open = add_movie(test::MovieFake::moving(32, 24, 10, 5), 2000, "b.mp4");
    ASSERT_TRUE(app_video::open_video(app, platform, open));
    // A real file that the fake was never given as a movie, so reading it fails and the join has
    // to undo its own traces: no new item, no save still counted, no working files.
    std::ofstream(outside.path() / "broken.mp4") << "not a movie";
    video_clips::join_with(app, platform, (outside.path() / "broken.mp4").string(), false);
    run_jobs();
    EXPECT_EQ(app.toast->text, "Could not save");
    EXPECT_EQ(app.library.items.size(), 1u);
    EXPECT_EQ(app.video->saving, 0u);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(VideoWindow, GifsCannotBeSplitOrJoinedAndLoneVideosNotJoined) {
    const uint64_t open = add_movie(test::MovieFake::moving(32, 24, 10, 20), 2000, "b.mp4");
    ASSERT_TRUE(app_video::open_video(app, platform, open));
    app.video->playhead_ms = 1000;
    video_clips::run_action(app, platform, video_action::join);
    EXPECT_EQ(app.toast->text, "Record one more video first");
    // The check goes by the ending of the open path, so changing it in memory is enough; no GIF
    // file is needed.
    app.video->path += ".gif";
    for (const uint32_t code : {video_action::join, video_action::split}) {
        // Cleared so that the second action has to raise its own toast and can't pass on the first
        // one's.
        app.toast.reset();
        video_clips::run_action(app, platform, code);
        EXPECT_EQ(app.toast->text, "Not for GIFs");
    }
}

TEST_F(VideoWindow, PhotoKeepsTheFrameWithTheEdits) {
    const uint64_t open = add_movie(test::MovieFake::moving(32, 24, 10, 80), 2000);
    ASSERT_TRUE(app_video::open_video(app, platform, open));
    ASSERT_TRUE(VideoEdit::cut_range(app.video->edit, 0, 1000));
    // The playhead counts in source time: the picture is source frame 60. The title counts in
    // edited time, 6000 less the 1000 cut away, hence 0:05.
    app.video->playhead_ms = 6000;
    video_clips::run_action(app, platform, video_action::photo);
    EXPECT_EQ(app.toast->text, "Photo saved");
    ASSERT_EQ(app.library.items.size(), 2u);
    EXPECT_EQ(app.library.items[0].kind, ItemKind::Image);
    EXPECT_EQ(app.library.items[0].title, "Frame at 0:05");
    const auto png = png::decode(test::read_file(path_of(app.library.items[0].id)));
    ASSERT_TRUE(png);
    EXPECT_EQ(red_of(*png), 60u);
}

TEST_F(VideoWindow, CopySavesFirstOnlyWhenThereIsSomethingToSave) {
    const uint64_t open = add_movie(test::MovieFake::moving(32, 24, 10, 20), 2000);
    ASSERT_TRUE(app_video::open_video(app, platform, open));
    // Without edits the file's path reaches the clipboard within this one event, with no job to
    // run.
    send(Event::key_press(1, Key::character('c'), true, {.command = 1}));
    EXPECT_EQ(platform.clipboard, ClipboardData{std::vector<std::string>{path_of(open)}});
    EXPECT_EQ(app.toast->text, "Copied");

    // Emptied so that the failed save below can be shown to copy nothing.
    platform.clipboard.reset();
    app.video->edit.trim_end = 1000;
    platform.refuse_finish = true;
    send(Event::key_press(1, Key::character('c'), true, {.command = 1}));
    run_jobs();
    EXPECT_FALSE(platform.clipboard);
    EXPECT_EQ(app.toast->text, "Could not save");

    platform.refuse_finish = false;
    // The trim outlived the failed save, so the same key tries again. The copy follows the save,
    // which keeps the 10 frames before 1000 ms.
    send(Event::key_press(1, Key::character('c'), true, {.command = 1}));
    run_jobs();
    EXPECT_TRUE(platform.clipboard);
    EXPECT_EQ(platform.movie_at(path_of(open))->frames.size(), 10u);
}

TEST_F(VideoWindow, ClosingSavesFirstAndAFailedSaveKeepsTheWindow) {
    const uint64_t open = add_movie(test::MovieFake::moving(32, 24, 10, 20), 2000);
    ASSERT_TRUE(app_video::open_video(app, platform, open));
    app.video->edit.trim_start = 500;
    // Refusing the writer makes the save fail within the close request itself, so no job has to
    // run before the checks. The window and the trim must both survive.
    platform.refuse_writer = true;
    send(Event::close_request(1));
    ASSERT_TRUE(app.video);
    EXPECT_EQ(app.toast->text, "Could not save");
    EXPECT_EQ(app.video->edit.trim_start, 500u);

    platform.refuse_writer = false;
    send(Event::close_request(1));
    ASSERT_TRUE(app.clip_job);
    send(Event::close_request(1));  // the running job keeps the window
    EXPECT_TRUE(app.video);
    run_jobs();
    // The close asked for earlier is carried out once the job ends. The trim of 500 ms drops 5 of
    // the 20 frames.
    EXPECT_FALSE(app.video);
    EXPECT_FALSE(platform.shown[1]);
    EXPECT_EQ(platform.movie_at(path_of(open))->frames.size(), 15u);
}

TEST_F(VideoWindow, DroppedPicturesBecomeOverlays) {
    const uint64_t open = add_movie(test::MovieFake::moving(60, 30, 10, 20), 2000);
    ASSERT_TRUE(app_video::open_video(app, platform, open));
    Image pic = Image::create(4, 2);
    std::fill(pic.pixels.begin(), pic.pixels.end(), 0xFF0000FFu);
    const auto bytes = png::encode(pic);
    std::ofstream(outside.path() / "a.png", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                    static_cast<std::streamsize>(bytes.size()));
    std::ofstream(outside.path() / "b.txt") << "words";
    send(Event::drop(1, {(outside.path() / "a.png").string(), (outside.path() / "b.txt").string(),
                         (outside.path() / "a.png").string()}));
    // The text file is skipped, and the same picture dropped twice gives two overlays, each with
    // its own undo step.
    ASSERT_EQ(app.video->edit.overlays.size(), 2u);
    // The 4 x 2 picture becomes 20 x 10, a third of the 60 wide frame with its shape kept, and is
    // centred: (60 - 20) / 2 = 20 and (30 - 10) / 2 = 10.
    EXPECT_EQ(app.video->edit.overlays[0].rect, (Rect{20, 10, 20, 10}));
    EXPECT_EQ(app.video->undo.size(), 2u);
}

TEST_F(VideoWindow, PlaybackStepsOverCutsAndStopsAtTheEnd) {
    const uint64_t open = add_movie(test::MovieFake::moving(8, 8, 10, 20), 2000);  // 2 s
    ASSERT_TRUE(app_video::open_video(app, platform, open));
    ASSERT_TRUE(VideoEdit::cut_range(app.video->edit, 150, 700));
    send(Event::key_press(1, Key::named(KeyKind::Space)));
    ASSERT_TRUE(app.video->playing);
    // One tick per frame: 100 ms at 10 frames a second.
    EXPECT_EQ(platform.timers[1], 100u);
    send(Event::timer(1));
    EXPECT_EQ(app.video->playhead_ms, 100u);
    send(Event::timer(1));
    // The next step would be 200, inside the cut from 150 to 700, so the playhead lands on the
    // cut's end.
    EXPECT_EQ(app.video->playhead_ms, 700u);
    EXPECT_EQ(red_of(*app.video->picture), 7u);
    // Twelve ticks lead from 700 to 1900, the time of the last frame; the spare ones show that
    // playback stays stopped there and the timer is off.
    for (int i = 0; i < 20; ++i) send(Event::timer(1));
    EXPECT_FALSE(app.video->playing);
    EXPECT_EQ(app.video->playhead_ms, 1900u);
    EXPECT_EQ(platform.timers[1], 0u);
}

TEST_F(VideoWindow, AKeptRecordingOpensInTheEditor) {
    const std::string file = (outside.path() / "rec.mp4").string();
    platform.put_movie(file, test::MovieFake::moving(40, 30, 10, 30));
    app.recording = true;
    // Keeping the recording opens it in window 1 by itself, with no separate open call and no
    // toast.
    app_shots::keep_recording(app, platform, file, Image::create(40, 30));
    ASSERT_TRUE(app.video);
    EXPECT_EQ(app.video->edit.duration_ms, 3000u);
    EXPECT_TRUE(platform.shown[1]);
    EXPECT_FALSE(app.toast);
}

}  // namespace
