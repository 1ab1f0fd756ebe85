#include "core/library/lib_index.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <ostream>
#include <span>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>

#include "core/base/confined.hpp"
#include "core/base/file_io.hpp"
#include "core/base/text.hpp"
#include "core/base/text_case.hpp"
#include "core/base/vec.hpp"
#include "core/base/cpu.hpp"

#if VORLANTA_X86
#include <immintrin.h>
#endif

std::ostream& operator<<(std::ostream& out, const ItemText& text) { return out << text.view(); }

namespace library {
namespace {

std::string_view kind_text(ItemKind kind) {
    switch (kind) {
    case ItemKind::Video: return "video";
    case ItemKind::Gif: return "gif";
    case ItemKind::Image: break;
    }
    return "image";
}

std::optional<ItemKind> parse_kind(std::string_view s) {
    if (s == "image") return ItemKind::Image;
    if (s == "video") return ItemKind::Video;
    if (s == "gif") return ItemKind::Gif;
    return std::nullopt;
}

// The fields of a line split at every tab; a count above 10 only says "too many".
struct Fields {
    std::array<std::string_view, 11> field;
    size_t count = 0;
    // Where the text the fields lie in starts: bytes from here on before a
    // field may be read along with it.
    const char* text = nullptr;
};

Fields split_tabs(std::string_view line) {
    Fields f;
    f.text = line.data();
    for (;;) {
        const size_t tab = line.find('\t');
        f.field[f.count++] = line.substr(0, tab);
        if (tab == std::string_view::npos || f.count == f.field.size()) return f;
        line.remove_prefix(tab + 1);
    }
}

// Text up to the next line feed, without it and without a carriage return before it.
std::string_view take_line(std::string_view& text) {
    const size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

}  // namespace

void append_escaped(std::string& out, std::string_view text) { text::append_backslash_escaped(out, text); }

std::string escape_field(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_escaped(out, text);
    return out;
}

std::string unescape_field(std::string_view text) { return text::backslash_unescaped(text); }

namespace {

// text::trim() and text::to_lower() for a text of ASCII alone, where the
// white space is tab to carriage return and space, and only A to Z change.
std::string ascii_trimmed_lower(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

namespace {

// Pieces above ASCII, as written, with what text::to_lower(text::trim()) made
// of them: users give the same few tags to many items, and the general
// lowering costs far more than a look-up.
struct PieceHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using LoweredPieces = std::unordered_map<std::string, std::string, PieceHash, std::equal_to<>>;

// parse_tags(), each piece of ASCII alone taking the short way; `lowered`
// keeps the others when given.
std::vector<std::string> read_tags(std::string_view text, LoweredPieces* lowered) {
    std::vector<std::string> tags;
    for (;;) {
        const size_t comma = text.find(',');
        const std::string_view piece = text.substr(0, comma);
        std::string tag;
        if (text::is_ascii(piece)) {
            tag = ascii_trimmed_lower(piece);
        } else if (lowered == nullptr) {
            tag = text::to_lower(text::trim(piece));
        } else {
            auto at = lowered->find(piece);
            if (at == lowered->end()) at = lowered->emplace(piece, text::to_lower(text::trim(piece))).first;
            tag = at->second;
        }
        if (!tag.empty() && std::find(tags.begin(), tags.end(), tag) == tags.end()) {
            // Room for this tag and one for each piece still to come, at once.
            if (tags.empty()) tags.reserve(1 + static_cast<size_t>(std::count(text.begin(), text.end(), ',')));
            tags.push_back(std::move(tag));
        }
        if (comma == std::string_view::npos) return tags;
        text.remove_prefix(comma + 1);
    }
}

// What a whole index has read before: the same few tag fields come back on
// many items.
struct TagCache {
    LoweredPieces lowered;
    std::unordered_map<std::string, std::vector<std::string>, PieceHash, std::equal_to<>> fields;
    // Fields found in `fields` lately, in slots by their length and end
    // bytes, pointing at its entries (which never move): most look-ups end
    // here, without hashing the field or dividing by the table's size.
    struct Recent {
        std::string_view field;
        const std::vector<std::string>* tags = nullptr;
    };
    std::array<Recent, 16> recent{};
};

// read_tags() of a field without escapes, taken from the cache when it was
// read before. The cache keeps a bounded number of fields, so that an index of
// all different tags costs no more memory than the items.
std::vector<std::string> read_plain_tags(std::string_view field, TagCache& cache) {
    TagCache::Recent* recent = nullptr;
    if (!field.empty()) {
        const size_t slot = field.size() + 7 * static_cast<unsigned char>(field.front()) +
                            13 * static_cast<unsigned char>(field.back());
        recent = &cache.recent[slot % cache.recent.size()];
        if (recent->tags != nullptr && recent->field == field) return *recent->tags;
    }
    if (const auto at = cache.fields.find(field); at != cache.fields.end()) {
        if (recent != nullptr) *recent = {at->first, &at->second};
        return at->second;
    }
    std::vector<std::string> tags = read_tags(field, &cache.lowered);
    constexpr size_t kCachedFields = 1024;
    if (cache.fields.size() < kCachedFields) {
        const auto at = cache.fields.emplace(field, tags).first;
        if (recent != nullptr) *recent = {at->first, &at->second};
    }
    return tags;
}

}  // namespace

std::vector<std::string> parse_tags(std::string_view text) { return read_tags(text, nullptr); }

std::vector<std::string> parse_tags_field(std::string_view field) { return parse_tags(unescape_field(field)); }

namespace {

// The value of eight ASCII digits in a little-endian word, first digit in the
// lowest byte; false when a byte is not a digit.
[[gnu::always_inline]] inline bool eight_digits(uint64_t w, uint64_t& value) {
    constexpr uint64_t high_nibbles = 0xF0F0F0F0F0F0F0F0ull;
    constexpr uint64_t threes = 0x3030303030303030ull;
    // Every high nibble 3 (no byte can then carry into the next) and no low nibble above 9.
    if ((w & high_nibbles) != threes || ((w + 0x0606060606060606ull) & high_nibbles) != threes) return false;
    w &= 0x0F0F0F0F0F0F0F0Full;
    w = (w * 2561) >> 8;                                               // pairs of digits
    w = ((w & 0x00FF00FF00FF00FFull) * 6553601) >> 16;                 // fours
    value = ((w & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32;  // all eight
    return true;
}

// The value of the last n (1 to 8) digits of the word that ends at `end`,
// the bytes before them taken as zeros; false when one of the n is not a digit.
[[gnu::always_inline]] inline bool last_digits(const char* end, size_t n, uint64_t& value) {
    uint64_t w;
    std::memcpy(&w, end - 8, 8);
    const uint64_t mine = ~uint64_t{0} << (8 * (8 - n));  // the last n bytes are the high ones
    return eight_digits((w & mine) | (0x3030303030303030ull & ~mine), value);
}

// Decimal digits after an optional '+', failing on anything else and on
// overflow of T: what text::parse_unsigned() accepts, without its general
// number reader (the index has four numbers on every line). `text` is where
// the text holding `s` starts: a number of up to sixteen digits with that
// many bytes before its end in the text is read as two words, without a
// loop over its digits.
template <typename T>
[[gnu::always_inline]] inline bool read_number(std::string_view s, T& out, const char* text) {
    const char* p = s.data();
    const char* const end = p + s.size();
    if (p != end && *p == '+') ++p;
    if (p == end) return false;
    const auto digits = static_cast<size_t>(end - p);
    if constexpr (std::endian::native == std::endian::little) {
        const auto room = static_cast<size_t>(end - text);
        if (digits <= 8 && room >= 8) {
            uint64_t value;
            if (!last_digits(end, digits, value)) return false;
            out = static_cast<T>(value);  // below 10^8
            return true;
        }
        if (digits <= 16 && room >= 16) {
            uint64_t high, low;
            if (!last_digits(end - 8, digits - 8, high) || !last_digits(end, 8, low)) return false;
            const uint64_t value = high * 100000000 + low;  // below 10^16
            if (value > std::numeric_limits<T>::max()) return false;
            out = static_cast<T>(value);
            return true;
        }
    }
    // Up to digits10 digits cannot overflow; only longer numbers are checked.
    if (end - p <= std::numeric_limits<T>::digits10) {
        uint64_t value = 0;
        for (; p != end; ++p) {
            const auto digit = static_cast<unsigned>(static_cast<unsigned char>(*p)) - unsigned{'0'};
            if (digit > 9) return false;
            value = value * 10 + digit;
        }
        out = static_cast<T>(value);
        return true;
    }
    T value = 0;
    for (; p != end; ++p) {
        const auto digit = static_cast<unsigned>(static_cast<unsigned char>(*p)) - unsigned{'0'};
        if (digit > 9) return false;
        if (__builtin_mul_overflow(value, T{10}, &value) || __builtin_add_overflow(value, static_cast<T>(digit), &value))
            return false;
    }
    out = value;
    return true;
}

// An escaped field; `plain` says the field holds no backslash.
ItemText read_text_field(std::string_view field, bool plain) {
    return plain ? ItemText(field) : ItemText(unescape_field(field));
}

// "/a/b/name" with no "." or ".." part and a plain last component.
bool absolute_file_name(std::string_view name) {
    if (!name.starts_with('/')) return false;
    const std::filesystem::path path(name);
    return path.lexically_normal() == path && confined::plain_name(path.filename().string());
}

// The item of a line already split at its tabs, appended to `items`; false
// when the line breaks a rule. `plain` says no field holds a backslash. The
// item is built in its place from the values read, not made empty and then
// filled.
bool read_item(const Fields& fields, bool plain, std::vector<LibraryItem>& items, TagCache* cache) {
    const size_t count = fields.count;
    if (count != 6 && count != 8 && count != 10) return false;
    const auto& f = fields.field;
    const auto kind = parse_kind(f[1]);
    uint64_t id;
    uint32_t width;
    uint32_t height;
    if (!kind || !read_number(f[0], id, fields.text) || !read_number(f[2], width, fields.text) ||
        !read_number(f[3], height, fields.text))
        return false;
    uint32_t duration_ms = 0;
    uint64_t size = 0;
    if (count >= 8 && (!read_number(f[6], duration_ms, fields.text) || !read_number(f[7], size, fields.text)))
        return false;
    // The index may come from a shared or synced volume: a name that is not
    // one file of the folder ("../x", "a/b") would lead every write of the
    // item's file outside it. An absolute name is an older index's way of
    // naming a file of the folder (a carried-over library writes them); the
    // loader keeps it only when it names one.
    ItemText name = read_text_field(f[4], plain);
    if (!confined::plain_name(name) && !absolute_file_name(name)) return false;
    const bool starred = count == 10 && f[8] == "1";
    // Most items have no tags: their empty list is made in place, not
    // returned and moved.
    const auto read_field = [&] {
        if (cache == nullptr) return parse_tags_field(f[9]);
        return plain ? read_plain_tags(f[9], *cache) : read_tags(unescape_field(f[9]), &cache->lowered);
    };
    std::vector<std::string> tags = count == 10 && !f[9].empty() ? read_field() : std::vector<std::string>();
    items.emplace_back(std::move(name), read_text_field(f[5], plain), std::move(tags), id, size, width,
                       height, duration_ms, starred, *kind);
    return true;
}

// One byte repeated in every lane of a word.
constexpr uint64_t repeated(unsigned char c) { return 0x0101010101010101ull * c; }

// The high bit of every byte of w that equals the byte in `pattern`'s lanes,
// and no other bit (no carries between lanes).
inline uint64_t bytes_equal(uint64_t w, uint64_t pattern) {
    constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    const uint64_t x = w ^ pattern;
    return ~(((x & low7) + low7) | x | low7);
}

// The number of line feeds, eight bytes at a time where bytes are in order.
size_t count_line_feeds_plain(std::string_view text) {
    size_t n = 0;
    size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 8 <= text.size(); i += 8) {
            uint64_t w;
            std::memcpy(&w, text.data() + i, 8);
            // One bit per matching byte, summed by a multiply (the general
            // population count is a library call on the baseline processor).
            n += static_cast<size_t>(((bytes_equal(w, repeated('\n')) >> 7) * repeated(1)) >> 56);
        }
    }
    return n + static_cast<size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(), '\n'));
}

// Sixteen bytes at a time, each lane counting its matches up to 255 before
// the lanes are summed.
size_t count_line_feeds_vector(std::string_view text) {
    const char* p = text.data();
    size_t left = text.size();
    size_t n = 0;
    while (left >= 16) {
        vec::U8x16 counts{};
        const size_t blocks = std::min<size_t>(left / 16, 255);
        for (size_t b = 0; b < blocks; ++b, p += 16) counts -= reinterpret_cast<vec::U8x16>(vec::load<vec::U8x16>(p) == '\n');
        left -= 16 * blocks;
        uint64_t halves[2];
        std::memcpy(halves, &counts, sizeof halves);
        for (const uint64_t h : halves) {
            const uint64_t pairs = (h & 0x00FF00FF00FF00FFull) + (h >> 8 & 0x00FF00FF00FF00FFull);
            n += static_cast<size_t>((pairs * 0x0001000100010001ull) >> 48);
        }
    }
    return n + count_line_feeds_plain(std::string_view(p, left));
}

#if VORLANTA_X86
__attribute__((target("avx2,popcnt"))) size_t count_line_feeds_avx2(std::string_view text) {
    const __m256i lf = _mm256_set1_epi8('\n');
    size_t n = 0;
    size_t i = 0;
    for (; i + 32 <= text.size(); i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + i));
        n += static_cast<size_t>(_mm_popcnt_u32(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf)))));
    }
    return n + count_line_feeds_plain(text.substr(i));
}
#endif

