// TrueType fonts: parsing, glyph lookup, kerning and outlines, text measuring
// and drawing with a per-font cache of glyph coverage masks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/geom.hpp"
#include "core/base/result.hpp"
#include "core/codec/img.hpp"
#include "core/raster/cover.hpp"
#include "core/raster/path.hpp"

// One of the three fonts built into the program.
enum class FontId : uint8_t { Regular = 0, SemiBold = 1, Bold = 2 };

namespace font {

// One pair of a `kern` table: key = left glyph << 16 | right glyph.
struct KernPair {
    uint32_t key = 0;
    int16_t value = 0;
};

// Identifies one cached glyph mask: size in 1/64 pixel, glyph, quarter-pixel offset.
struct GlyphKey {
    uint32_t size64 = 0;
    uint16_t glyph = 0;
    uint8_t quarter = 0;

    friend bool operator==(const GlyphKey&, const GlyphKey&) = default;
};

struct GlyphKeyHash {
    size_t operator()(const GlyphKey& k) const noexcept {
        uint64_t v = (uint64_t{k.size64} << 24) ^ (uint64_t{k.glyph} << 2) ^ k.quarter;
        v ^= v >> 31;
        v *= 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(v ^ (v >> 29));
    }
};

// A glyph's coverage, one byte per pixel (0 empty, 255 full), positioned by
// its top-left pixel relative to the pen (left) and the baseline (top, negative
// above it). Immutable once built.
struct GlyphMask {
    std::vector<uint8_t> coverage;
    size_t width = 0;
    size_t height = 0;
    int32_t left = 0;
    int32_t top = 0;
};

// The glyph mask cache of one font. Masks are shared with drawing calls, so an
// evicted mask stays valid until the last drawer lets go.
struct GlyphCache {
    struct Entry {
        std::shared_ptr<const GlyphMask> mask;
        uint64_t stamp = 0;
    };
    static constexpr size_t kLimit = 4096;
    static constexpr size_t kEvict = 1025;

    std::mutex mutex;
    std::unordered_map<GlyphKey, Entry, GlyphKeyHash> map;
    uint64_t use_counter = 0;
};

struct Font {
    std::vector<uint8_t> data;
    std::vector<KernPair> kern_pairs;
    std::vector<std::vector<uint64_t>> kern_lookups;
    uint64_t loca_offset = 0;
    uint64_t glyf_offset = 0;
    uint64_t glyf_length = 0;
    uint64_t hmtx_offset = 0;
    uint64_t cmap_offset = 0;
    // Behind a pointer so that a Font can be moved out of `parse`.
    std::unique_ptr<GlyphCache> glyph_cache = std::make_unique<GlyphCache>();
    float units_per_em = 0;
    float ascent = 0;
    float descent = 0;
    float line_gap = 0;
    uint16_t num_glyphs = 0;
    uint16_t num_h_metrics = 0;
    uint16_t cmap_format = 0;
    bool long_loca = false;
    // Distinct for every parsed font, never 0: names the font in the kerning
    // each thread remembers.
    uint64_t serial = 0;

    // Reads a TrueType font; the Font keeps its own copy of the bytes.
    static Result<Font> parse(std::span<const uint8_t> bytes);

    // Glyph of a Unicode scalar value; 0 (the missing glyph) when unmapped.
    uint16_t glyph_index(uint32_t code_point) const;
    // Advance width in font units.
    uint16_t advance(uint16_t glyph) const;
    // Adjustment in font units to add between two glyphs.
    float kerning(uint16_t left, uint16_t right) const;
    // Appends the glyph's contours, mapped through `transform`, to `path`.
    // Callers pass depth 0; composite glyphs recurse.
    // At most kMaxGlyphLoads glyphs (the glyph itself and its components at
    // every level) are read per call.
    void glyph_outline(uint16_t glyph, const Transform& transform, Path& path, uint32_t depth) const;
    static constexpr uint32_t kMaxGlyphLoads = 4096;

    // The recursion behind glyph_outline, counting down the glyph reads left.
    void outline_with_budget(uint16_t glyph, const Transform& transform, Path& path, uint32_t depth,
                             uint32_t& budget) const;

    // Advance width of a UTF-8 text at `size` pixels per em, kerning included.
    float text_width(std::string_view text, float size) const;

    // Draws UTF-8 text with the pen starting at x on the baseline. (origin_x,
    // origin_y) is where the image's top-left pixel lies in the coordinates of
    // x, y and the clip; nothing outside the clip or the image is touched.
    // Returns the pen's advance, kerning included, also when nothing is visible.
    float draw_text(Image& image, int32_t origin_x, int32_t origin_y, ClipBox clip, std::string_view text, float x,
                    float baseline_y, float size, Color color) const;

    // The mask of a key from the cache, built and stored on a miss.
    std::shared_ptr<const GlyphMask> glyph_mask(const GlyphKey& key) const;
    // Rasterises a glyph at the key's size and quarter-pixel offset (no cache).
    GlyphMask build_glyph_mask(const GlyphKey& key) const;
};

// One table of the font's directory: absent when the first record with the
// tag is unreadable or points past the end of the data.
struct TableRef {
    uint64_t offset = 0;
    uint64_t length = 0;
};
std::optional<TableRef> find_table(std::span<const uint8_t> data, const char tag[4]);

// Decodes the next character of UTF-8 text at `pos` and advances `pos`; a
// malformed sequence gives U+FFFD and skips one byte.
uint32_t next_code_point(std::string_view text, size_t& pos);

// The bytes of an embedded font.
std::span<const uint8_t> embedded_font_data(FontId id);

// The parsed embedded font, parsed once per process on first use. A font that
// fails to parse stops the program with the parser's text.
const Font& embedded_font(FontId id);

}  // namespace font
