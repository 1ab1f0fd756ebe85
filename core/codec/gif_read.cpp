/*
 * Walks a GIF block by block and composes its frames on one canvas. Opening checks the header,
 * sizes the canvas and sets the budget for disposal work. Each advance gathers the next image's
 * data, undoes the previous frame as that frame asked, then decodes LZW strings through a row
 * buffer and a colour lookup onto the canvas. The file position, clock, canvas and record of the
 * previous frame carry over between calls, so a frame can only be reached by drawing the ones
 * before it.
 */
#include "core/codec/gif_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

namespace gif_read {

namespace {

constexpr uint32_t kTableSize = 4096;

// Little-endian. The caller must have checked that both bytes are there.
uint32_t read_u16(std::span<const uint8_t> b, size_t at) { return b[at] | uint32_t{b[at + 1]} << 8; }

// GIF LZW decoding. Symbols are bytes for code sizes up to 8; above that an
// entry k of the first table can exceed a byte and is kept whole, so it can
// never pass for a colour index. `emit(p, n)` receives each decoded string
// (cut at `limit` symbols in all).
template <typename Sym, typename Emit>
void decode_lzw(std::span<const uint8_t> data, uint32_t min_code_size, uint64_t limit, Emit&& emit) {
    // A string is stored as the code of its prefix plus its last symbol, with its length and first
    // symbol kept beside it. The table outlives a call without being cleared: only codes below
    // size are looked up, and those were written since the last reset. No string outgrows the
    // stack, because an entry is just one symbol longer than an earlier one.
    struct Table {
        std::array<uint16_t, kTableSize> prefix;
        std::array<uint16_t, kTableSize> length;
        std::array<Sym, kTableSize> suffix;
        std::array<Sym, kTableSize> first;
        std::array<Sym, kTableSize> stack;
    };
    static thread_local Table t;
    const uint32_t clear = 1u << min_code_size;
    const uint32_t end_code = clear + 1;
    for (uint32_t k = 0; k < clear; ++k) {
        t.suffix[k] = static_cast<Sym>(k);
        t.first[k] = static_cast<Sym>(k);
        t.length[k] = 1;
    }
    // The clear and end codes take two numbers after the plain symbols. With a minimum code size
    // of 2 they are 4 and 5, the first free entry is 6 and codes start 3 bits wide.
    uint32_t size = clear + 2;
    uint32_t width = min_code_size + 1;
    int32_t prev = -1;
    uint64_t produced = 0;
    uint64_t acc = 0;
    uint32_t bits = 0;
    size_t p = 0;
    const size_t n = data.size();
    while (produced < limit) {
        if (bits < width) {
            // Stopping above 56 bits leaves room for a whole byte in the 64-bit accumulator.
            while (bits <= 56 && p < n) {
                acc |= uint64_t{data[p++]} << bits;
                bits += 8;
            }
            if (bits < width) break;  // no whole code left
        }
        const auto code = static_cast<uint32_t>(acc & ((1u << width) - 1));
        acc >>= width;
        bits -= width;
        if (code == clear) {
            size = clear + 2;
            width = min_code_size + 1;
            prev = -1;
            continue;
        }
        if (code == end_code) break;
        uint32_t len;
        if (code < size) {
            len = t.length[code];
            uint32_t c = code;
            // The chain runs from the last symbol to the first, so the stack is filled backwards.
            // The length ends the walk, which is why plain symbols need no prefix.
            for (uint32_t j = len; j-- > 0;) {
                t.stack[j] = t.suffix[c];
                c = t.prefix[c];
            }
        } else if (code == size && prev >= 0) {
            // The code names the entry that is about to be added: the previous string followed by
            // its own first symbol. After "A", this code stands for "AA".
            len = t.length[prev] + 1u;
            t.stack[len - 1] = t.first[prev];
            uint32_t c = static_cast<uint32_t>(prev);
            for (uint32_t j = len - 1; j-- > 0;) {
                t.stack[j] = t.suffix[c];
                c = t.prefix[c];
            }
        } else {
            break;
        }
        // The new entry is the previous string plus the first symbol of this one. Right after a
        // clear there is no previous string, and a full table stays as it is until the next clear
        // code.
        if (prev >= 0 && size < kTableSize) {
            t.prefix[size] = static_cast<uint16_t>(prev);
            t.suffix[size] = t.stack[0];
            t.first[size] = t.first[prev];
            t.length[size] = static_cast<uint16_t>(t.length[prev] + 1);
            ++size;
        }
        // Widens as soon as the next free entry needs another bit: at width 3, adding entry 7
        // makes size 8 and the width 4. It must also run when no entry was added: with a minimum
        // code size of 1, size starts at 4 and the second code already needs 3 bits.
        if (size == (1u << width) && width < 12) ++width;
        const uint64_t take = std::min<uint64_t>(len, limit - produced);
        emit(t.stack.data(), static_cast<size_t>(take));
        produced += take;
        prev = static_cast<int32_t>(code);
    }
}

// The number of stored rows of an image of height h whose image row is below
// `visible` (the rows that can land on the canvas), counted up to the last such row.
uint64_t stored_rows_needed(uint32_t h, uint32_t visible, bool interlaced) {
    const uint32_t v = std::min(h, visible);
    if (!interlaced || v == h) return v;
    // Passes in stored order: first row and step.
    constexpr uint32_t start[4] = {0, 4, 2, 1};
    constexpr uint32_t step[4] = {8, 8, 4, 2};
    uint64_t before[4];
    uint64_t total = 0;
    for (int i = 0; i < 4; ++i) {
        before[i] = total;
        total += start[i] < h ? (h - start[i] + step[i] - 1) / step[i] : 0;
    }
    // The latest pass that holds a visible row decides. For h = 16 and v = 3 the last pass starts
    // after 8 stored rows and contributes row 1, so 9 rows are needed; for v = 1 only the first
    // pass counts and 1 is enough.
    for (int i = 3; i >= 0; --i) {
        if (start[i] >= v) continue;
        return before[i] + (v - start[i] + step[i] - 1) / step[i];
    }
    return 0;
}

}  // namespace

std::vector<uint32_t> read_color_table(std::span<const uint8_t> bytes) {
    std::vector<uint32_t> out(bytes.size() / 3);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = 0xFF000000u | uint32_t{bytes[3 * i]} << 16 | uint32_t{bytes[3 * i + 1]} << 8 | bytes[3 * i + 2];
    return out;
}

// pos moves only on success, while out is emptied at once and may hold part of the data after a
// failure.
bool read_sub_blocks(std::span<const uint8_t> bytes, size_t& pos, std::vector<uint8_t>& out) {
    out.clear();
    size_t at = pos;
    for (;;) {
        if (at >= bytes.size()) return false;
        const size_t len = bytes[at++];
        if (len == 0) break;
        if (len > bytes.size() - at) return false;
        out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                   bytes.begin() + static_cast<std::ptrdiff_t>(at + len));
        at += len;
    }
    pos = at;
    return true;
}

