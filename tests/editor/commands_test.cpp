/*
 * Drives the editor's commands on a bare EditorState, without app or window. Keys go through
 * handle_key, typed text through handle_text and the numbered buttons through run_action. Each
 * changes the state in place and returns an EditorResult: nothing, redraw, or an outcome such as
 * Copy or Close that the caller has to carry out. So the tests check both the result and the
 * state. Many steps build on the ones before them, so their order within a test matters.
 */
#include <gtest/gtest.h>

#include "core/editor/editor.hpp"
#include "core/platform/event.hpp"
#include "tests/editor/fixtures.hpp"

namespace {

using edtest::box;
using edtest::make_state;

EditorResult key(EditorState& s, Key k, bool command = false, bool shift = false) {
    return editor::handle_key(s, k, command, shift);
}
EditorResult named(EditorState& s, KeyKind kind, bool command = false, bool shift = false) {
    return key(s, Key::named(kind), command, shift);
}
EditorResult ch(EditorState& s, char32_t c, bool command = false, bool shift = false) {
    return key(s, Key::character(c), command, shift);
}

using editor::nothing;
using editor::redraw;

TEST(Commands, ToolKeys) {
    // 255 means that no tool has this key. Capital B finds its tool like a small letter, and a
    // digit or a letter outside ASCII finds none.
    const std::pair<char32_t, uint8_t> table[] = {
        {'a', 1},  {'B', 12}, {'c', 18}, {'d', 255}, {'e', 7},  {'f', 14}, {'g', 8},  {'h', 6},   {'i', 255},
        {'k', 15}, {'l', 2},  {'m', 16}, {'n', 10},  {'o', 4},  {'p', 5},  {'q', 255}, {'r', 3},  {'s', 11},
        {'t', 9},  {'u', 17}, {'v', 0},  {'w', 255}, {'x', 13}, {'y', 255}, {'z', 255}, {'1', 255}, {0xE9, 255}};
    for (const auto& [c, tool] : table) EXPECT_EQ(editor::tool_for_key(c), tool) << char(c);

    EditorState s = make_state();
    // Each tool remembers its own style, and picking the tool by key makes that style the current
    // one.
    s.tool_styles[static_cast<size_t>(Tool::Pen)] = MarkStyle{0xFF00FF00, 7};
    EXPECT_EQ(ch(s, 'p'), redraw);
    EXPECT_EQ(s.tool, Tool::Pen);
    EXPECT_EQ(s.style, (MarkStyle{0xFF00FF00, 7}));
    EXPECT_EQ(ch(s, 'q'), nothing);
}

TEST(Commands, SelectToolKeepsTheSelectionOthersDropIt) {
    EditorState s = make_state();
    s.doc.marks = {box({1, 1, 5, 5})};
    s.selection = 0;
    editor::select_tool(s, Tool::Select);
    EXPECT_EQ(s.selection, 0u);
    // A style that differs from the current one, so that loading it by mistake would show.
    s.tool_styles[static_cast<size_t>(Tool::Crop)] = MarkStyle{0xFF0000FF, 9};
    const MarkStyle before = s.style;
    editor::select_tool(s, Tool::Crop);
    EXPECT_FALSE(s.selection);
    EXPECT_EQ(s.style, before);  // Crop keeps the style
}

TEST(Commands, EscapeDeselectsThenPicksSelectThenCloses) {
    EditorState s = make_state();
    s.doc.marks = {box({1, 1, 5, 5})};
    s.selection = 0;
    s.tool = Tool::Box;
    // Each press undoes one layer: first the selection, with the tool left alone, then the tool.
    // Only when neither is left does the key ask the caller to close.
    EXPECT_EQ(named(s, KeyKind::Escape), redraw);
    EXPECT_FALSE(s.selection);
    EXPECT_EQ(s.tool, Tool::Box);
    EXPECT_EQ(named(s, KeyKind::Escape), redraw);
    EXPECT_EQ(s.tool, Tool::Select);
    EXPECT_EQ(named(s, KeyKind::Escape), (EditorResult{EditorOutcome::Close, 0}));
}

TEST(Commands, CommandKeys) {
    EditorState s = make_state();
    EXPECT_EQ(ch(s, 'c', true), (EditorResult{EditorOutcome::Copy, 0}));
    EXPECT_EQ(ch(s, 'C', true, true), (EditorResult{EditorOutcome::CopyMark, 0}));
    EXPECT_EQ(ch(s, 'v', true), (EditorResult{EditorOutcome::Paste, 0}));
    EXPECT_EQ(ch(s, 's', true), (EditorResult{EditorOutcome::Save, 0}));
    // The chosen format decides what the save key asks for. The starting one gives a plain Save,
    // while WebP gives SaveAs with the format's number, 3.
    s.save_format = SaveFormat::Webp;
    EXPECT_EQ(ch(s, 's', true), (EditorResult{EditorOutcome::SaveAs, 3}));
    s.look_tray = true;
    // With Shift the same key saves nothing and opens the save tray, which closes the look tray
    // since they share the space.
    EXPECT_EQ(ch(s, 's', true, true), redraw);
    EXPECT_TRUE(s.save_tray);
    EXPECT_FALSE(s.look_tray);
    EXPECT_EQ(ch(s, 'q', true), nothing);
    EXPECT_EQ(named(s, KeyKind::Left, true), nothing);

    s.doc.marks = {box({1, 1, 5, 5})};
    // The snapshot is the state to go back to. An empty one stands for the time before the box, so
    // undo removes the mark and redo, by Shift+Z or Y, brings it back.
    editor::commit_undo(s, EditSnapshot{});
    EXPECT_EQ(ch(s, 'z', true), redraw);
    EXPECT_TRUE(s.doc.marks.empty());
    EXPECT_EQ(ch(s, 'z', true, true), redraw);
    EXPECT_EQ(s.doc.marks.size(), 1u);
    EXPECT_EQ(ch(s, 'z', true), redraw);
    EXPECT_EQ(ch(s, 'y', true), redraw);
    EXPECT_EQ(s.doc.marks.size(), 1u);
}

TEST(Commands, ArrowKeysNudgeOneStepEach) {
    EditorState s = make_state();
    s.doc.marks = {box({10, 10, 5, 5})};
    // With nothing selected the arrow keys have no effect and leave no undo step.
    EXPECT_EQ(named(s, KeyKind::Right), nothing);
    s.selection = 0;
    EXPECT_EQ(named(s, KeyKind::Right), redraw);
    EXPECT_EQ(named(s, KeyKind::Down, false, true), redraw);
    EXPECT_EQ(named(s, KeyKind::Left), redraw);
    EXPECT_EQ(named(s, KeyKind::Up, false, true), redraw);
    EXPECT_EQ(named(s, KeyKind::Up), redraw);
    // Right and Left cancel out, and so do Down and Up with Shift. Only the last Up remains,
    // taking y from 10 to 9. Each press is an undo step of its own, so there are five.
    EXPECT_EQ(s.doc.marks[0].as<Mark::Box>()->rect, (Rect{10, 9, 5, 5}));
    EXPECT_EQ(s.undo_stack.size(), 5u);
    EXPECT_EQ(named(s, KeyKind::ForwardDelete), redraw);
    EXPECT_TRUE(s.doc.marks.empty());
    // The selected mark is already gone, so this press must not add a seventh step.
    EXPECT_EQ(named(s, KeyKind::Delete), nothing);
    EXPECT_EQ(s.undo_stack.size(), 6u);
}

TEST(Commands, ReturnLeavesTheCropTool) {
    EditorState s = make_state();
    EXPECT_EQ(named(s, KeyKind::Return), nothing);
    s.tool = Tool::Crop;
    // Shows that leaving the crop tool fits the view again, as the visible part may have changed.
    s.fitted = false;
    EXPECT_EQ(named(s, KeyKind::Return), redraw);
    EXPECT_EQ(s.tool, Tool::Select);
    EXPECT_TRUE(s.fitted);
    EXPECT_EQ(named(s, KeyKind::Tab), nothing);
}

TEST(Commands, StyleKeepsHalfTransparentColours) {
    struct Case {
        Color mark, expect;
    };
    // The style has alpha 0x40. A mark at alpha 0x80 keeps its own alpha and takes only the
    // colour. The all-zero colour becomes fully opaque, while alpha 0 with some colour, or an
    // opaque mark, takes the style as it is.
    const Case cases[] = {{0x80112233, 0x80FF0000}, {0x00000000, 0xFFFF0000}, {0x00112233, 0x40FF0000},
                          {0xFF112233, 0x40FF0000}};
    for (const Case& c : cases) {
        EditorState s = make_state(2160, 2160);  // r = 2
        s.doc.marks = {Mark::Line{0, 0, 10, 10, 1, c.mark}};
        s.selection = 0;
        s.tool = Tool::Line;
        s.style = {0x40FF0000, 4};
        editor::apply_style(s, true, true);
        const auto* l = s.doc.marks[0].as<Mark::Line>();
        EXPECT_EQ(l->color, c.expect) << std::hex << c.mark;
        EXPECT_EQ(l->width, 16.0f);
        // Applying a style also stores it as the current tool's style, and changing colour and
        // size together costs one undo step.
        EXPECT_EQ(s.tool_styles[static_cast<size_t>(Tool::Line)], s.style);
        EXPECT_EQ(s.undo_stack.size(), 1u);
    }
    // Sizes of the other kinds; colourless kinds keep their fields.
    EditorState s = make_state();
    s.style = {0xFF0000FF, 2};
    s.doc.marks = {Mark::Blur{{0, 0, 5, 5}, 1}, Mark::Text{"a", 0xFF000000, 0, 0, std::nullopt, 9, 0xFF000000},
                   Mark::Marker{{}, 1, 0xFF000000}};
    // The size number means something else for each kind: size 2 gives blur strength 6, text size
    // 20 and marker width 18. The text's background is a separate field and stays black.
    for (size_t i = 0; i < 3; ++i) {
        s.selection = i;
        editor::apply_style(s, true, true);
    }
    EXPECT_EQ(s.doc.marks[0].as<Mark::Blur>()->strength, 6u);
    EXPECT_EQ(s.doc.marks[1].as<Mark::Text>()->size, 20.0f);
    EXPECT_EQ(s.doc.marks[1].as<Mark::Text>()->background, 0xFF000000u);
    EXPECT_EQ(s.doc.marks[1].as<Mark::Text>()->color, 0xFF0000FFu);
    EXPECT_EQ(s.doc.marks[2].as<Mark::Marker>()->width, 18.0f);
}

TEST(Commands, SavedLooks) {
    EditorState s = make_state();
    // Action 600 puts the current style in front. The list holds six, so after seven saves it runs
    // from size 7 down to size 2.
    for (uint32_t i = 1; i <= 7; ++i) {
        s.style = {0xFF000000 | i, i};
        editor::saved_look_action(s, 600);
    }
    ASSERT_EQ(s.saved_looks.size(), 6u);
    EXPECT_EQ(s.saved_looks.front().size, 7u);
    EXPECT_EQ(s.saved_looks.back().size, 2u);  // the first fell off
    // Saving a look that is already listed moves it to the front instead of adding a copy: 7 6 5 4
    // 3 2 becomes 4 7 6 5 3 2.
    s.style = {0xFF000004, 4};
    editor::saved_look_action(s, 600);
    EXPECT_EQ(s.saved_looks.size(), 6u);
    EXPECT_EQ(s.saved_looks[0].size, 4u);
    EXPECT_EQ(s.saved_looks[1].size, 7u);

    // Actions 601 to 606 pick looks 0 to 5. The size 0 planted here comes out as 1, the smallest a
    // style may have, and the picked look is applied to the selected box as well.
    s.saved_looks[5] = {0xFF123456, 0};
    s.doc.marks = {box({0, 0, 5, 5})};
    s.selection = 0;
    editor::saved_look_action(s, 606);
    EXPECT_EQ(s.style, (MarkStyle{0xFF123456, 1}));
    EXPECT_EQ(s.doc.marks[0].as<Mark::Box>()->color, 0xFF123456u);
    editor::saved_look_action(s, 607);  // no such look
    EXPECT_EQ(s.style, (MarkStyle{0xFF123456, 1}));
}

TEST(Commands, TypingText) {
    EditorState s = make_state(300, 200);
    // Without an open text there is nowhere to put the letters, which the false result reports.
    EXPECT_FALSE(editor::type_text(s, "x"));
    s.tool = Tool::Text;
    editor::press(s, 50, 50, 6);
    // Control characters are dropped: the bell, U+0085 in its two-byte form, and delete. The two
    // bytes of the umlaut pass through, leaving four letters.
    EXPECT_EQ(editor::handle_text(s, std::string("Gr\xC3\xBC\x07\xC2\x85\x7F") + "n"), redraw);
    EXPECT_EQ(named(s, KeyKind::Return, false, true), redraw);
    EXPECT_EQ(editor::handle_text(s, "\xE2\x82\xAC"), redraw);
    // Looks the mark up anew at each call, since a pointer kept across edits could go stale.
    const auto text = [&] { return s.doc.marks.at(0).as<Mark::Text>()->text; };
    EXPECT_EQ(text(), "Gr\xC3\xBCn\n\xE2\x82\xAC");
    // Delete takes away a whole character, here the three bytes of the euro sign.
    EXPECT_EQ(named(s, KeyKind::Delete), redraw);
    EXPECT_EQ(text(), "Gr\xC3\xBCn\n");
    // While typing, commands, arrows and letters as keys do nothing.
    for (const Key& k : {Key::character('z'), Key::character('v'), Key::named(KeyKind::Left)})
        EXPECT_EQ(key(s, k, k.kind == KeyKind::Char), nothing);
    EXPECT_EQ(s.tool, Tool::Text);
    // Return without Shift ends the editing. All that was typed counts as a single undo step.
    EXPECT_EQ(named(s, KeyKind::Return), redraw);
    EXPECT_FALSE(s.text_edit);
    EXPECT_EQ(s.undo_stack.size(), 1u);
    EXPECT_EQ(editor::handle_text(s, "more"), nothing);

    // A text erased to nothing disappears without a step.
    editor::press(s, 200, 150, 6);
    editor::type_text(s, "a");
    named(s, KeyKind::Delete);
    // The text is already empty here, so this Delete has nothing to remove.
    named(s, KeyKind::Delete);
    named(s, KeyKind::Escape);
    EXPECT_EQ(s.doc.marks.size(), 1u);
    EXPECT_EQ(s.undo_stack.size(), 1u);
}

TEST(Commands, ResizeFieldsFollowTheShape) {
    EditorState s = make_state(400, 300);
    EXPECT_EQ(editor::run_action(s, 410), redraw);
    ASSERT_TRUE(s.resize_tray);
    EXPECT_EQ(s.resize_width, 400u);
    editor::run_action(s, 425);  // type an exact size: the width field
    ASSERT_EQ(s.resize_focus, 0);
    // The fields behave like typed digits: 400 loses its last one and becomes 40, and the height
    // follows the picture's 4:3 shape to 30.
    EXPECT_EQ(named(s, KeyKind::Delete), redraw);
    EXPECT_EQ(s.resize_width, 40u);
    EXPECT_EQ(s.resize_height, 30u);
    editor::handle_text(s, "0");
    EXPECT_EQ(s.resize_width, 400u);
    EXPECT_EQ(s.resize_height, 300u);
    // The letter is skipped. The two zeros would make 40000, which is held at 16384, and the
    // height follows as 16384 * 3 / 4 = 12288.
    editor::handle_text(s, "0x0");
    EXPECT_EQ(s.resize_width, 16384u);
    EXPECT_EQ(s.resize_height, 12288u);
    EXPECT_EQ(named(s, KeyKind::Tab), redraw);
    EXPECT_EQ(s.resize_focus, 1);
    EXPECT_EQ(ch(s, 'r'), redraw);  // ignored while a field is focused
    EXPECT_EQ(s.tool, Tool::Arrow);
    // The first Escape only leaves the field, putting back the picture's size; focus 2 means that
    // no field has it. The tray needs another Escape, as the end of the test shows.
    EXPECT_EQ(named(s, KeyKind::Escape), redraw);
    EXPECT_EQ(s.resize_width, 400u);
    EXPECT_EQ(s.resize_focus, 2);
    EXPECT_TRUE(s.resize_tray);

    editor::run_action(s, 425);
    s.resize_width = 200;
    s.resize_height = 150;
    // Return resizes the picture and releases the field but leaves the tray open, so the next
    // Escape closes it.
    EXPECT_EQ(named(s, KeyKind::Return), redraw);
    EXPECT_EQ(s.doc.image.width, 200u);
    EXPECT_EQ(s.resize_width, 200u);
    EXPECT_EQ(s.undo_stack.size(), 1u);
    EXPECT_EQ(named(s, KeyKind::Escape), redraw);
    EXPECT_FALSE(s.resize_tray);
}

TEST(Commands, BarActions) {
    EditorState s = make_state();
    EXPECT_EQ(editor::run_action(s, 303), (EditorResult{EditorOutcome::Copy, 0}));
    EXPECT_EQ(editor::run_action(s, 305), (EditorResult{EditorOutcome::DragOut, 0}));
    EXPECT_EQ(editor::run_action(s, 113), redraw);
    EXPECT_EQ(s.tool, Tool::Pixelate);
    editor::run_action(s, 309);
    EXPECT_TRUE(s.look_tray);
    editor::run_action(s, 470);
    EXPECT_TRUE(s.turn_tray);
    EXPECT_FALSE(s.look_tray);
    // The button looks at the whole group of trays: with the turn tray open it closes that one
    // instead of opening its own.
    editor::run_action(s, 309);  // a look-family tray open: everything closes
    EXPECT_FALSE(s.turn_tray || s.look_tray);
    editor::run_action(s, 310);
    EXPECT_TRUE(s.text_tray);
    editor::run_action(s, 304);
    EXPECT_TRUE(s.save_tray);
    EXPECT_FALSE(s.text_tray);
    // Choosing a format closes the tray and is remembered for later saves. PNG returns the plain
    // Save, the others SaveAs with a number.
    EXPECT_EQ(editor::run_action(s, 482), (EditorResult{EditorOutcome::SaveAs, 2}));
    EXPECT_FALSE(s.save_tray);
    EXPECT_EQ(s.save_format, SaveFormat::Pdf);
    EXPECT_EQ(editor::run_action(s, 480), (EditorResult{EditorOutcome::Save, 0}));
    EXPECT_EQ(s.save_format, SaveFormat::Png);
    editor::run_action(s, 446);
    EXPECT_EQ(s.stamp_kind, 6);
    // 446 picks stamp 6, but 448 lies past the numbered stamps and yields 255.
    editor::run_action(s, 448);
    EXPECT_EQ(s.stamp_kind, 255);
    editor::run_action(s, 306);
    EXPECT_TRUE(s.border_on_copy);
    // The shadow belongs to the document and so makes the first undo step; the tool, tray and
    // format choices above made none.
    editor::run_action(s, 401);
    EXPECT_TRUE(s.doc.look.has_shadow);
    EXPECT_EQ(s.undo_stack.size(), 1u);
    editor::run_action(s, 472);
    EXPECT_EQ(s.doc.image.width, 50u);

    EXPECT_EQ(editor::run_action(s, 461), (EditorResult{EditorOutcome::TextActionStart, 1}));
    // One text action runs at a time. The second request changes nothing, so text_action still
    // names the first.
    EXPECT_EQ(editor::run_action(s, 460), redraw);  // the first still waits
    EXPECT_EQ(s.text_action, 1);
    // An unknown number is harmless and merely redraws.
    EXPECT_EQ(editor::run_action(s, 9999), redraw);
}

}  // namespace
