/*
 * Decodes a PNG into 32-bit ARGB pixels. One walk over the chunks checks their checksums and
 * gathers header, palette, transparency and compressed data; the header then fixes how many bytes
 * the passes must inflate to. After inflating, each row is unfiltered against the row above it in
 * its pass and handed to RowConverter, which writes the pixels to their places in the picture.
 * Rows must be handled in stream order, because a filter refers to restored bytes, not filtered
 * ones.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/base/vec.hpp"
#include "core/codec/inflate.hpp"
#include "core/codec/png.hpp"

namespace png {

namespace {

inline uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Filled by read_ihdr, which lets through valid pairs of colour type and depth only; the sample
// arithmetic further down depends on that.
struct Header {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t depth = 0;
    uint8_t color_type = 0;
    bool interlace = false;
};

uint32_t samples_per_pixel(uint8_t color_type) {
    switch (color_type) {
        case 0: return 1;
        case 2: return 3;
        case 3: return 1;
        case 4: return 2;
        // Stands for type 6, as read_ihdr has refused the types not listed.
        default: return 4;
    }
}

bool depth_allowed(uint8_t color_type, uint8_t depth) {
    switch (color_type) {
        case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
        case 2:
        case 4:
        case 6: return depth == 8 || depth == 16;
        default: return false;
    }
}

// Reads 13 bytes at d, so the caller has to check the chunk length first. The limits are applied
// here, before anything is allocated from the dimensions; the pixel count is multiplied in 64 bits
// so that it can't wrap.
Result<Header> read_ihdr(const uint8_t* d) {
    Header h;
    h.width = be32(d);
    h.height = be32(d + 4);
    if (h.width == 0 || h.height == 0 || h.width > kMaxSide || h.height > kMaxSide ||
        uint64_t{h.width} * h.height > kMaxPixels)
        return fail("png: unsupported dimensions");
    h.depth = d[8];
    h.color_type = d[9];
    if (h.color_type > 6 || !depth_allowed(h.color_type, h.depth)) return fail("png: bad color type or depth");
    if (d[10] != 0 || d[11] != 0 || d[12] > 1) return fail("png: bad compression, filter or interlace method");
    h.interlace = d[12] == 1;
    return h;
}

// Up is the filter of most rows of screenshots; 16 bytes at a time.
void unfilter_up(uint8_t* dst, const uint8_t* src, const uint8_t* prev, size_t n) {
    size_t i = 0;
    // Each block is loaded before it is stored and depends on no other byte of its own row, so dst
    // may equal src.
    for (; i + 16 <= n; i += 16) vec::store(dst + i, vec::load<vec::U8x16>(src + i) + vec::load<vec::U8x16>(prev + i));
    for (; i < n; ++i) dst[i] = static_cast<uint8_t>(src[i] + prev[i]);
}

// Restores the filtered bytes at src into dst, which may be src itself.
template <size_t D>
void unfilter_fixed(uint8_t filter, uint8_t* dst, const uint8_t* src, const uint8_t* prev, size_t n) {
    // D is the distance in bytes to the matching byte of the pixel on the left, a template
    // parameter so that the loops run with a constant. The first D bytes have no left neighbour,
    // which counts as zero; they get a loop of their own, also bounded by n for rows shorter than
    // D.
    switch (filter) {
        case 0:
            if (dst != src) std::memcpy(dst, src, n);
            break;
        case 1:
            for (size_t i = 0; i < D && i < n; ++i) dst[i] = src[i];
            // Must run forwards: dst[i - D] has to be restored already, so the bytes form a chain.
            for (size_t i = D; i < n; ++i) dst[i] = static_cast<uint8_t>(src[i] + dst[i - D]);
            break;
        case 2: unfilter_up(dst, src, prev, n); break;
        case 3:
            for (size_t i = 0; i < D && i < n; ++i) dst[i] = static_cast<uint8_t>(src[i] + (prev[i] >> 1));
            // The sum is formed as int, so 255 + 255 is halved to 255 rather than wrapping first.
            for (size_t i = D; i < n; ++i) dst[i] = static_cast<uint8_t>(src[i] + ((dst[i - D] + prev[i]) >> 1));
            break;
        case 4:
            // With left and upper-left zero the Paeth predictor always yields the upper byte, so
            // this is plain Up.
            for (size_t i = 0; i < D && i < n; ++i) dst[i] = static_cast<uint8_t>(src[i] + prev[i]);
            for (size_t i = D; i < n; ++i)
                dst[i] = static_cast<uint8_t>(src[i] + paeth(dst[i - D], prev[i], prev[i - D]));
            break;
        default: break;
    }
}

Result<void> restore_row_into(uint8_t filter, uint8_t* dst, const uint8_t* src, const uint8_t* prev, size_t n,
                              size_t distance) {
    // The one check of the filter byte; unfilter_fixed would leave dst untouched for an unknown
    // filter.
    if (filter > 4) return fail("png: bad filter type");
    switch (distance) {
        case 1: unfilter_fixed<1>(filter, dst, src, prev, n); break;
        case 2: unfilter_fixed<2>(filter, dst, src, prev, n); break;
        case 3: unfilter_fixed<3>(filter, dst, src, prev, n); break;
        case 4: unfilter_fixed<4>(filter, dst, src, prev, n); break;
        case 6: unfilter_fixed<6>(filter, dst, src, prev, n); break;
        // Valid headers give distances of 1, 2, 3, 4, 6 or 8, so from decode this is the 8 of
        // 16-bit RGBA.
        default: unfilter_fixed<8>(filter, dst, src, prev, n); break;
    }
    return {};
}

// Expands a row of one pass into pixels: a raw sample reader and the rules of
// each colour type.
class RowConverter {
public:
    RowConverter(const Header& h, std::span<const uint8_t> palette, std::span<const uint8_t> trns)
        : h_(h) {
        if (h.color_type == 3) {
            // All 256 entries are filled, so that an index beyond the palette gives opaque black
            // instead of needing a check per pixel. Palette entries beyond the end of tRNS are
            // opaque.
            for (uint32_t i = 0; i < 256; ++i) {
                if (size_t{i} * 3 + 2 < palette.size()) {
                    const uint32_t a = i < trns.size() ? trns[i] : 0xFF;
                    lut_[i] = (a << 24) | (uint32_t{palette[3 * i]} << 16) | (uint32_t{palette[3 * i + 1]} << 8) |
                              palette[3 * i + 2];
                } else {
                    lut_[i] = 0xFF000000u;
                }
            }
        }
        // For greyscale and truecolour, tRNS names one transparent colour as 16-bit big-endian
        // samples, whatever the depth. A shorter chunk is ignored.
        if (h.color_type == 0 && trns.size() >= 2) {
            has_key_ = true;
            key_[0] = (uint32_t{trns[0]} << 8) | trns[1];
        }
        if (h.color_type == 2 && trns.size() >= 6) {
            has_key_ = true;
            for (int k = 0; k < 3; ++k) key_[k] = (uint32_t{trns[2 * k]} << 8) | trns[2 * k + 1];
        }
    }

    // Writes `count` pixels of the row to out[0], out[step], ...
    void convert(const uint8_t* row, uint64_t count, uint32_t* out, uint64_t step) const {
        const uint8_t ct = h_.color_type;
        const uint8_t d = h_.depth;
        // Shortcuts for the plain 8-bit layouts. They write adjacent pixels and never compare with
        // the key, so interlaced passes with a wider step and keyed pictures take the general
        // loop.
        if (d == 8 && step == 1 && !has_key_) {
            if (ct == 6) {
                for (uint64_t i = 0; i < count; ++i, row += 4)
                    out[i] = (uint32_t{row[3]} << 24) | (uint32_t{row[0]} << 16) | (uint32_t{row[1]} << 8) | row[2];
                return;
            }
            if (ct == 2) {
                for (uint64_t i = 0; i < count; ++i, row += 3)
                    out[i] = 0xFF000000u | (uint32_t{row[0]} << 16) | (uint32_t{row[1]} << 8) | row[2];
                return;
            }
        }
        for (uint64_t i = 0; i < count; ++i) out[i * step] = pixel(row, i);
    }

private:
    uint32_t sample(const uint8_t* row, uint64_t i) const {
        const uint8_t d = h_.depth;
        if (d == 8) return row[i];
        if (d == 16) return (uint32_t{row[2 * i]} << 8) | row[2 * i + 1];
        // Small samples are packed from the high bits down. At depth 2, sample 5 starts at bit 10:
        // byte 1, shift 8 - 2 - 2 = 4, mask 3.
        const uint64_t bit = i * d;
        const uint32_t shift = 8 - d - static_cast<uint32_t>(bit & 7);
        return (row[bit >> 3] >> shift) & ((1u << d) - 1);
    }

    // Stretches a sample to 0 ... 255 so that the largest value becomes 255: at depth 2, 3 x 85 =
    // 255. Depth 16 keeps the high byte.
    uint32_t scale(uint32_t s) const {
        switch (h_.depth) {
            case 1: return s * 255;
            case 2: return s * 85;
            case 4: return s * 17;
            case 8: return s;
            default: return s >> 8;
        }
    }

    uint32_t pixel(const uint8_t* row, uint64_t i) const {
        switch (h_.color_type) {
            case 0: {
                const uint32_t s = sample(row, i);
                const uint32_t v = scale(s);
                // Compared before scaling: at depth 16 different samples can share a high byte,
                // and only the exact value is transparent.
                const uint32_t a = has_key_ && s == key_[0] ? 0 : 0xFF;
                return (a << 24) | (v << 16) | (v << 8) | v;
            }
            case 2: {
                const uint32_t r = sample(row, 3 * i), g = sample(row, 3 * i + 1), b = sample(row, 3 * i + 2);
                const uint32_t a = has_key_ && r == key_[0] && g == key_[1] && b == key_[2] ? 0 : 0xFF;
                return (a << 24) | (scale(r) << 16) | (scale(g) << 8) | scale(b);
            }
            // The index goes in unscaled; sample gives at most 255, so it stays within the table.
            case 3: return lut_[sample(row, i)];
            case 4: {
                const uint32_t v = scale(sample(row, 2 * i));
                const uint32_t a = scale(sample(row, 2 * i + 1));
                return (a << 24) | (v << 16) | (v << 8) | v;
            }
            default: {
                const uint32_t r = scale(sample(row, 4 * i)), g = scale(sample(row, 4 * i + 1));
                const uint32_t b = scale(sample(row, 4 * i + 2)), a = scale(sample(row, 4 * i + 3));
                return (a << 24) | (r << 16) | (g << 8) | b;
            }
        }
    }

    Header h_;
    bool has_key_ = false;
    // Unscaled samples of the transparent colour; greyscale uses the first alone.
    uint32_t key_[3] = {};
    uint32_t lut_[256] = {};
};

}  // namespace

std::vector<Adam7Pass> adam7_pass_sizes(uint64_t width, uint64_t height, bool interlace) {
    std::vector<Adam7Pass> passes;
    if (!interlace) {
        if (width != 0 && height != 0) passes.push_back({0, 0, 1, 1, width, height});
        return passes;
    }
    // Each row is first column, first row, column step, row step.
    static constexpr uint64_t kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                             {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    for (const auto& p : kPass) {
        // Rounds up to count a partial last step: width 10 in the first pass gives (10 + 7) / 8 =
        // 2, columns 0 and 8. The comparison guards the unsigned subtraction when the pass starts
        // beyond the edge.
        const uint64_t w = p[0] < width ? (width - p[0] + p[2] - 1) / p[2] : 0;
        const uint64_t h = p[1] < height ? (height - p[1] + p[3] - 1) / p[3] : 0;
        // An empty pass has no bytes in the stream, not even filter bytes, so it must not be
        // listed.
        if (w != 0 && h != 0) passes.push_back({p[0], p[1], p[2], p[3], w, h});
    }
    return passes;
}

Result<void> unfilter_row(uint8_t filter, std::span<uint8_t> row, std::span<const uint8_t> prev, size_t distance) {
    return restore_row_into(filter, row.data(), row.data(), prev.data(), row.size(), distance);
}

Result<Image> decode(std::span<const uint8_t> bytes) {
    const size_t size = bytes.size();
    const uint8_t* d = bytes.data();
    if (size < 8 || std::memcmp(d, kSignature.data(), kSignature.size()) != 0) return fail("png: bad signature");
    // 8 bytes of signature and 12 of the smallest chunk, which lets the loop read its first
    // length.
    if (size < 20) return fail("png: truncated chunk");

    Header hdr;
    bool have_ihdr = false;
    std::span<const uint8_t> palette;
    std::span<const uint8_t> trns;
    std::vector<uint8_t> idat;
    // Most files hold one IDAT chunk: its data is used where it lies.
    std::span<const uint8_t> single_idat;
    size_t idat_chunks = 0;

    size_t off = 8;
    for (;;) {
        const uint32_t len = be32(d + off);
        // At least 12 bytes remain at the top of every round, so the subtraction can't wrap; len
        // may then use only what is left beyond them.
        if (len >= 0x80000000u || size - off - 12 < len) return fail("png: bad chunk length");
        const uint8_t* type = d + off + 4;
        const std::span<const uint8_t> data(d + off + 8, len);
        if (crc32(data, crc32({type, 4})) != be32(d + off + 8 + len)) return fail("png: chunk checksum mismatch");
        const std::string_view t(reinterpret_cast<const char*>(type), 4);
        if (!have_ihdr && t != "IHDR") return fail("png: IHDR must come first");
        if (t == "IHDR") {
            if (have_ihdr || len != 13) return fail("png: bad IHDR");
            auto h = read_ihdr(data.data());
            if (!h) return std::unexpected(std::move(h.error()));
            hdr = *h;
            have_ihdr = true;
        } else if (t == "PLTE") {
            if (len == 0 || len > 768 || len % 3 != 0) return fail("png: bad PLTE");
            // Like tRNS below, a view into the input, not a copy; it is read again once the rows
            // are converted.
            palette = data;
        } else if (t == "tRNS") {
            trns = data;
        } else if (t == "IDAT") {
            // On the second chunk the first is copied over before the new data is appended, which
            // keeps the stream in order. From then on idat holds everything and single_idat is no
            // longer read.
            if (idat_chunks == 1) idat.assign(single_idat.begin(), single_idat.end());
            if (idat_chunks == 0)
                single_idat = data;
            else
                idat.insert(idat.end(), data.begin(), data.end());
            ++idat_chunks;
        } else if (t == "IEND") {
            break;
        } else if ((type[0] & 0x20) == 0) {
            return fail("png: unknown critical chunk");
        }
        // Steps over length, type, data and CRC; the test after it restores the 12-byte guarantee
        // for the next round.
        off += 12 + size_t{len};
        if (size - off < 12) return fail("png: truncated chunk");
    }

    if (hdr.color_type == 3 && palette.empty()) return fail("png: missing PLTE");
    const std::vector<Adam7Pass> passes = adam7_pass_sizes(hdr.width, hdr.height, hdr.interlace);
    const uint64_t samples = samples_per_pixel(hdr.color_type);
    uint64_t expected = 0;
    std::vector<uint64_t> row_bytes;
    for (const Adam7Pass& p : passes) {
        uint64_t bits, rb, pass_bytes;
        // Row bytes round up to whole bytes and get one more for the filter: five 2-bit grey
        // pixels are 10 bits, so 2 + 1 = 3 bytes per row.
        if (__builtin_mul_overflow(p.width, samples * hdr.depth, &bits)) return fail("png: image too large");
        rb = bits / 8 + (bits % 8 != 0);
        if (__builtin_mul_overflow(p.height, rb + 1, &pass_bytes) ||
            __builtin_add_overflow(expected, pass_bytes, &expected) || expected > SIZE_MAX)
            return fail("png: image too large");
        row_bytes.push_back(rb);
    }

    const std::span<const uint8_t> zdata = idat_chunks <= 1 ? single_idat : std::span<const uint8_t>(idat);
    namespace zi = codec::deflate_inflate;
    Image img;
    zi::Output raw;
    // Fresh pages cost a fault each, which dwarfs the work on them. When the
    // rows are narrower than the pixels they become, they are decompressed
    // into the end of the picture itself: row y's pixels then end before
    // row y + 1's bytes begin, so each row is restored into a row of its own
    // and converted from there without overwriting a row still to come. A
    // stream too short to give the image (deflate expands at most 1032 to 1)
    // gets no picture.
    const uint64_t w4 = uint64_t{hdr.width} * 4;
    // row_bytes[0] exists because read_ihdr refuses zero sides. 8-bit RGBA rows never qualify,
    // being as wide as their pixels before the filter byte is added.
    const bool in_picture = !hdr.interlace && w4 >= row_bytes[0] + 1 + zi::kInflateSlack &&
                            expected / 1032 <= zdata.size();
    if (in_picture) {
        img = Image::create(hdr.width, hdr.height);
        const size_t picture_bytes = img.pixels.size() * 4;
        const size_t room = static_cast<size_t>(expected) + zi::kInflateSlack;
        // The margin in the condition makes room fit: each row leaves at least kInflateSlack bytes
        // over, and the slack is needed once.
        raw.bytes.borrow(reinterpret_cast<uint8_t*>(img.pixels.data()) + (picture_bytes - room), room);
    }
    if (auto r = zi::inflate_zlib_into(zdata, static_cast<size_t>(expected), raw); !r)
        return std::unexpected(std::move(r.error()));
    if (raw.len < expected) return fail("png: image data too short");
    // Frees the joined copy before more is allocated. zdata may point into it and must not be used
    // from here on.
    std::vector<uint8_t>().swap(idat);

    const RowConverter conv(hdr, palette, trns);
    // Below 8 bits per pixel the filters work on neighbouring bytes: 1-bit grey gives 0, raised to
    // 1. 16-bit RGB gives 3 x 16 / 8 = 6.
    const size_t distance = std::max<size_t>(1, samples * hdr.depth / 8);
    uint8_t* at = raw.bytes.data();
    // Rows decompressed into the picture are restored into two rows of their
    // own in turn; the others in place, where the previous row is then read.
    const bool aside = raw.bytes.borrowed();
    if (!aside) img = Image::create(hdr.width, hdr.height);
    for (size_t k = 0; k < passes.size(); ++k) {
        const Adam7Pass& p = passes[k];
        const size_t rb = static_cast<size_t>(row_bytes[k]);
        // The first row of a pass has zeros above it.
        std::vector<uint8_t> rows((aside ? 3 : 1) * rb, 0);
        // The first rb bytes stay zero. With rows set aside, the other two thirds alternate, so
        // the previous row survives while the current one is written.
        const uint8_t* prev = rows.data();
        for (uint64_t j = 0; j < p.height; ++j) {
            // Read before convert writes pixels, which may cover this row's own bytes when they
            // lie in the picture.
            const uint8_t filter = *at;
            uint8_t* row = aside ? rows.data() + (1 + j % 2) * rb : at + 1;
            if (auto r = restore_row_into(filter, row, at + 1, prev, rb, distance); !r)
                return std::unexpected(std::move(r.error()));
            // Pass coordinates to picture coordinates: in the pass {2, 0, 4, 4}, row 1 starts at 4
            // x width + 2 and fills columns 2, 6, 10 and so on.
            uint32_t* out = img.pixels.data() + (p.y0 + j * p.dy) * hdr.width + p.x0;
            conv.convert(row, p.width, out, p.dx);
            prev = row;
            at += rb + 1;
        }
    }
    return img;
}

}  // namespace png
