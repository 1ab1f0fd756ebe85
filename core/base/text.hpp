// Small text helpers over UTF-8 strings: code-point walking, Unicode white
// space, trimming and the strict number readers that the settings files use.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace text {

// One decoded code point and the number of bytes it took. Bytes that are not
// well-formed UTF-8 decode one at a time as `valid` false.
struct CodePoint {
    char32_t value = 0;
    size_t length = 1;
    bool valid = false;
};

// Decodes the code point that starts at byte `pos` (pos < s.size()).
CodePoint decode_at(std::string_view s, size_t pos);

// Whether the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool is_valid_utf8(std::string_view s);

// Appends the UTF-8 encoding of a code point. Surrogates and values past
// U+10FFFF are not refused: they get the byte pattern of their length (three
// bytes, four bytes), which is not well-formed UTF-8; callers hand only
// scalar values.
void append_utf8(std::string& out, char32_t c);

// Backslash, carriage return, line feed and tab as "\\", "\r", "\n", "\t": the
// escaping of one field of the line-based files (the library's index, an
// edited picture's marks).
void append_backslash_escaped(std::string& out, std::string_view text);
// The reverse; a backslash before any other character stands for that
// character and a backslash at the very end is dropped.
std::string backslash_unescaped(std::string_view text);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// The text without Unicode white space at either end.
std::string_view trim(std::string_view s);

// The pieces between runs of Unicode white space, empty pieces dropped.
std::vector<std::string_view> split_white_space(std::string_view s);

// Whether every byte is below 0x80.
inline bool is_ascii(std::string_view s) {
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// ASCII A-Z lowered, every other byte unchanged.
std::string ascii_lower(std::string_view s);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// Reads an unsigned number: an optional "+", then at least one digit of the
// base and nothing else; fails on overflow of T.
template <std::unsigned_integral T>
std::optional<T> parse_unsigned(std::string_view s, int base = 10) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
    T value{};
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// Reads a signed number: an optional "+" or "-", then at least one decimal
// digit and nothing else; fails on overflow of T.
template <std::signed_integral T>
std::optional<T> parse_signed(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
    // Read the magnitude unsigned so that the lowest value of T still fits.
    using U = std::make_unsigned_t<T>;
    const auto magnitude = parse_unsigned<U>(s);
    if (!magnitude) return std::nullopt;
    const U limit = negative ? U(U(std::numeric_limits<T>::max()) + 1) : U(std::numeric_limits<T>::max());
    if (*magnitude > limit) return std::nullopt;
    return negative ? T(U(0) - *magnitude) : T(*magnitude);
}

}  // namespace text
