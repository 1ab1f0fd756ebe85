/*
 * Reads a TrueType font from its bytes and answers questions about glyph numbers, widths, kerning
 * and outlines. Font::parse keeps a copy of the bytes, checks that the needed tables exist and
 * stores their offsets; the later queries decode the tables from that copy on each call, through
 * the bounds-checked Reader. Kerning data is gathered once at parse time, and its results are
 * cached per thread under the font's serial. Text is measured by decoding UTF-8, mapping code
 * points to glyphs and adding advances and kerning; outlines are appended to a Path, with
 * composite glyphs handled by recursion.
 */
#include "core/raster/font.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>

namespace font {
namespace {

// Big-endian reads that never leave the given bytes: a value that does not lie
// wholly inside them reads as 0, and the work goes on with that 0.
struct Reader {
    // Borrowed bytes: a Reader owns nothing and must not outlive the buffer it was made from.
    const uint8_t* p = nullptr;
    uint64_t n = 0;

    // Testing off first keeps n − off from wrapping below zero, and no sum off + len is formed
    // that could overflow.
    bool has(uint64_t off, uint64_t len) const { return off <= n && n - off >= len; }
    uint8_t u8(uint64_t off) const { return has(off, 1) ? p[off] : 0; }
    uint16_t u16(uint64_t off) const {
        return has(off, 2) ? static_cast<uint16_t>(p[off] << 8 | p[off + 1]) : 0;
    }
    int16_t i16(uint64_t off) const { return static_cast<int16_t>(u16(off)); }
    uint32_t u32(uint64_t off) const {
        if (!has(off, 4)) return 0;
        return uint32_t{p[off]} << 24 | uint32_t{p[off + 1]} << 16 | uint32_t{p[off + 2]} << 8 | p[off + 3];
    }
};

Reader reader_of(std::span<const uint8_t> bytes) { return Reader{bytes.data(), bytes.size()}; }

// Directory records start at byte 12, 16 bytes each: tag, checksum, offset, length. The first
// record with the tag decides; if its table runs past the end of the data the answer is none, even
// when a later record has the same tag.
std::optional<TableRef> find(const Reader& r, const char tag[4]) {
    const uint16_t count = r.u16(4);
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t rec = 12 + 16 * i;
        if (!r.has(rec, 4)) continue;
        if (std::memcmp(r.p + rec, tag, 4) != 0) continue;
        const uint64_t offset = r.u32(rec + 8);
        // Both values are 32-bit but held in 64, so their sum cannot wrap and slip under r.n.
        const uint64_t length = r.u32(rec + 12);
        if (offset + length > r.n) return std::nullopt;
        return TableRef{offset, length};
    }
    return std::nullopt;
}

// The first format-12 Unicode subtable, else the first format-4 one.
std::optional<uint64_t> choose_cmap(const Reader& r, uint64_t cmap) {
    const uint16_t records = r.u16(cmap + 2);
    std::optional<uint64_t> format4;
    for (uint64_t i = 0; i < records; ++i) {
        const uint64_t rec = cmap + 4 + 8 * i;
        const uint16_t platform = r.u16(rec);
        const uint16_t encoding = r.u16(rec + 2);
        const bool unicode = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
        if (!unicode) continue;
        const uint64_t sub = cmap + r.u32(rec + 4);
        const uint16_t format = r.u16(sub);
        // Format 12 wins at once because it reaches code points above 0xFFFF, which format 4
        // cannot; a format-4 subtable is only remembered while the search goes on.
        if (format == 12) return sub;
        if (format == 4 && !format4) format4 = sub;
    }
    return format4;
}

// Subtables may overlap in damaged data, so the pairs kept are capped at what
// the table can hold (6 bytes each); without the cap, 65535 overlapping
// subtables of 65535 pairs would ask for gigabytes.
std::vector<KernPair> read_kern_pairs(const Reader& r, TableRef kern_table) {
    const uint64_t kern = kern_table.offset;
    const uint64_t limit = kern_table.length / 6;
    std::vector<KernPair> pairs;
    if (r.u16(kern) != 0) return pairs;
    const uint16_t tables = r.u16(kern + 2);
    uint64_t sub = kern + 4;
    for (uint16_t t = 0; t < tables; ++t) {
        const uint16_t length = r.u16(sub + 2);
        const uint16_t coverage = r.u16(sub + 4);
        // Only format 0 (high byte 0) with horizontal kerning (bit 0) is read; tables of minimum
        // values (bit 1) or cross-stream shifts (bit 2) are passed over, as their numbers are not
        // plain advance changes.
        const bool usable = (coverage >> 8) == 0 && (coverage & 1) != 0 && (coverage & 6) == 0;
        if (usable) {
            const uint16_t count = r.u16(sub + 6);
            for (uint64_t k = 0; k < count && pairs.size() < limit; ++k) {
                const uint64_t rec = sub + 14 + 6 * k;
                // The left glyph fills the high half of the key and the right one the low half,
                // the same packing Font::kerning searches for: left 3, right 5 gives 0x00030005.
                pairs.push_back({uint32_t{r.u16(rec)} << 16 | r.u16(rec + 2), r.i16(rec + 4)});
            }
        }
        // A length of 0 would leave sub in place and read the same subtable again on every
        // remaining turn.
        if (length == 0) break;
        sub += length;
    }
    // Font::kerning does a binary search over these pairs, so they must be in key order even when
    // several subtables were joined.
    std::sort(pairs.begin(), pairs.end(), [](const KernPair& a, const KernPair& b) { return a.key < b.key; });
    return pairs;
}

// Absolute offsets of a lookup's pair-adjustment subtables; empty when the
// lookup cannot kern.
std::vector<uint64_t> lookup_pair_subtables(const Reader& r, uint64_t lookup_list, uint16_t index, uint64_t& room) {
    std::vector<uint64_t> subs;
    if (index >= r.u16(lookup_list)) return subs;
    const uint64_t lookup = lookup_list + r.u16(lookup_list + 2 + 2 * uint64_t{index});
    const uint16_t type = r.u16(lookup);
    const uint16_t count = r.u16(lookup + 4);
    // The allowance is shared by all lookups of the font and shrinks for each subtable looked at,
    // whether or not it is kept.
    for (uint64_t k = 0; k < count && room > 0; ++k, --room) {
        const uint64_t sub = lookup + r.u16(lookup + 6 + 2 * k);
        // Type 2 is pair adjustment itself. Type 9 is an extension that only points to a subtable
        // of another type through a 32-bit offset, counted from the extension's own start, so it
        // is followed when that type is 2.
        if (type == 2) {
            subs.push_back(sub);
        } else if (type == 9 && r.u16(sub + 2) == 2) {
            subs.push_back(sub + r.u32(sub + 4));
        }
    }
    return subs;
}

// Lookups may share their tables in damaged data; the subtable offsets kept
// are capped at what the table can hold (2 bytes each), as each kerning query
// walks all of them.
std::vector<std::vector<uint64_t>> read_gpos_kerning(const Reader& r, TableRef gpos_table) {
    const uint64_t gpos = gpos_table.offset;
    uint64_t room = gpos_table.length / 2;
    const uint64_t features = gpos + r.u16(gpos + 6);
    const uint64_t lookup_list = gpos + r.u16(gpos + 8);
    std::vector<bool> wanted(65536);  // lookup indices, in ascending order, once each
    const uint16_t feature_count = r.u16(features);
    for (uint64_t i = 0; i < feature_count; ++i) {
        const uint64_t rec = features + 2 + 6 * i;
        if (!r.has(rec, 4) || std::memcmp(r.p + rec, "kern", 4) != 0) continue;
        const uint64_t feature = features + r.u16(rec + 4);
        if (!r.has(feature + 2, 2)) continue;
        const uint16_t count = r.u16(feature + 2);
        for (uint64_t k = 0; k < count; ++k) wanted[r.u16(feature + 4 + 2 * k)] = true;
    }
    std::vector<std::vector<uint64_t>> lookups;
    // The counter is wider than the 16-bit lookup index because it must reach 65536 to end the
    // loop. Ascending order matters, as lookups apply in the order of the lookup list, not in the
    // order features name them.
    for (uint32_t index = 0; index < wanted.size(); ++index) {
        if (!wanted[index]) continue;
        auto subs = lookup_pair_subtables(r, lookup_list, static_cast<uint16_t>(index), room);
        if (!subs.empty()) lookups.push_back(std::move(subs));
    }
    return lookups;
}

// Coverage index of a glyph, or none.
std::optional<uint16_t> coverage_index(const Reader& r, uint64_t coverage, uint16_t glyph) {
    // Format 1 is a sorted glyph list whose position is the answer. Format 2 holds sorted ranges
    // of start, end and first index: in a range 10–20 with first index 5, glyph 12 gets 7. On
    // unsorted data the search may miss a glyph, but it still ends.
    const uint16_t format = r.u16(coverage);
    const uint16_t count = r.u16(coverage + 2);
    uint32_t lo = 0;
    uint32_t hi = count;
    if (format == 1) {
        while (lo < hi) {
            const uint32_t mid = (lo + hi) / 2;
            const uint16_t g = r.u16(coverage + 4 + 2 * uint64_t{mid});
            if (glyph < g) hi = mid;
            else if (glyph > g) lo = mid + 1;
            else return static_cast<uint16_t>(mid);
        }
    } else if (format == 2) {
        while (lo < hi) {
            const uint32_t mid = (lo + hi) / 2;
            const uint64_t rec = coverage + 4 + 6 * uint64_t{mid};
            const uint16_t start = r.u16(rec);
            if (glyph < start) hi = mid;
            else if (glyph > r.u16(rec + 2)) lo = mid + 1;
            else return static_cast<uint16_t>(r.u16(rec + 4) + glyph - start);
        }
    }
    return std::nullopt;
}

// A glyph the table does not list belongs to class 0, which is a real class with its own row or
// column in the pair matrix, not an error.
uint16_t class_of(const Reader& r, uint64_t class_def, uint16_t glyph) {
    const uint16_t format = r.u16(class_def);
    if (format == 1) {
        const uint16_t start = r.u16(class_def + 2);
        const uint16_t count = r.u16(class_def + 4);
        if (glyph < start || glyph - start >= count) return 0;
        return r.u16(class_def + 6 + 2 * uint64_t{uint16_t(glyph - start)});
    }
    if (format == 2) {
        // First range whose end is not below the glyph, then its start decides.
        uint32_t lo = 0;
        uint32_t hi = r.u16(class_def + 2);
        while (lo < hi) {
            const uint32_t mid = (lo + hi) / 2;
            if (r.u16(class_def + 4 + 6 * uint64_t{mid} + 2) < glyph) lo = mid + 1;
            else hi = mid;
        }
        const uint64_t rec = class_def + 4 + 6 * uint64_t{lo};
        if (lo < r.u16(class_def + 2) && r.u16(rec) <= glyph) return r.u16(rec + 4);
    }
    return 0;
}

// Value of one PairPos subtable for a pair, or none when it does not apply.
std::optional<int32_t> pair_value(const Reader& r, uint64_t sub, uint16_t left, uint16_t right) {
    const uint16_t format = r.u16(sub);
    // None and 0 mean different things to Font::kerning: none lets it try the lookup's next
    // subtable, while 0 counts as an answer and ends the search in that lookup.
    if (format != 1 && format != 2) return std::nullopt;
    const auto index = coverage_index(r, sub + r.u16(sub + 2), left);
    if (!index) return std::nullopt;
    const uint16_t vf1 = r.u16(sub + 4);
    const uint16_t vf2 = r.u16(sub + 6);
    // Each bit set in a value format stands for one 16-bit field, stored in bit order. The x
    // advance is bit 2, so only the fields of bits 0 and 1 can precede it: vf1 = 5 gives records
    // of 4 bytes with the advance at byte 2.
    const uint64_t size1 = 2 * uint64_t(std::popcount(vf1));
    const uint64_t size2 = 2 * uint64_t(std::popcount(vf2));
    const bool has_x_advance = (vf1 & 4) != 0;
    const uint64_t x_advance_at = 2 * uint64_t(std::popcount(static_cast<uint16_t>(vf1 & 3)));
    if (format == 1) {
        if (*index >= r.u16(sub + 8)) return std::nullopt;
        const uint64_t set = sub + r.u16(sub + 10 + 2 * uint64_t{*index});
        const uint16_t count = r.u16(set);
        const uint64_t rec_size = 2 + size1 + size2;
        uint32_t lo = 0;
        uint32_t hi = count;
        while (lo < hi) {
            const uint32_t mid = (lo + hi) / 2;
            const uint64_t rec = set + 2 + rec_size * mid;
            const uint16_t second = r.u16(rec);
            if (right < second) hi = mid;
            else if (right > second) lo = mid + 1;
            else return has_x_advance ? r.i16(rec + 2 + x_advance_at) : 0;
        }
        return std::nullopt;
    }
    const uint16_t class1 = class_of(r, sub + r.u16(sub + 8), left);
    const uint16_t class2 = class_of(r, sub + r.u16(sub + 10), right);
    const uint16_t class1_count = r.u16(sub + 12);
    const uint16_t class2_count = r.u16(sub + 14);
    if (class1 >= class1_count || class2 >= class2_count || !has_x_advance) return 0;
    // The values form a matrix with one row per left class. With class1 = 1, class2 = 2, three
    // right classes and 2-byte records, the pair is record 5, at sub + 26.
    const uint64_t rec = sub + 16 + (uint64_t{class1} * class2_count + class2) * (size1 + size2);
    return r.i16(rec + x_advance_at);
}

// Decodes one axis of a simple glyph's coordinates from the running position.
void read_coords(const Reader& g, uint64_t& pos, const std::vector<uint8_t>& flags, uint8_t short_bit,
                 uint8_t same_bit, std::vector<int32_t>& out) {
    int32_t value = 0;
    out.resize(flags.size());
    for (size_t i = 0; i < flags.size(); ++i) {
        const uint8_t f = flags[i];
        // A short delta is one unsigned byte whose sign comes from same_bit: byte 5 means +5 when
        // the bit is set, −5 when not. Without short_bit, same_bit means the coordinate repeats
        // and takes no bytes; otherwise a signed 16-bit delta follows.
        if (f & short_bit) {
            const int32_t d = g.u8(pos);
            pos += 1;
            value += (f & same_bit) ? d : -d;
        } else if (!(f & same_bit)) {
            value += g.i16(pos);
            pos += 2;
        }
        out[i] = value;
    }
}

Point map_point(const Transform& t, float x, float y) {
    return {t.a * x + t.c * y + t.tx, t.b * x + t.d * y + t.ty};
}

Point midpoint(Point a, Point b) { return {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f}; }

void push(Path& path, PathVerb verb, Point p0 = {}, Point p1 = {}) {
    path.cmds.push_back(PathCmd{verb, p0, p1, {}});
}

// One contour of a simple glyph as path commands, starting at its first
// on-curve point (or the midpoint of its first two points when it has none).
void add_contour(std::span<const Point> pts, std::span<const uint8_t> on, Path& path) {
    // There must be at least two points, as a contour without on-curve points reads pts[1];
    // simple_outline skips shorter ones.
    const size_t n = pts.size();
    size_t first = n;
    for (size_t i = 0; i < n; ++i) {
        if (on[i]) {
            first = i;
            break;
        }
    }
    Point start;
    size_t begin;  // first point visited after the start
    if (first == n) {
        start = midpoint(pts[0], pts[1]);
        begin = 1;
    } else {
        start = pts[first];
        begin = first + 1;
    }
    push(path, PathVerb::MoveTo, start);
    bool pending = false;
    Point control;
    // All n points are visited, and an on-curve start comes round last, so the closing line or
    // curve is drawn by the ordinary branches. Three on-curve points give MoveTo p0, LineTo p1, p2
    // and p0, then Close.
    for (size_t k = 0; k < n; ++k) {
        const size_t i = (begin + k) % n;
        const Point p = pts[i];
        if (on[i]) {
            if (pending) push(path, PathVerb::QuadTo, control, p);
            else push(path, PathVerb::LineTo, p);
            pending = false;
        } else {
            // Two off-curve points in a row imply an on-curve point halfway between them, which
            // ends this curve and starts the next.
            if (pending) push(path, PathVerb::QuadTo, control, midpoint(control, p));
            control = p;
            pending = true;
        }
    }
    // A control point is left over only when the contour has no on-curve point at all; its last
    // curve then returns to the midpoint start.
    if (pending) push(path, PathVerb::QuadTo, control, start);
    push(path, PathVerb::Close);
}

void simple_outline(const Reader& g, int16_t contours, const Transform& t, Path& path) {
    std::vector<uint16_t> ends(static_cast<size_t>(contours));
    for (size_t i = 0; i < ends.size(); ++i) ends[i] = g.u16(10 + 2 * uint64_t{i});
    // The last entry of ends gives the number of points, so contours must be at least 1. Ends of 3
    // and 7 mean 8 points in two contours, 0–3 and 4–7.
    const uint32_t count = uint32_t{ends.back()} + 1;
    uint64_t pos = 10 + 2 * uint64_t(ends.size());
    // Skips the hinting instructions: a 16-bit length and that many bytes.
    pos += 2 + uint64_t{g.u16(pos)};
    std::vector<uint8_t> flags;
    flags.reserve(count);
    while (flags.size() < count) {
        if (!g.has(pos, 1)) return;  // flags run past the glyph: no outline at all
        const uint8_t f = g.u8(pos++);
        size_t repeat = 1;
        // Bit 3 says that the next byte counts extra copies of this flag. The total is cut to the
        // points still missing, so flags ends with exactly count entries.
        if (f & 8) repeat += g.u8(pos++);
        repeat = std::min<size_t>(repeat, count - flags.size());
        flags.insert(flags.end(), repeat, f);
    }
    std::vector<int32_t> xs;
    std::vector<int32_t> ys;
    // All x deltas are stored before all y deltas, and pos runs on from one call to the next, so
    // these two calls cannot be swapped.
    read_coords(g, pos, flags, 0x02, 0x10, xs);
    read_coords(g, pos, flags, 0x04, 0x20, ys);
    std::vector<Point> pts(count);
    std::vector<uint8_t> on(count);
    for (uint32_t i = 0; i < count; ++i) {
        pts[i] = map_point(t, static_cast<float>(xs[i]), static_cast<float>(ys[i]));
        on[i] = flags[i] & 1;
    }
    uint32_t first = 0;
    for (uint16_t end : ends) {
        // Ends must rise and stay below count. At the first that does not, the remaining contours
        // are dropped, while those already added stay in the path.
        if (end < first || end >= count) break;
        const uint32_t n = end - first + 1;
        if (n >= 2) add_contour(std::span(pts).subspan(first, n), std::span(on).subspan(first, n), path);
        first = uint32_t{end} + 1;
    }
}

}  // namespace

