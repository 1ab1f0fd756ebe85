/*
 * Turns a run of equal-sized frames into one GIF file, holding each frame back until a different
 * one arrives so that repeats only add to its delay. A released frame is compared with prev_, cut
 * to the changed rectangle, mapped to palette indices, packed by LZW and wrapped in a block that
 * passes through a small buffer to the file. prev_ must match the last picture written, because
 * unchanged pixels go out as transparent and rely on it. finish() has to run before close() or
 * destruction for the file to get its held frame and trailer.
 */
#include "core/codec/gif_write.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/codec/gif_palette.hpp"

namespace gif {

namespace {

constexpr size_t kBufferSize = 8192;
constexpr uint32_t kMaxCode = 4095;
// A power of two, so probing wraps with a mask, and 2^14 to match the 14 hash bits left by the
// shift of 18. Fewer than 4096 entries are live at once, so a probe always reaches a free slot.
constexpr uint32_t kHashSlots = 16384;

void put_u16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(static_cast<uint8_t>(x & 0xFF));
    v.push_back(static_cast<uint8_t>((x >> 8) & 0xFF));
}

// Packs codes lowest bit first into room reserved up front, 32 bits at a time.
class BitSink {
public:
    // Codes are at most 12 bits wide, so 100 of them reserve 150 + 16 bytes. put() does not check
    // bounds: max_codes must be a true upper limit, and out must not be resized before end()
    // because dst_ points into it.
    BitSink(std::vector<uint8_t>& out, size_t max_codes) : out_(out), start_(out.size()) {
        out_.resize(start_ + max_codes * 12 / 8 + 16);
        dst_ = out_.data() + start_;
    }
    void put(uint32_t code, uint32_t width) {
        // At most 31 bits are left from earlier calls, so a 12-bit code brings acc_ to 43 and
        // cannot overflow it. With 30 bits held, a 9-bit code makes 39: four bytes go out and 7
        // bits stay.
        acc_ |= uint64_t{code} << bits_;
        bits_ += width;
        if (bits_ >= 32) {
            const auto word = static_cast<uint32_t>(acc_);
            dst_[0] = static_cast<uint8_t>(word);
            dst_[1] = static_cast<uint8_t>(word >> 8);
            dst_[2] = static_cast<uint8_t>(word >> 16);
            dst_[3] = static_cast<uint8_t>(word >> 24);
            dst_ += 4;
            acc_ >>= 32;
            bits_ -= 32;
        }
    }
    // The last partial byte, its unused high bits zero; trims the reserve.
    void end() {
        // Up to 31 bits can remain, which takes four bytes; 9 bits take two.
        while (bits_ > 0) {
            *dst_++ = static_cast<uint8_t>(acc_);
            acc_ >>= 8;
            bits_ = bits_ > 8 ? bits_ - 8 : 0;
        }
        out_.resize(static_cast<size_t>(dst_ - out_.data()));
    }

private:
    std::vector<uint8_t>& out_;
    size_t start_;
    uint8_t* dst_;
    uint64_t acc_ = 0;
    uint32_t bits_ = 0;
};

// Copies src's pixels into dst, reusing dst's memory when the size matches.
void copy_into(Image& dst, const Image& src) {
    // Only pixel counts are compared, so a 2x8 image can reuse a 4x4 buffer; the sides are
    // therefore set below in either case.
    if (dst.pixels.size() != src.pixels.size()) dst = Image::create(src.width, src.height);
    dst.width = src.width;
    dst.height = src.height;
    if (!src.pixels.empty()) std::memcpy(dst.pixels.data(), src.pixels.data(), src.pixels.size() * 4);
}

}  // namespace

std::optional<PixelRect> changed_rect(const Image& prev, std::span<const uint32_t> pixels) {
    const uint32_t w = prev.width, h = prev.height;
    const uint32_t* a = prev.pixels.data();
    const uint32_t* b = pixels.data();
    auto row_differs = [&](uint32_t y) {
        return std::memcmp(a + size_t{y} * w, b + size_t{y} * w, size_t{w} * 4) != 0;
    };
    uint32_t y0 = 0;
    while (y0 < h && !row_differs(y0)) ++y0;
    if (y0 == h) return std::nullopt;
    // Row y0 is known to differ, so the scan upwards stops there at the latest.
    uint32_t y1 = h;
    while (!row_differs(y1 - 1)) --y1;

    uint32_t x0 = w;  // leftmost differing column so far
    uint32_t right = 0;  // one past the rightmost so far
    for (uint32_t y = y0; y < y1; ++y) {
        const uint32_t* ra = a + size_t{y} * w;
        const uint32_t* rb = b + size_t{y} * w;
        // Each row is searched only outside the columns already covered, so the box can grow but
        // not shrink. Differences at columns 5 and 9 in one row and 3 in the next give x0 = 3 and
        // right = 10.
        for (uint32_t x = 0; x < x0; ++x) {
            if (ra[x] != rb[x]) {
                x0 = x;
                break;
            }
        }
        for (uint32_t x = w; x > right; --x) {
            if (ra[x - 1] != rb[x - 1]) {
                right = x;
                break;
            }
        }
    }
    return PixelRect{x0, y0, std::max(right, x0 + 1), y1};
}

