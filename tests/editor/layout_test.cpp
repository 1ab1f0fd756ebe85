/*
 * Checks the editor's geometry as exact pixel rectangles, and its trays and hover targets as
 * ordered lists of ids. The tests build a state, change a few fields and compare what the layout
 * functions return with sums written out from margins, gaps and cell sizes. The layouts build on
 * each other: the bottom bar's height limits the tool column, both limit the canvas area, and
 * fit_view centres the picture inside that area. A changed margin in one place therefore shifts
 * expected numbers in several tests.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/base/num.hpp"
#include "core/editor/editor.hpp"
#include "core/editor/editor_bar.hpp"
#include "core/editor/editor_render.hpp"
#include "core/editor/editor_view.hpp"
#include "core/editor/effects_panel.hpp"
#include "tests/editor/fixtures.hpp"

namespace {

// The picture stays 400 x 300 whatever the window size. `top` is scaled here so that it matches
// the window's scale; at scale 1 it is the y = 40 at which the tool column and the canvas start
// below.
EditorState sized(uint32_t w, uint32_t h, float scale = 1) {
    EditorState s = edtest::make_state(400, 300);
    s.window_w = w;
    s.window_h = h;
    s.scale = scale;
    s.top = num::units(40, scale);
    return s;
}

// Keeps the order of the items, so comparing the result checks the sequence as well as the
// membership.
std::vector<uint32_t> ids(const std::vector<LabeledRect>& items) {
    std::vector<uint32_t> out;
    for (const auto& i : items) out.push_back(i.id);
    return out;
}

// The number of rows depends on the width in units, not pixels: 1400 and 700 are multiplied by the
// scale, so both scales must give the same answer. The window height stays at 900 pixels, so at
// scale 2 a row is 176 high and the two-row bar starts at 900 - 352 = 548.
TEST(EditorBar, NarrowWindowsGetTwoRows) {
    for (const float scale : {1.0f, 2.0f}) {
        const auto wide = editor_bar::layout_rows(static_cast<uint32_t>(1400 * scale), 900, false, scale);
        const int32_t r = num::units(88, scale);
        EXPECT_EQ(wide.whole, (Rect{0, 900 - r, static_cast<int32_t>(1400 * scale), r}));
        // With a single row the centre group and the buttons share one rectangle, so centre_area
        // has to keep the two apart.
        EXPECT_EQ(wide.centre_row, wide.button_row);
        const uint32_t w = static_cast<uint32_t>(700 * scale);
        const auto narrow = editor_bar::layout_rows(w, 900, true, scale);
        EXPECT_EQ(narrow.whole, (Rect{0, 900 - 2 * r, static_cast<int32_t>(w), 2 * r}));
        EXPECT_EQ(narrow.centre_row, (Rect{0, 900 - 2 * r, static_cast<int32_t>(w), r}));
        EXPECT_EQ(narrow.button_row, (Rect{0, 900 - r, static_cast<int32_t>(w), r}));
        EXPECT_TRUE(narrow.picked);
        // In a row of its own the centre group has no buttons beside it and may use the full
        // width.
        EXPECT_EQ(editor_bar::centre_area(narrow, scale), narrow.centre_row);
    }
}

TEST(EditorBar, ButtonGroupsAndCentreGroup) {
    const auto rows = editor_bar::layout_rows(1400, 900, false, 1);
    const auto left = editor_bar::left_buttons(rows, 1);
    EXPECT_EQ(ids(left), (std::vector<uint32_t>{301, 302, 306, 309}));
    // The row starts at 900 - 88 = 812 and a 60-high button is centred in it: 812 + (88 - 60) / 2
    // = 826. The step of 64 is the button plus a gap of 4.
    EXPECT_EQ(left[0].rect, (Rect{16, 826, 60, 60}));
    EXPECT_EQ(left[3].rect, (Rect{16 + 3 * 64, 826, 60, 60}));
    const auto right = editor_bar::right_buttons(rows, 1);
    EXPECT_EQ(ids(right), (std::vector<uint32_t>{303, 304, 305}));
    // The width follows the measured label and is rounded up to whole pixels. The right group is
    // placed from the right edge inwards, so its first id, 303, stands rightmost and the next one
    // ends 8 to its left.
    const int32_t copy_w = static_cast<int32_t>(std::ceil(editor_render::measure_text("Copy", 15) + 68));
    EXPECT_EQ(right[0].rect, (Rect{1400 - 16 - copy_w, 832, copy_w, 48}));
    EXPECT_EQ(right[1].rect.x + right[1].rect.w, right[0].rect.x - 8);
    const Rect area = editor_bar::centre_area(rows, 1);
    // The last left button ends at 16 + 3 * 64 + 60 = 268; 12 is the clearance on either side of
    // the centre area.
    EXPECT_EQ(area.x, 268 + 12);
    EXPECT_EQ(area.x + area.w, right[2].rect.x - 12);

    const auto cells = editor_bar::swatch_cells({0, 0, 294, 46}, 1);
    // Eight cells of 28 at a step of 38 fill the width exactly: 7 * 38 + 28 = 294. Vertically each
    // is centred: (46 - 28) / 2 = 9.
    EXPECT_EQ(cells[0], (Rect{0, 9, 28, 28}));
    EXPECT_EQ(cells[7], (Rect{7 * 38, 9, 28, 28}));

    const auto g = editor_bar::centre_group(rows, 1, 9);
    // 456 is the sum of the parts: eyedropper 40, gap 10, swatches 294, gap 16, size field 96. The
    // group is centred in the area between the buttons, not in the window.
    const int32_t left_x = area.x + (area.w - 456) / 2;
    EXPECT_EQ(g.eyedropper, (Rect{left_x, 812 + 4 + 3, 40, 40}));
    EXPECT_EQ(g.swatches[0].x, left_x + 50);
    EXPECT_EQ(g.size, (Rect{left_x + 50 + 294 + 16, 812 + (88 - 40) / 2, 96, 40}));
    // Nine were passed in, but the group has places for six. HoverItemsOrder relies on the same
    // limit.
    EXPECT_EQ(g.looks.size(), 6u);
    // The second line starts right below the 46-high swatch line: 812 + 4 + 46 = 862.
    EXPECT_EQ(g.keep, (Rect{left_x + 50, 812 + 50, 28, 28}));
    EXPECT_FALSE(g.picked);
}

TEST(EditorView, ToolColumnOneOrTwoColumns) {
    // (b - top - 16) / 19 >= 38 units: one 96-unit column.
    EditorState tall = sized(1200, 1000);
    EXPECT_EQ(editor_view::layout_bar(tall), (Rect{0, 40, 96, 912 - 40}));
    const auto buttons = editor_view::tool_buttons(tall);
    ASSERT_EQ(buttons.size(), 19u);
    // (872 - 16) / 19 truncates to 45, and 2 of that is the gap to the next button, which leaves
    // 43.
    EXPECT_EQ(buttons[0].rect, (Rect{8, 48, 80, (872 - 16) / 19 - 2}));

    // 19 * 38 + 16 + 40 + 88 = 866 is the smallest one-column height; the text button needs 38 more.
    EditorState edge = sized(1200, 866);
    EXPECT_EQ(editor_view::layout_bar(edge).w, 96);
    edge.text_button = true;
    const Rect two = editor_view::layout_bar(edge);
    float widest = 0;
    for (auto label : editor_view::TOOL_LABELS) widest = std::max(widest, editor_render::measure_text(label, 13));
    // Two columns are as wide as the longest label needs, plus three spaces of 8: left, between
    // and right.
    EXPECT_EQ(two.w, 2 * static_cast<int32_t>(std::ceil(16 + widest)) + 24);
    const auto b2 = editor_view::tool_buttons(edge);
    ASSERT_EQ(b2.size(), 20u);
    EXPECT_EQ(b2.back().id, 310u);
    const int32_t cw = (two.w - 24) / 2;
    EXPECT_EQ(b2[1].rect.x, 8 + cw + 8);
    // Buttons fill row by row, so index 2 starts the second row. Twenty buttons make ten rows;
    // (738 - 16) / 10 = 72 is then capped at 64.
    EXPECT_EQ(b2[2].rect.y, b2[0].rect.y + std::min((two.h - 16) / 10, 64));

    // Cells stay within 16..64 units.
    EditorState tiny = sized(600, 200);
    // At most 200 - 40 - 88 = 72 is left for the column, far too little for its buttons. They keep
    // the smallest cell and run past the end instead of shrinking to nothing.
    for (const auto& b : editor_view::tool_buttons(tiny)) EXPECT_EQ(b.rect.h, 16 - 2);
    EditorState huge = sized(1200, 4000);
    EXPECT_EQ(editor_view::tool_buttons(huge)[0].rect.h, 64 - 2);
}

TEST(EditorView, CanvasAreaNeverNegative) {
    EditorState s = sized(1200, 1000);
    EXPECT_EQ(editor_view::canvas_area(s), (Rect{96, 40, 1104, 872}));
    s.strip_open = true;
    EXPECT_EQ(editor_view::canvas_area(s), (Rect{96, 40, 1104 - 148, 872}));
    // The window is smaller than the bars around the canvas, so the plain subtraction would be
    // negative. The sizes are clamped to 0, which later divisions and centring have to expect.
    EditorState tiny = sized(50, 20);
    const Rect a = editor_view::canvas_area(tiny);
    EXPECT_EQ(a.w, 0);
    EXPECT_EQ(a.h, 0);
}

TEST(EffectsPanel, TilesShrinkUntilTheyFitThenStayAtHalf) {
    const auto full = effects_panel::tray_grid({0, 0, 1000, 500}, 4, 1);
    ASSERT_EQ(full.size(), 4u);
    // The four tiles take 4 * 96 + 3 * 8 = 408, so they start at x = 296. The tray sits at the
    // bottom of the area, with 72 for the tile and 8 below it.
    EXPECT_EQ(full[0], (Rect{(1000 - 4 * 96 - 3 * 8) / 2, 500 - 80, 96, 72}));
    // Two columns in 220: 5 tiles take 3 rows, which fit in 200 - 8 only at 67.2 x 50.4 (3 x 58).
    const auto shrunk = effects_panel::tray_grid({0, 0, 220, 200}, 5, 1);
    // At 0.8 of full size three rows of 57 + 8 would take 195, more than the 192 available.
    // Positions use the truncated sizes, 67 and 50, so the row step is 58.
    EXPECT_EQ(shrunk[0], (Rect{(220 - 2 * 67 - 8) / 2, 200 - 3 * 58, 67, 50}));
    EXPECT_EQ(shrunk[4], (Rect{(220 - 67) / 2, 200 - 58, 67, 50}));  // a lone last tile is centred
    const auto overflow = effects_panel::tray_grid({0, 0, 60, 30}, 9, 1);
    // Half of 96 x 72 is the smallest tile. Nine of them in one column need 9 * 44 = 396 in a
    // height of 30, so the upper ones leave the area at the top.
    EXPECT_EQ(overflow[0].w, 48);
    EXPECT_EQ(overflow[0].h, 36);
    EXPECT_EQ(overflow[8].y, 30 - 44);  // the lowest row still ends 8 above the bottom
    EXPECT_TRUE(effects_panel::tray_grid({0, 0, 100, 100}, 0, 1).empty());
}

TEST(EditorView, OnlyOneTrayIsListed) {
    EditorState s = sized(1200, 1000);
    EXPECT_TRUE(editor_view::tray_items(s).empty());
    // Both flags are set on purpose: the save tray goes first, and the turn tray is listed once
    // that flag is cleared.
    s.save_tray = s.turn_tray = true;
    EXPECT_EQ(ids(editor_view::tray_items(s)), (std::vector<uint32_t>{480, 481, 482, 483}));
    s.save_tray = false;
    EXPECT_EQ(ids(editor_view::tray_items(s)), (std::vector<uint32_t>{471, 472, 473, 474}));
    s.turn_tray = false;
    s.resize_tray = true;
    EXPECT_EQ(ids(editor_view::tray_items(s)).size(), 6u);
    // With a focused resize field the list changes from six entries to these five. The focus stays
    // set further down, where it has no effect because the tray is closed.
    s.resize_focus = 0;
    EXPECT_EQ(ids(editor_view::tray_items(s)), (std::vector<uint32_t>{426, 427, 428, 429, 430}));
    s.resize_tray = false;
    s.tool = Tool::Stamp;
    EXPECT_EQ(ids(editor_view::tray_items(s)).back(), 448u);

    // Arrange tiles: Select, a selection, no typing, two marks.
    s.tool = Tool::Select;
    s.doc.marks = {edtest::box({0, 0, 5, 5})};
    s.selection = 0;
    // With a single mark there is nothing to arrange it against, so a selection alone lists no
    // tiles.
    EXPECT_TRUE(editor_view::tray_items(s).empty());
    s.doc.marks.push_back(edtest::box({0, 0, 5, 5}));
    EXPECT_EQ(ids(editor_view::tray_items(s)), (std::vector<uint32_t>{500, 501}));
    s.text_edit = 1;
    EXPECT_TRUE(editor_view::tray_items(s).empty());
}

TEST(EditorView, HoverItemsOrder) {
    EditorState s = sized(1400, 1000);
    std::vector<uint32_t> expect;
    for (uint32_t i = 100; i <= 118; ++i) expect.push_back(i);
    for (uint32_t i : {301, 302, 306, 309}) expect.push_back(i);
    for (uint32_t i = 200; i <= 207; ++i) expect.push_back(i);
    for (uint32_t i : {600, 307, 300, 303, 304, 305}) expect.push_back(i);
    EXPECT_EQ(ids(editor_view::hover_items(s)), expect);

    s.saved_looks.assign(8, MarkStyle{});
    s.picked_color = 0xFF000000;
    s.text_tray = true;
    const auto items = ids(editor_view::hover_items(s));
    // For an id that is not in the list this gives items.size(), which is how the absence of 607
    // is checked below.
    const auto at = [&](uint32_t id) { return std::find(items.begin(), items.end(), id) - items.begin(); };
    // The additions must appear beside their neighbours rather than at the end: 460 right after
    // the left buttons, the looks after 600, and 308 between the looks and 307.
    EXPECT_EQ(at(460), at(309) + 1);
    EXPECT_EQ(at(606), at(600) + 6);
    EXPECT_EQ(at(607), static_cast<std::ptrdiff_t>(items.size()));
    EXPECT_EQ(at(308), at(606) + 1);
    EXPECT_EQ(at(307), at(308) + 1);
}

TEST(EditorView, CommandLabels) {
    HoverTip tip;
    tip.label = "Undo (Ctrl+Z) or Ctrl+Y";
    EXPECT_EQ(editor_view::cmd_labels(tip), "Undo (Ctrl+Z) or Ctrl+Y");
    tip.command_labels = true;
    // Each occurrence in the label is replaced, with or without a bracket before it; a label
    // without a shortcut passes through unchanged.
    EXPECT_EQ(editor_view::cmd_labels(tip), "Undo (Cmd+Z) or Cmd+Y");
    tip.label = "Size";
    EXPECT_EQ(editor_view::cmd_labels(tip), "Size");
}

TEST(ViewGeometry, AnchorsAndHandles) {
    EditorState s = edtest::make_state(200, 200);
    s.doc.marks = {Mark::Arrow{1, 2, 30, 40, 2, 0}, edtest::box({10, 20, 30, 40}),
                   Mark::Pen{{{10, 10}, {50, 30}}, 4, 0}};
    // An arrow has just its two ends as handles, and the pad of 5 does not move them.
    EXPECT_EQ(editor_view::handle_points(s, 0, 5), (std::vector<Point>{{1, 2}, {30, 40}}));
    const auto box = editor_view::handle_points(s, 1, 5);
    ASSERT_EQ(box.size(), 8u);
    EXPECT_EQ(box[0], (Point{10, 20}));
    // Index 3 is the middle of the right side, (10 + 30, 20 + 40 / 2), and index 5 the middle of
    // the bottom side. Code that resizes by handle index depends on this order.
    EXPECT_EQ(box[3], (Point{40, 40}));
    EXPECT_EQ(box[5], (Point{25, 60}));
    const Rect pb = Mark::bounds(s.doc.marks[2], s.measure_text);
    const auto pen = editor_view::handle_points(s, 2, 5);
    // A pen stroke has no rectangle of its own, so its handles stand around its bounds, pushed
    // outwards by the pad. anchor_points gives the same corner without the pad.
    EXPECT_EQ(pen[0], (Point{static_cast<float>(pb.x) - 5, static_cast<float>(pb.y) - 5}));
    EXPECT_EQ(pen[3], (Point{static_cast<float>(pb.x + pb.w) + 5, static_cast<float>(pb.y) + pb.h / 2.0f}));
    EXPECT_EQ(editor_view::anchor_points(s, 2)[0], (Point{static_cast<float>(pb.x), static_cast<float>(pb.y)}));
    // There are three marks, so index 3 is past the end and must give an empty list.
    EXPECT_TRUE(editor_view::anchor_points(s, 3).empty());
}

TEST(ViewGeometry, FitView) {
    EditorState s = sized(1200, 1000);
    s.doc.image = Image::create(100, 100);
    s.fitted = false;
    editor::fit_view(s);
    EXPECT_TRUE(s.fitted);
    // The canvas area is 1104 x 872; a margin of 24 on each side leaves 1056 x 824. A small
    // picture is centred there but not enlarged beyond 1.
    EXPECT_EQ(s.zoom, 1.0f);
    EXPECT_EQ(s.offset_x, 96 + 24 + (1056 - 100) / 2);
    EXPECT_EQ(s.offset_y, 40 + 24 + (824 - 100) / 2);

    s.doc.image = Image::create(2112, 1000);  // wider than the area: the smaller ratio wins
    editor::fit_view(s);
    // 1056 / 2112 = 0.5 is smaller than 824 / 1000 = 0.824. The scaled width then fills the 1056
    // exactly, so the offset is just 96 + 24.
    EXPECT_EQ(s.zoom, 0.5f);
    EXPECT_EQ(s.offset_x, 120.0f);

    s.doc.crop = Rect{1000, 0, 100, 100};  // a crop is fitted instead
    editor::fit_view(s);
    EXPECT_EQ(s.zoom, 1.0f);
    // The offset belongs to the picture's origin, not the crop's: to centre a crop that starts at
    // x = 1000, the origin has to move 1000 to the left.
    EXPECT_EQ(s.offset_x, 96 + 24 + (1056 - 100) / 2 - 1000);

    EditorState small = sized(150, 200);
    small.zoom = 3;
    editor::fit_view(small);
    // The bars leave no room for a picture here, so zoom and offsets are reset to plain values,
    // even from a zoom of 3.
    EXPECT_EQ(small.zoom, 1.0f);
    EXPECT_EQ(small.offset_x, 0.0f);
    EXPECT_EQ(small.offset_y, 0.0f);
}

}  // namespace
