// Colour tables for GIF frames: the exact colours when a frame has few of them,
// otherwise a median-cut reduction over an RGB565 histogram.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace gif {

// Colour (0x00RRGGBB) -> palette index for at most 255 colours: open addressing
// over a fixed table, far below half full, so a lookup is one or two probes.
class ColorIndexMap {
public:
    ColorIndexMap() { keys_.fill(kEmpty); }

    // The index of c, or -1 when c is not held.
    int find(uint32_t c) const {
        for (uint32_t s = slot_of(c);; s = (s + 1) & (kSlots - 1)) {
            if (keys_[s] == c) return values_[s];
            if (keys_[s] == kEmpty) return -1;
        }
    }
    // Adds c, which must not be held yet.
    void insert(uint32_t c, uint8_t index) {
        uint32_t s = slot_of(c);
        while (keys_[s] != kEmpty) s = (s + 1) & (kSlots - 1);
        keys_[s] = c;
        values_[s] = index;
        ++size_;
    }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

private:
    static constexpr uint32_t kSlots = 1024;
    // Colours carry no alpha bits, so this key never occurs.
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
    static uint32_t slot_of(uint32_t c) { return (c * 0x9E3779B1u) >> 22; }

    std::array<uint32_t, kSlots> keys_;
    std::array<uint8_t, kSlots> values_{};
    size_t size_ = 0;
};

struct GifPalette {
    std::vector<uint32_t> colors;  // 0x00RRGGBB, at most 255, in palette order
    std::vector<uint8_t> table;    // reduced mode: 65536 entries by RGB565; empty in exact mode
    ColorIndexMap map;             // exact mode: colour -> index; empty in reduced mode

    bool exact() const { return table.empty(); }
    // The entry of a colour that was among the colours the palette was built from.
    uint8_t index_of(uint32_t c) const {
        if (exact()) return static_cast<uint8_t>(map.find(c & 0xFFFFFFu));
        return table[rgb565(c)];
    }
    static uint32_t rgb565(uint32_t c) {
        return ((c >> 19) & 0x1F) << 11 | ((c >> 10) & 0x3F) << 5 | ((c >> 3) & 0x1F);
    }
};

// One histogram bin of the reduction.
struct ColorBin {
    uint64_t count = 0;
    uint64_t sum_red = 0;
    uint64_t sum_green = 0;
    uint64_t sum_blue = 0;
};

// A run [start, end) of the list of occupied bins (RGB565 values).
struct ColorBox {
    uint32_t start = 0;
    uint32_t end = 0;
    uint8_t channel = 0;  // 0 red, 1 green, 2 blue: the widest spread
    uint32_t range = 0;   // the spread of that channel
};

// The channel values that the reduction measures for an RGB565 value.
inline uint32_t rgb565_channel(uint32_t v, uint8_t channel) {
    switch (channel) {
        case 0: return (v >> 8) & 0xF8;
        case 1: return (v >> 3) & 0xFC;
        default: return (v << 3) & 0xF8;
    }
}

// At most 255 colours for the given pixel colours (0x00RRGGBB, repeats
// included, in the order the pixels are met). The entry after the last colour
// stays free for the transparent index.
GifPalette build_palette(std::span<const uint32_t> colors);

// Measures the run [start, end) of the occupied-bin list.
ColorBox make_color_box(std::span<const uint16_t> bins, uint32_t start, uint32_t end);

}  // namespace gif
