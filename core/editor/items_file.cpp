/*
 * Turns an edited document into lines of text and back. Writing visits each mark and emits a
 * keyword followed by its fields; reading checks the encoding and the header, then hands each line
 * to a parser chosen by keyword, which pulls the fields in the same order through a small reader
 * that remembers failure. The writer and the parser share no table of fields, so a change to the
 * order or number of fields must be made in both. The picture look is gathered in a second pass
 * over the text, and image marks travel as base64 of their PNG bytes.
 */
#include "core/editor/items_file.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "core/base/float_chars.hpp"
#include "core/base/text.hpp"
#include "core/codec/png.hpp"

namespace items_file {

namespace {

// The position of a character is its 6-bit value. decode_base64 repeats this order as character
// ranges, so the two must change together.
constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A count claimed by a line reserves no more than this before its points read.
constexpr size_t max_reserved_points = 65536;

// Eight hexadecimal digits with leading zeros, without a prefix; read_colour parses the field in
// base 16.
std::string colour_field(Color c) { return fmt::format("{:08x}", c); }
std::string optional_colour_field(const std::optional<Color>& c) { return c ? colour_field(*c) : "-"; }

// Splits at every single space; adjacent spaces give empty fields.
std::vector<std::string_view> split_fields(std::string_view rest) {
    // The result holds at least one piece: an empty input gives one empty field. The pieces are
    // views into the input and are valid only as long as its characters are.
    std::vector<std::string_view> out;
    size_t start = 0;
    for (;;) {
        const size_t sp = rest.find(' ', start);
        if (sp == std::string_view::npos) {
            out.push_back(rest.substr(start));
            return out;
        }
        out.push_back(rest.substr(start, sp - start));
        start = sp + 1;
    }
}

// The first `n` fields, then everything after the n-th space as one last
// piece; fewer pieces when the line has fewer spaces.
std::vector<std::string_view> split_first(std::string_view rest, size_t n) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (out.size() < n) {
        const size_t sp = rest.find(' ', start);
        if (sp == std::string_view::npos) {
            out.push_back(rest.substr(start));
            return out;
        }
        // With n = 2, "a b c d" gives "a", "b" and "c d". The uncut last piece is what lets a text
        // mark contain spaces.
        out.push_back(rest.substr(start, sp - start));
        start = sp + 1;
    }
    out.push_back(rest.substr(start));
    return out;
}

std::optional<int32_t> read_i32(std::string_view f) { return text::parse_signed<int32_t>(f); }
std::optional<uint32_t> read_u32(std::string_view f) { return text::parse_unsigned<uint32_t>(f); }
std::optional<Color> read_colour(std::string_view f) { return text::parse_unsigned<uint32_t>(f, 16); }

// Reads fields in order; the first that is missing or fails stops the line.
class FieldReader {
public:
    // Keeps only a view of the fields, so the caller's vector must outlive the reader.
    explicit FieldReader(std::span<const std::string_view> fields) : fields_(fields) {}
    bool ok() const { return ok_; }
    // Failure is sticky: after the first missing or bad field nothing more is consumed. Callers
    // can therefore read a whole line and test ok() once at the end.
    std::string_view next() {
        if (!ok_ || i_ >= fields_.size()) {
            ok_ = false;
            return {};
        }
        return fields_[i_++];
    }
    template <class T>
    T take(std::optional<T> v) {
        // A failed read yields a default value, so the result means nothing until ok() has been
        // checked.
        if (!v) ok_ = false;
        return v.value_or(T{});
    }
    // Testing ok_ first keeps a failed reader from parsing further; when the fields run out,
    // next() gives an empty field and the failure is recorded there.
    float f32() { return take(ok_ ? read_float(next()) : std::nullopt); }
    int32_t i32() { return take(ok_ ? read_i32(next()) : std::nullopt); }
    uint32_t u32() { return take(ok_ ? read_u32(next()) : std::nullopt); }
    Color colour() { return take(ok_ ? read_colour(next()) : std::nullopt); }
    // "-" is absent; anything else must read as a colour.
    std::optional<Color> optional_colour() {
        // A missing field fails in next(), so it is not mistaken for "-". After an empty result
        // only ok() tells an absent colour from a bad one.
        const std::string_view f = next();
        if (!ok_ || f == "-") return std::nullopt;
        const auto c = read_colour(f);
        if (!c) ok_ = false;
        return c;
    }
    Rect rect() {
        Rect r;
        r.x = i32();
        r.y = i32();
        r.w = i32();
        r.h = i32();
        return r;
    }
    std::span<const std::string_view> rest() const { return fields_.subspan(std::min(i_, fields_.size())); }
    void fail() { ok_ = false; }

private:
    std::span<const std::string_view> fields_;
    size_t i_ = 0;
    bool ok_ = true;
};

std::optional<Mark> read_text_mark(std::string_view rest, bool callout) {
    // A callout has the two coordinates of its tail in front of the five fixed fields of a plain
    // text.
    const size_t n = callout ? 7 : 5;
    const std::vector<std::string_view> parts = split_first(rest, n);
    // Fewer than n pieces means a fixed field is missing. Exactly n means that no text follows,
    // which is accepted.
    if (parts.size() < n) return std::nullopt;
    FieldReader f(parts);
    std::optional<Point> tail;
    if (callout) {
        const float tx = f.f32();
        const float ty = f.f32();
        tail = Point{tx, ty};
    }
    Mark::Text t;
    t.x = f.f32();
    t.y = f.f32();
    t.size = f.f32();
    t.color = f.colour();
    t.background = f.optional_colour();
    if (!f.ok()) return std::nullopt;
    t.tail = tail;
    if (parts.size() > n) t.text = unescape_text(parts[n]);
    return t;
}

std::optional<Mark> read_mark(std::string_view keyword, std::string_view rest) {
    // Text marks branch off before the line is split at every space, which would break up their
    // text.
    if (keyword == "text" || keyword == "callout") return read_text_mark(rest, keyword == "callout");
    const std::vector<std::string_view> fields = split_fields(rest);
    FieldReader f(fields);
    std::optional<Mark> m;
    if (keyword == "arrow" || keyword == "line") {
        Mark::Arrow a;
        // The comma operator runs left to right, so the fields are taken in the order they were
        // written.
        a.x1 = f.f32(), a.y1 = f.f32(), a.x2 = f.f32(), a.y2 = f.f32();
        a.width = f.f32();
        a.color = f.colour();
        if (keyword == "arrow")
            m = a;
        else
            m = Mark::Line{a.x1, a.y1, a.x2, a.y2, a.width, a.color};
    } else if (keyword == "box" || keyword == "ellipse") {
        Mark::Box b;
        b.rect = f.rect();
        b.width = f.f32();
        b.color = f.colour();
        b.fill = f.optional_colour();
        if (keyword == "box")
            m = b;
        else
            m = Mark::Ellipse{b.fill, b.rect, b.width, b.color};
    } else if (keyword == "pen" || keyword == "marker") {
        const float width = f.f32();
        const Color color = f.colour();
        // The reader's position is only meaningful while it has not failed, so this comes before
        // the remaining fields are handed to read_points.
        if (!f.ok()) return std::nullopt;
        auto points = read_points(f.rest());
        if (!points) return std::nullopt;
        if (keyword == "pen")
            m = Mark::Pen{std::move(*points), width, color};
        else
            m = Mark::Marker{std::move(*points), width, color};
    } else if (keyword == "step") {
        Mark::Step s;
        s.x = f.f32(), s.y = f.f32();
        s.number = f.u32();
        s.size = f.f32();
        s.color = f.colour();
        m = s;
    } else if (keyword == "stamp") {
        Mark::Stamp s;
        s.x = f.f32(), s.y = f.f32();
        const uint8_t kind = stamp_kind::from_name(f.next());
        // The cast below runs even for an unknown name, but the failure set here makes the final
        // check drop the mark.
        if (kind == 255) f.fail();
        s.kind = static_cast<StampKind>(kind);
        s.size = f.f32();
        s.color = f.colour();
        m = s;
    } else if (keyword == "blur") {
        const Rect r = f.rect();
        m = Mark::Blur{r, f.u32()};
    } else if (keyword == "pixelate") {
        const Rect r = f.rect();
        m = Mark::Pixelate{r, f.u32()};
    } else if (keyword == "spotlight") {
        m = Mark::Spotlight{f.rect()};
    } else if (keyword == "magnify") {
        const Rect r = f.rect();
        m = Mark::Magnify{r, f.u32()};
    } else if (keyword == "image") {
        const Rect r = f.rect();
        const std::string_view data = f.next();
        // Stops a line with bad coordinates before the costly base64 and PNG decoding.
        if (!f.ok()) return std::nullopt;
        const auto bytes = decode_base64(data);
        if (!bytes) return std::nullopt;
        auto picture = png::decode(*bytes);
        if (!picture) return std::nullopt;
        m = Mark::Image{std::move(*picture), r};
    } else {
        return std::nullopt;
    }
    // Covers the branches that did not test the reader themselves. Fields left over after the last
    // one read are ignored.
    if (!f.ok()) return std::nullopt;
    return m;
}

// The first line starting "effects ", when its five fields read.
PictureLook read_look(std::string_view text) {
    PictureLook look;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t nl = text.find('\n', start);
        const std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (line.starts_with("effects ")) {
            // In "effects 20 ffffffff 1 top 8" the fields are margin 20, margin colour ffffffff,
            // shadow on, torn edge 1 and corner radius 8. The 8 skipped characters are the keyword
            // and its space.
            const std::vector<std::string_view> fields = split_fields(line.substr(8));
            if (fields.size() < 5) return look;
            const auto margin = read_u32(fields[0]);
            const auto colour = read_colour(fields[1]);
            const auto radius = read_u32(fields[4]);
            // All three numbers are parsed before any is stored, so a bad line leaves the whole
            // look at its defaults. The search also ends here, without trying a later effects
            // line.
            if (!margin || !colour || !radius) return look;
            look.margin = *margin;
            look.margin_color = *colour;
            // The shadow and edge fields cannot fail: anything but "1" means no shadow, and an
            // unknown edge word gives 0.
            look.has_shadow = fields[2] == "1";
            look.torn_edge = fields[3] == "top" ? 1 : fields[3] == "bottom" ? 2 : fields[3] == "sides" ? 3 : 0;
            look.corner_radius = *radius;
            return look;
        }
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return look;
}

}  // namespace

