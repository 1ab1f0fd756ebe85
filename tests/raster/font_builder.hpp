// Assembles small TrueType fonts for tests that need a particular table form
// or a particular kind of damage.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace test_font {

using Bytes = std::vector<uint8_t>;

// Appends the low 16 bits in the big-endian order TrueType uses. Higher bits are dropped without a
// check, so 0x12345 is written as 23 45.
inline void put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
inline void put32(Bytes& b, uint32_t v) {
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}
// Overwrites two bytes that must already exist: at + 1 has to be below b.size(), because
// operator[] neither checks nor grows the vector.
inline void set16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

// The tag must be exactly four characters. assemble copies it as it stands into a 16-byte
// directory record, and another length would shift all that follows.
struct Table {
    std::string tag;
    Bytes bytes;
};

// Directory plus tables, each table 4-byte aligned, in the given order.
inline Bytes assemble(const std::vector<Table>& tables, uint32_t version = 0x00010000) {
    Bytes out;
    put32(out, version);
    put16(out, static_cast<uint32_t>(tables.size()));
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    // Table data starts after the 12-byte header and one 16-byte record per table: seven tables
    // put the first at 12 + 112 = 124.
    size_t offset = 12 + 16 * tables.size();
    for (const auto& t : tables) {
        out.insert(out.end(), t.tag.begin(), t.tag.end());
        put32(out, 0);
        put32(out, static_cast<uint32_t>(offset));
        put32(out, static_cast<uint32_t>(t.bytes.size()));
        // The record keeps the true length while the offset moves by the padded one: a 54-byte
        // head is listed as 54 and pushes the next table on by 56.
        offset += (t.bytes.size() + 3) & ~size_t{3};
    }
    // Must use the same order and rounding as the loop above, or the offsets already written would
    // point elsewhere.
    for (const auto& t : tables) {
        out.insert(out.end(), t.bytes.begin(), t.bytes.end());
        out.resize((out.size() + 3) & ~size_t{3});
    }
    return out;
}

struct OutlinePoint {
    int16_t x;
    int16_t y;
    bool on;
};

// A simple glyph with 16-bit deltas and no instructions.
inline Bytes simple_glyph(const std::vector<std::vector<OutlinePoint>>& contours) {
    Bytes g;
    put16(g, static_cast<uint32_t>(contours.size()));
    for (int i = 0; i < 4; ++i) put16(g, 0);  // bounding box, never read
    uint32_t end = 0;
    std::vector<OutlinePoint> all;
    for (const auto& c : contours) {
        end += static_cast<uint32_t>(c.size());
        // The format stores each contour's last point index, counted over the whole glyph:
        // contours of 4 and 3 points give 3 and 6. Contours should not be empty, as an empty first
        // one would write 0xFFFF.
        put16(g, end - 1);
        all.insert(all.end(), c.begin(), c.end());
    }
    put16(g, 0);
    // Only the on-curve bit is ever set. With the short-vector, same and repeat bits clear, every
    // coordinate is a full signed 16-bit delta.
    for (const auto& p : all) g.push_back(p.on ? 1 : 0);
    int prev = 0;
    // Deltas run on across contour ends, so prev is not reset between them. The x values 0, 100,
    // 100, 0 become 0, 100, 0, -100.
    for (const auto& p : all) put16(g, static_cast<uint16_t>(p.x - prev)), prev = p.x;
    prev = 0;
    for (const auto& p : all) put16(g, static_cast<uint16_t>(p.y - prev)), prev = p.y;
    return g;
}

struct Component {
    uint16_t glyph;
    int16_t dx;
    int16_t dy;
    float scale = 1.0f;  // 1 means no scale record
};

inline Bytes composite_glyph(const std::vector<Component>& parts) {
    Bytes g;
    // A contour count of -1 marks the glyph as composite.
    put16(g, 0xFFFF);
    for (int i = 0; i < 4; ++i) put16(g, 0);
    for (size_t i = 0; i < parts.size(); ++i) {
        uint16_t flags = 0x0001 | 0x0002;  // 16-bit arguments, x/y offsets
        if (parts[i].scale != 1.0f) flags |= 0x0008;
        // Tells the reader that another component follows, so the last one must leave it clear.
        if (i + 1 < parts.size()) flags |= 0x0020;
        put16(g, flags);
        put16(g, parts[i].glyph);
        put16(g, static_cast<uint16_t>(parts[i].dx));
        put16(g, static_cast<uint16_t>(parts[i].dy));
        // The scale is 2.14 fixed point, so 0.5 becomes 8192. It must lie in [-2, 2) to fit, and
        // is written exactly when flag 0x0008 was set.
        if (parts[i].scale != 1.0f) put16(g, static_cast<uint16_t>(static_cast<int16_t>(parts[i].scale * 16384)));
    }
    return g;
}

