// Parsing of crafted fonts: the failure texts, the table forms the embedded
// fonts do not use, and the outline and kerning rules at their edges.
#include <gtest/gtest.h>

#include <cmath>

#include "core/raster/font.hpp"
#include "tests/raster/font_builder.hpp"

using namespace test_font;

namespace {

// A square, a triangle with one control point, a ring of four control points.
const std::vector<std::vector<OutlinePoint>> kSquare = {{{0, 0, true}, {100, 0, true}, {100, 100, true}, {0, 100, true}}};
const std::vector<std::vector<OutlinePoint>> kTriangle = {{{0, 0, true}, {50, 100, false}, {100, 0, true}}};
const std::vector<std::vector<OutlinePoint>> kRing = {{{0, 0, false}, {100, 0, false}, {100, 100, false}, {0, 100, false}}};

Parts basic_parts() {
    Parts p;
    p.glyphs = {simple_glyph(kSquare), simple_glyph(kTriangle), simple_glyph(kRing), {}};
    p.advances = {500, 600, 700, 250};
    // 'A'..'C' -> 1..3, space -> 3
    p.cmap = cmap_table({{3, 1, cmap_format4({{0x20, 0x20, 3}, {'A', 'C', 1}})}});
    return p;
}

Bytes basic_font() { return assemble(tables_of(basic_parts())); }

font::Font parse_ok(const Bytes& bytes) {
    auto f = font::Font::parse(bytes);
    EXPECT_TRUE(f.has_value()) << (f ? "" : f.error());
    return f ? std::move(*f) : font::Font{};
}

std::vector<Table> without(std::vector<Table> t, const std::string& tag) {
    std::erase_if(t, [&](const Table& x) { return x.tag == tag; });
    return t;
}

Table& table(std::vector<Table>& t, const std::string& tag) {
    for (auto& x : t)
        if (x.tag == tag) return x;
    throw std::runtime_error("no table " + tag);
}

std::string outline_text(const font::Font& f, uint16_t glyph, Transform t = {}) {
    Path path;
    f.glyph_outline(glyph, t, path, 0);
    std::string s;
    for (const auto& c : path.cmds) {
        switch (c.verb) {
            case PathVerb::MoveTo: s += fmt::format("M{},{} ", c.p0.x, c.p0.y); break;
            case PathVerb::LineTo: s += fmt::format("L{},{} ", c.p0.x, c.p0.y); break;
            case PathVerb::QuadTo: s += fmt::format("Q{},{},{},{} ", c.p0.x, c.p0.y, c.p1.x, c.p1.y); break;
            case PathVerb::CubicTo: s += "C "; break;
            case PathVerb::Close: s += "Z "; break;
        }
    }
    return s;
}

}  // namespace