std::vector<uint16_t> lzw_decode(std::span<const uint8_t> data, uint32_t min_code_size, size_t limit) {
    std::vector<uint16_t> out;
    // Above 11 the first code would be wider than 12 bits and could index past the tables.
    if (min_code_size < 1 || min_code_size > 11) return out;
    decode_lzw<uint16_t>(data, min_code_size, limit,
                         [&](const uint16_t* s, size_t n) { out.insert(out.end(), s, s + n); });
    return out;
}

uint32_t interlaced_row(uint32_t n, uint32_t h) {
    constexpr uint32_t start[4] = {0, 4, 2, 1};
    constexpr uint32_t step[4] = {8, 8, 4, 2};
    // Takes whole passes off n until it falls inside one. For h = 10 the first passes hold 2, 1
    // and 2 rows, so n = 3 becomes 0 in the third pass and gives row 2. An n of h or more gives 0.
    for (int i = 0; i < 4; ++i) {
        const uint32_t rows = start[i] < h ? (h - start[i] + step[i] - 1) / step[i] : 0;
        if (n < rows) return start[i] + n * step[i];
        n -= rows;
    }
    return 0;
}

std::optional<GifReader> GifReader::open(std::vector<uint8_t> bytes) {
    // The signature takes 6 bytes and the screen descriptor 7.
    if (bytes.size() < 13) return std::nullopt;
    if (std::memcmp(bytes.data(), "GIF89a", 6) != 0 && std::memcmp(bytes.data(), "GIF87a", 6) != 0)
        return std::nullopt;
    const uint32_t sw = read_u16(bytes, 6);
    const uint32_t sh = read_u16(bytes, 8);
    if (!picture_limits::fits(sw, sh)) return std::nullopt;
    // A few header bytes must not make us take a screen that no data fills.
    const uint64_t screen = uint64_t{sw} * sh;
    // An 8192 x 8192 screen has 67108864 pixels, so it needs a file of at least 16384 bytes.
    if (screen > kFreeCanvasPixels && screen / kCanvasPixelsPerByte > bytes.size()) return std::nullopt;
    GifReader r;
    size_t pos = 13;
    if (bytes[10] & 0x80) {
        // The low three bits give the table size: 0 means 2 colours (6 bytes), 7 means 256 colours
        // (768 bytes).
        const size_t len = 3 * (size_t{2} << (bytes[10] & 7));
        if (bytes.size() - pos < len) return std::nullopt;
        r.global_colors_ = read_color_table(std::span(bytes).subspan(pos, len));
        pos += len;
    }
    // Must come before the move below, which takes the bytes away and with them the size.
    r.work_left_ = kWorkPerCanvas * screen + kWorkPerByte * uint64_t{bytes.size()};
    r.bytes_ = std::move(bytes);
    r.canvas_.assign(size_t{sw} * sh, 0u);
    r.pos_ = pos;
    r.screen_width_ = sw;
    r.screen_height_ = sh;
    return r;
}