// A format-4 subtable mapping each (start, end, first glyph) range by idDelta.
inline Bytes cmap_format4(const std::vector<std::tuple<uint16_t, uint16_t, uint16_t>>& ranges) {
    auto segs = ranges;
    // Format 4 has to end with a segment for 0xFFFF. The others keep the caller's order, which
    // should ascend by end code.
    segs.emplace_back(0xFFFF, 0xFFFF, 0);
    const uint32_t n = static_cast<uint32_t>(segs.size());
    Bytes s;
    put16(s, 4);
    put16(s, 16 + 8 * n);
    put16(s, 0);
    put16(s, 2 * n);
    put16(s, 0), put16(s, 0), put16(s, 0);
    for (auto& [a, b, g] : segs) put16(s, b);
    put16(s, 0);
    for (auto& [a, b, g] : segs) put16(s, a);
    // Deltas work modulo 65536: 'A' (65) to glyph 1 stores 0xFFC0, and 'B' then gives 2. The
    // closing segment's 1 wraps 0xFFFF to glyph 0.
    for (auto& [a, b, g] : segs) put16(s, a == 0xFFFF ? 1 : static_cast<uint16_t>(g - a));
    for (size_t i = 0; i < n; ++i) put16(s, 0);
    return s;
}

// A cmap table of the given (platform, encoding, subtable) records.
inline Bytes cmap_table(const std::vector<std::tuple<uint16_t, uint16_t, Bytes>>& records) {
    Bytes t;
    put16(t, 0);
    put16(t, static_cast<uint32_t>(records.size()));
    // Offsets count from the start of the cmap table, so with two records the first subtable is at
    // 20.
    uint32_t offset = 4 + 8 * static_cast<uint32_t>(records.size());
    for (auto& [p, e, sub] : records) {
        put16(t, p);
        put16(t, e);
        put32(t, offset);
        offset += static_cast<uint32_t>(sub.size());
    }
    for (auto& [p, e, sub] : records) t.insert(t.end(), sub.begin(), sub.end());
    return t;
}

struct Parts {
    std::vector<Bytes> glyphs;
    std::vector<uint16_t> advances;
    Bytes cmap;
    std::vector<Table> extra;  // kern, GPOS, ...
    uint16_t units_per_em = 1000;
    uint16_t h_metrics = 0;  // 0: one per glyph
    bool long_loca = false;
};

inline std::vector<Table> tables_of(const Parts& p) {
    Bytes head(54, 0);
    set16(head, 0, 1);
    set16(head, 18, p.units_per_em);
    set16(head, 50, p.long_loca ? 1 : 0);
    // Changes only the declared count. hmtx below still gets a four-byte record for every advance.
    const uint16_t metrics = p.h_metrics ? p.h_metrics : static_cast<uint16_t>(p.advances.size());
    Bytes hhea(36, 0);
    set16(hhea, 0, 1);
    set16(hhea, 4, 800);
    set16(hhea, 6, static_cast<uint16_t>(-200));
    set16(hhea, 34, metrics);
    Bytes maxp;
    put32(maxp, 0x00005000);
    put16(maxp, static_cast<uint32_t>(p.glyphs.size()));
    Bytes hmtx;
    for (uint16_t a : p.advances) put16(hmtx, a), put16(hmtx, 0);
    Bytes glyf;
    Bytes loca;
    for (const auto& g : p.glyphs) {
        if (p.long_loca) put32(loca, static_cast<uint32_t>(glyf.size()));
        else put16(loca, static_cast<uint32_t>(glyf.size() / 2));
        glyf.insert(glyf.end(), g.begin(), g.end());
        // Short loca stores offsets halved, so each glyph must start on an even byte. An empty
        // glyph adds nothing and leaves two equal loca entries.
        glyf.resize((glyf.size() + 1) & ~size_t{1});
    }
    // loca has one entry more than there are glyphs, because a glyph's length is the distance to
    // the next entry.
    if (p.long_loca) put32(loca, static_cast<uint32_t>(glyf.size()));
    else put16(loca, static_cast<uint32_t>(glyf.size() / 2));
    std::vector<Table> t = {{"cmap", p.cmap}, {"glyf", glyf}, {"head", head}, {"hhea", hhea},
                            {"hmtx", hmtx},   {"loca", loca}, {"maxp", maxp}};
    t.insert(t.end(), p.extra.begin(), p.extra.end());
    return t;
}

}  // namespace test_font
