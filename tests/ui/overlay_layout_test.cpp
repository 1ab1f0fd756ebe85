// Where the overlay's controls go.
#include <gtest/gtest.h>

#include "core/app/app.hpp"
#include "tests/ui/overlay_fixture.hpp"

using namespace overlay_test;

namespace {

// The first y below the rect, so a rect placed directly under it starts here.
int32_t bottom(Rect r) { return r.y + r.h; }

// Keeps the order of hint_items, so a comparison with a list checks the order as well as the ids.
std::vector<uint32_t> ids(const OverlayState& s) {
    std::vector<uint32_t> out;
    for (const LabeledRect& item : options_row::hint_items(s)) out.push_back(item.id);
    return out;
}

}  // namespace

TEST(OverlayLayout, OptionsRowSitsOnTheScreenUnderThePointer) {
    OverlayState s = make_state();
    // With no screens listed the row is centred on the whole 1000 wide screenshot: (1000 - 468) /
    // 2 = 266.
    s.screens.clear();
    EXPECT_EQ(options_row::bar_rect(s), (Rect{266, 24, 468, 72}));
    // The size and the top margin double with the scale, and the row is centred anew: (1000 - 936)
    // / 2 = 32.
    s.scale = 2.0f;
    EXPECT_EQ(options_row::bar_rect(s), (Rect{32, 48, 936, 144}));

    s.scale = 1.0f;
    s.screens = {{0, 0, 500, 800}, {500, 0, 500, 800}};
    s.pointer = {700, 10};
    EXPECT_EQ(options_row::bar_rect(s).x, 500 + (500 - 468) / 2);
    s.pointer = {-30, 10};  // left of every screen
    EXPECT_EQ(options_row::bar_rect(s).x, (500 - 468) / 2);

    // A remembered area adds item 5 to the row, making eight items instead of seven and the row 64
    // wider: 468 becomes 532.
    s.last_area = Rect{0, 0, 5, 5};
    const auto items = options_row::option_items(s);
    ASSERT_EQ(items.size(), 8u);
    const Rect bar = options_row::bar_rect(s);
    // Seven gaps of 4, eight buttons of 60, and 24 made up of 6 at each end and the extra 12 after
    // the fourth button.
    EXPECT_EQ(bar.w, 7 * 4 + 8 * 60 + 24);
    EXPECT_EQ(items[0].second, (Rect{bar.x + 6, bar.y + 6, 60, 60}));
    // Buttons are 64 apart: 60 wide and a gap of 4.
    EXPECT_EQ(items[3].second.x, bar.x + 6 + 3 * 64);
    EXPECT_EQ(items[4].second.x, bar.x + 6 + 4 * 64 + 12);
    EXPECT_EQ(items[4].first, 5u);
    EXPECT_EQ(items[7].second.x + 60, bar.x + bar.w - 6);
}

TEST(OverlayLayout, NearestScreenAndScreenForRect) {
    OverlayState s = make_state();
    s.screens = {{0, 0, 400, 800}, {600, 0, 400, 800}};
    // The two screens leave a gap from 400 to 600. 450 is 50 from the left one and 150 from the
    // right one.
    EXPECT_EQ(layout::nearest_screen(s, 450, 10).x, 0);
    EXPECT_EQ(layout::nearest_screen(s, 550, 10).x, 600);
    EXPECT_EQ(layout::nearest_screen(s, 499, 10).x, 0);
    EXPECT_EQ(layout::nearest_screen(s, 2000, 10).x, 0);  // outside the screenshot
    // Equal overlap: the later screen.
    EXPECT_EQ(layout::screen_for_rect(s, {300, 0, 400, 10}).x, 600);
    // This rect lies in the gap and overlaps neither screen. The left one is chosen, unlike the
    // tie above, which goes to the later screen.
    EXPECT_EQ(layout::screen_for_rect(s, {450, 0, 20, 10}).x, 0);
}