size_t count_line_feeds(std::string_view text) {
#if VORLANTA_X86
    if (cpu::isa_allows(cpu::Isa::Avx2)) return count_line_feeds_avx2(text);
#endif
    if (cpu::isa_allows(cpu::Isa::Baseline)) return count_line_feeds_vector(text);
    return count_line_feeds_plain(text);
}

// The short way through a line, for lines as the writer makes them: one pass
// from the first byte to the line feed, each field read where it is found,
// with no list of fields in between. It takes a line only when the general
// reader (split_tabs() and read_item()) would read the same item from it, and
// otherwise leaves the line to that reader: anything out of the ordinary
// (a backslash, a carriage return inside a field, a "+" or more than fifteen
// digits in a number, a name that is not plain ASCII or holds a slash or a
// zero byte, a star other than "0" and "1", a field too many, the end of the
// text near) is not read here at all, so that the rules live in one place.

// Where in sixteen bytes the first tab, line feed, carriage return or
// backslash is, or also a slash and a zero byte (`Name`), or also a byte above
// ASCII (`High`); 16 when there is none. The lane masks are narrowed to four
// bits a byte, which both NEON (one shift-narrow) and SSE2 do without a byte
// mask instruction of their own.
template <bool Name, bool High>
[[gnu::always_inline]] inline unsigned first_stop(const char* p) {
    const auto v = vec::load<vec::U8x16>(p);
    vec::I8x16 m = (v == '\t') | (v == '\n') | (v == '\r') | (v == '\\');
    if constexpr (Name) m |= (v == '/') | (v == 0);
    if constexpr (High) m |= reinterpret_cast<vec::I8x16>(v) < 0;
    const vec::U8x8 nibbles = __builtin_convertvector(reinterpret_cast<vec::U16x8>(m) >> 4, vec::U8x8);
    uint64_t bits;
    std::memcpy(&bits, &nibbles, sizeof bits);
    return bits == 0 ? 16 : static_cast<unsigned>(std::countr_zero(bits)) / 4;
}

