#include "core/codec/webp.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "core/codec/huffman.hpp"

namespace webp {

namespace {

constexpr uint32_t kTileBits = 5;
constexpr uint32_t kTile = 1u << kTileBits;
constexpr uint32_t kMaxLength = 4096;
constexpr uint32_t kMaxDistance = 1048455;
constexpr uint32_t kHashBits = 16;
constexpr uint64_t kNone = ~uint64_t{0};

// Per-channel arithmetic on ARGB words.
inline uint32_t sub_pixels(uint32_t a, uint32_t b) {
    const uint32_t ag = (0x00FF00FFu + (a & 0xFF00FF00u) - (b & 0xFF00FF00u)) & 0xFF00FF00u;
    const uint32_t rb = (0xFF00FF00u + (a & 0x00FF00FFu) - (b & 0x00FF00FFu)) & 0x00FF00FFu;
    return ag | rb;
}

inline uint32_t average2(uint32_t l, uint32_t t) { return (((l ^ t) >> 1) & 0x7F7F7F7Fu) + (l & t); }

inline uint32_t clamp_add_subtract_full(uint32_t l, uint32_t t, uint32_t tl) {
    uint32_t out = 0;
    for (int s = 0; s < 32; s += 8) {
        const int v = static_cast<int>((l >> s) & 0xFF) + static_cast<int>((t >> s) & 0xFF) -
                      static_cast<int>((tl >> s) & 0xFF);
        out |= static_cast<uint32_t>(std::clamp(v, 0, 255)) << s;
    }
    return out;
}

// |b| for a byte b read as signed.
constexpr std::array<uint8_t, 256> kSignedMagnitude = [] {
    std::array<uint8_t, 256> t{};
    for (int b = 0; b < 256; ++b) t[b] = static_cast<uint8_t>(b < 128 ? b : 256 - b);
    return t;
}();

// The sum over the four channels of |residual| read as a signed byte.
inline uint32_t residual_cost(uint32_t px, uint32_t pred) {
    const uint32_t r = sub_pixels(px, pred);
    return kSignedMagnitude[r & 0xFF] + kSignedMagnitude[(r >> 8) & 0xFF] + kSignedMagnitude[(r >> 16) & 0xFF] +
           kSignedMagnitude[r >> 24];
}

// The prediction of an inner pixel (not in the first row or column).
inline uint32_t predict_inner(uint32_t l, uint32_t t, uint32_t tl, uint32_t mode) {
    switch (mode) {
        case 1: return l;
        case 2: return t;
        case 7: return average2(l, t);
        default: return clamp_add_subtract_full(l, t, tl);
    }
}

// Four pixels side by side, one byte per lane, for the mode choice and the
// residuals; the sums are the same integers as one pixel at a time.
typedef uint8_t U8x16 __attribute__((vector_size(16)));
typedef int8_t I8x16 __attribute__((vector_size(16)));
typedef int16_t I16x16 __attribute__((vector_size(32)));
typedef uint16_t U16x16 __attribute__((vector_size(32)));

inline U8x16 load4(const uint32_t* p) {
    U8x16 v;
    std::memcpy(&v, p, 16);
    return v;
}

inline U8x16 average2_x4(U8x16 l, U8x16 t) { return ((l ^ t) >> 1) + (l & t); }

inline U8x16 clamp_add_subtract_full_x4(U8x16 l, U8x16 t, U8x16 tl) {
    I16x16 v = __builtin_convertvector(l, I16x16) + __builtin_convertvector(t, I16x16) -
               __builtin_convertvector(tl, I16x16);
    const I16x16 zero = {};
    const I16x16 top = zero + 255;
    v = v < zero ? zero : v;
    v = v > top ? top : v;
    return __builtin_convertvector(v, U8x16);
}

inline U8x16 predict_inner_x4(U8x16 l, U8x16 t, U8x16 tl, uint32_t mode) {
    switch (mode) {
        case 1: return l;
        case 2: return t;
        case 7: return average2_x4(l, t);
        default: return clamp_add_subtract_full_x4(l, t, tl);
    }
}

// |residual| per byte, read as signed (0 to 128).
inline U8x16 magnitude_x4(U8x16 px, U8x16 pred) {
    const U8x16 r = px - pred;
    // All ones where the byte is negative; (r ^ m) - m negates those lanes,
    // in unsigned lanes so that -128 becomes 128 without overflow.
    const U8x16 m = reinterpret_cast<U8x16>(reinterpret_cast<I8x16>(r) >> 7);
    return (r ^ m) - m;
}

inline uint32_t hash3(const uint32_t* p) {
    return ((p[0] * 0x9E3779B1u) ^ (p[1] * 0x85EBCA6Bu) ^ (p[2] * 0xC2B2AE35u)) >> (32 - kHashBits);
}

// VP8L prefix coding of a length or distance code v >= 1.
struct Prefix {
    uint32_t code;
    uint32_t extra_bits;
    uint32_t extra_value;
};

inline Prefix prefix_of(uint32_t v) {
    const uint32_t m = v - 1;
    if (m < 4) return {m, 0, 0};
    const uint32_t h = 31 - static_cast<uint32_t>(std::countl_zero(m));
    return {2 * h + ((m >> (h - 1)) & 1), h - 1, m & ((1u << (h - 1)) - 1)};
}

struct Token {
    uint32_t value;     // the pixel, or the length
    uint32_t distance;  // 0 for a literal
};

// Writes one histogram's code and returns it for coding the symbols.
CodeTable write_histogram_code(VP8LWriter& w, const std::vector<uint32_t>& counts) {
    std::vector<uint32_t> used;
    for (uint32_t s = 0; s < counts.size(); ++s)
        if (counts[s] != 0) used.push_back(s);
    if (used.empty()) used.push_back(0);
    CodeTable table;
    table.lengths.assign(counts.size(), 0);
    if (used.size() <= 2 && used.back() < 256) {
        w.put(1, 1);
        w.put(static_cast<uint32_t>(used.size() - 1), 1);
        const uint32_t first = used[0];
        w.put(first >= 2 ? 1 : 0, 1);
        w.put(first, first >= 2 ? 8 : 1);
        if (used.size() == 2) {
            w.put(used[1], 8);
            table.lengths[used[0]] = 1;
            table.lengths[used[1]] = 1;
        }
        table.codes = codec::deflate::assign_canonical_codes(table.lengths);
        return table;
    }

    table.lengths = codec::deflate::limited_code_lengths(counts, 15);
    // Run-length items: symbol in the low byte, extra value above.
    std::vector<uint16_t> items;
    const size_t n = table.lengths.size();
    for (size_t i = 0; i < n;) {
        const uint8_t v = table.lengths[i];
        if (v != 0) {
            items.push_back(v);
            ++i;
            continue;
        }
        size_t run = 0;
        while (i + run < n && table.lengths[i + run] == 0) ++run;
        if (run > 10) {
            const size_t k = std::min<size_t>(run, 138);
            items.push_back(static_cast<uint16_t>(18 | ((k - 11) << 8)));
            i += k;
        } else if (run >= 3) {
            items.push_back(static_cast<uint16_t>(17 | ((run - 3) << 8)));
            i += run;
        } else {
            items.push_back(0);
            ++i;
        }
    }
    std::array<uint32_t, 19> cl_counts{};
    for (const uint16_t it : items) ++cl_counts[it & 0xFF];
    if (std::count_if(cl_counts.begin(), cl_counts.end(), [](uint32_t c) { return c != 0; }) < 2) {
        if (cl_counts[0] == 0)
            cl_counts[0] = 1;
        else
            cl_counts[1] = 1;
    }
    const std::vector<uint8_t> cl_len = codec::deflate::limited_code_lengths(cl_counts, 7);
    const std::vector<uint16_t> cl_code = codec::deflate::assign_canonical_codes(cl_len);
    static constexpr uint8_t kOrder[19] = {17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    uint32_t k = 19;
    while (k > 4 && cl_len[kOrder[k - 1]] == 0) --k;
    w.put(0, 1);
    w.put(k - 4, 4);
    for (uint32_t i = 0; i < k; ++i) w.put(cl_len[kOrder[i]], 3);
    w.put(0, 1);
    for (const uint16_t it : items) {
        const uint32_t s = it & 0xFF;
        w.put(cl_code[s], cl_len[s]);
        if (s == 17) w.put(it >> 8, 3);
        if (s == 18) w.put(it >> 8, 7);
    }
    table.codes = codec::deflate::assign_canonical_codes(table.lengths);
    return table;
}

}  // namespace

uint32_t predict(const uint32_t* pixels, size_t /*count*/, uint32_t width, size_t index, uint32_t mode) {
    if (index == 0) return 0xFF000000u;
    if (index < width) return pixels[index - 1];
    if (index % width == 0) return pixels[index - width];
    return predict_inner(pixels[index - 1], pixels[index - width], pixels[index - width - 1], mode);
}

void write_code(const CodeTable& table, VP8LWriter& writer, uint32_t symbol) {
    writer.put(table.codes[symbol], table.lengths[symbol]);
}

void encode_pixels(VP8LWriter& writer, const uint32_t* p, size_t n, uint32_t width, bool main_image) {
    writer.put(0, 1);  // no colour cache
    if (main_image) writer.put(0, 1);  // no meta prefix codes

    std::vector<uint64_t> head(size_t{1} << kHashBits, kNone);
    std::vector<Token> tokens;
    tokens.reserve(n / 2 + 16);
    std::vector<uint32_t> green(280, 0), red(256, 0), blue(256, 0), alpha(256, 0), dist(40, 0);
    size_t b = 0;
    while (b < n) {
        if (b + 3 > n) {
            tokens.push_back({p[b], 0});
            ++b;
            continue;
        }
        const uint32_t h = hash3(p + b);
        const size_t max_len = std::min<size_t>(n - b, kMaxLength);
        size_t best_len = 0;
        size_t best_dist = 0;
        const auto try_distance = [&](size_t d) {
            const uint32_t* a = p + b;
            const uint32_t* s = a - d;
            size_t len = 0;
            while (len < max_len && a[len] == s[len]) ++len;
            if (len > best_len) {
                best_len = len;
                best_dist = d;
            }
        };
        if (b > 0) try_distance(1);
        if (width > 0 && width <= b && width <= kMaxDistance) try_distance(width);
        const uint64_t cand = head[h];
        if (cand != kNone && cand < b && b - cand <= kMaxDistance) try_distance(b - cand);
        head[h] = b;
        if (best_len >= 3) {
            tokens.push_back({static_cast<uint32_t>(best_len), static_cast<uint32_t>(best_dist)});
            const size_t stop = std::min(n - 2, b + best_len);
            for (size_t q = b + 1; q < stop; ++q) head[hash3(p + q)] = q;
            b += best_len;
        } else {
            tokens.push_back({p[b], 0});
            ++b;
        }
    }

    for (const Token& t : tokens) {
        if (t.distance == 0) {
            ++green[(t.value >> 8) & 0xFF];
            ++red[(t.value >> 16) & 0xFF];
            ++blue[t.value & 0xFF];
            ++alpha[t.value >> 24];
        } else {
            ++green[256 + prefix_of(t.value).code];
            ++dist[prefix_of(t.distance + 120).code];
        }
    }
    const CodeTable g = write_histogram_code(writer, green);
    const CodeTable r = write_histogram_code(writer, red);
    const CodeTable bl = write_histogram_code(writer, blue);
    const CodeTable a = write_histogram_code(writer, alpha);
    const CodeTable d = write_histogram_code(writer, dist);
    for (const Token& t : tokens) {
        if (t.distance == 0) {
            write_code(g, writer, (t.value >> 8) & 0xFF);
            write_code(r, writer, (t.value >> 16) & 0xFF);
            write_code(bl, writer, t.value & 0xFF);
            write_code(a, writer, t.value >> 24);
        } else {
            const Prefix lp = prefix_of(t.value);
            write_code(g, writer, 256 + lp.code);
            writer.put(lp.extra_value, lp.extra_bits);
            const Prefix dp = prefix_of(t.distance + 120);
            write_code(d, writer, dp.code);
            writer.put(dp.extra_value, dp.extra_bits);
        }
    }
}

Result<std::vector<uint8_t>> encode(const Image& image) {
    const uint32_t w = image.width;
    const uint32_t h = image.height;
    if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide) return fail("Too big for WebP");
    const size_t n = size_t{w} * h;
    const bool alpha_used = std::any_of(image.pixels.begin(), image.pixels.end(), [](uint32_t c) { return (c >> 24) != 0xFF; });

