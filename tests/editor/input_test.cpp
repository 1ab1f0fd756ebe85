/*
 * Drives editor::handle_event with window events against one EditorState and checks both the
 * returned result and the state left behind. The fixture sends a resize before each test, because
 * the offsets and zoom that turn picture points into window points come from it. Drawing tests
 * give picture points, which down, move and up convert with the current view; bar tests look an
 * item's rectangle up by id and press its centre. Time is the fixture's own now, passed along with
 * each event, so tip delays are tested without waiting.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/editor/editor.hpp"
#include "core/editor/editor_bar.hpp"
#include "core/editor/editor_view.hpp"
#include "core/platform/event.hpp"
#include "tests/editor/fixtures.hpp"

// Its own namespace: the test program may be compiled as one translation
// unit with the other files of its folder, whose helpers share these names.
namespace input_test {

namespace {

using editor::nothing;
using editor::redraw;

struct Input : ::testing::Test {
    EditorState s = edtest::make_state(400, 300);
    uint64_t now = 1000;

    // The offsets expected below, 448 and 326, follow from this 1200 by 1000 window at scale 1 and
    // the 400 by 300 picture.
    void SetUp() override { send(Event::resize(1, 1200, 1000, 1.0f)); }

    EditorResult send(const Event& e) { return editor::handle_event(s, e, now); }
    // Window points of picture points.
    float wx(float x) const { return x * s.zoom + s.offset_x; }
    // Like wx, this reads the view at the moment of the call, so after a zoom or pan the same
    // picture point gives another window point.
    float wy(float y) const { return y * s.zoom + s.offset_y; }
    EditorResult down(float x, float y, uint8_t button = 0) { return send(Event::pointer_down(1, wx(x), wy(y), button)); }
    EditorResult move(float x, float y, Mods m = {}) { return send(Event::pointer_move(1, wx(x), wy(y), m)); }
    EditorResult up(float x, float y, uint8_t button = 0) { return send(Event::pointer_up(1, wx(x), wy(y), button)); }

    // Searches the items of the current state, so an item that depends on the state is found only
    // once it exists. An unknown id records a failure and yields an empty rectangle; the test then
    // runs on with a press at 0, 0.
    Rect item(uint32_t id) const {
        for (const LabeledRect& i : editor_view::hover_items(s))
            if (i.id == id) return i.rect;
        ADD_FAILURE() << "no item " << id;
        return {};
    }
    static float cx(Rect r) { return static_cast<float>(r.x) + static_cast<float>(r.w) / 2; }
    static float cy(Rect r) { return static_cast<float>(r.y) + static_cast<float>(r.h) / 2; }
    // Returns the result of the release alone; what the press returned is dropped.
    EditorResult click_at(Rect press, Rect release) {
        send(Event::pointer_down(1, cx(press), cy(press)));
        return send(Event::pointer_up(1, cx(release), cy(release)));
    }
};

TEST_F(Input, ResizeFitsThePictureIntoTheCanvasArea) {
    // The canvas leaves 1056 by 824 for a 400 by 300 picture, yet the zoom stays at 1: a small
    // picture is centred, not enlarged.
    EXPECT_EQ(s.zoom, 1.0f);
    EXPECT_EQ(s.offset_x, 448.0f);  // (1104 - 48 - 400) / 2 + 96 + 24
    EXPECT_EQ(s.offset_y, 326.0f);  // (872 - 48 - 300) / 2 + 40 + 24
    // Zero, negative and non-finite scales fall back to 1, while other values are held between 0.5
    // and 4: 8 becomes 4 and 0.25 becomes 0.5.
    for (const auto& [given, used] : {std::pair{0.0f, 1.0f}, {-2.0f, 1.0f},
                                      {std::numeric_limits<float>::quiet_NaN(), 1.0f},
                                      {std::numeric_limits<float>::infinity(), 1.0f}, {8.0f, 4.0f}, {0.25f, 0.5f}}) {
        EXPECT_EQ(send(Event::resize(1, 800, 600, given)), redraw);
        EXPECT_EQ(s.scale, used) << given;
    }
}

TEST_F(Input, DrawingOnTheCanvasThroughEvents) {
    EXPECT_EQ(down(20, 30), redraw);
    EXPECT_EQ(move(120, 80), redraw);
    EXPECT_EQ(up(120, 80), redraw);
    ASSERT_EQ(s.doc.marks.size(), 1u);
    EXPECT_EQ(s.doc.marks[0], (Mark{Mark::Arrow{20, 30, 120, 80, 6, 0xFFFF3B30}}));
    // The whole drag from press to release is one undo step.
    EXPECT_EQ(s.undo_stack.size(), 1u);
    EXPECT_TRUE(s.fitted);

    // Shift held on the move snaps the line.
    s.tool = Tool::Line;
    down(20, 200);
    move(120, 210, Mods{0, 1, 0, 0});
    // Checked before the release, because up sends no modifiers and so lets the line end at the
    // unsnapped point.
    EXPECT_TRUE(s.shift_held);
    up(120, 210);
    const auto* l = s.doc.marks.at(1).as<Mark::Line>();
    EXPECT_EQ(l->y2, 210.0f);  // the release had no shift
    EXPECT_EQ(send(Event::pointer_down(1, 5, 500)), nothing);  // on the tool bar but no item: outside the canvas
}

TEST_F(Input, BarItemsActWhenPressAndReleaseMeetOnTheSameItem) {
    const Rect boxes = item(103), lines = item(102);
    // The press lands on one item and the release on another, so neither tool is chosen. The
    // result is still a redraw, and the pressed item is cleared.
    EXPECT_EQ(click_at(boxes, lines), redraw);
    EXPECT_EQ(s.tool, Tool::Arrow);
    EXPECT_FALSE(s.tip.pressed_item);
    EXPECT_EQ(click_at(boxes, boxes), redraw);
    EXPECT_EQ(s.tool, Tool::Box);
    EXPECT_EQ(click_at(item(303), item(303)), (EditorResult{EditorOutcome::Copy, 0}));

    // Swatches act at the press.
    EXPECT_EQ(send(Event::pointer_down(1, cx(item(204)), cy(item(204)))), redraw);
    EXPECT_EQ(s.style.color, 0xFF0A84FFu);
    EXPECT_EQ(s.tip.pressed_item, 204u);
    // Box was chosen above, so the new colour must also reach the style kept for that tool.
    EXPECT_EQ(s.tool_styles[3], s.style);
}

TEST_F(Input, CommandScrollZoomsAboutThePointer) {
    const float px = 700, py = 500;
    // The picture point under the pointer before the zoom. Mapping it back with the new zoom and
    // offsets must give the same window point.
    const float qx = (px - s.offset_x) / s.zoom, qy = (py - s.offset_y) / s.zoom;
    EXPECT_EQ(send(Event::scroll_by(1, px, py, 0, 3, Mods{1, 0, 0, 1})), redraw);
    // Each scroll unit multiplies the zoom by 1.15, so three give about 1.52. The larger scrolls
    // below run past both ends and must stop exactly at 16 and 0.05.
    EXPECT_NEAR(s.zoom, std::pow(1.15f, 3.0f), 1e-5);
    EXPECT_NEAR(qx * s.zoom + s.offset_x, px, 1e-3);
    EXPECT_NEAR(qy * s.zoom + s.offset_y, py, 1e-3);
    EXPECT_FALSE(s.fitted);
    send(Event::scroll_by(1, px, py, 0, 100, Mods{1, 0, 0, 1}));
    EXPECT_EQ(s.zoom, 16.0f);
    send(Event::scroll_by(1, px, py, 0, -200, Mods{1, 0, 0, 1}));
    EXPECT_EQ(s.zoom, 0.05f);

    const float ox = s.offset_x, oy = s.offset_y;
    send(Event::scroll_by(1, px, py, 1, 2));
    // One scroll unit moves the view by 48, with opposite signs on the two axes: 1 across takes 48
    // from offset_x, 2 down adds 96 to offset_y.
    EXPECT_FLOAT_EQ(s.offset_x, ox - 48);
    EXPECT_FLOAT_EQ(s.offset_y, oy + 96);
    send(Event::scroll_by(1, px, py, 5, 1, Mods{0, 1, 0, 0}));  // Shift: sideways by the vertical delta
    // The horizontal delta of 5 is ignored; the vertical delta of 1 adds 48 to offset_x and so
    // undoes the earlier step.
    EXPECT_FLOAT_EQ(s.offset_x, ox);
    send(Event::key_press(1, Key::character('0'), true, Mods{1, 0, 0, 1}));
    EXPECT_TRUE(s.fitted);
    EXPECT_EQ(s.offset_x, 448.0f);
}

TEST_F(Input, PanningWithTheMiddleButtonOrSpace) {
    EXPECT_EQ(send(Event::pointer_down(1, 600, 400, 2)), redraw);
    EXPECT_EQ(send(Event::pointer_move(1, 650.4f, 380.6f)), redraw);
    // Offsets are rounded to whole pixels: 448 + 50.4 = 498.4 gives 498, and 326 - 19.4 = 306.6
    // gives 307.
    EXPECT_EQ(s.offset_x, 498.0f);
    EXPECT_EQ(s.offset_y, 307.0f);
    EXPECT_FALSE(s.fitted);
    EXPECT_EQ(send(Event::pointer_up(1, 650, 380, 1)), nothing);  // a right release does not end it
    EXPECT_TRUE(s.pan);
    EXPECT_EQ(send(Event::pointer_up(1, 650, 380, 2)), redraw);
    EXPECT_FALSE(s.pan);
    EXPECT_EQ(send(Event::pointer_down(1, 600, 400, 1)), nothing);

    EXPECT_EQ(send(Event::key_press(1, Key::named(KeyKind::Space))), redraw);
    EXPECT_TRUE(s.space_held);
    // With Space held, a left press pans instead of drawing, which is why no mark may appear.
    send(Event::pointer_down(1, 600, 400));
    EXPECT_TRUE(s.pan);
    EXPECT_TRUE(s.doc.marks.empty());
    send(Event::pointer_up(1, 600, 400));
    send(Event::key_press(1, Key::named(KeyKind::Space), false));
    EXPECT_FALSE(s.space_held);
}

TEST_F(Input, EyedropperTakesAnOpaqueColourInsideThePicture) {
    // The alpha of 0x40 is there to be replaced: the picked colour must come out with alpha 0xFF.
    s.doc.image.set(10, 20, 0x40123456);
    send(Event::pointer_down(1, cx(item(307)), cy(item(307))));
    send(Event::pointer_up(1, cx(item(307)), cy(item(307))));
    ASSERT_TRUE(s.eyedropper);
    EXPECT_EQ(down(-5, 20), redraw);  // outside the picture: stays on
    EXPECT_TRUE(s.eyedropper);
    // The point is cut down to pixel 10, 20. Rounding would read pixel 11, 20, which was not set.
    EXPECT_EQ(down(10.7f, 20.2f), redraw);
    EXPECT_FALSE(s.eyedropper);
    EXPECT_EQ(s.style.color, 0xFF123456u);
    EXPECT_EQ(s.picked_color, 0xFF123456u);
    EXPECT_TRUE(s.doc.marks.empty());
    // The picked colour square now exists and gives the colour back.
    s.style.color = 0xFF000000;
    // The press alone applies the colour; no release is sent.
    send(Event::pointer_down(1, cx(item(308)), cy(item(308))));
    EXPECT_EQ(s.style.color, 0xFF123456u);
}

TEST_F(Input, SizeSliderEnds) {
    const Rect box = editor_bar::size_box(editor_bar::layout_rows(1200, 1000, false, 1), 1);
    EXPECT_EQ(item(300), box);
    // One pixel inside the left edge still gives the smallest size. The move below goes 50 past
    // the right edge, and the drag keeps following the pointer there and stops at 10.
    send(Event::pointer_down(1, static_cast<float>(box.x) + 1, cy(box)));
    EXPECT_TRUE(s.size_drag);
    EXPECT_EQ(s.style.size, 1u);
    EXPECT_EQ(send(Event::pointer_move(1, static_cast<float>(box.x + box.w) + 50, cy(box))), redraw);
    EXPECT_EQ(s.style.size, 10u);
    send(Event::pointer_move(1, cx(box), cy(box)));
    EXPECT_EQ(s.style.size, 6u);  // 9 * 0.5 + 1 = 5.5, rounded away from zero
    EXPECT_EQ(send(Event::pointer_up(1, cx(box), cy(box))), redraw);
    EXPECT_FALSE(s.size_drag);
    EXPECT_FALSE(s.tip.pressed_item);
}

TEST_F(Input, TimerRunsAWaitingTextActionOnceThenTips) {
    const Rect undo = item(301);
    now = 5000;
    EXPECT_EQ(send(Event::pointer_move(1, cx(undo), cy(undo))), redraw);
    EXPECT_EQ(s.tip.label, "Undo (Ctrl+Z)");
    s.text_action = 1;
    now = 5700;
    // By 5700 the tip is due as well, but the waiting text action goes first and its number comes
    // back in the result. The second timer shows the tip and the third finds nothing left to do.
    EXPECT_EQ(send(Event::timer(0)), (EditorResult{EditorOutcome::TextActionRun, 1}));
    EXPECT_FALSE(s.tip.shown);
    EXPECT_EQ(send(Event::timer(0)), redraw);
    EXPECT_TRUE(s.tip.shown);
    EXPECT_EQ(send(Event::timer(0)), nothing);
}

TEST_F(Input, TipsShowAfterTheDelayAndHideOnPress) {
    const Rect redo = item(302);
    now = 100;
    send(Event::pointer_move(1, cx(redo), cy(redo)));
    EXPECT_EQ(send(Event::pointer_move(1, cx(redo) + 1, cy(redo))), nothing);  // same item
    // The pointer reached the item at 100 and the delay is 600, so 699 is the last moment without
    // a tip.
    now = 699;
    EXPECT_EQ(send(Event::timer(3)), nothing);
    now = 700;
    EXPECT_EQ(send(Event::timer(3)), redraw);
    EXPECT_TRUE(s.tip.shown);
    send(Event::pointer_down(1, cx(redo), cy(redo)));
    EXPECT_FALSE(s.tip.shown);
    EXPECT_EQ(s.tip.pressed_item, 302u);
    now = 5000;
    // The pointer is still on the item long after the delay, but the press keeps its tip away.
    EXPECT_EQ(send(Event::timer(3)), nothing);
}

TEST_F(Input, KeysAndTextReachTheRules) {
    EXPECT_EQ(send(Event::key_press(1, Key::character('r'))), redraw);
    EXPECT_EQ(s.tool, Tool::Box);
    // A key release picks no tool.
    EXPECT_EQ(send(Event::key_press(1, Key::character('a'), false)), nothing);
    EXPECT_EQ(s.tool, Tool::Box);
    s.tool = Tool::Text;
    down(50, 50);
    ASSERT_TRUE(s.text_edit);
    EXPECT_EQ(send(Event::key_press(1, Key::named(KeyKind::Space))), nothing);  // typing: Space comes as text
    EXPECT_FALSE(s.space_held);
    EXPECT_EQ(send(Event::text_input(1, "a b")), redraw);
    // Typed text goes straight into the mark while the edit is still open.
    EXPECT_EQ(s.doc.marks[0].as<Mark::Text>()->text, "a b");
    EXPECT_EQ(send(Event::of_kind(EventKind::Theme)), nothing);
}

}  // namespace

}  // namespace input_test