// The first byte from p on that stops a text field (as first_stop()), bytes
// above ASCII noted in `high` (the first of the line) and passed over; none
// when the text ends within sixteen bytes of a byte to look at.
[[gnu::always_inline]] inline const char* field_end(const char* p, const char* end, const char*& high) {
    for (;;) {
        if (end - p < 16) return nullptr;
        const unsigned at = high == nullptr ? first_stop<false, true>(p) : first_stop<false, false>(p);
        p += at;
        if (at == 16) continue;
        if (static_cast<unsigned char>(*p) < 0x80) return p;
        high = p++;
    }
}

// Whether the text is ASCII and two-byte sequences alone (a lead byte C2 to
// DF and one continuation byte), which are always valid UTF-8: the Latin,
// Greek and Cyrillic of most titles and tags, told apart without the general
// decoder. Anything else is left to text::is_valid_utf8().
inline bool ascii_or_two_byte(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) continue;
        if (c < 0xC2 || c > 0xDF || i + 1 == s.size() || (static_cast<unsigned char>(s[i + 1]) & 0xC0) != 0x80)
            return false;
        ++i;
    }
    return true;
}

// The value of eight digits' low nibbles in a little-endian word, first digit
// in the lowest byte.
[[gnu::always_inline]] inline uint64_t digits_value(uint64_t w) {
    w &= 0x0F0F0F0F0F0F0F0Full;
    w = (w * 2561) >> 8;                                           // pairs of digits
    w = ((w & 0x00FF00FF00FF00FFull) * 6553601) >> 16;             // fours
    return ((w & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32;  // all eight
}

// How many of a word's bytes, from the lowest, are ASCII digits (8 when all
// are). A byte that is not a digit may carry into the bytes above it, which
// then no longer matter.
[[gnu::always_inline]] inline unsigned digit_run(uint64_t w) {
    constexpr uint64_t high_nibbles = 0xF0F0F0F0F0F0F0F0ull;
    constexpr uint64_t threes = repeated('0');
    const uint64_t bad = ((w & high_nibbles) ^ threes) | (((w + repeated(6)) & high_nibbles) ^ threes);
    return bad == 0 ? 8 : static_cast<unsigned>(std::countr_zero(bad)) / 8;
}

// The value of the first n (1 to 8) digits of a word.
[[gnu::always_inline]] inline uint64_t first_digits(uint64_t w, unsigned n) { return digits_value(w << (8 * (8 - n))); }

constexpr std::array<uint64_t, 8> kTens = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// A number of 1 to 15 digits at p (sixteen bytes readable there) that fits T;
// returns the byte after it, or none.
template <typename T>
[[gnu::always_inline]] inline const char* short_number(const char* p, T& out) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    const unsigned n = digit_run(w);
    if (n == 0) return nullptr;
    if (n < 8) {
        out = static_cast<T>(first_digits(w, n));  // below 10^8
        return p + n;
    }
    std::memcpy(&w, p + 8, 8);
    const unsigned more = digit_run(w);
    if (more == 8) return nullptr;
    uint64_t value;
    std::memcpy(&value, p, 8);
    value = digits_value(value);
    if (more > 0) value = value * kTens[more] + first_digits(w, more);
    if (value > std::numeric_limits<T>::max()) return nullptr;
    out = static_cast<T>(value);
    return p + 8 + more;
}

// The bytes of a short text as a little-endian word, first byte lowest.
constexpr uint64_t word_of(std::string_view s) {
    uint64_t w = 0;
    for (size_t i = 0; i < s.size(); ++i) w |= uint64_t{static_cast<unsigned char>(s[i])} << (8 * i);
    return w;
}

// The line starting at p read the short way, its item appended to `items`;
// returns the start of the next line, or none when the line is left to the
// general reader (nothing appended then). `check_utf8` as for read_index().
const char* read_line_fast(const char* p, const char* const end, bool check_utf8, std::vector<LibraryItem>& items,
                           TagCache& cache) {
    if (end - p < 16) return nullptr;
    uint64_t id;
    p = short_number(p, id);
    if (p == nullptr || *p++ != '\t' || end - p < 16) return nullptr;
    uint64_t w;
    std::memcpy(&w, p, 8);
    ItemKind kind;
    constexpr uint64_t six = (uint64_t{1} << 48) - 1;
    if ((w & six) == word_of("image\t")) {
        kind = ItemKind::Image;
        p += 6;
    } else if ((w & six) == word_of("video\t")) {
        kind = ItemKind::Video;
        p += 6;
    } else if ((w & 0xFFFFFFFF) == word_of("gif\t")) {
        kind = ItemKind::Gif;
        p += 4;
    } else {
        return nullptr;
    }
    uint32_t width;
    uint32_t height;
    if (end - p < 16 || (p = short_number(p, width)) == nullptr || *p++ != '\t') return nullptr;
    if (end - p < 16 || (p = short_number(p, height)) == nullptr || *p++ != '\t') return nullptr;

    // The name: ASCII up to a tab, never a slash or a zero byte, so that
    // what confined::plain_name() refuses is refused here as well (the empty
    // name, "." and ".." below).
    const char* const name = p;
    for (;;) {
        if (end - p < 16) return nullptr;
        const unsigned at = first_stop<true, true>(p);
        p += at;
        if (at < 16) break;
    }
    if (*p != '\t') return nullptr;
    const auto name_size = static_cast<size_t>(p - name);
    if (name_size == 0 || (name[0] == '.' && (name_size == 1 || (name_size == 2 && name[1] == '.')))) return nullptr;
    ++p;

    // A text field ends at a tab, or at the line's end: a line feed, or a
    // carriage return right before one. `line_end` is then the next line.
    const char* high = nullptr;
    const char* line_end = nullptr;
    const auto ends_line = [&](const char* at) __attribute__((always_inline)) {
        if (*at == '\n') {
            line_end = at + 1;
            return true;
        }
        if (*at == '\r' && end - at > 1 && at[1] == '\n') {
            line_end = at + 2;
            return true;
        }
        return false;
    };
    // Most items have no title and no tags: their fields end at once.
    const char* const title = p;
    if (end - p < 16 || (*p != '\t' && (p = field_end(p, end, high)) == nullptr)) return nullptr;
    const char* const title_end = p;
    uint32_t duration_ms = 0;
    uint64_t size = 0;
    bool starred = false;
    std::string_view tags_field;
    if (!ends_line(p)) {
        if (*p++ != '\t') return nullptr;
        if (end - p < 16 || (p = short_number(p, duration_ms)) == nullptr || *p++ != '\t') return nullptr;
        if (end - p < 16 || (p = short_number(p, size)) == nullptr) return nullptr;
        if (!ends_line(p)) {
            if (*p++ != '\t' || end - p < 16 || (*p != '0' && *p != '1') || p[1] != '\t') return nullptr;
            starred = *p == '1';
            p += 2;
            const char* const tags = p;
            if ((*p != '\n' && (p = field_end(p, end, high)) == nullptr) || !ends_line(p)) return nullptr;
            tags_field = std::string_view(tags, static_cast<size_t>(p - tags));
        }
    }
    // A sequence cannot hold a line feed: the line from its first byte above
    // ASCII to its end holds every byte that could be part of a bad one.
    if (check_utf8 && high != nullptr) {
        const std::string_view rest(high, static_cast<size_t>(line_end - high));
        if (!ascii_or_two_byte(rest) && !text::is_valid_utf8(rest)) return nullptr;
    }
    std::vector<std::string> tags = tags_field.empty() ? std::vector<std::string>() : read_plain_tags(tags_field, cache);
    // The texts are built in the item's place (a built text moved there
    // would be read back right after its bytes were written, piecewise).
    items.emplace_back(std::string_view(name, name_size), std::string_view(title, static_cast<size_t>(title_end - title)),
                       std::move(tags), id, size, width, height, duration_ms, starred, kind);
    return line_end;
}

}  // namespace

