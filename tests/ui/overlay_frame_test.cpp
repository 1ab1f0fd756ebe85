// The pieces an overlay frame is laid out as.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/ui/overlay/frame.hpp"
#include "tests/ui/overlay_fixture.hpp"

using namespace overlay_test;

namespace {

// Keeps one entry for each run of neighbouring pieces of the same kind, so comparing the result
// checks the order of the pieces. A kind that returns after another kind is listed again, so a
// piece out of place shows up.
std::vector<PieceKind> kinds(const OverlayFrame& f) {
    std::vector<PieceKind> out;
    for (const OverlayPiece& p : f.pieces)
        if (out.empty() || out.back() != p.kind) out.push_back(p.kind);
    return out;
}

// Counts single pieces, not runs: eight Frame pieces in a row are one entry in kinds() but 8 here.
size_t count(const OverlayFrame& f, PieceKind k) {
    return static_cast<size_t>(std::count_if(f.pieces.begin(), f.pieces.end(), [&](const OverlayPiece& p) { return p.kind == k; }));
}

OverlayFrame lay_out(const OverlayState& s) { return draw::layout_frame(s, Palette::kDark, 1000, 800); }

}  // namespace

TEST(OverlayFrame, HoverOverAWindow) {
    OverlayState s = make_state();
    s.pointer = {200, 200};
    const OverlayFrame f = lay_out(s);
    EXPECT_EQ(f.target, (Rect{100, 100, 400, 300}));
    EXPECT_EQ(kinds(f), (std::vector<PieceKind>{PieceKind::Frame, PieceKind::SizeBadge, PieceKind::OptionsRow,
                                                 PieceKind::Hint, PieceKind::Loupe}));
    EXPECT_EQ(count(f, PieceKind::Frame), 8u);  // four sides, four corners, no handles
    // t = 7 at scale 1.
    EXPECT_EQ(f.pieces[0].rect, (Rect{107, 89, 386, 22}));
    // Left side: x = 100 - 7 - 4 = 89 and the width is 2 x (7 + 4) = 22. It starts 7 below the top
    // and stops 7 above the bottom, so its height is 300 - 14 = 286.
    EXPECT_EQ(f.pieces[2].rect, (Rect{89, 107, 22, 286}));
    // The corners follow the four sides. The first is a 22 x 22 square centred on (100, 100).
    EXPECT_EQ(f.pieces[4].rect, (Rect{89, 89, 22, 22}));
}

TEST(OverlayFrame, NarrowAreaHasCornersAndHandlesButNoLongSides) {
    OverlayState s = make_state();
    s.phase = DragPhase::Selected;
    // A width of 10 is less than the 2 x 7 that the corners take from a side, so the top and
    // bottom have no length left.
    s.selection = {301, 300, 10, 100};
    const OverlayFrame f = lay_out(s);
    std::vector<Rect> frame;
    for (const OverlayPiece& p : f.pieces)
        if (p.kind == PieceKind::Frame) frame.push_back(p.rect);
    // Two sides, four corners, eight handles. The handles therefore start at index 6, which the
    // index used below depends on.
    ASSERT_EQ(frame.size(), 2u + 4u + 8u);
    EXPECT_EQ(frame[0], (Rect{290, 307, 22, 86}));  // left side, not top
    // The handle at x = 306: 306 - 7 - 4.
    EXPECT_EQ(frame[6 + 1], (Rect{295, 289, 22, 22}));

    s.selection = {100, 100, 1, 100};  // a handle point at 100.5
    const OverlayFrame g = lay_out(s);
    std::vector<Rect> handles;
    for (const OverlayPiece& p : g.pieces)
        if (p.key == "handle") handles.push_back(p.rect);
    ASSERT_EQ(handles.size(), 8u);
    // The half pixel is dropped: 100.5 - 11 gives 89, not 90.
    EXPECT_EQ(handles[1].x, 100 - 7 - 4);
}