// Comparing before subtracting keeps the unsigned budget from wrapping. A refusal makes advance()
// end the frames for good.
bool GifReader::charge(uint64_t n) {
    if (n > work_left_) {
        refused_ = "GIF: its frames cover more of the screen than its data can fill";
        return false;
    }
    work_left_ -= n;
    return true;
}

std::optional<GifFrame> GifReader::next_frame() {
    const std::optional<FrameTiming> t = advance();
    if (!t) return std::nullopt;
    return GifFrame{canvas_image(), t->start_ms, t->delay};
}

Image GifReader::canvas_image() const {
    // One allocation and a plain copy: cheaper than copying element-wise.
    Image out = Image::create(screen_width_, screen_height_);
    std::memcpy(out.pixels.data(), canvas_.data(), canvas_.size() * 4);
    return out;
}

std::optional<FrameTiming> GifReader::advance() {
    if (ended_) return std::nullopt;
    const std::span<const uint8_t> b = bytes_;
    // These start afresh on each call, so a graphic control extension affects only the next image.
    uint16_t delay = 0;
    int transparent = -1;
    uint8_t disposal = 0;
    for (;;) {
        if (pos_ >= b.size()) break;
        const uint8_t kind = b[pos_];
        if (kind == 0x21) {
            if (b.size() - pos_ < 2) break;
            const uint8_t label = b[pos_ + 1];
            size_t at = pos_ + 2;
            if (!read_sub_blocks(b, at, data_)) break;
            pos_ = at;
            // The four bytes are flags, delay (low byte first) and transparent index. Flags of
            // 0x09 mean disposal 2 with a transparent index. Other extensions are just skipped.
            if (label == 0xF9 && data_.size() >= 4) {
                disposal = (data_[0] >> 2) & 7;
                delay = static_cast<uint16_t>(data_[1] | data_[2] << 8);
                transparent = (data_[0] & 1) ? data_[3] : -1;
            }
            continue;
        }
        // Anything but an image ends the frames, the file's trailer byte included.
        if (kind != 0x2C) break;
        if (b.size() - pos_ < 10) break;
        FrameRect rect{read_u16(b, pos_ + 1), read_u16(b, pos_ + 3), read_u16(b, pos_ + 5), read_u16(b, pos_ + 7)};
        const uint8_t packed = b[pos_ + 9];
        size_t at = pos_ + 10;
        std::vector<uint32_t> local;
        if (packed & 0x80) {
            const size_t len = 3 * (size_t{2} << (packed & 7));
            if (b.size() - at < len) break;
            local = read_color_table(b.subspan(at, len));
            at += len;
        }
        if (at >= b.size()) break;
        const uint32_t min_code_size = b[at++];
        if (min_code_size < 1 || min_code_size > 11) break;
        // The image data is gathered whole before the canvas is touched, so a file cut off here
        // leaves the previous frame showing.
        if (!read_sub_blocks(b, at, data_)) break;
        pos_ = at;

        const uint32_t sw = screen_width_;
        uint32_t* const canvas = canvas_.data();
        // Disposal waits until the next frame is known to be there, so between calls the canvas
        // shows the last frame as drawn. Method 2 clears to transparent, 3 puts the saved pixels
        // back, and other values leave the canvas alone.
        if (prev_) {
            const Previous& p = *prev_;
            if (p.disposal == 2) {
                if (!charge(uint64_t{p.w} * p.h)) break;
                for (uint32_t r = 0; r < p.h; ++r) std::fill_n(canvas + size_t{p.y + r} * sw + p.x, p.w, 0u);
            } else if (p.disposal == 3 && !p.saved.empty()) {
                if (!charge(uint64_t{p.w} * p.h)) break;
                for (uint32_t r = 0; r < p.h; ++r)
                    std::memcpy(canvas + size_t{p.y + r} * sw + p.x, p.saved.data() + size_t{r} * p.w, size_t{p.w} * 4);
            }
        }
        // The part of the rectangle on the screen: all that disposal touches.
        Previous frame;
        frame.disposal = disposal;
        // A frame wholly off the screen keeps a size of 0, so there is nothing to save or undo.
        // One at x = 90 and 30 wide on a screen of 100 is cut to 10.
        if (rect.x < sw && rect.y < screen_height_) {
            frame.x = rect.x;
            frame.y = rect.y;
            frame.w = std::min(rect.w, sw - rect.x);
            frame.h = std::min(rect.h, screen_height_ - rect.y);
        }
        // Saved after the previous frame was undone and before this one is drawn; at any other
        // point the restore would bring back the wrong pixels.
        if (disposal == 3 && frame.w != 0 && frame.h != 0) {
            if (!charge(uint64_t{frame.w} * frame.h)) break;
            frame.saved.resize(size_t{frame.w} * frame.h);
            for (uint32_t r = 0; r < frame.h; ++r)
                std::memcpy(frame.saved.data() + size_t{r} * frame.w, canvas + size_t{frame.y + r} * sw + frame.x,
                            size_t{frame.w} * 4);
        }
        draw(data_, min_code_size, rect, (packed & 0x40) != 0, (packed & 0x80) ? local : global_colors_, transparent);
        prev_ = std::move(frame);

        // The frame starts at the clock before its own delay is added; a delay of 10 moves the
        // next start by 100 ms.
        const FrameTiming out{time_ms_, delay};
        time_ms_ += uint32_t{delay} * 10;
        return out;
    }
    ended_ = true;
    return std::nullopt;
}

