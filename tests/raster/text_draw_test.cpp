// Text measuring and drawing with the embedded fonts, and the glyph cache.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <thread>

#include "core/raster/canvas.hpp"
#include "core/raster/font.hpp"
#include "core/raster/vector_isa.hpp"

namespace {

// Reaches far past every image drawn in these tests, so only the image's own bounds cut the text.
const ClipBox kAll{-100000, -100000, 100000, 100000};

// Parses a new Font, whose glyph cache starts empty. Tests that count cache entries need one,
// because the shared embedded_font may already hold glyphs from earlier tests. The parse result is
// dereferenced unchecked, so the embedded data has to parse.
font::Font fresh_font(FontId id = FontId::Regular) { return *font::Font::parse(font::embedded_font_data(id)); }

Image blank(uint32_t w = 200, uint32_t h = 60) { return Image::create(w, h); }

size_t inked(const Image& img) {
    return static_cast<size_t>(std::count_if(img.pixels.begin(), img.pixels.end(), [](uint32_t p) { return p != 0; }));
}

}  // namespace

TEST(TextDraw, NothingToDraw) {
    const font::Font& f = font::embedded_font(FontId::Regular);
    Image img = blank();
    // NaN compares false with everything, so a plain "size <= 0" test would let it through; it
    // needs its own guard, as infinity does.
    for (float size : {0.0f, -3.0f, NAN, INFINITY}) EXPECT_EQ(f.draw_text(img, 0, 0, kAll, "Hi", 5, 30, size, 0xFF000000), 0.0f);
    EXPECT_EQ(f.draw_text(img, 0, 0, kAll, "Hi", NAN, 30, 13, 0xFF000000), 0.0f);
    EXPECT_EQ(f.draw_text(img, 0, 0, kAll, "Hi", 5, INFINITY, 13, 0xFF000000), 0.0f);
    EXPECT_EQ(f.draw_text(img, 0, 0, kAll, "", 5, 30, 13, 0xFF000000), 0.0f);
    // The image is shared by all the calls above, so this one count covers every case.
    EXPECT_EQ(inked(img), 0u);

    // A clip of zero width draws nothing but the advance is the whole text's.
    const float adv = f.draw_text(img, 0, 0, ClipBox{50, 0, 50, 60}, "AV", 5, 30, 20, 0xFF000000);
    // 27.04 at size 20 is 1352 font units at 1000 to the em. The fixed number pins the font's
    // metrics, and the next check ties drawing to measuring.
    EXPECT_FLOAT_EQ(adv, 27.04f);
    EXPECT_FLOAT_EQ(adv, f.text_width("AV", 20));
    EXPECT_EQ(inked(img), 0u);
}

TEST(TextDraw, ClipAndOrigin) {
    const font::Font& f = font::embedded_font(FontId::Bold);
    Image whole = blank();
    f.draw_text(whole, 0, 0, kAll, "Clip me", 3, 40, 30, 0xFF102030);
    // Without ink here, the comparisons below would also pass for a draw_text that does nothing.
    ASSERT_GT(inked(whole), 100u);
    // Drawn through a clip: the same pixels inside it, nothing outside.
    Image clipped = blank();
    const ClipBox box{20, 15, 70, 35};
    f.draw_text(clipped, 0, 0, box, "Clip me", 3, 40, 30, 0xFF102030);
    for (uint32_t y = 0; y < whole.height; ++y) {
        for (uint32_t x = 0; x < whole.width; ++x) {
            // The box is half-open: column 20 and row 15 are drawn, column 70 and row 35 are not.
            const bool inside = int(x) >= box.x0 && int(x) < box.x1 && int(y) >= box.y0 && int(y) < box.y1;
            ASSERT_EQ(clipped.get(x, y), inside ? whole.get(x, y) : 0u) << x << "," << y;
        }
    }
    // An image standing for part of a larger area at origin (50, 10).
    Image part = blank(100, 40);
    // Pen and clip stay in the larger area's coordinates. Only the pixel lookup shifts, so pixel
    // (0, 0) of the part equals (50, 10) of the whole.
    f.draw_text(part, 50, 10, kAll, "Clip me", 3, 40, 30, 0xFF102030);
    for (uint32_t y = 0; y < part.height; ++y)
        for (uint32_t x = 0; x < part.width; ++x) ASSERT_EQ(part.get(x, y), whole.get(x + 50, y + 10));
}

