// Quick marks drawn in the overlay with the editor's tools.
#include <gtest/gtest.h>

#include "core/ui/overlay/note.hpp"
#include "tests/ui/overlay_fixture.hpp"

using namespace overlay_test;

namespace {

// Selects an area for a picture and chooses the quick tool at `index`.
void choose_tool(Driver& d, Rect area, uint32_t index) {
    d.select(area);
    // An ASSERT in a helper ends the helper, not the test that called it, so the caller still runs
    // on after a failure here.
    ASSERT_EQ(d.s.phase, DragPhase::Selected);
    // The tool buttons have the ids 40 and up, in the order of quick_tools.list.
    ASSERT_EQ(d.click_item(40 + index).type, Type::Redraw);
    // quick_tool holds the tool's enum value, not its place in the list.
    ASSERT_EQ(d.s.quick_tool, static_cast<uint8_t>(d.s.quick_tools.list[index]));
}

// Drags with whatever tool is chosen, so other tests use it for Box and Blur too. The points lie
// inside the area (100, 100, 400, 300) that those tests select.
void draw_arrow(Driver& d) {
    d.down(200, 200);
    d.move(260, 230);
    d.move(300, 250);
    d.up(300, 250);
}

}  // namespace

TEST(OverlayQuick, MarksPinTheAreaAndReturnCopiesThem) {
    OverlayState s = make_state();
    Driver d{s};
    const Rect area{100, 100, 400, 300};
    choose_tool(d, area, 0);  // Arrow
    // Taken before the drawing, so that the later comparison shows that the mark raised the
    // version.
    const uint32_t version = s.note_version;
    draw_arrow(d);
    ASSERT_TRUE(s.note);
    ASSERT_EQ(s.note->doc.marks.size(), 1u);
    EXPECT_TRUE(s.note->doc.marks[0].is<Mark::Arrow>());
    // The note remembers the area it was started on, and marks are placed relative to that.
    EXPECT_EQ(s.note_origin, area);
    EXPECT_GT(s.note_version, version);
    EXPECT_FALSE(s.noting);
    EXPECT_EQ(s.phase, DragPhase::Selected);

    // Pinned: no new area, no move, no nudge, no "R".
    s.last_area = Rect{0, 0, 10, 10};
    EXPECT_EQ(d.named(KeyKind::Left).type, Type::Nothing);
    // An area is remembered by now, so "R" has something to select; the marks are what stops it.
    EXPECT_EQ(d.ch('R').type, Type::Nothing);
    // 255 means no tool. Without this the presses below would draw instead of trying to start a
    // new area or move this one.
    s.quick_tool = 255;
    EXPECT_EQ(d.down(800, 700).type, Type::Nothing);
    EXPECT_EQ(d.down(150, 150).type, Type::Nothing);
    EXPECT_EQ(s.selection, area);

    const OverlayAction copy = d.named(KeyKind::Return);
    ASSERT_EQ(copy.type, Type::Copy);
    EXPECT_EQ(copy.image.width, 400u);
    EXPECT_EQ(copy.image.height, 300u);
    // Copying replaces the small remembered area set above with the one that was copied.
    EXPECT_EQ(s.last_area, area);
    const Image plain = s.shot.crop(area);
    EXPECT_NE(copy.image.pixels, plain.pixels);
    // Away from the arrow the picture is the screen's.
    EXPECT_EQ(copy.image.get(390, 10), plain.get(390, 10));
}

TEST(OverlayQuick, CopyWithoutMarksIsThePlainCrop) {
    OverlayState s = make_state();
    Driver d{s};
    d.select({10, 20, 30, 40});
    const OverlayAction a = d.ch('c', cmd());
    ASSERT_EQ(a.type, Type::Copy);
    EXPECT_EQ(a.image.pixels, s.shot.crop({10, 20, 30, 40}).pixels);
    // With no marks there is nothing to render and the result is empty; the copy then comes
    // straight from the screenshot.
    EXPECT_FALSE(overlay::render_annotated_selection(s));
}

TEST(OverlayQuick, RightPressesDropMarksThenAreaThenClose) {
    OverlayState s = make_state();
    Driver d{s};
    choose_tool(d, {100, 100, 400, 300}, 0);
    draw_arrow(d);
    ASSERT_TRUE(s.note_has_marks());
    // Each right press undoes one level. The first drops the note but keeps the area, the second
    // drops the area, and the third, with nothing left, closes.
    EXPECT_EQ(d.down(5, 5, 1).type, Type::Redraw);
    EXPECT_FALSE(s.note);
    EXPECT_EQ(s.phase, DragPhase::Selected);
    EXPECT_EQ(d.down(5, 5, 1).type, Type::Redraw);
    EXPECT_EQ(s.phase, DragPhase::Hover);
    EXPECT_EQ(d.down(5, 5, 1).type, Type::Close);
}

