// The JPEG decoder's record and the pieces shared by its files: headers and
// tables (jpeg_decode.cpp), entropy decoding (jpeg_decode_scan.cpp) and the
// coefficients-to-samples step (jpeg_decode_idct.cpp). Not for other modules.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "core/base/page_hint.hpp"
#include "core/base/result.hpp"
#include "core/codec/img.hpp"

namespace jpeg {

// Spectral index k to natural (row-major) position in an 8x8 block.
inline constexpr std::array<uint8_t, 64> zigzag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

struct HuffmanTable {
    // Indexed by the next 9 bits: (length << 8) | symbol for codes of at most
    // 9 bits, 0 when the code is longer.
    std::array<uint16_t, 512> lookup{};
    // Indexed by the next fast_bits bits, for a code whose symbol's extra
    // bits (its low four bits) end within them as well: the signed value of
    // those bits << 16 | symbol << 8 | code and extra bits' length; 0 when
    // they do not fit. Taken as AC symbols; a DC symbol of 16 needs the
    // general way.
    static constexpr uint32_t fast_bits = 10;
    std::array<int32_t, 1u << fast_bits> fast{};
    std::array<uint8_t, 256> symbols{};
    uint32_t symbol_count = 0;
    std::array<int32_t, 17> max_code{};  // -1 where a length has no codes
    std::array<int32_t, 17> min_code{};
    std::array<int32_t, 17> first_index{};
};

// The coefficients of one component, left as the allocator gives them: the
// decoding clears each block before it first writes to it. A store of several
// megabytes is placed on a large-page boundary and asked for large pages, as
// the first touch of every 4 KiB page otherwise takes a fault, which costs
// more than decoding the blocks.
class CoefficientStore {
public:
    CoefficientStore() = default;
    explicit CoefficientStore(size_t count) : count_(count) {
        const size_t bytes = (count == 0 ? 1 : count) * sizeof(int16_t);
        const size_t slack = bytes >= 2 * large_page ? large_page : 0;
        raw_.reset(std::malloc(bytes + slack));
        if (!raw_) throw std::bad_alloc();
        auto at = reinterpret_cast<uintptr_t>(raw_.get());
        if (slack != 0) {
            at = (at + large_page - 1) & ~(large_page - 1);
            page_hint::prefer_large_pages(reinterpret_cast<void*>(at), bytes);
        }
        values_ = reinterpret_cast<int16_t*>(at);
    }
    int16_t* data() { return values_; }
    const int16_t* data() const { return values_; }
    void zero() { std::fill_n(values_, count_, int16_t{0}); }

private:
    static constexpr size_t large_page = size_t{2} << 20;
    struct Free {
        void operator()(void* p) const { std::free(p); }
    };
    std::unique_ptr<void, Free> raw_;
    int16_t* values_ = nullptr;
    size_t count_ = 0;
};

struct FrameComponent {
    uint8_t id = 0;
    uint8_t h = 1;
    uint8_t v = 1;
    uint8_t quant_table = 0;
    uint32_t blocks_across = 0;    // blocks holding real samples
    uint32_t blocks_down = 0;
    uint32_t blocks_per_line = 0;  // blocks of the padded MCU grid
    uint32_t block_rows = 0;
    // blocks_per_line * block_rows blocks of 64 values in natural order.
    CoefficientStore coefficients;
    // Whether every block the transform reads holds its values. A sequential
    // frame's first scan clears each block just before decoding it, while the
    // block is in cache anyway; a progressive frame's transform reads only
    // the blocks its AC scans cleared and wrote (see ac_seen).
    bool blocks_ready = false;
    // Blocks that a sequential frame's first scan found to be a DC value
    // alone (most of a screenshot's): 1 in dc_only and the coefficient in
    // dc_alone, with nothing written to the store for them, which saves
    // writing and reading back 128 bytes per block. Empty when unused.
    std::vector<uint8_t> dc_only;
    std::vector<int16_t> dc_alone;
    // A progressive frame keeps each block's DC value in dc_values, not in
    // the store, and marks in ac_seen every block an AC scan cleared in the
    // store to write to it or walk over it; a block never marked has no AC
    // value and its place in the store is never written or read. The flat
    // blocks of a screenshot then never bring their 128 bytes into cache: the
    // DC scans go through two bytes a block here, the refinement scans pass
    // them by, and the transform fills them from the DC value alone. Empty
    // for sequential frames.
    std::vector<int16_t> dc_values;
    std::vector<uint8_t> ac_seen;

    // Writes those blocks into the store (the DC value and zeros) and forgets them.
    void store_dc_blocks() {
        for (size_t b = 0; b < dc_only.size(); ++b) {
            if (dc_only[b] == 0) continue;
            int16_t* block = coefficients.data() + b * 64;
            std::fill_n(block, 64, int16_t{0});
            block[0] = dc_alone[b];
        }
        dc_only.clear();
        dc_alone.clear();
    }

    // Block rows the store holds: 0 for all of them, or a few that are used
    // over and over (block row r in place r % ring_rows) when the scan is
    // decoded as the back end asks for its rows.
    uint32_t ring_rows = 0;

