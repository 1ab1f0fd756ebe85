// Colour interpretation (grey, RGB, YCbCr, CMYK, YCCK) and the Exif orientation.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/base/cpu.hpp"
#include "core/codec/jpeg_decode.hpp"
#include "core/codec/jpeg_decode_state.hpp"
#include "core/codec/jpeg_post.hpp"
#include "tests/codec/jpeg_decode_support.hpp"
#include "tests/support/test_paths.hpp"

namespace {

using jpeg_test::Bytes;
using jpeg_test::StoredAs;
using jpeg_test::Stored;

// What a CMYK or YCCK file shows: the stored samples (as libjpeg hands them
// out, YCCK already turned into CMYK) with 255 meaning no ink.
Image cmyk_to_rgb(const jpeg_test::RawPixels& px) {
    Image img = Image::create(px.width, px.height);
    for (size_t i = 0; i < img.pixels.size(); ++i) {
        const uint8_t* s = px.samples.data() + 4 * i;
        const uint32_t k = s[3];
        // Scales a colour by black and rounds to the nearest value: c 200 with k 100 gives (20000
        // + 127) / 255 = 78. With k at 255 the colour stays as it is, and with k at 0 it turns
        // black.
        const auto mix = [&](uint32_t c) { return (c * k + 127) / 255; };
        img.pixels[i] = 0xFF000000u | (mix(s[0]) << 16) | (mix(s[1]) << 8) | mix(s[2]);
    }
    return img;
}

TEST(JpegDecodeColour, CmykAndYcckFollowTheInkFormula) {
    const jpeg_test::RawPixels samples = jpeg_test::make_samples(37, 21, 4, 5);
    struct Case {
        const char* what;
        StoredAs as;
        bool adobe;
    };
    for (const Case c : {Case{"CMYK with Adobe segment", StoredAs::Cmyk, true},
                         Case{"CMYK without Adobe segment", StoredAs::Cmyk, false},
                         Case{"YCCK", StoredAs::Ycck, true}}) {
        SCOPED_TRACE(c.what);
        const Bytes file = jpeg_test::encode_stored(samples, c.as, c.adobe);
        // The expected picture is built from the samples the reference decoder finds in the file,
        // not from those encoded, because JPEG does not keep samples exactly.
        const auto raw = jpeg_test::reference_decode_raw(file);
        ASSERT_TRUE(raw);
        // cmyk_to_rgb steps through the samples four at a time, so another channel count would be
        // misread.
        ASSERT_EQ(raw->channels, 4u);
        const Result<Image> got = jpeg::decode(file);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, cmyk_to_rgb(*raw));
    }
}

// Every (Y, Cb, Cr) triple converts to the same pixel through the vector
// code, where this processor has it, as through the plain code; rows of odd
// lengths cover the columns left to the plain code at the end.
TEST(JpegDecodeColour, VectorYcbcrConversionMatchesThePlainOne) {
    // The first 65536 entries hold each pair of Cb and Cr once: index 0x0302 has Cr 3 and Cb 2.
    // The 13 beyond them repeat the first pairs and form the tail that is varied below.
    std::vector<uint8_t> y(256 * 256 + 13), cb(y.size()), cr(y.size());
    std::vector<uint32_t> plain(y.size()), fast(y.size());
    for (uint32_t luma = 0; luma < 256; ++luma) {
        for (size_t i = 0; i < y.size(); ++i) {
            y[i] = static_cast<uint8_t>(luma);
            cb[i] = static_cast<uint8_t>(i);
            cr[i] = static_cast<uint8_t>(i >> 8);
        }
        // The lengths go from 65549 down to 65542. They stay above 65536, so no pair is lost while
        // the remainder after whole vectors changes.
        const uint32_t n = static_cast<uint32_t>(y.size()) - luma % 8;
        jpeg_post::ycc_to_pixels_plain(y.data(), cb.data(), cr.data(), plain.data(), n);
        // The choice of instruction set outlives the calls made here, so it is remembered and put
        // back for the code that runs next.
        const cpu::Isa before = cpu::current_isa();
        for (const cpu::Isa isa : {cpu::Isa::Baseline, cpu::Isa::Avx2, cpu::Isa::Avx512}) {
            if (!cpu::isa_available(isa)) continue;
            cpu::use_isa(isa);
            // Clears the pixels of the previous instruction set, which could otherwise pass for
            // the result of this one.
            std::fill(fast.begin(), fast.end(), 0u);
            jpeg_post::ycc_to_pixels(y.data(), cb.data(), cr.data(), fast.data(), n);
            // Without a difference the position equals n. With one, the failure shows its index,
            // whose low byte is Cb and whose next byte is Cr.
            const auto first_difference = std::mismatch(fast.begin(), fast.begin() + n, plain.begin()).first;
            ASSERT_EQ(first_difference - fast.begin(), n) << "Y " << luma << " " << cpu::isa_name(isa);
        }
        cpu::use_isa(before);
    }
}

