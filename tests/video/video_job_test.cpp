// Opening a library video in the editor and saving its edits through the
// clip job, over movies held by the movie fake.
#include "core/app/app_video.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/app/app.hpp"
#include "core/app/app_shots.hpp"
#include "core/codec/gif_read.hpp"
#include "core/codec/gif_write.hpp"
#include "core/codec/png.hpp"
#include "core/library/lib_files.hpp"
#include "tests/support/app_fixture.hpp"
#include "tests/support/movie_fake.hpp"
#include "tests/support/test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using Movie = test::MovieFake::Movie;

// Each test gets its own fake platform, an app made from it, and a folder outside the library for
// source files. A test adds a recording, opens it, changes app.video->edit and calls save_edits,
// which leaves a job in app.clip_job for run_job to step to its end. The platform must stay
// declared before app, since members are initialised in declaration order and app is built from
// it.
struct VideoJobs : ::testing::Test {
    test::MovieFake platform;
    App app = test::new_app(platform);
    test::TempDir outside;
    uint64_t next_id = 1000;

    // The movie goes into the fake under its source path before the library is asked to add it.
    // The check is an EXPECT because a gtest ASSERT returns without a value and so cannot stand in
    // a function that returns an id.
    uint64_t add_movie(const Movie& m, const std::string& name = "clip.mp4") {
        const std::string source = (outside.path() / name).string();
        platform.put_movie(source, m);
        const auto id = library::add_recording(app.library, source, png::encode(Image::create(1, 1)), m.width,
                                               m.height, next_id++);
        EXPECT_TRUE(id.has_value());
        return *id;
    }
    // Unlike a movie, a GIF is written to disk as a real file. Frames must not be empty, as the
    // first one gives the size for the whole file, and delay counts hundredths of a second, so 10
    // means 100 ms.
    uint64_t add_gif(const std::vector<Image>& frames, uint16_t delay) {
        const std::string source = (outside.path() / "anim.gif").string();
        auto writer = gif::GifWriter::create(gif::File(std::fopen(source.c_str(), "wb")), frames[0].width,
                                             frames[0].height);
        EXPECT_TRUE(writer.has_value());
        for (const Image& f : frames) EXPECT_TRUE(writer->write_frame(f, delay).has_value());
        EXPECT_TRUE(writer->finish().has_value());
        // The writer is finished and closed before the library is given the path, so no bytes of
        // the file are still held in a buffer.
        writer->close();
        const auto id = library::add_recording(app.library, source, png::encode(Image::create(1, 1)),
                                               frames[0].width, frames[0].height, next_id++);
        EXPECT_TRUE(id.has_value());
        return *id;
    }
    // The id must belong to an item in the library, because the result is dereferenced unchecked.
    std::string path_of(uint64_t id) { return *library::item_path(app.library, id); }
    // Returns a reference into the library's own list, so it sees what a save changed but does not
    // outlive a change to the list's length. The id must exist.
    const LibraryItem& item(uint64_t id) {
        return *std::find_if(app.library.items.begin(), app.library.items.end(),
                             [&](const LibraryItem& i) { return i.id == id; });
    }
    // Steps the job until the app drops it. The limit of 1000 steps turns a job that never ends
    // into a failure instead of a hang. The ASSERT leaves only this helper, so the calling test
    // goes on after it fails.
    void run_job() {
        for (int guard = 0; app.clip_job && guard < 1000; ++guard) (void)app_video::step_job(app, platform);
        ASSERT_FALSE(app.clip_job);
    }
    // Lists the working files a save has left in the library folder, known by ".edit" or ".new" in
    // their names. A save writes to a name such as "<id>.edit.mp4" first, so an empty list shows
    // that it tidied up, whether it succeeded or failed.
    std::vector<std::string> leftovers() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(app.library.folder)) {
            const std::string n = e.path().filename().string();
            if (n.find(".edit") != std::string::npos || n.find(".new") != std::string::npos) names.push_back(n);
        }
        return names;
    }
};

