/*
 * Pins down the arithmetic of marks: bounds, hit tests, moves and equality for the different
 * kinds, then the editing helpers built on them. The first half runs tables of marks with
 * hand-computed results; the second calls helpers that work on drags, lists of marks or a whole
 * EditorState. Text is measured with half_em, which makes a character half the font size wide, so
 * text results do not depend on a real font. Edge values such as NaN, huge coordinates and the
 * largest step number are included because they must give defined results.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/editor/editor.hpp"
#include "core/editor/mark.hpp"
#include "core/editor/mark_edit.hpp"
#include "tests/editor/fixtures.hpp"

// Its own namespace: the test program may be compiled as one translation
// unit with the other files of its folder, whose helpers share these names.
namespace mark_test {

using edtest::half_em;

namespace {

// NaN differs from everything, itself included; the bounds and equality tests below depend on
// that.
constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();

TEST(MarkBounds, PerKind) {
    struct Case {
        const char* name;
        Mark mark;
        Rect want;
    };
    // Bounds are whole pixels: the left and top edges round down, the right and bottom edges up.
    // The first arrow of width 2 needs 3 around it, so x runs from 10 - 3 = 7 to 30.5 + 3 = 33.5,
    // rounded up to 34, which gives a width of 27. The marker skips single NaN coordinates, not
    // whole points: the 100 beside a NaN still counts, so y reaches 101. A text line is 1.25 times
    // the font size high, and even an empty text keeps half an em of width.
    const Case cases[] = {
        {"arrow", Mark::Arrow{10, 20, 30.5f, 5, 2, 0}, {7, 2, 27, 21}},
        {"arrow with coinciding ends", Mark::Arrow{10, 10, 10, 10, 1, 0}, {8, 8, 4, 4}},
        {"line reversed", Mark::Line{30, 40, 10, 20, 2, 0}, {7, 17, 26, 26}},
        {"pen without points", Mark::Pen{{}, 4, 0}, {0, 0, 0, 0}},
        {"pen", Mark::Pen{{{1.5f, 2}, {10, 7.2f}}, 3, 0}, {0, 0, 12, 9}},
        {"marker skips NaN", Mark::Marker{{{5, 5}, {nan_f, 100}, {9, nan_f}}, 2, 0}, {4, 4, 6, 97}},
        {"step", edtest::step(10.5f, 20, 0), {0, 10, 21, 20}},
        {"stamp", Mark::Stamp{0, 0, 2.5f, 0, StampKind::Star}, {-3, -3, 6, 6}},
        {"box keeps a negative rect", edtest::box({10, 10, -5, -6}), {10, 10, -5, -6}},
        {"image", Mark::Image{Image::create(1, 1), {1, 2, 3, 4}}, {1, 2, 3, 4}},
        // Two lines: "ab" is 2 × 0.5 × 10 = 10 wide; the tail adds nothing.
        {"callout", Mark::Text{"ab\nc", 0xFF000000, 3.7f, -1.2f, Point{-100, -100}, 10, 0}, {3, -2, 10, 25}},
        {"empty text", Mark::Text{"", {}, 0, 0, {}, 9, 0}, {0, 0, 5, 12}},
        {"trailing line feed", Mark::Text{"abcd\n", {}, 0, 0, {}, 10, 0}, {0, 0, 20, 25}},
    };
    for (const Case& c : cases) EXPECT_EQ(Mark::bounds(c.mark, half_em), c.want) << c.name;
}

TEST(MarkBounds, HugeCoordinatesSaturate) {
    const Rect r = Mark::bounds(Mark::Step{3e10f, -3e10f, 1, 1, 0}, half_em);
    // Converting an out-of-range float to an integer is undefined in C++, so the value has to be
    // clamped before the cast.
    EXPECT_EQ(r.x, std::numeric_limits<int32_t>::max());
    EXPECT_EQ(r.y, std::numeric_limits<int32_t>::min());
}

TEST(MarkHitTest, PerKind) {
    struct Case {
        const char* name;
        Mark mark;
        // The point (x, y) is tested with tolerance t, which is added to the mark's own reach.
        float x, y, t;
        bool want;
    };
    const Mark filled = Mark::Box{0xFF00FF00, {10, 10, 40, 40}, 2, 0};
    const Mark ring = Mark::Ellipse{{}, {0, 0, 40, 20}, 2, 0};
    const Mark disc = Mark::Ellipse{0xFF000000, {0, 0, 40, 20}, 2, 0};
    // The pairs straddle a limit. A shaft of width 4 reaches 2, and tolerance 3 makes that 5: a
    // distance of 5 hits and 5.1 misses. The text "abc" at size 10 is 15 wide from x = 10, so with
    // tolerance 2 it ends at 27 and 26.9 still hits. Rectangles grown by the tolerance exclude
    // their right edge, while distances to lines include the limit. A flat ellipse never hits,
    // since its zero width cannot be divided by.
    const Case cases[] = {
        {"arrow near the shaft", Mark::Arrow{0, 0, 100, 0, 4, 0}, 50, 5, 3, true},
        {"arrow too far", Mark::Arrow{0, 0, 100, 0, 4, 0}, 50, 5.1f, 3, false},
        {"arrow past the tip", Mark::Arrow{0, 0, 100, 0, 4, 0}, 104, 0, 2, true},
        {"zero-length arrow at its tail", Mark::Arrow{5, 5, 5, 5, 2, 0}, 8, 5, 2, true},
        {"zero-length arrow beyond", Mark::Arrow{5, 5, 5, 5, 2, 0}, 8.1f, 5, 2, false},
        {"open box middle", edtest::box({10, 10, 40, 40}), 30, 30, 2, false},
        {"open box edge", edtest::box({10, 10, 40, 40}), 12, 30, 2, true},
        {"open box outside", edtest::box({10, 10, 40, 40}), 6.9f, 30, 2, false},
        {"filled box middle", filled, 30, 30, 2, true},
        {"ellipse ring", ring, 20, 0, 1, true},
        {"ellipse centre unfilled", ring, 20, 10, 1, false},
        {"ellipse centre filled", disc, 20, 10, 1, true},
        {"flat ellipse", Mark::Ellipse{0xFF000000, {0, 0, 0, 20}, 2, 0}, 0, 10, 5, false},
        {"pen without points", Mark::Pen{{}, 4, 0}, 0, 0, 100, false},
        {"pen dot", Mark::Pen{{{10, 10}}, 4, 0}, 13, 10, 1, true},
        {"pen dot far", Mark::Pen{{{10, 10}}, 4, 0}, 13.1f, 10, 1, false},
        {"marker second segment", Mark::Marker{{{0, 0}, {10, 0}, {10, 10}}, 2, 0}, 11, 8, 0, true},
        {"text box", Mark::Text{"abc", {}, 10, 10, {}, 10, 0}, 24, 22, 0, true},
        {"text tolerance", Mark::Text{"abc", {}, 10, 10, {}, 10, 0}, 26.9f, 10, 2, true},
        {"callout tail is not a hit", Mark::Text{"a", 0xFF000000, 10, 10, Point{100, 100}, 10, 0}, 100, 100, 2, false},
        {"step", edtest::step(0, 0, 1), 12, 0, 2, true},
        {"step far", edtest::step(0, 0, 1), 12.1f, 0, 2, false},
        {"blur inside grown rect", Mark::Blur{{0, 0, 10, 10}, 3}, -2, 11.5f, 2, true},
        {"blur right edge is open", Mark::Blur{{0, 0, 10, 10}, 3}, 12, 5, 2, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Mark::hit_test(c.mark, half_em, c.x, c.y, c.t), c.want) << c.name;
}

TEST(MarkTranslate, MovesEveryKind) {
    Mark text = Mark::Text{"a", {}, 1, 2, Point{3, 4}, 10, 0};
    Mark::translate(text, 1.5f, -1);
    EXPECT_EQ(text, (Mark{Mark::Text{"a", {}, 2.5f, 1, Point{4.5f, 3}, 10, 0}}));

    Mark pen = Mark::Pen{{{0, 0}, {1, 1}}, 1, 0};
    Mark::translate(pen, 2, 3);
    EXPECT_EQ(pen, (Mark{Mark::Pen{{{2, 3}, {3, 4}}, 1, 0}}));

    Mark blur = Mark::Blur{{10, 10, 5, 5}, 4};
    Mark::translate(blur, 0.5f, -0.5f);
    // The distance is rounded, not the resulting position: 0.5 becomes 1 and -0.5 becomes -1,
    // halves going away from zero. Rounding 9.5 instead would give 10 rather than 9.
    EXPECT_EQ(blur.as<Mark::Blur>()->rect, (Rect{11, 9, 5, 5}));
    Mark::translate(blur, 0.49f, 0);
    // 0.49 rounds to 0, so a drag passed on in tiny steps would not move an integer rectangle at
    // all.
    EXPECT_EQ(blur.as<Mark::Blur>()->rect, (Rect{11, 9, 5, 5}));
    Mark::translate(blur, 1e20f, -1e20f);
    EXPECT_EQ(blur.as<Mark::Blur>()->rect.x, std::numeric_limits<int32_t>::max());
}

TEST(MarkEq, ComparesDeeply) {
    const Mark a = Mark::Image{Image::create(2, 2), {0, 0, 2, 2}};
    Mark b = Mark::clone(a);
    EXPECT_TRUE(Mark::eq(a, b));
    // Changing one pixel of the clone must make the two differ. If they shared their pixels, both
    // would change and still compare equal.
    b.as<Mark::Image>()->image.set(1, 1, 1);
    EXPECT_FALSE(Mark::eq(a, b));

    EXPECT_TRUE(Mark::eq(Mark::Line{0.0f, 0, 1, 1, 1, 0}, Mark::Line{-0.0f, 0, 1, 1, 1, 0}));
    EXPECT_FALSE(Mark::eq(Mark::Line{0, 0, 1, 1, 1, 0}, Mark::Arrow{0, 0, 1, 1, 1, 0}));
    const Mark with_nan = Mark::Pen{{{nan_f, 0}}, 1, 0};
    // Floats compare by value, so 0.0 equals -0.0, but a mark holding NaN does not even equal its
    // own clone.
    EXPECT_FALSE(Mark::eq(with_nan, Mark::clone(with_nan)));
    // No background and a background of colour 0 are different states, though both may look empty.
    EXPECT_FALSE(Mark::eq(Mark::Text{"a", {}, 0, 0, {}, 1, 0}, Mark::Text{"a", 0u, 0, 0, {}, 1, 0}));
}

TEST(StampKindNames, RoundTrip) {
    for (uint8_t k = 0; k < stamp_kind_count; ++k)
        EXPECT_EQ(stamp_kind::from_name(stamp_kind::name(static_cast<StampKind>(k))), k);
    EXPECT_EQ(stamp_kind::from_name("heart"), 7);
    // The label is the text shown to the user and may differ from the name, which is the key that
    // from_name accepts.
    EXPECT_EQ(stamp_kind::label(StampKind::Arrow), "Next");
    // 255 means an unknown name; the lookup is case-sensitive.
    EXPECT_EQ(stamp_kind::from_name("Heart"), 255);
    EXPECT_EQ(stamp_kind::from_name(""), 255);
}

TEST(MarkEdit, RectFromDrag) {
    // The ends round first, to (10, 11) and (4, 30), giving sides of 6 and 19. The square takes
    // the longer side and grows from the start point in the drag's direction, so x = 10 - 19 = -9.
    EXPECT_EQ(editor::rect_from_drag(10.4f, 10.6f, 4, 30, true), (Rect{-9, 11, 19, 19}));
    EXPECT_EQ(editor::rect_from_drag(10.4f, 10.6f, 4, 30, false), (Rect{4, 11, 6, 19}));
    EXPECT_EQ(editor::rect_from_drag(0, 0, -2.5f, 1, true), (Rect{-3, 0, 3, 3}));
}

TEST(MarkEdit, SnapAngle) {
    const Point p = editor::snap_angle(0, 0, 10, 9);
    // The direction of (10, 9) is about 42 degrees and snaps to 45. The length of the drag is
    // kept, so each coordinate is the length divided by the square root of 2, about 9.51.
    EXPECT_NEAR(p.x, std::hypot(10.0f, 9.0f) / std::sqrt(2.0f), 1e-4);
    EXPECT_NEAR(p.y, p.x, 1e-4);
    const Point q = editor::snap_angle(5, 5, 5, -20);
    EXPECT_NEAR(q.x, 5, 1e-4);
    EXPECT_NEAR(q.y, -20, 1e-4);
    const Point r = editor::snap_angle(1, 1, 1, 1);
    // A drag without length has no direction and must return its own point.
    EXPECT_EQ(r, (Point{1, 1}));
}

TEST(MarkEdit, NextStepNumber) {
    const std::vector<Mark> marks = {edtest::step(0, 0, 1), edtest::box({}), edtest::step(0, 0, 5),
                                     edtest::step(0, 0, 3)};
    // The result is one more than the highest number, so the gaps at 2 and 4 stay unfilled. At the
    // largest value it stays there instead of wrapping to 0.
    EXPECT_EQ(editor::next_step_number(marks), 6u);
    EXPECT_EQ(editor::next_step_number(std::vector<Mark>{edtest::box({})}), 1u);
    EXPECT_EQ(editor::next_step_number(std::vector<Mark>{edtest::step(0, 0, 0)}), 1u);
    EXPECT_EQ(editor::next_step_number(std::vector<Mark>{edtest::step(0, 0, UINT32_MAX)}), UINT32_MAX);
}

TEST(MarkEdit, EraseAtKeepsOrderAndClearsSelection) {
    EditorState s = edtest::make_state();
    s.doc.marks = {edtest::step(10, 10, 1), edtest::step(80, 10, 2), edtest::step(12, 10, 3), edtest::step(80, 40, 4)};
    s.selection = 3;
    // Nothing lies at (50, 45), so neither the marks nor the selection may change.
    editor::erase_at(s, 50, 45, 1);
    EXPECT_EQ(s.doc.marks.size(), 4u);
    EXPECT_EQ(s.selection, 3u);
    // Steps 1 and 3 both cover this point and go in one call.
    editor::erase_at(s, 11, 10, 1);
    ASSERT_EQ(s.doc.marks.size(), 2u);
    EXPECT_EQ(s.doc.marks[0].as<Mark::Step>()->number, 2u);
    EXPECT_EQ(s.doc.marks[1].as<Mark::Step>()->number, 4u);
    // Selection is an index. Step 4 moved from 3 to 1, so keeping the old value would point past
    // the end of the list.
    EXPECT_FALSE(s.selection);
}

TEST(MarkEdit, BeginTextEditTakesThePressSnapshot) {
    EditorState s = edtest::make_state();
    s.text_snapshot = EditSnapshot{};
    s.press_snapshot = EditSnapshot{{edtest::step(0, 0, 9)}, {}, {}, {}};
    editor::begin_text_edit(s, 4);
    EXPECT_EQ(s.text_edit, 4u);
    // The snapshot is moved, not copied: it replaces the older text snapshot and leaves the press
    // without one, so the same state cannot be recorded twice.
    EXPECT_FALSE(s.press_snapshot);
    ASSERT_TRUE(s.text_snapshot);
    EXPECT_EQ(s.text_snapshot->marks.size(), 1u);
}

}  // namespace

}  // namespace mark_test
