/*
 * Parses JSON text by recursive descent and reads whole numbers out of the result. `json::parse`
 * limits the input size and hands the text to a `Reader`, whose methods share one cursor, `pos_`,
 * and fill the caller's `JsonValue` in place; the first failure sets `error_` and returns false up
 * through the levels above. Numbers are checked against the grammar but kept as text, and `as_u64`
 * converts them when asked.
 */
#include "core/net/json.hpp"

#include <charconv>
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/base/float_chars.hpp"
#include "core/base/hex.hpp"
#include "core/base/text.hpp"

namespace {

// Space, tab, line feed and carriage return as one bit mask over byte values below 64.
constexpr uint64_t kWhiteSpaceMask = (1ull << ' ') | (1ull << '\t') | (1ull << '\n') | (1ull << '\r');

// The test against 64 comes first because shifting a 64-bit value by 64 or more is undefined.
bool is_white_space(unsigned char c) { return c < 64 && ((kWhiteSpaceMask >> c) & 1) != 0; }

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Holds a view of the text, not a copy, so the text must outlive the reader. The cursor is not
// reset, so one reader serves one document.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    Result<JsonValue> parse_document() {
        skip_white_space();
        JsonValue value;
        if (!parse_value(value, 0)) return fail(std::move(error_));
        skip_white_space();
        // Only white space may follow the value: "1 2" fails at byte 2.
        if (pos_ < text_.size()) return fail(error_at("trailing characters", pos_));
        return value;
    }