std::optional<LibraryItem> parse_item_line(std::string_view line) {
    std::vector<LibraryItem> one;
    if (!read_item(split_tabs(line), line.find('\\') == std::string_view::npos, one, nullptr)) return std::nullopt;
    return std::move(one.front());
}

namespace {

// What was read of an index file's text.
struct IndexText {
    std::vector<LibraryItem> items;
    bool header_ok = true;
    // Lines with something on them that did not give an item.
    size_t lines_lost = 0;
    // Whether any item is named by an absolute path.
    bool absolute_names = false;
    // Whether the items came in the list's order, newest first.
    bool newest_first = true;
};

bool blank(std::string_view line) { return text::trim(line).empty(); }

// The items of an index file's text. With `check_utf8`, a line that is not
// valid UTF-8 is not read (checked only on lines with bytes above ASCII: no
// sequence can hold a line feed). A wrong header gives no items, unless
// `any_header`: then every line, the first one too, is read as it can be.
// `line_feeds`, when known, is the number of line feeds in the text.
IndexText read_index(std::string_view text, bool check_utf8, bool any_header,
                     std::optional<size_t> line_feeds = std::nullopt) {
    IndexText out;
    std::string_view lines = text;
    out.header_ok = text::trim(take_line(lines)) == kIndexHeader;
    if (!out.header_ok) {
        if (!any_header) return out;
        lines = text;
    }
    out.items.reserve(line_feeds ? *line_feeds + 1 : count_line_feeds(lines) + 1);
    TagCache tags;
    // The short way is for little-endian processors (every one the program
    // is built for) with the portable vector code allowed.
    const bool fast = std::endian::native == std::endian::little && cpu::isa_allows(cpu::Isa::Baseline);
    const char* p = lines.data();
    const char* const end = p + lines.size();
    while (p != end) {
        const char* next = fast ? read_line_fast(p, end, check_utf8, out.items, tags) : nullptr;
        if (next == nullptr) {
            // The general way: the line split at its tabs, then each field read.
            const char* const lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            const std::string_view raw(p, static_cast<size_t>((lf == nullptr ? end : lf) - p));
            next = lf == nullptr ? end : lf + 1;
            std::string_view line = raw;
            if (lf != nullptr && line.ends_with('\r')) line.remove_suffix(1);
            Fields fields = split_tabs(line);
            fields.text = lines.data();
            const bool read = !(check_utf8 && !text::is_valid_utf8(raw)) &&
                              read_item(fields, line.find('\\') == std::string_view::npos, out.items, &tags);
            if (!read) {
                if (!blank(raw)) ++out.lines_lost;
                p = next;
                continue;
            }
        }
        p = next;
        const LibraryItem& item = out.items.back();
        if (item.name.starts_with('/')) out.absolute_names = true;
        if (out.items.size() > 1 && out.items[out.items.size() - 2].id < item.id) out.newest_first = false;
    }
    return out;
}

// The whole file, or none when it cannot be read or is larger than any
// library's list (a device or a file grown without end put in its place is
// not read into memory); a regular file is read straight into a string of
// its size, which is not filled first. `line_feeds`, when given, counts the
// line feeds of the text, as each piece of it is read while it is still in
// the cache (a file that grew since it was opened may have more).
std::optional<std::string> read_index_file(const std::filesystem::path& path, size_t* line_feeds = nullptr) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        ::close(fd);
        auto text = file_io::read_text(path, kMaxIndexBytes);
        if (text && line_feeds != nullptr) *line_feeds = count_line_feeds(*text);
        return text;
    }
    if (static_cast<uint64_t>(st.st_size) > kMaxIndexBytes) {
        ::close(fd);
        return std::nullopt;
    }
    std::string out;
    bool failed = false;
    size_t counted = 0;
    out.resize_and_overwrite(static_cast<size_t>(st.st_size), [fd, &failed, &counted](char* p, size_t n) {
        constexpr size_t kPiece = size_t{256} << 10;
        size_t got = 0;
        while (got < n) {
            const ssize_t r = ::read(fd, p + got, std::min(n - got, kPiece));
            if (r > 0) {
                counted += count_line_feeds(std::string_view(p + got, static_cast<size_t>(r)));
                got += static_cast<size_t>(r);
            } else if (r == 0) {
                break;
            } else if (errno != EINTR) {
                failed = true;
                break;
            }
        }
        return got;
    });
    // A file that grew since fstat() is read to its end.
    char buf[65536];
    while (!failed && out.size() >= static_cast<size_t>(st.st_size)) {
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r > 0 && out.size() + static_cast<size_t>(r) > kMaxIndexBytes) {
            failed = true;
        } else if (r > 0) {
            out.append(buf, static_cast<size_t>(r));
        } else if (r == 0) {
            break;
        } else if (errno != EINTR) {
            failed = true;
        }
    }
    ::close(fd);
    if (failed) return std::nullopt;
    if (line_feeds != nullptr) *line_feeds = counted;
    return out;
}

}  // namespace

