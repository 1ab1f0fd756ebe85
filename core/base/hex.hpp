// Keys, digests and signatures travel as hexadecimal text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace hex {

// The value of one digit 0-9, a-f, A-F; -1 for any other character.
constexpr int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two lower-case digits per byte, high nibble first.
std::string lower(std::span<const uint8_t> bytes);

// Exactly 64 (or 128) digits 0-9, a-f, A-F, high nibble first; nothing is skipped.
std::optional<std::array<uint8_t, 32>> to_bytes32(std::string_view text);
std::optional<std::array<uint8_t, 64>> to_bytes64(std::string_view text);

}  // namespace hex
