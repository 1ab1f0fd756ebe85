/*
 * Walks the marker segments of a JPEG file from front to back and gathers what they hold in one
 * Decoder: the frame, the quantisation and Huffman tables, the restart interval and the
 * application flags. Each scan header goes to decode_scan together with the whole file, and the
 * position it returns is where the walk resumes. The end-of-image marker is the one way to a
 * picture: it needs a frame and at least one scan, then passes the state to finish_decode and
 * turns the result by the Exif orientation. A table sent again replaces the one in its slot, while
 * a second frame is an error.
 */
#include "core/codec/jpeg_decode.hpp"

#include <algorithm>
#include <cstring>

#include "core/base/picture_limits.hpp"
#include "core/codec/jpeg_decode_state.hpp"
#include "core/codec/jpeg_post.hpp"

namespace jpeg {

namespace {

// JPEG's own bounds, inside the ones every reader shares: a picture this
// decoder gives is taken by every reader it is handed to.
constexpr uint32_t max_side = 16384;
// Binds on its own: two sides of 16384 would make about 268 million pixels.
constexpr uint64_t max_pixels = 100'000'000;
static_assert(max_side <= picture_limits::kMaxSide && max_pixels <= picture_limits::kMaxPixels);
// Blocks that may read zero bits past the end of their scan's data whatever
// the file's size (see Decoder::zero_blocks_left); eight more per byte.
constexpr uint64_t kZeroBlocksFree = 4096;

uint32_t read_be16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }

// b must not be zero and a + b - 1 must not wrap; the largest a passed here is 16384 * 4.
uint32_t div_ceil(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

// The length is passed in because some of the signatures contain zero bytes, where strlen would
// stop short.
bool starts_with(std::span<const uint8_t> payload, const char* text, size_t n) {
    return payload.size() >= n && std::memcmp(payload.data(), text, n) == 0;
}

// The combined entries of the n codes of length len from `code` on.
void fill_fast_entries(HuffmanTable& t, int32_t len, int32_t code, int32_t n, const uint8_t* symbols) {
    // The table is indexed by the next fast_bits bits of input. An entry resolves a code and the
    // signed value behind it in one step, so it exists only where both fit in those bits.
    constexpr uint32_t fb = HuffmanTable::fast_bits;
    const auto l = static_cast<uint32_t>(len);
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t symbol = symbols[i];
        const uint32_t size = symbol & 15u;
        if (l + size > fb) continue;
        // Puts the code in the top bits of the index; j then runs through every pattern of the
        // bits that follow it.
        const uint32_t first = static_cast<uint32_t>(code + i) << (fb - l);
        for (uint32_t j = 0; j < (1u << (fb - l)); ++j) {
            int32_t value = 0;
            if (size != 0) {
                // The low four bits of the symbol give the value's size, and a value whose top bit
                // is clear is negative. With size 3, bits 101 give 5, while 010 gives 2 - 7 = -5.
                const uint32_t v = (j >> (fb - l - size)) & ((1u << size) - 1);
                value = v < (1u << (size - 1)) ? static_cast<int32_t>(v) - static_cast<int32_t>((1u << size) - 1)
                                               : static_cast<int32_t>(v);
            }
            // Value in the upper 16 bits, symbol in bits 8-15, total bits to consume below. A
            // 2-bit code for symbol 0x03 with value -5 becomes 0xFFFB0305. The shift is done
            // unsigned so that a negative value packs cleanly.
            t.fast[first + j] = static_cast<int32_t>(static_cast<uint32_t>(value) << 16 | uint32_t{symbol} << 8 | (l + size));
        }
    }
}

}  // namespace

