// Pictures another program put on the pasteboard, as the shell reads them for
// a paste: TIFF files made by hand and by libtiff, whole and damaged.
#include "mac/shell/pasteboard.hpp"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mac/bridge/bridge.hpp"
#include "mac/platform/objc.hpp"
#include "tests/support/test_paths.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

class PasteboardRead : public ::testing::Test {
protected:
    void SetUp() override { setenv("VORLANTA_STANDIN_DIR", dir_.path().c_str(), 1); }
    void TearDown() override { unsetenv("VORLANTA_STANDIN_DIR"); }
    test::TempDir dir_;
    // Declared after dir_, so it is destroyed first: autoreleased objects go while the directory
    // still exists.
    objc::AutoreleasePool pool_;
};

id cls(const char* name) { return objc::as_id(objc::class_named(name)); }

// NSPasteboard wants clearContents before new data is set. Clearing also removes the picture of an
// earlier call, so a later read cannot return it by mistake.
void put_tiff(const Bytes& tiff) {
    const id board = pasteboard::general();
    objc::send<NSInteger>(board, objc::selector("clearContents"));
    objc::send<BOOL>(board, objc::selector("setData:forType:"), objc::nsdata_from_bytes(tiff),
                     objc::nsstring_from_str("public.tiff"));
}

// An empty pasteboard and one holding something other than a picture both give nullopt.
std::optional<Image> pasted_picture() {
    auto clip = pasteboard::read();
    if (!clip || !std::holds_alternative<Image>(*clip)) return std::nullopt;
    return std::get<Image>(std::move(*clip));
}

// These append the low byte first, to match the "II" byte order of the header. put16 keeps only
// the low 16 bits of its value.
void put16(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void put32(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }

// A little-endian grey TIFF of one strip, 8 bits a pixel, made by hand: the
// strip's byte count is what the file claims, `data` what it holds.
Bytes grey_tiff(uint32_t width, uint32_t height, uint32_t claimed, const Bytes& data, uint16_t compression = 1) {
    Bytes b = {'I', 'I', 42, 0};
    // The directory follows the 8-byte header directly.
    put32(b, 8);
    struct Entry {
        uint16_t tag, type;
        uint32_t value;
    };
    const uint32_t entries = 9;
    // Header 8, entry count 2, nine entries of 12 bytes and the 4-byte link to a next directory:
    // the strip starts at 122. A change to the list must change `entries` with it, or this offset
    // is wrong.
    const uint32_t strip_at = 8 + 2 + entries * 12 + 4;
    // The entries stand in ascending tag order, as TIFF requires. Rows per strip equals the
    // height, which makes it a single strip.
    const Entry list[entries] = {
        {256, 4, width}, {257, 4, height},      {258, 3, 8},      {259, 3, compression}, {262, 3, 1},
        {273, 4, strip_at}, {277, 3, 1},        {278, 4, height}, {279, 4, claimed},
    };
    put16(b, entries);
    for (const Entry& e : list) {
        put16(b, e.tag);
        put16(b, e.type);
        put32(b, 1);
        // Type 3 is a 16-bit value. In a little-endian file it fills the first half of the 4-byte
        // value field, and two zero bytes keep the entry at 12.
        if (e.type == 3) {
            put16(b, e.value);
            put16(b, 0);
        } else {
            put32(b, e.value);
        }
    }
    // Zero ends the chain of directories.
    put32(b, 0);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

struct MemTiff {
    Bytes bytes;
    toff_t pos = 0;
};

// libtiff's own writing of an RGBA picture with straight alpha.
Bytes libtiff_rgba(uint32_t w, uint32_t h, uint16_t compression, const std::vector<uint32_t>& argb) {
    MemTiff f;
    auto rd = [](thandle_t, void*, tmsize_t) -> tmsize_t { return 0; };
    auto wr = [](thandle_t t, void* in, tmsize_t n) -> tmsize_t {
        auto* m = static_cast<MemTiff*>(t);
        // Bytes are added only where a write passes the end, so libtiff can seek back and
        // overwrite what it wrote earlier.
        if (m->pos + n > m->bytes.size()) m->bytes.resize(m->pos + n);
        std::memcpy(m->bytes.data() + m->pos, in, static_cast<size_t>(n));
        m->pos += n;
        return n;
    };
    auto sk = [](thandle_t t, toff_t off, int whence) -> toff_t {
        auto* m = static_cast<MemTiff*>(t);
        // A whence that is neither SEEK_SET nor SEEK_CUR counts from the end. The offset is
        // unsigned, so a negative one works by wrapping round in the addition.
        m->pos = (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->bytes.size()) + off;
        return m->pos;
    };
    auto cl = [](thandle_t) { return 0; };
    auto sz = [](thandle_t t) -> toff_t { return static_cast<MemTiff*>(t)->bytes.size(); };
    auto mp = [](thandle_t, void**, toff_t*) { return 0; };
    auto um = [](thandle_t, void*, toff_t) {};
    // `f` is the handle passed to each callback and must stay alive until TIFFClose.
    TIFF* tiff = TIFFClientOpen("test", "w", &f, rd, wr, sk, cl, sz, mp, um);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
    // Four rows to a strip gives several strips: 9 rows make strips of 4, 4 and 1.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 4);
    const uint16_t kind = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &kind);
    Bytes row(size_t{w} * 4);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            // Pixels are ARGB in one word, the file wants R, G, B, A bytes: 0x80112233 is written
            // as 11 22 33 80.
            const uint32_t p = argb[size_t{y} * w + x];
            row[x * 4 + 0] = uint8_t(p >> 16), row[x * 4 + 1] = uint8_t(p >> 8), row[x * 4 + 2] = uint8_t(p);
            row[x * 4 + 3] = uint8_t(p >> 24);
        }
        TIFFWriteScanline(tiff, row.data(), y, 0);
    }
    // Closing writes out what libtiff still holds, the directory included, so the bytes are
    // complete only after it.
    TIFFClose(tiff);
    return f.bytes;
}