private:
    std::string_view text_;
    size_t pos_ = 0;
    std::string error_;

    bool at_end() const { return pos_ >= text_.size(); }
    // Callers check `at_end` first. The unsigned result keeps bytes from 0x80 up from looking like
    // control characters.
    unsigned char peek() const { return static_cast<unsigned char>(text_[pos_]); }

    void skip_white_space() {
        while (pos_ < text_.size() && is_white_space(peek())) ++pos_;
    }

    static std::string error_at(std::string_view what, size_t offset) {
        return fmt::format("{} at byte {}", what, offset);
    }

    // Returns false every time, so a parse method can record the error and fail in one statement.
    bool set_error(std::string_view what, size_t offset) {
        error_ = error_at(what, offset);
        return false;
    }

    bool parse_value(JsonValue& out, unsigned depth) {
        // The outermost value has depth 0 and a depth of exactly `kMaxDepth` still passes. The
        // limit bounds the recursion, and with it the stack that nested input can use.
        if (depth > json::kMaxDepth) return set_error("nesting too deep", pos_);
        if (at_end()) return set_error("unexpected end", text_.size());
        switch (peek()) {
        case '"':
            ++pos_;
            out.kind = JsonKind::String;
            return parse_string(out.text);
        case 'n': return parse_literal(out, "null", JsonKind::Null, false);
        case 't': return parse_literal(out, "true", JsonKind::Bool, true);
        case 'f': return parse_literal(out, "false", JsonKind::Bool, false);
        case '[': return parse_array(out, depth);
        case '{': return parse_object(out, depth);
        default:
            if (peek() == '-' || is_digit(peek())) return parse_number(out);
            return set_error("unexpected character", pos_);
        }
    }

    bool parse_literal(JsonValue& out, std::string_view word, JsonKind kind, bool value) {
        // Near the end of the text `substr` gives a shorter piece, which simply differs from the
        // word. What follows the word is left to the caller: in "nullx" the x is reported as
        // trailing characters.
        if (text_.substr(pos_, word.size()) != word) return set_error("invalid literal", pos_);
        pos_ += word.size();
        out.kind = kind;
        out.boolean = value;
        return true;
    }

    // After an element or member: a separator, the closing byte, or an error
    // reported just past the offending byte.
    enum class Next { More, Close, Error };
    Next read_separator(char close, std::string_view message) {
        skip_white_space();
        if (at_end()) {
            // One past the end, to agree with the offset for a wrong byte: "[1" and "[1;" both
            // report byte 3.
            set_error(message, text_.size() + 1);
            return Next::Error;
        }
        const unsigned char c = peek();
        ++pos_;
        if (c == ',') return Next::More;
        if (c == static_cast<unsigned char>(close)) return Next::Close;
        set_error(message, pos_);
        return Next::Error;
    }

    bool parse_array(JsonValue& out, unsigned depth) {
        out.kind = JsonKind::Array;
        ++pos_;
        skip_white_space();
        // A closing bracket is accepted here only directly after the opening one. After a comma a
        // value must follow, so "[1,]" fails at byte 3 as an unexpected character.
        if (!at_end() && peek() == ']') {
            ++pos_;
            return true;
        }
        for (;;) {
            skip_white_space();
            // The reference stays valid during the nested parse, which grows the new item's own
            // vectors and not `out.items`.
            JsonValue& item = out.items.emplace_back();
            if (!parse_value(item, depth + 1)) return false;
            switch (read_separator(']', "expected , or ]")) {
            case Next::More: continue;
            case Next::Close: return true;
            case Next::Error: return false;
            }
        }
    }

    bool parse_object(JsonValue& out, unsigned depth) {
        out.kind = JsonKind::Object;
        ++pos_;
        skip_white_space();
        // As with arrays, only an empty object may close here; after a comma the loop insists on a
        // quoted key.
        if (!at_end() && peek() == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            skip_white_space();
            if (at_end()) return set_error("expected key", text_.size());
            if (peek() != '"') return set_error("expected key", pos_);
            ++pos_;
            // Members are kept in text order and repeated keys are not merged; `get` then finds
            // the first of them.
            JsonMember& member = out.members.emplace_back();
            if (!parse_string(member.key)) return false;
            skip_white_space();
            if (at_end()) return set_error("expected :", text_.size() + 1);
            if (peek() != ':') return set_error("expected :", pos_ + 1);
            ++pos_;
            skip_white_space();
            if (!parse_value(member.value, depth + 1)) return false;
            switch (read_separator('}', "expected , or }")) {
            case Next::More: continue;
            case Next::Close: return true;
            case Next::Error: return false;
            }
        }
    }

    // One or more digits; an absent first digit is "invalid number" where it was expected.
    bool read_digits() {
        if (at_end() || !is_digit(peek())) {
            return set_error("invalid number", at_end() ? text_.size() : pos_);
        }
        while (!at_end() && is_digit(peek())) ++pos_;
        return true;
    }

    bool parse_number(JsonValue& out) {
        const size_t start = pos_;
        if (peek() == '-') ++pos_;
        // A leading zero stands alone, so "01" stops after the 0 and the 1 is left for the caller
        // to refuse.
        if (!at_end() && peek() == '0') {
            ++pos_;
        } else if (!read_digits()) {
            return false;
        }
        if (!at_end() && peek() == '.') {
            ++pos_;
            // A point needs a digit after it: "1." fails at byte 2.
            if (!read_digits()) return false;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            ++pos_;
            if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
            if (!read_digits()) return false;
        }
        // The length is checked after the scan, so a malformed number is reported as invalid even
        // when it is also too long.
        if (pos_ - start > json::kMaxNumberLength) return set_error("number too long", pos_);
        out.kind = JsonKind::Number;
        // The text is kept as written, so large integers are not rounded through a double here.
        out.text.assign(text_.substr(start, pos_ - start));
        return true;
    }

    // Four hexadecimal digits from the current offset.
    bool read_code_unit(uint32_t& unit) {
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_end()) return set_error("invalid \\u escape", text_.size() + 1);
            const int v = hex::digit(peek());
            // The cursor moves on before the digit is judged, so the error offset lies just past
            // the wrong byte.
            ++pos_;
            if (v < 0) return set_error("invalid \\u escape", pos_);
            unit = unit * 16 + static_cast<uint32_t>(v);
        }
        return true;
    }

    // The four digits after "\u" (and a low surrogate's escape after a high one).
    bool parse_unicode_escape(std::string& out) {
        uint32_t unit = 0;
        if (!read_code_unit(unit)) return false;
        // A low half can only come second; one met here has no high half before it.
        if (unit >= 0xDC00 && unit <= 0xDFFF) return set_error("lone surrogate", pos_);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // The cursor is at most the text's length, so `substr` is valid even at the end and
            // gives an empty piece there.
            if (text_.substr(pos_, 2) != "\\u") return set_error("lone surrogate", pos_);
            pos_ += 2;
            uint32_t low = 0;
            if (!read_code_unit(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return set_error("invalid surrogate pair", pos_);
            // Each half carries ten bits. For D83D and DE00 this is 0x10000 + 0x3D * 1024 + 0x200
            // = 0x1F600.
            unit = 0x10000 + (unit - 0xD800) * 1024 + (low - 0xDC00);
        }
        text::append_utf8(out, unit);
        return true;
    }

    // A string from just after its opening quote.
    bool parse_string(std::string& out) {
        for (;;) {
            // Each pass copies a run of plain bytes in one append, then handles the byte that
            // stopped it: the closing quote, a backslash or an error.
            const size_t run = pos_;
            while (pos_ < text_.size()) {
                const unsigned char c = peek();
                // Bytes from 0x80 up count as plain, so multi-byte characters are copied
                // unchanged.
                if (c < 0x20 || c == '"' || c == '\\') break;
                ++pos_;
            }
            out.append(text_.substr(run, pos_ - run));
            if (at_end()) return set_error("unterminated string", text_.size() + 1);
            const unsigned char c = peek();
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c < 0x20) return set_error("control character in string", pos_);
            const size_t backslash = pos_;
            ++pos_;
            // backslash + 2 is the offset just past the escape letter, used the same way when that
            // letter is absent.
            if (at_end()) return set_error("invalid escape", backslash + 2);
            const unsigned char e = peek();
            ++pos_;
            switch (e) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u':
                if (!parse_unicode_escape(out)) return false;
                break;
            default: return set_error("invalid escape", backslash + 2);
            }
        }
    }
};