    std::vector<uint32_t> sg(n);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t c = image.pixels[i];
        const uint32_t g = (c >> 8) & 0xFF;
        sg[i] = sub_pixels(c, (g << 16) | g);
    }

    // One predictor mode per 32x32 tile: the least total residual, ties to
    // the earlier mode.
    const uint32_t tw = (w + kTile - 1) / kTile;
    const uint32_t th = (h + kTile - 1) / kTile;
    std::vector<uint32_t> modes(size_t{tw} * th);
    for (uint32_t ty = 0; ty < th; ++ty) {
        for (uint32_t tx = 0; tx < tw; ++tx) {
            // Pixels of the first row and column predict the same in every
            // mode: they add equally to all four costs and are left out.
            // Lanes sum at most 32 rows of 8 groups of 128: they fit 16 bits.
            uint32_t cost[4] = {};
            U16x16 acc[4] = {};
            const uint32_t x1 = std::min(w, (tx + 1) * kTile);
            const uint32_t y1 = std::min(h, (ty + 1) * kTile);
            for (uint32_t y = std::max(ty * kTile, 1u); y < y1; ++y) {
                const uint32_t* row = sg.data() + size_t{y} * w;
                const uint32_t* up = row - w;
                uint32_t x = std::max(tx * kTile, 1u);
                for (; x + 4 <= x1; x += 4) {
                    const U8x16 px = load4(row + x), l = load4(row + x - 1), t = load4(up + x), tl = load4(up + x - 1);
                    acc[0] += __builtin_convertvector(magnitude_x4(px, l), U16x16);
                    acc[1] += __builtin_convertvector(magnitude_x4(px, t), U16x16);
                    acc[2] += __builtin_convertvector(magnitude_x4(px, average2_x4(l, t)), U16x16);
                    acc[3] += __builtin_convertvector(magnitude_x4(px, clamp_add_subtract_full_x4(l, t, tl)), U16x16);
                }
                for (; x < x1; ++x) {
                    const uint32_t px = row[x], l = row[x - 1], t = up[x], tl = up[x - 1];
                    cost[0] += residual_cost(px, l);
                    cost[1] += residual_cost(px, t);
                    cost[2] += residual_cost(px, average2(l, t));
                    cost[3] += residual_cost(px, clamp_add_subtract_full(l, t, tl));
                }
            }
            for (int m = 0; m < 4; ++m)
                for (int i = 0; i < 16; ++i) cost[m] += acc[m][i];
            uint32_t mode = 1;
            if (cost[3] < std::min({cost[0], cost[1], cost[2]}))
                mode = 12;
            else if (cost[2] < std::min(cost[0], cost[1]))
                mode = 7;
            else if (cost[1] < cost[0])
                mode = 2;
            modes[size_t{ty} * tw + tx] = mode;
        }
    }
    std::vector<uint32_t> sub_image(modes.size());
    for (size_t i = 0; i < modes.size(); ++i) sub_image[i] = 0xFF000000u | (modes[i] << 8);

