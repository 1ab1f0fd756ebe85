/*
 * Checks the operations that change the picture as a whole: adding space, turning, resizing,
 * reordering marks and setting the look. Most act on the document in an EditorState and are
 * selected by a numeric id or kind. Pixels, marks and crop have to move together, so the tests
 * compare all of them with positions worked out by hand. A successful change adds one undo step,
 * while a refused or empty one returns false or leaves the undo stack as it was.
 */
#include <gtest/gtest.h>

#include "core/editor/editor.hpp"
#include "core/editor/editor_extras.hpp"
#include "tests/editor/fixtures.hpp"

namespace {

using edtest::box;
using edtest::make_state;

// The low bits of a pixel hold its index, y × w + x, so after a move its value tells where it came
// from.
Image numbered(uint32_t w, uint32_t h) {
    Image img = Image::create(w, h);
    for (uint32_t i = 0; i < w * h; ++i) img.pixels[i] = 0xFF000000u | i;
    return img;
}

TEST(AddSpace, GrowsThePictureAndMovesTheMarks) {
    EditorState s = make_state(100, 50);
    s.doc.image = numbered(100, 50);
    s.doc.marks = {box({1, 2, 3, 4}), edtest::step(5, 6, 1)};
    // Id 493 adds 80 pixels on all four sides: 100 + 160 = 260 and 50 + 160 = 210. Old pixel (0,
    // 0) moves to (80, 80) and the last one, (99, 49), to (179, 129). Column 180 is the first of
    // the new space.
    ASSERT_TRUE(editor_extras::add_space(493, s));
    EXPECT_EQ(s.doc.image.width, 260u);
    EXPECT_EQ(s.doc.image.height, 210u);
    EXPECT_EQ(s.doc.image.get(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(s.doc.image.get(80, 80), 0xFF000000u);
    EXPECT_EQ(s.doc.image.get(179, 129), 0xFF000000u | (49 * 100 + 99));
    EXPECT_EQ(s.doc.image.get(180, 129), 0xFFFFFFFFu);
    EXPECT_EQ(s.doc.marks[0].as<Mark::Box>()->rect, (Rect{81, 82, 3, 4}));
    EXPECT_EQ(s.doc.marks[1].as<Mark::Step>()->x, 85);
    ASSERT_EQ(s.undo_stack.size(), 1u);
    // The step has to carry the old picture, as the marks alone could not bring back the former
    // size and pixels.
    EXPECT_TRUE(s.undo_stack[0].image);

    EXPECT_TRUE(editor::undo(s));
    EXPECT_EQ(s.doc.image, numbered(100, 50));
    EXPECT_EQ(s.doc.marks[0].as<Mark::Box>()->rect, (Rect{1, 2, 3, 4}));
}

TEST(AddSpace, KeepsOnlyTheCropRegion) {
    EditorState s = make_state(100, 50);
    s.doc.image = numbered(100, 50);
    s.doc.crop = Rect{10, 10, 30, 20};
    s.doc.marks = {box({10, 10, 1, 1})};
    // Id 491 adds 20 per side to the crop, not to the full picture: 30 + 40 = 70 and 20 + 40 = 60.
    // Marks shift by 20 minus the crop's corner, so 10 becomes 10 - 10 + 20 = 20. The crop is then
    // cleared, because the picture has been cut to it.
    ASSERT_TRUE(editor_extras::add_space(491, s));
    EXPECT_EQ(s.doc.image.width, 70u);
    EXPECT_EQ(s.doc.image.height, 60u);
    EXPECT_EQ(s.doc.image.get(20, 20), 0xFF000000u | (10 * 100 + 10));
    EXPECT_EQ(s.doc.marks[0].as<Mark::Box>()->rect, (Rect{20, 20, 1, 1}));
    EXPECT_FALSE(s.doc.crop);
}

TEST(AddSpace, RefusesWhatCannotApply) {
    struct Case {
        const char* name;
        uint32_t w, h;
        std::optional<Rect> crop;
        uint32_t id;
    };
    // The longest allowed side is 16384. With 80 per side, a width of 16384 - 159 would end at
    // 16385, one too many, while 16384 - 160 below fits exactly. The crop case starts at x = 200
    // in a picture 100 wide, so nothing of it is left to keep.
    const Case cases[] = {
        {"too wide", 16384 - 159, 10, std::nullopt, 493},
        {"crop outside", 100, 50, Rect{200, 0, 10, 10}, 491},
        {"empty picture", 0, 0, std::nullopt, 491},
        {"unknown id", 10, 10, std::nullopt, 495},
    };
    for (const Case& c : cases) {
        EditorState s = make_state(c.w, c.h);
        s.doc.crop = c.crop;
        EXPECT_FALSE(editor_extras::add_space(c.id, s)) << c.name;
        EXPECT_EQ(s.doc.image.width, c.w) << c.name;
        EXPECT_TRUE(s.undo_stack.empty()) << c.name;
    }
    // Just fits.
    EditorState fits = make_state(16384 - 160, 1);
    EXPECT_TRUE(editor_extras::add_space(493, fits));
}

TEST(AddSpace, ColorRowTakesTheStyleColour) {
    EditorState s = make_state(2, 2);
    // Fully transparent is a valid fill and must not be replaced by white.
    s.style.color = 0x00000000;
    ASSERT_TRUE(editor_extras::add_space(494, s));
    EXPECT_EQ(s.doc.image.get(0, 0), 0u);
    s.style.color = 0xFF123456;
    ASSERT_TRUE(editor_extras::add_space(494, s));
    EXPECT_EQ(s.doc.image.get(0, 0), 0xFF123456u);
}

TEST(AddSpace, EndsTypingFirst) {
    EditorState s = make_state(10, 10);
    // The snapshot has to be taken before the empty text is added, since it stands for the
    // document before typing began.
    s.text_snapshot = editor::snapshot_before(s.doc);
    s.doc.marks.push_back(Mark::Text{"", {}, 0, 0, {}, 10, 0});
    s.text_edit = 0;
    s.selection = 0;
    EXPECT_FALSE(editor_extras::add_space(495, s));  // ids outside the rows do not end it
    EXPECT_TRUE(s.text_edit);
    // Typing is ended before the picture changes. The text is still empty, so its mark is removed,
    // and the edit index no longer points at anything.
    EXPECT_TRUE(editor_extras::add_space(491, s));
    EXPECT_FALSE(s.text_edit);
    EXPECT_TRUE(s.doc.marks.empty());
}

TEST(TurnPixels, EveryKind) {
    // 3 × 2:  0 1 2
    //         3 4 5
    const Image img = numbered(3, 2);
    struct Case {
        uint8_t kind;
        uint32_t w, h;
        std::vector<uint32_t> order;
    };
    // Kind 0 turns left, 1 turns right, 2 mirrors left to right and 3 top to bottom. Turning left
    // brings the right column 2, 5 to the top row, and the sides swap from 3 × 2 to 2 × 3.
    const Case cases[] = {
        {0, 2, 3, {2, 5, 1, 4, 0, 3}},
        {1, 2, 3, {3, 0, 4, 1, 5, 2}},
        {2, 3, 2, {2, 1, 0, 5, 4, 3}},
        {3, 3, 2, {3, 4, 5, 0, 1, 2}},
    };
    for (const Case& c : cases) {
        const Image t = editor_extras::turn_pixels(img, c.kind);
        ASSERT_EQ(t.width, c.w);
        ASSERT_EQ(t.height, c.h);
        // The mask drops the opaque alpha and leaves the index that numbered() stored.
        for (size_t i = 0; i < c.order.size(); ++i) EXPECT_EQ(t.pixels[i] & 0xFFFFFF, c.order[i]) << int(c.kind);
    }
}

TEST(TurnPicture, LeftMapsPointsAndRects) {
    EditorState s = make_state(200, 100);
    s.doc.marks = {edtest::step(200, 0, 1), box({10, 20, 30, 40})};
    s.doc.crop = Rect{0, 0, 50, 10};
    // A left turn sends (x, y) to (y, 200 - x), so the point (200, 0) goes to (0, 0). For a rect
    // the new top comes from its right edge: 200 - (10 + 30) = 160, with width and height swapped.
    // The crop follows the same rule: 200 - 50 = 150.
    ASSERT_TRUE(editor_extras::turn_picture(s, 0));
    EXPECT_EQ(s.doc.image.width, 100u);
    EXPECT_EQ(s.doc.image.height, 200u);
    EXPECT_EQ(s.doc.marks[0].as<Mark::Step>()->x, 0);
    EXPECT_EQ(s.doc.marks[0].as<Mark::Step>()->y, 0);
    EXPECT_EQ(s.doc.marks[1].as<Mark::Box>()->rect, (Rect{20, 160, 40, 30}));
    EXPECT_EQ(s.doc.crop, (Rect{0, 150, 10, 50}));
    EXPECT_EQ(s.undo_stack.size(), 1u);
}

TEST(TurnPicture, LeftThenRightAndMirrorTwiceRestore) {
    EditorState s = make_state(7, 5);
    s.doc.image = numbered(7, 5);
    Image pasted = numbered(3, 2);
    s.doc.marks = {box({1, 1, 3, 2}), Mark::Image{pasted, {0, 0, 3, 2}}, Mark::Pixelate{{2, 3, 4, 1}, 2},
                   Mark::Arrow{1, 2, 3, 4, 1, 0}};
    s.doc.crop = Rect{1, 2, 3, 3};
    const EditDocument start = s.doc;
    // Every pair undoes itself, so the state is back at the start for the next pair and needs no
    // reset. The odd, unequal sides would reveal an error of one pixel or a missed swap.
    for (auto [a, b] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{2, 2}, std::pair{3, 3}}) {
        ASSERT_TRUE(editor_extras::turn_picture(s, static_cast<uint8_t>(a)));
        ASSERT_TRUE(editor_extras::turn_picture(s, static_cast<uint8_t>(b)));
        EXPECT_EQ(s.doc.image, start.image) << a;
        EXPECT_EQ(s.doc.marks, start.marks) << a;
        EXPECT_EQ(s.doc.crop, start.crop) << a;
    }
    EditorState empty = make_state(0, 0);
    // A picture without pixels is refused, and no undo step is left behind.
    EXPECT_FALSE(editor_extras::turn_picture(empty, 0));
    EXPECT_TRUE(empty.undo_stack.empty());
}

TEST(TurnPicture, TextStaysUprightAroundItsMirroredCentre) {
    EditorState s = make_state(100, 50);
    // "abcd" at size 10: box 20 × 12.5, centre (20, 16.25).
    s.doc.marks = {Mark::Text{"abcd", {}, 10, 10, Point{1, 2}, 10, 0}};
    // Mirroring moves the centre from x = 20 to 100 - 20 = 80, and half the width of 20 gives x =
    // 70. The letters are not mirrored. The tail is a plain point: 100 - 1 = 99.
    ASSERT_TRUE(editor_extras::turn_picture(s, 2));
    const auto* t = s.doc.marks[0].as<Mark::Text>();
    EXPECT_EQ(t->text, "abcd");
    EXPECT_FLOAT_EQ(t->x, 70);
    EXPECT_FLOAT_EQ(t->y, 10);
    EXPECT_EQ(t->tail, (Point{99, 2}));
    ASSERT_TRUE(editor_extras::turn_picture(s, 1));  // right: centre (80, 16.25) → (33.75, 80)
    // Fetched again because the turn may have rebuilt the marks. The box keeps its 20 × 12.5 size,
    // so its corner is 33.75 - 10 = 23.75 and 80 - 6.25 = 73.75.
    t = s.doc.marks[0].as<Mark::Text>();
    EXPECT_FLOAT_EQ(t->x, 23.75f);
    EXPECT_FLOAT_EQ(t->y, 73.75f);
}

TEST(Resize, PercentTiles) {
    struct Case {
        uint32_t w, h, id, want_w, want_h;
        bool changed;
    };
    // Ids 420, 421, 422 and 424 stand for 25, 50, 75 and 200 percent. Sides are rounded to the
    // nearest pixel, at least 1 and at most 16384. The cap works per side: 9000 doubled is cut to
    // 16384, while the height still becomes 20.
    const Case cases[] = {
        {3, 3, 420, 1, 1, true},         // 75 is not below 50: (75 + 50) / 100 = 1
        {1, 1, 420, 1, 1, false},        // 25 < 50: 1, the same size
        {100, 50, 421, 50, 25, true},
        {9000, 10, 424, 16384, 20, true},
        {101, 3, 422, 76, 2, true},      // 7575 + 50 → 76; 225 + 50 → 2
    };
    for (const Case& c : cases) {
        EditorState s = make_state(c.w, c.h);
        EXPECT_EQ(editor_extras::resize_action(s, c.id), c.changed) << c.w << "x" << c.h << " " << c.id;
        EXPECT_EQ(s.doc.image.width, c.want_w);
        EXPECT_EQ(s.doc.image.height, c.want_h);
        EXPECT_EQ(s.resize_width, c.want_w);
        EXPECT_EQ(s.resize_height, c.want_h);
        EXPECT_EQ(s.resize_focus, 2);
        EXPECT_TRUE(s.resize_tray);
        EXPECT_TRUE(s.keep_aspect);
    }
}

TEST(Resize, TypedSizesAndAspect) {
    EditorState s = make_state(1920, 1080);
    EXPECT_FALSE(editor_extras::resize_action(s, 427));
    EXPECT_EQ(s.resize_focus, 1);
    // Id 427 put the focus on the height, so the height leads when the aspect lock is switched on:
    // 540 × 1920 / 1080 = 960.
    s.resize_height = 540;
    EXPECT_FALSE(editor_extras::resize_action(s, 428));
    EXPECT_TRUE(s.keep_aspect);
    EXPECT_EQ(s.resize_width, 960u);
    EXPECT_FALSE(editor_extras::resize_action(s, 428));  // off again: nothing recomputed
    EXPECT_EQ(s.resize_width, 960u);

    EXPECT_FALSE(editor_extras::resize_action(s, 426));
    // Now the width leads. It counts as 1, and 1 × 1080 / 1920 = 0.56 rounds to 1.
    s.resize_width = 0;
    EXPECT_FALSE(editor_extras::resize_action(s, 428));
    EXPECT_EQ(s.resize_height, 1u);  // 0 becomes 1
    // The typed width is not capped before the height is worked out: 100000 × 1080 / 1920 = 56250
    // is cut to 16384. Capping the width first would give 9216.
    s.resize_width = 100000;
    s.keep_aspect = false;
    EXPECT_FALSE(editor_extras::resize_action(s, 428));
    EXPECT_EQ(s.resize_height, 16384u);

    s.resize_width = 480;
    s.resize_height = 0;
    // Id 429 applies the fields as they stand and raises 0 to 1. It does not work out the height
    // from the aspect again, which would have given 270.
    EXPECT_TRUE(editor_extras::resize_action(s, 429));
    EXPECT_EQ(s.doc.image.width, 480u);
    EXPECT_EQ(s.doc.image.height, 1u);

    // A picture of 0 × 0 has no aspect, so the recomputation must not divide by zero; the height
    // ends at 1.
    EditorState empty = make_state(0, 0);
    empty.resize_height = 5;
    EXPECT_FALSE(editor_extras::resize_action(empty, 428));
    EXPECT_EQ(empty.resize_width, 0u);  // focus 2: the height is the one recomputed
    EXPECT_EQ(empty.resize_height, 1u);
    EXPECT_FALSE(editor_extras::resize_action(empty, 430));
    EXPECT_TRUE(empty.resize_tray);
}

TEST(Resize, ScalesMarksAndCrop) {
    EditorState s = make_state(100, 100);
    s.doc.marks = {box({10, 10, 15, 15}), box({25, 10, 15, 15}),
                   Mark::Text{"a", {}, 10, 20, Point{30, 40}, 10, 0}, edtest::step(10, 10, 1),
                   Mark::Pen{{{10, 10}}, 4, 0}};
    s.doc.crop = Rect{5, 5, 50, 50};
    // The factors are 0.5 across and 2 down. Edges are rounded, not sizes: the first box runs from
    // 5 to 12.5 → 13 and the second from 13 to 20, so they are 8 and 7 wide without a gap.
    ASSERT_TRUE(editor::resize_picture(s, 50, 200));
    // Stroke widths and step sizes have no direction, so they use the geometric mean of both
    // factors, here 1. Text size follows the vertical factor, 10 × 2 = 20.
    const float r = std::sqrt(0.5f * 2.0f);
    // The two boxes stay edge to edge.
    EXPECT_EQ(s.doc.marks[0].as<Mark::Box>()->rect, (Rect{5, 20, 8, 30}));
    EXPECT_EQ(s.doc.marks[1].as<Mark::Box>()->rect, (Rect{13, 20, 7, 30}));
    EXPECT_FLOAT_EQ(s.doc.marks[0].as<Mark::Box>()->width, 2 * r);
    const auto* t = s.doc.marks[2].as<Mark::Text>();
    EXPECT_EQ(t->x, 5);
    EXPECT_EQ(t->y, 40);
    EXPECT_EQ(t->size, 20);
    EXPECT_EQ(t->tail, (Point{15, 80}));
    EXPECT_EQ(s.doc.marks[3].as<Mark::Step>()->size, 10 * r);
    EXPECT_EQ(s.doc.crop, (Rect{3, 10, 25, 100}));
    // The picture already has this size, so nothing changes and no undo step is added.
    EXPECT_FALSE(editor::resize_picture(s, 50, 200));
    EXPECT_EQ(s.undo_stack.size(), 1u);
    EXPECT_TRUE(editor::undo(s));
    EXPECT_EQ(s.doc.image.width, 100u);
}

TEST(Arrange, MovesTheSelectionAsOneStep) {
    EditorState s = make_state();
    s.doc.marks = {edtest::step(0, 0, 1), edtest::step(0, 0, 2), edtest::step(0, 0, 3)};
    s.selection = 2;
    // The mark is already last in the list, so moving it to the end does nothing and adds no undo
    // step.
    editor_extras::arrange(s, true);
    EXPECT_TRUE(s.undo_stack.empty());
    // Id 501 moves the selected mark to the start of the list. The false result says that no space
    // was added, not that nothing happened. The selection follows the mark to index 0.
    EXPECT_FALSE(editor_extras::add_space(501, s));
    EXPECT_EQ(s.doc.marks[0].as<Mark::Step>()->number, 3u);
    EXPECT_EQ(s.selection, 0u);
    EXPECT_EQ(s.undo_stack.size(), 1u);
    // The order is now 3, 1, 2, so this selects step 1. Moving it to the end puts it at index 2,
    // and the selection goes with it.
    s.selection = 1;
    editor_extras::arrange(s, true);
    EXPECT_EQ(s.doc.marks[2].as<Mark::Step>()->number, 1u);
    EXPECT_EQ(s.selection, 2u);
    // An index past the end of the list must be ignored without an undo step.
    s.selection = 9;
    editor_extras::arrange(s, false);
    EXPECT_EQ(s.undo_stack.size(), 2u);
}

TEST(Look, TogglesAreUndoSteps) {
    EditorState s = make_state();
    PictureLook look = s.doc.look;
    PictureLook::toggle(400, look, 0xFF00FF00);
    EXPECT_EQ(look.margin, 6u);
    EXPECT_EQ(look.margin_color, 0xFF00FF00u);
    editor::set_look(s, look);
    // Switching the margin off resets its colour as well. The look then equals a default one, so
    // no leftover colour makes two plain looks differ.
    PictureLook::toggle(400, look, 0xFF00FF00);
    EXPECT_EQ(look, PictureLook{});
    editor::set_look(s, look);
    EXPECT_EQ(s.undo_stack.size(), 2u);
    // Setting the look that is already in place adds no undo step.
    editor::set_look(s, look);
    EXPECT_EQ(s.undo_stack.size(), 2u);

    PictureLook t;
    // The torn edge has more states than on and off: the toggle steps through 1, 2 and 3 and then
    // returns to 0.
    for (uint8_t want : {1, 2, 3, 0}) {
        PictureLook::toggle(403, t, 0);
        EXPECT_EQ(t.torn_edge, want);
    }
    PictureLook::toggle(401, t, 0);
    PictureLook::toggle(402, t, 0);
    EXPECT_TRUE(t.has_shadow);
    EXPECT_EQ(t.corner_radius, 16u);
}

}  // namespace