TEST(OverlayLayout, QuickPanelBelowAboveOrInside) {
    OverlayState s = make_state();
    s.phase = DragPhase::Selected;
    // Five tools: width 7 x 4 + 9 + 8 x 60 + 14 = 531, height 74.
    s.selection = {100, 100, 600, 200};
    // Centred under the area: (600 - 531) / 2 = 34 in whole numbers, so x = 134. The panel starts
    // 10 below the area's bottom at 300.
    EXPECT_EQ(quick::panel_rect(s), (Rect{100 + (600 - 531) / 2, 310, 531, 74}));
    s.selection = {100, 600, 600, 200};  // touching the bottom
    EXPECT_EQ(quick::panel_rect(s)->y, 600 - 10 - 74);
    s.selection = {0, 0, 1000, 800};  // the whole screen
    // There is no room below or above an area that fills the screen, so the panel goes inside, 10
    // above the bottom edge.
    EXPECT_EQ(quick::panel_rect(s)->y, 800 - 10 - 74);
    s.selection = {0, 0, 0, 100};
    EXPECT_FALSE(quick::panel_rect(s));
    // The area is made usable again, so that the missing panel below comes from the countdown and
    // not from an empty area.
    s.selection = {100, 100, 600, 200};
    s.countdown_start = 5;
    EXPECT_FALSE(quick::panel_rect(s));

    s.countdown_start.reset();
    // The last two arguments are the panel's top left corner. With 0, 0 the expected rects are
    // offsets within the panel.
    const quick::PanelLayout p = quick::panel_items(s, 0, 0);
    ASSERT_EQ(p.items.size(), 8u);
    EXPECT_EQ(p.items[4].rect, (Rect{7 + 4 * 64, 7, 60, 60}));
    EXPECT_TRUE(p.divider.present);
    // The five tools take 5 x 64 from x = 7, and the line stands 2 further on, at 329. With 13
    // free above and below, its height is 74 - 26 = 48.
    EXPECT_EQ(p.divider.rect, (Rect{7 + 4 * 64 + 64 + 2, 13, 1, 48}));
    // The ids follow on from the tools (40 to 44 here), but the buttons do not stand in id order:
    // 46 comes before 45.
    EXPECT_EQ(p.items[5].id, 46u);  // Undo
    EXPECT_EQ(p.items[5].rect.x, 7 + 4 * 64 + 64 + 9);
    EXPECT_EQ(p.items[6].id, 45u);  // Copy and close
    EXPECT_EQ(p.items[7].id, 47u);  // Close
    EXPECT_EQ(p.items[7].rect.x + 60 + 7, 531);

    // Without tools the three fixed buttons remain. There is nothing to divide, so the line and
    // its space go and the first button starts at the padding of 7.
    s.quick_tools = QuickTools{};
    const quick::PanelLayout e = quick::panel_items(s, 0, 0);
    ASSERT_EQ(e.items.size(), 3u);
    EXPECT_FALSE(e.divider.present);
    EXPECT_EQ(e.items[0].rect.x, 7);
}

TEST(OverlayLayout, TakeBarAvoidsTheQuickPanel) {
    OverlayState s = make_state();
    s.phase = DragPhase::Selected;
    s.selection = {100, 100, 600, 300};
    const Rect panel = *quick::panel_rect(s);
    // The bar ends at the area's right edge, 700, and starts 12 below the panel, which itself lies
    // under the area.
    EXPECT_EQ(options_row::take_bar_rect(s), (Rect{700 - 392, bottom(panel) + 12, 392, 48}));

    // No room below or above: inside the area, clear of the panel.
    s.selection = {0, 0, 1000, 800};
    const Rect inside_panel = *quick::panel_rect(s);
    const Rect take = *options_row::take_bar_rect(s);
    // The panel holds the bottom of the area, at y = 716, so the bar takes the top right corner,
    // 12 in from both edges.
    EXPECT_EQ(take, (Rect{1000 - 392 - 12, 12, 392, 48}));
    EXPECT_LT(bottom(take), inside_panel.y);

    s.kind = CaptureKind::Video;  // no panel: inside at the bottom right
    EXPECT_EQ(options_row::take_bar_rect(s), (Rect{1000 - 392 - 12, 800 - 12 - 48, 392, 48}));
    const auto buttons = options_row::take_buttons(*options_row::take_bar_rect(s), 1.0f);
    EXPECT_EQ(buttons[1].second.x - buttons[0].second.x, 132);
    // The first two buttons take 132 each and the last gets what is left: 392 - 264 = 128.
    EXPECT_EQ(buttons[2].second.w, 392 - 264);

    s.phase = DragPhase::Dragging;
    EXPECT_FALSE(options_row::take_bar_rect(s));
}

TEST(OverlayLayout, RecordingBarSlotsAndPlace) {
    OverlayState s = make_state(CaptureKind::Video);
    s.phase = DragPhase::Selected;
    s.selection = {100, 100, 600, 300};
    // With two names each, the microphone and the camera get their picker slots, 21 and 24.
    s.mic_names = {"a", "b"};
    s.camera_names = {"c", "d"};
    std::vector<uint32_t> slots;
    for (const BarSlot& b : options_row::bar_slots(s)) slots.push_back(b.id);
    EXPECT_EQ(slots, (std::vector<uint32_t>{20, 21, 22, 23, 24, 25, 26, 27}));
    const Rect take = *options_row::take_bar_rect(s);
    const Rect bar = *options_row::rec_bar_rect(s);
    // Six slots of 80, two narrow pickers of 22, seven gaps of 4 and 12 of padding: 564.
    EXPECT_EQ(bar.w, 6 * 80 + 2 * 22 + 7 * 4 + 12);
    EXPECT_EQ(bar.h, 72);
    EXPECT_EQ(bar.y, bottom(take) + 8);
    // The two bars share their right edge, not their left.
    EXPECT_EQ(bar.x + bar.w, take.x + take.w);

    s.kind = CaptureKind::Gif;
    slots.clear();
    for (const BarSlot& b : options_row::bar_slots(s)) slots.push_back(b.id);
    // A GIF loses slots 20 to 22, the sound options. The other slots keep their ids and order.
    EXPECT_EQ(slots, (std::vector<uint32_t>{23, 24, 25, 26, 27}));

    // A take bar inside the area puts the options bar above it.
    s.selection = {0, 0, 1000, 800};
    const Rect inner = *options_row::take_bar_rect(s);
    EXPECT_EQ(options_row::rec_bar_rect(s)->y, inner.y - 8 - 72);
}

