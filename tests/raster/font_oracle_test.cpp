// The parser against FreeType (outlines, advances) and HarfBuzz (kerning), over
// the three embedded fonts and DejaVu Sans (long loca, format-12 cmap, a kern
// table that GPOS overrides).
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H
#include <hb-ot.h>
#include <hb.h>

#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "core/raster/font.hpp"
#include "tests/support/test_paths.hpp"

namespace {

const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Holds only where the segment ends; its start is the end of the one before, or the contour's
// start. Lines leave cx and cy at 0 so that the defaulted comparison works for both kinds.
struct Segment {
    int kind;  // 1 line, 2 quad
    float cx, cy, x, y;
    friend bool operator==(const Segment&, const Segment&) = default;
};
struct Contour {
    float sx, sy;
    std::vector<Segment> segs;
};

std::vector<Contour> our_outline(const font::Font& f, uint16_t glyph) {
    Path path;
    // The identity transform keeps the coordinates in font units, which is what FreeType is asked
    // for as well.
    f.glyph_outline(glyph, Transform{}, path, 0);
    // FreeType works in integer font units and truncates the implied on-curve
    // midpoints between two control points; the original points are integers.
    for (auto& c : path.cmds) {
        // Rounds toward zero like integer division: -12.5 becomes -12, where floor would give -13.
        for (Point* p : {&c.p0, &c.p1}) p->x = std::trunc(p->x), p->y = std::trunc(p->y);
    }
    std::vector<Contour> out;
    for (const auto& c : path.cmds) {
        // A MoveTo must come first, since the other cases use out.back(). Close adds no segment
        // because the closing line or curve already arrives as its own command.
        switch (c.verb) {
            case PathVerb::MoveTo: out.push_back({c.p0.x, c.p0.y, {}}); break;
            case PathVerb::LineTo: out.back().segs.push_back({1, 0, 0, c.p0.x, c.p0.y}); break;
            case PathVerb::QuadTo: out.back().segs.push_back({2, c.p0.x, c.p0.y, c.p1.x, c.p1.y}); break;
            default: break;
        }
    }
    return out;
}

// Reads a signed big-endian value, or 0 where the two bytes would pass the end of the data.
// Callers that need an unsigned value cast the result.
int16_t be16(const font::Font& f, uint64_t at) {
    return at + 2 <= f.data.size() ? static_cast<int16_t>(f.data[at] << 8 | f.data[at + 1]) : 0;
}

// FreeType moves an outline so that its left side bearing from hmtx holds,
// where ours keeps the glyph's own coordinates: the x shift between the two.
float freetype_shift(const font::Font& f, uint16_t glyph) {
    const uint64_t n = f.num_h_metrics;
    // The first n glyphs have four-byte records with the bearing in the second half; later glyphs
    // have only a two-byte bearing after those records. With n = 2, glyph 3 is read at 4 * 2 + 2 *
    // 1 = 10.
    const int16_t lsb = glyph < n ? be16(f, f.hmtx_offset + 4 * uint64_t{glyph} + 2)
                                  : be16(f, f.hmtx_offset + 4 * n + 2 * (glyph - n));
    uint64_t start;
    if (f.long_loca) {
        const uint64_t at = f.loca_offset + 4 * uint64_t{glyph};
        // The casts to uint16_t prevent sign extension, which would turn a half of 0x8000 or more
        // into a huge offset.
        start = uint64_t(uint16_t(be16(f, at))) << 16 | uint16_t(be16(f, at + 2));
    } else {
        start = 2 * uint64_t(uint16_t(be16(f, f.loca_offset + 2 * uint64_t{glyph})));
    }
    // xMin follows the contour count in the glyph header. For an empty glyph this reads whatever
    // comes next, which does no harm as there are no contours to shift.
    const int16_t x_min = be16(f, f.glyf_offset + start + 2);
    // With xMin 50 and a bearing of 30, FreeType puts the left edge at 30, and adding 20 brings it
    // back to 50.
    return static_cast<float>(x_min - lsb);
}

std::vector<Contour> freetype_outline(FT_Face face, uint16_t glyph) {
    std::vector<Contour> out;
    // A glyph that fails to load comes back as no contours, so it matches only if our outline is
    // empty too. FT_LOAD_NO_SCALE gives integer font units.
    if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0) return out;
    // Zeroed, so the shift and delta members leave the coordinates as they are. The callbacks
    // capture nothing, as C function pointers require, and reach the result through user.
    FT_Outline_Funcs funcs{};
    funcs.move_to = [](const FT_Vector* to, void* user) {
        static_cast<std::vector<Contour>*>(user)->push_back({float(to->x), float(to->y), {}});
        return 0;
    };
    funcs.line_to = [](const FT_Vector* to, void* user) {
        static_cast<std::vector<Contour>*>(user)->back().segs.push_back({1, 0, 0, float(to->x), float(to->y)});
        return 0;
    };
    funcs.conic_to = [](const FT_Vector* c, const FT_Vector* to, void* user) {
        static_cast<std::vector<Contour>*>(user)->back().segs.push_back(
            {2, float(c->x), float(c->y), float(to->x), float(to->y)});
        return 0;
    };
    // A nonzero return ends the walk. Outlines from glyf hold only lines and quadratic curves, so
    // this is not expected to be called.
    funcs.cubic_to = [](const FT_Vector*, const FT_Vector*, const FT_Vector*, void*) { return 1; };
    FT_Outline_Decompose(&face->glyph->outline, &funcs, &out);
    // FreeType keeps a contour of a single point as a line back to itself; it outlines nothing.
    std::erase_if(out, [](const Contour& c) {
        return c.segs.empty() || (c.segs.size() == 1 && c.segs[0].x == c.sx && c.segs[0].y == c.sy);
    });
    return out;
}