void GifReader::draw(std::span<const uint8_t> data, uint32_t min_code_size, const FrameRect& f, bool interlaced,
                     std::span<const uint32_t> colors, int transparent) {
    const uint32_t sw = screen_width_, sh = screen_height_;
    // An empty width must not get further: the row loop below would take 0 symbols at a time and
    // never finish.
    if (f.w == 0 || f.h == 0 || f.x >= sw || f.y >= sh) return;
    // Rows that land below the canvas are never drawn, so decoding stops at the
    // last stored row that can still show; a frame never yields more than w * h.
    const uint64_t rows = stored_rows_needed(f.h, sh - f.y, interlaced);
    const uint64_t limit = rows * f.w;
    const uint32_t visible_w = std::min(f.w, sw - f.x);
    uint32_t* const canvas = canvas_.data();

    // The argument only picks the symbol type: bytes where indices fit, 16-bit words for larger
    // code sizes.
    auto run = [&]<typename Sym>(Sym) {
        // Colour per index; 0 (never a table colour, whose alpha is 0xFF) for
        // the transparent index and for indices past the table.
        constexpr size_t kLut = sizeof(Sym) == 1 ? 256 : kTableSize;
        std::array<uint32_t, kLut> lut{};
        for (size_t i = 0; i < std::min(colors.size(), kLut); ++i) lut[i] = colors[i];
        if (transparent >= 0 && static_cast<size_t>(transparent) < kLut) lut[transparent] = 0;

        std::vector<Sym> row(f.w);
        uint32_t filled = 0;
        uint32_t stored = 0;
        auto flush_row = [&](uint32_t count) {
            const uint32_t r = interlaced ? interlaced_row(stored, f.h) : stored;
            const uint64_t ry = uint64_t{f.y} + r;
            // With interlacing, rows below the canvas come between visible ones, so they are
            // skipped here and still counted.
            if (ry >= sh) return;
            uint32_t* dst = canvas + ry * sw + f.x;
            const uint32_t n = std::min(count, visible_w);
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t v = lut[row[i]];
                if (v != 0) dst[i] = v;
            }
        };
        decode_lzw<Sym>(data, min_code_size, limit, [&](const Sym* s, size_t n) {
            // Strings ignore row ends. With rows of 4 and 3 symbols waiting, a string of 6 is
            // taken as 1, 4 and 1, which completes two rows.
            while (n > 0) {
                const size_t take = std::min<size_t>(n, f.w - filled);
                std::memcpy(row.data() + filled, s, take * sizeof(Sym));
                filled += static_cast<uint32_t>(take);
                s += take;
                n -= take;
                if (filled == f.w) {
                    flush_row(filled);
                    filled = 0;
                    ++stored;
                }
            }
        });
        // The limit is a multiple of the width, so a part row remains only when the data ended
        // early; its pixels are still drawn.
        if (filled > 0) flush_row(filled);
    };
    if (min_code_size <= 8) run(uint8_t{});
    else run(uint16_t{});
}

