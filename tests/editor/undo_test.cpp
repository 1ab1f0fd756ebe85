/*
 * Checks the undo history and two helpers beside it, ending a text edit and measuring the canvas.
 * An edit takes a snapshot of the document first, changes the document, then hands the snapshot
 * over to be kept as an undo step. Undo and redo exchange the stored snapshot with the current
 * document, so each one prepares the other. Taking the snapshot after the change would make the
 * step look empty, and it would be dropped.
 */
#include <gtest/gtest.h>

#include "core/editor/editor.hpp"
#include "core/editor/editor_doc.hpp"
#include "tests/editor/fixtures.hpp"

namespace {

using edtest::box;
using edtest::make_state;

// One mark step the way every editing operation records it.
void add_mark(EditorState& s, Mark m) {
    // The snapshot is moved into the undo stack, so it must not be used after the commit.
    EditSnapshot before = editor::snapshot_before(s.doc);
    s.doc.marks.push_back(std::move(m));
    editor::commit_undo(s, std::move(before));
}

// A commit compares the snapshot with the document. When they are equal it must leave everything
// alone, including the redo stack, or an action without effect would cost the user their redo
// history. The empty entry pushed first is there to show whether the stack was cleared.
TEST(CommitUndo, DropsStepsThatChangeNothing) {
    EditorState s = make_state();
    s.redo_stack.push_back({});
    editor::commit_undo(s, editor::snapshot_before(s.doc));
    EXPECT_TRUE(s.undo_stack.empty());
    EXPECT_EQ(s.redo_stack.size(), 1u);
    EXPECT_FALSE(s.changed);

    // Each of these alone is a change.
    struct Case {
        const char* name;
        void (*change)(EditDocument&);
    };
    // Lambdas without captures convert to the plain function pointer in Case. One change per row
    // shows that the comparison covers the crop, the look and the marks separately.
    const Case cases[] = {
        {"crop", [](EditDocument& d) { d.crop = Rect{0, 0, 1, 1}; }},
        {"look", [](EditDocument& d) { d.look.torn_edge = 3; }},
        {"mark", [](EditDocument& d) { d.marks.push_back(box({})); }},
    };
    for (const Case& c : cases) {
        EditorState t = make_state();
        t.redo_stack.push_back({});
        EditSnapshot before = editor::snapshot_before(t.doc);
        c.change(t.doc);
        editor::commit_undo(t, std::move(before));
        EXPECT_EQ(t.undo_stack.size(), 1u) << c.name;
        EXPECT_TRUE(t.redo_stack.empty()) << c.name;
        EXPECT_TRUE(t.changed) << c.name;
    }

    // A snapshot carrying a picture is kept even when the pixels match.
    EditorState p = make_state();
    // The second argument asks for the pixels to be included. Nothing differs here, yet the step
    // must stay.
    editor::commit_undo(p, editor::snapshot_for_swap(p.doc, true));
    EXPECT_EQ(p.undo_stack.size(), 1u);
}

TEST(Undo, UndoAndRedoSwapSnapshots) {
    EditorState s = make_state();
    add_mark(s, box({1, 1, 1, 1}));
    add_mark(s, box({2, 2, 2, 2}));
    // The second mark is selected and an erase gesture is open. Undo shortens the marks to one, so
    // index 1 would point past the end, and the gesture refers to a document that has been
    // replaced; both must be cleared.
    s.selection = 1;
    s.gesture = Gesture{Gesture::Erase{3}};

    EXPECT_TRUE(editor::undo(s));
    EXPECT_EQ(s.doc.marks.size(), 1u);
    EXPECT_FALSE(s.selection);  // past the end now
    EXPECT_FALSE(s.gesture);
    EXPECT_TRUE(editor::undo(s));
    EXPECT_TRUE(s.doc.marks.empty());
    EXPECT_FALSE(editor::undo(s));

    EXPECT_TRUE(editor::redo(s));
    EXPECT_TRUE(editor::redo(s));
    ASSERT_EQ(s.doc.marks.size(), 2u);
    EXPECT_EQ(s.doc.marks[1], box({2, 2, 2, 2}));
    EXPECT_FALSE(editor::redo(s));

    EXPECT_TRUE(editor::undo(s));
    // A new edit after an undo starts another branch, so the steps waiting for redo are dropped.
    add_mark(s, box({3, 3, 3, 3}));
    EXPECT_TRUE(s.redo_stack.empty());
    EXPECT_FALSE(editor::redo(s));
}

TEST(Undo, PictureStepsCarryThePixels) {
    EditorState s = make_state(2, 1);
    EditSnapshot before = editor::snapshot_before(s.doc);
    // The old pixels are copied before the change because a snapshot from snapshot_before is
    // pushed together with them as one picture step.
    Image old = s.doc.image;
    s.doc.image.set(0, 0, 0xFF00FF00);
    editor::push_picture_step(s, std::move(before), std::move(old));
    EXPECT_TRUE(s.changed);

    EXPECT_TRUE(editor::undo(s));
    EXPECT_EQ(s.doc.image.get(0, 0), 0u);
    // The undo must leave the newer pixels on the redo stack, or redo would have nothing to
    // restore.
    ASSERT_TRUE(s.redo_stack.back().image);
    EXPECT_EQ(s.redo_stack.back().image->get(0, 0), 0xFF00FF00u);
    EXPECT_TRUE(editor::redo(s));
    EXPECT_EQ(s.doc.image.get(0, 0), 0xFF00FF00u);
}

TEST(Undo, EndsTypingFirst) {
    // Typing into a new text: the press snapshot becomes the typing's, and
    // undo first records the typing, then takes exactly that step back.
    EditorState s = make_state();
    add_mark(s, box({}));
    // Sets up by hand what a press with the Text tool leaves behind: the snapshot first, then the
    // new mark, with its index in both text_edit and selection. The typing makes the stack two
    // deep and the undo takes it back to one, the box's step.
    s.text_snapshot = editor::snapshot_before(s.doc);
    s.doc.marks.push_back(Mark::Text{"hi", {}, 0, 0, {}, 10, 0});
    s.text_edit = 1;
    s.selection = 1;
    EXPECT_TRUE(editor::undo(s));
    EXPECT_EQ(s.doc.marks.size(), 1u);
    EXPECT_FALSE(s.text_edit);
    EXPECT_FALSE(s.text_snapshot);
    EXPECT_EQ(s.undo_stack.size(), 1u);

    // A blank text is removed when typing ends; with nothing left to undo
    // the answer is false but the edit still ends.
    EditorState t = make_state();
    t.text_snapshot = editor::snapshot_before(t.doc);
    // The no-break space counts as blank too, like the space, newline and tab.
    t.doc.marks.push_back(Mark::Text{" \n\t\u00a0", {}, 0, 0, {}, 10, 0});
    t.text_edit = 0;
    t.selection = 0;
    EXPECT_FALSE(editor::undo(t));
    EXPECT_TRUE(t.doc.marks.empty());
    EXPECT_FALSE(t.selection);
    EXPECT_FALSE(t.text_edit);
    EXPECT_TRUE(t.undo_stack.empty());
}

// Only a blank text may be removed when typing ends. An index that names a box, or one past the
// end such as 7, must leave the marks alone, and typing still ends.
TEST(FinishTextEdit, IgnoresAnIndexThatIsNotAText) {
    EditorState s = make_state();
    s.doc.marks = {box({})};
    s.text_edit = 0;
    editor::finish_text_edit(s);
    EXPECT_EQ(s.doc.marks.size(), 1u);
    s.text_edit = 7;
    editor::finish_text_edit(s);
    EXPECT_EQ(s.doc.marks.size(), 1u);
    EXPECT_FALSE(s.text_edit);
}

TEST(CanvasRect, GrowsForMarksOutsideThePicture) {
    EditDocument d;
    d.image = Image::create(100, 50);
    EXPECT_EQ(EditDocument::canvas_rect(d, edtest::half_em), (Rect{0, 0, 100, 50}));
    d.marks = {box({-10, 5, 20, 20}), box({90, 40, 20, 20}), Mark::Blur{{-500, -500, 10, 10}, 3},
               Mark::Text{"  ", {}, -300, 0, {}, 10, 0}, box({10, 10, 0, 100})};
    // The two boxes reach from (-10, 5) to (110, 60). With 8 added on each side and the picture
    // joined in, that gives x -18..118 and y -3..68, so 136 by 71. The blur, the blank text and
    // the box of zero width do not count, although they reach farther out.
    EXPECT_EQ(EditDocument::canvas_rect(d, edtest::half_em), (Rect{-18, -3, 136, 71}));
}

}  // namespace
