/*
 * Drives a hover tip with a fixed item list, pointer positions and times passed in by hand, so no
 * real waiting is needed. An update finds the item under the pointer and reports whether it
 * changed; a later due check shows the tip once the delay since that change is over.
 */
#include "core/widgets/hover_tip.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

const std::vector<LabeledRect> items = {
    {"Under", Rect{0, 0, 100, 100}, 1},
    {"Over", Rect{50, 50, 100, 100}, 2},  // listed later: lies on top
    {"", Rect{200, 0, 10, 10}, 3},
};

TEST(HoverTip, FollowsThePointerAndTheTopmostItem) {
    HoverTip tip;
    EXPECT_TRUE(tip.update(items, 10, 60.5f, 60.5f));
    EXPECT_EQ(tip.hovered, 2u);
    EXPECT_EQ(tip.label, "Over");
    EXPECT_EQ(tip.rect, (Rect{50, 50, 100, 100}));
    EXPECT_FALSE(tip.update(items, 50, 70, 70));  // same item: the delay is not restarted
    EXPECT_EQ(tip.since_ms, 10u);
    EXPECT_EQ(tip.pointer_x, 70.0f);
    EXPECT_TRUE(tip.update(items, 60, 10, 10));
    EXPECT_EQ(tip.hovered, 1u);
    EXPECT_TRUE(tip.update(items, 70, -0.5f, 10));  // floor(-0.5) is -1: outside
    EXPECT_FALSE(tip.hovered);
    EXPECT_EQ(tip.label, "");
    EXPECT_FALSE(tip.update(items, 80, 500, 500));  // leaving reports once
    // NaN and huge coordinates hit no item, and nothing was hovered before, so there is no change
    // to report.
    EXPECT_FALSE(tip.update(items, 90, std::numeric_limits<float>::quiet_NaN(), 1e30f));
}

TEST(HoverTip, ShowsAfterTheDelayOnly) {
    HoverTip tip;
    tip.update(items, 1000, 10, 10);
    EXPECT_TRUE(tip.is_waiting());
    // The hover began at 1000 and the delay is 600 ms: 1599 is one short, 1600 is due.
    EXPECT_FALSE(tip.show_if_due(1599));
    EXPECT_FALSE(tip.shown);
    EXPECT_TRUE(tip.show_if_due(1600));
    EXPECT_TRUE(tip.shown);
    EXPECT_FALSE(tip.is_waiting());

    // By 5000 the delay is long over, so it is the press that holds the tip back.
    HoverTip pressed;
    pressed.update(items, 0, 10, 10);
    pressed.pressed_item = 1;
    EXPECT_FALSE(pressed.show_if_due(5000));

    HoverTip empty_label;
    empty_label.update(items, 0, 205, 5);
    EXPECT_EQ(empty_label.hovered, 3u);
    EXPECT_FALSE(empty_label.is_waiting());
    EXPECT_FALSE(empty_label.show_if_due(5000));

    HoverTip clock_back;  // a time before the hover began counts as no wait
    clock_back.update(items, 5000, 10, 10);
    EXPECT_FALSE(clock_back.show_if_due(100));
}

}  // namespace