// FreeType starts a contour at its first point (or the last, or a midpoint)
// while we start at the first on-curve point: the same segments in a rotated order.
bool same_contour(const Contour& a, const Contour& b) {
    const size_t n = a.segs.size();
    if (n != b.segs.size()) return false;
    // Tries each rotation k of b against a. Direction matters: a contour walked the other way does
    // not match, and neither do two contours without segments.
    for (size_t k = 0; k < n; ++k) {
        bool equal = true;
        for (size_t i = 0; i < n && equal; ++i) equal = a.segs[i] == b.segs[(i + k) % n];
        if (!equal) continue;
        // Segments carry no start point, so equal lists could still begin elsewhere. The segment
        // before b's k-th one, wrapping to the last when k is 0, must end where a starts.
        const Segment& before = b.segs[(k + n - 1) % n];
        if (before.x == a.sx && before.y == a.sy) return true;
    }
    return false;
}

std::string to_text(const Contour& c) {
    std::string s = fmt::format("M{},{}", c.sx, c.sy);
    for (const auto& g : c.segs) {
        if (g.kind == 1) s += fmt::format(" L{},{}", g.x, g.y);
        else s += fmt::format(" Q{},{},{},{}", g.cx, g.cy, g.x, g.y);
    }
    return s;
}

// Owns the library and the face. FreeType reads a memory face in place, so the bytes must outlive
// this object. A failed open shows as a null face, which the caller has to check.
struct FtFace {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    explicit FtFace(std::span<const uint8_t> bytes) {
        FT_Init_FreeType(&lib);
        FT_New_Memory_Face(lib, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face);
    }
    ~FtFace() {
        // The face goes first, because closing the library also destroys the faces still open in
        // it.
        FT_Done_Face(face);
        FT_Done_FreeType(lib);
    }
};

// A failed ASSERT leaves only this function, so a test calling it goes on with its next step.
void expect_outlines_match(const font::Font& f, std::span<const uint8_t> bytes) {
    FtFace ft(bytes);
    ASSERT_NE(ft.face, nullptr);
    ASSERT_EQ(ft.face->num_glyphs, f.num_glyphs);
    int compared = 0;
    for (uint32_t g = 0; g < f.num_glyphs; ++g) {
        const auto ours = our_outline(f, static_cast<uint16_t>(g));
        auto theirs = freetype_outline(ft.face, static_cast<uint16_t>(g));
        const float shift = freetype_shift(f, static_cast<uint16_t>(g));
        for (auto& c : theirs) {
            c.sx += shift;
            // Only a quad has a real control point. Shifting a line's cx would move it off the 0
            // that our segments carry and break the comparison.
            for (auto& s : c.segs) s.x += shift, s.cx += s.kind == 2 ? shift : 0;
        }
        ASSERT_EQ(ours.size(), theirs.size()) << "glyph " << g;
        for (size_t c = 0; c < ours.size(); ++c) {
            ASSERT_TRUE(same_contour(ours[c], theirs[c])) << "glyph " << g << " contour " << c << "\n ours:     "
                                                         << to_text(ours[c]) << "\n freetype: " << to_text(theirs[c]);
        }
        FT_Fixed advance = 0;
        // FT_LOAD_NO_SCALE makes the advance a plain font-unit integer instead of 16.16 fixed
        // point, so it compares directly with ours.
        FT_Get_Advance(ft.face, g, FT_LOAD_NO_SCALE, &advance);
        ASSERT_EQ(f.advance(static_cast<uint16_t>(g)), advance) << "glyph " << g;
        ++compared;
    }
    // Keeps a font without glyphs from passing with nothing compared.
    EXPECT_GT(compared, 0);
}