TEST(FontParse, FailureTexts) {
    const auto base = tables_of(basic_parts());
    auto bad_head_first = base;
    // A first "head" record pointing past the end decides alone, even with a good one after it.
    bad_head_first.insert(bad_head_first.begin(), Table{"head", Bytes(54, 0)});
    Bytes past_end = assemble(bad_head_first);
    set16(past_end, 12 + 8, 0x7FFF);  // offset high word of the first record

    auto zero_upem = base;
    set16(table(zero_upem, "head").bytes, 18, 0);
    auto cmap6 = base;
    table(cmap6, "cmap").bytes = cmap_table({{3, 1, Bytes{0, 6, 0, 10, 0, 0, 0, 0x41, 0, 0}}});
    auto windows_symbol = base;  // (3, 0) is not a Unicode encoding
    table(windows_symbol, "cmap").bytes = cmap_table({{3, 0, cmap_format4({{'A', 'C', 1}})}});
    auto no_metrics = base;
    set16(table(no_metrics, "hhea").bytes, 34, 0);
    auto otto = basic_font();
    otto[0] = 'O', otto[1] = 'T', otto[2] = 'T', otto[3] = 'O';

    const std::vector<std::pair<Bytes, std::string>> cases = {
        {{}, "not a TrueType font"},
        {{0, 1, 0}, "not a TrueType font"},
        {otto, "not a TrueType font"},
        {{0, 1, 0, 0, 0}, "missing head"},
        {{'t', 'r', 'u', 'e', 0, 0}, "missing head"},
        {past_end, "missing head"},
        {assemble(without(base, "head")), "missing head"},
        {assemble(without(base, "hhea")), "missing hhea"},
        {assemble(without(base, "maxp")), "missing maxp"},
        {assemble(without(base, "hmtx")), "missing hmtx"},
        {assemble(without(base, "loca")), "missing loca"},
        {assemble(without(base, "glyf")), "missing glyf"},
        {assemble(without(base, "cmap")), "missing cmap"},
        {assemble(zero_upem), "bad unitsPerEm"},
        {assemble(cmap6), "no unicode cmap (format 4 or 12)"},
        {assemble(windows_symbol), "no unicode cmap (format 4 or 12)"},
        {assemble(no_metrics), "no horizontal metrics"},
    };
    for (const auto& [bytes, text] : cases) {
        auto f = font::Font::parse(bytes);
        ASSERT_FALSE(f.has_value()) << text;
        EXPECT_EQ(f.error(), text);
    }
    // "true" as the version is accepted like 0x00010000.
    auto t = basic_font();
    t[0] = 't', t[1] = 'r', t[2] = 'u', t[3] = 'e';
    EXPECT_TRUE(font::Font::parse(t).has_value());
}

TEST(FontParse, MetricsAndLookups) {
    const auto f = parse_ok(basic_font());
    EXPECT_EQ(f.units_per_em, 1000.0f);
    EXPECT_EQ(f.ascent, 800.0f);
    EXPECT_EQ(f.descent, 200.0f);
    EXPECT_EQ(f.num_glyphs, 4);
    EXPECT_EQ(f.cmap_format, 4);
    EXPECT_FALSE(f.long_loca);
    EXPECT_EQ(f.glyph_index('A'), 1);
    EXPECT_EQ(f.glyph_index('C'), 3);
    EXPECT_EQ(f.glyph_index('D'), 0);
    EXPECT_EQ(f.glyph_index(0x1F600), 0);
    EXPECT_EQ(f.advance(1), 600);
    // Glyphs past numberOfHMetrics take the last advance.
    auto p = basic_parts();
    p.h_metrics = 2;
    const auto g = parse_ok(assemble(tables_of(p)));
    EXPECT_EQ(g.advance(3), 600);
    EXPECT_EQ(g.advance(60000), 600);
}

TEST(FontParse, CmapChoice) {
    // A (3, 10) format-12 subtable wins even after a (3, 1) format-4 one.
    Bytes f12;
    put16(f12, 12), put16(f12, 0), put32(f12, 28), put32(f12, 0), put32(f12, 1);
    put32(f12, 0x1F600), put32(f12, 0x1F602), put32(f12, 1);
    auto p = basic_parts();
    p.cmap = cmap_table({{3, 1, cmap_format4({{'A', 'C', 1}})}, {3, 10, f12}});
    const auto f = parse_ok(assemble(tables_of(p)));
    EXPECT_EQ(f.cmap_format, 12);
    EXPECT_EQ(f.glyph_index(0x1F601), 2);
    EXPECT_EQ(f.glyph_index('A'), 0);
    EXPECT_EQ(f.glyph_index(0x1F603), 0);

    // idRangeOffset path: a glyph array entry of 0 stays 0 even with a non-zero idDelta.
    Bytes s;
    put16(s, 4), put16(s, 0), put16(s, 0), put16(s, 4), put16(s, 0), put16(s, 0), put16(s, 0);
    put16(s, 'B'), put16(s, 0xFFFF), put16(s, 0);      // endCode, pad
    put16(s, 'A'), put16(s, 0xFFFF);                   // startCode
    put16(s, 5), put16(s, 1);                          // idDelta
    put16(s, 4), put16(s, 0);                          // idRangeOffset: 4 bytes on to the glyph array
    put16(s, 0), put16(s, 2);                          // glyphs of 'A' and 'B'
    p.cmap = cmap_table({{0, 3, s}});
    const auto g = parse_ok(assemble(tables_of(p)));
    EXPECT_EQ(g.glyph_index('A'), 0);
    EXPECT_EQ(g.glyph_index('B'), 7);
}

