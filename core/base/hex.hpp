// Keys, digests and signatures travel as hexadecimal text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace hex {

// Exactly 64 (or 128) digits 0-9, a-f, A-F, high nibble first; nothing is skipped.
std::optional<std::array<uint8_t, 32>> to_bytes32(std::string_view text);
std::optional<std::array<uint8_t, 64>> to_bytes64(std::string_view text);

}  // namespace hex
