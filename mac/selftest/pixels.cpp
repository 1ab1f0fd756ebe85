/*
 * Measures pictures and files with plain arithmetic and keeps no state between calls, so equal
 * input gives equal results. One group classifies pixels by channel ranges and counts them over
 * whole pictures, borders or pairs of grabs. Another draws repeatable patterns from integer
 * hashing instead of a random source. The rest reads numbers out of GIF bytes and size texts, with
 * 0 standing for input it cannot read.
 */
#include "mac/selftest/pixels.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

namespace selftest {
namespace {

// Pixels are laid out as 0xAARRGGBB. The three helpers drop the alpha byte, so the range tests
// ignore opacity.
uint32_t red(uint32_t p) { return (p >> 16) & 0xFF; }
uint32_t green(uint32_t p) { return (p >> 8) & 0xFF; }
uint32_t blue(uint32_t p) { return p & 0xFF; }

bool in(uint32_t v, uint32_t lo, uint32_t hi) { return v >= lo && v <= hi; }

// Skips data sub-blocks from `at`; the offset after the zero-length block, or
// none when the file ends first.
std::optional<size_t> skip_sub_blocks(std::span<const uint8_t> b, size_t at) {
    // With the bytes 3, a, b, c, 0 from offset 0, the first size moves on to 4, the zero is read
    // there, and 5 is returned. A size that reaches past the end just ends the loop.
    while (at < b.size()) {
        const size_t n = b[at];
        ++at;
        if (n == 0) return at;
        at += n;
    }
    return std::nullopt;
}

}  // namespace

// kMarkerColour is 19, 247, 169, and each channel may be off by 12, with green stopping at 255. A
// slight colour shift in a capture therefore still counts.
bool is_marker(uint32_t p) { return in(red(p), 7, 31) && in(green(p), 235, 255) && in(blue(p), 157, 181); }
bool is_accent(uint32_t p) { return red(p) >= 215 && in(green(p), 19, 99) && in(blue(p), 8, 88); }
// kDroppedColour is 224, 16, 96, with 8 allowed either way. That exact colour is not an accent,
// since its green is below 19 and its blue above 88.
bool is_dropped_colour(uint32_t p) { return in(red(p), 216, 232) && in(green(p), 8, 24) && in(blue(p), 88, 104); }
bool is_access_accent(uint32_t p) {
    const uint32_t rgb = p & 0xFFFFFF;
    return rgb == 0xC21F16 || rgb == 0xFF6B61;
}

uint64_t count_marker(const Image& picture) {
    return static_cast<uint64_t>(std::count_if(picture.pixels.begin(), picture.pixels.end(), is_marker));
}

Image test_page(uint32_t width, uint32_t height) {
    Image page = Image::create(width, height);
    if (width == 0 || height == 0) return page;
    // The extra column and row cover a partial last cell: a width of 100 gives 3 columns, and x 99
    // falls in column 2.
    const uint32_t cols = width / 40 + 1;
    const uint32_t rows = height / 40 + 1;
    std::vector<uint32_t> colours(size_t{cols} * rows);
    uint32_t b = 0x12345678;
    for (uint32_t& c : colours) {
        // The seed is fixed and the multiplication wraps at 32 bits, so a given size yields the
        // same page each time.
        b = b * 1664525u + 1013904223u;
        // The shift discards the low bits, which vary least in such a generator. The mask clears
        // green's top bit, so no cell can pass is_marker, which needs green of at least 235.
        c = ((b >> 8) & 0xFF7FFFu) | 0xFF000000u;
    }
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) page.pixels[size_t{y} * width + x] = colours[(y / 40) * cols + x / 40];
    return page;
}

uint64_t count_edge_accent(const Image& picture) {
    const uint32_t w = picture.width;
    const uint32_t h = picture.height;
    // Keeps h - 1 and w - 1 from wrapping below zero and the reads inside the buffer.
    if (w == 0 || h == 0 || picture.pixels.size() < size_t{w} * h) return 0;
    uint64_t n = 0;
    // Corners are counted by both loops: a 3 by 3 picture full of accent gives 12, not 8.
    for (uint32_t x = 0; x < w; ++x) n += is_accent(picture.get(x, 0)) + is_accent(picture.get(x, h - 1));
    for (uint32_t y = 0; y < h; ++y) n += is_accent(picture.get(0, y)) + is_accent(picture.get(w - 1, y));
    return n;
}

uint64_t count_new_accent(std::span<const Image> during, std::span<const Image> after) {
    uint64_t n = 0;
    // Pictures or pixels without a partner are skipped, so an empty picture from a failed grab
    // adds nothing. Pixels are paired by index, so both pictures of a pair need the same width.
    for (size_t i = 0; i < std::min(during.size(), after.size()); ++i) {
        const size_t count = std::min(during[i].pixels.size(), after[i].pixels.size());
        for (size_t j = 0; j < count; ++j) n += is_accent(during[i].pixels[j]) && !is_accent(after[i].pixels[j]);
    }
    return n;
}