TEST(FontParse, OutlineCommands) {
    const auto f = parse_ok(basic_font());
    EXPECT_EQ(outline_text(f, 0), "M0,0 L100,0 L100,100 L0,100 L0,0 Z ");
    EXPECT_EQ(outline_text(f, 1), "M0,0 Q50,100,100,0 L0,0 Z ");
    EXPECT_EQ(outline_text(f, 2), "M50,0 Q100,0,100,50 Q100,100,50,100 Q0,100,0,50 Q0,0,50,0 Z ");
    EXPECT_EQ(outline_text(f, 3), "");     // empty in loca
    EXPECT_EQ(outline_text(f, 4), "");     // past numGlyphs
    EXPECT_EQ(outline_text(f, 1, Transform{0.5f, 0, 0, -0.5f, 10, 20}), "M10,20 Q35,-30,60,20 L10,20 Z ");
}

TEST(FontParse, CompositeGlyphs) {
    auto p = basic_parts();
    // 4: the triangle moved, then the square halved; 5: a square plus itself (recursion cut at depth 8).
    p.glyphs.push_back(composite_glyph({{1, 10, 20}, {0, 0, 0, 0.5f}}));
    p.glyphs.push_back(composite_glyph({{0, 0, 0}, {5, 1, 0}}));
    p.advances.push_back(0);
    p.advances.push_back(0);
    const auto f = parse_ok(assemble(tables_of(p)));
    EXPECT_EQ(outline_text(f, 4), "M10,20 Q60,120,110,20 L10,20 Z M0,0 L50,0 L50,50 L0,50 L0,0 Z ");
    // Offsets are not scaled by the component matrix but by the parent transform.
    EXPECT_EQ(outline_text(f, 4, Transform{2, 0, 0, 2, 0, 0}).substr(0, 7), "M20,40 ");
    Path path;
    f.glyph_outline(5, {}, path, 0);
    // Composites at depths 0..7 expand; each adds one square (the last at depth 8).
    EXPECT_EQ(std::count_if(path.cmds.begin(), path.cmds.end(), [](auto& c) { return c.verb == PathVerb::Close; }), 8);
    EXPECT_EQ(path.cmds[6].p0.x, 1.0f);  // second square is shifted by the component offset
}

TEST(FontParse, SelfReferencingCompositeIsBounded) {
    // A composite naming itself 16 times would expand 16^8 times within the
    // depth limit; the reads per outline are capped instead.
    auto p = basic_parts();
    std::vector<Component> parts = {{0, 0, 0}};
    for (int i = 0; i < 16; ++i) parts.push_back({4, static_cast<int16_t>(i), 0});
    p.glyphs.push_back(composite_glyph(parts));
    p.advances.push_back(0);
    const auto f = parse_ok(assemble(tables_of(p)));
    Path path;
    f.glyph_outline(4, {}, path, 0);
    const auto squares = std::count_if(path.cmds.begin(), path.cmds.end(), [](auto& c) { return c.verb == PathVerb::Close; });
    EXPECT_GT(squares, 100);
    EXPECT_LE(squares, static_cast<long>(font::Font::kMaxGlyphLoads));
}