std::string escape_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    text::append_backslash_escaped(out, text);
    return out;
}

std::string unescape_text(std::string_view text) { return text::backslash_unescaped(text); }

std::string write_float(float v) {
    // NaN and the infinities get fixed words that read_float accepts; the sign of a NaN is
    // dropped.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    // The shortest digits that read back to the same value, never an exponent.
    std::array<char, 64> buf;
    // Fixed notation can be long, as the largest float has 39 digits before the point, and the
    // buffer has room for that. 1e10 is written as 10000000000.
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
    return ec == std::errc() ? std::string(buf.data(), end) : fmt::format("{}", v);
}

std::optional<float> read_float(std::string_view field) {
    std::string_view s = field;
    // One sign at most; from_chars takes "-" itself but not "+".
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        // Without this test "+-1" would pass, because the parser accepts the minus that is left.
        if (!s.empty() && s.front() == '-') return std::nullopt;
    }
    // It would also take "nan(...)"; the format knows only the plain words.
    if (s.empty() || s.front() == '+' || s.find('(') != std::string_view::npos) return std::nullopt;
    float v = 0;
    const auto [end, ec] = text::float_from_chars(s.data(), s.data() + s.size(), v);
    // The whole field must be consumed, so "1.5x" fails. Testing this before the range error also
    // rejects an oversized number with trailing characters.
    if (end != s.data() + s.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Beyond the float range: round as the decimal value would, to
        // infinity or to zero with its sign.
        const std::string copy(s);
        // strtod needs a terminated string, which a view into a line is not; hence the copy.
        return static_cast<float>(std::strtod(copy.c_str(), nullptr));
    }
    if (ec != std::errc()) return std::nullopt;
    return v;
}