// An optional sign (only "+" when negative is false) and one or more digits, without overflow.
std::optional<uint64_t> read_magnitude(std::string_view s, bool& negative, bool allow_minus) {
    negative = false;
    if (!s.empty() && (s[0] == '+' || (allow_minus && s[0] == '-'))) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // A sign alone is no number.
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Requiring the whole text to be used refuses "12.5" and "1e3", which `as_u64` then tries as
    // doubles. A value over 64 bits fails through `ec`.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// For a decimal text that from_chars found out of range: whether it is so small
// (rather than so large) that it rounds to zero. The decimal exponent of the
// first significant digit tells, since out-of-range values lie beyond 1e±300.
bool underflows(std::string_view s) {
    if (!s.empty() && s[0] == '-') s.remove_prefix(1);
    const size_t e = s.find_first_of("eE");
    const std::string_view mantissa = s.substr(0, e);
    int64_t exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view digits = s.substr(e + 1);
        const bool minus = !digits.empty() && digits[0] == '-';
        if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
        for (char c : digits) {
            // The cap at 2^40 keeps a very long exponent from overflowing, and is still far larger
            // than any digit position in a number the parser accepts.
            exponent = std::min<int64_t>(exponent * 10 + (c - '0'), int64_t{1} << 40);
        }
        if (minus) exponent = -exponent;
    }
    // Without a point the mantissa counts as having one at its end.
    const size_t dot = std::min(mantissa.find('.'), mantissa.size());
    const size_t first = mantissa.find_first_of("123456789");
    // With no digit other than 0, the value is zero whatever the exponent.
    if (first == std::string_view::npos) return true;
    // The place of the first significant digit as a power of ten: 2 for "123" and -3 for "0.001".
    // So "12e400" gives 1 + 400 and is too large, while "0.001e-400" gives -403 and rounds to
    // zero.
    const int64_t position = first < dot ? static_cast<int64_t>(dot - first) - 1
                                         : -static_cast<int64_t>(first - dot);
    return position + exponent < 0;
}

}  // namespace

const JsonValue* JsonValue::get(std::string_view key) const {
    if (kind != JsonKind::Object) return nullptr;
    // The first member with the key wins. The pointer refers into `members` and is good only while
    // that vector is unchanged.
    for (const JsonMember& m : members) {
        if (m.key == key) return &m.value;
    }
    return nullptr;
}

std::optional<uint64_t> JsonValue::as_u64() const {
    if (kind != JsonKind::Number) return std::nullopt;
    bool negative = false;
    // Plain digits are read as an integer first, so values up to 2^64 - 1 come out exact; a double
    // holds only 53 bits.
    if (auto v = read_magnitude(text, negative, false)) return v;
    // A signed 64-bit reading adds "-0" and its like.
    if (auto v = read_magnitude(text, negative, true)) {
        if (negative && *v == 0) return 0;
        if (!negative && *v <= static_cast<uint64_t>(INT64_MAX)) return v;
    }
    std::string_view s = text;
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    double d = 0;
    const auto [end, ec] = text::float_from_chars(s.data(), s.data() + s.size(), d);
    // Forms such as "5.0" and "1e3" get this far. Anything left over after the number refuses the
    // whole text.
    if (end != s.data() + s.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Too large is never below the limit; too small rounds to zero, a whole number.
        if (!underflows(s)) return std::nullopt;
        d = 0.0;
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    // Written as negated comparisons so that NaN is refused too. Below 9e15, which is under 2^53,
    // a double holds whole numbers exactly; so "1e3" gives 1000, while "1.5", "-5" and "9e15" give
    // none.
    if (!(d >= 0.0) || !(d < 9e15) || std::trunc(d) != d) return std::nullopt;
    return static_cast<uint64_t>(d);
}

namespace json {

Result<JsonValue> parse(std::string_view text) {
    // Checked before any parsing; a text of exactly `kMaxInput` bytes is still accepted.
    if (text.size() > kMaxInput) return fail("input too large");
    return Reader(text).parse_document();
}

}  // namespace json
