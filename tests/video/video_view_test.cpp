// The video editor's layout and input: presses, drags and keys become edits
// with undo steps and action codes.
#include "core/ui/video_view.hpp"

#include <gtest/gtest.h>

#include "core/ui/video_bar.hpp"

// Its own namespace: the test program may be compiled as one translation
// unit with the other files of its folder, whose helpers share these names.
namespace video_view_test {

namespace {

using ui::video_view::handle_input;

// The input helpers below send their events into this view at scale 1. The pixel positions in the
// input tests hold for this size alone, so changing it means working them out again.
constexpr Rect kView{0, 0, 1200, 800};
// At scale 1 in kView: the frame area is (16, 16, 1168, 546), so a frame of
// that size sits at scale 1 with its corner at (16, 16).
constexpr uint32_t kFrameW = 1168, kFrameH = 546;

// Builds a session with no file behind it. The frame is exactly as large as the frame area, so a
// point in the view less 16 on each axis is a point in the frame. The default length gives 10 ms
// to each pixel of the track.
VideoSession session(uint32_t duration_ms = 11040) {
    VideoSession s;
    s.path = "/lib/1.mp4";
    s.edit = VideoEdit::create(kFrameW, kFrameH, duration_ms, false);
    return s;
}

// Track x 48, width 1104: with 11040 ms, 10 ms per pixel.
float x_at(uint32_t ms) { return 48.0f + static_cast<float>(ms) / 10.0f; }
// The middle of the track, which runs from y 620 to 632.
constexpr float kTrackY = 626.0f;

// Returns the action code and a value that goes with it, which for a seek is the time in
// milliseconds.
std::pair<uint32_t, uint32_t> press(VideoSession& s, float x, float y) {
    return handle_input(s, kView, 1.0f, Event::pointer_down(1, x, y));
}
std::pair<uint32_t, uint32_t> move(VideoSession& s, float x, float y) {
    return handle_input(s, kView, 1.0f, Event::pointer_move(1, x, y));
}
std::pair<uint32_t, uint32_t> release(VideoSession& s, float x, float y) {
    return handle_input(s, kView, 1.0f, Event::pointer_up(1, x, y));
}
// Keeps only the action code and drops the value.
uint32_t key(VideoSession& s, Key k, Mods mods = {}) {
    return handle_input(s, kView, 1.0f, Event::key_press(1, k, true, mods)).first;
}

TEST(VideoBar, OneRowWhenWideEnough) {
    const VideoBarLayout l = ui::video_bar::layout(kView, 1.0f);
    // Buttons are 65 wide with gaps of 8, hence the step of 73. The last one ends at 16 + 12 * 73
    // + 65 = 957, just short of the done button at 984, so a single row is enough.
    for (size_t i = 0; i < 13; ++i)
        EXPECT_EQ(l.buttons[i], (Rect{16 + static_cast<int32_t>(i) * 73, 716, 65, 65})) << i;
    EXPECT_EQ(l.done_button, (Rect{984, 712, 200, 72}));
    EXPECT_EQ(l.size_button, (Rect{984, 668, 200, 36}));
    EXPECT_EQ(l.track, (Rect{48, 620, 1104, 12}));
    // The area that belongs to the time bar is much taller than the track, from 594 to 658. That
    // leaves room above the track at 620, where the times of marks are dragged.
    EXPECT_EQ(l.time_area, (Rect{0, 594, 1200, 64}));
    EXPECT_EQ(l.frame_area, (Rect{16, 16, 1168, 546}));
    // The row of sizes ends at the right edge of the done button, 984 + 200.
    EXPECT_EQ(l.sizes[3].x + l.sizes[3].w, 1184);
}

TEST(VideoBar, TwoRowsInANarrowView) {
    const VideoBarLayout l = ui::video_bar::layout({0, 0, 700, 800}, 1.0f);
    // A = 452: seven buttons of (452 - 48) / 7 = 57 on the first row.
    EXPECT_EQ(l.buttons[0].w, 57);
    // The eighth button starts the second row under the first, one button height and a gap of 8
    // lower. The remaining five share that row.
    EXPECT_EQ(l.buttons[7].x, l.buttons[0].x);
    EXPECT_EQ(l.buttons[7].y - l.buttons[0].y, 57 + 8);
    EXPECT_EQ(l.buttons[12].y, l.buttons[7].y);
    EXPECT_EQ(l.buttons[6].y, l.buttons[0].y);
}

TEST(VideoFit, FramePointsAreClampedToTheFrame) {
    // The width is the tighter limit: 960 / 1920 = 0.5, against 1000 / 1080. The picture is then
    // 540 high, and half of the 460 left over puts its top at 230.
    const auto fit = ui::video_view::fit_frame(1920, 1080, {0, 0, 960, 1000});
    EXPECT_FLOAT_EQ(fit.scale, 0.5f);
    EXPECT_FLOAT_EQ(fit.x, 0.0f);
    EXPECT_FLOAT_EQ(fit.y, 230.0f);
    // The offset is taken away before dividing by the scale: 100 / 0.5 = 200 and (330 - 230) / 0.5
    // = 200.
    EXPECT_EQ(ui::video_view::to_frame_point(1920, 1080, {0, 0, 960, 1000}, 100.0f, 330.0f),
              (std::pair<int32_t, int32_t>{200, 200}));
    // Points outside go to the nearest edge. The far edge itself is allowed, so y may equal the
    // frame's height of 1080.
    EXPECT_EQ(ui::video_view::to_frame_point(1920, 1080, {0, 0, 960, 1000}, -50.0f, 2000.0f),
              (std::pair<int32_t, int32_t>{0, 1080}));
}

TEST(VideoInput, TrimHandlesAndSeeking) {
    VideoSession s = session();
    s.edit.trim_start = 5000;
    s.edit.trim_end = 5400;
    // 20 px from both handles: the end one is taken.
    EXPECT_EQ(press(s, x_at(5200), kTrackY).first, video_action::seek);
    EXPECT_EQ(s.drag.mode, video_drag::trim_end);
    // The press moves the handle to the pointer at once. That would be 5200, only 200 ms after the
    // start, so it is held at 5500.
    EXPECT_EQ(s.edit.trim_end, 5500u);  // at least 500 after the start
    EXPECT_EQ(s.undo.size(), 1u);
    // The end is not part of the kept time, so the picture to show is the one at 7999, a
    // millisecond before it.
    EXPECT_EQ(move(s, x_at(8000), kTrackY), (std::pair<uint32_t, uint32_t>{video_action::seek, 7999}));
    EXPECT_EQ(release(s, x_at(8000), kTrackY).first, video_action::redraw);
    EXPECT_EQ(s.undo.size(), 1u);

    // The start stops 500 ms before the end.
    (void)press(s, x_at(5000), kTrackY);
    EXPECT_EQ(s.drag.mode, video_drag::trim_start);
    (void)move(s, x_at(7700), kTrackY);
    // The end is now at 8000, so a start dragged to 7700 stops at 7500, and the playhead goes with
    // it.
    EXPECT_EQ(s.edit.trim_start, 7500u);
    EXPECT_EQ(s.playhead_ms, 7500u);
    (void)release(s, x_at(7700), kTrackY);

    // Elsewhere on the bar: a seek without an undo step.
    const size_t undo = s.undo.size();
    // The time 1000 lies outside the kept 7500 to 8000, yet the seek goes there unchanged.
    EXPECT_EQ(press(s, x_at(1000), kTrackY), (std::pair<uint32_t, uint32_t>{video_action::seek, 1000}));
    EXPECT_EQ(release(s, x_at(1000), kTrackY).first, video_action::none);
    EXPECT_EQ(s.undo.size(), undo);
}

TEST(VideoInput, CutDragsNeedMoreThan99Ms) {
    VideoSession s = session();
    s.tool = video_tool::cut;
    (void)press(s, x_at(1000), kTrackY);
    (void)release(s, x_at(1099) + 0.04f, kTrackY);
    // The release is at 1099.4 ms, which counts as 1099, so the drag spans 99 ms and is dropped.
    // One more millisecond, as below, makes a cut.
    EXPECT_TRUE(s.edit.cuts.empty());
    EXPECT_TRUE(s.undo.empty());
    (void)press(s, x_at(1000), kTrackY);
    (void)release(s, x_at(1100), kTrackY);
    EXPECT_EQ(s.edit.cuts, (std::vector<TimeRange>{{1000, 1100}}));
    EXPECT_EQ(s.undo.size(), 1u);
    // A cut leaving less than half a second is refused without an undo step.
    (void)press(s, x_at(0), kTrackY);
    (void)release(s, x_at(10800), kTrackY);
    // Only the 240 ms from 10800 to 11040 would remain, so the earlier cut stays as the single
    // one.
    EXPECT_EQ(s.edit.cuts.size(), 1u);
    EXPECT_EQ(s.undo.size(), 1u);
}

TEST(VideoInput, BoxesWithTheToolsAndTheirUndo) {
    VideoSession s = session();
    // Buttons start 73 apart from x 16, so 20 + 4 * 73 falls 4 px inside the button with index 4.
    EXPECT_EQ(press(s, 20.0f + 4 * 73, 730.0f).first, video_action::redraw);  // Text
    EXPECT_EQ(s.tool, video_tool::text);
    (void)press(s, 20.0f + 3 * 73, 730.0f);  // Blur
    EXPECT_EQ(s.tool, video_tool::blur);
    (void)press(s, 116.0f, 116.0f);
    (void)release(s, 216.0f, 166.0f);
    // The drag from (116, 116) to (216, 166) in the view becomes a box at (100, 100) in the frame,
    // 100 by 50.
    EXPECT_EQ(s.edit.blur_boxes, (std::vector<Rect>{{100, 100, 100, 50}}));
    EXPECT_EQ(s.undo.size(), 1u);

    s.tool = video_tool::arrow;
    (void)press(s, 300.0f, 300.0f);
    (void)release(s, 305.0f, 305.0f);  // 7 px: nothing
    EXPECT_TRUE(s.edit.marks.empty());
    EXPECT_EQ(s.undo.size(), 1u);
    s.playhead_ms = 10000;
    (void)press(s, 300.0f, 300.0f);
    (void)release(s, 400.0f, 300.0f);
    ASSERT_EQ(s.edit.marks.size(), 1u);
    EXPECT_EQ(s.edit.marks[0].start_ms, 10000u);
    // A new mark stops at the end of the video: with just 1040 ms left after the playhead, it gets
    // no more than that.
    EXPECT_EQ(s.edit.marks[0].end_ms, 11040u);
    const auto* arrow = s.edit.marks[0].mark.as<Mark::Arrow>();
    ASSERT_TRUE(arrow);
    EXPECT_EQ(arrow->color, 0xFFFF3B30u);
    EXPECT_FLOAT_EQ(arrow->width, 3.64f);
    EXPECT_FLOAT_EQ(arrow->x1, 284.0f);
    EXPECT_EQ(s.selection_kind, 1u);

    s.tool = video_tool::crop;
    (void)press(s, 16.0f, 16.0f);
    (void)release(s, 66.0f, 66.0f);
    // The drag covers only 50 by 50, so the crop is widened to the smallest size allowed, 96 by
    // 64.
    EXPECT_EQ(s.edit.crop, (Rect{0, 0, 96, 64}));
    // One step each for the blur box, the arrow and the crop. The arrow that was too short added
    // none, so the undo below takes back the crop.
    EXPECT_EQ(s.undo.size(), 3u);
    EXPECT_EQ(key(s, Key::character('z'), {.primary = 1}), video_action::redraw);
    EXPECT_FALSE(s.edit.crop);
}

TEST(VideoInput, TypingATextMark) {
    VideoSession s = session();
    s.playhead_ms = 2000;
    s.tool = video_tool::text;
    EXPECT_EQ(press(s, 216.0f, 216.0f).first, video_action::redraw);
    ASSERT_EQ(s.edit.marks.size(), 1u);
    EXPECT_EQ(s.text_edit, 0u);
    EXPECT_EQ(s.edit.marks[0].start_ms, 2000u);
    // A text mark placed at 2000 lasts 3000 ms when the video is long enough.
    EXPECT_EQ(s.edit.marks[0].end_ms, 5000u);
    // Ending with nothing typed takes the mark and its undo step away.
    EXPECT_EQ(key(s, Key::named(KeyKind::Escape)), video_action::redraw);
    EXPECT_TRUE(s.edit.marks.empty());
    EXPECT_TRUE(s.undo.empty());

    (void)press(s, 216.0f, 216.0f);
    // The control character in the typed text is dropped, which is why it is missing from the
    // result below.
    EXPECT_EQ(handle_input(s, kView, 1.0f, Event::text_input(1, "Hi\x01")).first, video_action::redraw);
    (void)key(s, Key::named(KeyKind::Return), {.shift = 1});
    (void)handle_input(s, kView, 1.0f, Event::text_input(1, "\xC3\xA9t\xC3\xA9"));
    (void)key(s, Key::named(KeyKind::Delete));
    // Shift with Return adds a line break, where Return alone ends the typing. Delete takes away
    // the last character as a whole: both bytes of the final accented letter go, not just one.
    EXPECT_EQ(s.edit.marks[0].mark.as<Mark::Text>()->text, "Hi\n\xC3\xA9t");
    (void)key(s, Key::named(KeyKind::Return));
    EXPECT_FALSE(s.text_edit);
    // Placing the mark and all the typing in it make a single undo step.
    EXPECT_EQ(s.undo.size(), 1u);
}

TEST(VideoInput, OverlaysMoveAndKeepTheirShapeWhenResized) {
    VideoSession s = session();
    Image picture = Image::create(300, 100);
    std::fill(picture.pixels.begin(), picture.pixels.end(), 0xFF00FF00u);
    s.add_image_overlay(std::move(picture));
    // The picture is placed in the middle at a third of the frame's width: 1168 / 3 gives 389, and
    // its 3 to 1 shape gives a height of 130. The corner is then at (1168 - 389) / 2 = 389 and
    // (546 - 130) / 2 = 208, rounded down.
    EXPECT_EQ(s.edit.overlays[0].rect, (Rect{389, 208, 389, 130}));
    // Moving by the middle.
    (void)press(s, 16.0f + 500, 16.0f + 250);
    EXPECT_EQ(s.drag.mode, video_drag::move_overlay);
    (void)move(s, 16.0f + 510, 16.0f + 270);
    (void)release(s, 16.0f + 510, 16.0f + 270);
    EXPECT_EQ(s.edit.overlays[0].rect, (Rect{399, 228, 389, 130}));
    // From the bottom-right corner to the left: the smallest width keeps the shape.
    (void)press(s, 16.0f + 788, 16.0f + 358);
    EXPECT_EQ(s.drag.mode, video_drag::resize_overlay);
    (void)move(s, 16.0f + 400, 16.0f + 300);
    (void)release(s, 16.0f + 400, 16.0f + 300);
    // The pointer leaves a width of 1, which is raised to 16. The height follows the 3 to 1 shape,
    // 16 / 3, and comes out as 5.
    EXPECT_EQ(s.edit.overlays[0].rect, (Rect{399, 228, 16, 5}));
    EXPECT_EQ(s.undo.size(), 3u);
    // A press that changes nothing leaves no step.
    (void)press(s, 16.0f + 415, 16.0f + 233);
    (void)release(s, 16.0f + 415, 16.0f + 233);
    // The press was on the new bottom-right corner, 399 + 16 and 228 + 5. The three steps are
    // those for adding, moving and resizing.
    EXPECT_EQ(s.undo.size(), 3u);
}

TEST(VideoInput, KeysAndTheSizeRow) {
    VideoSession s = session();
    EXPECT_EQ(key(s, Key::character('c'), {.primary = 1}), video_action::copy);
    // The letter is matched in capitals too, so the shortcut still works with caps lock on.
    EXPECT_EQ(key(s, Key::character('V'), {.primary = 1}), video_action::paste);
    EXPECT_EQ(key(s, Key::character('c')), video_action::none);
    EXPECT_EQ(key(s, Key::character('z'), {.primary = 1}), video_action::none);  // nothing to undo
    s.tool = video_tool::blur;
    // Escape first puts the active tool away. Only when no tool is active does it ask to close.
    EXPECT_EQ(key(s, Key::named(KeyKind::Escape)), video_action::redraw);
    EXPECT_EQ(s.tool, video_tool::none);
    EXPECT_EQ(key(s, Key::named(KeyKind::Escape)), video_action::close);
    EXPECT_EQ(key(s, Key::named(KeyKind::Return)), video_action::done);
    EXPECT_EQ(key(s, Key::named(KeyKind::Space)), video_action::redraw);
    EXPECT_TRUE(s.playing);

    const VideoBarLayout l = ui::video_bar::layout(kView, 1.0f);
    const auto centre = [](const Rect& r) { return std::pair{r.x + r.w / 2.0f, r.y + r.h / 2.0f}; };
    auto [bx, by] = centre(l.size_button);
    EXPECT_EQ(press(s, bx, by).first, video_action::redraw);
    EXPECT_TRUE(s.size_row_open);
    auto [ix, iy] = centre(l.sizes[2]);
    EXPECT_EQ(press(s, ix, iy).first, video_action::size_chosen);
    // The choice is the index of the button pressed. Setting size_chosen with it is what lets the
    // session count the new height as a change.
    EXPECT_EQ(s.out_height, 2u);
    EXPECT_TRUE(s.size_chosen);
    EXPECT_FALSE(s.size_row_open);

    VideoSession gif = session();
    gif.path = "/lib/2.GIF";
    // A GIF has no choice of size, so the same press does nothing. The extension is recognised in
    // capitals as well.
    EXPECT_EQ(press(gif, bx, by).first, video_action::none);
    EXPECT_FALSE(gif.size_row_open);
    // Saving blocks every input.
    s.saving = 1;
    // The same key gave the done action above, so the saving state alone stops it here.
    EXPECT_EQ(key(s, Key::named(KeyKind::Return)), video_action::none);
}

TEST(VideoInput, PlayStartsOverWhenAtTheEnd) {
    VideoSession s = session();
    s.playhead_ms = 10990;
    // The playhead is 50 ms short of the end, which already counts as the end. Playing therefore
    // starts with a seek to 0, and running the command again pauses.
    EXPECT_EQ(s.run_command(0), video_action::seek);
    EXPECT_EQ(s.playhead_ms, 0u);
    EXPECT_TRUE(s.playing);
    EXPECT_EQ(s.run_command(0), video_action::redraw);
    EXPECT_FALSE(s.playing);
}

}  // namespace

namespace {

TEST(VideoInput, MarkTimesAreDraggedAboveTheTrack) {
    VideoSession s = session();
    s.edit.marks.push_back({Mark(Mark::Arrow{}), 0, 11040});
    s.edit.marks.push_back({Mark(Mark::Arrow{}), 2000, 5000});
    s.selection_kind = 1;
    s.selection_index = 1;
    // The press is 5 px, or 50 ms, past the selected mark's end and still takes hold of it. The
    // end moves to 5050, and the seek shows 5049, the last millisecond in which the mark is
    // visible.
    EXPECT_EQ(press(s, x_at(5000) + 5, 600.0f), (std::pair<uint32_t, uint32_t>{video_action::seek, 5049}));
    EXPECT_EQ(s.drag.mode, video_drag::mark_time);
    (void)move(s, x_at(9000), 600.0f);
    (void)release(s, x_at(9000), 600.0f);
    EXPECT_EQ(s.edit.marks[1].end_ms, 9000u);
    EXPECT_EQ(s.edit.marks[1].start_ms, 2000u);
    // The other mark covers the same time but is not selected, so the drag leaves it alone.
    EXPECT_EQ(s.edit.marks[0].end_ms, 11040u);
    EXPECT_EQ(s.playhead_ms, 8999u);
    EXPECT_EQ(s.undo.size(), 1u);
    // The start end stops 100 ms before the end.
    (void)press(s, x_at(2000), 600.0f);
    (void)move(s, x_at(10000), 600.0f);
    // The end is at 9000 by now, so a start dragged to 10000 stops at 8900.
    EXPECT_EQ(s.edit.marks[1].start_ms, 8900u);
}

}  // namespace

}  // namespace video_view_test
