/*
 * Runs the picture effects on small single-colour images and checks chosen pixels against values
 * worked out by hand. Border, margin, rounded corners, torn edges and shadow are tested largely
 * one by one, then several together through effects::render_picture. The sizes and offsets matter
 * most: a stage that widens the canvas moves the picture, so the coordinates in a check are sums
 * of what the stages add. For corners and torn edges the test also evaluates the rule itself for
 * each pixel.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/editor/editor.hpp"
#include "core/editor/render_picture.hpp"
#include "core/raster/effects.hpp"

// Its own namespace: the test program may be compiled as one translation
// unit with the other files of its folder, whose helpers share these names.
namespace effects_test {

namespace {

// Reports 0 for any text. The documents here hold at most a box mark, so no expected value depends
// on it.
float no_text(std::string_view, float) { return 0; }

Image filled(uint32_t w, uint32_t h, Color c) {
    Image img = Image::create(w, h);
    std::fill(img.pixels.begin(), img.pixels.end(), c);
    return img;
}

EditDocument doc_of(Image img) {
    EditDocument d;
    d.image = std::move(img);
    return d;
}

// Alpha is the top byte of a pixel.
uint8_t alpha(uint32_t p) { return static_cast<uint8_t>(p >> 24); }

TEST(RenderPicture, PlainPictureAndBorder) {
    const EditDocument d = doc_of(filled(30, 20, 0xFF336699));
    EXPECT_EQ(effects::render_picture(d, no_text, false), d.image);

    const Image b = effects::render_picture(d, no_text, true);
    // The border adds 16 pixels on each side: 30 + 32 = 62 and 20 + 32 = 52.
    ASSERT_EQ(b.width, 62u);
    ASSERT_EQ(b.height, 52u);
    // The picture's first pixel sits at (16, 16) and its last at (45, 35), so the grey line covers
    // the picture's own outermost pixels, and its colour first shows at (17, 17).
    EXPECT_EQ(b.get(16, 16), 0xFF9A9A9Au);
    EXPECT_EQ(b.get(30 + 15, 20 + 15), 0xFF9A9A9Au);
    EXPECT_EQ(b.get(17, 17), 0xFF336699u);
    EXPECT_EQ(b.get(30 + 19, 20 + 19), 0x5A000000u);  // full glow, alpha 90
    EXPECT_EQ(b.get(0, 0), 0u);
    // 6 pixels beyond the glow box: (1 − 6/12)² × 90 = 22.5 → 22.
    EXPECT_EQ(b.get(30 + 25, 25), 0x16000000u);

    // A transparent picture pixel replaces the glow under it.
    EditDocument hole = doc_of(filled(10, 10, 0xFF336699));
    hole.image.set(5, 5, 0);
    // Pixel (5, 5) of the picture moves to (21, 21) with the border's 16.
    EXPECT_EQ(effects::render_picture(hole, no_text, true).get(21, 21), 0u);
}

TEST(RenderPicture, MarksOutsideWidenTheCanvas) {
    EditDocument d = doc_of(filled(20, 20, 0xFFFFFFFF));
    d.marks = {Mark::Box{0xFF000000u, {-10, 0, 5, 5}, 0, 0xFF000000}};
    const Image img = effects::render_picture(d, no_text, false);
    // The box reaches 10 pixels left: 8 more on that side and 8 above.
    ASSERT_EQ(img.width, 38u);
    // The height is 20 + 8. Nothing is added on the right or below, where no mark reaches out, so
    // (37, 27) is the picture's last pixel.
    ASSERT_EQ(img.height, 28u);
    EXPECT_EQ(img.get(18, 8), 0xFFFFFFFFu);  // the picture's (0, 0)
    EXPECT_EQ(img.get(37, 27), 0xFFFFFFFFu);
    EXPECT_EQ(img.get(18, 7), 0u);
    EXPECT_EQ(img.get(0, 8), 0u);
    EXPECT_EQ(img.get(10, 10), 0xFF000000u);  // the box at (−8, 2)

    // A crop is in picture coordinates, whatever the canvas.
    d.crop = Rect{-10, 0, 12, 4};
    // The crop starts at x = -10, so (1, 1) in the result is (-9, 1) of the picture, inside the
    // box mark, and (11, 1) is (1, 1), in the picture itself.
    const Image cut = effects::render_picture(d, no_text, false);
    ASSERT_EQ(cut.width, 12u);
    EXPECT_EQ(cut.get(1, 1), 0xFF000000u);
    EXPECT_EQ(cut.get(11, 1), 0xFFFFFFFFu);

    // A crop that meets nothing gives an empty image.
    d.crop = Rect{500, 500, 10, 10};
    EXPECT_TRUE(effects::render_picture(d, no_text, false).empty());
}

TEST(RenderPicture, MarginKeepsTransparentPixels) {
    EditDocument d = doc_of(filled(100, 50, 0xFF336699));
    d.image.set(0, 0, 0);
    d.look.margin = 6;
    const Image img = effects::render_picture(d, no_text, false);
    ASSERT_EQ(img.width, 112u);
    ASSERT_EQ(img.height, 62u);
    EXPECT_EQ(img.get(0, 0), 0xFF1C1C1Eu);
    EXPECT_EQ(img.get(111, 61), 0xFF1C1C1Eu);
    // The cleared pixel (0, 0) has moved by the margin of 6. It stays clear instead of showing the
    // margin's colour through.
    EXPECT_EQ(img.get(6, 6), 0u);
    EXPECT_EQ(img.get(7, 6), 0xFF336699u);
}

TEST(RoundCorners, CutsTheCornersAndKeepsTheRest) {
    Image img = filled(20, 10, 0xFF336699);
    // The radius is limited to half the shorter side, 10 / 2 = 5.
    effects::round_corners(img, 16);  // r = 5
    // Only the alpha is cleared; the colour bits remain.
    EXPECT_EQ(img.get(0, 0), 0x00336699u);
    EXPECT_EQ(img.get(19, 9), 0x00336699u);
    EXPECT_EQ(img.get(10, 5), 0xFF336699u);
    EXPECT_EQ(img.get(10, 0), 0xFF336699u);
    EXPECT_EQ(img.get(0, 5), 0xF8336699u);  // 4.53 from (5, 5): × 0.97
    // (1, 1): centre (1.5, 1.5), 4.95 from (5, 5): alpha × 0.55 → 140.
    EXPECT_EQ(alpha(img.get(1, 1)), 140);
    // Against a direct evaluation everywhere.
    Image ref = filled(37, 23, 0xC8112233);
    Image got = ref;
    effects::round_corners(got, 9);
    for (uint32_t j = 0; j < 23; ++j)
        for (uint32_t i = 0; i < 37; ++i) {
            const float px = i + 0.5f, py = j + 0.5f, r = 9;
            // Distance from the pixel's centre to the nearest point of the rectangle inset by r.
            // On a straight side it is at most 8.5, and 9 - 8.5 + 0.5 = 1 keeps the full alpha, so
            // only the corners fade.
            const float d = std::hypot(px - std::clamp(px, r, 37 - r), py - std::clamp(py, r, 23 - r));
            // The source alpha 0xC8 is 200, so the fade has to scale the existing alpha rather
            // than replace it.
            uint32_t a = 200;
            if (d > r - 1) a = static_cast<uint32_t>(std::round(200 * std::min(1.0f, std::max(0.0f, r - d + 0.5f))));
            ASSERT_EQ(alpha(got.get(i, j)), a) << i << "," << j;
        }
}

TEST(TornEdge, JagAndModes) {
    EXPECT_FLOAT_EQ(effects::jag(0), 3.0f);
    for (uint64_t t = 0; t < 2000; ++t) {
        ASSERT_GE(effects::jag(t), 3.0f);
        ASSERT_LE(effects::jag(t), 12.0f);
    }
    // The jag is at least 3 pixels deep, so an image one pixel high loses its only pixel.
    Image one = filled(1, 1, 0xFFFFFFFF);
    effects::tear_edge(one, 1);
    EXPECT_EQ(one.get(0, 0), 0u);

    struct Case {
        uint8_t mode;
        uint32_t x, y;  // cleared
        uint32_t kx, ky;  // kept
    };
    // With a depth between 3 and 12, a pixel 2 away from a torn edge is always cleared and one 12
    // away is always kept. In a 40-pixel image these are rows 2 and 12 from the top, or 37 and 27
    // for the bottom. Mode 7 acts like mode 2.
    const Case cases[] = {{1, 0, 2, 0, 12}, {2, 0, 37, 0, 27}, {7, 0, 37, 0, 27}, {3, 2, 20, 12, 20}, {3, 39, 20, 27, 20}};
    for (const Case& c : cases) {
        Image img = filled(40, 40, 0xFFFFFFFF);
        effects::tear_edge(img, c.mode);
        EXPECT_EQ(img.get(c.x, c.y), 0u) << int(c.mode);
        EXPECT_EQ(img.get(c.kx, c.ky), 0xFFFFFFFFu) << int(c.mode);
    }
    // Every pixel against the rule itself.
    for (uint8_t mode : {1, 2, 3, 9}) {
        Image img = filled(50, 30, 0xFFFFFFFF);
        effects::tear_edge(img, mode);
        for (uint32_t j = 0; j < 30; ++j)
            for (uint32_t i = 0; i < 50; ++i) {
                // Mode 3 tears left and right; the offset in the argument gives the right side a
                // profile of its own.
                bool clear = mode == 1   ? effects::jag(i) > j
                             : mode == 3 ? i < effects::jag(j) || 49 - i < effects::jag(j + 7919)
                                         : effects::jag(i) > 29 - j;
                ASSERT_EQ(img.get(i, j), clear ? 0u : 0xFFFFFFFFu) << int(mode) << " " << i << "," << j;
            }
    }
}

TEST(Shadow, BlurredOffsetShadowBehindThePicture) {
    const Image img = effects::add_shadow(filled(10, 10, 0xFF336699));
    // The shadow adds 24 pixels on each side, so the picture covers 24 to 33 in both directions.
    ASSERT_EQ(img.width, 58u);
    ASSERT_EQ(img.height, 58u);
    EXPECT_EQ(img.get(24, 24), 0xFF336699u);
    EXPECT_EQ(img.get(33, 33), 0xFF336699u);
    EXPECT_EQ(img.get(0, 0), 0u);
    EXPECT_EQ(img.get(35, 35), 0x16000000u);  // (165 / 361)² × 110 = 22.98

    // Half-transparent picture pixels mix with the shadow under them.
    const Image soft = effects::add_shadow(filled(10, 10, 0x80FFFFFF));
    // This is the picture's last pixel. The dark shadow beneath it raises the alpha above 0x80 and
    // pulls red below full.
    const uint32_t p = soft.get(33, 33);
    EXPECT_GT(alpha(p), 0x80);
    EXPECT_LT((p >> 16) & 0xFF, 0xFFu);
    EXPECT_EQ(effects::add_shadow(Image{}).width, 48u);
}

TEST(RenderPicture, EveryStageTogether) {
    EditorState s;
    s.doc.image = filled(40, 30, 0xFF336699);
    s.doc.look = {6, 0xFF000000, 16, 2, true};
    s.border_on_copy = true;
    s.measure_text = no_text;
    const Image img = effects::render_picture(s);
    // The margin adds 2 × 6, the shadow 2 × 24 and the border 2 × 16.
    ASSERT_EQ(img.width, 40u + 12 + 48 + 32);
    ASSERT_EQ(img.height, 30u + 12 + 48 + 32);
    EXPECT_EQ(img.get(16, 16), 0xFF9A9A9Au);  // the grey line runs round the shadow's canvas
    EXPECT_LT(alpha(img.get(16 + 24, 16 + 24)), 8);  // a rounded corner: only a trace of shadow
    EXPECT_EQ(img.get(16 + 24 + 26, 16 + 24 + 2), 0xFF000000u);  // the margin
    // Taking off border, shadow and margin, 16 + 24 + 6 = 46, leaves pixel (20, 14) of the
    // picture.
    EXPECT_EQ(img.get(16 + 24 + 26, 16 + 24 + 20), 0xFF336699u);
}

TEST(RenderPicture, EmptyPicturesPassThrough) {
    EditDocument d;
    d.look = {6, 0xFF000000, 16, 3, true};
    const Image img = effects::render_picture(d, no_text, true);
    // The picture adds no width of its own, but margin, shadow and border still add theirs, which
    // makes 92.
    EXPECT_EQ(img.width, 12u + 48 + 32);
}

}  // namespace

}  // namespace effects_test