// Every way of filling in subsampled chroma (across, down, both, and the
// repeated samples of a factor of four) gives the plain pictures through the
// vector code, for widths around the vector lengths (chroma rows of 16 and 18
// samples and either side) and at the smallest sizes.
TEST(JpegDecodeColour, VectorUpsamplingMatchesThePlainOne) {
    const cpu::Isa before = cpu::current_isa();
    test::TempDir dir;
    for (const char* sampling : {"2x2", "2x1", "1x2", "4x1", "4x2"}) {
        for (const uint32_t w : {1u, 2u, 7u, 17u, 19u, 20u, 33u, 35u, 36u, 37u, 64u, 131u}) {
            // Ties the height to the width and gives odd and even values from 3 to 13: width 1
            // gets 4, 33 gets 3 and 131 gets 13.
            const uint32_t h = 3 + w % 11;
            const auto ppm = dir.path() / "in.ppm", jpg = dir.path() / "out.jpg";
            jpeg_test::write_bytes(ppm, jpeg_test::make_ppm(w, h, w));
            // Needs the cjpeg tool. The factors are those of luma, so 2x1 halves chroma across and
            // 1x2 halves it down; at 2x1 the widths 35 and 36 both give 18 chroma samples.
            jpeg_test::run(std::string("cjpeg -quality 85 -sample ") + sampling + " -outfile " + jpg.string() + " " +
                           ppm.string());
            const Bytes file = jpeg_test::read_bytes(jpg);
            // The plain picture is decoded first, as the yardstick for the instruction sets tried
            // after it.
            cpu::use_isa(cpu::Isa::Plain);
            const auto plain = jpeg::decode(file);
            ASSERT_TRUE(plain) << sampling << " " << w;
            for (const cpu::Isa isa : {cpu::Isa::Baseline, cpu::Isa::Avx2, cpu::Isa::Avx512}) {
                if (!cpu::isa_available(isa)) continue;
                cpu::use_isa(isa);
                const auto fast = jpeg::decode(file);
                ASSERT_TRUE(fast);
                ASSERT_TRUE(fast->pixels == plain->pixels) << sampling << " " << w << "x" << h << " " << cpu::isa_name(isa);
            }
        }
    }
    cpu::use_isa(before);
}

TEST(JpegDecodeColour, MarkersAndIdentifiersChooseRgbOrYcbcr) {
    const Bytes rgb = jpeg_test::encode_stored(jpeg_test::make_samples(29, 19, 3, 9), StoredAs::Rgb, true);
    // The position is cast to size_t below, where a negative result would become a huge index.
    ASSERT_GE(jpeg_test::find_marker(rgb, 0xEE), 0);
    const Bytes no_adobe = jpeg_test::remove_segments(rgb, 0xEE);
    const Bytes jfif_payload = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    Bytes adobe_ycc = rgb;
    // 4 steps over the marker and the segment length. The 11 bytes before the transform are the
    // name Adobe (5) and three 2-byte fields.
    adobe_ycc[static_cast<size_t>(jpeg_test::find_marker(rgb, 0xEE)) + 4 + 11] = 1;  // transform byte
    Bytes other_ids = no_adobe;
    {
        // In the frame header the identifiers start after marker (2), length (2), precision (1),
        // size (4) and count (1), 3 bytes apart; in the scan header they start at 5, 2 bytes
        // apart. Both must change together, because the scan refers to components by identifier.
        const size_t sof = static_cast<size_t>(jpeg_test::find_marker(no_adobe, 0xC0));
        const size_t sos = static_cast<size_t>(jpeg_test::find_marker(no_adobe, 0xDA));
        for (size_t i = 0; i < 3; ++i) {
            other_ids[sof + 10 + 3 * i] = static_cast<uint8_t>(1 + i);
            other_ids[sos + 5 + 2 * i] = static_cast<uint8_t>(1 + i);
        }
    }
    struct Case {
        const char* what;
        Bytes file;
        Stored stored;
    };
    // Together the cases fix an order of precedence: the Adobe transform outweighs JFIF, JFIF
    // outweighs the identifiers, and the letters R G B decide when both segments are absent.
    const std::vector<Case> cases = {
        {"Adobe transform 0", rgb, Stored::Rgb},
        {"identifiers R G B alone", no_adobe, Stored::Rgb},
        {"identifiers R G B with JFIF", jpeg_test::insert_segment(no_adobe, 0xE0, jfif_payload), Stored::YCbCr},
        {"Adobe transform 0 with JFIF", jpeg_test::insert_segment(rgb, 0xE0, jfif_payload), Stored::Rgb},
        {"Adobe transform 1", adobe_ycc, Stored::YCbCr},
        {"identifiers 1 2 3 alone", other_ids, Stored::YCbCr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The reference is told how the samples are stored, so the expected picture does not
        // depend on a guess of its own.
        const auto want = jpeg_test::reference_decode(c.file, c.stored);
        ASSERT_TRUE(want);
        const Result<Image> got = jpeg::decode(c.file);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, *want);
    }
}

