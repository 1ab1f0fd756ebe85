// Scan headers and the entropy-coded data: the bit reader, Huffman decoding
// and the five kinds of block coding (sequential and the four progressive ones).
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "core/codec/jpeg_decode_state.hpp"

namespace jpeg {

namespace {

constexpr const char* truncated_data = "truncated jpeg data";

// Frames up to this many pixels decode from whatever data they have; larger
// ones need a byte of file per kPixelsPerByte pixels (twice the densest a
// real file can be).
constexpr uint64_t kFreePixels = uint64_t{1} << 22;
constexpr uint64_t kPixelsPerByte = 2048;

struct BitReader {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    uint64_t bits = 0;  // valid bits left-aligned; everything below them is zero
    uint32_t count = 0;
    bool hit_marker = false;
    bool at_end = false;
    const char* error = nullptr;  // the first failure; later reads yield zeros

    void set_error(const char* text) {
        if (error == nullptr) error = text;
    }
};

enum class ScanKind : uint8_t { Sequential = 0, DcFirst = 1, DcRefine = 2, AcFirst = 3, AcRefine = 4 };

struct ScanParams {
    ScanKind kind = ScanKind::Sequential;
    uint32_t ss = 0;
    uint32_t se = 63;
    uint32_t al = 0;
};

struct ScanComponent {
    size_t index = 0;  // into the frame's components
    uint8_t dc_table = 0;
    uint8_t ac_table = 0;
};

// The common refill, with at most 56 bits valid: the next eight bytes hold
// no 0xFF (so neither stuffing nor a marker), and as many whole bytes as fit
// go below the valid bits. False, with nothing taken, otherwise. (A reader
// that has met a marker or the end has a 0xFF or fewer than eight bytes ahead.)
inline bool fill_plain(const uint8_t* data, size_t size, size_t& pos, uint64_t& bits, uint32_t& count) {
    if (size - pos < 8) return false;
    uint64_t w;
    std::memcpy(&w, data + pos, 8);
    w = __builtin_bswap64(w);
    const uint64_t inv = ~w;
    if (((inv - 0x0101010101010101ull) & ~inv & 0x8080808080808080ull) != 0) return false;
    const uint32_t n = (64 - count) / 8;
    bits |= (w >> (64 - 8 * n)) << (64 - count - 8 * n);
    count += 8 * n;
    pos += n;
    return true;
}

// Takes bytes until more than 56 bits are valid, stopping at a marker (left
// unconsumed) or at the end of the data. Stuffed 0xFF 0x00 yields 0xFF.
void fill_bits(BitReader& br) {
    if (br.hit_marker || br.at_end) return;
    if (br.count <= 56 && fill_plain(br.data, br.size, br.pos, br.bits, br.count)) return;
    while (br.count <= 56) {
        if (br.pos >= br.size) {
            br.at_end = true;
            return;
        }
        const uint8_t b = br.data[br.pos];
        if (b == 0xFF) {
            if (br.pos + 1 >= br.size) {
                br.at_end = true;
                return;
            }
            if (br.data[br.pos + 1] != 0) {
                br.hit_marker = true;
                return;
            }
            br.pos += 2;
        } else {
            br.pos += 1;
        }
        br.bits |= uint64_t{b} << (56 - br.count);
        br.count += 8;
    }
}

// Drops n bits. Past the end of the data that is a failure; past a marker the
// buffer simply empties, so the missing bits read as zeros.
inline void consume(BitReader& br, uint32_t n) {
    if (br.count >= n) {
        br.bits <<= n;
        br.count -= n;
        return;
    }
    if (br.at_end) br.set_error(truncated_data);
    br.bits = 0;
    br.count = 0;
}

// n from 0 to 16 bits as an unsigned value.
inline uint32_t receive_bits(BitReader& br, uint32_t n) {
    if (n == 0) return 0;
    if (br.count < n) fill_bits(br);
    const auto v = static_cast<uint32_t>(br.bits >> (64 - n));
    consume(br, n);
    return v;
}

// The signed value of an s-bit field (s from 1 to 16).
inline int32_t extend(uint32_t v, uint32_t s) {
    return v < (1u << (s - 1)) ? static_cast<int32_t>(v) - static_cast<int32_t>((1u << s) - 1)
                               : static_cast<int32_t>(v);
}

inline int32_t receive_extended(BitReader& br, uint32_t s) {
    if (s == 0) return 0;
    return extend(receive_bits(br, s), s);
}

uint8_t decode_huffman_slow(BitReader& br, const HuffmanTable& t) {
    const auto code16 = static_cast<int32_t>(br.bits >> 48);
    for (uint32_t len = 10; len <= 16; ++len) {
        const int32_t code = code16 >> (16 - len);
        if (code <= t.max_code[len]) {
            const int32_t index = code + t.first_index[len] - t.min_code[len];
            if (index < 0 || static_cast<uint32_t>(index) >= t.symbol_count) break;
            consume(br, len);
            return t.symbols[static_cast<size_t>(index)];
        }
    }
    br.set_error("bad huffman code");
    return 0;
}

inline uint8_t decode_huffman(BitReader& br, const HuffmanTable& t) {
    if (br.count <= 15) fill_bits(br);
    const uint16_t entry = t.lookup[br.bits >> 55];
    if (entry != 0) {
        consume(br, entry >> 8);
        return static_cast<uint8_t>(entry);
    }
    return decode_huffman_slow(br, t);
}

// The coefficients are 16-bit; wider results keep their low 16 bits.
inline int16_t to_coef(uint32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

// The longest code and the most extra bits a symbol can ask for, together.
constexpr uint32_t symbol_margin = 32;

// Drops n bits that are known to be in the buffer.
inline void drop(BitReader& br, uint32_t n) {
    br.bits <<= n;
    br.count -= n;
}

// A symbol and its `size` extra bits as a signed value, with at least
// symbol_margin bits in the buffer: nothing can run out on the way, so this
// reads exactly what decode_huffman() and receive_extended() would.
inline uint32_t decode_symbol_in_margin(BitReader& br, const HuffmanTable& t) {
    const uint16_t entry = t.lookup[br.bits >> 55];
    if (entry != 0) {
        drop(br, entry >> 8u);
        return static_cast<uint8_t>(entry);
    }
    return decode_huffman_slow(br, t);
}

inline int32_t extra_in_margin(BitReader& br, uint32_t size) {
    if (size == 0) return 0;
    const int32_t v = extend(static_cast<uint32_t>(br.bits >> (64 - size)), size);
    drop(br, size);
    return v;
}

// What is left of a block's AC coefficients from k on, one bit-reader call at
// a time: the way near a marker or the end of the data. Says whether it wrote
// any coefficient.
bool decode_ac_tail(BitReader& br, const HuffmanTable& ac, uint32_t k, int16_t* block) {
    bool wrote = false;
    for (;;) {
        const uint32_t sym = decode_huffman(br, ac);
        if (br.error) return wrote;
        const uint32_t r = sym >> 4;
        const uint32_t size = sym & 15;
        if (size != 0) {
            k += r;
            if (k > 63) {
                br.set_error("bad ac coefficient");
                return wrote;
            }
            block[zigzag[k]] = to_coef(static_cast<uint32_t>(receive_extended(br, size)));
            wrote = true;
            if (k == 63) return wrote;
            ++k;
        } else {
            if (r != 15 || k > 47) return wrote;
            k += 16;
        }
    }
}

// While the buffer holds a whole symbol with its extra bits, short codes come
// with their value from one look-up in the table's combined entries. Says
// whether it wrote any AC coefficient (on an error the answer does not matter).
bool decode_sequential(BitReader& br, const HuffmanTable& dc, const HuffmanTable& ac, int32_t& pred,
                       int16_t* block) {
    constexpr uint32_t fb = HuffmanTable::fast_bits;
    if (br.count < symbol_margin && !fill_plain(br.data, br.size, br.pos, br.bits, br.count)) fill_bits(br);
    int32_t diff = 0;
    if (br.count >= symbol_margin) {
        const int32_t e = dc.fast[br.bits >> (64 - fb)];
        // A DC symbol of 16 takes 16 extra bits, not the 0 its low bits say.
        if (e != 0 && ((e >> 8) & 255) < 16) {
            diff = e >> 16;
            drop(br, static_cast<uint32_t>(e) & 255u);
        } else {
            const uint32_t s = decode_symbol_in_margin(br, dc);
            if (s > 16) {
                br.set_error("bad coefficient size");
                return false;
            }
            diff = extra_in_margin(br, s);
        }
    } else {
        const uint32_t s = decode_huffman(br, dc);
        if (s > 16) {
            br.set_error("bad coefficient size");
            return false;
        }
        diff = receive_extended(br, s);
    }
    // Wrapping: crafted data can push the predictor past any bound.
    pred = static_cast<int32_t>(static_cast<uint32_t>(pred) + static_cast<uint32_t>(diff));
    block[0] = to_coef(static_cast<uint32_t>(pred));
    // The bit buffer in registers for the coefficients; it goes back to the
    // reader around every call that uses the reader, and on the way out.
    uint64_t bits = br.bits;
    uint32_t count = br.count;
    bool wrote = false;
    for (uint32_t k = 1;;) {
        if (count < symbol_margin && !fill_plain(br.data, br.size, br.pos, bits, count)) {
            br.bits = bits, br.count = count;
            fill_bits(br);
            bits = br.bits, count = br.count;
            if (count < symbol_margin) return decode_ac_tail(br, ac, k, block) || wrote;
        }
        const int32_t e = ac.fast[bits >> (64 - fb)];
        uint32_t sym = 0;
        int32_t value = 0;
        if (e != 0) {
            sym = (static_cast<uint32_t>(e) >> 8) & 255u;
            value = e >> 16;
            const uint32_t n = static_cast<uint32_t>(e) & 255u;
            bits <<= n;
            count -= n;
        } else {
            const uint16_t entry = ac.lookup[bits >> 55];
            if (entry != 0) {
                const uint32_t n = entry >> 8u;
                bits <<= n;
                count -= n;
                sym = static_cast<uint8_t>(entry);
            } else {
                br.bits = bits, br.count = count;
                sym = decode_huffman_slow(br, ac);
                bits = br.bits, count = br.count;
                if (br.error) return wrote;
            }
            const uint32_t size = sym & 15;
            if (size != 0) {
                value = extend(static_cast<uint32_t>(bits >> (64 - size)), size);
                bits <<= size;
                count -= size;
            }
        }
        const uint32_t r = sym >> 4;
        const uint32_t size = sym & 15;
        if (size != 0) {
            k += r;
            if (k > 63) {
                br.bits = bits, br.count = count;
                br.set_error("bad ac coefficient");
                return wrote;
            }
            block[zigzag[k]] = to_coef(static_cast<uint32_t>(value));
            wrote = true;
            if (k == 63) break;
            ++k;
        } else {
            if (r != 15 || k > 47) break;
            k += 16;
        }
    }
    br.bits = bits, br.count = count;
    return wrote;
}

// Copied over a block to clear it: a fixed-size copy becomes a few vector
// stores, where a fill can become a slow-starting string instruction.
alignas(32) constexpr int16_t zero_block[64] = {};

// A progressive frame's store is not cleared beforehand: a block is cleared
// when an AC scan first writes to it or walks over it, and marked, so the
// flat blocks are never written at all.
inline void open_block(int16_t* block, uint8_t& seen) {
    if (seen != 0) return;
    std::memcpy(block, zero_block, sizeof zero_block);
    seen = 1;
}

void decode_dc_first(BitReader& br, const HuffmanTable& dc, int32_t& pred, uint32_t al, int16_t& dc_value) {
    const uint32_t s = decode_huffman(br, dc);
    if (s > 16) return br.set_error("bad coefficient size");
    pred = static_cast<int32_t>(static_cast<uint32_t>(pred) + static_cast<uint32_t>(receive_extended(br, s)));
    dc_value = to_coef(static_cast<uint32_t>(pred) << al);
}

void decode_dc_refine(BitReader& br, uint32_t al, int16_t& dc_value) {
    if (receive_bits(br, 1) != 0) dc_value = to_coef(static_cast<uint16_t>(dc_value) | (1u << al));
}

void decode_ac_first(BitReader& br, const HuffmanTable& ac, const ScanParams& p, uint32_t& eob_run,
                     int16_t* block, uint8_t& seen) {
    if (eob_run > 0) {
        --eob_run;
        return;
    }
    for (uint32_t k = p.ss; k <= p.se;) {
        // With the margin in the buffer a short code comes with its value
        // from one look-up, reading what the two steps below would.
        if (br.count < symbol_margin && !fill_plain(br.data, br.size, br.pos, br.bits, br.count)) fill_bits(br);
        const int32_t e = br.count >= symbol_margin ? ac.fast[br.bits >> (64 - HuffmanTable::fast_bits)] : 0;
        uint32_t sym = 0;
        if (e != 0) {
            sym = (static_cast<uint32_t>(e) >> 8) & 255u;
            drop(br, static_cast<uint32_t>(e) & 255u);
        } else {
            sym = decode_huffman(br, ac);
            if (br.error) return;
        }
        const uint32_t r = sym >> 4;
        const uint32_t s = sym & 15;
        if (s == 0) {
            if (r < 15) {
                eob_run = (1u << r) - 1 + receive_bits(br, r);
                return;
            }
            k += 16;
            continue;
        }
        k += r;
        if (k > p.se) return br.set_error("bad ac coefficient");
        open_block(block, seen);
        const int32_t value = e != 0 ? e >> 16 : receive_extended(br, s);
        block[zigzag[k]] = to_coef(static_cast<uint32_t>(value) << p.al);
        ++k;
    }
}

// The reader's bit buffer in registers while a block is refined: it goes
// back to the reader around every call that uses the reader, and at the end.
struct LocalBits {
    BitReader& br;
    uint64_t bits;
    uint32_t count;

    explicit LocalBits(BitReader& reader) : br(reader), bits(reader.bits), count(reader.count) {}
    void put_back() { br.bits = bits, br.count = count; }
    void take() { bits = br.bits, count = br.count; }
    // receive_bits(br, 1).
    uint32_t bit() {
        if (count == 0) {
            put_back();
            const uint32_t v = receive_bits(br, 1);
            take();
            return v;
        }
        const auto v = static_cast<uint32_t>(bits >> 63);
        bits <<= 1;
        --count;
        return v;
    }
};

// A correction bit for a coefficient that is already non-zero: a 1 moves it
// away from zero by p unless that bit is already set.
inline void refine_nonzero(LocalBits& lb, int16_t& coef, int32_t p) {
    if (lb.bit() != 0 && (coef & p) == 0) {
        coef = to_coef(static_cast<uint32_t>(coef >= 0 ? coef + p : coef - p));
    }
}

void decode_ac_refine(BitReader& br, const HuffmanTable& ac, const ScanParams& p, uint32_t& eob_run,
                      int16_t* block, uint8_t& seen) {
    // A block without AC values in a band's end takes no correction bits.
    if (eob_run > 0 && seen == 0) {
        --eob_run;
        return;
    }
    open_block(block, seen);
    const int32_t plus = 1 << p.al;
    const uint32_t se = p.se;
    uint32_t k = p.ss;
    LocalBits lb(br);
    if (eob_run == 0) {
        while (k <= se) {
            lb.put_back();
            const uint32_t sym = decode_huffman(br, ac);
            lb.take();
            if (br.error) return;
            int32_t r = static_cast<int32_t>(sym >> 4);
            const uint32_t s = sym & 15;
            int32_t value = 0;
            if (s == 1) {
                value = lb.bit() != 0 ? plus : -plus;
            } else if (s != 0) {
                lb.put_back();
                return br.set_error("bad refinement");
            } else if (r < 15) {
                lb.put_back();
                eob_run = (1u << r) + receive_bits(br, static_cast<uint32_t>(r));
                lb.take();
                break;
            }
            // Walk over non-zero coefficients (refining them) and r zero ones;
            // the next zero one receives the new value.
            for (; k <= se; ++k) {
                int16_t& coef = block[zigzag[k]];
                if (coef != 0) {
                    refine_nonzero(lb, coef, plus);
                } else if (r-- == 0) {
                    if (value != 0) coef = static_cast<int16_t>(value);
                    ++k;
                    break;
                }
            }
        }
    }
    if (eob_run > 0) {
        for (; k <= se; ++k) {
            int16_t& coef = block[zigzag[k]];
            if (coef != 0) refine_nonzero(lb, coef, plus);
        }
        --eob_run;
    }
    lb.put_back();
}

struct ScanState {
    BitReader br;
    std::array<int32_t, 4> preds{};
    uint32_t eob_run = 0;
};

// One block of a progressive scan (sequential scans have their own loop).
void decode_progressive_block(ScanState& st, const Decoder& d, const ScanParams& p, const ScanComponent& sc,
                              size_t slot, int16_t* block, int16_t& dc_value, uint8_t& seen) {
    switch (p.kind) {
        case ScanKind::Sequential: break;
        case ScanKind::DcFirst: decode_dc_first(st.br, *d.dc_tables[sc.dc_table], st.preds[slot], p.al, dc_value); break;
        case ScanKind::DcRefine: decode_dc_refine(st.br, p.al, dc_value); break;
        case ScanKind::AcFirst: decode_ac_first(st.br, *d.ac_tables[sc.ac_table], p, st.eob_run, block, seen); break;
        case ScanKind::AcRefine:
            decode_ac_refine(st.br, *d.ac_tables[sc.ac_table], p, st.eob_run, block, seen);
            break;
    }
}

// Empties the bit buffer and moves past the next restart marker; a different
// marker stops the search there, and what is left of the scan reads zeros.
void next_restart(ScanState& st) {
    BitReader& br = st.br;
    br.bits = 0;
    br.count = 0;
    size_t p = br.pos;
    for (;;) {
        if (p + 1 >= br.size) return br.set_error(truncated_data);
        if (br.data[p] == 0xFF) {
            const uint8_t c = br.data[p + 1];
            if (c >= 0xD0 && c <= 0xD7) {
                br.pos = p + 2;
                br.hit_marker = false;
                break;
            }
            if (c != 0x00 && c != 0xFF) {
                br.pos = p;
                br.hit_marker = true;
                break;
            }
        }
        ++p;
    }
    st.preds.fill(0);
    st.eob_run = 0;
}

// The first marker at or after `from` that is not a restart, a stuffed byte
// or a fill byte: where the marker loop goes on after a scan.
std::optional<size_t> marker_after(std::span<const uint8_t> file, size_t from) {
    const uint8_t* data = file.data();
    const size_t size = file.size();
    for (size_t q = from; q + 1 < size; ++q) {
        const void* ff = std::memchr(data + q, 0xFF, size - 1 - q);
        if (ff == nullptr) break;
        q = static_cast<size_t>(static_cast<const uint8_t*>(ff) - data);
        const uint8_t c = data[q + 1];
        if (c != 0x00 && c != 0xFF && !(c >= 0xD0 && c <= 0xD7)) return q;
    }
    return std::nullopt;
}

// How many rows of MCUs (block rows, for a scan of one component) a scan
// left to the back end keeps: what the back end asks for at one output row
// spans two at most (the near and the far row of the filter down).
constexpr uint32_t kStreamRows = 4;

// One scan's entropy-coded data, decoded all at once, or (for a scan left to
// the back end) a row of MCUs at a time; the rows of one component's scan
// are its block rows.
struct ScanRun final : StreamedScan {
    Decoder& d;
    JpegFrame& frame;
    std::array<ScanComponent, 4> comps;
    size_t n;
    ScanParams p;
    ScanState st;
    uint32_t interval;
    // No end of the image after this scan: its data running into a marker
    // ends the decode there (see Decoder::end_follows).
    bool cut_off;
    std::array<bool, 4> clear{};            // blocks cleared as they come
    std::array<FrameComponent*, 4> pc{};     // the scan's components
    std::array<FrameComponent*, 4> fresh{};  // sequential: decoded on the side
    std::array<const HuffmanTable*, 4> dc{}, ac{};
    uint32_t next_row = 0;
    uint32_t counter = 0;  // MCUs (or blocks) so far, for the restarts
    bool stopped = false;
    alignas(32) int16_t side[64];

    ScanRun(Decoder& dec, const std::array<ScanComponent, 4>& scan_comps, size_t count, const ScanParams& params,
            std::span<const uint8_t> file, size_t start)
        : d(dec), frame(*dec.frame), comps(scan_comps), n(count), p(params), interval(dec.restart_interval),
          cut_off(!dec.end_follows) {
        st.br.data = file.data();
        st.br.size = file.size();
        st.br.pos = start;
        for (size_t i = 0; i < n; ++i) {
            pc[i] = &frame.components[comps[i].index];
            // Every block of a sequential scan is alike: the tables are looked up once.
            if (p.kind == ScanKind::Sequential) {
                dc[i] = &*d.dc_tables[comps[i].dc_table];
                ac[i] = &*d.ac_tables[comps[i].ac_table];
            }
        }
    }

    uint32_t row_count() const { return n == 1 ? pc[0]->blocks_down : frame.mcus_down; }

    // Whether the next block reads bits: not when the data has stopped at a
    // marker and the file's allowance of zero-bit blocks is spent.
    bool reads() {
        if (!st.br.hit_marker || st.br.count != 0) return true;
        if (d.zero_blocks_left == 0) return false;
        --d.zero_blocks_left;
        return true;
    }

    template <bool Sequential>
    void decode_one(size_t i, int16_t* block) {
        if constexpr (Sequential) {
            if (fresh[i] == nullptr) {
                decode_sequential(st.br, *dc[i], *ac[i], st.preds[i], block);
                return;
            }
            FrameComponent& c = *fresh[i];
            const auto at = static_cast<size_t>(block - c.coefficients.data()) / 64;
            std::memcpy(side, zero_block, sizeof side);
            if (decode_sequential(st.br, *dc[i], *ac[i], st.preds[i], side)) {
                std::memcpy(block, side, sizeof side);
                c.dc_only[at] = 0;
                return;
            }
            c.dc_only[at] = 1;
            c.dc_alone[at] = side[0];
        } else {
            FrameComponent& c = *pc[i];
            const auto at = static_cast<size_t>(block - c.coefficients.data()) / 64;
            decode_progressive_block(st, d, p, comps[i], i, block, c.dc_values[at], c.ac_seen[at]);
        }
    }

    // What stands for a block once the scan reads nothing more: a block met
    // for the first time is zero; a later scan leaves it.
    void keep_one(size_t i, int16_t* block) {
        if (fresh[i] == nullptr) return;
        FrameComponent& c = *fresh[i];
        const auto at = static_cast<size_t>(block - c.coefficients.data()) / 64;
        c.dc_only[at] = 1;
        c.dc_alone[at] = 0;
    }

    void one_block(size_t i, int16_t* block) {
        if (clear[i]) std::memcpy(block, zero_block, sizeof zero_block);
        if (!reads()) return keep_one(i, block);
        if (p.kind == ScanKind::Sequential) return decode_one<true>(i, block);
        decode_one<false>(i, block);
    }

    bool must_stop() const { return st.br.error != nullptr || (cut_off && st.br.hit_marker && st.br.count == 0); }

    // Decodes the rows before `end`; false when the scan stopped on the way
    // (a failure, or a cut-off file's data running out).
    bool run(uint32_t end) {
        if (stopped) return false;
        if (n == 1) {
            FrameComponent& c = *pc[0];
            for (; next_row < end; ++next_row) {
                int16_t* block = c.block(next_row, 0);
                for (uint32_t col = 0; col < c.blocks_across; ++col, ++counter, block += 64) {
                    if (interval != 0 && counter != 0 && counter % interval == 0) next_restart(st);
                    one_block(0, block);
                    if (must_stop()) return stopped = true, false;
                }
            }
            return true;
        }
        for (; next_row < end; ++next_row) {
            // The first block of each of the MCU row's block rows, per component.
            std::array<std::array<int16_t*, 4>, 4> rows{};
            for (size_t i = 0; i < n; ++i) {
                for (uint32_t v = 0; v < pc[i]->v; ++v) rows[i][v] = pc[i]->block(next_row * pc[i]->v + v, 0);
            }
            for (uint32_t mx = 0; mx < frame.mcus_across; ++mx, ++counter) {
                if (interval != 0 && counter != 0 && counter % interval == 0) next_restart(st);
                for (size_t i = 0; i < n; ++i) {
                    const FrameComponent& c = *pc[i];
                    for (uint32_t v = 0; v < c.v; ++v) {
                        int16_t* block = rows[i][v] + size_t{mx} * c.h * 64;
                        for (uint32_t h = 0; h < c.h; ++h, block += 64) one_block(i, block);
                    }
                }
                if (must_stop()) return stopped = true, false;
            }
        }
        return true;
    }

    void need_block_row(size_t component, uint32_t row) override {
        const uint32_t unit = n == 1 ? row : row / frame.components[component].v;
        run(std::min(unit + 1, row_count()));
    }

    const char* finish() override {
        if (run(row_count())) return nullptr;
        return st.br.error != nullptr ? st.br.error : "truncated jpeg";
    }
};

}  // namespace

Result<size_t> decode_scan(Decoder& d, std::span<const uint8_t> payload, std::span<const uint8_t> file,
                           size_t segment_end) {
    if (!d.frame) return fail("scan before frame");
    if (payload.empty()) return fail("truncated scan header");
    JpegFrame& frame = *d.frame;
    const size_t n = payload[0];
    if (n < 1 || n > 4 || payload.size() < 2 * n + 4) return fail("bad scan header");
    std::array<ScanComponent, 4> comps;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t id = payload[1 + 2 * i];
        const uint8_t tables = payload[2 + 2 * i];
        size_t index = 0;
        while (index < frame.components.size() && frame.components[index].id != id) ++index;
        if (index == frame.components.size()) return fail("scan names unknown component");
        comps[i] = ScanComponent{index, static_cast<uint8_t>((tables >> 4) & 3), static_cast<uint8_t>(tables & 3)};
    }
    ScanParams p;
    p.ss = payload[1 + 2 * n];
    p.se = payload[2 + 2 * n];
    const uint32_t ah = payload[3 + 2 * n] >> 4;
    p.al = payload[3 + 2 * n] & 15;
    if (frame.progressive) {
        if (p.ss > p.se || p.se > 63 || ah > 13 || p.al > 13 || (p.ss == 0 && p.se != 0) || (p.ss != 0 && n > 1))
            return fail("bad progressive scan");
        if (p.ss == 0) {
            p.kind = ah == 0 ? ScanKind::DcFirst : ScanKind::DcRefine;
        } else {
            p.kind = ah == 0 ? ScanKind::AcFirst : ScanKind::AcRefine;
        }
    } else {
        if (p.ss != 0 || p.se != 63 || payload[3 + 2 * n] != 0) return fail("bad sequential scan");
        p.kind = ScanKind::Sequential;
    }
    const bool needs_dc = p.kind == ScanKind::Sequential || p.kind == ScanKind::DcFirst;
    const bool needs_ac = p.kind == ScanKind::Sequential || p.kind == ScanKind::AcFirst || p.kind == ScanKind::AcRefine;
    for (size_t i = 0; i < n; ++i) {
        if ((needs_dc && !d.dc_tables[comps[i].dc_table]) || (needs_ac && !d.ac_tables[comps[i].ac_table]))
            return fail("missing huffman table");
    }

