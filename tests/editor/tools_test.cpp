/*
 * Drives the editor's tools through simulated pointer input and checks what is left in the
 * EditorState: the marks, the pixels, the crop, the selection and the undo stack. Each test builds
 * a fresh state, picks a tool, then sends press, optional drag and release; the press comes first
 * because it decides whether a gesture starts. Undo stack sizes are checked throughout, since a
 * completed edit must add one step and an edit without effect must add none. Selection and
 * text_edit are optional indices into the marks, so EXPECT_FALSE on them means "no value", while a
 * value of 0 means the first mark.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/editor/editor.hpp"
#include "tests/editor/fixtures.hpp"

namespace {

using edtest::box;
using edtest::make_state;
using edtest::step;

// One whole gesture in three events. The drag goes to the midpoint, so a freehand tool collects
// three points: start, middle and end. The 6 passed to press is the reach for hitting marks and
// handles; tests that need a tighter reach call press themselves.
void stroke(EditorState& s, float x0, float y0, float x1, float y1, bool shift = false) {
    editor::press(s, x0, y0, 6);
    editor::drag(s, shift, (x0 + x1) / 2, (y0 + y1) / 2);
    editor::release(s, shift, x1, y1);
}

// A tool that draws by dragging must treat a movement of half a pixel as a click and leave no
// trace, not even an undo step or a selection. Streaming int(t) names the failing tool, which the
// loop would otherwise hide.
TEST(Tools, ClicksLeaveNoMarkExceptPlacements) {
    const Tool drawn[] = {Tool::Arrow, Tool::Line,     Tool::Box,       Tool::Ellipse, Tool::Pen,
                          Tool::Marker, Tool::Blur,    Tool::Pixelate,  Tool::Spotlight, Tool::Magnify};
    for (Tool t : drawn) {
        EditorState s = make_state(200, 200);
        s.tool = t;
        editor::press(s, 50, 50, 6);
        editor::release(s, false, 50.5f, 50.5f);
        EXPECT_TRUE(s.doc.marks.empty()) << int(t);
        EXPECT_TRUE(s.undo_stack.empty()) << int(t);
        EXPECT_FALSE(s.selection) << int(t);
        EXPECT_FALSE(s.gesture) << int(t);
    }
    // These two place their mark at the press and open no gesture, so the release that follows
    // must not add a second mark or a second step. The new mark is selected, hence index 0.
    for (Tool t : {Tool::Step, Tool::Stamp}) {
        EditorState s = make_state(200, 200);
        s.tool = t;
        editor::press(s, 50, 50, 6);
        EXPECT_FALSE(s.gesture);
        editor::release(s, false, 50, 50);
        ASSERT_EQ(s.doc.marks.size(), 1u) << int(t);
        EXPECT_EQ(s.undo_stack.size(), 1u) << int(t);
        EXPECT_EQ(s.selection, 0u);
    }
}

// Checks the values a new mark copies from the style. The canvas size gives a factor of 2, which
// multiplies stroke widths so that they suit a large picture.
TEST(Tools, NewMarksTakeTheStyleAndSizeFactor) {
    EditorState s = make_state(2160, 3000);  // r = 2
    s.style = {0x80102030, 3};
    s.tool = Tool::Marker;
    stroke(s, 10, 10, 100, 10);
    const auto* m = s.doc.marks.at(0).as<Mark::Marker>();
    ASSERT_TRUE(m);
    // The style's alpha of 0x80 is replaced by 0xFF: the marker's colour is stored opaque.
    EXPECT_EQ(m->color, 0xFF102030u);
    // With a style width of 3 this is (18 + 6) * 2 = 48, while the box below gets 12 from the same
    // style: the marker has its own, wider formula.
    EXPECT_EQ(m->width, (6 * 3 + 6) * 2.0f);
    EXPECT_EQ(m->points.size(), 3u);

    s.tool = Tool::Box;
    // Dragged up and to the left, so the stored rect must be normalised: the corner becomes (200,
    // 250) and the sizes stay positive.
    stroke(s, 300, 300, 200, 250);
    const auto* b = s.doc.marks.at(1).as<Mark::Box>();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->rect, (Rect{200, 250, 100, 50}));
    EXPECT_EQ(b->width, 12.0f);
    EXPECT_EQ(s.undo_stack.size(), 2u);
}

TEST(Tools, ShiftSnapsLinesAndSquaresBoxes) {
    EditorState s = make_state(400, 400);
    s.tool = Tool::Line;
    // The line keeps its dragged length and changes only its angle. hypot(100, 50) is about 111.8,
    // so at 45 degrees both end coordinates become 10 + 111.8 * 0.7071, about 89.06.
    stroke(s, 10, 10, 110, 60, true);  // 26.6 degrees rounds to 45
    const auto* l = s.doc.marks.at(0).as<Mark::Line>();
    ASSERT_TRUE(l);
    const float len = std::hypot(100.0f, 50.0f);
    EXPECT_NEAR(l->x2, 10 + len * std::cos(0.7853982f), 1e-3);
    EXPECT_NEAR(l->y2, 10 + len * std::sin(0.7853982f), 1e-3);

    s.tool = Tool::Box;
    // The drag is 40 to the left and 20 down. The longer side gives the square's size, and each
    // axis keeps its own direction, so it spans x 60..100 and y 100..140.
    stroke(s, 100, 100, 60, 120, true);  // toward the pointer on both axes
    EXPECT_EQ(s.doc.marks.at(1).as<Mark::Box>()->rect, (Rect{60, 100, 40, 40}));
}

// Follows one text through its life. A press creates an empty mark and opens typing, with
// text_snapshot holding the document from before; the undo step is recorded when typing finishes,
// and a text that is still blank is removed without one.
TEST(Tools, TextClickOpensTypingAndABlankTextVanishes) {
    EditorState s = make_state(300, 200);
    s.tool = Tool::Text;
    editor::press(s, 50, 50, 6);
    ASSERT_EQ(s.doc.marks.size(), 1u);
    EXPECT_EQ(s.text_edit, 0u);
    EXPECT_TRUE(s.text_snapshot);
    editor::press(s, 200, 150, 6);  // elsewhere: the blank one goes, a new one starts
    EXPECT_EQ(s.doc.marks.size(), 1u);
    EXPECT_TRUE(s.undo_stack.empty());
    EXPECT_TRUE(editor::type_text(s, "Hi"));
    editor::finish_text_edit(s);
    EXPECT_EQ(s.undo_stack.size(), 1u);

    // Pressing the typed mark again with the Text tool, while typing, only closes the typing.
    editor::press(s, 201, 150 - 0.625f * 24 + 5, 6);
    EXPECT_TRUE(s.text_edit);
    editor::press(s, 201, 150 - 0.625f * 24 + 5, 6);
    EXPECT_FALSE(s.text_edit);
    EXPECT_EQ(s.doc.marks.size(), 1u);
}

// The text colour is chosen from the bubble's: white on the red one, near black on the white one.
// The tail stays at the pressed point while the text starts to its right, at 100 + 36 = 136.
TEST(Tools, CalloutTextContrastsWithItsBubble) {
    for (const auto& [bubble, text] : {std::pair<Color, Color>{0xFFFF3B30, 0xFFFFFFFF}, {0xFFFFFFFF, 0xFF111111}}) {
        EditorState s = make_state(300, 300);
        s.tool = Tool::Callout;
        s.style.color = bubble;
        editor::press(s, 100, 200, 6);
        const auto* t = s.doc.marks.at(0).as<Mark::Text>();
        ASSERT_TRUE(t);
        EXPECT_EQ(t->color, text);
        EXPECT_EQ(t->background, bubble);
        EXPECT_EQ(t->tail, (Point{100, 200}));
        EXPECT_EQ(t->x, 100 + 1.5f * 24);
    }
}

// A new step continues from the numbers already in the document: after 1 and 5 comes 6, so gaps
// are not filled.
TEST(Tools, StepsAndNumberedStampsCountOn) {
    EditorState s = make_state(300, 300);
    s.doc.marks = {step(10, 10, 1), step(20, 20, 5)};
    s.tool = Tool::Step;
    editor::press(s, 200, 200, 6);
    EXPECT_EQ(s.doc.marks.back().as<Mark::Step>()->number, 6u);

    EditorState t = make_state(300, 300);
    t.tool = Tool::Stamp;
    // With this value the Stamp tool places Step marks, numbered from 1 in a document that has
    // none. An ordinary kind, such as 2 below, gives a Stamp mark instead.
    t.stamp_kind = 255;
    for (int i = 0; i < 3; ++i) editor::press(t, 50.0f + 60 * i, 50, 6);
    ASSERT_EQ(t.doc.marks.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(t.doc.marks[i].as<Mark::Step>()->number, i + 1);
    t.stamp_kind = 2;
    editor::press(t, 250, 250, 6);
    EXPECT_EQ(t.doc.marks.back().as<Mark::Stamp>()->kind, StampKind::Star);
}

// Fill looks for a shape that can hold a fill under the pointer. The pen stroke lies on top at
// (55, 55) but has no inside to colour, so the box beneath it takes the fill.
TEST(Tools, FillColoursTheShapeUnderThePointer) {
    EditorState s = make_state(300, 300);
    s.doc.marks = {box({10, 10, 100, 100}),
                   Mark::Ellipse{std::nullopt, {150, 10, 100, 50}, 2, 0xFF000000},
                   Mark::Pen{{{20, 20}, {90, 90}}, 4, 0xFF00FF00}};
    s.tool = Tool::Fill;
    s.style.color = 0xFF0000FF;
    editor::press(s, 55, 55, 6);  // on the pen stroke, inside the box
    EXPECT_EQ(s.doc.marks[0].as<Mark::Box>()->fill, 0xFF0000FFu);
    EXPECT_EQ(s.undo_stack.size(), 1u);
    editor::press(s, 30, 60, 6);  // the same colour again: no step
    EXPECT_EQ(s.undo_stack.size(), 1u);
    // The ellipse has its centre at (200, 35) and radii 50 and 25. For this point (48/50)² +
    // (23/25)² is about 1.77, more than 1, so it lies outside the curve and the ellipse must stay
    // unfilled.
    editor::press(s, 152, 12, 6);  // inside the ellipse's rect, outside the ellipse: flood fill
    EXPECT_FALSE(s.doc.marks[1].as<Mark::Ellipse>()->fill);
    editor::press(s, 200, 35, 6);
    EXPECT_EQ(s.doc.marks[1].as<Mark::Ellipse>()->fill, 0xFF0000FFu);
    // A press that fills is complete in itself, so no snapshot may stay behind for a later release
    // to commit.
    EXPECT_FALSE(s.press_snapshot);
}

// 0x80 to 0xA8 is a difference of 40, the largest that still joins; 0x80 to 0xA9 is 41 and stops
// the fill. The third pixel equals the first but can be reached only through the second, so it
// shows that the fill passes on through a pixel that is merely similar.
TEST(Tools, FloodFillKeepsToTheToleranceAndRecordsOneStep) {
    EditorState s = make_state(4, 1);
    s.doc.image.pixels = {0x80808080, 0xA8A8A8A8, 0x80808080, 0xA9808080};
    s.tool = Tool::Fill;
    s.style.color = 0xFF00FF00;
    editor::press(s, 0.5f, 0.5f, 1);
    // 40 apart in every channel joins; 41 in alpha alone does not.
    EXPECT_EQ(s.doc.image.pixels, (std::vector<uint32_t, ZeroAllocator<uint32_t>>{0xFF00FF00, 0xFF00FF00, 0xFF00FF00,
                                                                                    0xA9808080}));
    ASSERT_EQ(s.undo_stack.size(), 1u);
    // Pixels changed, so the step has to carry the old picture; a step with marks alone could not
    // bring them back.
    EXPECT_TRUE(s.undo_stack[0].image);
    editor::press(s, 1.5f, 0.5f, 1);  // already the fill colour
    editor::press(s, -1, 0, 1);       // outside
    EXPECT_EQ(s.undo_stack.size(), 1u);
    editor::undo(s);
    EXPECT_EQ(s.doc.image.pixels[1], 0xA8A8A8A8u);
}

TEST(Tools, FloodFillFollowsFourConnectedRegions) {
    // A ring of dark pixels around the centre: the outside fills, the centre does not.
    EditorState s = make_state(5, 5);
    for (uint32_t y = 0; y < 5; ++y)
        for (uint32_t x = 0; x < 5; ++x) s.doc.image.set(x, y, 0xFFFFFFFF);
    // Draws the four sides of a square from (1, 1) to (3, 3). The corners are set twice, which
    // does no harm.
    for (uint32_t i = 1; i <= 3; ++i) {
        s.doc.image.set(i, 1, 0xFF000000);
        s.doc.image.set(i, 3, 0xFF000000);
        s.doc.image.set(1, i, 0xFF000000);
        s.doc.image.set(3, i, 0xFF000000);
    }
    s.tool = Tool::Fill;
    s.style.color = 0xFFFF0000;
    // Starts in the bottom-left corner. The opposite corner (4, 0) is reached around the ring,
    // whereas the centre has the same white but is closed off and keeps it.
    editor::press(s, 0, 4, 1);
    EXPECT_EQ(s.doc.image.get(4, 0), 0xFFFF0000u);
    EXPECT_EQ(s.doc.image.get(0, 2), 0xFFFF0000u);
    EXPECT_EQ(s.doc.image.get(2, 2), 0xFFFFFFFFu);
    EXPECT_EQ(s.doc.image.get(2, 1), 0xFF000000u);
}

// Three drags with the Cut tool. From 50 to 51.4 the band is too thin, and from 120 to -20 it
// covers the full width and would leave no picture, so both change nothing. From 50 to 60 it takes
// out ten columns.
TEST(Tools, CutRemovesABandAndShiftsLaterMarks) {
    for (const auto& [x1, changes] : {std::pair{51.4f, false}, {-20.0f, false}, {60.0f, true}}) {
        EditorState s = make_state(100, 50);
        const float x0 = x1 == -20.0f ? 120.0f : 50.0f;
        // Tags each column with its own number in the top row, so that the checks below can tell
        // which columns survived: after the cut, column 50 must hold the former column 60.
        for (uint32_t x = 0; x < 100; ++x) s.doc.image.set(x, 0, x);
        s.doc.marks = {box({70, 10, 10, 10}), box({55, 10, 10, 10}), box({5, 5, 10, 10})};
        s.doc.crop = Rect{0, 0, 80, 40};
        s.tool = Tool::Cut;
        editor::press(s, x0, 20, 6);
        // The pointer moves 1 down and further sideways, which makes this a cut of columns.
        editor::release(s, false, x1, 21);
        if (!changes) {
            EXPECT_EQ(s.doc.image.width, 100u);
            EXPECT_TRUE(s.undo_stack.empty()) << x1;
            EXPECT_FALSE(s.press_snapshot);
            continue;
        }
        ASSERT_EQ(s.doc.image.width, 90u);
        EXPECT_EQ(s.doc.image.get(49, 0), 49u);
        EXPECT_EQ(s.doc.image.get(50, 0), 60u);
        EXPECT_EQ(s.doc.marks[0].as<Mark::Box>()->rect.x, 60);  // began beyond the band
        EXPECT_EQ(s.doc.marks[1].as<Mark::Box>()->rect.x, 55);  // overlapped it (bounds start inside)
        EXPECT_EQ(s.doc.marks[2].as<Mark::Box>()->rect.x, 5);
        // A crop was given in the old coordinates, so the cut drops it; undo must bring it back
        // together with the pixels and the marks.
        EXPECT_FALSE(s.doc.crop);
        ASSERT_EQ(s.undo_stack.size(), 1u);
        editor::undo(s);
        EXPECT_EQ(s.doc.image.width, 100u);
        EXPECT_EQ(s.doc.marks[0].as<Mark::Box>()->rect.x, 70);
        EXPECT_EQ(s.doc.crop, (Rect{0, 0, 80, 40}));
    }
}

// 2 across and 25 down: the larger movement chooses rows, and the height falls from 100 to 75.
TEST(Tools, RowCutWhenTheDragIsMostlyVertical) {
    EditorState s = make_state(40, 100);
    s.tool = Tool::Cut;
    editor::press(s, 10, 20, 6);
    editor::release(s, false, 12, 45);
    EXPECT_EQ(s.doc.image.width, 40u);
    EXPECT_EQ(s.doc.image.height, 75u);
}

TEST(Tools, CropsStayInsideTheCanvasAndDropUselessOnes) {
    EditorState s = make_state(200, 100);
    s.tool = Tool::Crop;
    stroke(s, 10, 10, 13, 60);  // 3 wide
    EXPECT_FALSE(s.doc.crop);
    EXPECT_TRUE(s.undo_stack.empty());
    // Clipping comes before the test for usefulness: what is left is 0, 0, 200, 100, the canvas
    // itself, and such a crop would hide nothing.
    stroke(s, -50, -50, 300, 300);  // clipped to the whole canvas: no crop
    EXPECT_FALSE(s.doc.crop);

    stroke(s, 20, 20, 120, 70);
    ASSERT_EQ(s.doc.crop, (Rect{20, 20, 100, 50}));
    EXPECT_EQ(s.undo_stack.size(), 1u);
    // Pressing inside an existing crop moves it without resizing. The farthest corner that keeps
    // 100 by 50 inside 200 by 100 is (100, 50).
    stroke(s, 50, 40, 500, 500);  // moving it: stops at the canvas edge
    EXPECT_EQ(s.doc.crop, (Rect{100, 50, 100, 50}));
    // The press hits the middle of the left edge at x 100. The right edge stays at 200, so the new
    // width is 50. Creating, moving and resizing have recorded one step each.
    stroke(s, 100, 75, 150, 75);  // the left edge handle (7), dragged across the right edge
    EXPECT_EQ(s.doc.crop, (Rect{150, 50, 50, 50}));  // normalised and clipped
    EXPECT_EQ(s.undo_stack.size(), 3u);
}

// Dragging a corner handle scales a text's font size within limits: a huge drag stops at 400 and a
// drag back to almost nothing stops at 6.
TEST(Tools, ReshapingKeepsTextSizesAndStepsRound) {
    EditorState s = make_state(1000, 1000);
    s.doc.marks = {Mark::Text{"abcd", std::nullopt, 100, 100, std::nullopt, 20, 0xFF000000}};
    s.selection = 0;
    s.tool = Tool::Select;
    const Rect b = Mark::bounds(s.doc.marks[0], s.measure_text);
    // The bottom-right handle sits 6 outside the bounds.
    const float hx = static_cast<float>(b.x + b.w) + 6, hy = static_cast<float>(b.y + b.h) + 6;
    stroke(s, hx, hy, hx + 5000, hy + 5000);
    EXPECT_EQ(s.doc.marks[0].as<Mark::Text>()->size, 400.0f);
    stroke(s, 0, 0, 0, 0);  // deselect
    s.selection = 0;
    // The bounds have grown with the text, so the handle's place must be measured again.
    const Rect b2 = Mark::bounds(s.doc.marks[0], s.measure_text);
    const float gx = static_cast<float>(b2.x + b2.w) + 6, gy = static_cast<float>(b2.y + b2.h) + 6;
    stroke(s, gx, gy, static_cast<float>(b2.x), static_cast<float>(b2.y) + 1);
    EXPECT_EQ(s.doc.marks[0].as<Mark::Text>()->size, 6.0f);

    EditorState t = make_state(1000, 1000);
    t.doc.marks = {step(100, 100, 1)};  // bounds 90..110
    t.selection = 0;
    t.tool = Tool::Arrow;  // a handle wins over drawing
    const Rect sb = Mark::bounds(t.doc.marks[0], t.measure_text);
    stroke(t, static_cast<float>(sb.x + sb.w) + 6, static_cast<float>(sb.y + sb.h) + 6,
           static_cast<float>(sb.x + sb.w) + 66, static_cast<float>(sb.y + sb.h) + 26);
    ASSERT_EQ(t.doc.marks.size(), 1u);
    const auto* st = t.doc.marks[0].as<Mark::Step>();
    // From a box of 20 by 20 the drag makes 80 by 40. A step stays round, so its size is half the
    // shorter side, 20, while its centre moves to the middle of the new box, x 90 + 40 = 130.
    const float nw = static_cast<float>(sb.w + 60), nh = static_cast<float>(sb.h + 20);
    EXPECT_EQ(st->size, std::min(nw, nh) / 2);
    EXPECT_EQ(st->x, static_cast<float>(sb.x) + nw / 2);
}

TEST(Tools, SelectMovesAndTheEraserTakesEverythingUnderIt) {
    EditorState s = make_state(300, 300);
    s.doc.marks = {box({10, 10, 50, 50}), box({10, 10, 80, 80})};
    s.tool = Tool::Select;
    // Both boxes have their left edge under this point; the later mark lies on top and wins. The
    // move of 15.4 and 10.6 lands on whole pixels, 25 and 21.
    stroke(s, 10, 30, 25.4f, 40.6f);
    EXPECT_EQ(s.selection, 1u);
    EXPECT_EQ(s.doc.marks[1].as<Mark::Box>()->rect, (Rect{25, 21, 80, 80}));
    EXPECT_EQ(s.undo_stack.size(), 1u);
    stroke(s, 200, 250, 200, 250);  // empty canvas: deselects, no step
    EXPECT_FALSE(s.selection);
    EXPECT_EQ(s.undo_stack.size(), 1u);

    s.tool = Tool::Eraser;
    // The second box now starts at x 25, out of the eraser's reach of 3, so the first press takes
    // just the other one. Each of the two eraser gestures records its own step.
    editor::press(s, 10, 35, 3);
    editor::release(s, false, 10, 35);
    ASSERT_EQ(s.doc.marks.size(), 1u);
    editor::press(s, 25, 50, 3);
    editor::release(s, false, 25, 50);
    EXPECT_TRUE(s.doc.marks.empty());
    EXPECT_EQ(s.undo_stack.size(), 3u);
}

// Selection decides what a press on a mark does with a drawing tool: the unselected box lets an
// arrow start on its edge, while the selected one follows the pointer, here from x 10 to 20.
TEST(Tools, ADrawingToolOnAMarkDrawsAndOnTheSelectedMarkMovesIt) {
    EditorState s = make_state(300, 300);
    s.doc.marks = {box({10, 10, 50, 50})};
    s.tool = Tool::Arrow;
    stroke(s, 10, 30, 100, 30);
    EXPECT_EQ(s.doc.marks.size(), 2u);
    s.selection = 0;
    stroke(s, 10, 40, 20, 40);
    EXPECT_EQ(s.doc.marks.size(), 2u);
    EXPECT_EQ(s.doc.marks[0].as<Mark::Box>()->rect.x, 20);
}

}  // namespace