TEST(OverlayLayout, HintItemsInOrderAndHitTestFromTheEnd) {
    OverlayState s = make_state(CaptureKind::Video);
    s.phase = DragPhase::Selected;
    s.selection = {100, 100, 600, 300};
    s.rec.webcam = true;
    // Item 5 is missing because no area is remembered, 21 and 24 because there is no second device
    // to pick. The order matters for hits: item_at prefers later items, so the recording bar's
    // buttons win over 28.
    EXPECT_EQ(ids(s), (std::vector<uint32_t>{1, 2, 3, 4, 6, 7, 8, 10, 11, 12, 28, 20, 22, 23, 25, 26, 27}));
    s.countdown_start = 1;
    EXPECT_TRUE(ids(s).empty());
    // With no items there is no hit, which is reported as false with id 0.
    EXPECT_EQ(options_row::item_at(s, 300, 50), (std::pair{false, 0u}));

    OverlayState p = make_state();
    p.phase = DragPhase::Selected;
    p.selection = {100, 100, 600, 300};
    const auto items = options_row::hint_items(p);
    EXPECT_EQ(items.back().label, "Close (Esc)");
    // The five tools and three buttons of the quick panel end the list, so the first tool is
    // eighth from the end.
    EXPECT_EQ(items[items.size() - 8].label, "Draw an arrow (A)");
    // The take bar overlapping the options row: the later item wins.
    p.selection = {0, 0, 1000, 800};
    p.kind = CaptureKind::Video;
    const Rect take = *options_row::take_bar_rect(p);
    p.selection = {300, 0, 400, 800};
    p.screens = {{0, 0, 1000, 800}};
    const Rect first = options_row::option_items(p)[0].second;
    EXPECT_EQ(options_row::item_at(p, static_cast<float>(first.x), static_cast<float>(first.y)),
              (std::pair{true, 1u}));
    // A button's left edge belongs to it, and half a pixel further left is already outside.
    EXPECT_EQ(options_row::item_at(p, static_cast<float>(first.x) - 0.5f, static_cast<float>(first.y)).second,
              0u);
    (void)take;
}

TEST(OverlayLayout, SettingsToggles) {
    LibPrefs prefs;
    const QuickTools before = prefs.quick;
    EXPECT_TRUE(quick_tools::toggle_option(prefs, 50));  // Box out
    EXPECT_FALSE(prefs.quick.contains(Tool::Box));
    // The default set has five tools; ids 50 to 57 each put one tool in or take it out.
    EXPECT_EQ(prefs.quick.n, 4u);
    EXPECT_TRUE(quick_tools::toggle_option(prefs, 50));  // and back in, last
    // A tool that comes back is added at the end and does not return to its old place.
    EXPECT_EQ(prefs.quick.list[4], Tool::Box);
    EXPECT_TRUE(quick_tools::toggle_option(prefs, 50));
    EXPECT_TRUE(quick_tools::toggle_option(prefs, 57));  // Blur out
    EXPECT_TRUE(quick_tools::toggle_option(prefs, 57));
    EXPECT_TRUE(quick_tools::toggle_option(prefs, 50));
    // The same five tools are in again, but Box has moved to the end. The comparison therefore
    // depends on the order as well as the members.
    EXPECT_NE(prefs.quick, before);
    for (uint32_t id = 50; id <= 57; ++id) quick_tools::toggle_option(prefs, id);
    EXPECT_EQ(prefs.quick.n, 3u);  // the three that were out are in, the five others out

    // The steps go round 5, 10, 20. A stored value that is not one of them, such as 7, goes to 10.
    const std::pair<uint32_t, uint32_t> recent[] = {{5, 10}, {10, 20}, {20, 5}, {7, 10}};
    for (const auto& [from, to] : recent) {
        prefs.recent = from;
        EXPECT_TRUE(quick_tools::toggle_option(prefs, 31));
        EXPECT_EQ(prefs.recent, to);
    }
    prefs.clean = 0;
    // Four steps, after which 3 wraps round to 0.
    for (const uint8_t next : {1, 2, 3, 0}) {
        // These ids belong to the settings. The overlay's recording bar uses 23 for a slot of its
        // own.
        EXPECT_TRUE(quick_tools::toggle_option(prefs, 23));
        EXPECT_EQ(prefs.clean, next);
    }
    // An id with no option behind it returns false.
    EXPECT_FALSE(quick_tools::toggle_option(prefs, 30));
}
