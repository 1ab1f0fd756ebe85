/*
 * Exercises what can be done with whole clips: splitting an edit at the playhead, choosing videos
 * to join, naming outputs and storing a single frame as a library picture. The first groups work
 * on plain edit and item values without an app. The last one goes through an app with a fixed
 * clock, from the rendered frame to the encoded file on disk, and also covers the case where there
 * is no frame to save.
 */
#include "core/app/app_clips.hpp"
#include "core/video/video_clips.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/app/app.hpp"
#include "core/codec/png.hpp"
#include "core/library/lib_files.hpp"
#include "tests/support/app_fixture.hpp"
#include "tests/support/test_paths.hpp"

namespace {

VideoEdit movie(uint32_t duration_ms = 10000) { return VideoEdit::create(1920, 1080, duration_ms, false); }

// Each half must keep at least 500 ms. In a clip of 10000 ms, 300 leaves too little before the
// playhead and 9700 leaves too little after it.
TEST(VideoClipsSplit, NeedsHalfASecondOnEachKeptSide) {
    VideoEdit e = movie();
    EXPECT_FALSE(video_clips::split_edits(e, 300));
    EXPECT_FALSE(video_clips::split_edits(e, 9700));
    const auto parts = video_clips::split_edits(e, 5000);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->first.trim_start, 0u);
    EXPECT_EQ(parts->first.trim_end, 5000u);
    EXPECT_EQ(parts->second.trim_start, 5000u);
    EXPECT_EQ(parts->second.trim_end, 10000u);

    // Outside the trim range the playhead is clamped: at trim_start the first
    // half is empty.
    e.trim_start = 2000;
    e.trim_end = 8000;
    EXPECT_FALSE(video_clips::split_edits(e, 100));
    EXPECT_FALSE(video_clips::split_edits(e, 9000));
    // The start now lies behind the end at 8000, so there is no kept time for any playhead to
    // divide.
    e.trim_start = 9000;  // nothing kept at all
    EXPECT_FALSE(video_clips::split_edits(e, 5000));
}

TEST(VideoClipsSplit, CountsOnlyKeptTimeAndKeepsTheOtherEdits) {
    VideoEdit e = movie();
    ASSERT_TRUE(VideoEdit::cut_range(e, 3000, 4800));
    ASSERT_TRUE(VideoEdit::add_blur_box(e, {0, 0, 50, 50}));
    VideoEdit::set_crop(e, Rect{0, 0, 640, 480});
    // Together the two cuts leave 0-3000, 4800-5000 and 9700-10000, which is 3500 ms in all. The
    // checks below divide that sum, not the length of the source.
    ASSERT_TRUE(VideoEdit::cut_range(e, 5000, 9700));
    // At 4900: 3100 ms before, but after it only 100 + 300 ms are kept.
    EXPECT_FALSE(video_clips::split_edits(e, 4900));
    const auto inside_cut = video_clips::split_edits(e, 4000);  // 3000 | 200 + 300
    ASSERT_TRUE(inside_cut);
    EXPECT_EQ(VideoEdit::kept_ms(inside_cut->second), 500u);
    // The first half keeps 2800 ms. The second keeps 200 + 200 + 300 = 700 ms, as the cuts still
    // apply inside it.
    const auto parts = video_clips::split_edits(e, 2800);
    ASSERT_TRUE(parts);
    EXPECT_EQ(VideoEdit::kept_ms(parts->first), 2800u);
    EXPECT_EQ(VideoEdit::kept_ms(parts->second), 700u);
    // Both halves carry the full lists, including cuts that lie outside their own range. The trim
    // range alone decides which part of them matters.
    for (const VideoEdit* half : {&parts->first, &parts->second}) {
        EXPECT_EQ(half->cuts, e.cuts);
        EXPECT_EQ(half->blur_boxes, e.blur_boxes);
        EXPECT_EQ(half->crop, e.crop);
    }
}

TEST(VideoClips, OutputSizeAndFrameTitle) {
    VideoEdit odd = VideoEdit::create(1921, 1081, 100000, false);
    // Odd sides are rounded down to even ones, both for the whole frame and, below, for a crop of
    // 301 x 201.
    EXPECT_EQ(video_clips::output_size(odd), (FrameSize{1920, 1080}));
    VideoEdit::set_crop(odd, Rect{10, 10, 301, 201});
    EXPECT_EQ(video_clips::output_size(odd), (FrameSize{300, 200}));

    VideoEdit e = movie(200000);
    EXPECT_EQ(video_clips::frame_title(e, 61500), "Frame at 1:01");
    EXPECT_EQ(video_clips::frame_title(e, 5000), "Frame at 0:05");
    EXPECT_EQ(video_clips::frame_title(e, 0), "Frame at 0:00");
    ASSERT_TRUE(VideoEdit::cut_range(e, 0, 60000));
    // 125999 - 60000 = 65999 ms, and the part below a second is dropped, giving 65 seconds.
    // Rounding would give 1:06.
    EXPECT_EQ(video_clips::frame_title(e, 125999), "Frame at 1:05");  // output time 65999
    EXPECT_EQ(video_clips::frame_title(e, 30000), "Frame at 0:30");   // cut out: the playhead itself
}

// Only the fields the join choice is tested on are set; the rest keep their defaults.
LibraryItem item(uint64_t id, ItemKind kind = ItemKind::Video, uint32_t duration = 0) {
    LibraryItem it;
    it.id = id;
    it.kind = kind;
    it.duration_ms = duration;
    return it;
}

std::vector<uint64_t> ids(const video_clips::JoinChoice& c) {
    std::vector<uint64_t> out;
    for (const auto& x : c.candidates) out.push_back(x.id);
    return out;
}

