/*
 * Paints short lists of marks onto small in-memory images and compares chosen pixels with values
 * worked out by hand. Most tests fill an image with one colour, send the marks through the local
 * paint helper to editor_render::paint_marks, and read the same image back. A few call
 * dim_outside, arrow_shape, contrast_color or canvas_rect directly, where the arithmetic itself is
 * the subject. The tests share no state, so they can run in any order. Expected coordinates are
 * canvas pixels, after the view's scale and offset have been applied.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "core/editor/editor_render.hpp"
#include "core/editor/mark.hpp"
#include "core/raster/canvas.hpp"

namespace {

using editor_render::View;

constexpr Color white = 0xFFFFFFFF;
// Dimming keeps 40 % of a channel: 255 × 0.4 = 102 = 0x66. The opaque alpha is left as it was.
constexpr Color dimmed_white = 0xFF666666;

Image filled(uint32_t w, uint32_t h, Color c) {
    Image img = Image::create(w, h);
    std::fill(img.pixels.begin(), img.pixels.end(), c);
    return img;
}

// The range runs from first up to but not including end. Without an area the whole image is used,
// and the defaults mean no base picture and no mark being typed in. The Canvas refers to img, so
// the caller sees the result in the image it passed.
void paint(Image& img, const std::vector<Mark>& marks, size_t first, size_t end, View view = {},
           std::optional<Rect> area = std::nullopt, const Image* base = nullptr,
           std::optional<size_t> editing = std::nullopt) {
    Canvas canvas{img};
    const Rect a = area.value_or(Rect{0, 0, static_cast<int32_t>(img.width), static_cast<int32_t>(img.height)});
    editor_render::paint_marks(canvas, base, marks, first, end, view, a, editing);
}

// Compares whole pixels, alpha included. A result of 0 on a filled image therefore proves that
// painting left it exactly as it was.
size_t count_not(const Image& img, Color c) {
    return static_cast<size_t>(std::count_if(img.pixels.begin(), img.pixels.end(), [&](uint32_t p) { return p != c; }));
}

// A long list may be painted in several calls, and dimming in more than one of them would darken
// the picture twice. So the dimming belongs to the call whose non-empty range reaches the end of
// the list, and it takes in spotlights that lie before that range too.
TEST(PaintSpotlight, DimsOnceInTheCallThatReachesTheEnd) {
    const Mark spot_a = Mark::Spotlight{{1, 1, 3, 3}};
    const Mark spot_b = Mark::Spotlight{{3, 3, 3, 3}};
    // Lies far off the 10 × 10 image, so it lengthens the list without touching a pixel that is
    // checked.
    const Mark far_step = Mark::Step{100, 100, 1, 1, 0xFF000000};
    struct Case {
        const char* name;
        std::vector<Mark> marks;
        size_t first, end;
        std::vector<Point> bright, dark;  // pixel positions
    };
    // spot_a covers 1 to 3 on both axes, so (3, 3) is lit and (4, 4) is dark. With spot_b, which
    // covers 3 to 5, the point (5, 1) is inside the bounding box of the two but in neither rect.
    // It must be dark, which tells a true union from a bounding box.
    const Case cases[] = {
        {"whole list", {spot_a}, 0, 1, {{1, 1}, {3, 3}}, {{0, 0}, {4, 4}, {1, 4}}},
        {"range short of the end", {spot_a, far_step}, 0, 1, {{0, 0}, {9, 9}}, {}},
        {"spotlight outside the range stays bright", {spot_a, far_step}, 1, 2, {{2, 2}}, {{0, 0}}},
        {"empty range at the end", {spot_a}, 1, 1, {{0, 0}}, {}},
        {"union of two", {spot_a, spot_b}, 0, 2, {{1, 1}, {5, 5}, {3, 3}}, {{5, 1}, {1, 5}}},
        {"no spotlight", {far_step}, 0, 1, {{0, 0}, {9, 9}}, {}},
    };
    for (const Case& c : cases) {
        Image img = filled(10, 10, white);
        paint(img, c.marks, c.first, c.end);
        for (Point p : c.bright) EXPECT_EQ(img.get(p.x, p.y), white) << c.name << " " << p.x << "," << p.y;
        for (Point p : c.dark) EXPECT_EQ(img.get(p.x, p.y), dimmed_white) << c.name << " " << p.x << "," << p.y;
    }
}

TEST(PaintSpotlight, DimmingStaysInsideTheAreaAndFollowsTheView) {
    // The lit pixels are 3 and 4 on both axes, since 1 × 2 + 1 = 3 and the side is 2. The area
    // ends before x = 8, so (8, 0) stays white although no spotlight covers it.
    Image img = filled(10, 10, white);
    // Scale 2 and offset 1: the picture rect {1, 1, 1, 1} becomes {3, 3, 2, 2}.
    paint(img, {Mark::Spotlight{{1, 1, 1, 1}}}, 0, 1, View{2, 1, 1}, Rect{0, 0, 8, 10});
    EXPECT_EQ(img.get(3, 3), white);
    EXPECT_EQ(img.get(4, 4), white);
    EXPECT_EQ(img.get(5, 5), dimmed_white);
    EXPECT_EQ(img.get(8, 0), white);  // outside the area
}

TEST(DimOutside, KeepsAlphaAndUsesTheCanvasOrigin) {
    // The half-transparent pixel shows that colour is scaled by itself and alpha is kept. For the
    // second pixel 0x0A, 0x14 and 0x1E are 10, 20 and 30, which become 4, 8 and 12.
    Image img = filled(2, 1, 0x80FFFFFF);
    img.set(1, 0, 0xFF0A141E);
    // The origin (10, 0) makes image pixel 0 canvas pixel 10. An empty list of lit rects dims the
    // whole area.
    editor_render::dim_outside(img, 10, 0, {0, 0, 100, 100}, {});
    EXPECT_EQ(img.get(0, 0), 0x80666666u);
    EXPECT_EQ(img.get(1, 0), 0xFF04080Cu);
    Image lit = filled(2, 1, white);
    // The rect is in canvas coordinates: x = 11 minus the origin 10 is image pixel 1, so that one
    // stays lit and pixel 0 is dimmed.
    editor_render::dim_outside(lit, 10, 0, {0, 0, 100, 100}, std::vector<Rect>{{11, 0, 1, 1}});
    EXPECT_EQ(lit.get(0, 0), dimmed_white);
    EXPECT_EQ(lit.get(1, 0), white);
}

TEST(PaintPixelate, CellsAverageByAlpha) {
    // block 0 at scale 1: cells of 3 pixels, the last one cut to 2.
    Image img = Image::create(5, 1);
    // The transparent third pixel lowers the mean alpha, (255 + 255 + 0) / 3 = 170 = 0xAA, but
    // adds nothing to the colour. A plain mean of the channels would give red 85 instead of 128.
    img.pixels = {0xFFFF0000u, 0xFF0000FFu, 0x00000000u, 0x80336699u, 0x80336699u};
    paint(img, {Mark::Pixelate{{0, 0, 5, 1}, 0}}, 0, 1);
    // Alpha mean 170; red and blue sum 255 each over 510 of alpha: 127.5 → 128.
    EXPECT_EQ(img.get(0, 0), 0xAA800080u);
    EXPECT_EQ(img.get(2, 0), 0xAA800080u);
    EXPECT_EQ(img.get(3, 0), 0x80336699u);
    EXPECT_EQ(img.get(4, 0), 0x80336699u);

    Image clear = Image::create(4, 4);
    // An alpha of 1 spread over a cell rounds to 0. The result must then be a plain 0, with no
    // white left in the colour bits.
    clear.set(0, 0, 0x01FFFFFF);
    paint(clear, {Mark::Pixelate{{0, 0, 4, 4}, 1}}, 0, 1);
    EXPECT_EQ(count_not(clear, 0), 0u);

    // Only the area is changed.
    Image cut = Image::create(6, 1);
    cut.pixels = {0xFF000000u, 0xFFFFFFFFu, 0xFF000000u, 0xFFFFFFFFu, 0xFF000000u, 0xFFFFFFFFu};
    // The area cuts the cell of 3 down to 2 pixels, and the mean is taken from those two alone:
    // 255 / 2 = 127.5 → 128 = 0x80. Counting the black third pixel as well would give 85.
    paint(cut, {Mark::Pixelate{{0, 0, 6, 1}, 0}}, 0, 1, {}, Rect{0, 0, 2, 1});
    EXPECT_EQ(cut.get(0, 0), 0xFF808080u);
    EXPECT_EQ(cut.get(1, 0), 0xFF808080u);
    EXPECT_EQ(cut.get(2, 0), 0xFF000000u);
}

TEST(PaintMagnify, ShowsTheBaseAroundTheMarkCentre) {
    Image base = Image::create(40, 40);
    // Each base pixel stores its own position, x in the second lowest byte and y in the lowest. A
    // painted pixel thus names the base pixel it was read from. The low alpha 0x10 lets the test
    // see that the lens makes its content opaque.
    for (uint32_t y = 0; y < 40; ++y)
        for (uint32_t x = 0; x < 40; ++x) base.set(x, y, 0x10000000u | x << 8 | y);
    // The rect gives a circle with centre (10, 10) and radius 10. Its corner (0, 0) is in the rect
    // but outside the circle, so it must stay black.
    const std::vector<Mark> lens = {Mark::Magnify{{0, 0, 20, 20}, 2}};

    Image img = filled(40, 40, 0xFF000000);
    paint(img, lens, 0, 1, {}, std::nullopt, &base);
    // Centre pixel (10, 10): dx = dy = 0.5, 0.5 / 2 + 10 → base (10, 10), made opaque.
    EXPECT_EQ(img.get(10, 10), 0xFF000A0Au);
    EXPECT_EQ(img.get(4, 10), 0xFF00070Au);  // dx = -5.5 → 10 - 2.75 → 7
    EXPECT_EQ(img.get(10, 0), white);        // the ring
    EXPECT_EQ(img.get(0, 0), 0xFF000000u);   // outside the circle
    EXPECT_EQ(img.get(25, 25), 0xFF000000u);

    // Without a base pointer the lens paints nothing at all, not even the ring. This differs from
    // a base that is present but has no pixels, checked further down.
    Image none = filled(40, 40, 0xFF000000);
    paint(none, lens, 0, 1);
    EXPECT_EQ(count_not(none, 0xFF000000), 0u);

    Image once = filled(40, 40, 0xFF000000);
    // A factor of 0 acts as 1, so there is no division by zero and the base appears at its own
    // size.
    paint(once, {Mark::Magnify{{0, 0, 20, 20}, 0}}, 0, 1, {}, std::nullopt, &base);
    EXPECT_EQ(once.get(4, 10), 0xFF00040Au);  // dx = -5.5 → 4.5 → 4

    // An empty base still gets the ring and leaves the inside alone.
    const Image empty;
    Image ring = filled(40, 40, 0xFF000000);
    paint(ring, lens, 0, 1, {}, std::nullopt, &empty);
    EXPECT_EQ(ring.get(10, 0), white);
    EXPECT_EQ(ring.get(10, 10), 0xFF000000u);
}

TEST(PaintArrow, DegenerateArrowsDrawNothing) {
    struct Case {
        const char* name;
        Mark::Arrow arrow;
    };
    // All four must leave the image untouched. The third has a length of about 0.0005, too short
    // to give a direction. Comparisons such as less-than with NaN are false, so a "shorter than"
    // test alone would let the last one through.
    const Case cases[] = {
        {"zero width", {2, 2, 30, 30, 0, 0xFF000000}},
        {"negative width", {2, 2, 30, 30, -3, 0xFF000000}},
        {"too short", {10, 10, 10.0005f, 10, 4, 0xFF000000}},
        {"NaN end", {10, 10, std::numeric_limits<float>::quiet_NaN(), 10, 4, 0xFF000000}},
    };
    for (const Case& c : cases) {
        Image img = filled(40, 40, white);
        paint(img, {c.arrow}, 0, 1);
        EXPECT_EQ(count_not(img, white), 0u) << c.name;
    }
}

TEST(PaintArrow, ShortArrowsGetASmallerHead) {
    // Length 8: head 9 > 6, so everything shrinks by 6 / 9; the head stays
    // within the arrow's length instead of reaching behind the tail.
    Image img = filled(40, 20, white);
    Canvas canvas{img};
    // Calls the shape directly with the tail at (10, 10) and the tip at (18, 10). Pixel (8, 10)
    // lies behind the tail, where an unshrunk head 9 long would end up, because 18 - 9 = 9.
    editor_render::arrow_shape(canvas, 0xFF000000, 10, 10, 18, 10, 2);
    EXPECT_NE(img.get(17, 10), white);
    EXPECT_EQ(img.get(8, 10), white);
    EXPECT_EQ(img.get(10, 4), white);  // a full-sized head would cover this
    // A long arrow's head is wide.
    Image long_img = filled(80, 20, white);
    Canvas long_canvas{long_img};
    editor_render::arrow_shape(long_canvas, 0xFF000000, 0, 10, 70, 10, 2);
    // This pixel is 5 back from the tip and about 4 off the axis. A shaft of width 2 does not
    // reach that far, so it must belong to the head.
    EXPECT_NE(long_img.get(65, 6), white);
}

TEST(PaintPoints, OnePointPenIsARoundDotAndMarkerASquare) {
    Image pen = filled(40, 40, white);
    // A single point has no segment to stroke, so it needs a path of its own. At scale 2 the
    // centre (20, 20) moves to (40, 40), and reading (20, 20) shows that the unscaled position is
    // not used.
    paint(pen, {Mark::Pen{{{20, 20}}, 5, 0xFFFF0000}}, 0, 1, View{2, 0, 0});
    EXPECT_EQ(pen.get(40 / 2, 40 / 2), white);  // the dot sits at (40, 40), off the image
    Image pen2 = filled(60, 60, white);
    paint(pen2, {Mark::Pen{{{20, 20}}, 5, 0xFFFF0000}}, 0, 1, View{1.5f, 0, 0});
    // Centre (30, 30), radius 3.75.
    EXPECT_EQ(pen2.get(30, 30), 0xFFFF0000u);
    // Pixel centre (26.5, 26.5) is 3.5 from the centre on both axes, about 4.95 away and beyond
    // the radius 3.75, so a round dot leaves it white.
    EXPECT_EQ(pen2.get(26, 26), white);
    EXPECT_EQ(pen2.get(34, 30), white);

    Image marker = filled(60, 60, white);
    paint(marker, {Mark::Marker{{{20, 20}}, 5, 0xFFFF0000}}, 0, 1, View{1.5f, 0, 0});
    EXPECT_EQ(marker.get(27, 27), 0xFFFF0000u);  // a square's corner
    EXPECT_EQ(marker.get(30, 30), 0xFFFF0000u);

    // Multiply: the highlighter darkens, never lightens.
    Image under = filled(20, 20, 0xFF808080);
    // Multiplying by yellow works per channel: 0x80 × 255 / 255 stays 0x80 for red and green, and
    // 0x80 × 0 gives 0 for blue.
    paint(under, {Mark::Marker{{{2, 10}, {18, 10}}, 6, 0xFFFFFF00}}, 0, 1);
    EXPECT_EQ(under.get(10, 10), 0xFF808000u);
}

TEST(PaintText, PlaceholderOnlyWhileEditing) {
    const std::vector<Mark> marks = {Mark::Text{"", std::nullopt, 5, 5, std::nullopt, 10, 0xFF000000}};
    Image idle = filled(60, 30, white);
    paint(idle, marks, 0, 1);
    EXPECT_EQ(count_not(idle, white), 0u);

    Image editing = filled(60, 30, white);
    // The last argument is the index of the mark being typed in. It alone makes the empty text
    // visible, as the same list left the idle image unchanged.
    paint(editing, marks, 0, 1, {}, std::nullopt, nullptr, 0);
    // The dashed box of 40 × 12.5 → 12 from (5, 5): its top edge starts dashed.
    EXPECT_NE(editing.get(6, 5), white);
    EXPECT_EQ(editing.get(20, 11), white);  // inside the box
    EXPECT_NE(count_not(editing, white), 0u);
    EXPECT_EQ(editing.get(50, 5), white);

    Image boxed = filled(60, 30, white);
    // A text with a fill colour draws its box even when it is empty and nobody is typing in it.
    paint(boxed, {Mark::Text{"", 0xFF0000FFu, 5, 5, std::nullopt, 10, 0xFF000000}}, 0, 1);
    EXPECT_EQ(boxed.get(7, 10), 0xFF0000FFu);
}

TEST(PaintText, DrawsEveryLine) {
    Image img = filled(200, 80, white);
    // At size 20 a line is 25 high, 1.25 times the size. The second line therefore starts at 4 +
    // 25 = 29, which is where the count below is split.
    paint(img, {Mark::Text{"Hg\nHg", std::nullopt, 4, 4, std::nullopt, 20, 0xFF000000}}, 0, 1);
    size_t first = 0, second = 0;
    for (uint32_t y = 0; y < 80; ++y)
        for (uint32_t x = 0; x < 200; ++x)
            if (img.get(x, y) != white) (y < 29 ? first : second)++;
    EXPECT_GT(first, 20u);
    EXPECT_GT(second, 20u);
}

TEST(PaintStep, DigitsInTheContrastColour) {
    // A light background gets near-black digits and a darker one gets white. Fully transparent
    // black counts as dark.
    EXPECT_EQ(editor_render::contrast_color(0xFFFFD60A), 0xFF111111u);
    EXPECT_EQ(editor_render::contrast_color(0xFF007AFF), 0xFFFFFFFFu);
    EXPECT_EQ(editor_render::contrast_color(0x00000000), 0xFFFFFFFFu);

    Image img = filled(80, 80, 0xFF000000);
    paint(img, {Mark::Step{40, 40, 8, 30, 0xFFFFD60A}}, 0, 1);
    EXPECT_EQ(img.get(40, 12), 0xFFFFD60Au);
    // Searches a stretch of the middle row for a pixel in the pure digit colour instead of naming
    // one, so the test does not depend on the exact glyph shape. Blended edge pixels do not count.
    bool digits = false;
    for (uint32_t x = 30; x < 50; ++x) digits |= img.get(x, 40) == 0xFF111111u;
    EXPECT_TRUE(digits);
}

TEST(PaintImage, FillsItsRectAndSkipsEmptyPictures) {
    Image pasted = filled(2, 2, 0xFF00FF00);
    Image img = filled(20, 20, white);
    // The 2 × 2 picture is stretched over 8 × 8 pixels, from 2 to 9 on both axes, so (12, 12)
    // stays white.
    paint(img, {Mark::Image{pasted, {2, 2, 8, 8}}}, 0, 1);
    EXPECT_EQ(img.get(5, 5), 0xFF00FF00u);
    EXPECT_EQ(img.get(12, 12), white);

    Image none = filled(20, 20, white);
    // A picture of width 0 has no pixel to sample, so the mark has to be skipped.
    paint(none, {Mark::Image{Image::create(0, 4), {2, 2, 8, 8}}}, 0, 1);
    EXPECT_EQ(count_not(none, white), 0u);
}

TEST(PaintBlur, BlursWhatIsPaintedInsideTheArea) {
    Image img = filled(40, 20, white);
    // The box makes the right half black and comes before the blur, so the blur mixes the painted
    // edge at x = 20. The box is black at x = 35 although the area ends at 30: the area limits the
    // blur, not a plain box.
    const std::vector<Mark> marks = {Mark::Box{0xFF000000u, {20, 0, 20, 20}, 0, 0xFF000000},
                                     Mark::Blur{{0, 0, 40, 20}, 4}};
    paint(img, marks, 0, 2, {}, Rect{0, 0, 30, 20});
    EXPECT_NE(img.get(19, 10), white);
    EXPECT_NE(img.get(21, 10), 0xFF000000u);
    EXPECT_EQ(img.get(35, 10), 0xFF000000u);  // outside the area
    EXPECT_EQ(img.get(0, 10), white);
}

TEST(PaintStamp, EveryKindDrawsNearItsCentre) {
    // The loop ends at stamp_kind_count, so a newly added kind is checked without a change here.
    // The largest shape reaches 1.27 × 20 = 25.4 plus its stroke, which must stay below the limit
    // of 28.
    for (uint8_t k = 0; k < stamp_kind_count; ++k) {
        // The warning triangle's corners lie 1.27 × size out, its stroke a little further.
        Image img = filled(60, 60, 0xFF808080);
        paint(img, {Mark::Stamp{30, 30, 20, 0xFFFF3B30, static_cast<StampKind>(k)}}, 0, 1);
        size_t inside = 0, outside = 0;
        for (uint32_t y = 0; y < 60; ++y)
            for (uint32_t x = 0; x < 60; ++x) {
                if (img.get(x, y) == 0xFF808080u) continue;
                // Measures from the pixel's centre, hence the 0.5, to the stamp's centre.
                const float d = std::hypot(x + 0.5f - 30, y + 0.5f - 30);
                (d < 28 ? inside : outside)++;
            }
        EXPECT_GT(inside, 200u) << int(k);
        EXPECT_EQ(outside, 0u) << int(k);
    }
}

TEST(PaintRange, OnlyTheRangeIsPainted) {
    const std::vector<Mark> marks = {Mark::Box{0xFF000000u, {0, 0, 5, 5}, 0, 0xFF000000},
                                     Mark::Box{0xFF000000u, {5, 5, 5, 5}, 0, 0xFF000000}};
    Image img = filled(10, 10, white);
    // Paints the second box alone. The first must leave no trace, although it is in the list that
    // is passed.
    paint(img, marks, 1, 2);
    EXPECT_EQ(img.get(2, 2), white);
    EXPECT_EQ(img.get(7, 7), 0xFF000000u);
}

TEST(CanvasRect, RoundsBothCornersAndNormalises) {
    // Left is 1 × 1.25 + 0.5 = 1.75 → 2 and right is 3 × 1.25 + 0.5 = 4.25 → 4, so the width is 2.
    // Top is 1.25 → 1 and bottom 3.75 → 4, so the height is 3. Rounding edges instead of sizes
    // keeps touching rects touching after scaling.
    EXPECT_EQ(editor_render::canvas_rect({1, 1, 2, 2}, View{1.25f, 0.5f, 0}), (Rect{2, 1, 2, 3}));
    // A negative size means the rect was drawn backwards: x = 10 - 4 = 6 and y = 10 - 2 = 8, with
    // the sizes made positive.
    EXPECT_EQ(editor_render::canvas_rect({10, 10, -4, -2}, View{}), (Rect{6, 8, 4, 2}));
}

}  // namespace
