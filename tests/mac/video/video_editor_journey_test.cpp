// The video editor on real movies written by our own MP4 writer, read back
// by FFmpeg's command-line tools: save with a cut, crop, blur box and timed
// arrow; split and join back; bad sources and a full disk.
#include "core/app/app.hpp"
#include "core/app/app_clips.hpp"
#include "core/app/app_video.hpp"
#include "core/codec/gif_read.hpp"
#include "core/codec/gif_write.hpp"
#include "core/codec/png.hpp"
#include "core/library/lib_files.hpp"
#include "mac/bridge/shell_log.hpp"
#include "mac/video/av_asset.hpp"
#include "mac/video/vedit.hpp"
#include "tests/mac/video/video_support.hpp"
#include "tests/support/app_fixture.hpp"
#include "tests/support/small_disk.hpp"
#include "tests/support/test_paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/format.h>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace video_test;

constexpr uint32_t kWidth = 160, kHeight = 120, kFps = 20;
#if defined(__SANITIZE_ADDRESS__)
constexpr uint32_t kFrames = 30;  // 1.5 s
#else
constexpr uint32_t kFrames = 60;  // 3 s
#endif
// 60 frames at 20 fps give 3000 ms, and the 30 frames of a sanitizer build give 1500. The cut and
// playhead positions below are computed from this length, so they fall inside the movie in either
// build.
constexpr uint32_t kLength = kFrames * 1000 / kFps;

// The platform's movie slots as the shell serves them; the rest recorded.
class MoviePlatform : public test::FakePlatform {
public:
    std::vector<Event> posted;

    std::optional<uint32_t> video_duration_ms(const std::string& path) override {
        const auto d = av_asset::duration_ms(path);
        if (!d) return std::nullopt;
        return static_cast<uint32_t>(std::min<uint64_t>(*d, UINT32_MAX));
    }
    std::optional<Image> video_thumbnail(const std::string& path, uint32_t t_ms) override {
        return av_asset::frame_at(path, t_ms);
    }
    bool trim_video(const std::string& path, uint32_t a, uint32_t b) override {
        return vedit::trim_video(path, a, b, [this](Event e) { posted.push_back(std::move(e)); });
    }
    Result<VideoInfo> video_reader_open(const std::string& path) override {
        const auto info = vedit::open_reader(path);
        if (!info) return fail("video read open failed");
        return *info;
    }
    // An empty optional is passed on as a success and means that there are no more frames, so the
    // caller has to test the optional inside the result as well.
    Result<std::optional<VideoFrame>> video_reader_next() override { return vedit::read_frame(); }
    bool video_writer_open(const std::string& path, int32_t w, int32_t h, int32_t fps) override {
        return vedit::open_writer(path, static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                                  static_cast<uint32_t>(fps));
    }
    bool video_writer_frame(const Image& frame, uint32_t t) override { return vedit::write_frame(frame, t); }
    bool video_writer_finish() override { return vedit::finish_writer(); }
};

// An app on top of the real movie slots. Members are built in the order written and destroyed in
// reverse, so platform has to stay above app, which is made from it. Sources are written to the
// separate folder outside, which keeps them out of the library folder that leftovers() searches.
struct Journey : ::testing::Test {
    MoviePlatform platform;
    App app = test::new_app(platform);
    test::TempDir outside;
    int64_t clock = 1'700'000'000'000;

    Journey() {
        app.wall_clock_ms = [this] { return clock++; };
        shell_log::set_listener([](std::string_view) {});
    }
    ~Journey() override { shell_log::set_listener({}); }