// Turns by a quarter clockwise: the top-left pixel comes from the bottom-left.
Image turn_clockwise(const Image& src) {
    // Width and height change places, and a step right in the output is a step up in the source:
    // for a 4x2 source, output (1, 0) reads source (0, 0).
    Image out = Image::create(src.height, src.width);
    for (uint32_t y = 0; y < out.height; ++y)
        for (uint32_t x = 0; x < out.width; ++x) out.set(x, y, src.get(y, src.height - 1 - x));
    return out;
}

Image mirror(const Image& src) {
    Image out = Image::create(src.width, src.height);
    for (uint32_t y = 0; y < out.height; ++y)
        for (uint32_t x = 0; x < out.width; ++x) out.set(x, y, src.get(src.width - 1 - x, y));
    return out;
}

// What each Exif orientation asks the viewer to do with the stored picture.
Image oriented(const Image& src, int orientation) {
    // The expected pictures come from turns and a mirror alone, independent of the orientation
    // code under test.
    const Image r90 = turn_clockwise(src);
    const Image r180 = turn_clockwise(r90);
    const Image r270 = turn_clockwise(r180);
    switch (orientation) {
        case 2: return mirror(src);
        case 3: return r180;
        case 4: return mirror(r180);  // top-bottom
        // Pixel (x, y) reads r90 at (height - 1 - x, y), with the source's height, and that pixel
        // came from source (y, x).
        case 5: return mirror(r90);   // transpose
        case 6: return r90;
        case 7: return mirror(r270);  // transverse
        case 8: return r270;
        default: return src;
    }
}

// The TIFF data of an Exif segment with one orientation entry.
Bytes exif_tiff(bool little, uint16_t value, uint16_t type = 3) {
    const auto u16 = [&](uint32_t v) {
        return little ? Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}
                      : Bytes{static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    };
    const auto u32 = [&](uint32_t v) {
        const Bytes lo = u16(v & 0xFFFF);
        const Bytes hi = u16(v >> 16);
        return little ? jpeg_test::concat({lo, hi}) : jpeg_test::concat({hi, lo});
    };
    // The 8-byte header points to offset 8, where the entry count stands. The 12-byte entries
    // follow at 10 and 22 and the next-directory offset at 34, 38 bytes in all. The orientation
    // value is at byte 30, in the first half of its 4-byte field for both byte orders. Tests that
    // patch or cut this data depend on these positions.
    return jpeg_test::concat({little ? Bytes{'I', 'I'} : Bytes{'M', 'M'}, u16(42), u32(8), u16(2),
                              u16(0x0100), u16(4), u32(1), u32(227),  // an unrelated entry first
                              u16(0x0112), u16(type), u32(1), u16(value), u16(0), u32(0)});
}

Bytes with_exif(const Bytes& file, const Bytes& tiff) {
    return jpeg_test::insert_segment(file, 0xE1, jpeg_test::concat({{'E', 'x', 'i', 'f', 0, 0}, tiff}));
}

TEST(JpegDecodeColour, ExifOrientationTurnsThePicture) {
    const Bytes file = test::read_file(test::data_path("jpeg/testorig.jpg"));
    const auto stored = jpeg_test::reference_decode(file);
    ASSERT_TRUE(stored);
    for (bool little : {true, false}) {
        for (int o = 1; o <= 8; ++o) {
            SCOPED_TRACE(std::string(little ? "II " : "MM ") + std::to_string(o));
            // The reference decoded the file without the added segment, so its picture is the one
            // to be turned.
            const Result<Image> got = jpeg::decode(with_exif(file, exif_tiff(little, static_cast<uint16_t>(o))));
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(*got, oriented(*stored, o));
        }
    }
}