void write_points(std::string& out, std::span<const Point> points) {
    // The count comes first, so the points (1, 2) and (3.5, 4) become "2 1 2 3.5 4". No space is
    // put in front; the caller has to supply it.
    out += fmt::format("{}", points.size());
    for (const Point& p : points) {
        out += ' ';
        out += write_float(p.x);
        out += ' ';
        out += write_float(p.y);
    }
}

std::optional<std::vector<Point>> read_points(std::span<const std::string_view> fields) {
    if (fields.empty()) return std::nullopt;
    const auto count = text::parse_unsigned<uint64_t>(fields[0]);
    if (!count) return std::nullopt;
    std::vector<Point> points;
    // The count is not yet backed by data, so it is capped for the reservation only. The loop
    // still demands every pair and fails at the first one missing.
    points.reserve(static_cast<size_t>(std::min<uint64_t>(*count, max_reserved_points)));
    for (uint64_t i = 0; i < *count; ++i) {
        // Field 0 is the count, so pair i sits at 1 + 2i and 2 + 2i; the third pair is in fields 5
        // and 6.
        const size_t at = 1 + 2 * static_cast<size_t>(i);
        if (at + 1 >= fields.size()) return std::nullopt;
        const auto x = read_float(fields[at]);
        const auto y = read_float(fields[at + 1]);
        if (!x || !y) return std::nullopt;
        points.push_back({*x, *y});
    }
    // A count of zero arrives here and gives an empty list, which is distinct from a failure.
    return points;
}