    std::vector<uint32_t> residual(n);
    for (uint32_t y = 0; y < h; ++y) {
        const uint32_t* row_modes = modes.data() + size_t{y >> kTileBits} * tw;
        const uint32_t* row = sg.data() + size_t{y} * w;
        uint32_t* out = residual.data() + size_t{y} * w;
        if (y == 0) {
            for (uint32_t x = 0; x < w; ++x) out[x] = sub_pixels(row[x], predict(sg.data(), n, w, x, 1));
            continue;
        }
        const uint32_t* up = row - w;
        out[0] = sub_pixels(row[0], up[0]);
        for (uint32_t x = 1; x < w;) {
            const uint32_t mode = row_modes[x >> kTileBits];
            const uint32_t end = std::min(w, ((x >> kTileBits) + 1) << kTileBits);
            for (; x + 4 <= end; x += 4) {
                const U8x16 r = load4(row + x) - predict_inner_x4(load4(row + x - 1), load4(up + x), load4(up + x - 1), mode);
                std::memcpy(out + x, &r, 16);
            }
            for (; x < end; ++x) out[x] = sub_pixels(row[x], predict_inner(row[x - 1], up[x], up[x - 1], mode));
        }
    }
    std::vector<uint32_t>().swap(sg);

    VP8LWriter bw;
    bw.bytes.reserve(n + 64);
    bw.put(0x2F, 8);
    bw.put(w - 1, 14);
    bw.put(h - 1, 14);
    bw.put(alpha_used ? 1 : 0, 1);
    bw.put(0, 3);
    bw.put(1, 1);
    bw.put(2, 2);  // subtract green
    bw.put(1, 1);
    bw.put(0, 2);  // predictor
    bw.put(kTileBits - 2, 3);
    encode_pixels(bw, sub_image.data(), sub_image.size(), tw, false);
    bw.put(0, 1);
    encode_pixels(bw, residual.data(), n, w, true);
    bw.flush();

    const size_t len = bw.bytes.size();
    const size_t padded = len + (len & 1);
    std::vector<uint8_t> out;
    out.reserve(padded + 20);
    const auto put32 = [&out](uint32_t v) {
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
    };
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    put32(static_cast<uint32_t>(padded + 12));
    out.insert(out.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'});
    put32(static_cast<uint32_t>(len));
    out.insert(out.end(), bw.bytes.begin(), bw.bytes.end());
    if (len & 1) out.push_back(0);
    return out;
}

}  // namespace webp