std::optional<TableRef> find_table(std::span<const uint8_t> data, const char tag[4]) {
    return find(reader_of(data), tag);
}

Result<Font> Font::parse(std::span<const uint8_t> bytes) {
    Font font;
    font.data.assign(bytes.begin(), bytes.end());
    // The reader looks at the font's own copy, so the caller's bytes are not needed once parsing
    // is over.
    const Reader r = reader_of(font.data);
    const uint32_t version = r.u32(0);
    if (!r.has(0, 4) || (version != 0x00010000u && std::memcmp(r.p, "true", 4) != 0)) {
        return fail("not a TrueType font");
    }
    if (r.u16(4) == 0) return fail("missing head");
    const auto head = find(r, "head");
    if (!head) return fail("missing head");
    const auto hhea = find(r, "hhea");
    if (!hhea) return fail("missing hhea");
    const auto maxp = find(r, "maxp");
    if (!maxp) return fail("missing maxp");
    const auto hmtx = find(r, "hmtx");
    if (!hmtx) return fail("missing hmtx");
    const auto loca = find(r, "loca");
    if (!loca) return fail("missing loca");
    const auto glyf = find(r, "glyf");
    if (!glyf) return fail("missing glyf");
    const auto cmap = find(r, "cmap");
    if (!cmap) return fail("missing cmap");
    const uint16_t units_per_em = r.u16(head->offset + 18);
    // text_width divides by this number.
    if (units_per_em == 0) return fail("bad unitsPerEm");
    const auto subtable = choose_cmap(r, cmap->offset);
    if (!subtable) return fail("no unicode cmap (format 4 or 12)");
    const uint16_t h_metrics = r.u16(hhea->offset + 34);
    // Font::advance subtracts 1 from this count to find the last record, so it has to be at least
    // 1.
    if (h_metrics == 0) return fail("no horizontal metrics");

    if (const auto kern = find(r, "kern")) font.kern_pairs = read_kern_pairs(r, *kern);
    font.num_glyphs = r.u16(maxp->offset + 4);
    font.ascent = r.i16(hhea->offset + 4);
    // The table gives the descent as a negative number below the baseline; it is stored with the
    // sign turned, as a distance.
    font.descent = -static_cast<float>(r.i16(hhea->offset + 6));
    font.line_gap = r.i16(hhea->offset + 8);
    font.long_loca = r.i16(head->offset + 50) != 0;
    // When this finds any lookup, Font::kerning uses the lookups alone and never turns to
    // kern_pairs.
    if (const auto gpos = find(r, "GPOS")) font.kern_lookups = read_gpos_kerning(r, *gpos);
    font.loca_offset = loca->offset;
    font.glyf_offset = glyf->offset;
    font.glyf_length = glyf->length;
    font.hmtx_offset = hmtx->offset;
    font.cmap_offset = *subtable;
    font.cmap_format = r.u16(*subtable);
    font.units_per_em = units_per_em;
    font.num_h_metrics = h_metrics;
    static std::atomic<uint64_t> parsed{0};
    // Counting starts at 1, so each parsed font has its own non-zero number and 0 can mark an
    // empty place in the kerning cache.
    font.serial = ++parsed;
    return font;
}