TEST(FontParse, DamagedOutlines) {
    // Flags running past the glyph's data: the glyph adds nothing.
    Bytes cut = simple_glyph(kSquare);
    cut.resize(10 + 2 + 2 + 2);  // header, endPts, instruction length, two flags of four
    // An endPt below the first point of its contour stops the walk there.
    Bytes twisted = simple_glyph({kSquare[0], kTriangle[0], kTriangle[0]});
    twisted[12] = 0, twisted[13] = 2;  // second endPt < first point of its contour
    // A contour of one point adds nothing; the next one is still drawn.
    Bytes lonely = simple_glyph({{{5, 5, true}}, kTriangle[0]});
    auto p = basic_parts();
    p.glyphs = {cut, twisted, lonely};
    p.advances = {1, 2, 3};
    const auto f = parse_ok(assemble(tables_of(p)));
    EXPECT_EQ(outline_text(f, 0), "");
    EXPECT_EQ(outline_text(f, 1), "M0,0 L100,0 L100,100 L0,100 L0,0 Z ");
    EXPECT_EQ(outline_text(f, 2), "M0,0 Q50,100,100,0 L0,0 Z ");

    // Every prefix of a font parses or fails with a text, never reads outside.
    const Bytes whole = basic_font();
    for (size_t n = 0; n < whole.size(); n += 3) {
        auto g = font::Font::parse(std::span(whole).first(n));
        if (!g) continue;
        for (uint16_t glyph = 0; glyph < 6; ++glyph) {
            Path path;
            g->glyph_outline(glyph, {}, path, 0);
            (void)g->advance(glyph);
            (void)g->kerning(glyph, 1);
        }
        (void)g->glyph_index('A');
    }
}

namespace {

// GPOS with one "kern" feature over the given lookups, each a list of subtables.
Bytes gpos_table(const std::vector<std::vector<Bytes>>& lookups) {
    Bytes feature_list;
    put16(feature_list, 1);
    feature_list.insert(feature_list.end(), {'k', 'e', 'r', 'n'});
    put16(feature_list, 8);
    put16(feature_list, 0), put16(feature_list, static_cast<uint32_t>(lookups.size()));
    for (size_t i = 0; i < lookups.size(); ++i) put16(feature_list, static_cast<uint32_t>(i));
    Bytes lookup_list;
    put16(lookup_list, static_cast<uint32_t>(lookups.size()));
    Bytes bodies;
    const uint32_t head = 2 + 2 * static_cast<uint32_t>(lookups.size());
    for (const auto& subs : lookups) {
        put16(lookup_list, head + static_cast<uint32_t>(bodies.size()));
        Bytes l;
        put16(l, 2), put16(l, 0), put16(l, static_cast<uint32_t>(subs.size()));
        uint32_t off = 6 + 2 * static_cast<uint32_t>(subs.size());
        for (const auto& s : subs) put16(l, off), off += static_cast<uint32_t>(s.size());
        for (const auto& s : subs) l.insert(l.end(), s.begin(), s.end());
        bodies.insert(bodies.end(), l.begin(), l.end());
    }
    lookup_list.insert(lookup_list.end(), bodies.begin(), bodies.end());
    Bytes g;
    put32(g, 0x00010000);
    put16(g, 0), put16(g, 10), put16(g, 10 + static_cast<uint32_t>(feature_list.size()));
    g.insert(g.end(), feature_list.begin(), feature_list.end());
    g.insert(g.end(), lookup_list.begin(), lookup_list.end());
    return g;
}

// PairPos format 1: left glyph, then (right, value) pairs.
Bytes pair_format1(uint16_t left, const std::vector<std::pair<uint16_t, int16_t>>& pairs) {
    Bytes s;
    put16(s, 1), put16(s, 12), put16(s, 4), put16(s, 0), put16(s, 1), put16(s, 18);
    put16(s, 1), put16(s, 1), put16(s, left);  // coverage at 12
    put16(s, static_cast<uint32_t>(pairs.size()));
    for (auto [r, v] : pairs) put16(s, r), put16(s, static_cast<uint16_t>(v));
    return s;
}

// PairPos format 2: left glyph in class 1 of two, right glyph in class 1 of two.
Bytes pair_format2(uint16_t left, uint16_t right, int16_t value) {
    Bytes s;
    put16(s, 2), put16(s, 24), put16(s, 4), put16(s, 0), put16(s, 30), put16(s, 38);
    put16(s, 2), put16(s, 2);
    put16(s, 0), put16(s, 0), put16(s, 0), put16(s, static_cast<uint16_t>(value));  // values at 16
    put16(s, 1), put16(s, 1), put16(s, left);                // coverage at 24
    put16(s, 1), put16(s, left), put16(s, 1), put16(s, 1);   // class def 1 at 30
    put16(s, 1), put16(s, right), put16(s, 1), put16(s, 1);  // class def 2 at 38
    return s;
}

Bytes kern_table(const std::vector<std::tuple<uint16_t, uint16_t, int16_t>>& pairs) {
    Bytes k;
    put16(k, 0), put16(k, 1);
    put16(k, 0), put16(k, 14 + 6 * static_cast<uint32_t>(pairs.size())), put16(k, 1);
    put16(k, static_cast<uint32_t>(pairs.size())), put16(k, 0), put16(k, 0), put16(k, 0);
    for (auto [l, r, v] : pairs) put16(k, l), put16(k, r), put16(k, static_cast<uint16_t>(v));
    return k;
}

}  // namespace