    size_t stored_blocks() const { return size_t{blocks_per_line} * (ring_rows != 0 ? ring_rows : block_rows); }
    // The place of a block in the store, and in dc_only, dc_alone, dc_values and ac_seen.
    size_t block_number(uint32_t row, uint32_t col) const {
        return static_cast<size_t>(ring_rows != 0 ? row % ring_rows : row) * blocks_per_line + col;
    }
    int16_t* block(uint32_t row, uint32_t col) { return coefficients.data() + block_number(row, col) * 64; }
    const int16_t* block(uint32_t row, uint32_t col) const {
        return coefficients.data() + block_number(row, col) * 64;
    }
};

struct JpegFrame {
    std::vector<FrameComponent> components;
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t h_max = 1;
    uint8_t v_max = 1;
    uint32_t mcus_across = 0;
    uint32_t mcus_down = 0;
    bool progressive = false;
};

using QuantTable = std::array<uint16_t, 64>;  // natural order

// A sequential scan that the end of the image follows straight away, decoded
// a row of MCUs at a time as the back end asks for its blocks: the blocks of
// the whole frame are then never stored, written and read back.
class StreamedScan {
public:
    virtual ~StreamedScan() = default;
    // Decodes the scan up to and including block row `row` of frame component `component`.
    virtual void need_block_row(size_t component, uint32_t row) = 0;
    // Decodes what is left of the scan; its first failure, or null.
    virtual const char* finish() = 0;
};

struct Decoder {
    std::array<std::optional<HuffmanTable>, 4> dc_tables;
    std::array<std::optional<HuffmanTable>, 4> ac_tables;
    std::optional<JpegFrame> frame;
    std::array<std::optional<QuantTable>, 4> quant_tables;
    uint32_t restart_interval = 0;
    uint32_t scan_count = 0;
    bool adobe = false;
    uint8_t adobe_transform = 0;
    bool jfif = false;
    uint8_t orientation = 1;
    // Whether an end-of-image marker comes after the segment being read.
    // Without one the decode cannot end in a picture, so a scan whose data
    // stops at a marker fails there instead of decoding the rest of its
    // blocks from zero bits: a cut-off file costs what its bytes cost, not
    // what its frame header promises. The coefficient stores are only
    // touched as blocks are decoded.
    bool end_follows = true;
    // How many more blocks may still read zero bits where a scan's data
    // stopped at a marker. A cut-off file reads as zeros from the cut on, but
    // a frame whose scans run out far earlier than any data could (a block
    // takes at least a bit) has no data left to stand in for: past this count
    // the rest of such a scan is left as it is, and the blocks no scan
    // reached stay zero, so the cost is what the file's bytes could code.
    uint64_t zero_blocks_left = 0;
    // Set when the frame's one scan is left to the back end (see StreamedScan).
    std::unique_ptr<StreamedScan> streamed;
};

// Segment parsers; each fails with a fixed text that ends the decode.
Result<void> parse_frame_header(Decoder& d, std::span<const uint8_t> payload, bool progressive);
Result<void> parse_quant_tables(Decoder& d, std::span<const uint8_t> payload);
Result<void> parse_huffman_tables(Decoder& d, std::span<const uint8_t> payload);

// The scan header in `payload` and the entropy-coded data that follows it at
// `segment_end` in `file`; gives the position of the marker after the scan.
Result<size_t> decode_scan(Decoder& d, std::span<const uint8_t> payload, std::span<const uint8_t> file,
                           size_t segment_end);

// The orientation tag (1 to 8) of the first image directory of Exif TIFF data.
std::optional<uint8_t> read_exif_orientation(std::span<const uint8_t> tiff);

// The identifier bytes of the frame components in frame order.
std::vector<uint8_t> component_ids(const std::vector<FrameComponent>& components);

// One block's coefficients (natural order) dequantised and inverse
// transformed into 8 x 8 samples: the plain arithmetic, and the same samples
// by the quickest way the processor allows.
void idct_block_plain(const int16_t* coef, const QuantTable& q, uint8_t* out, size_t stride);
void idct_block(const int16_t* coef, const QuantTable& q, uint8_t* out, size_t stride);
// idct_block() on `count` blocks in a row, side by side in `out`. Where
// dc_only is given, a block marked in it is the DC value in dc_alone alone,
// and its coefficients are not read.
void idct_blocks(const int16_t* coef, uint32_t count, const QuantTable& q, uint8_t* out, size_t stride,
                 const uint8_t* dc_only = nullptr, const int16_t* dc_alone = nullptr);
// The same for a progressive frame's blocks: the DC values come from
// dc_values, and a block not marked in ac_seen is its DC value alone.
void idct_blocks_split(const int16_t* coef, uint32_t count, const QuantTable& q, uint8_t* out, size_t stride,
                       const uint8_t* ac_seen, const int16_t* dc_values);

// The unturned picture from the coefficients; fails only with "missing quant table".
Result<Image> finish_decode(const Decoder& d);

}  // namespace jpeg