uint16_t Font::glyph_index(uint32_t code_point) const {
    const Reader r = reader_of(data);
    const uint64_t sub = cmap_offset;
    // Format 12 has sorted 12-byte groups of first code, last code and first glyph: in a group
    // from 0x1F600 with first glyph 500, code 0x1F602 gives 502. Code points that no group holds
    // give glyph 0, the missing glyph.
    if (cmap_format == 12) {
        if (!r.has(sub, 16)) return 0;
        uint64_t lo = 0;
        uint64_t hi = r.u32(sub + 12);
        while (lo < hi) {
            const uint64_t mid = lo + (hi - lo) / 2;
            const uint64_t group = sub + 16 + 12 * mid;
            const uint32_t start = r.u32(group);
            if (code_point < start) hi = mid;
            else if (code_point > r.u32(group + 4)) lo = mid + 1;
            else return static_cast<uint16_t>(r.u32(group + 8) + (code_point - start));
        }
        return 0;
    }
    if (code_point > 0xFFFF) return 0;
    // Format 4 keeps four parallel arrays of seg_x2 bytes each: end codes, then after 2 bytes of
    // padding start codes, deltas and range offsets. The search finds the first segment whose end
    // is not below the code point; its start then tells whether the code point is inside or in a
    // gap.
    const uint16_t seg_x2 = r.u16(sub + 6);
    const uint32_t segments = seg_x2 / 2;
    uint32_t lo = 0;
    uint32_t hi = segments;
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (r.u16(sub + 14 + 2 * uint64_t{mid}) < code_point) lo = mid + 1;
        else hi = mid;
    }
    if (lo >= segments) return 0;
    const uint64_t i2 = 2 * uint64_t{lo};
    const uint16_t start = r.u16(sub + 16 + seg_x2 + i2);
    if (start > code_point) return 0;
    const uint16_t delta = r.u16(sub + 16 + 2 * uint64_t{seg_x2} + i2);
    const uint64_t range_at = sub + 16 + 3 * uint64_t{seg_x2} + i2;
    const uint16_t range_offset = r.u16(range_at);
    // The sum is meant to wrap at 16 bits, which is how negative deltas work: code 65 with delta
    // 65500 gives glyph 29.
    if (range_offset == 0) return static_cast<uint16_t>(code_point + delta);
    // The range offset counts from the place where it is itself stored, not from the start of the
    // subtable.
    const uint16_t g = r.u16(range_at + range_offset + 2 * uint64_t{code_point - start});
    // A 0 in the glyph array means missing and must not get the delta, which would turn it into
    // some other glyph.
    if (g == 0) return 0;
    return static_cast<uint16_t>(g + delta);
}