// Kerning of every ordered pair of the given characters against HarfBuzz's
// positioning of the two-character text (font units, kern feature only).
void expect_kerning_matches(const font::Font& f, std::span<const uint8_t> bytes, const std::vector<uint32_t>& chars) {
    // The blob refers to the caller's bytes without copying them, so they must stay alive until
    // the blob is destroyed.
    hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()),
                                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, 0);
    hb_font_t* hb = hb_font_create(face);
    hb_ot_font_set_funcs(hb);
    // A scale equal to the em size makes HarfBuzz report positions in font units.
    hb_font_set_scale(hb, static_cast<int>(f.units_per_em), static_cast<int>(f.units_per_em));
    hb_buffer_t* buf = hb_buffer_create();
    // Ligatures are off so that a pair such as "ff" stays two glyphs, which the count check below
    // relies on. The range 0 to ~0u covers the whole text.
    const hb_feature_t features[] = {{HB_TAG('k', 'e', 'r', 'n'), 1, 0, ~0u}, {HB_TAG('l', 'i', 'g', 'a'), 0, 0, ~0u}};
    int nonzero = 0;
    for (uint32_t a : chars) {
        for (uint32_t b : chars) {
            // After shaping the buffer holds glyphs, and clearing also resets direction and
            // script, so both are set again for each pair.
            hb_buffer_clear_contents(buf);
            const uint32_t text[2] = {a, b};
            hb_buffer_add_utf32(buf, text, 2, 0, 2);
            hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
            hb_buffer_set_script(buf, HB_SCRIPT_LATIN);
            hb_shape(hb, buf, features, 2);
            unsigned n = 0;
            const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
            const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, nullptr);
            ASSERT_EQ(n, 2u);
            const uint16_t ga = f.glyph_index(a);
            const uint16_t gb = f.glyph_index(b);
            // After shaping, codepoint holds a glyph index. Checking it first keeps a differing
            // character mapping from showing up as a kerning error.
            ASSERT_EQ(info[0].codepoint, ga);
            // In left-to-right text the kerning sits in the first glyph's advance. For "AV" in the
            // regular face, 624 - 728 gives -104.
            const int expected = pos[0].x_advance - f.advance(ga);
            const float ours = f.kerning(ga, gb);
            ASSERT_EQ(ours, static_cast<float>(expected)) << std::hex << a << " " << b;
            nonzero += expected != 0;
        }
    }
    // If no pair kerned at all, agreement would prove nothing.
    EXPECT_GT(nonzero, 0);
    hb_buffer_destroy(buf);
    hb_font_destroy(hb);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
}

// The characters a font maps (within the basic multilingual plane).
std::vector<uint32_t> mapped_chars(const font::Font& f, uint32_t limit = 0x10000) {
    std::vector<uint32_t> out;
    for (uint32_t c = 0x20; c < limit; ++c)
        if (f.glyph_index(c) != 0) out.push_back(c);
    return out;
}

}  // namespace

TEST(FontEmbedded, ParsesWithTheKnownNumbers) {
    struct Expect {
        FontId id;
        uint16_t av_advance;
        float kern_av, kern_ff;
    };
    for (const auto& e : {Expect{FontId::Regular, 728, -104, 13}, Expect{FontId::SemiBold, 733, -119, 6},
                          Expect{FontId::Bold, 736, -126, 3}}) {
        const font::Font& f = font::embedded_font(e.id);
        // Repeated calls must return the same object, not a new parse.
        EXPECT_EQ(&f, &font::embedded_font(e.id));
        EXPECT_EQ(f.num_glyphs, 317);
        EXPECT_EQ(f.units_per_em, 1000.0f);
        EXPECT_EQ(f.ascent, 970.0f);
        EXPECT_EQ(f.descent, 250.0f);
        EXPECT_EQ(f.line_gap, 0.0f);
        EXPECT_EQ(f.num_h_metrics, 317);
        EXPECT_FALSE(f.long_loca);
        EXPECT_EQ(f.cmap_format, 4);
        EXPECT_TRUE(f.kern_pairs.empty());
        ASSERT_EQ(f.kern_lookups.size(), 1u);
        EXPECT_EQ(f.kern_lookups[0].size(), 2u);
        const uint16_t a = f.glyph_index('A');
        const uint16_t v = f.glyph_index('V');
        const uint16_t ff = f.glyph_index('f');
        EXPECT_EQ(f.advance(a), e.av_advance);
        EXPECT_EQ(f.advance(v), e.av_advance);
        EXPECT_EQ(f.kerning(a, v), e.kern_av);
        EXPECT_EQ(f.kerning(ff, ff), e.kern_ff);
        EXPECT_EQ(f.glyph_index(0x4E2D), 0);
        EXPECT_EQ(mapped_chars(f).size(), 300u);
    }
    const font::Font& r = font::embedded_font(FontId::Regular);
    // 728 units at size 20 are 728 * 20 / 1000 = 14.56. Kerning brings "AV" to 728 - 104 + 728 =
    // 1352 units, or 27.04.
    EXPECT_FLOAT_EQ(r.text_width("A", 20), 14.56f);
    EXPECT_FLOAT_EQ(r.text_width("AV", 20), 27.04f);
    // The "ff" kern is positive here (13), so the pair is wider than two single letters.
    EXPECT_GT(r.text_width("ff", 20), 2 * r.text_width("f", 20));
    EXPECT_EQ(r.text_width("", 20), 0.0f);
    // The three UTF-8 bytes form one unmapped character, so the width is one advance of glyph 0,
    // not three.
    EXPECT_FLOAT_EQ(r.text_width("\xE4\xB8\xAD", 10), r.advance(0) * 10 / 1000.0f);  // U+4E2D
}