std::string encode_base64(std::span<const uint8_t> bytes) {
    std::string out;
    // Every started group of three bytes takes four characters: 4 bytes need (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form 24 bits that are cut into four 6-bit values: 4D 61 6E become 19, 22, 5
        // and 46, written "TWFu".
        const uint32_t v = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += alphabet[v >> 6 & 63];
        out += alphabet[v & 63];
    }
    const size_t left = bytes.size() - i;
    // One byte fills two characters, the low four bits of the second being zero, and two signs pad
    // the group: 4D becomes "TQ==".
    if (left == 1) {
        const uint32_t v = uint32_t{bytes[i]} << 16;
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += "==";
    } else if (left == 2) {
        // Two bytes fill three characters with two zero bits at the end: 4D 61 becomes "TWE=".
        const uint32_t v = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8;
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += alphabet[v >> 6 & 63];
        out += '=';
    }
    return out;
}

std::optional<std::vector<uint8_t>> decode_base64(std::string_view text) {
    // Without an "=" the search gives npos, and the minimum turns that into the end of the text.
    const size_t stop = std::min(text.find('='), text.size());
    std::vector<uint8_t> out;
    out.reserve(stop / 4 * 3 + 3);
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < stop; ++i) {
        const char c = text[i];
        uint32_t v;
        if (c >= 'A' && c <= 'Z') v = static_cast<uint32_t>(c - 'A');
        else if (c >= 'a' && c <= 'z') v = static_cast<uint32_t>(c - 'a' + 26);
        else if (c >= '0' && c <= '9') v = static_cast<uint32_t>(c - '0' + 52);
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else return std::nullopt;
        // Bits already output are shifted up and masked away, so the accumulator stays within 24
        // bits however long the text is. For "TWFu" the pending bits go 6, 12, 10, 8, and a byte
        // leaves at each of the last three steps.
        acc = (acc << 6 | v) & 0xFFFFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    // Fewer than 8 pending bits are dropped without a check: "TQ" leaves four, the zero bits added
    // by the encoder.
    return out;
}