void text_frame(Image& picture, uint32_t a) {
    for (uint32_t r = 0; r < picture.height; ++r) {
        const uint32_t t = (r / 14) * 19349663u;
        for (uint32_t c = 0; c < picture.width; ++c) {
            bool white;
            // Adding 2 per frame makes the pattern move: column 10 of frame 0 and column 8 of
            // frame 1 both give 10, the same spot of the same cell.
            const uint32_t s = c + 2 * a;
            // A text line is 14 rows, the last 4 of them blank, and a cell is 6 columns, the last
            // one blank.
            if (r % 14 >= 10) {
                white = true;
            } else if (s % 6 == 5) {
                white = true;
            } else {
                uint32_t h = t ^ (s / 6) * 73856093u;
                const uint32_t v = ((h >> 13) ^ h) * 1540483477u;
                // Depends only on the line and the cell, so about one cell in five is blank as a
                // whole, like a space between words.
                if ((v ^ (v >> 15)) % 5 == 0) {
                    white = true;
                } else {
                    // Mixes in the dot within the cell, so rows and columns change colour in steps
                    // of two: row 5, column 3 is dot 2 * 3 + 1 = 7.
                    h = h ^ ((r % 14) / 2 * 3 + (s % 6) / 2) * 83492791u;
                    h = h ^ (h >> 13);
                    h = h * 1540483477u;
                    white = ((h ^ (h >> 15)) & 1) == 0;
                }
            }
            picture.pixels[size_t{r} * picture.width + c] = white ? 0xFFFFFFFFu : 0xFF000000u;
        }
    }
}

double region_variance(const Image& picture, const Rect& rect) {
    const int64_t x0 = std::clamp<int64_t>(rect.x, 0, picture.width);
    const int64_t y0 = std::clamp<int64_t>(rect.y, 0, picture.height);
    // The far edges are clamped to no less than the near ones, so a negative size gives an empty
    // range. In a picture 100 wide, x 90 with width 30 covers 90 to 100.
    const int64_t x1 = std::clamp<int64_t>(int64_t{rect.x} + rect.w, x0, picture.width);
    const int64_t y1 = std::clamp<int64_t>(int64_t{rect.y} + rect.h, y0, picture.height);
    double sum = 0;
    double sum_sq = 0;
    uint64_t n = 0;
    for (int64_t y = y0; y < y1; ++y) {
        for (int64_t x = x0; x < x1; ++x) {
            const uint32_t p = picture.pixels[static_cast<size_t>(y) * picture.width + static_cast<size_t>(x)];
            const double f = (2.0 * red(p) + 5.0 * green(p) + blue(p)) / 8.0;
            sum += f;
            sum_sq += f * f;
            ++n;
        }
    }
    if (n == 0) return 0;
    const double mean = sum / static_cast<double>(n);
    // The mean of the squares minus the square of the mean. A half black, half white area gives
    // 32512.5 - 16256.25 = 16256.25, and an even one gives about 0.
    return sum_sq / static_cast<double>(n) - mean * mean;
}

uint32_t count_gif_frames(std::span<const uint8_t> b) {
    if (b.size() < 13 || std::string_view(reinterpret_cast<const char*>(b.data()), 6) != "GIF89a") return 0;
    size_t at = 13;
    // The signature and screen descriptor take 13 bytes. A colour table follows if the top bit is
    // set, with 3 bytes for each entry: low bits of 7 mean 3 << 8 = 768 bytes.
    if (b[10] & 0x80) at += 3u << ((b[10] & 7) + 1);
    uint32_t frames = 0;
    while (at < b.size()) {
        const uint8_t tag = b[at];
        if (tag == 0x21) {
            const auto next = skip_sub_blocks(b, at + 2);
            if (!next) return 0;
            at = *next;
        } else if (tag == 0x2C) {
            ++frames;
            if (at + 10 > b.size()) return 0;
            const uint8_t packed = b[at + 9];
            at += 10;
            if (packed & 0x80) at += 3u << ((packed & 7) + 1);
            // Steps over the one byte of LZW code size that stands before the image data.
            const auto next = skip_sub_blocks(b, at + 1);
            if (!next) return 0;
            at = *next;
        } else if (tag == 0x3B) {
            // Only the trailer byte yields the count, so a file cut off between blocks gives 0
            // however many frames came before.
            return frames;
        } else {
            return 0;
        }
    }
    return 0;
}

int64_t stitched_height(std::string_view text) {
    const size_t x = text.find('x');
    if (x == std::string_view::npos) return 0;
    std::string_view rest = text.substr(x + 1);
    rest = rest.substr(0, rest.find('x'));
    // std::from_chars does not accept a leading plus sign, so it is removed first.
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    // The whole part must be a number: "800x2400" and "800x2400x2" give 2400, while "800x2400 px"
    // gives 0, as does a value too large for 64 bits.
    if (ec != std::errc{} || end != rest.data() + rest.size() || rest.empty()) return 0;
    return value;
}

}  // namespace selftest
