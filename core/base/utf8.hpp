// Valid UTF-8 from any bytes: every maximal ill-formed subsequence becomes one
// U+FFFD, everything well-formed is kept byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace utf8 {

inline std::string to_valid(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<uint8_t>(bytes[i]);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        int need = 0;
        uint8_t low = 0x80;
        uint8_t high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
        } else if (lead == 0xE0) {
            need = 2, low = 0xA0;
        } else if (lead == 0xED) {
            need = 2, high = 0x9F;  // no surrogates
        } else if (lead >= 0xE1 && lead <= 0xEF) {
            need = 2;
        } else if (lead == 0xF0) {
            need = 3, low = 0x90;
        } else if (lead >= 0xF1 && lead <= 0xF3) {
            need = 3;
        } else if (lead == 0xF4) {
            need = 3, high = 0x8F;  // nothing above U+10FFFF
        } else {
            out.append(kReplacement);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool complete = true;
        for (int k = 0; k < need; ++k, ++j) {
            if (j >= bytes.size()) {
                complete = false;
                break;
            }
            const auto next = static_cast<uint8_t>(bytes[j]);
            if (next < low || next > high) {
                complete = false;
                break;
            }
            low = 0x80;
            high = 0xBF;
        }
        if (complete) {
            out.append(bytes.substr(i, j - i));
        } else {
            out.append(kReplacement);
        }
        i = j;
    }
    return out;
}

// Whether a byte continues a sequence that an earlier byte began.
inline bool is_continuation(char c) { return (static_cast<uint8_t>(c) & 0xC0) == 0x80; }

// The number of characters (scalar values) of valid UTF-8 text.
inline std::size_t scalar_count(std::string_view valid) {
    std::size_t n = 0;
    for (const char c : valid) n += is_continuation(c) ? 0 : 1;
    return n;
}

// The number of UTF-16 code units of valid UTF-8 text.
inline std::size_t utf16_length(std::string_view valid) {
    std::size_t units = 0;
    for (const char c : valid) {
        const auto b = static_cast<uint8_t>(c);
        if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;
    }
    return units;
}

}  // namespace utf8