TEST(TextDraw, QuarterPixelPlacement) {
    const font::Font f = fresh_font();
    const uint16_t h = f.glyph_index('H');
    struct Case {
        float pen;
        int32_t x;
        uint8_t quarter;
    };
    // The pen is rounded to the nearest quarter pixel, then split into a whole pixel and a
    // remainder. 10.9 is 43.6 quarters, rounds to 44 and carries to pixel 11, quarter 0; 10.6 is
    // 42.4, giving pixel 10, quarter 2.
    for (const Case c : {Case{10.9f, 11, 0}, Case{10.6f, 10, 2}, Case{10.1f, 10, 0}, Case{10.2f, 10, 1}}) {
        Image a = blank();
        Image b = blank();
        f.draw_text(a, 0, 0, kAll, "H", c.pen, 30, 20, 0xFF000000);
        // The same glyph mask laid at the whole-pixel position.
        const auto mask = f.glyph_mask(font::GlyphKey{20 * 64, h, c.quarter});
        // Does by hand what draw_text should amount to. The mask's left and top are offsets from
        // the pen's pixel on baseline row 30, with top negative for rows above it, and coverage 0
        // to 255 becomes an opacity of 0 to 1.
        for (size_t r = 0; r < mask->height; ++r)
            for (size_t i = 0; i < mask->width; ++i)
                if (uint8_t v = mask->coverage[r * mask->width + i])
                    cover::blend_pixel(b.pixels[(30 + mask->top + r) * b.width + c.x + mask->left + i], 0xFF000000,
                                       BlendMode::Normal, v / 255.0f);
        EXPECT_EQ(a.pixels, b.pixels) << c.pen;
    }
}

TEST(TextDraw, CacheKeysAreQuantised) {
    const font::Font f = fresh_font();
    Image img = blank();
    f.draw_text(img, 0, 0, kAll, "e", 10, 30, 13.0f, 0xFF000000);
    EXPECT_EQ(f.glyph_cache->map.size(), 1u);
    // 13.005 * 64 is 832.32, which rounds to the 832 already cached, while 13.01 * 64 is 832.64
    // and rounds up to a new key.
    f.draw_text(img, 0, 0, kAll, "e", 10, 30, 13.005f, 0xFF000000);  // also 832/64
    EXPECT_EQ(f.glyph_cache->map.size(), 1u);
    f.draw_text(img, 0, 0, kAll, "e", 10, 30, 13.01f, 0xFF000000);  // 833/64
    EXPECT_EQ(f.glyph_cache->map.size(), 2u);
    // Text outside the writable columns never reaches the cache.
    f.draw_text(img, 0, 0, kAll, "xyz", 5000, 30, 13.0f, 0xFF000000);
    EXPECT_EQ(f.glyph_cache->map.size(), 2u);
}

TEST(TextDraw, CacheTrimDropsTheLeastRecentlyUsed) {
    const font::Font f = fresh_font();
    const uint16_t space = f.glyph_index(' ');  // empty masks keep this quick
    // The key's first field is the size in 64ths of a pixel, so each step makes a distinct entry.
    // Exactly 4096 entries still fit without a trim.
    for (uint32_t s = 1; s <= 4096; ++s) f.glyph_mask({s, space, 0});
    ASSERT_EQ(f.glyph_cache->map.size(), 4096u);
    f.glyph_mask({1, space, 0});  // used again: now among the most recent
    // The 4097th key sets off the trim, which cuts the map to 3072 entries and so drops the 1025
    // least recently used.
    f.glyph_mask({5000, space, 0});
    const auto& map = f.glyph_cache->map;
    EXPECT_EQ(map.size(), 3072u);
    EXPECT_TRUE(map.contains({1, space, 0}));
    EXPECT_TRUE(map.contains({5000, space, 0}));
    // The 1025 dropped sizes are 2 to 1026, since size 1 was touched again. What stays is 1027 to
    // 4096, which is 3070 entries, plus sizes 1 and 5000.
    for (uint32_t s = 2; s <= 1026; ++s) ASSERT_FALSE(map.contains({s, space, 0})) << s;
    for (uint32_t s = 1027; s <= 4096; ++s) ASSERT_TRUE(map.contains({s, space, 0})) << s;
}