Result<void> parse_frame_header(Decoder& d, std::span<const uint8_t> p, bool progressive) {
    if (d.frame) return fail("multiple frames");
    if (p.size() < 6) return fail("truncated frame header");
    if (p[0] != 8) return fail("only 8-bit jpeg supported");
    const uint32_t height = read_be16(&p[1]);
    const uint32_t width = read_be16(&p[3]);
    if (height == 0 || width == 0) return fail("bad jpeg size");
    if (height > max_side || width > max_side) return fail("jpeg too large");
    if (uint64_t{width} * height > max_pixels) return fail("jpeg has too many pixels");
    const size_t count = p[5];
    // Six fixed bytes, then three per component; checking the size here covers the reads in the
    // loop below.
    if ((count != 1 && count != 3 && count != 4) || p.size() < 6 + 3 * count)
        return fail("unsupported component count");

    JpegFrame f;
    f.width = width;
    f.height = height;
    f.progressive = progressive;
    f.components.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* c = &p[6 + 3 * i];
        const uint8_t sampling = c[1];
        const uint8_t h = sampling >> 4;
        const uint8_t v = sampling & 15;
        // The bound 0x4F holds h to 4, so both factors lie in 1-4 and the quantiser index in 0-3,
        // the slots parse_quant_tables can fill.
        if (sampling > 0x4F || h == 0 || v < 1 || v > 4 || c[2] > 3) return fail("bad component");
        f.components[i].id = c[0];
        f.components[i].h = h;
        f.components[i].v = v;
        f.components[i].quant_table = c[2];
        f.h_max = std::max(f.h_max, h);
        f.v_max = std::max(f.v_max, v);
    }
    // An MCU spans 8 * h_max by 8 * v_max pixels: at width 100 and h_max 2 that is 7 across.
    f.mcus_across = div_ceil(width, 8u * f.h_max);
    f.mcus_down = div_ceil(height, 8u * f.v_max);
    for (FrameComponent& c : f.components) {
        // Blocks that cover the picture, against blocks padded to whole MCUs. At width 100 with h
        // = h_max = 2, blocks_across is 13 but blocks_per_line is 14. The maxima must be final,
        // hence the second loop.
        c.blocks_across = div_ceil(div_ceil(width * c.h, f.h_max), 8);
        c.blocks_down = div_ceil(div_ceil(height * c.v, f.v_max), 8);
        c.blocks_per_line = c.h * f.mcus_across;
        c.block_rows = c.v * f.mcus_down;
        // A progressive frame clears its blocks as its AC scans reach them.
        // The stores are taken by the first scan (see decode_scan), once the
        // file is known to hold enough data for the frame.
        c.blocks_ready = progressive;
    }
    // Stored only once every check has passed, so a rejected header leaves no half-filled frame.
    d.frame = std::move(f);
    return {};
}

Result<void> parse_quant_tables(Decoder& d, std::span<const uint8_t> p) {
    size_t pos = 0;
    while (pos < p.size()) {
        const uint8_t pq_tq = p[pos];
        // The high four bits choose 8- or 16-bit values, the low four the slot. One segment may
        // carry several tables back to back.
        if (pq_tq > 0x1F || (pq_tq & 15) > 3) return fail("bad quant table");
        const bool wide = (pq_tq >> 4) != 0;
        const size_t need = wide ? 129 : 65;
        if (p.size() - pos < need) return fail("truncated quant table");
        QuantTable t{};
        for (size_t k = 0; k < 64; ++k) {
            // Values arrive in zigzag order and are stored at the position zigzag[k] names.
            t[zigzag[k]] = wide ? static_cast<uint16_t>(read_be16(&p[pos + 1 + 2 * k])) : p[pos + 1 + k];
        }
        d.quant_tables[pq_tq & 15] = t;
        pos += need;
    }
    return {};
}