TEST(FontParse, Kerning) {
    auto p = basic_parts();
    p.extra = {{"kern", kern_table({{2, 1, 30}, {1, 2, -40}, {1, 3, 7}})}};
    const auto kern_only = parse_ok(assemble(tables_of(p)));
    EXPECT_TRUE(kern_only.kern_lookups.empty());
    EXPECT_EQ(kern_only.kern_pairs.size(), 3u);
    EXPECT_EQ(kern_only.kerning(1, 2), -40.0f);
    EXPECT_EQ(kern_only.kerning(2, 1), 30.0f);
    EXPECT_EQ(kern_only.kerning(2, 2), 0.0f);

    // With GPOS present the kern table is not consulted at all; the values of
    // several lookups add up; a format-2 subtable covering the left glyph ends
    // the search of its lookup even when its value is 0.
    p.extra.push_back({"GPOS", gpos_table({{pair_format1(1, {{2, -100}, {3, -5}})},
                                           {pair_format2(1, 2, 0), pair_format1(1, {{2, -999}})},
                                           {pair_format2(1, 2, 11)}})});
    const auto both = parse_ok(assemble(tables_of(p)));
    EXPECT_EQ(both.kern_lookups.size(), 3u);
    EXPECT_EQ(both.kerning(1, 2), -100.0f + 0.0f + 11.0f);
    EXPECT_EQ(both.kerning(1, 3), -5.0f);
    EXPECT_EQ(both.kerning(2, 1), 0.0f);  // only the kern table lists it
}

TEST(FontParse, CountsBeyondTheTablesAreCapped) {
    // Counts that promise far more records than the table holds keep at most
    // what the table could hold, so damaged data cannot ask for gigabytes.
    auto p = basic_parts();
    Bytes kern = kern_table({{1, 2, -40}});
    set16(kern, 4 + 6, 0xFFFF);  // nPairs
    set16(kern, 2, 0xFFFF);      // number of subtables
    Bytes gpos = gpos_table({{pair_format1(1, {{2, -100}})}});
    const size_t lookup = 10 + 14 + 4;  // header, feature list, lookup list head
    set16(gpos, lookup + 4, 0xFFFF);    // subTableCount
    p.extra = {{"kern", kern}, {"GPOS", gpos}};
    const Bytes bytes = assemble(tables_of(p));
    const auto f = parse_ok(bytes);
    EXPECT_LE(f.kern_pairs.size(), kern.size() / 6);
    ASSERT_EQ(f.kern_lookups.size(), 1u);
    EXPECT_LE(f.kern_lookups[0].size(), gpos.size() / 2);
    EXPECT_EQ(f.kerning(1, 2), -100.0f);  // the real first subtable still applies
}