uint16_t Font::advance(uint16_t glyph) const {
    // Glyphs past the last full record share its advance: with 10 records, glyph 50 reads record
    // 9. Each record takes 4 bytes, the advance first.
    const uint16_t last = static_cast<uint16_t>(num_h_metrics - 1);
    return reader_of(data).u16(hmtx_offset + 4 * uint64_t{std::min(glyph, last)});
}

float Font::kerning(uint16_t left, uint16_t right) const {
    const Reader r = reader_of(data);
    if (!kern_lookups.empty()) {
        // Walking the lookups' coverage and class tables costs more than
        // drawing a small glyph, and running text meets the same pairs again
        // and again: each thread keeps the last pair seen in each of a few
        // hundred places.
        struct Seen {
            uint64_t font = 0;
            uint32_t pair = 0;
            float value = 0;
        };
        thread_local std::array<Seen, 512> seen{};
        const uint32_t pair = uint32_t{left} << 16 | right;
        // The shift leaves the top 9 bits of the 32-bit product, 0 to 511, which is just the size
        // of the array; the two must change together.
        Seen& slot = seen[(pair * 2654435761u) >> 23];
        if (serial != 0 && slot.font == serial && slot.pair == pair) return slot.value;
        int32_t total = 0;
        // Values of different lookups add up, but within one lookup only the first subtable that
        // answers counts, hence the break.
        for (const auto& lookup : kern_lookups) {
            for (uint64_t sub : lookup) {
                if (const auto v = pair_value(r, sub, left, right)) {
                    total += *v;
                    break;
                }
            }
        }
        // Pairs that share a place push each other out. That costs a new walk but never gives a
        // wrong value, since a hit needs both serial and pair to match.
        slot = {serial, pair, static_cast<float>(total)};
        return slot.value;
    }
    const uint32_t key = uint32_t{left} << 16 | right;
    const auto it = std::lower_bound(kern_pairs.begin(), kern_pairs.end(), key,
                                     [](const KernPair& p, uint32_t k) { return p.key < k; });
    if (it == kern_pairs.end() || it->key != key) return 0.0f;
    return static_cast<float>(it->value);
}

