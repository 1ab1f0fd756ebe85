/*
 * Writes bytes as lower-case hexadecimal and reads fixed-length text back; one template serves
 * both lengths, and a wrong length or character gives none, not a partial array.
 */
#include "core/base/hex.hpp"

namespace {

template <size_t N>
std::optional<std::array<uint8_t, N>> to_bytes(std::string_view text) {
    // Checked first, so that index 2 * i + 1 below stays inside the text.
    if (text.size() != 2 * N) return std::nullopt;
    std::array<uint8_t, N> out{};
    for (size_t i = 0; i < N; ++i) {
        const int hi = hex::digit(text[2 * i]);
        const int lo = hex::digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return out;
}

}  // namespace

namespace hex {

std::string lower(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(bytes.size() * 2, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        // 0xAF gives index 10, "a", then index 15, "f".
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    return out;
}

std::optional<std::array<uint8_t, 32>> to_bytes32(std::string_view text) { return to_bytes<32>(text); }
std::optional<std::array<uint8_t, 64>> to_bytes64(std::string_view text) { return to_bytes<64>(text); }

}  // namespace hex