std::vector<uint32_t> translucent_pattern(uint32_t w, uint32_t h) {
    std::vector<uint32_t> p(size_t{w} * h);
    // The set low bit keeps alpha from being 0, and the shift drops all but its low byte: i = 7
    // gives 259, which is 0x103, so alpha 3. For i = 1 the pixel is 0x253779B1.
    for (uint32_t i = 0; i < p.size(); ++i) p[i] = uint32_t((i * 37) | 1) << 24 | (i * 2654435761u & 0xFFFFFF);
    return p;
}

TEST_F(PasteboardRead, WholeTiffsPasteAsTheirPixels) {
    Bytes ramp(64 * 64);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = uint8_t(i * 7);
    const auto grey = [&] {
        put_tiff(grey_tiff(64, 64, 4096, ramp));
        return pasted_picture();
    }();
    ASSERT_TRUE(grey);
    ASSERT_EQ(grey->width, 64u);
    // Grey is repeated in the three colour bytes under full alpha: pixel 1 holds 7 and must read
    // 0xFF070707.
    for (size_t i = 0; i < ramp.size(); ++i) ASSERT_EQ(grey->pixels[i], 0xFF000000u | ramp[i] * 0x010101u) << i;

    // Straight alpha comes through exactly, compressed or not.
    const auto want = translucent_pattern(23, 9);
    for (uint16_t compression : {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE}) {
        put_tiff(libtiff_rgba(23, 9, compression, want));
        const auto got = pasted_picture();
        ASSERT_TRUE(got) << compression;
        ASSERT_EQ(got->height, 9u);
        for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got->pixels[i], want[i]) << compression << " pixel " << i;
    }
}

// A TIFF that declares more than its data holds, or whose strips cannot be
// read, pastes nothing: not a picture of the declared size, mostly black.
TEST_F(PasteboardRead, TiffsShortOfTheirDataPasteNothing) {
    Bytes ramp(64 * 64, 0x80);
    Bytes lzw = libtiff_rgba(16, 16, COMPRESSION_LZW, translucent_pattern(16, 16));
    // The bytes from a third to half of the file are overwritten; the header at the start stays,
    // so the file still begins as a TIFF.
    for (size_t i = lzw.size() / 3; i < lzw.size() / 2; ++i) lzw[i] = 0xFF;  // strips made unreadable
    struct Case {
        const char* what;
        Bytes tiff;
    };
    // The first case claims 67,108,864 bytes and holds 16. The second claims its 16 bytes
    // truthfully, so there the shortage shows only when they are decoded.
    const Case cases[] = {
        {"8192 x 8192 in 16 bytes", grey_tiff(8192, 8192, 8192u * 8192, Bytes(16, 0x80))},
        {"8192 x 8192 compressed in 16 bytes", grey_tiff(8192, 8192, 16, Bytes(16, 0x80), COMPRESSION_LZW)},
        {"strip cut after 100 of 4096 bytes", grey_tiff(64, 64, 4096, Bytes(ramp.begin(), ramp.begin() + 100))},
        {"strip past the end of the file", grey_tiff(64, 64, 4096, {})},
        {"damaged LZW strips", lzw},
    };
    for (const Case& c : cases) {
        put_tiff(c.tiff);
        EXPECT_FALSE(pasted_picture().has_value()) << c.what;
    }
}

// The pasteboard takes pictures as large as the program's own readers do, and
// no larger.
TEST_F(PasteboardRead, TiffSizeLimitIsTheProgramsOwn) {
    // Asks NSBitmapImageRep directly, so the limit is seen at the decoder as well as through a
    // paste.
    const auto rep = [](const Bytes& tiff) {
        return objc::send<id>(cls("NSBitmapImageRep"), objc::selector("imageRepWithData:"), objc::nsdata_from_bytes(tiff));
    };
    // One row at one byte a pixel reaches the limit with little data. The two widths lie on either
    // side of it.
    const Bytes widest = grey_tiff(32768, 1, 32768, Bytes(32768, 0x40));
    const Bytes too_wide = grey_tiff(32769, 1, 32769, Bytes(32769, 0x40));
    EXPECT_NE(rep(widest), nullptr);
    EXPECT_EQ(rep(too_wide), nullptr);
    put_tiff(widest);
    const auto got = pasted_picture();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->width, 32768u);
    // The last pixel shows that the row was read to its end.
    EXPECT_EQ(got->pixels.back(), 0xFF404040u);
}

}  // namespace