void Font::glyph_outline(uint16_t glyph, const Transform& t, Path& path, uint32_t depth) const {
    // One budget serves the whole tree of components, so it bounds the total work however the
    // composites are nested.
    uint32_t budget = kMaxGlyphLoads;
    outline_with_budget(glyph, t, path, depth, budget);
}

void Font::outline_with_budget(uint16_t glyph, const Transform& t, Path& path, uint32_t depth, uint32_t& budget) const {
    if (glyph >= num_glyphs) return;
    // Composites that name themselves several times would otherwise expand
    // n^8 times over the eight allowed levels; no real glyph comes near this.
    if (budget == 0) return;
    --budget;
    const Reader r = reader_of(data);
    uint64_t start;
    uint64_t end;
    // A glyph's data runs from its own loca entry to the next one, so both must be readable. Short
    // entries hold half the real offset.
    if (long_loca) {
        const uint64_t at = loca_offset + 4 * uint64_t{glyph};
        if (!r.has(at + 4, 4)) return;
        start = r.u32(at);
        end = r.u32(at + 4);
    } else {
        const uint64_t at = loca_offset + 2 * uint64_t{glyph};
        if (!r.has(at + 2, 2)) return;
        start = 2 * uint64_t{r.u16(at)};
        end = 2 * uint64_t{r.u16(at + 2)};
    }
    // Equal offsets are the normal form of a glyph without an outline, such as a space.
    if (start >= end || end > glyf_length) return;
    // This reader covers the one glyph only, so a damaged count or offset in it reads as 0 instead
    // of running into the next glyph.
    const Reader g{r.p + glyf_offset + start, end - start};
    const int16_t contours = g.i16(0);
    if (contours > 0) {
        simple_outline(g, contours, t, path);
        return;
    }
    // A negative count marks a composite. The depth limit ends composites that contain themselves.
    if (contours == 0 || depth > 7) return;
    uint64_t pos = 10;
    while (true) {
        const uint8_t flags = static_cast<uint8_t>(g.u16(pos));
        const uint16_t component = g.u16(pos + 2);
        pos += 4;
        float dx = 0;
        float dy = 0;
        if (flags & 1) {
            dx = g.i16(pos);
            dy = g.i16(pos + 2);
            pos += 4;
        } else {
            dx = static_cast<int8_t>(g.u8(pos));
            dy = static_cast<int8_t>(g.u8(pos + 1));
            pos += 2;
        }
        // Without bit 1 the two arguments are point numbers, not distances, so they are not used
        // as a shift.
        if (!(flags & 2)) dx = dy = 0;
        // Signed fixed point with 14 fraction bits: 0x4000 is 1.0, 0x2000 is 0.5.
        auto f2dot14 = [&](uint64_t at) { return static_cast<float>(g.i16(at)) / 16384.0f; };
        float xx = 1, m01 = 0, m10 = 0, yy = 1;
        if (flags & 8) {
            xx = yy = f2dot14(pos);
            pos += 2;
        } else if (flags & 0x40) {
            xx = f2dot14(pos);
            yy = f2dot14(pos + 2);
            pos += 4;
        } else if (flags & 0x80) {
            xx = f2dot14(pos);
            m01 = f2dot14(pos + 2);
            m10 = f2dot14(pos + 4);
            yy = f2dot14(pos + 6);
            pos += 8;
        }
        // The component's own matrix applies first, then t. The shift goes through t alone, not
        // through the component's scale: with t scaling by 2, a component scale of 0.5 and dx =
        // 100, the result is scale 1 and a shift of 200.
        Transform c;
        c.a = xx * t.a + m01 * t.c;
        c.b = xx * t.b + m01 * t.d;
        c.c = m10 * t.a + yy * t.c;
        c.d = m10 * t.b + yy * t.d;
        c.tx = dx * t.a + dy * t.c + t.tx;
        c.ty = dx * t.b + dy * t.d + t.ty;
        outline_with_budget(component, c, path, depth + 1, budget);
        // Bit 5 announces another component. The test of pos ends the loop when the data stops
        // short of the last one.
        if (!(flags & 0x20) || pos >= g.n) break;
    }
}