TEST(FontEmbedded, OutlinesAndAdvancesMatchFreeType) {
    for (FontId id : {FontId::Regular, FontId::SemiBold, FontId::Bold}) {
        SCOPED_TRACE(static_cast<int>(id));
        expect_outlines_match(font::embedded_font(id), font::embedded_font_data(id));
    }
}

TEST(FontEmbedded, KerningMatchesHarfBuzz) {
    for (FontId id : {FontId::Regular, FontId::SemiBold, FontId::Bold}) {
        SCOPED_TRACE(static_cast<int>(id));
        const font::Font& f = font::embedded_font(id);
        // With the 300 mapped characters checked above, this shapes 90,000 pairs per face.
        expect_kerning_matches(f, font::embedded_font_data(id), mapped_chars(f));
    }
}

// The same glyph pairs asked of the three faces in turn, over and over, as
// text mixing weights asks them: each answer is its own face's, as a thread
// that never asked anything before works it out.
TEST(FontEmbedded, KerningAskedOfFacesInTurnStaysEachFacesOwn) {
    const FontId ids[] = {FontId::Regular, FontId::SemiBold, FontId::Bold};
    const std::vector<uint32_t> chars = mapped_chars(font::embedded_font(FontId::Regular), 0x100);
    std::vector<std::vector<float>> fresh(3);
    // Each face is asked from a new thread, joined before the next starts. Any per-thread state
    // therefore begins empty, and fresh needs no lock.
    for (size_t k = 0; k < 3; ++k)
        std::thread([&, k] {
            const font::Font& f = font::embedded_font(ids[k]);
            for (uint32_t a : chars)
                for (uint32_t b : chars) fresh[k].push_back(f.kerning(f.glyph_index(a), f.glyph_index(b)));
        }).join();
    // Regular and Bold must disagree somewhere, or an answer taken from the wrong face would go
    // unnoticed.
    size_t differing = 0;
    for (size_t i = 0; i < fresh[0].size(); ++i) differing += fresh[0][i] != fresh[2][i];
    ASSERT_GT(differing, 0u) << "the faces kern alike: the test shows nothing";
    // The second round repeats the questions after all three faces have answered every pair.
    for (int round = 0; round < 2; ++round) {
        size_t i = 0;
        for (uint32_t a : chars)
            for (uint32_t b : chars) {
                // The face changes in the innermost loop, so consecutive calls ask the same
                // characters of different faces.
                for (size_t k = 0; k < 3; ++k) {
                    const font::Font& f = font::embedded_font(ids[k]);
                    ASSERT_EQ(f.kerning(f.glyph_index(a), f.glyph_index(b)), fresh[k][i]) << k << " " << a << " " << b;
                }
                // Moves once per pair, in the order in which fresh was filled, so i names the same
                // pair for all three faces.
                ++i;
            }
    }
}

TEST(FontDejaVu, OtherTableForms) {
    if (!std::filesystem::exists(kDejaVu)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    // Must live to the end of the test, since FreeType and HarfBuzz both read it in place.
    const auto bytes = test::read_file(kDejaVu);
    auto parsed = font::Font::parse(bytes);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    const font::Font& f = *parsed;
    EXPECT_TRUE(f.long_loca);
    EXPECT_EQ(f.cmap_format, 12);
    EXPECT_FALSE(f.kern_pairs.empty());
    EXPECT_FALSE(f.kern_lookups.empty());
    EXPECT_EQ(f.glyph_index('A'), 36);
    EXPECT_NE(f.glyph_index(0x1F600), 0);  // outside the BMP, only in the format-12 map


    expect_outlines_match(f, bytes);
    // All 95 printable ASCII characters plus every third one from 0xC0 to below 0x180, 64 more:
    // 159 characters and 25,281 pairs, which still reach accented letters.
    std::vector<uint32_t> chars;
    for (uint32_t c = 0x20; c < 0x7F; ++c) chars.push_back(c);
    for (uint32_t c = 0xC0; c < 0x180; c += 3) chars.push_back(c);
    expect_kerning_matches(f, bytes, chars);
}