TEST(VideoClipsJoin, SixNewestWithTheNearestAlwaysShownAndPreselected) {
    // Newest first; the open clip is 100, the nearest other video the eighth.
    std::vector<LibraryItem> items = {item(900), item(800, ItemKind::Image), item(700), item(650, ItemKind::Gif),
                                      item(600), item(500), item(400),        item(300), item(250),
                                      item(100), item(90, ItemKind::Image)};
    // Id 95 is only 5 away from the open clip 100, but seven other videos come before it in the
    // list. It takes the last of the six places, so 300 drops out, and its index 5 is the
    // preselected one. Image 90 and the GIF do not count as videos here.
    items.push_back(item(95, ItemKind::Video, 1234));
    const auto choice = video_clips::join_candidates(items, 100);
    ASSERT_TRUE(choice);
    EXPECT_EQ(ids(*choice), (std::vector<uint64_t>{900, 700, 600, 500, 400, 95}));
    EXPECT_EQ(choice->candidates.back().duration_ms, 1234u);
    EXPECT_EQ(choice->preselected, 5u);

    // Nearest already among the six; equal distances keep the earlier one.
    const std::vector<LibraryItem> few = {item(700), item(600), item(400), item(300)};
    // The open id 500 need not be in the list. 600 and 400 are both 100 away, and 600 comes first,
    // hence index 1.
    const auto near = video_clips::join_candidates(few, 500);
    ASSERT_TRUE(near);
    EXPECT_EQ(ids(*near), (std::vector<uint64_t>{700, 600, 400, 300}));
    EXPECT_EQ(near->preselected, 1u);

    // Apart from the open clip there is no video left to join, so no choice is returned rather
    // than an empty one.
    const std::vector<LibraryItem> alone = {item(500), item(400, ItemKind::Gif), item(300, ItemKind::Image)};
    EXPECT_FALSE(video_clips::join_candidates(alone, 500));
}

TEST(VideoClips, OutputPathPutsNewBeforeTheExtension) {
    // Only a dot in the last path segment starts an extension, and both slash kinds end a segment:
    // the dot in "dir.v" is ignored. With several dots the last one counts, and a trailing dot is
    // kept as an empty extension.
    const std::pair<const char*, const char*> cases[] = {
        {"/lib/1700.mp4", "/lib/1700.new.mp4"},
        {"dir.v/clip", "dir.v/clip.new"},
        {"dir.v\\clip", "dir.v\\clip.new"},
        {"a.b.mov", "a.b.new.mov"},
        {"clip.", "clip.new."},
        {"noext", "noext.new"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(video_clips::output_path(in), want) << in;
}

TEST(VideoClips, PlainEditAndFrameLength) {
    // No duration is passed in, so the trim runs to the largest signed 32-bit value and everything
    // counts as kept. The odd width 641 still gives an even output.
    const VideoEdit e = video_clips::plain_edit(641, 480);
    EXPECT_EQ(e.trim_start, 0u);
    EXPECT_EQ(e.trim_end, 2147483647u);
    EXPECT_EQ(VideoEdit::kept_ms(e), 2147483647u);
    EXPECT_EQ(e.min_crop, (FrameSize{16, 16}));
    EXPECT_EQ(video_clips::output_size(e), (FrameSize{640, 480}));
    // Whole milliseconds, rounded down: 1000 / 30 = 33. A rate of 0 gives one second instead of
    // dividing by zero, and 5000 frames a second is raised from 0 to 1 ms.
    EXPECT_EQ(video_clips::frame_ms(30), 33u);
    EXPECT_EQ(video_clips::frame_ms(0), 1000u);
    EXPECT_EQ(video_clips::frame_ms(5000), 1u);
}

}  // namespace

namespace {

TEST(VideoClipsFramePicture, RenderedFrameBecomesALibraryPicture) {
    test::FakePlatform platform;
    App app = test::new_app(platform);
    // A fixed clock makes the result predictable, because the new item's id is taken from this
    // time.
    app.wall_clock_ms = [] { return int64_t{1700000000123}; };
    VideoEdit e = VideoEdit::create(101, 60, 120000, false);
    VideoEdit::set_crop(e, Rect{10, 0, 96, 64});  // widened and moved inside: (4, 0, 96, 60)
    // The mark covers the whole frame but shows only from 61000 to 62000 ms. Finding its colour in
    // the file proves that the edit was rendered at the playhead 61500 and not at time 0.
    e.marks.push_back({Mark::Box{.fill = 0xFF0000FF, .rect = {0, 0, 200, 200}, .width = 0, .color = 0xFF0000FF},
                       61000, 62000});
    Image frame = Image::create(101, 60);
    std::fill(frame.pixels.begin(), frame.pixels.end(), 0xFF808080);

    video_clips::save_frame_picture(app, frame, e, 61500);
    ASSERT_TRUE(app.toast);
    EXPECT_EQ(app.toast->text, "Photo saved");
    EXPECT_EQ(app.toast->window, window_slot::editor);
    ASSERT_FALSE(app.library.items.empty());
    const LibraryItem& item = app.library.items.front();
    EXPECT_EQ(item.id, 1700000000123u);
    EXPECT_EQ(item.title, "Frame at 1:01");
    EXPECT_EQ(item.width, 96u);
    EXPECT_EQ(item.height, 60u);
    const auto bytes = test::read_file(library::join_path(app.library.folder, item.name));
    const auto png = png::decode(bytes);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->get(50, 30), 0xFF0000FFu);  // the mark shown at the playhead

    const size_t count = app.library.items.size();
    // Without a frame the call reports the failure in the toast and adds no item to the library.
    video_clips::save_frame_picture(app, std::nullopt, e, 0);
    EXPECT_EQ(app.toast->text, "Could not save");
    EXPECT_EQ(app.library.items.size(), count);
}

}  // namespace
