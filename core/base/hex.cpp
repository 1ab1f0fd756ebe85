#include "core/base/hex.hpp"

namespace {

int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

template <size_t N>
std::optional<std::array<uint8_t, N>> to_bytes(std::string_view text) {
    if (text.size() != 2 * N) return std::nullopt;
    std::array<uint8_t, N> out{};
    for (size_t i = 0; i < N; ++i) {
        const int hi = nibble(text[2 * i]);
        const int lo = nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return out;
}

}  // namespace

namespace hex {

std::optional<std::array<uint8_t, 32>> to_bytes32(std::string_view text) { return to_bytes<32>(text); }
std::optional<std::array<uint8_t, 64>> to_bytes64(std::string_view text) { return to_bytes<64>(text); }

}  // namespace hex
