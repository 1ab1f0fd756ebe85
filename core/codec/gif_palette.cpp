/*
 * Turns a frame's pixel colours into at most 255 palette entries. A first pass gathers distinct
 * colours in a hash map and gives up at the 256th; that partial palette is dropped and a median
 * cut starts afresh. The cut counts pixels in RGB565 bins and lists the occupied ones, and a box
 * is a run of that list. Splitting a box reorders only its own run, so the bounds of the other
 * boxes stay valid.
 */
#include "core/codec/gif_palette.hpp"

#include <algorithm>
#include <array>
#include <memory>

namespace gif {

namespace {

constexpr size_t kMaxColors = 255;

// Tries to keep every colour; false when a 256th distinct colour turns up.
bool build_exact(std::span<const uint32_t> colors, GifPalette& out) {
    // Black is 0 too, so this flag, not the value of last, tells whether a colour came before.
    bool have_last = false;
    uint32_t last = 0;
    for (const uint32_t c : colors) {
        // Flat areas repeat one colour: only a change of colour needs a lookup.
        if (have_last && c == last) continue;
        have_last = true;
        last = c;
        if (out.map.find(c) >= 0) continue;
        if (out.colors.size() == kMaxColors) return false;
        out.map.insert(c, static_cast<uint8_t>(out.colors.size()));
        out.colors.push_back(c);
    }
    return true;
}

// A stable counting sort of bins by one channel value (0 to 252): bins with
// equal values keep their order.
void sort_by_channel(std::vector<uint16_t>::iterator first, std::vector<uint16_t>::iterator last, uint8_t channel,
                     std::vector<uint16_t>& scratch) {
    // Counts sit one place up, so the running sum leaves in start[v] the number of smaller values.
    // For 0, 8, 8 that gives start[0] = 0 and start[8] = 1, and the two 8s land at 1 and 2.
    std::array<uint32_t, 257> start{};
    for (auto it = first; it != last; ++it) ++start[rgb565_channel(*it, channel) + 1];
    for (size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
    scratch.resize(static_cast<size_t>(last - first));
    for (auto it = first; it != last; ++it) scratch[start[rgb565_channel(*it, channel)]++] = *it;
    std::copy(scratch.begin(), scratch.end(), first);
}

GifPalette build_reduced(std::span<const uint32_t> colors) {
    // The 2 MiB histogram stays with the thread and only the bins a call
    // touched are cleared again, so a recording does not zero it per frame.
    static thread_local std::unique_ptr<ColorBin[]> hist_storage = std::make_unique<ColorBin[]>(65536);
    ColorBin* const hist = hist_storage.get();
    std::vector<uint16_t> bins;
    for (const uint32_t c : colors) {
        const uint32_t v = GifPalette::rgb565(c);
        ColorBin& b = hist[v];
        if (b.count == 0) bins.push_back(static_cast<uint16_t>(v));
        b.count += 1;
        b.sum_red += (c >> 16) & 0xFF;
        b.sum_green += (c >> 8) & 0xFF;
        b.sum_blue += c & 0xFF;
    }
    // Sorting makes the palette depend on how often colours occur, not on the order in which they
    // are met.
    std::sort(bins.begin(), bins.end());
    // Must be declared after bins, so that it is destroyed first, while the list it walks still
    // exists. Splits only reorder that list, so the same bins get cleared.
    struct Clear {
        ColorBin* hist;
        const std::vector<uint16_t>& bins;
        ~Clear() {
            for (const uint16_t v : bins) hist[v] = ColorBin{};
        }
    } clear_on_exit{hist, bins};

    std::vector<uint16_t> scratch;
    std::vector<ColorBox> boxes;
    boxes.push_back(make_color_box(bins, 0, static_cast<uint32_t>(bins.size())));
    while (boxes.size() < kMaxColors) {
        // The widest box; among equal ranges the later one.
        size_t pick = boxes.size();
        for (size_t i = 0; i < boxes.size(); ++i)
            if (boxes[i].range != 0 && (pick == boxes.size() || boxes[i].range >= boxes[pick].range)) pick = i;
        // A range of 0 means a single bin, so nothing is left to split.
        if (pick == boxes.size()) break;
        const ColorBox box = boxes[pick];
        const auto first = bins.begin() + box.start;
        const auto last = bins.begin() + box.end;
        sort_by_channel(first, last, box.channel, scratch);
        uint64_t total = 0;
        for (auto it = first; it != last; ++it) total += hist[*it].count;
        uint64_t running = 0;
        uint32_t p = 0;
        for (auto it = first; it != last; ++it, ++p) {
            running += hist[*it].count;
            if (2 * running >= total) break;
        }
        // Splits after the bin where half the pixels are reached: counts 1, 6, 1 give p = 1 and
        // mid = start + 2. Counts 1, 1, 6 give p = 2, and the cap at end - 1 keeps the right part
        // from being empty.
        const uint32_t mid = std::min(box.start + p + 1, box.end - 1);
        boxes[pick] = make_color_box(bins, box.start, mid);
        boxes.push_back(make_color_box(bins, mid, box.end));
    }

    GifPalette out;
    out.table.assign(65536, 0);
    for (size_t i = 0; i < boxes.size(); ++i) {
        ColorBin sum;
        for (uint32_t j = boxes[i].start; j < boxes[i].end; ++j) {
            const ColorBin& b = hist[bins[j]];
            sum.count += b.count;
            sum.sum_red += b.sum_red;
            sum.sum_green += b.sum_green;
            sum.sum_blue += b.sum_blue;
            out.table[bins[j]] = static_cast<uint8_t>(i);
        }
        // The averages come from the full 8-bit sums, rounded down: one red of 10 and one of 13
        // give 11.
        const uint64_t n = sum.count == 0 ? 1 : sum.count;
        out.colors.push_back(static_cast<uint32_t>((sum.sum_red / n) << 16 | (sum.sum_green / n) << 8 | (sum.sum_blue / n)));
    }
    return out;
}

}  // namespace

// Equal spreads prefer red, then green. An empty run gets range 0, so it is never picked for a
// split.
ColorBox make_color_box(std::span<const uint16_t> bins, uint32_t start, uint32_t end) {
    ColorBox box{start, end, 0, 0};
    if (start >= end) return box;
    uint32_t lo[3] = {255, 255, 255};
    uint32_t hi[3] = {0, 0, 0};
    for (uint32_t i = start; i < end; ++i) {
        for (uint8_t ch = 0; ch < 3; ++ch) {
            const uint32_t v = rgb565_channel(bins[i], ch);
            lo[ch] = std::min(lo[ch], v);
            hi[ch] = std::max(hi[ch], v);
        }
    }
    const uint32_t red = hi[0] - lo[0], green = hi[1] - lo[1], blue = hi[2] - lo[2];
    if (blue > std::max(red, green)) {
        box.channel = 2;
        box.range = blue;
    } else if (green > red) {
        box.channel = 1;
        box.range = green;
    } else {
        box.channel = 0;
        box.range = red;
    }
    return box;
}

GifPalette build_palette(std::span<const uint32_t> colors) {
    GifPalette exact;
    if (build_exact(colors, exact)) return exact;
    return build_reduced(colors);
}

}  // namespace gif
