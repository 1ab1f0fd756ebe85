// The layout checker: pieces outside the area, without size, and overlapping.
#include <gtest/gtest.h>

#include "core/ui/min_size.hpp"

namespace {

using min_size::Piece;

// The area spans x 0 to 640 and y 40 to 440, with the far edges exclusive: a piece ending at 440
// fits and one ending at 441 does not. A piece without width is reported as outside even when its
// position is inside.
TEST(MinSizeCheck, NamesEachFaultOnce) {
    const Rect area{0, 40, 640, 400};
    struct Case {
        const char* what;
        std::vector<Piece> pieces;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {"touching pieces fit", {{"a", {0, 40, 100, 20}}, {"b", {100, 40, 100, 20}}, {"c", {0, 60, 640, 380}}}, {}},
        {"one pixel past the bottom",
         {{"bar", {0, 400, 640, 41}}},
         {"bar Rect { x: 0, y: 400, w: 640, h: 41 } outside Rect { x: 0, y: 40, w: 640, h: 400 }"}},
        {"no width", {{"chip", {10, 50, 0, 20}}}, {"chip Rect { x: 10, y: 50, w: 0, h: 20 } outside Rect { x: 0, y: 40, w: 640, h: 400 }"}},
        {"above the area", {{"t", {0, 39, 10, 10}}}, {"t Rect { x: 0, y: 39, w: 10, h: 10 } outside Rect { x: 0, y: 40, w: 640, h: 400 }"}},
        {"overlap by one pixel",
         {{"a", {0, 40, 101, 20}}, {"b", {100, 40, 100, 20}}},
         {"a Rect { x: 0, y: 40, w: 101, h: 20 } covers b Rect { x: 100, y: 40, w: 100, h: 20 }"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> messages;
        min_size::check_layout(messages, area, c.pieces);
        // Comparing the whole list also catches extra or repeated messages.
        EXPECT_EQ(messages, c.want) << c.what;
    }
}

TEST(MinSizeCheck, AddsToEarlierMessagesAndSurvivesHugeRects) {
    std::vector<std::string> messages{"earlier"};
    // The right edge is 4294966000, beyond a 32-bit int. Wrapped round it would be -1296, which
    // looks left of the area's right edge, so the sum needs a wider type for the piece to be
    // reported.
    const std::vector<Piece> pieces{{"huge", {2147483000, 0, 2147483000, 10}}};
    min_size::check_layout(messages, Rect{0, 0, 100, 100}, pieces);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "earlier");
    EXPECT_TRUE(messages[1].starts_with("huge "));
}

}  // namespace