    // Registers a file as a recording with a 1x1 picture. The size is taken from the caller and
    // not from the file, which lets a test add plain text or a sound-only movie as if it were a
    // video.
    uint64_t add_file(const std::string& source, uint32_t w, uint32_t h) {
        const auto id = library::add_recording(app.library, source, png::encode(Image::create(1, 1)), w, h,
                                               static_cast<uint64_t>(clock++));
        EXPECT_TRUE(id.has_value());
        return *id;
    }
    uint64_t add_movie(const std::string& name, uint32_t w = kWidth, uint32_t h = kHeight) {
        const std::string source = (outside.path() / name).string();
        write_test_movie(source, w, h, kFrames, kFps, true);
        return add_file(source, w, h);
    }
    std::string path_of(uint64_t id) { return *library::item_path(app.library, id); }
    // Saving, splitting and joining leave their work in app.clip_job, and this steps it until it
    // is gone. The result of a step is dropped; tests judge the outcome by the toast and the
    // files. The guard turns a job that does not end into a failure after 100000 steps instead of
    // a hang.
    void run_jobs() {
        for (int guard = 0; app.clip_job && guard < 100000; ++guard) (void)app_video::step_job(app, platform);
        ASSERT_FALSE(app.clip_job);
    }
    // Lists working files left in the library folder. The marks are looked for anywhere in the
    // name, because another extension can follow, as in clip.mp4.trim.mp4. Subfolders are not
    // searched.
    std::vector<std::string> leftovers() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(app.library.folder)) {
            const std::string n = e.path().filename().string();
            if (n.find(".edit") != std::string::npos || n.find(".new") != std::string::npos ||
                n.find(".trim") != std::string::npos)
                names.push_back(n);
        }
        return names;
    }
};

TEST_F(Journey, SavedEditsMatchTheRenderedFrames) {
    const uint64_t id = add_movie("clip.mp4");
    ASSERT_TRUE(app_video::open_video(app, platform, id));
    VideoSession& v = *app.video;
    EXPECT_NEAR(v.edit.duration_ms, kLength, 60);
    // Cuts 1000 to 1500 ms out of 3000, or 500 to 1000 out of 1500. Frames are 50 ms apart, so
    // both ends fall on a frame and ten frames go.
    const uint32_t cut_from = kLength / 3, cut_to = kLength / 3 + 500;
    ASSERT_TRUE(VideoEdit::cut_range(v.edit, cut_from, cut_to));
    VideoEdit::set_crop(v.edit, Rect{20, 10, 100, 80});
    ASSERT_TRUE(VideoEdit::add_blur_box(v.edit, {30, 30, 40, 30}));
    Mark::Arrow arrow;
    arrow.x1 = 40;
    arrow.y1 = 70;
    arrow.x2 = 100;
    arrow.y2 = 20;
    arrow.width = 3;
    arrow.color = 0xFFFF3B30u;
    v.edit.marks.push_back({Mark(arrow), 0, kLength});
    // A copy, because v refers to the live session, which the save may change; the expected frames
    // are rendered from the edit as it was before.
    const VideoEdit edit = v.edit;

    ASSERT_TRUE(app_video::save_edits(app, platform, after_action::nothing));
    run_jobs();
    EXPECT_FALSE(app.toast);
    const std::string path = path_of(id);
    const auto video = probe_stream(path, "video");
    EXPECT_EQ(video.at("width"), "100");
    EXPECT_EQ(video.at("height"), "80");
    EXPECT_NEAR(probe_duration(path), (kLength - 500) / 1000.0, 0.12);
    EXPECT_FALSE(probe_stream(path, "audio").empty());  // the sound came along

    const std::vector<Image> frames = decode_frames(path, 100, 80);
    const uint32_t kept = kFrames - 500 * kFps / 1000;
    ASSERT_NEAR(static_cast<double>(frames.size()), kept, 1.0);
    for (size_t i = 0; i < frames.size() && i < kept; ++i) {
        const uint32_t out_ms = static_cast<uint32_t>(i * 1000 / kFps);
        // Maps a saved frame back to its source. With the cut at 1000, frame 19 is at 950 ms and
        // stays 19; frame 20 is at 1000 ms, which maps to 1500 ms and so to source frame 30.
        const uint32_t src_ms = out_ms < cut_from ? out_ms : out_ms + 500;
        const uint32_t index = src_ms * kFps / 1000;
        const Image expected = VideoEdit::render_frame(edit, moving_frame(kWidth, kHeight, index), src_ms);
        EXPECT_LT(mean_difference(frames[i], expected), 6.0) << "frame " << i;
    }
    EXPECT_FALSE(app.video->has_changes());
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Journey, SplitAndJoinBack) {
    const uint64_t id = add_movie("clip.mp4");
    ASSERT_TRUE(app_video::open_video(app, platform, id));
    app.video->playhead_ms = kLength / 2;
    video_clips::run_action(app, platform, video_action::split);
    run_jobs();
    EXPECT_EQ(app.toast->text, "Split in two");
    ASSERT_EQ(app.library.items.size(), 2u);
    const uint64_t second = app.library.items[0].id;
    EXPECT_NEAR(probe_duration(path_of(id)), kLength / 2000.0, 0.12);
    EXPECT_NEAR(probe_duration(path_of(second)), kLength / 2000.0, 0.12);

    video_clips::join_with(app, platform, path_of(second), false);
    run_jobs();
    EXPECT_EQ(app.toast->text, "Joined");
    ASSERT_EQ(app.library.items.size(), 3u);
    const std::string joined = path_of(app.library.items[0].id);
    EXPECT_NEAR(probe_duration(joined), kLength / 1000.0, 0.15);
    const auto frames = decode_frames(joined, kWidth, kHeight);
    ASSERT_NEAR(static_cast<double>(frames.size()), kFrames, 1.0);
    // The start, the frames on either side of the seam (29 and 30 of 60) and the one before the
    // last. The very last index is left out because the count above may be one short.
    for (const uint32_t i : {0u, kFrames / 2 - 1, kFrames / 2, kFrames - 2})
        EXPECT_LT(mean_difference(frames[i], moving_frame(kWidth, kHeight, i)), 6.0) << i;
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Journey, FrameAtThePlayheadBecomesALibraryPicture) {
    const uint64_t id = add_movie("clip.mp4");
    ASSERT_TRUE(app_video::open_video(app, platform, id));
    VideoSession& v = *app.video;
    VideoEdit::set_crop(v.edit, Rect{20, 10, 100, 80});
    // 1530 ms in the long movie: frame 30 starts at 1500 and frame 31 at 1550. The later one is
    // nearer, so picking the nearest frame instead of the one on show would fail below.
    const uint32_t at = kLength / 2 + 30;  // between two frames
    v.playhead_ms = at;
    video_clips::run_action(app, platform, video_action::photo);
    ASSERT_TRUE(app.toast.has_value());
    EXPECT_EQ(app.toast->text, "Photo saved");
    ASSERT_EQ(app.library.items.size(), 2u);
    const LibraryItem& picture = app.library.items[0];
    EXPECT_EQ(picture.kind, ItemKind::Image);
    EXPECT_EQ(picture.width, 100u);
    EXPECT_EQ(picture.height, 80u);
    const auto saved = png::decode(test::read_file(path_of(picture.id)));
    ASSERT_TRUE(saved.has_value()) << saved.error();

    // The frame ffmpeg shows at that time, cropped the same way.
    const std::vector<Image> frames = decode_frames(path_of(id), kWidth, kHeight);
    const std::vector<double> times = frame_times(path_of(id));
    ASSERT_EQ(frames.size(), times.size());
    size_t shown = 0;
    while (shown + 1 < times.size() && times[shown + 1] * 1000.0 <= at) ++shown;
    // Both sides come from the same encoded movie and PNG loses nothing, so the limit is much
    // tighter than for re-encoded frames. The check against the next frame shows that the limit
    // can tell neighbours apart.
    EXPECT_LT(mean_difference(*saved, VideoEdit::render_frame(v.edit, frames[shown], at)), 1.0);
    EXPECT_GT(mean_difference(*saved, VideoEdit::render_frame(v.edit, frames[shown + 1], at)), 1.0);
}