TEST_F(VideoJobs, OpensAMovieAtItsFirstPicture) {
    app.video_size = VideoSize::P720;
    const uint64_t id = add_movie(Movie(test::MovieFake::moving(64, 48, 30, 60)));
    ASSERT_TRUE(app_video::open_video(app, platform, id));
    ASSERT_TRUE(app.video);
    const VideoSession& v = *app.video;
    EXPECT_EQ(v.path, path_of(id));
    EXPECT_EQ(v.item_id, id);
    EXPECT_EQ(v.edit.width, 64u);
    EXPECT_EQ(v.edit.height, 48u);
    // The last of the 60 frames starts at 59 * 1000 / 30 = 1966 ms and lasts 33 ms, which gives
    // 1999 ms, not a round 2000.
    EXPECT_EQ(v.edit.duration_ms, 59u * 1000 / 30 + 33);
    EXPECT_EQ(v.edit.trim_end, v.edit.duration_ms);
    // The smallest crop is not reduced to fit the picture: here it is larger than the 64 by 48
    // frame itself.
    EXPECT_EQ(v.edit.min_crop, (FrameSize{96, 64}));
    // The height choice is taken from the app's P720 setting. As the user did not pick it in this
    // session, it does not count as a change below.
    EXPECT_EQ(v.out_height, 2u);
    ASSERT_TRUE(v.picture);
    EXPECT_EQ(v.picture->pixels[0] >> 16 & 0xFF, 0u);  // frame 0
    EXPECT_FALSE(v.has_changes());
    EXPECT_TRUE(platform.shown[1]);
}

// Each refusal must leave app.video unset, which the last line checks once for the whole run: an
// unknown id, a picture, a file that is gone, a movie without frames and a damaged GIF.
TEST_F(VideoJobs, RefusesWhatItCannotOpen) {
    EXPECT_FALSE(app_video::open_video(app, platform, 424242));  // no such item
    const auto picture = library::add_picture(app.library, png::encode(Image::create(4, 4)), 4, 4, "", 77);
    ASSERT_TRUE(picture);
    EXPECT_FALSE(app_video::open_video(app, platform, *picture));
    const uint64_t gone = add_movie(test::MovieFake::moving(8, 8, 30, 3), "gone.mp4");
    // The item stays in the library while its file is gone, so it is the missing file that has to
    // be noticed.
    fs::remove(path_of(gone));
    EXPECT_FALSE(app_video::open_video(app, platform, gone));
    const uint64_t empty = add_movie(Movie{8, 8, 30, {}}, "empty.mp4");  // no length
    EXPECT_FALSE(app_video::open_video(app, platform, empty));
    // The stream is a temporary, so it is closed at the end of this statement and the text is on
    // disk before the library is given the path. The text begins like a GIF, so a check of the
    // first bytes alone would let it through.
    std::ofstream(outside.path() / "bad.gif") << "GIF89a but not really";
    const auto bad_gif = library::add_recording(app.library, (outside.path() / "bad.gif").string(),
                                                png::encode(Image::create(1, 1)), 8, 8, 99);
    ASSERT_TRUE(bad_gif);
    EXPECT_FALSE(app_video::open_video(app, platform, *bad_gif));
    EXPECT_FALSE(app.video);
}

TEST_F(VideoJobs, OutputSizeFollowsTheChosenHeight) {
    struct Case {
        uint32_t w, h;
        std::optional<Rect> crop;
        uint8_t choice;
        FrameSize out;
    };
    // Choice 0 keeps the size, while 1, 2 and 3 limit the shorter side to 1080, 720 and 480, so
    // portrait video is limited by its width. Nothing is enlarged, and both sides come out even:
    // 1921x1081 becomes 1920x1080, and 1080x1920 at choice 3 gives 1920 * 480 / 1080 = 853.3,
    // which becomes 854. With a crop, the crop's size is what gets scaled.
    const Case cases[] = {
        {1920, 1080, {}, 0, {1920, 1080}},          {1920, 1080, {}, 2, {1280, 720}},
        {1280, 720, {}, 2, {1280, 720}},            {1921, 1081, {}, 0, {1920, 1080}},
        {1920, 1080, Rect{0, 0, 1000, 562}, 3, {854, 480}}, {1080, 1920, {}, 1, {1080, 1920}},
        {1080, 1920, {}, 3, {480, 854}},
    };
    for (const Case& c : cases) {
        VideoEdit e = VideoEdit::create(c.w, c.h, 1000, false);
        e.crop = c.crop;
        EXPECT_EQ(video_session::output_size(e, c.choice), c.out) << c.w << "x" << c.h << " " << int{c.choice};
    }
}