std::string write(const EditDocument& doc) {
    std::string out(header);
    out += '\n';
    if (doc.crop) out += fmt::format("crop {} {} {} {}\n", doc.crop->x, doc.crop->y, doc.crop->w, doc.crop->h);
    const auto f = write_float;
    for (const Mark& m : doc.marks) {
        // There is no catch-all case, so a new kind of mark does not compile until it has a line
        // here. Nothing enforces the matching branch in read_mark.
        std::visit(
            Overload{
                [&](const Mark::Arrow& a) {
                    out += fmt::format("arrow {} {} {} {} {} {:08x}", f(a.x1), f(a.y1), f(a.x2), f(a.y2), f(a.width),
                                       a.color);
                },
                [&](const Mark::Line& a) {
                    out += fmt::format("line {} {} {} {} {} {:08x}", f(a.x1), f(a.y1), f(a.x2), f(a.y2), f(a.width),
                                       a.color);
                },
                [&](const Mark::Box& b) {
                    out += fmt::format("box {} {} {} {} {} {:08x} {}", b.rect.x, b.rect.y, b.rect.w, b.rect.h,
                                       f(b.width), b.color, optional_colour_field(b.fill));
                },
                [&](const Mark::Ellipse& b) {
                    out += fmt::format("ellipse {} {} {} {} {} {:08x} {}", b.rect.x, b.rect.y, b.rect.w, b.rect.h,
                                       f(b.width), b.color, optional_colour_field(b.fill));
                },
                [&](const Mark::Pen& p) {
                    // The trailing space separates the colour from the count that write_points
                    // puts first.
                    out += fmt::format("pen {} {:08x} ", f(p.width), p.color);
                    write_points(out, p.points);
                },
                [&](const Mark::Marker& p) {
                    out += fmt::format("marker {} {:08x} ", f(p.width), p.color);
                    write_points(out, p.points);
                },
                [&](const Mark::Text& t) {
                    // The tail alone decides the keyword. The text goes last because it may
                    // contain spaces.
                    if (t.tail)
                        out += fmt::format("callout {} {} {} {} {} {:08x} {} {}", f(t.tail->x), f(t.tail->y), f(t.x),
                                           f(t.y), f(t.size), t.color, optional_colour_field(t.background),
                                           escape_text(t.text));
                    else
                        out += fmt::format("text {} {} {} {:08x} {} {}", f(t.x), f(t.y), f(t.size), t.color,
                                           optional_colour_field(t.background), escape_text(t.text));
                },
                [&](const Mark::Step& s) {
                    out += fmt::format("step {} {} {} {} {:08x}", f(s.x), f(s.y), s.number, f(s.size), s.color);
                },
                [&](const Mark::Stamp& s) {
                    // The kind is stored by name and read back through from_name, so renaming one
                    // would make existing stamp lines unreadable.
                    out += fmt::format("stamp {} {} {} {} {:08x}", f(s.x), f(s.y), stamp_kind::name(s.kind), f(s.size),
                                       s.color);
                },
                [&](const Mark::Blur& b) {
                    out += fmt::format("blur {} {} {} {} {}", b.rect.x, b.rect.y, b.rect.w, b.rect.h, b.strength);
                },
                [&](const Mark::Pixelate& b) {
                    out += fmt::format("pixelate {} {} {} {} {}", b.rect.x, b.rect.y, b.rect.w, b.rect.h, b.block);
                },
                [&](const Mark::Spotlight& b) {
                    out += fmt::format("spotlight {} {} {} {}", b.rect.x, b.rect.y, b.rect.w, b.rect.h);
                },
                [&](const Mark::Magnify& b) {
                    out += fmt::format("magnify {} {} {} {} {}", b.rect.x, b.rect.y, b.rect.w, b.rect.h, b.zoom);
                },
                [&](const Mark::Image& im) {
                    out += fmt::format("image {} {} {} {} ", im.rect.x, im.rect.y, im.rect.w, im.rect.h);
                    // Base64 contains neither spaces nor line feeds, so the picture stays a single
                    // field on one line.
                    out += encode_base64(png::encode(im.image));
                },
            },
            m.data);
        out += '\n';
    }
    return out;
}

std::optional<Contents> read(std::string_view text) {
    if (!text::is_valid_utf8(text)) return std::nullopt;
    const size_t first_nl = text.find('\n');
    // Without a line feed the whole text is the header, so a file with only that line is valid and
    // holds no marks.
    std::string_view head = text.substr(0, first_nl);
    if (first_nl != std::string_view::npos && head.ends_with('\r')) head.remove_suffix(1);
    if (text::trim(head) != header) return std::nullopt;

    Contents c;
    if (first_nl != std::string_view::npos) {
        size_t start = first_nl + 1;
        while (start < text.size()) {
            const size_t nl = text.find('\n', start);
            std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
            // A carriage return is removed only when a line feed follows; one at the very end of
            // the text stays part of the last line.
            if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
            start = nl == std::string_view::npos ? text.size() : nl + 1;

            if (line.starts_with("crop ")) {
                // The last crop line decides. Clearing first means that an unreadable one also
                // discards an earlier good crop.
                c.crop.reset();
                const std::vector<std::string_view> fields = split_fields(line.substr(5));
                FieldReader f(fields);
                const Rect r = f.rect();
                if (f.ok()) c.crop = r;
                continue;
            }
            const size_t sp = line.find(' ');
            // A line without a space has no fields, so empty lines are skipped here.
            if (sp == std::string_view::npos) continue;
            // Marks keep the order of their lines. An "effects" line gets here too and is dropped
            // as an unknown keyword; read_look picks it up afterwards.
            if (auto m = read_mark(line.substr(0, sp), line.substr(sp + 1))) c.marks.push_back(std::move(*m));
        }
    }
    c.look = read_look(text);
    return c;
}

}  // namespace items_file