// Greedy matching: prefix is the code of the longest run matched so far. A byte that cannot extend
// it sends that code out and enters the longer run in the table. Indices must be below 1 <<
// min_code_size, or they would collide with the clear and end codes.
void lzw_encode(std::span<const uint8_t> indices, uint32_t min_code_size, std::vector<uint8_t>& out) {
    const uint32_t clear = 1u << min_code_size;
    const uint32_t end_code = clear + 1;
    uint32_t next = clear + 2;
    uint32_t width = min_code_size + 1;
    // Each byte adds at most one code, plus the first clear, the clears after
    // every 4096 codes and the end code.
    BitSink sink(out, indices.size() + indices.size() / 1024 + 4);
    sink.put(clear, width);
    if (indices.empty()) {
        sink.put(end_code, width);
        sink.end();
        return;
    }
    // Slot: key << 12 | code, key = prefix << 8 | byte. Codes are never 0, so 0
    // marks a free slot and the whole table is emptied by one fill.
    static thread_local std::array<uint32_t, kHashSlots> table;
    // The table outlives the call, so entries from the previous frame must go before the first
    // lookup.
    table.fill(0);
    uint32_t prefix = indices[0];
    const size_t n = indices.size();
    for (size_t i = 1; i < n; ++i) {
        const uint32_t byte = indices[i];
        // 12 bits of prefix and 8 of byte make a 20-bit key, which just fits above a 12-bit code
        // in a 32-bit slot.
        const uint32_t key = prefix << 8 | byte;
        uint32_t slot = (key * 0x9E3779B1u) >> 18;
        uint32_t found = 0;
        for (;;) {
            const uint32_t e = table[slot];
            if (e == 0) break;
            if ((e >> 12) == key) {
                found = (e & 0xFFF) | 0x10000;
                break;
            }
            slot = (slot + 1) & (kHashSlots - 1);
        }
        if (found != 0) {
            prefix = found & 0xFFF;
            continue;
        }
        sink.put(prefix, width);
        if (next <= kMaxCode) {
            table[slot] = key << 12 | next;
            // A decoder's table runs one entry behind, so the width grows only once entry 1 <<
            // width is made. With a minimum code size of 2, entries start at 6 with 3-bit codes,
            // and adding entry 8 moves to 4 bits.
            if (next >= (1u << width) && width < 12) ++width;
            ++next;
        } else {
            // The code space is full, so the clear goes out at the old 12-bit width before the
            // reset. The unmatched byte becomes the new prefix below, so no input is lost.
            sink.put(clear, width);
            table.fill(0);
            width = min_code_size + 1;
            next = clear + 2;
        }
        prefix = byte;
    }
    sink.put(prefix, width);
    // A decoder adds one more entry after reading that last code and widens then.
    if (next <= kMaxCode && next >= (1u << width) && width < 12) ++width;
    sink.put(end_code, width);
    sink.end();
}

std::vector<uint8_t> lzw_encode(std::span<const uint8_t> indices, uint32_t min_code_size) {
    std::vector<uint8_t> out;
    lzw_encode(indices, min_code_size, out);
    return out;
}