std::vector<LibraryItem> parse_index(std::string_view text) { return read_index(text, false, false).items; }

namespace {

// Whether any of the eight bytes needs escaping.
inline bool needs_escape(uint64_t w) {
    return (bytes_equal(w, repeated('\\')) | bytes_equal(w, repeated('\r')) | bytes_equal(w, repeated('\n')) |
            bytes_equal(w, repeated('\t'))) != 0;
}

// append_escaped() into memory known to be large enough (twice the text).
char* put_escaped(char* p, std::string_view text) {
    const char* s = text.data();
    const char* const end = s + text.size();
    while (end - s >= 8) {
        uint64_t w;
        std::memcpy(&w, s, 8);
        if (needs_escape(w)) break;
        std::memcpy(p, &w, 8);
        p += 8;
        s += 8;
    }
    for (; s != end; ++s) {
        switch (*s) {
        case '\\': *p++ = '\\', *p++ = '\\'; break;
        case '\r': *p++ = '\\', *p++ = 'r'; break;
        case '\n': *p++ = '\\', *p++ = 'n'; break;
        case '\t': *p++ = '\\', *p++ = 't'; break;
        default: *p++ = *s;
        }
    }
    return p;
}

// Two decimal digits for every value below 100.
constexpr std::array<char, 200> kDigitPairs = [] {
    std::array<char, 200> t{};
    for (int i = 0; i < 100; ++i) {
        t[2 * i] = static_cast<char>('0' + i / 10);
        t[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return t;
}();

// A number in decimal and a tab. The length comes from the position of the
// highest bit and one comparison, then the digits are written from the end in
// pairs.
char* put_number(char* p, uint64_t v) {
    if (v < 10) {
        *p++ = static_cast<char>('0' + v);
        *p++ = '\t';
        return p;
    }
    static constexpr std::array<uint64_t, 20> kPowers = [] {
        std::array<uint64_t, 20> t{};
        t[0] = 1;
        for (size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * 10;
        return t;
    }();
    const auto guess = static_cast<unsigned>((64 - std::countl_zero(v)) * 1233) >> 12;  // floor(log10(2^bits))
    const unsigned length = guess + 1 - (v < kPowers[guess] ? 1 : 0);
    char* const end = p + length;
    char* q = end;
    while (v >= 100) {
        q -= 2;
        std::memcpy(q, &kDigitPairs[2 * (v % 100)], 2);
        v /= 100;
    }
    if (v >= 10) {
        q -= 2;
        std::memcpy(q, &kDigitPairs[2 * v], 2);
    } else {
        *--q = static_cast<char>('0' + v);
    }
    *end = '\t';
    return end + 1;
}

// The most text the items' lines can take: every text character escaped and
// every number at its longest.
size_t longest_lines(std::span<const LibraryItem> items) {
    constexpr size_t kLongestFixed = 20 + 5 + 10 + 10 + 10 + 20 + 1 + 10;  // numbers, kind, star, tabs, line feed
    size_t longest = 0;
    for (const LibraryItem& item : items) {
        size_t text = item.name.size() + item.title.size() + item.tags.size();
        for (const std::string& tag : item.tags) text += tag.size();
        longest += kLongestFixed + 2 * text;
    }
    return longest;
}

// The items' lines from p on, with room for longest_lines(); returns their end.
char* put_lines(char* p, std::span<const LibraryItem> items) {
    for (const LibraryItem& item : items) {
        p = put_number(p, item.id);
        const std::string_view kind = kind_text(item.kind);
        std::memcpy(p, kind.data(), kind.size());
        p += kind.size();
        *p++ = '\t';
        p = put_number(p, item.width);
        p = put_number(p, item.height);
        p = put_escaped(p, item.name);
        *p++ = '\t';
        p = put_escaped(p, item.title);
        *p++ = '\t';
        p = put_number(p, item.duration_ms);
        p = put_number(p, item.size);
        *p++ = item.starred ? '1' : '0';
        *p++ = '\t';
        for (size_t i = 0; i < item.tags.size(); ++i) {
            if (i > 0) *p++ = ',';
            p = put_escaped(p, item.tags[i]);
        }
        *p++ = '\n';
    }
    return p;
}

// The header line and the items' lines into `out`, replacing what it held;
// written straight into the string sized by longest_lines(), then cut to what
// was written.
void format_lines(std::span<const LibraryItem> items, bool header, std::string& out) {
    const size_t longest = (header ? kIndexHeader.size() + 1 : 0) + longest_lines(items);
    out.resize_and_overwrite(longest, [items, header](char* const begin, size_t) {
        char* p = begin;
        if (header) {
            std::memcpy(p, kIndexHeader.data(), kIndexHeader.size());
            p += kIndexHeader.size();
            *p++ = '\n';
        }
        return static_cast<size_t>(put_lines(p, items) - begin);
    });
}

// Writes the index in place of the folder's index.txt. Items are formatted a few thousand at a
// time into one reused buffer that stays in the cache, instead of into one
// string of the whole file.
Result<void> write_index_file(const std::filesystem::path& folder, const std::vector<LibraryItem>& items) {
    const auto held = confined::Folder::open(folder);
    if (!held) return fail(held.error());
    auto file = file_io::AtomicFile::create_in(*held, "index.txt");
    if (!file) return fail(std::move(file.error()));
    // Streamed in pieces, so a large library never holds its whole text at once.
    constexpr size_t kItemsPerPiece = 4096;
    std::string piece;
    for (size_t first = 0; first == 0 || first < items.size(); first += kItemsPerPiece) {
        const size_t n = std::min(kItemsPerPiece, items.size() - first);
        format_lines(std::span(items).subspan(first, n), first == 0, piece);
        if (auto wrote = file->write(piece); !wrote) return wrote;
    }
    return file->commit();
}

}  // namespace

std::string format_index(const std::vector<LibraryItem>& items) {
    std::string out;
    format_lines(items, true, out);
    return out;
}

void sort_newest_first(std::vector<LibraryItem>& items) {
    const auto newer = [](const LibraryItem& a, const LibraryItem& b) { return a.id > b.id; };
    if (std::is_sorted(items.begin(), items.end(), newer)) return;  // as a saved index always is
    // Stable by the original position as the tie-breaker (std::stable_sort's
    // temporary buffer is deprecated in some standard libraries).
    std::vector<std::pair<uint64_t, size_t>> order(items.size());
    for (size_t i = 0; i < items.size(); ++i) order[i] = {items[i].id, i};
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    std::vector<LibraryItem> sorted;
    sorted.reserve(items.size());
    for (const auto& [id, index] : order) sorted.push_back(std::move(items[index]));
    items = std::move(sorted);
}

namespace {

namespace fs = std::filesystem;

constexpr int kMaxKeptIndexes = 99;

void sync_folder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

// Keeps index.txt (whose text, when it could be read, is `text`) beside it as
// "index.damaged.txt", or "index.damaged-N.txt" when that name holds another
// file: as a second name of the same file where the file system has them, else
// as a copy. A kept file that is this same file, or holds the same text, was
// kept by an earlier start. `kept_as` stays empty when nothing could be kept.
DamagedIndex keep_damaged_index(const fs::path& folder, const std::optional<std::string>& text, size_t lines_lost) {
    DamagedIndex d;
    d.lines_lost = lines_lost;
    const fs::path index = folder / "index.txt";
    struct stat index_st {};
    const bool index_stat = ::stat(index.c_str(), &index_st) == 0;
    for (int n = 1; n <= kMaxKeptIndexes; ++n) {
        const std::string name = n == 1 ? std::string("index.damaged.txt") : fmt::format("index.damaged-{}.txt", n);
        const fs::path kept = folder / name;
        struct stat st {};
        if (::lstat(kept.c_str(), &st) == 0) {
            const bool same_file = index_stat && st.st_dev == index_st.st_dev && st.st_ino == index_st.st_ino;
            if (same_file || (text && S_ISREG(st.st_mode) && read_index_file(kept) == text)) {
                d.kept_as = name;
                d.kept_before = true;
                return d;
            }
            continue;
        }
        if (errno != ENOENT) return d;
        if (::link(index.c_str(), kept.c_str()) == 0) {
            sync_folder(folder);
            d.kept_as = name;
            return d;
        }
        if (errno == EEXIST) continue;
        // No second names on this file system (or the file is gone): a copy.
        if (text && file_io::write_atomic(kept, *text)) {
            sync_folder(folder);
            d.kept_as = name;
        }
        return d;
    }
    return d;
}

// The picture size a PNG's header or a GIF's screen declares; 0 x 0 for
// anything else or a file too short to say.
std::pair<uint32_t, uint32_t> declared_size(const fs::path& path, ItemKind kind) {
    std::array<uint8_t, 24> head{};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return {0, 0};
    const ssize_t got = ::read(fd, head.data(), head.size());
    ::close(fd);
    const auto be32 = [&](size_t at) {
        return static_cast<uint32_t>(head[at]) << 24 | static_cast<uint32_t>(head[at + 1]) << 16 |
               static_cast<uint32_t>(head[at + 2]) << 8 | static_cast<uint32_t>(head[at + 3]);
    };
    if (kind == ItemKind::Image && got >= 24 && head[0] == 0x89 && head[1] == 'P' && head[12] == 'I' &&
        head[15] == 'R') {
        return {be32(16), be32(20)};
    }
    if (kind == ItemKind::Gif && got >= 10 && head[0] == 'G' && head[1] == 'I' && head[2] == 'F') {
        return {static_cast<uint32_t>(head[6] | head[7] << 8), static_cast<uint32_t>(head[8] | head[9] << 8)};
    }
    return {0, 0};
}

// Lists the item files of the folder ("{id}.png" for a picture, "{id}.gif"
// or "{id}.mp4" and the like for a recording) that no item names and that
// came after the index was last written: the index write that would have
// named one failed, or the program ended before it. The file is the user's,
// so it comes back rather than lie unseen. A file older than the index is an
// item deleted from it whose file was not removed yet, and stays out.
void adopt_unlisted(Library& library) {
    struct stat index_st {};
    const bool has_index = ::stat((fs::path(library.folder) / "index.txt").c_str(), &index_st) == 0;
    // A rename leaves a file's time of change later than the index when
    // the index was written before it came into the folder.
    const auto after_index = [&](const struct stat& st) {
#if defined(__APPLE__)
        const struct timespec changed = st.st_ctimespec, written = index_st.st_mtimespec;
#else
        const struct timespec changed = st.st_ctim, written = index_st.st_mtim;
#endif
        if (!has_index) return true;
        if (changed.tv_sec != written.tv_sec) return changed.tv_sec > written.tv_sec;
        return changed.tv_nsec > written.tv_nsec;
    };
    // The listed ids, gathered when the first file that could be an item
    // turns up. Taken from the back: a list read from a saved index is newest
    // first, so they come out in order and need no sort.
    std::vector<uint64_t> ids;
    bool gathered = false;
    const auto gather = [&] {
        gathered = true;
        ids.reserve(library.items.size());
        for (auto item = library.items.rbegin(); item != library.items.rend(); ++item) ids.push_back(item->id);
        if (!std::is_sorted(ids.begin(), ids.end())) std::sort(ids.begin(), ids.end());
    };
    std::error_code ec;
    for (fs::directory_iterator it(library.folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const size_t dot = name.find('.');
        if (dot == 0 || dot == std::string::npos || dot > 19) continue;
        const std::string_view digits = std::string_view(name).substr(0, dot);
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        const std::string_view ext = std::string_view(name).substr(dot + 1);
        ItemKind kind = ItemKind::Video;
        if (ext == "png") {
            kind = ItemKind::Image;
        } else if (ext == "gif") {
            kind = ItemKind::Gif;
        } else if (ext != "mp4" && ext != "mov" && ext != "m4v") {
            continue;
        }
        const std::optional<uint64_t> id = text::parse_unsigned<uint64_t>(digits);
        if (id && !gathered) gather();
        if (!id || std::binary_search(ids.begin(), ids.end(), *id)) continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !after_index(st)) continue;
        LibraryItem item;
        item.name = name;
        item.id = *id;
        item.kind = kind;
        item.size = static_cast<uint64_t>(st.st_size);
        auto [width, height] = declared_size(it->path(), kind);
        if (width == 0) {
            // A recording's size is that of its thumbnail's sides.
            std::tie(width, height) = declared_size(fs::path(library.folder) / fmt::format("{}.thumb.png", *id),
                                                    ItemKind::Image);
        }
        item.width = width;
        item.height = height;
        library.items.push_back(std::move(item));
        ids.insert(std::upper_bound(ids.begin(), ids.end(), *id), *id);
    }
}

bool missing(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

Library load_index(const std::string& folder) {
    Library library;
    library.folder = folder;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const fs::path index = fs::path(folder) / "index.txt";
    size_t line_feeds = 0;
    const auto text = read_index_file(index, &line_feeds);
    if (!text) {
        // There but unreadable: nothing may replace it before it is kept.
        if (!missing(index)) library.damaged_index = keep_damaged_index(folder, std::nullopt, 0);
        adopt_unlisted(library);
        sort_newest_first(library.items);
        return library;
    }
    IndexText read = read_index(*text, true, true, line_feeds);
    // Absolute names of files in this folder become the plain names every
    // other item has; one naming a file elsewhere is not the library's.
    const fs::path here = fs::path(folder).lexically_normal();
    const auto outside = [&](LibraryItem& item) {
        if (!item.name.starts_with('/')) return false;
        const fs::path path(item.name.view());
        if (path.parent_path() != here && path.parent_path() / "" != here) return true;
        item.name = path.filename().string();
        return false;
    };
    if (read.absolute_names) {
        const size_t before = read.items.size();
        std::erase_if(read.items, outside);
        read.lines_lost += before - read.items.size();
    }
    library.items = std::move(read.items);
    const size_t listed = library.items.size();
    adopt_unlisted(library);
    if (!read.newest_first || library.items.size() != listed) sort_newest_first(library.items);
    // A file left empty has nothing to keep.
    const bool whole = (read.header_ok || blank(*text)) && read.lines_lost == 0;
    if (!whole) library.damaged_index = keep_damaged_index(folder, text, read.lines_lost);
    return library;
}

namespace {

Result<void> write_index(Library& library) {
    const std::filesystem::path folder(library.folder);
    if (DamagedIndex* damaged = library.damaged_index ? &*library.damaged_index : nullptr;
        damaged && damaged->kept_as.empty() && !missing(folder / "index.txt")) {
        damaged->kept_as = keep_damaged_index(folder, read_index_file(folder / "index.txt"), damaged->lines_lost).kept_as;
        if (damaged->kept_as.empty())
            return fail(fmt::format("{} could not be kept beside it, so it is left as it is", (folder / "index.txt").string()));
    }
    return write_index_file(folder, library.items);
}

}  // namespace

Result<void> save_index(Library& library) {
    Result<void> written = write_index(library);
    if (written) {
        library.index_unsaved.reset();
    } else {
        library.index_unsaved = written.error();
    }
    return written;
}

uint64_t insert_item(Library& library, LibraryItem item) {
    const uint64_t id = item.id;
    // The list is newest first; the new item goes before any item with an equal id.
    const auto at = std::find_if(library.items.begin(), library.items.end(),
                                 [id](const LibraryItem& other) { return other.id <= id; });
    library.items.insert(at, std::move(item));
    (void)save_index(library);  // a failed save leaves the old index whole, and says so
    return id;
}

}  // namespace library