    // Every block of a frame takes at least a bit of some scan (its first DC
    // code), so a file holds at least a bit per 128 pixels whatever its
    // sampling. A large frame in fewer bytes than its blocks need is a file
    // cut short: refused before its scans decode the blocks from zero bits.
    const uint64_t pixels = uint64_t{frame.width} * frame.height;
    if (pixels > kFreePixels && pixels / kPixelsPerByte > file.size()) return fail("truncated jpeg data");
    // Blocks not written yet are cleared as they come (only sequential
    // frames have such blocks); the scan covers every block the transform reads.
    std::array<bool, 4> clear{};
    bool named_twice = false;
    bool first_scan = true;
    for (size_t i = 0; i < n; ++i) {
        const FrameComponent& c = frame.components[comps[i].index];
        if (c.blocks_ready) first_scan = false;
        // A component named twice is cleared by its first mention alone, so
        // the second adds to what the first decoded.
        for (size_t j = 0; j < i; ++j) {
            if (comps[j].index == comps[i].index) named_twice = true;
        }
    }
    // The frame's one scan, of every component, with the end of the image
    // straight after it (so no table can change before the samples are
    // made) is left to the back end, which decodes it as it goes.
    std::optional<size_t> end_marker;
    if (p.kind == ScanKind::Sequential && first_scan && !named_twice && n == frame.components.size() &&
        frame.components[0].coefficients.data() == nullptr &&
        std::all_of(frame.components.begin(), frame.components.end(),
                    [&](const FrameComponent& c) { return d.quant_tables[c.quant_table].has_value(); })) {
        const std::optional<size_t> next = marker_after(file, segment_end);
        if (next && file[*next + 1] == 0xD9) end_marker = next;
    }
    if (frame.components[0].coefficients.data() == nullptr) {
        for (FrameComponent& c : frame.components) {
            if (end_marker) {
                const uint32_t rows = kStreamRows * (n == 1 ? 1u : c.v);
                if (rows < c.block_rows) c.ring_rows = rows;
            }
            const size_t blocks = c.stored_blocks();
            c.coefficients = CoefficientStore(blocks * 64);
            if (frame.progressive) {
                c.dc_values.assign(blocks, 0);
                c.ac_seen.assign(blocks, 0);
            }
        }
    }
    for (size_t i = 0; i < n; ++i) {
        FrameComponent& c = frame.components[comps[i].index];
        // A later scan adds to the blocks, so they must all be in the store.
        if (c.blocks_ready) c.store_dc_blocks();
        clear[i] = !c.blocks_ready;
        for (size_t j = 0; j < i; ++j) {
            if (comps[j].index == comps[i].index) clear[i] = false;
        }
    }