Result<void> parse_huffman_tables(Decoder& d, std::span<const uint8_t> p) {
    size_t pos = 0;
    while (pos < p.size()) {
        // One byte for class and slot, then sixteen counts, one per code length; the symbols
        // follow.
        if (p.size() - pos < 17) return fail("truncated huffman table");
        const uint8_t tc_th = p[pos];
        if (tc_th > 0x1F || (tc_th & 15) > 3) return fail("bad huffman table");
        uint32_t total = 0;
        for (size_t i = 1; i <= 16; ++i) total += p[pos + i];
        if (total > 256 || p.size() - pos < 17 + size_t{total}) return fail("bad huffman table");

        HuffmanTable t;
        // A length without codes keeps -1, which is below every code.
        t.max_code.fill(-1);
        int32_t code = 0;
        int32_t index = 0;
        for (int len = 1; len <= 16; ++len) {
            const int32_t n = p[pos + len];
            t.first_index[len] = index;
            t.min_code[len] = code;
            if (n > 0) {
                t.max_code[len] = code + n - 1;
                // More codes than len bits can express, such as three of length 1, are refused.
                // This must come before the fills below, whose indexes stay inside their tables
                // only because of it.
                if (code + n > (1 << len)) return fail("bad huffman table");
                if (static_cast<uint32_t>(len) <= HuffmanTable::fast_bits) fill_fast_entries(t, len, code, n, &p[pos + 17 + static_cast<size_t>(index)]);
                if (len <= 9) {
                    for (int32_t i = 0; i < n; ++i) {
                        const uint8_t symbol = p[pos + 17 + static_cast<size_t>(index + i)];
                        // Each code of up to 9 bits fills all the 9-bit patterns it begins: code 5
                        // of length 3 takes the 64 entries from 320. An entry holds the length
                        // above the symbol byte.
                        const uint32_t first = static_cast<uint32_t>(code + i) << (9 - len);
                        const uint32_t fill = 1u << (9 - len);
                        const auto entry = static_cast<uint16_t>((len << 8) | symbol);
                        std::fill_n(t.lookup.begin() + first, fill, entry);
                    }
                }
            }
            index += n;
            // Canonical codes: the next length starts after the last code, with a zero bit
            // appended. Two codes of length 2 (00, 01) make the first of length 3 100.
            code = (code + n) * 2;
        }
        t.symbol_count = total;
        std::copy_n(p.begin() + static_cast<std::ptrdiff_t>(pos + 17), total, t.symbols.begin());
        auto& slot = (tc_th >> 4) == 0 ? d.dc_tables[tc_th & 15] : d.ac_tables[tc_th & 15];
        slot = t;
        pos += 17 + total;
    }
    return {};
}

// Expects t to start at the byte-order mark, from which the offsets count. Anything malformed
// gives nullopt, and the caller then keeps the orientation it has.
std::optional<uint8_t> read_exif_orientation(std::span<const uint8_t> t) {
    if (t.size() < 2) return std::nullopt;
    bool little;
    if (t[0] == 'I' && t[1] == 'I') {
        little = true;
    } else if (t[0] == 'M' && t[1] == 'M') {
        little = false;
    } else {
        return std::nullopt;
    }
    if (t.size() < 8) return std::nullopt;
    const uint64_t size = t.size();
    auto u16 = [&](uint64_t at) -> uint32_t {
        const uint8_t* p = t.data() + at;
        return little ? (uint32_t{p[1]} << 8) | p[0] : (uint32_t{p[0]} << 8) | p[1];
    };
    const uint64_t offset = little ? (uint32_t{t[7]} << 24) | (uint32_t{t[6]} << 16) | (uint32_t{t[5]} << 8) | t[4]
                                   : (uint32_t{t[4]} << 24) | (uint32_t{t[5]} << 16) | (uint32_t{t[6]} << 8) | t[7];
    // All offsets in 64 bits: the directory offset is a full 32-bit value.
    if (offset + 2 > size) return std::nullopt;
    // The cap bounds the work whatever count the file claims.
    const uint32_t count = std::min<uint32_t>(u16(offset), 512);
    for (uint32_t i = 0; i < count; ++i) {
        // Entries of 12 bytes follow the 2-byte count: tag, type, number of values, then the value
        // at byte 8.
        const uint64_t entry = offset + 2 + 12 * uint64_t{i};
        if (entry + 2 > size) return std::nullopt;
        if (u16(entry) != 0x0112) continue;
        if (entry + 4 > size) return std::nullopt;
        // Type 3 is a 16-bit integer, held in the first two bytes of the value field. An entry of
        // another type is passed over, but a value outside 1-8 ends the search.
        if (u16(entry + 2) != 3) continue;
        if (entry + 10 > size) return std::nullopt;
        const uint32_t value = u16(entry + 8);
        if (value >= 1 && value <= 8) return static_cast<uint8_t>(value);
        return std::nullopt;
    }
    return std::nullopt;
}

std::vector<uint8_t> component_ids(const std::vector<FrameComponent>& components) {
    std::vector<uint8_t> ids;
    ids.reserve(components.size());
    for (const FrameComponent& c : components) ids.push_back(c.id);
    return ids;
}

