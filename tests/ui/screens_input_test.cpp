/*
 * Checks the geometry and hit testing of several screens as pure calculations: rectangles, ids,
 * labels and scroll limits are compared as values, and nothing is painted. The tests build an area
 * or an input struct, ask for the layout, then either compare exact pixels or feed a point back
 * into the matching hit function. Most expected numbers are for scale 1.0, so they can be read as
 * plain pixel sums. The last test turns to the checker that reports pieces of a layout which
 * overlap or leave the window.
 */
#include "core/ui/screens_input.hpp"

#include <gtest/gtest.h>

#include "core/ui/layout.hpp"
#include "core/ui/min_size.hpp"
#include "core/ui/rec_bar.hpp"

// Its own namespace: the test program may be compiled as one translation
// unit with the other files of its folder, whose helpers share these names.
namespace screens_input_test {

namespace {

// Keeps the layout's order, so comparing the result checks which items are present and also their
// sequence.
std::vector<uint32_t> ids_of(const std::vector<LabeledRect>& items) {
    std::vector<uint32_t> ids;
    for (const LabeledRect& item : items) ids.push_back(item.id);
    return ids;
}

TEST(RecentStrip, RowsHitsAndScrollLimit) {
    const Rect area{1000, 40, 148, 400};
    const std::vector<uint64_t> ids{7, 8, 9};
    EXPECT_EQ(screens::recent_max_scroll(400, 3, 1.0f), 16);  // content 344, visible 328
    EXPECT_EQ(screens::recent_max_scroll(400, 0, 1.0f), 0);
    EXPECT_TRUE(screens::layout_recent_rows(0, area, {}, 1.0f).empty());

    const auto rows = screens::layout_recent_rows(0, area, ids, 1.0f);
    ASSERT_EQ(rows.size(), 3u);
    // The row is inset by 8 from the area: x = 1000 + 8, y = 40 + 8, width = 148 - 2 * 8. Rows
    // repeat every 112 pixels, which is the height of 104 plus a gap of 8.
    EXPECT_EQ(rows[0], (screens::RecentRow{7, Rect{1008, 48, 132, 104}}));
    EXPECT_EQ(rows[2].rect.y, 48 + 2 * 112);

    // Scrolled so the first row is mostly above the top: still listed.
    const auto scrolled = screens::layout_recent_rows(100, area, ids, 1.0f);
    // The first row now runs from y = -52 to 52, so only 12 pixels lie below the area's top at 40.
    // Dropping it would shift the index of the rows after it.
    ASSERT_EQ(scrolled.size(), 3u);
    EXPECT_EQ(scrolled[0].rect.y, 48 - 100);

    // The second row starts at 48 + 112 = 160, so this point also fixes that a row's top edge
    // belongs to the row.
    EXPECT_EQ(screens::hit_recent_row(0, area, ids, 1.0f, 1010.5f, 160.0f), std::make_pair(true, uint64_t{8}));
    EXPECT_EQ(screens::hit_recent_row(0, area, ids, 1.0f, 1010.0f, 153.0f).first, false);  // the gap
    EXPECT_EQ(screens::hit_recent_row(0, area, ids, 1.0f, 1050.0f, 40.0f + 400 - 30).first, false);  // bottom part
}

TEST(RecordingBar, ItemsAndPlaces) {
    RecBarState bar;
    bar.width = 600;
    bar.height = 64;
    bar.mic = 2;
    bar.camera = 2;
    EXPECT_EQ(ids_of(screens::layout_rec_bar(bar)), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(screens::layout_rec_bar(bar)[1].label, "Stop and save");

    bar.mic = 0;
    // With the camera hidden the microphone item is the fourth. Its x is kept to measure how far
    // the camera pushes it later.
    const int32_t mic_alone = screens::layout_rec_bar(bar)[3].rect.x;
    bar.camera = 1;
    bar.mic_notice = 2;
    bar.paused = true;
    bar.key = KeyChord{Key::function(10), true, false, true};
    const auto items = screens::layout_rec_bar(bar);
    // The list is not in id order: 5, the camera, comes before 4, the microphone, so index 4 below
    // means id 4.
    EXPECT_EQ(ids_of(items), (std::vector<uint32_t>{1, 2, 3, 5, 4, 6}));
    EXPECT_EQ(items[0].label, "Resume");
    // The key text is built with the same platform switch as the label, so the check holds with
    // and without a command key.
    EXPECT_EQ(items[1].label, "Stop and save (" + bar.key->to_text(hotkeys::uses_command_key()) + ")");
    EXPECT_EQ(items[2].rect, (Rect{544, 8, 48, 48}));
    EXPECT_EQ(mic_alone - items[4].rect.x, 48 + 4);  // one square further left with the camera
    EXPECT_EQ(items[5].label, "Open mic settings");
}

TEST(Banner, PlaceAndButton) {
    screens::BannerInput in;
    in.text = "Copied";
    in.width = 800;
    in.height = 600;
    const screens::BannerLayout plain = screens::layout_banner(in);
    EXPECT_FALSE(plain.button);
    EXPECT_EQ(plain.rect.y, 600 - 24 - 44);
    in.item_selected = true;
    // A selected item lifts the banner by 80 pixels, from 24 to 104 above the bottom edge.
    EXPECT_EQ(screens::layout_banner(in).rect.y, 600 - 104 - 44);

    in.text = "Deleted";
    in.undo = true;
    const screens::BannerLayout undo = screens::layout_banner(in);
    ASSERT_TRUE(undo.button);
    EXPECT_EQ(undo.button_label, "Undo");
    EXPECT_GE(undo.button->x, undo.rect.x);
    EXPECT_LE(undo.button->x + undo.button->w, undo.rect.x + undo.rect.w + 8);
    EXPECT_EQ(undo.button->h, 44 - 12);
}

TEST(KeysScreen, HitsAndTheScreenshotRow) {
    const Rect area{0, 40, 1000, 660};
    const auto items = screens::layout_keys_screen(area, 1.0f);
    for (const LabeledRect& item : items)
        EXPECT_EQ(screens::keys_screen_hit(std::nullopt, area, 1.0f, static_cast<float>(item.rect.x + 1),
                                           static_cast<float>(item.rect.y + 1)),
                  item.id);
    // The optional flag has three states: no value means there is no system row at all, while
    // false and true choose between its two labels. The same point is therefore a hit with false
    // and a miss with no value.
    const LabeledRect row = screens::keys_system_row(false, area, 1.0f);
    EXPECT_EQ(row.label, "Use Cmd+Shift+3, 4, 5");
    EXPECT_EQ(row.rect.y, items[2].rect.y + items[2].rect.h + 16);
    const float x = static_cast<float>(row.rect.x + 2), y = static_cast<float>(row.rect.y + 2);
    EXPECT_EQ(screens::keys_screen_hit(false, area, 1.0f, x, y), 5u);
    EXPECT_FALSE(screens::keys_screen_hit(std::nullopt, area, 1.0f, x, y));
    EXPECT_EQ(screens::keys_system_row(true, area, 1.0f).label, "Give keys back to Mac");
}

TEST(MinSize, OutsideAndCovers) {
    const Rect window{0, 0, 100, 50};
    std::vector<std::string> out;
    min_size::check_layout(out, window, {});
    EXPECT_TRUE(out.empty());

    // Sharing the edge x = 50 is no overlap, so a and b are not reported. Piece c lies within the
    // window but is still listed as outside because its width is zero, and it is not reported as
    // covered by a. Piece d ends at 60 + 41 = 101.
    const std::vector<min_size::Piece> pieces{
        {"a", {0, 0, 50, 50}},  {"b", {50, 0, 50, 50}},  // touching only
        {"c", {10, 10, 0, 5}},                            // no width
        {"d", {60, 0, 41, 10}},                           // one pixel out, covers b
    };
    min_size::check_layout(out, window, pieces);
    EXPECT_EQ(out, (std::vector<std::string>{
                       "b Rect { x: 50, y: 0, w: 50, h: 50 } covers d Rect { x: 60, y: 0, w: 41, h: 10 }",
                       "c Rect { x: 10, y: 10, w: 0, h: 5 } outside Rect { x: 0, y: 0, w: 100, h: 50 }",
                       "d Rect { x: 60, y: 0, w: 41, h: 10 } outside Rect { x: 0, y: 0, w: 100, h: 50 }",
                   }));

    out.clear();
    const std::vector<min_size::Piece> three{{"1", {0, 0, 10, 10}}, {"2", {5, 5, 10, 10}}, {"3", {8, 8, 10, 10}}};
    min_size::check_layout(out, window, three);
    // Each overlapping pair is reported once, in the order 1-2, 1-3, 2-3. The size is asserted
    // first because the lines below index into the list.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].substr(0, 2), "1 ");
    EXPECT_NE(out[1].find("covers 3"), std::string::npos);
    EXPECT_EQ(out[2].substr(0, 2), "2 ");
}

}  // namespace

}  // namespace screens_input_test