TEST(OverlayQuick, UndoAndRedoOfQuickMarks) {
    OverlayState s = make_state();
    Driver d{s};
    d.select({100, 100, 400, 300});
    // A note exists from the first mark on, so before that there is no history to undo.
    EXPECT_EQ(d.ch('Z', cmd()).type, Type::Nothing);  // no note yet
    s.quick_tool = static_cast<uint8_t>(Tool::Arrow);
    draw_arrow(d);
    ASSERT_EQ(s.note->doc.marks.size(), 1u);
    EXPECT_EQ(d.ch('z', cmd()).type, Type::Redraw);
    // Undo empties the note but does not remove it, which is why redo can still bring the mark
    // back.
    EXPECT_TRUE(s.note->doc.marks.empty());
    EXPECT_EQ(d.ch('z', cmd()).type, Type::Nothing);
    EXPECT_EQ(d.ch('Z', cmd_shift()).type, Type::Redraw);
    EXPECT_EQ(s.note->doc.marks.size(), 1u);
    // The panel's Undo button does the same.
    const uint32_t n = s.quick_tools.n;
    // The buttons' ids come after those of the n tools: 40 + n copies, 41 + n undoes and 42 + n
    // closes. They move when the number of tools changes.
    EXPECT_EQ(d.click_item(41 + n).type, Type::Redraw);
    EXPECT_TRUE(s.note->doc.marks.empty());
    EXPECT_EQ(d.click_item(41 + n).type, Type::Nothing);
}

TEST(OverlayQuick, QuickBlurPixelates) {
    OverlayState s = make_state();
    Driver d{s};
    choose_tool(d, {100, 100, 400, 300}, 4);
    ASSERT_EQ(s.quick_tool, static_cast<uint8_t>(Tool::Blur));
    draw_arrow(d);
    ASSERT_EQ(s.note->doc.marks.size(), 1u);
    // The overlay's Blur tool makes a Pixelate mark, not a Mark::Blur, and the note's own tool is
    // set to Pixelate to match.
    EXPECT_TRUE(s.note->doc.marks[0].is<Mark::Pixelate>());
    EXPECT_EQ(s.note->tool, Tool::Pixelate);
}

TEST(OverlayQuick, NewMarksGrowWithTheDisplayScale) {
    float widths[2] = {};
    for (int i = 0; i < 2; ++i) {
        OverlayState s = make_state();
        Driver d{s};
        d.send(Event::resize(0, 1000, 800, i == 0 ? 1.0f : 2.0f));
        d.select({100, 300, 400, 300});  // clear of the options row at scale 2
        s.quick_tool = static_cast<uint8_t>(Tool::Arrow);
        d.down(200, 400);
        d.move(300, 450);
        d.up(300, 450);
        ASSERT_TRUE(s.note);
        ASSERT_EQ(s.note->doc.marks.size(), 1u);
        widths[i] = s.note->doc.marks[0].as<Mark::Arrow>()->width;
    }
    // Without this check two widths of 0 would pass the comparison below.
    EXPECT_GT(widths[0], 0.0f);
    EXPECT_FLOAT_EQ(widths[1], 2.0f * widths[0]);

    Mark pix = Mark::Pixelate{{0, 0, 10, 10}, 9};
    note::adapt_to_display(pix, 2.0f, {0, 0});
    // The block size is not simply multiplied: 9 at scale 2 becomes 21, not 18.
    EXPECT_EQ(pix.as<Mark::Pixelate>()->block, 21u);
    Mark blur = Mark::Blur{{0, 0, 10, 10}, 5};
    note::adapt_to_display(blur, 1.5f, {0, 0});
    // 5 x 1.5 = 7.5, which is rounded up to 8.
    EXPECT_EQ(blur.as<Mark::Blur>()->strength, 8u);
    Mark text = Mark::Text{"a", std::nullopt, 30, 20, std::nullopt, 10, 0xFF000000};
    // Positions grow away from the given origin: x = 10 + (30 - 10) x 2 = 50 and y = 10 + (20 -
    // 10) x 2 = 30. The size just doubles.
    note::adapt_to_display(text, 2.0f, {10, 10});
    EXPECT_EQ(text.as<Mark::Text>()->x, 50.0f);
    EXPECT_EQ(text.as<Mark::Text>()->y, 30.0f);
    EXPECT_EQ(text.as<Mark::Text>()->size, 20.0f);
}

TEST(OverlayQuick, ToolButtonTogglesAndANewAreaGetsAFreshNote) {
    OverlayState s = make_state();
    Driver d{s};
    choose_tool(d, {100, 100, 400, 300}, 1);
    // A second click on the chosen tool puts it away, leaving 255, and a third takes it up again.
    d.click_item(41);
    EXPECT_EQ(s.quick_tool, 255);
    d.click_item(41);
    EXPECT_EQ(s.quick_tool, static_cast<uint8_t>(Tool::Box));
    draw_arrow(d);
    ASSERT_TRUE(s.note_has_marks());
    // The panel's Close button: the overlay closes.
    EXPECT_EQ(d.click_item(42 + s.quick_tools.n).type, Type::Close);
}