// Needs pos < text.size(). Each call moves pos on by at least one byte, so loops over a text end;
// malformed input gives U+FFFD and skips a single byte, which lets decoding pick up again at the
// next valid character.
uint32_t next_code_point(std::string_view text, size_t& pos) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    size_t len;
    uint32_t cp;
    uint32_t min;
    if ((b0 & 0xE0) == 0xC0) len = 2, cp = b0 & 0x1F, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0) len = 3, cp = b0 & 0x0F, min = 0x800;
    else if ((b0 & 0xF8) == 0xF0) len = 4, cp = b0 & 0x07, min = 0x10000;
    else len = 0, cp = 0, min = 0;
    if (len == 0 || pos + len > text.size()) {
        ++pos;
        return 0xFFFD;
    }
    for (size_t i = 1; i < len; ++i) {
        const uint8_t b = byte(pos + i);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        // Each following byte adds six bits: E2 82 AC grows from 0x2 to 0x82 to 0x20AC.
        cp = cp << 6 | (b & 0x3F);
    }
    // Refuses values written with more bytes than they need (C0 80 would decode to 0), values
    // above the Unicode range, and surrogates.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return 0xFFFD;
    }
    pos += len;
    return cp;
}

float Font::text_width(std::string_view text, float size) const {
    if (text.empty()) return 0.0f;
    size_t pos = 0;
    uint16_t prev = glyph_index(next_code_point(text, pos));
    float total = advance(prev);
    // The sum stays in font units until the end. Kerning is added between neighbours only, so the
    // widths of two pieces measured apart may not add up to the width of the joined text.
    while (pos < text.size()) {
        const uint16_t g = glyph_index(next_code_point(text, pos));
        total += kerning(prev, g);
        total += advance(g);
        prev = g;
    }
    return size / units_per_em * total;
}

}  // namespace font