// A height choice counts only when the user made it and it would shrink the picture, whereas a
// trim or a mark counts at once.
TEST_F(VideoJobs, ChangesCountOnlyWhatWouldAlterTheFile) {
    VideoSession s;
    s.edit = VideoEdit::create(1920, 1080, 5000, false);
    EXPECT_FALSE(s.has_changes());
    s.out_height = 2;
    EXPECT_FALSE(s.has_changes());  // not chosen since the last save
    s.size_chosen = true;
    EXPECT_TRUE(s.has_changes());
    // Choice 2 and size_chosen are still set from above. Only the source size differs, and at 1280
    // by 720 the output would be the same size.
    s.edit = VideoEdit::create(1280, 720, 5000, false);
    EXPECT_FALSE(s.has_changes());  // already that small
    s.edit.trim_end = 4999;
    EXPECT_TRUE(s.has_changes());
    // The trim is put back to the full length so that the mark alone has to account for the
    // change.
    s.edit.trim_end = 5000;
    s.edit.marks.push_back({});
    EXPECT_TRUE(s.has_changes());
}

TEST_F(VideoJobs, SaveWritesTheKeptFramesAtTheirOutputTimes) {
    const Movie source = test::MovieFake::moving(240, 160, 10, 30);  // 3 s, a frame every 100 ms
    const uint64_t id = add_movie(source);
    ASSERT_TRUE(app_video::open_video(app, platform, id));
    VideoSession& v = *app.video;
    // The undo step is taken so that the test can see the save empty the undo list.
    v.push_undo();
    ASSERT_TRUE(VideoEdit::cut_range(v.edit, 1000, 1500));
    v.edit.trim_start = 200;
    VideoEdit::set_crop(v.edit, Rect{10, 20, 120, 100});
    ASSERT_TRUE(VideoEdit::add_blur_box(v.edit, {30, 30, 40, 40}));
    // A copy is needed because a finished save resets the session's edit to describe the new file,
    // while the expected frames must be rendered with the edit as it was saved.
    const VideoEdit edit = v.edit;

    ASSERT_TRUE(app_video::save_edits(app, platform, after_action::nothing));
    EXPECT_EQ(v.saving, 1u);
    // The writer is opened within save_edits, before the first step. It gets a working name in the
    // library folder, the crop's 120 by 100 as its size, and the source's rate of 10 frames a
    // second.
    EXPECT_EQ(platform.calls_of("video_writer_open"),
              std::vector<std::string>{fmt::format("{}/{}.edit.mp4 120 100 10", app.library.folder, id)});
    EXPECT_EQ(app_video::step_job(app, platform), "write frames");
    run_job();

    const auto written = platform.movie_at(path_of(id));
    ASSERT_TRUE(written);
    // 200..1000 and 1500..3000: 8 + 15 frames.
    ASSERT_EQ(written->frames.size(), 23u);
    for (const VideoFrame& f : written->frames) {
        // Maps an output time back to its source time. The first 800 ms come from 200 onwards, and
        // later ones also skip the 500 ms cut: output 700 is source 900, output 800 is source
        // 1500, and the last frame at 2200 is source 2900, frame 29.
        const uint32_t src = f.t_ms < 800 ? f.t_ms + 200 : f.t_ms + 700;
        const Image expected = VideoEdit::render_frame(edit, source.frames[src / 100].image, src);
        ASSERT_EQ(f.image, expected) << f.t_ms;
    }
    // After the save the session describes the new file: 800 + 1500 = 2300 ms long and as wide as
    // the crop, with no pending edits and no undo steps. The library item must carry the same
    // numbers.
    EXPECT_EQ(v.saving, 0u);
    EXPECT_FALSE(v.has_changes());
    EXPECT_TRUE(v.undo.empty());
    EXPECT_EQ(v.edit.duration_ms, 2300u);
    EXPECT_EQ(v.edit.width, 120u);
    EXPECT_EQ(item(id).width, 120u);
    EXPECT_EQ(item(id).duration_ms, 2300u);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(VideoJobs, ReducesToTheChosenSize) {
    const uint64_t id = add_movie(test::MovieFake::moving(200, 100, 10, 8));
    ASSERT_TRUE(app_video::open_video(app, platform, id));
    app.video->out_height = 3;  // 480 is above 100: nothing to do
    app.video->size_chosen = true;
    EXPECT_FALSE(app.video->has_changes());
    VideoEdit::set_crop(app.video->edit, Rect{0, 0, 200, 100});
    ASSERT_TRUE(app_video::save_edits(app, platform, after_action::nothing));
    // A chosen height of 480 must not enlarge a picture 100 high, so the save runs without a
    // resize and keeps the 8 frames.
    EXPECT_FALSE(app.clip_job->resize);
    run_job();
    EXPECT_EQ(platform.movie_at(path_of(id))->frames.size(), 8u);
}

// A save can fail at three points: opening the writer, writing a frame and finishing the file. The
// first is known at once, so save_edits returns false and leaves no job. The other two show up
// only while the job runs, after save_edits has returned true.
TEST_F(VideoJobs, AFailedWriteLeavesTheItemAsItWas) {
    const Movie source = test::MovieFake::moving(64, 64, 10, 10);
    const uint64_t id = add_movie(source);
    ASSERT_TRUE(app_video::open_video(app, platform, id));
    VideoEdit::set_crop(app.video->edit, Rect{0, 0, 32, 32});
    // Kept to show that a failed save leaves the pending edits as they were, so the user can try
    // again.
    const VideoEdit edit = app.video->edit;

    platform.refuse_writer = true;
    EXPECT_FALSE(app_video::save_edits(app, platform, after_action::nothing));
    EXPECT_EQ(app.toast->text, "Could not save");
    EXPECT_FALSE(app.clip_job);

    // Stage 0 refuses a frame part of the way through, and stage 1 accepts the frames but refuses
    // the finish. The same open session serves both, which works only if the first failure left it
    // fit to save again.
    for (int stage = 0; stage < 2; ++stage) {
        platform.refuse_writer = false;
        platform.refuse_frame = stage == 0 ? std::optional<size_t>{3} : std::nullopt;
        platform.refuse_finish = stage == 1;
        // Cleared so that the message checked below comes from this stage and not from the failure
        // before it.
        app.toast.reset();
        ASSERT_TRUE(app_video::save_edits(app, platform, after_action::close));
        run_job();
        EXPECT_EQ(app.toast->text, "Could not save");
        EXPECT_EQ(platform.movie_at(path_of(id))->frames.size(), source.frames.size());
        EXPECT_EQ(platform.movie_at(path_of(id))->width, 64u);
        ASSERT_TRUE(app.video);  // the close did not run
        EXPECT_EQ(app.video->edit, edit);
        EXPECT_EQ(app.video->saving, 0u);
        EXPECT_TRUE(leftovers().empty());
    }
}

// A movie whose frames cannot be read is cut in place when the edit is a
// trim and no more; any other edit, or a cut that fails, stays with its undo
// steps and the window, and the user is told.
TEST_F(VideoJobs, AnUnreadableMovieIsTrimmedOnlyWhenTheTrimIsTheWholeEdit) {
    struct Case {
        const char* what;
        bool inner_cut;
        bool trim_fails;
        bool trimmed;
    };
    const Case cases[] = {
        {"trim and outer cut", false, false, true},
        {"the cut fails", false, true, false},
        {"a cut inside the kept time", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t id = add_movie(test::MovieFake::moving(64, 64, 10, 30));
        ASSERT_TRUE(app_video::open_video(app, platform, id));
        app.toast.reset();
        // The record of calls is cleared so that the check on trim_video sees this round alone.
        platform.clear();
        VideoSession& v = *app.video;
        v.push_undo();
        v.edit.trim_start = 500;
        ASSERT_TRUE(VideoEdit::cut_range(v.edit, 2500, 2900));  // past the trim's end: an outer cut
        // The trim's end moves into the cut 2500 to 2900, so nothing after 2500 is kept. The edit
        // is then the single span 500 to 2500, which one trim can produce: 2000 ms, or 20 of the
        // 30 frames.
        v.edit.trim_end = 2600;
        if (c.inner_cut) {
            // This cut splits the kept time in two, which a single start and end cannot express,
            // so no trim can stand in for the edit.
            ASSERT_TRUE(VideoEdit::cut_range(v.edit, 1200, 1300));
        }
        const VideoEdit edit = v.edit;
        // The reader is refused only after open_video, which has to succeed first. What fails is
        // the reading done for the save.
        platform.refuse_reader = true;
        platform.refuse_trim = c.trim_fails;

        // Closing saves the pending edits and runs the work to its end within this call, so the
        // result can be checked without run_job.
        app.close_editor(platform);
        platform.refuse_reader = false;
        const auto frames = platform.movie_at(path_of(id))->frames;
        if (c.trimmed) {
            EXPECT_EQ(platform.calls_of("trim_video"), std::vector<std::string>{fmt::format("{} 500 2500", path_of(id))});
            EXPECT_FALSE(app.video);  // closed once saved
            EXPECT_FALSE(platform.shown[1]);
            EXPECT_EQ(frames.size(), 20u);
            EXPECT_FALSE(app.toast);
        } else {
            ASSERT_TRUE(app.video);
            EXPECT_EQ(app.video->edit, edit);
            EXPECT_EQ(app.video->undo.size(), 1u);
            EXPECT_EQ(frames.size(), 30u);  // the file as it was
            ASSERT_TRUE(app.toast);
            EXPECT_EQ(app.toast->text, "Could not save");
            // The failed save kept the session open with its edits, so it is dropped by hand
            // before the next round opens another video.
            app.video.reset();
        }
        EXPECT_FALSE(app.clip_job);
        EXPECT_TRUE(leftovers().empty());
    }
}

// An item whose name leads out of the library folder (an index written
// elsewhere) cannot have a save replace a file outside it.
TEST_F(VideoJobs, ASaveNeverReplacesAFileOutsideTheLibrary) {
    const Movie source = test::MovieFake::moving(64, 64, 10, 10);
    const fs::path victim = fs::path(app.library.folder).parent_path() / "victim.mp4";
    platform.put_movie(victim.string(), source);
    const uint64_t id = add_movie(source);
    // The name is changed after the item was added, in the library's list itself, as a loaded
    // index could have it. From the library folder, "../victim.mp4" leads to the file placed in
    // its parent.
    for (LibraryItem& i : app.library.items)
        if (i.id == id) i.name = "../victim.mp4";
    ASSERT_TRUE(app_video::open_video(app, platform, id));
    VideoEdit::set_crop(app.video->edit, Rect{0, 0, 32, 32});
    // The save may be refused at once or fail in its job. Either is accepted, as long as the user
    // is told and the outside file keeps its width of 64.
    if (app_video::save_edits(app, platform, after_action::nothing)) run_job();
    EXPECT_EQ(app.toast->text, "Could not save");
    ASSERT_TRUE(platform.movie_at(victim.string()));
    EXPECT_EQ(platform.movie_at(victim.string())->width, 64u);
}

TEST_F(VideoJobs, IdenticalGifFramesBecomeOneLongFrame) {
    Image frame = Image::create(12, 10);
    std::fill(frame.pixels.begin(), frame.pixels.end(), 0xFF2080C0u);
    // 200 frames of one hundredth of a second each make 2000 ms. Joined into one frame, they need
    // a delay of 200.
    const uint64_t id = add_gif(std::vector<Image>(200, frame), 1);
    ASSERT_TRUE(app_video::open_video(app, platform, id));
    EXPECT_EQ(app.video->edit.duration_ms, 2000u);
    EXPECT_EQ(app.video->edit.min_crop, (FrameSize{16, 16}));
    // The save starts although nothing was edited.
    ASSERT_TRUE(app_video::save_edits(app, platform, after_action::nothing));
    run_job();
    auto reader = gif_read::GifReader::open(test::read_file(path_of(id)));
    ASSERT_TRUE(reader);
    const auto first = reader->next_frame();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->delay, 200u);
    EXPECT_EQ(first->image.pixels[0], 0xFF2080C0u);
    EXPECT_FALSE(reader->next_frame());
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(VideoJobs, GifCutDropsTheTimeOfWhatItCovers) {
    std::vector<Image> frames;
    for (uint32_t i = 0; i < 10; ++i) {
        Image f = Image::create(8, 8);
        // The red value is 20 times the frame number, so a frame read back can be told by its
        // colour. The colours also have to differ, or equal neighbours would be joined into one
        // frame.
        std::fill(f.pixels.begin(), f.pixels.end(), 0xFF000000u | (i * 20) << 16);
        frames.push_back(f);
    }
    const uint64_t id = add_gif(frames, 10);  // 100 ms each
    ASSERT_TRUE(app_video::open_video(app, platform, id));
    ASSERT_TRUE(VideoEdit::cut_range(app.video->edit, 300, 500));
    ASSERT_TRUE(app_video::save_edits(app, platform, after_action::nothing));
    run_job();
    auto reader = gif_read::GifReader::open(test::read_file(path_of(id)));
    ASSERT_TRUE(reader);
    std::vector<uint32_t> reds;
    uint32_t total = 0;
    while (auto f = reader->next_frame()) {
        reds.push_back(f->image.pixels[0] >> 16 & 0xFF);
        total += f->delay;
        EXPECT_EQ(f->delay, 10u);
    }
    // The cut from 300 to 500 covers frames 3 and 4, whose reds are 60 and 80. The other eight
    // keep their delay of 10, so the total is 80 hundredths and the new length 800 ms.
    EXPECT_EQ(reds, (std::vector<uint32_t>{0, 20, 40, 100, 120, 140, 160, 180}));
    EXPECT_EQ(total, 80u);
    EXPECT_EQ(app.video->edit.duration_ms, 800u);
}

TEST_F(VideoJobs, TrimBoundsNeedMoreThanHalfASecond) {
    const uint64_t short_one = add_movie(test::MovieFake::moving(8, 8, 10, 4), "a.mp4");   // 400 ms
    // At 1000 frames a second each frame lasts 1 ms, so 501 frames land just above the half
    // second. The bounds are then the whole video, 0 to 501.
    const uint64_t long_one = add_movie(test::MovieFake::moving(8, 8, 1000, 501), "b.mp4");  // 501 ms
    EXPECT_FALSE(app_video::trim_bounds(app, platform, short_one));
    EXPECT_EQ(app_video::trim_bounds(app, platform, long_one), (std::tuple{501u, 0u, 501u}));
    EXPECT_FALSE(app_video::trim_bounds(app, platform, 5));
}

TEST_F(VideoJobs, RunJobSliceSavesPendingEditsAtOnce) {
    const uint64_t id = add_movie(test::MovieFake::moving(32, 32, 10, 20));
    ASSERT_TRUE(app_video::open_video(app, platform, id));
    // With nothing edited, the call reports success with no phase and opens no writer, so an
    // untouched file is not written again.
    auto [phase, saved] = app_video::run_job_slice(app, platform);
    EXPECT_FALSE(phase);
    EXPECT_TRUE(saved);
    EXPECT_EQ(platform.count("video_writer_open"), 0u);
    app.video->edit.trim_end = 1000;
    // One call both starts the save and carries it to its end: the job is gone afterwards, and the
    // first 1000 ms remain as 10 frames.
    std::tie(phase, saved) = app_video::run_job_slice(app, platform);
    EXPECT_TRUE(saved);
    EXPECT_FALSE(app.clip_job);
    EXPECT_EQ(platform.movie_at(path_of(id))->frames.size(), 10u);
}

TEST_F(VideoJobs, AnAreaCaptureSavesTheOpenVideosEditsBeforeThePictureTakesTheWindow) {
    const uint64_t id = add_movie(test::MovieFake::moving(32, 32, 10, 20));
    ASSERT_TRUE(app_video::open_video(app, platform, id));
    app.video->edit.trim_end = 1000;  // keep the first half

    // The window is given the capture's own size at scale 1, so pointer positions are also picture
    // pixels. The drag from (20, 20) to (60, 50) selects a picture 40 wide.
    app.handle_event(platform, 0, Event::resize(0, 200, 100, 1.0f));
    app_shots::begin_capture(app, platform, CaptureKind::Image, Image::create(200, 100), {});
    app.handle_event(platform, 0, Event::pointer_down(0, 20, 20));
    app.handle_event(platform, 0, Event::pointer_move(0, 60, 50));
    app.handle_event(platform, 0, Event::pointer_up(0, 60, 50));
    app.handle_event(platform, 0, Event::key_press(0, Key::named(KeyKind::Return), true, {}));

    // The picture editor takes the place of the video session, so the trim has to be on disk by
    // the time the key press returns, with no job left to run.
    EXPECT_FALSE(app.video);
    EXPECT_FALSE(app.clip_job);
    ASSERT_TRUE(app.editor);
    EXPECT_EQ(app.editor->doc.image.width, 40u);
    EXPECT_EQ(platform.movie_at(path_of(id))->frames.size(), 10u);
    EXPECT_TRUE(leftovers().empty());
}

}  // namespace