    auto run = std::make_unique<ScanRun>(d, comps, n, p, file, segment_end);
    run->clear = clear;
    if (p.kind == ScanKind::Sequential) {
        // A component's first scan decodes each block on the side and keeps
        // a block of a DC value alone out of the store (not with a component
        // named twice, whose second mention adds to the first in the store).
        for (size_t i = 0; i < n && !named_twice; ++i) {
            if (!clear[i]) continue;
            FrameComponent& c = frame.components[comps[i].index];
            c.dc_only.assign(c.stored_blocks(), 0);
            c.dc_alone.assign(c.stored_blocks(), 0);
            run->fresh[i] = &c;
            run->clear[i] = false;
        }
    }
    if (end_marker) {
        for (size_t i = 0; i < n; ++i) frame.components[comps[i].index].blocks_ready = true;
        ++d.scan_count;
        d.streamed = std::move(run);
        return *end_marker;
    }
    if (!run->run(run->row_count())) return fail(run->st.br.error != nullptr ? run->st.br.error : "truncated jpeg");
    for (size_t i = 0; i < n; ++i) frame.components[comps[i].index].blocks_ready = true;
    ++d.scan_count;

    // The marker loop goes on at the next marker that is not a restart.
    if (const std::optional<size_t> next = marker_after(file, run->st.br.pos)) return *next;
    return fail("truncated jpeg");
}

}  // namespace jpeg