TEST(TextDraw, MissingGlyph) {
    const font::Font& f = font::embedded_font(FontId::Regular);
    Image a = blank();
    const float adv = f.draw_text(a, 0, 0, kAll, "\xE4\xB8\xAD", 10, 40, 30, 0xFF000000);  // U+4E2D
    // The three UTF-8 bytes count as one character, so glyph 0 advances once, not once per byte.
    EXPECT_FLOAT_EQ(adv, f.advance(0) * 30 / 1000.0f);
    EXPECT_GT(inked(a), 20u);
    const auto mask = f.build_glyph_mask({30 * 64, 0, 0});
    EXPECT_GT(mask.width, 5u);
}

TEST(TextDraw, CoverageAgreesWithFreeType) {
    // Same outline, same area rule: the ink of each glyph at 40 px is within a
    // few percent of FreeType's unhinted rendering.
    const auto bytes = font::embedded_font_data(FontId::SemiBold);
    const font::Font& f = font::embedded_font(FontId::SemiBold);
    FT_Library lib;
    FT_Face face;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    // FreeType keeps a pointer to this memory instead of copying it, so the bytes must stay alive
    // until the face is done.
    ASSERT_EQ(FT_New_Memory_Face(lib, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face), 0);
    // A width of 0 means the same as the height. The 40 pixels match the 40 * 64 in the key below.
    FT_Set_Pixel_Sizes(face, 0, 40);
    for (char ch : std::string("AVWgxo@&%Q")) {
        const uint16_t g = f.glyph_index(static_cast<uint8_t>(ch));
        ASSERT_EQ(FT_Load_Glyph(face, g, FT_LOAD_NO_HINTING | FT_LOAD_RENDER), 0);
        const FT_Bitmap& bm = face->glyph->bitmap;
        double theirs = 0;
        // Rows are stepped by pitch, not width, because FreeType may pad each row.
        for (unsigned r = 0; r < bm.rows; ++r)
            for (unsigned c = 0; c < bm.width; ++c) theirs += bm.buffer[r * bm.pitch + c];
        const auto mask = f.build_glyph_mask({40 * 64, g, 0});
        double ours = 0;
        for (uint8_t v : mask.coverage) ours += v;
        // Total ink is compared instead of single pixels, so small rounding differences along the
        // edges don't fail the test.
        EXPECT_NEAR(ours / theirs, 1.0, 0.03) << ch;
        EXPECT_NEAR(mask.left, face->glyph->bitmap_left, 1) << ch;
        // FreeType measures the top upwards from the baseline and the mask measures it downwards,
        // hence the minus sign.
        EXPECT_NEAR(mask.top, -face->glyph->bitmap_top, 1) << ch;
    }
    // The face goes first: FT_Done_FreeType also destroys faces still open, so in the other order
    // this call would use a freed face.
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
}

TEST(TextDraw, ThreadsGiveTheSamePixels) {
    const std::vector<std::string> texts = {"The quick brown fox", "jumps over 13 lazy dogs", "Ça coûte 12,50 €",
                                            "Żółć — „quoted” …", "AVAWAY To Ty Te", "0123456789 %&@"};
    auto render = [&](const font::Font& f, size_t i) {
        Image img = blank(400, 40);
        // The periods 4 and 9 share no factor, so all 20 rounds have a different pair of pen
        // offset and size. The see-through colour makes each extra or missing blend change the
        // result.
        for (int k = 0; k < 20; ++k) {
            f.draw_text(img, 0, 0, kAll, texts[i], 2.0f + 0.25f * (k % 4), 28, 11.0f + 0.5f * (k % 9), 0x80204080);
        }
        return img;
    };
    const font::Font one = fresh_font(FontId::SemiBold);
    std::vector<Image> expected;
    for (size_t i = 0; i < texts.size(); ++i) expected.push_back(render(one, i));

    const font::Font shared = fresh_font(FontId::SemiBold);  // cold cache, filled by all threads at once
    // Two threads draw each text, so they ask for the same glyphs at about the same time. The
    // vector gets its full size up front and each thread writes only its own element, so the
    // images need no lock.
    std::vector<Image> got(texts.size() * 2);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes t while the threads run.
    for (size_t t = 0; t < got.size(); ++t) threads.emplace_back([&, t] { got[t] = render(shared, t % texts.size()); });
    for (auto& th : threads) th.join();
    for (size_t t = 0; t < got.size(); ++t) EXPECT_EQ(got[t].pixels, expected[t % texts.size()].pixels) << t;
}