TEST_F(Journey, JoinOfAnotherSizeKeepsTheFirstSize) {
    const uint64_t id = add_movie("a.mp4");
    const std::string other = (outside.path() / "b.mp4").string();
    write_test_movie(other, 64, 64, kFrames / 2, kFps, false);
    ASSERT_TRUE(app_video::open_video(app, platform, id));
    video_clips::join_with(app, platform, other, false);
    run_jobs();
    const std::string joined = path_of(app.library.items[0].id);
    EXPECT_EQ(probe_stream(joined, "video").at("width"), std::to_string(kWidth));
    EXPECT_EQ(probe_stream(joined, "video").at("height"), std::to_string(kHeight));
    const auto frames = decode_frames(joined, kWidth, kHeight);
    ASSERT_GT(frames.size(), static_cast<size_t>(kFrames));
    // The third frame after the seam. A 64x64 picture scaled to the height of 120 is 120 wide and,
    // centred in 160, leaves bars of 20 columns, so column 5 of row 60 lies in the left one. The
    // limit of 24 leaves room for coding noise in the blue byte.
    const Image& f = frames[kFrames + 2];
    EXPECT_LT(f.pixels[size_t{60} * kWidth + 5] & 0xFF, 24u);  // black beside the square picture
}

TEST_F(Journey, BadSourcesOpenNothingOrLeaveTheFileAlone) {
    const std::string movie = (outside.path() / "good.mp4").string();
    write_test_movie(movie, kWidth, kHeight, kFrames, kFps, false);
    const std::string bytes = [&] {
        std::ifstream in(movie, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    std::ofstream(outside.path() / "empty.mp4").close();
    std::ofstream(outside.path() / "text.mp4") << "not a movie at all\n";
    std::ofstream(outside.path() / "cut.mp4", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    for (const char* name : {"empty.mp4", "text.mp4", "cut.mp4"}) {
        const uint64_t id = add_file((outside.path() / name).string(), kWidth, kHeight);
        EXPECT_FALSE(app_video::open_video(app, platform, id)) << name;
    }
    EXPECT_FALSE(app.video);

    // A movie that the reader cannot read is cut in place instead, and only
    // when that works.
    const std::string sound_only = (outside.path() / "sound.mp4").string();
    // A movie with two seconds of sound and no picture: it opens all the same, but it has no
    // frames to render. The in-place trim fails on it too, so save_edits itself returns false and
    // the file must keep its size.
    ASSERT_EQ(std::system(fmt::format("ffmpeg -v error -y -f lavfi -i sine=d=2 -c:a aac '{}'", sound_only).c_str()),
              0);
    const uint64_t id = add_file(sound_only, kWidth, kHeight);
    ASSERT_TRUE(app_video::open_video(app, platform, id));
    app.video->edit.trim_end = 1500;
    const auto before = fs::file_size(path_of(id));
    EXPECT_FALSE(app_video::save_edits(app, platform, after_action::nothing));
    EXPECT_EQ(fs::file_size(path_of(id)), before);
    EXPECT_TRUE(platform.posted.empty());
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Journey, AFullDiskLeavesTheGifWhole) {
    test::SmallDisk disk;
    SMALL_DISK(disk, 1 << 20);
    const fs::path folder = disk.path() / "Library";
    fs::create_directories(folder);
    // The library is loaded anew from the small disk before the source is added, so that the item
    // and the files written while saving land there.
    app.library = library::load_index(folder.string());
    const std::string source = (outside.path() / "anim.gif").string();
    {
        auto writer = gif::GifWriter::create(gif::File(std::fopen(source.c_str(), "wb")), 40, 30);
        ASSERT_TRUE(writer.has_value());
        for (uint32_t i = 0; i < 10; ++i) ASSERT_TRUE(writer->write_frame(moving_frame(40, 30, i), 10).has_value());
        ASSERT_TRUE(writer->finish().has_value());
    }
    const uint64_t id = add_file(source, 40, 30);
    const std::string path = path_of(id);
    const std::vector<uint8_t> before = test::read_file(path);
    ASSERT_TRUE(app_video::open_video(app, platform, id));
    EXPECT_EQ(app.video->edit.duration_ms, 1000u);
    VideoEdit::set_crop(app.video->edit, Rect{0, 0, 20, 20});
    // Filled after the movie is open, so that the lack of room hits the save. save_edits still
    // returns true, since the failure comes up in the job and is shown as a toast; the close asked
    // for must then not happen.
    disk.fill();
    ASSERT_TRUE(app_video::save_edits(app, platform, after_action::close));
    run_jobs();
    ASSERT_TRUE(app.toast);
    EXPECT_EQ(app.toast->text, "Could not save");
    ASSERT_TRUE(app.video);  // not closed
    EXPECT_EQ(test::read_file(path), before);
    EXPECT_TRUE(leftovers().empty());
    EXPECT_TRUE(test::temporaries(folder).empty());
    disk.unfill();

    // With room on the disk the same save works, and our reader reads it.
    app.toast.reset();
    ASSERT_TRUE(app_video::save_edits(app, platform, after_action::nothing));
    run_jobs();
    EXPECT_FALSE(app.toast);
    auto reader = gif_read::GifReader::open(test::read_file(path));
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->screen_width(), 20u);
    uint32_t hundredths = 0;
    while (auto f = reader->next_frame()) {
        hundredths += f->delay;
        EXPECT_EQ(f->image.width, 20u);
    }
    EXPECT_EQ(hundredths, 100u);  // frames that the crop made equal were merged, the time kept
}

}  // namespace
