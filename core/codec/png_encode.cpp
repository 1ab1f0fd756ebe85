/*
 * Turns a picture of 32-bit ARGB words into a complete PNG file in memory. Each row is unpacked to
 * bytes and filtered against the raw row above it, and all filtered rows are then compressed as
 * one zlib stream and split over IDAT chunks. Rows must go top to bottom, because two buffers swap
 * roles so that the row just done serves as the reference for the next.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/codec/deflate.hpp"
#include "core/codec/png.hpp"

namespace png {

namespace {

constexpr size_t kIdatMax = 1048576;

// |x - predictor| with the difference read as a signed byte: 0 to 128.
inline uint32_t cost(uint8_t x, uint8_t pred) {
    // The difference wraps to a byte first, so x = 2 against 250 gives 8, not 248. Widening to int
    // before abs lets -128 become 128.
    return static_cast<uint32_t>(std::abs(static_cast<int>(static_cast<int8_t>(static_cast<uint8_t>(x - pred)))));
}

// 0x80112233 becomes the bytes 11 22 33 80 with alpha, or 11 22 33 without; row must have room for
// 4 or 3 bytes per pixel.
void fill_row(const uint32_t* px, uint32_t width, bool alpha, uint8_t* row) {
    if (alpha) {
        for (uint32_t i = 0; i < width; ++i) {
            const uint32_t c = px[i];
            row[0] = static_cast<uint8_t>(c >> 16);
            row[1] = static_cast<uint8_t>(c >> 8);
            row[2] = static_cast<uint8_t>(c);
            row[3] = static_cast<uint8_t>(c >> 24);
            row += 4;
        }
    } else {
        for (uint32_t i = 0; i < width; ++i) {
            const uint32_t c = px[i];
            row[0] = static_cast<uint8_t>(c >> 16);
            row[1] = static_cast<uint8_t>(c >> 8);
            row[2] = static_cast<uint8_t>(c);
            row += 3;
        }
    }
}

// Picks the filter whose output has the least sum of signed-byte magnitudes
// (ties to the lower type) and writes the filtered row after its type byte.
template <size_t Bpp>
void filter_row(const uint8_t* cur, const uint8_t* prev, size_t n, uint8_t* out) {
    uint32_t c_none = 0, c_sub = 0, c_up = 0, c_avg = 0, c_paeth = 0;
    // The first pixel has no left neighbour, so left and upper left count as 0 here.
    for (size_t i = 0; i < Bpp && i < n; ++i) {
        const uint8_t x = cur[i], b = prev[i];
        c_none += cost(x, 0);
        c_sub += cost(x, 0);
        c_up += cost(x, b);
        c_avg += cost(x, static_cast<uint8_t>(b >> 1));
        c_paeth += cost(x, paeth(0, b, 0));
    }
    for (size_t i = Bpp; i < n; ++i) {
        const uint8_t x = cur[i], a = cur[i - Bpp], b = prev[i];
        c_none += cost(x, 0);
        c_sub += cost(x, a);
        c_up += cost(x, b);
        // The sum is taken as int, so 255 + 255 halves to 255 instead of wrapping.
        c_avg += cost(x, static_cast<uint8_t>((a + b) >> 1));
    }
    for (size_t i = Bpp; i < n; ++i) c_paeth += cost(cur[i], paeth(cur[i - Bpp], prev[i], prev[i - Bpp]));

    uint8_t best = 0;
    uint32_t least = c_none;
    const uint32_t costs[5] = {c_none, c_sub, c_up, c_avg, c_paeth};
    for (uint8_t f = 1; f < 5; ++f)
        if (costs[f] < least) {
            least = costs[f];
            best = f;
        }
    out[0] = best;
    uint8_t* o = out + 1;
    switch (best) {
        case 0:
            // An empty row has all costs 0 and so lands here; the test keeps possibly null
            // pointers away from memcpy.
            if (n != 0) std::memcpy(o, cur, n);
            break;
        case 1:
            // Neighbours are read from the raw row, not from o, since a decoder adds back bytes it
            // has already restored.
            for (size_t i = 0; i < n; ++i) o[i] = static_cast<uint8_t>(cur[i] - (i >= Bpp ? cur[i - Bpp] : 0));
            break;
        case 2:
            for (size_t i = 0; i < n; ++i) o[i] = static_cast<uint8_t>(cur[i] - prev[i]);
            break;
        case 3:
            for (size_t i = 0; i < n; ++i)
                o[i] = static_cast<uint8_t>(cur[i] - (((i >= Bpp ? cur[i - Bpp] : 0) + prev[i]) >> 1));
            break;
        default:
            for (size_t i = 0; i < n; ++i) {
                const uint8_t a = i >= Bpp ? cur[i - Bpp] : 0;
                const uint8_t c = i >= Bpp ? prev[i - Bpp] : 0;
                o[i] = static_cast<uint8_t>(cur[i] - paeth(a, prev[i], c));
            }
            break;
    }
}

void store_be32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

}  // namespace

std::vector<uint8_t> encode(const Image& image) {
    const uint32_t w = image.width;
    const uint32_t h = image.height;
    // True if the top byte of some pixel is below 0xFF; a single such pixel gives the whole
    // picture four channels.
    const bool alpha = std::any_of(image.pixels.begin(), image.pixels.end(), [](uint32_t c) { return c <= 0xFEFFFFFFu; });
    const size_t bpp = alpha ? 4 : 3;
    const size_t row_bytes = static_cast<size_t>(w) * bpp;

    std::vector<uint8_t> filtered(static_cast<size_t>(h) * (1 + row_bytes));
    // Zeros stand in for the row above the first one, as PNG filtering requires.
    std::vector<uint8_t> prev(row_bytes, 0);
    std::vector<uint8_t> cur(row_bytes, 0);
    for (uint32_t y = 0; y < h; ++y) {
        fill_row(image.pixels.data() + static_cast<size_t>(y) * w, w, alpha, cur.data());
        uint8_t* out = filtered.data() + static_cast<size_t>(y) * (1 + row_bytes);
        if (alpha)
            filter_row<4>(cur.data(), prev.data(), row_bytes, out);
        else
            filter_row<3>(cur.data(), prev.data(), row_bytes, out);
        // The old reference row left in cur is fully overwritten by the next fill_row.
        std::swap(cur, prev);
    }
    const std::vector<uint8_t> zlib = codec::deflate::compress_zlib(filtered);

    std::vector<uint8_t> out(kSignature.begin(), kSignature.end());
    // Signature, IHDR, one IDAT frame and IEND take 8 + 25 + 12 + 12 = 57 bytes; further IDAT
    // chunks may make the vector grow.
    out.reserve(zlib.size() + 64);
    // The last three bytes stay 0: deflate, adaptive filtering, no interlace.
    uint8_t ihdr[13] = {};
    store_be32(ihdr, w);
    store_be32(ihdr + 4, h);
    ihdr[8] = 8;
    ihdr[9] = alpha ? 6 : 2;
    write_chunk(out, {'I', 'H', 'D', 'R'}, ihdr);
    size_t at = 0;
    // 2.5 MiB of data gives chunks of 1, 1 and 0.5 MiB. The test at the end means at least one
    // IDAT is written.
    do {
        const size_t n = std::min(kIdatMax, zlib.size() - at);
        write_chunk(out, {'I', 'D', 'A', 'T'}, std::span<const uint8_t>(zlib).subspan(at, n));
        at += n;
    } while (at < zlib.size());
    write_chunk(out, {'I', 'E', 'N', 'D'}, {});
    return out;
}

}  // namespace png