Result<Image> decode(std::span<const uint8_t> bytes) {
    const size_t size = bytes.size();
    const uint8_t* data = bytes.data();
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return fail("not a jpeg");

    // A decode ends well only at an end-of-image marker, so after the last
    // FF D9 of the file no frame or scan can lead to a picture (see
    // Decoder::end_follows). FF D9 never occurs inside entropy-coded data.
    size_t last_end = 0;
    // If no end marker is found, last_end stays 0 and end_follows is false for every segment.
    for (size_t i = size - 1; i > 0; --i) {
        if (data[i] == 0xD9 && data[i - 1] == 0xFF) {
            last_end = i;
            break;
        }
    }

    Decoder d;
    d.zero_blocks_left = kZeroBlocksFree + uint64_t{size} * 8;
    size_t pos = 2;
    for (;;) {
        while (pos < size && data[pos] != 0xFF) ++pos;  // stray bytes between segments
        while (pos < size && data[pos] == 0xFF) ++pos;  // fill bytes
        if (pos >= size) return fail("truncated jpeg");
        const uint8_t code = data[pos++];

        // These codes stand alone, with no length field; reading one would misplace the next
        // segment.
        if (code == 0x00 || code == 0x01 || (code >= 0xD0 && code <= 0xD7)) continue;
        if (code == 0xD9) {
            if (!d.frame) return fail("jpeg has no frame");
            if (d.scan_count == 0) return fail("jpeg has no scan");
            // A component no scan named reads as zeros.
            for (FrameComponent& c : d.frame->components) {
                if (!c.blocks_ready) c.coefficients.zero();
            }
            Result<Image> img = finish_decode(d);
            if (!img) return img;
            return jpeg_post::apply_orientation(std::move(*img), d.orientation);
        }

        if (size - pos < 2) return fail("truncated jpeg");
        const size_t length = read_be16(data + pos);
        // The length counts its own two bytes, so less than 2 is malformed and would wrap length -
        // 2 below.
        if (length < 2 || size - pos < length) return fail("truncated jpeg");
        const std::span<const uint8_t> payload(data + pos + 2, length - 2);
        const size_t segment_end = pos + length;
        pos = segment_end;
        // Set before the switch, so that the handler for this segment sees its own answer.
        d.end_follows = segment_end < last_end;

        Result<void> done{};
        switch (code) {
            case 0xC0:
            case 0xC1: done = parse_frame_header(d, payload, false); break;
            case 0xC2: done = parse_frame_header(d, payload, true); break;
            case 0xC3:
            case 0xC5:
            case 0xC6:
            case 0xC7: return fail("unsupported jpeg process");
            case 0xC9:
            case 0xCA:
            case 0xCB:
            case 0xCD:
            case 0xCE:
            case 0xCF: return fail("arithmetic coding not supported");
            case 0xC4: done = parse_huffman_tables(d, payload); break;
            case 0xDB: done = parse_quant_tables(d, payload); break;
            case 0xDA: {
                // The segment length covers only the scan header; the entropy-coded data after it
                // has no length, so decode_scan reports where it stopped.
                Result<size_t> next = decode_scan(d, payload, bytes, segment_end);
                if (!next) return fail(std::move(next.error()));
                pos = *next;
                break;
            }
            case 0xDC: return fail("DNL marker not supported");
            case 0xDD:
                if (payload.size() < 2) return fail("bad restart interval");
                d.restart_interval = read_be16(payload.data());
                break;
            case 0xE0:
                if (starts_with(payload, "JFIF\0", 5)) d.jfif = true;
                break;
            case 0xE1:
                // Once an orientation other than 1 is stored, later Exif segments are ignored.
                if (d.orientation == 1 && starts_with(payload, "Exif\0\0", 6)) {
                    if (auto o = read_exif_orientation(payload.subspan(6))) d.orientation = *o;
                }
                break;
            case 0xEE:
                // The transform byte is the twelfth, so a shorter segment sets neither field.
                if (payload.size() >= 12 && starts_with(payload, "Adobe", 5)) {
                    d.adobe = true;
                    d.adobe_transform = payload[11];
                }
                break;
            default: break;  // DAC, COM, other APPn, ...
        }
        // Cases that do not assign done leave it successful.
        if (!done) return fail(std::move(done.error()));
    }
}

}  // namespace jpeg