TEST(JpegDecodeColour, OnlyTheFirstUsableOrientationCounts) {
    const Bytes file = test::read_file(test::data_path("jpeg/testorig.jpg"));
    const auto stored = jpeg_test::reference_decode(file);
    ASSERT_TRUE(stored);
    // 9 lies outside 1 to 8 and does not count, so the search goes on to the 3 behind it, while a
    // usable 6 ends the search. The last case puts valid TIFF data behind another signature, which
    // must not be read as Exif.
    struct Case {
        const char* what;
        Bytes file;
        int orientation;
    };
    // insert_segment puts each segment first, so the last one inserted comes first in the file.
    const std::vector<Case> cases = {
        {"value 9", with_exif(file, exif_tiff(true, 9)), 1},
        {"6, then 3", with_exif(with_exif(file, exif_tiff(true, 3)), exif_tiff(true, 6)), 6},
        {"9, then 3", with_exif(with_exif(file, exif_tiff(true, 3)), exif_tiff(true, 9)), 3},
        {"not Exif", jpeg_test::insert_segment(file, 0xE1, jpeg_test::concat({{'X', 'M', 'P', 0, 0, 0}, exif_tiff(true, 6)})), 1},
    };
    for (const Case& c : cases) {
        const Result<Image> got = jpeg::decode(c.file);
        ASSERT_TRUE(got) << c.what << ": " << got.error();
        EXPECT_EQ(*got, oriented(*stored, c.orientation)) << c.what;
    }
}

TEST(JpegDecodeColour, ExifReaderStaysInsideItsData) {
    // Big-endian, so byte 8 is the high half of the entry count and byte 9 the low half, as the
    // patches below need.
    const Bytes good = exif_tiff(false, 6);
    const auto cut = [&](size_t n) { return Bytes(good.begin(), good.begin() + static_cast<long>(n)); };
    Bytes far_offset = good;
    // Adding 2 to this offset in 32 bits would wrap to 1 and seem to lie inside the data.
    far_offset[4] = far_offset[5] = far_offset[6] = far_offset[7] = 0xFF;
    Bytes many_entries = good;
    many_entries[8] = 0xFF;  // 65280 entries claimed, two present
    // The value bytes 6, 0, 0, 0 would read as 6 in a LONG too, so the type alone is what rules
    // this entry out.
    Bytes long_type = exif_tiff(true, 6, 4);
    Bytes zero_count = good;
    zero_count[9] = 0;
    struct Case {
        const char* what;
        Bytes tiff;
        std::optional<uint8_t> want;
    };
    const std::vector<Case> cases = {
        {"big-endian", good, 6},
        {"little-endian", exif_tiff(true, 8), 8},
        {"value 0", exif_tiff(true, 0), std::nullopt},
        {"value 9", exif_tiff(true, 9), std::nullopt},
        {"orientation of type LONG", long_type, std::nullopt},
        {"neither II nor MM", jpeg_test::concat({{'I', 'M'}, Bytes(good.begin() + 2, good.end())}), std::nullopt},
        {"one byte", cut(1), std::nullopt},
        {"seven bytes", cut(7), std::nullopt},
        {"directory offset 0xFFFFFFFF", far_offset, std::nullopt},
        {"no entries", zero_count, std::nullopt},
        {"more entries claimed than present", many_entries, 6},
        {"orientation entry cut before its value", cut(good.size() - 8), std::nullopt},
        {"orientation entry cut before its type", cut(good.size() - 13), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(jpeg::read_exif_orientation(c.tiff), c.want) << c.what;
}

TEST(JpegDecodeColour, OrientationOfASmallPicture) {
    // 4x2, numbered row by row; orientation 6 gives 2x4 with the source's
    // bottom-left pixel at the top left.
    Image src = Image::create(4, 2);
    for (uint32_t i = 0; i < 8; ++i) src.pixels[i] = i;
    const Image turned = jpeg_post::apply_orientation(src, 6);
    ASSERT_EQ(turned.width, 2u);
    ASSERT_EQ(turned.height, 4u);
    // The first output row, 4 0, is the source's first column from the bottom up, and the last
    // row, 7 3, is its last column.
    EXPECT_EQ(turned.pixels, (PixelVector{4, 0, 5, 1, 6, 2, 7, 3}));
    // 1 and values outside 1 to 8 leave the picture unchanged. int{o} makes the message show a
    // number and not a character.
    for (uint8_t o : {0, 1, 9, 255}) EXPECT_EQ(jpeg_post::apply_orientation(src, o), src) << int{o};
}

}  // namespace