TEST(TextDraw, CanvasCentresOnYAndUsesOnlyTheTranslation) {
    const font::Font& f = font::embedded_font(FontId::Regular);
    Image direct = blank();
    // The point (10, 30) moved by (7, 3) is (17, 33), and the baseline lies 0.36 of the size below
    // that centre: 33 + 7.2 = 40.2.
    f.draw_text(direct, 0, 0, ClipBox{0, 0, 200, 60}, "Hello", 10 + 7, 30 + 3 + 0.36f * 20, 20, 0xFF336699);

    Image via = blank();
    Canvas canvas{via};
    canvas.transform = Transform{2, 0, 0, 2, 7, 3};  // scale is ignored, translation applies
    const float adv = canvas.draw_text("Hello", FontId::Regular, 0xFF336699, 10, 30, 20);
    EXPECT_FLOAT_EQ(adv, f.text_width("Hello", 20));
    EXPECT_EQ(via.pixels, direct.pixels);

    // Canvas origin and clip: the clip is in canvas coordinates.
    Image part = blank(100, 60);
    Canvas shifted{part};
    shifted.origin = {50, 0};
    shifted.clip = Rect{0, 0, 80, 60};
    // This canvas has no transform, so the translated point (17, 33) is passed directly. The clip
    // ends at canvas column 80, which is column 30 of an image whose origin is 50.
    shifted.draw_text("Hello", FontId::Regular, 0xFF336699, 17, 33, 20);
    for (uint32_t y = 0; y < 60; ++y)
        for (uint32_t x = 0; x < 100; ++x) ASSERT_EQ(part.get(x, y), x + 50 < 80 ? direct.get(x + 50, y) : 0u);

    // A clip of zero width: nothing drawn, the advance still measured.
    Image none = blank();
    Canvas empty{none};
    // Rect holds a width where ClipBox holds a right edge, so the third value 0 makes this empty
    // at x 20.
    empty.clip = Rect{20, 0, 0, 60};
    EXPECT_FLOAT_EQ(empty.draw_text("Hello", FontId::Bold, 0xFF000000, 10, 30, 20),
                    font::embedded_font(FontId::Bold).text_width("Hello", 20));
    EXPECT_EQ(inked(none), 0u);
}

// Glyph coverage blended over opaque, clear and see-through pixels, in opaque
// and see-through colours, cut by the clip: every instruction set gives the
// plain loop's pixels.
TEST(TextDraw, EveryInstructionSetBlendsAlike) {
    Image base = blank(400, 60);
    for (size_t i = 0; i < base.pixels.size(); ++i) {
        const uint32_t v = static_cast<uint32_t>(i * 2654435761u);
        // Pixels come in runs of 23: clear, any alpha, opaque, opaque. As 23 is no multiple of 4,
        // 8 or 16, the kinds change at varying places within a vector's group of pixels.
        base.pixels[i] = (i / 23) % 4 == 0 ? 0u : (i / 23) % 4 == 1 ? v : v | 0xFF000000u;
    }
    const font::Font& f = font::embedded_font(FontId::SemiBold);
    // The chosen instruction set outlives this test, so it is saved here and put back at the end.
    const raster::Isa before = raster::current_isa();
    for (const Color colour : {0xFF204080u, 0x80FF8000u, 0x01FFFFFFu}) {
        std::optional<Image> want;
        for (const raster::Isa isa : raster::kAllIsas) {
            if (!raster::isa_available(isa)) continue;
            raster::use_isa(isa);
            Image img = base;
            // The pens start at 1 to 2.25, left of the clip's first column 3, while sizes run from
            // 9 to 31.5.
            for (int k = 0; k < 6; ++k)
                f.draw_text(img, 0, 0, ClipBox{3, 2, 390, 57}, "Quick brown 0123 jumps", 1.0f + 0.25f * k, 8.0f * k + 9,
                            9.0f + 4.5f * k, colour);
            // The first available set supplies the reference for this colour and is then compared
            // with itself; the later ones are held to it.
            if (!want) want = img;
            EXPECT_EQ(img.pixels, want->pixels) << std::hex << colour << " isa " << static_cast<int>(isa);
        }
    }
    raster::use_isa(before);
}
