/*
 * Walks, checks and edits UTF-8 text. decode_at is the base: validation, trimming and splitting
 * step through a string by the length it returns, which is at least 1 even for a bad byte, so
 * their loops always move on. A bad byte is never white space, so trimming and splitting keep it
 * as part of the text. The lowering and backslash helpers work on single bytes instead, which
 * cannot split a character because bytes of a multi-byte sequence are all 0x80 or above.
 */
#include "core/base/text.hpp"

#include <cstring>

namespace text {

CodePoint decode_at(std::string_view s, size_t pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) return {b0, 1, true};
    size_t need = 0;
    char32_t value = 0;
    char32_t min = 0;
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, and leads above 0xF4 only values
    // past U+10FFFF, so both fall through to the invalid case.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1, value = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2, value = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3, value = b0 & 0x07, min = 0x10000;
    } else {
        return {b0, 1, false};
    }
    // The last continuation byte sits at pos + need, so a sequence cut off by the end of the text
    // is refused before it is read.
    if (pos + need >= s.size()) return {b0, 1, false};
    for (size_t i = 1; i <= need; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) return {b0, 1, false};
        value = (value << 6) | (b & 0x3F);
    }
    // E0 80 80 decodes to 0, below its minimum of 0x800, and ED A0 80 to the surrogate 0xD800;
    // both are refused.
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {b0, 1, false};
    return {value, need + 1, true};
}

bool is_valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        // Runs of ASCII, the bulk of most texts, eight bytes at a time.
        while (i + 8 <= s.size()) {
            uint64_t eight;
            // Copied rather than read through a cast pointer, as the position may not be aligned
            // for a uint64_t.
            std::memcpy(&eight, s.data() + i, 8);
            // A set top bit marks a non-ASCII byte, and the test holds in either byte order.
            if (eight & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i == s.size()) break;
        const CodePoint cp = decode_at(s, i);
        if (!cp.valid) return false;
        i += cp.length;
    }
    return true;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // U+20AC gives E2, 82, AC: its top 4 bits, then 6 and 6.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim(std::string_view s) {
    size_t begin = 0;
    while (begin < s.size()) {
        const CodePoint cp = decode_at(s, begin);
        if (!cp.valid || !is_white_space(cp.value)) break;
        begin += cp.length;
    }
    size_t end = begin;  // end of the last non-space code point
    // White space inside the text is passed over, as `end` moves again at the next other
    // character; text that is all white space leaves it at `begin`, giving an empty view.
    for (size_t i = begin; i < s.size();) {
        const CodePoint cp = decode_at(s, i);
        i += cp.length;
        if (!cp.valid || !is_white_space(cp.value)) end = i;
    }
    return s.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view s) {
    std::vector<std::string_view> words;
    // npos means that no word is open; otherwise this is the byte where the open word began.
    size_t start = std::string_view::npos;
    for (size_t i = 0; i < s.size();) {
        const CodePoint cp = decode_at(s, i);
        const bool space = cp.valid && is_white_space(cp.value);
        if (space && start != std::string_view::npos) {
            words.push_back(s.substr(start, i - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = i;
        }
        i += cp.length;
    }
    // The last word has no white space after it to close it.
    if (start != std::string_view::npos) words.push_back(s.substr(start));
    return words;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // Comparing the sizes first saves both lowered copies when they differ.
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

void append_backslash_escaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
}

std::string backslash_unescaped(std::string_view text) {
    if (text.find('\\') == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) break;
        const char e = text[i];
        // The pair is consumed together, so two backslashes and an "n" give one backslash and an
        // "n", not a line feed.
        out += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
    }
    return out;
}

}  // namespace text