TEST(OverlayFrame, CountdownLeavesOnlyTheAreaTheBadgeAndTheCamera) {
    OverlayState s = make_state(CaptureKind::Video);
    s.phase = DragPhase::Selected;
    s.selection = {100, 100, 600, 400};
    s.rec.webcam = true;
    s.tip.shown = true;
    s.tip.label = "Show the mouse";
    s.tip.rect = {10, 10, 60, 60};
    // Checked before the countdown starts, so that the missing tip and bar below are the
    // countdown's doing.
    EXPECT_EQ(count(lay_out(s), PieceKind::Tip), 1u);
    EXPECT_EQ(count(lay_out(s), PieceKind::RecBar), 1u);
    s.countdown_start = 1;
    const OverlayFrame f = lay_out(s);
    // The countdown has to come last, because the next check reads it with back(). It is centred
    // on (400, 300), the middle of the area, and is 220 plus 2 on each side.
    EXPECT_EQ(kinds(f), (std::vector<PieceKind>{PieceKind::Frame, PieceKind::SizeBadge, PieceKind::CameraBubble,
                                                 PieceKind::Countdown}));
    // 0.6 x 400 = 240, at most 220.
    EXPECT_EQ(f.pieces.back().rect, (Rect{400 - 110 - 2, 300 - 110 - 2, 224, 224}));
}

// For the card (100, 100, 200, 100) the large shadow is (120, 150, 160, 60), grown to (58, 88,
// 284, 184). The small one, (94, 96, 212, 112), lies within that. The expected reach is 2 further
// out on each side.
TEST(OverlayFrame, CardReachAndPanelPieces) {
    // Large shadow: (x + 20, y + 50, w - 40, h - 40) grown by 62; small: moved 2 down, grown by 6.
    EXPECT_EQ(draw::card_reach({100, 100, 200, 100}, 1.0f), (Rect{56, 86, 288, 188}));
    OverlayState s = make_state();
    s.phase = DragPhase::Selected;
    s.selection = {100, 100, 600, 200};
    const OverlayFrame f = lay_out(s);
    const Rect panel = *quick::panel_rect(s);
    for (const OverlayPiece& p : f.pieces) {
        if (p.kind == PieceKind::QuickPanel) {
            // The piece reaches 36 past the panel on each side, hence 72 more in width and height.
            EXPECT_EQ(p.rect, (Rect{panel.x - 36, panel.y - 36, panel.w + 72, panel.h + 72}));
        }
    }
    EXPECT_EQ(count(f, PieceKind::QuickMarks), 0u);
    EXPECT_EQ(count(f, PieceKind::Loupe), 0u);
    EXPECT_EQ(count(f, PieceKind::TakeBar), 1u);
}

TEST(OverlayFrame, SizeBadgeAboveOrInside) {
    OverlayState s = make_state();
    const Rect above = draw::size_badge_rect(s, {100, 100, 50, 50});
    EXPECT_EQ(above.y, 100 - 26 - 8);
    EXPECT_EQ(above.x, 100);
    // Above the area the badge would start at 10 - 26 - 8 = -24, off the screen, so it goes
    // inside, 8 below the top edge.
    const Rect inside = draw::size_badge_rect(s, {990, 10, 50, 50});
    EXPECT_EQ(inside.y, 18);
    // Starting at x = 990 it would run past the screen, so it is pushed left until its right edge
    // is at 1000.
    EXPECT_EQ(inside.x + inside.w, 1000);
}

TEST(OverlayFrame, LoupeAndDeviceLabel) {
    const Rect area{0, 0, 1000, 800};
    EXPECT_EQ(draw::loupe_rect(area, 100.7f, 100.2f, 1.0f), (Rect{124, 124, 120, 120}));
    // To the right it would end at 950 + 24 + 120 = 1094, past 1000, so it flips to the left of
    // the pointer. The flip upwards allows for 150, although the rect itself is 120 high.
    EXPECT_EQ(draw::loupe_rect(area, 950, 790, 1.0f), (Rect{950 - 24 - 120, 790 - 24 - 150, 120, 120}));

    OverlayState s = make_state(CaptureKind::Video);
    s.phase = DragPhase::Selected;
    s.selection = {100, 100, 600, 300};
    s.mic_names = {"a", "b"};
    EXPECT_FALSE(draw::device_label(s));
    // Item 21 steps through the microphones. With no device chosen its label reads "Default".
    s.tip.hovered = 21;
    auto label = draw::device_label(s);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->second, "Default");
    const Rect bar = *options_row::rec_bar_rect(s);
    EXPECT_EQ(label->first.y, bar.y - 30 - 6);
    EXPECT_EQ(label->first.x + label->first.w, bar.x + bar.w);
    // One character over the limit of 40: the name is cut to 38 and two dots, which is 40 again.
    s.rec.mic_device = std::string(41, 'm');
    EXPECT_EQ(draw::device_label(s)->second, std::string(38, 'm') + "..");
    s.rec.mic_device = std::string(40, 'm');
    EXPECT_EQ(draw::device_label(s)->second, std::string(40, 'm'));
}