std::optional<std::vector<uint8_t>> read_file(const std::filesystem::path& path) {
    // Opened without waiting, so a pipe in a file's place cannot hold the reader.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    // From here the stream owns the descriptor and closes it on every return. If fdopen fails,
    // nothing owns it and it must be closed by hand.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(::fdopen(fd, "rb"), &std::fclose);
    if (!f) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
        if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes) return std::nullopt;
        bytes.resize(static_cast<size_t>(st.st_size));
        // Cuts the buffer to what was really read, in case the file shrank after its size was
        // taken.
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f.get()));
    }
    // What is left (all of a pipe or device, or what a file grew by) in pieces.
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) {
        // Compares with the room left instead of adding, so the sum cannot overflow.
        if (n > kMaxFileBytes - std::min(bytes.size(), kMaxFileBytes)) return std::nullopt;
        bytes.insert(bytes.end(), buf, buf + n);
    }
    // A read error also ends the loop above; without this check it would pass for the end of the
    // file.
    if (std::ferror(f.get())) return std::nullopt;
    return bytes;
}

std::optional<Image> frame_at_time(const std::filesystem::path& path, uint32_t t) {
    std::optional<std::vector<uint8_t>> bytes = read_file(path);
    if (!bytes) return std::nullopt;
    std::optional<GifReader> reader = GifReader::open(std::move(*bytes));
    if (!reader) return std::nullopt;
    // Frames are drawn until the next one would start after t; only the
    // canvas then showing is copied out.
    bool drawn = false;
    // Frames with no delay share a start time and the last of them wins: delays 10, 0, 20 start at
    // 0, 100 and 100, so t = 100 shows the third. Past the end the last frame stays.
    while (!drawn || reader->next_start_ms() <= t) {
        if (!reader->advance()) break;
        drawn = true;
    }
    if (!drawn) return std::nullopt;
    return reader->canvas_image();
}

}  // namespace gif_read
