// The length and distance alphabets of deflate data, shared by the compressor
// and the inflater.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace codec::deflate {

inline constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,
                                                         15, 17, 19, 23, 27, 31, 35, 43, 51,  59,
                                                         67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                         2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr std::array<uint16_t, 30> kDistBase = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,
                                                       33,   49,   65,   97,   129,  193,   257,   385,   513,   769,
                                                       1025, 1537, 2049, 3073, 4097, 6145,  8193,  12289, 16385, 24577};
inline constexpr std::array<uint8_t, 30> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                       6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The order in which the code-length code's lengths are sent.
inline constexpr std::array<uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                             11, 4,  12, 3, 13, 2, 14, 1, 15};

// The fixed literal/length code lengths (288 symbols) of a fixed-Huffman block.
inline constexpr std::array<uint8_t, 288> kFixedLitLengths = [] {
    std::array<uint8_t, 288> l{};
    for (int i = 0; i < 288; ++i) l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    return l;
}();

// Index into kLengthBase of a match length 3..258.
inline constexpr std::array<uint8_t, 259> kLengthIndex = [] {
    std::array<uint8_t, 259> t{};
    for (int i = 0; i < 29; ++i) {
        const int end = i == 28 ? 259 : (i == 27 ? 258 : kLengthBase[i + 1]);
        for (int len = kLengthBase[i]; len < end; ++len) t[len] = static_cast<uint8_t>(i);
    }
    return t;
}();

// The distance code (0..29) of a distance 1..32768.
constexpr uint32_t distance_code(uint32_t d) {
    if (d <= 4) return d - 1;
    const uint32_t m = d - 1;
    const uint32_t k = 31 - static_cast<uint32_t>(std::countl_zero(m));
    return 2 * k + ((m >> (k - 1)) & 1);
}

}  // namespace codec::deflate