std::vector<uint8_t> stream_head(uint16_t width, uint16_t height) {
    std::vector<uint8_t> h = {'G', 'I', 'F', '8', '9', 'a'};
    put_u16(h, width);
    put_u16(h, height);
    h.insert(h.end(), {0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x21, 0xFF, 0x0B});
    h.insert(h.end(), {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'});
    h.insert(h.end(), {0x03, 0x01, 0x00, 0x00, 0x00});
    return h;
}

Result<GifWriter> GifWriter::create(File file, uint32_t width, uint32_t height) {
    if (width == 0 || height == 0 || width > 65535 || height > 65535) return fail("gif: size must be 1..=65535");
    GifWriter w;
    w.out_ = std::move(file);
    w.width_ = width;
    w.height_ = height;
    // The head is only buffered here and reaches the file with the first flush.
    w.buffer_ = stream_head(static_cast<uint16_t>(width), static_cast<uint16_t>(height));
    w.buffer_.reserve(kBufferSize);
    return w;
}

GifWriter& GifWriter::operator=(GifWriter&& other) noexcept {
    if (this != &other) {
        // Must come first: it flushes this writer's bytes to its own file before the moves replace
        // both. The other writer is left without a file, so its destructor writes nothing.
        close();
        out_ = std::move(other.out_);
        buffer_ = std::move(other.buffer_);
        write_failed_ = other.write_failed_;
        prev_ = std::move(other.prev_);
        pending_ = std::move(other.pending_);
        spare_ = std::move(other.spare_);
        width_ = other.width_;
        height_ = other.height_;
        frame_ = std::move(other.frame_);
        lzw_ = std::move(other.lzw_);
        block_ = std::move(other.block_);
    }
    return *this;
}

Result<void> GifWriter::add_frame(const Image& frame, uint16_t delay) {
    if (frame.width != width_ || frame.height != height_ || frame.pixels.size() != size_t{width_} * height_)
        return fail("gif: frame size differs from canvas");
    if (pending_ && pending_->image.pixels == frame.pixels) {
        // Added in 32 bits and capped: 65000 plus 1000 gives 65535, not a wrapped 464.
        pending_->delay = static_cast<uint16_t>(std::min<uint32_t>(uint32_t{pending_->delay} + delay, 65535));
        return {};
    }
    // The new frame is queued before the older one is written, so an error returned here concerns
    // the older frame and the new one stays queued.
    Image copy = std::move(spare_);
    copy_into(copy, frame);
    std::optional<Pending> before = std::move(pending_);
    pending_ = Pending{std::move(copy), delay};
    if (!before) return {};
    return write_owned(std::move(before->image), before->delay);
}

Result<void> GifWriter::write_owned(Image&& frame, uint16_t delay) {
    Result<void> r = put_frame_block(frame, delay);
    if (r) {
        // Buffers rotate: with distinct frames, the first three allocate, and writing frame 2
        // frees frame 1's buffer for frame 4. On failure prev_ stays as it was.
        if (prev_) spare_ = std::move(*prev_);
        prev_ = std::move(frame);
    } else {
        spare_ = std::move(frame);
    }
    return r;
}

Result<void> GifWriter::write_frame(const Image& frame, uint16_t delay) {
    if (frame.width != width_ || frame.height != height_ || frame.pixels.size() != size_t{width_} * height_)
        return fail("gif: frame size differs from canvas");
    // A queued frame is not written first; it stays queued and is later compared with this one.
    Result<void> r = put_frame_block(frame, delay);
    if (r) {
        if (!prev_) prev_ = Image{};
        copy_into(*prev_, frame);
    }
    return r;
}

Result<void> GifWriter::finish() {
    Result<void> first;
    if (pending_) {
        Pending p = std::move(*pending_);
        pending_.reset();
        first = write_owned(std::move(p.image), p.delay);
    }
    const uint8_t trailer = 0x3B;
    // Tried even if the queued frame failed. The file stays open until close().
    Result<void> r = put({&trailer, 1});
    if (first && !r) first = r;
    r = flush();
    if (first && !r) first = r;
    return first;
}

Result<void> GifWriter::commit() {
    if (pending_) {
        Pending p = std::move(*pending_);
        pending_.reset();
        if (auto written = write_owned(std::move(p.image), p.delay); !written) return written;
    }
    return flush();
}

void GifWriter::close() {
    // Lets the destructor run after an explicit close() without flushing again.
    if (out_) {
        (void)flush();
        out_.reset();
    }
    prev_.reset();
    pending_.reset();
    spare_ = Image{};
}

void index_frame(const Image* prev, const Image& frame, FrameIndices& out) {
    const uint32_t w = frame.width;
    PixelRect r{0, 0, frame.width, frame.height};
    if (prev != nullptr) r = changed_rect(*prev, frame.pixels).value_or(PixelRect{0, 0, 1, 1});
    const uint32_t* cur = frame.pixels.data();
    const uint32_t* old = prev != nullptr ? prev->pixels.data() : nullptr;

    out.rect = r;
    out.changed.clear();
    for (uint32_t y = r.y0; y < r.y1; ++y) {
        const size_t row = size_t{y} * w;
        for (uint32_t x = r.x0; x < r.x1; ++x) {
            const uint32_t c = cur[row + x];
            // The whole value, alpha included, decides whether a pixel changed, but only its low
            // 24 bits reach the palette.
            if (old == nullptr || old[row + x] != c) out.changed.push_back(c & 0xFFFFFFu);
        }
    }
    out.palette = build_palette(out.changed);
    const auto t = static_cast<uint32_t>(out.palette.colors.size());
    // The first index after the colours, so it clashes with none. Indices are bytes, so the
    // palette must hold at most 255 colours.
    out.transparent = t;

    out.indices.clear();
    out.indices.reserve(size_t{r.x1 - r.x0} * (r.y1 - r.y0));
    bool have_last = false;
    uint32_t last = 0;
    uint8_t last_index = 0;
    for (uint32_t y = r.y0; y < r.y1; ++y) {
        const size_t row = size_t{y} * w;
        for (uint32_t x = r.x0; x < r.x1; ++x) {
            const uint32_t c = cur[row + x];
            if (old != nullptr && old[row + x] == c) {
                out.indices.push_back(static_cast<uint8_t>(t));
                continue;
            }
            const uint32_t rgb = c & 0xFFFFFFu;
            // A run of one colour costs a single lookup. have_last is needed because the starting
            // 0 is also black.
            if (!have_last || rgb != last) {
                last = rgb;
                last_index = out.palette.index_of(rgb);
                have_last = true;
            }
            out.indices.push_back(last_index);
        }
    }
}

Result<void> GifWriter::put_frame_block(const Image& frame, uint16_t delay) {
    index_frame(prev_ ? &*prev_ : nullptr, frame, frame_);
    const PixelRect r = frame_.rect;
    const uint32_t t = frame_.transparent;
    const GifPalette& palette = frame_.palette;
    // Finds the smallest table of 2 << k entries that still has room for index t: t = 4 gives k =
    // 2, 8 entries and a minimum code size of 3.
    uint32_t k = 0;
    while (t >= (2u << k)) ++k;
    const uint32_t min_code = std::max<uint32_t>(2, k + 1);
    lzw_.clear();
    lzw_encode(frame_.indices, min_code, lzw_);

    block_.clear();
    // These flags leave the earlier picture in place and turn on transparency, which the unchanged
    // pixels depend on.
    block_.insert(block_.end(), {0x21, 0xF9, 0x04, 0x05});
    put_u16(block_, delay);
    block_.push_back(static_cast<uint8_t>(t));
    block_.insert(block_.end(), {0x00, 0x2C});
    put_u16(block_, r.x0);
    put_u16(block_, r.y0);
    put_u16(block_, r.x1 - r.x0);
    put_u16(block_, r.y1 - r.y0);
    block_.push_back(static_cast<uint8_t>(0x80 + k));
    const uint32_t entries = 2u << k;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint32_t c = i < t ? palette.colors[i] : 0;
        block_.insert(block_.end(), {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)});
    }
    block_.push_back(static_cast<uint8_t>(min_code));
    // Data goes in chunks led by a length byte: 600 bytes become 255, 255 and 90, and a zero
    // length ends them.
    for (size_t i = 0; i < lzw_.size(); i += 255) {
        const size_t len = std::min<size_t>(255, lzw_.size() - i);
        block_.push_back(static_cast<uint8_t>(len));
        block_.insert(block_.end(), lzw_.begin() + static_cast<std::ptrdiff_t>(i),
                      lzw_.begin() + static_cast<std::ptrdiff_t>(i + len));
    }
    block_.push_back(0x00);
    return put(block_);
}

Result<void> GifWriter::put(std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        // Flushes only when more bytes arrive at a full buffer, so success means buffered, not
        // written.
        if (buffer_.size() == kBufferSize) {
            if (auto r = flush(); !r) return r;
        }
        const size_t n = std::min(bytes.size(), kBufferSize - buffer_.size());
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        bytes = bytes.subspan(n);
    }
    return {};
}

Result<void> GifWriter::flush() {
    // After one failed write the file has a hole: refuse everything after it.
    if (write_failed_ || !out_) return fail("gif: write failed");
    const size_t want = buffer_.size();
    const size_t done = want == 0 ? 0 : std::fwrite(buffer_.data(), 1, want, out_.get());
    // Emptied even after a short write, so the same bytes are never sent twice.
    buffer_.clear();
    if (done != want || std::fflush(out_.get()) != 0) {
        write_failed_ = true;
        return fail("gif: write failed");
    }
    return {};
}

}  // namespace gif
