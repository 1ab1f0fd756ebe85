// Failure texts and the marker-level behaviour of the decoder, over hand-made
// files and damaged copies of real ones.
#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ADDRESS_SANITIZER 1
#endif
#endif

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <string>
#include <vector>

#include "core/codec/jpeg_decode.hpp"
#include "tests/codec/jpeg_decode_support.hpp"
#include "tests/support/peak_memory.hpp"
#include "tests/support/test_paths.hpp"

namespace {

using jpeg_test::Bytes;
using jpeg_test::concat;
using jpeg_test::segment;

struct FrameComp {
    uint8_t id, sampling, quant;
};

Bytes sof(uint8_t code, uint32_t width, uint32_t height, const std::vector<FrameComp>& comps,
          uint8_t precision = 8) {
    Bytes p = {precision, static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height),
               static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width), static_cast<uint8_t>(comps.size())};
    for (const FrameComp& c : comps) p.insert(p.end(), {c.id, c.sampling, c.quant});
    return segment(code, p);
}

// A table of 64 equal one-byte values.
Bytes dqt(uint8_t dest, uint8_t value = 1) {
    Bytes p = {dest};
    p.insert(p.end(), 64, value);
    return segment(0xDB, p);
}

Bytes dht(uint8_t class_dest, const std::vector<uint8_t>& counts, const std::vector<uint8_t>& symbols) {
    Bytes p = {class_dest};
    for (size_t i = 0; i < 16; ++i) p.push_back(i < counts.size() ? counts[i] : 0);
    p.insert(p.end(), symbols.begin(), symbols.end());
    return segment(0xC4, p);
}

struct ScanComp {
    uint8_t id, tables;
};

Bytes sos(const std::vector<ScanComp>& comps, uint8_t ss, uint8_t se, uint8_t approx) {
    Bytes p = {static_cast<uint8_t>(comps.size())};
    for (const ScanComp& c : comps) p.insert(p.end(), {c.id, c.tables});
    p.insert(p.end(), {ss, se, approx});
    return segment(0xDA, p);
}

const Bytes soi = {0xFF, 0xD8};
const Bytes eoi = {0xFF, 0xD9};

// An 8x8 grey picture: one code of one bit in each table (DC size 0, end of
// block), so the zero bits of `data` give a mid-grey block.
struct GreyFile {
    Bytes quant = dqt(0);
    Bytes frame = sof(0xC0, 8, 8, {{1, 0x11, 0}});
    Bytes tables = concat({dht(0x00, {1}, {0}), dht(0x10, {1}, {0x00})});
    Bytes scan = sos({{1, 0x00}}, 0, 63, 0);
    Bytes data = {0x00};
    Bytes end = eoi;

    Bytes bytes() const { return concat({soi, quant, frame, tables, scan, data, end}); }
};

template <typename Edit>
Bytes grey(Edit edit) {
    GreyFile g;
    edit(g);
    return g.bytes();
}

// A progressive grey picture: a DC scan, then one AC scan with the given header and table.
Bytes progressive_grey(uint8_t ss, uint8_t se, uint8_t approx, uint8_t ac_symbol) {
    return concat({soi, dqt(0), sof(0xC2, 8, 8, {{1, 0x11, 0}}), dht(0x00, {1}, {0}), dht(0x10, {1}, {ac_symbol}),
                   sos({{1, 0x00}}, 0, 0, 0), {0x00}, sos({{1, 0x00}}, ss, se, approx), {0x00}, eoi});
}

std::string decode_error(const Bytes& file) {
    const Result<Image> r = jpeg::decode(file);
    return r ? std::string("(decoded)") : r.error();
}

TEST(JpegDecodeStream, HandMadeGreyFileDecodesToMidGrey) {
    const Result<Image> img = jpeg::decode(GreyFile{}.bytes());
    ASSERT_TRUE(img) << img.error();
    ASSERT_EQ(img->width, 8u);
    ASSERT_EQ(img->height, 8u);
    for (uint32_t p : img->pixels) EXPECT_EQ(p, 0xFF808080u);
    // 1x1 is the same block cut down to one pixel.
    const Result<Image> one = jpeg::decode(grey([](GreyFile& g) { g.frame = sof(0xC0, 1, 1, {{1, 0x11, 0}}); }));
    ASSERT_TRUE(one) << one.error();
    EXPECT_EQ(one->pixels, PixelVector{0xFF808080u});
}

TEST(JpegDecodeStream, EachFailureHasItsText) {
    struct Case {
        const char* what;
        Bytes file;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"three bytes", {0xFF, 0xD8, 0xFF}, "not a jpeg"},
        {"png signature", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, "not a jpeg"},
        {"starts with EOI", {0xFF, 0xD9, 0xFF, 0xD9}, "not a jpeg"},
        {"no EOI after the scan", grey([](GreyFile& g) { g.end = {}; }), "truncated jpeg"},
        {"fill bytes up to the end", concat({soi, {0xFF, 0xFF}}), "truncated jpeg"},
        {"segment longer than the file", concat({soi, {0xFF, 0xDB, 0x00, 0x50, 0x00}}), "truncated jpeg"},
        {"length field cut", concat({soi, {0xFF, 0xDB, 0x00}}), "truncated jpeg"},
        {"length below 2", concat({soi, {0xFF, 0xFE, 0x00, 0x01, 0xFF, 0xD9}}), "truncated jpeg"},
        {"only SOI and EOI", concat({soi, eoi}), "jpeg has no frame"},
        {"frame without scan", concat({soi, dqt(0), sof(0xC0, 8, 8, {{1, 0x11, 0}}), eoi}), "jpeg has no scan"},
        {"SOF3 lossless", grey([](GreyFile& g) { g.frame[1] = 0xC3; }), "unsupported jpeg process"},
        {"SOF5 hierarchical", grey([](GreyFile& g) { g.frame[1] = 0xC5; }), "unsupported jpeg process"},
        {"SOF9 arithmetic", grey([](GreyFile& g) { g.frame[1] = 0xC9; }), "arithmetic coding not supported"},
        {"SOF15 arithmetic", grey([](GreyFile& g) { g.frame[1] = 0xCF; }), "arithmetic coding not supported"},
        {"DNL", grey([](GreyFile& g) { g.end = concat({segment(0xDC, {0, 8}), eoi}); }), "DNL marker not supported"},
        {"DRI of one byte", grey([](GreyFile& g) { g.quant = concat({g.quant, segment(0xDD, {0})}); }),
         "bad restart interval"},
        {"second frame", grey([](GreyFile& g) { g.frame = concat({g.frame, g.frame}); }), "multiple frames"},
        {"frame header of 5 bytes", grey([](GreyFile& g) { g.frame = segment(0xC0, {8, 0, 8, 0, 8}); }),
         "truncated frame header"},
        {"12-bit samples", grey([](GreyFile& g) { g.frame = sof(0xC1, 8, 8, {{1, 0x11, 0}}, 12); }),
         "only 8-bit jpeg supported"},
        {"height 0", grey([](GreyFile& g) { g.frame = sof(0xC0, 8, 0, {{1, 0x11, 0}}); }), "bad jpeg size"},
        {"width 0", grey([](GreyFile& g) { g.frame = sof(0xC0, 0, 8, {{1, 0x11, 0}}); }), "bad jpeg size"},
        {"width 16385", grey([](GreyFile& g) { g.frame = sof(0xC0, 16385, 8, {{1, 0x11, 0}}); }), "jpeg too large"},
        {"height 16385", grey([](GreyFile& g) { g.frame = sof(0xC0, 8, 16385, {{1, 0x11, 0}}); }),
         "jpeg too large"},
        {"16384 x 6104", grey([](GreyFile& g) { g.frame = sof(0xC0, 16384, 6104, {{1, 0x11, 0}}); }),
         "jpeg has too many pixels"},
        {"two components", grey([](GreyFile& g) { g.frame = sof(0xC0, 8, 8, {{1, 0x11, 0}, {2, 0x11, 0}}); }),
         "unsupported component count"},
        {"three components, one given",
         grey([](GreyFile& g) { g.frame = segment(0xC0, {8, 0, 8, 0, 8, 3, 1, 0x11, 0}); }),
         "unsupported component count"},
        {"sampling 0x51", grey([](GreyFile& g) { g.frame = sof(0xC0, 8, 8, {{1, 0x51, 0}}); }), "bad component"},
        {"horizontal factor 0", grey([](GreyFile& g) { g.frame = sof(0xC0, 8, 8, {{1, 0x01, 0}}); }),
         "bad component"},
        {"vertical factor 0", grey([](GreyFile& g) { g.frame = sof(0xC0, 8, 8, {{1, 0x10, 0}}); }),
         "bad component"},
        {"vertical factor 5", grey([](GreyFile& g) { g.frame = sof(0xC0, 8, 8, {{1, 0x15, 0}}); }),
         "bad component"},
        {"quant selector 4", grey([](GreyFile& g) { g.frame = sof(0xC0, 8, 8, {{1, 0x11, 4}}); }),
         "bad component"},
        {"quant precision 2", grey([](GreyFile& g) { g.quant = dqt(0x20); }), "bad quant table"},
        {"quant destination 4", grey([](GreyFile& g) { g.quant = dqt(0x04); }), "bad quant table"},
        {"quant table of 63 values", grey([](GreyFile& g) { g.quant = segment(0xDB, Bytes(64, 0)); }),
         "truncated quant table"},
        {"16-bit quant table of 64 bytes",
         grey([](GreyFile& g) {
             Bytes p(65, 1);
             p[0] = 0x10;
             g.quant = segment(0xDB, p);
         }),
         "truncated quant table"},
        {"huffman table of 16 bytes", grey([](GreyFile& g) { g.tables = segment(0xC4, Bytes(16, 0)); }),
         "truncated huffman table"},
        {"three codes of length 1", grey([](GreyFile& g) { g.tables = dht(0x00, {3}, {0, 1, 2}); }),
         "bad huffman table"},
        {"huffman class 2", grey([](GreyFile& g) { g.tables = dht(0x20, {1}, {0}); }), "bad huffman table"},
        {"huffman destination 4", grey([](GreyFile& g) { g.tables = dht(0x04, {1}, {0}); }), "bad huffman table"},
        {"257 symbols", grey([](GreyFile& g) { g.tables = dht(0x10, {0, 0, 0, 0, 0, 0, 0, 0, 255, 2}, Bytes(257, 0)); }),
         "bad huffman table"},
        {"symbols missing", grey([](GreyFile& g) { g.tables = dht(0x00, {2}, {0}); }), "bad huffman table"},
        {"scan before frame",
         grey([](GreyFile& g) {
             g.frame = {};
             g.end = concat({sof(0xC0, 8, 8, {{1, 0x11, 0}}), eoi});
         }),
         "scan before frame"},
        {"empty scan header", grey([](GreyFile& g) { g.scan = segment(0xDA, {}); }), "truncated scan header"},
        {"scan of 0 components", grey([](GreyFile& g) { g.scan = segment(0xDA, {0, 0, 63, 0}); }),
         "bad scan header"},
        {"scan of 5 components", grey([](GreyFile& g) { g.scan = sos({{1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}}, 0, 63, 0); }),
         "bad scan header"},
        {"scan header cut", grey([](GreyFile& g) { g.scan = segment(0xDA, {1, 1, 0x00, 0, 63}); }),
         "bad scan header"},
        {"scan names component 2", grey([](GreyFile& g) { g.scan = sos({{2, 0x00}}, 0, 63, 0); }),
         "scan names unknown component"},
        {"progressive ss > se", progressive_grey(5, 4, 0x00, 0x00), "bad progressive scan"},
        {"progressive se 64", progressive_grey(1, 64, 0x00, 0x00), "bad progressive scan"},
        {"progressive ah 14", progressive_grey(1, 63, 0xE0, 0x00), "bad progressive scan"},
        {"progressive al 14", progressive_grey(1, 63, 0x0E, 0x00), "bad progressive scan"},
        {"progressive DC scan with se 5", progressive_grey(0, 5, 0x00, 0x00), "bad progressive scan"},
        {"progressive AC scan of two components",
         concat({soi, dqt(0), sof(0xC2, 8, 8, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}}), dht(0x10, {1}, {0}),
                 sos({{1, 0x00}, {2, 0x00}}, 1, 63, 0), {0x00}, eoi}),
         "bad progressive scan"},
        {"sequential se 62", grey([](GreyFile& g) { g.scan = sos({{1, 0x00}}, 0, 62, 0); }), "bad sequential scan"},
        {"sequential ss 1", grey([](GreyFile& g) { g.scan = sos({{1, 0x00}}, 1, 63, 0); }), "bad sequential scan"},
        {"sequential approximation", grey([](GreyFile& g) { g.scan = sos({{1, 0x00}}, 0, 63, 0x01); }),
         "bad sequential scan"},
        {"tables 1 undefined", grey([](GreyFile& g) { g.scan = sos({{1, 0x11}}, 0, 63, 0); }),
         "missing huffman table"},
        {"no AC table", grey([](GreyFile& g) { g.tables = dht(0x00, {1}, {0}); }), "missing huffman table"},
        {"data runs out", grey([](GreyFile& g) {
             g.frame = sof(0xC0, 64, 64, {{1, 0x11, 0}});
             g.end = {};
         }),
         "truncated jpeg data"},
        {"DC size 17", grey([](GreyFile& g) { g.tables = concat({dht(0x00, {1}, {17}), dht(0x10, {1}, {0})}); }),
         "bad coefficient size"},
        {"AC run past 63", grey([](GreyFile& g) { g.tables = concat({dht(0x00, {1}, {0}), dht(0x10, {1}, {0xF1})}); }),
         "bad ac coefficient"},
        {"refinement of size 2", progressive_grey(1, 63, 0x10, 0x02), "bad refinement"},
        {"code not in the table", grey([](GreyFile& g) { g.data = {0x80}; }), "bad huffman code"},
        {"no quant table", grey([](GreyFile& g) { g.quant = {}; }), "missing quant table"},
        {"quant table 1 undefined", grey([](GreyFile& g) { g.frame = sof(0xC0, 8, 8, {{1, 0x11, 1}}); }),
         "missing quant table"},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_error(c.file), c.text) << c.what;
}

TEST(JpegDecodeStream, PublicFilesOfUnsupportedKindsAreRefused) {
    EXPECT_EQ(decode_error(test::read_file(test::data_path("jpeg/testimgari.jpg"))),
              "arithmetic coding not supported");
    EXPECT_EQ(decode_error(test::read_file(test::data_path("jpeg/testorig12.jpg"))), "only 8-bit jpeg supported");
}

TEST(JpegDecodeStream, LargestAllowedFrameIsAccepted) {
    // 16384 x 6103 = 99,991,552 pixels passes the frame checks; the missing scan is what fails.
    const Bytes file = concat({soi, dqt(0), sof(0xC0, 16384, 6103, {{1, 0x11, 0}}), eoi});
    EXPECT_EQ(decode_error(file), "jpeg has no scan");
}

TEST(JpegDecodeStream, EveryCutBeforeTheEndIsTruncated) {
#if defined(__SANITIZE_ADDRESS__)
    const size_t step = 7;
#else
    const size_t step = 1;
#endif
    for (const Bytes& whole : {test::read_file(test::data_path("jpeg/testimgint.jpg")),
                               jpeg_test::cjpeg_testorig("-progressive -restart 1")}) {
        for (size_t n = 4; n + 1 < whole.size(); n += step) {
            const std::string text = decode_error(Bytes(whole.begin(), whole.begin() + static_cast<long>(n)));
            EXPECT_TRUE(text == "truncated jpeg" || text == "truncated jpeg data") << "cut at " << n << ": " << text;
        }
    }
}

TEST(JpegDecodeStream, StrayBytesFillBytesAndUnknownSegmentsAreSkipped) {
    const Bytes plain = GreyFile{}.bytes();
    const Result<Image> want = jpeg::decode(plain);
    ASSERT_TRUE(want);
    const std::vector<std::pair<const char*, Bytes>> variants = {
        {"garbage between segments", grey([](GreyFile& g) { g.frame = concat({{0x12, 0x00, 0x34}, g.frame}); })},
        {"fill bytes before a marker code", grey([](GreyFile& g) { g.frame = concat({{0xFF, 0xFF, 0xFF}, g.frame}); })},
        {"DAC, COM and APP5", grey([](GreyFile& g) {
             g.tables = concat({segment(0xCC, {0x00, 0x11}), segment(0xFE, {'h', 'i'}), segment(0xE5, {}), g.tables});
         })},
        {"RST and TEM between segments", grey([](GreyFile& g) { g.quant = concat({{0xFF, 0xD3, 0xFF, 0x01}, g.quant}); })},
    };
    for (const auto& [what, file] : variants) {
        const Result<Image> got = jpeg::decode(file);
        ASSERT_TRUE(got) << what << ": " << got.error();
        EXPECT_EQ(*got, *want) << what;
    }
}

// The segments of a real file as (offset, length including the marker).
std::vector<std::pair<size_t, size_t>> segments_before_scan(const Bytes& f) {
    std::vector<std::pair<size_t, size_t>> out;
    size_t pos = 2;
    while (pos + 4 <= f.size() && f[pos] == 0xFF && f[pos + 1] != 0xDA) {
        const size_t len = 2 + ((size_t{f[pos + 2]} << 8) | f[pos + 3]);
        out.emplace_back(pos, len);
        pos += len;
    }
    return out;
}

TEST(JpegDecodeStream, QuantTablesAfterTheLastScanStillApply) {
    const Bytes file = test::read_file(test::data_path("jpeg/testorig.jpg"));
    const Result<Image> want = jpeg::decode(file);
    ASSERT_TRUE(want);
    // Move every DQT to just before the end-of-image marker.
    Bytes moved;
    Bytes tables;
    size_t copied = 0;
    for (const auto& [at, len] : segments_before_scan(file)) {
        if (file[at + 1] != 0xDB) continue;
        moved.insert(moved.end(), file.begin() + static_cast<long>(copied), file.begin() + static_cast<long>(at));
        tables.insert(tables.end(), file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + len));
        copied = at + len;
    }
    ASSERT_FALSE(tables.empty());
    moved.insert(moved.end(), file.begin() + static_cast<long>(copied), file.end() - 2);
    moved.insert(moved.end(), tables.begin(), tables.end());
    moved.insert(moved.end(), {0xFF, 0xD9});
    const Result<Image> got = jpeg::decode(moved);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, *want);
}

TEST(JpegDecodeStream, RestartMarkersOfAnyNumberAreAccepted) {
    const Bytes file = jpeg_test::cjpeg_testorig("-sample 2x2 -restart 1B");
    const auto want = jpeg_test::reference_decode(file);
    ASSERT_TRUE(want);
    Bytes renumbered = file;
    int markers = 0;
    for (size_t i = 0; i + 1 < renumbered.size(); ++i) {
        if (renumbered[i] == 0xFF && renumbered[i + 1] >= 0xD0 && renumbered[i + 1] <= 0xD7) {
            renumbered[i + 1] = 0xD5;
            ++markers;
        }
    }
    EXPECT_GT(markers, 2);
    const Result<Image> got = jpeg::decode(renumbered);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, *want);

    // A restart interval of 0 looks for no markers at all.
    const Bytes plain = test::read_file(test::data_path("jpeg/testorig.jpg"));
    const Result<Image> with_dri = jpeg::decode(jpeg_test::insert_segment(plain, 0xDD, {0, 0}));
    ASSERT_TRUE(with_dri) << with_dri.error();
    EXPECT_EQ(*with_dri, *jpeg::decode(plain));
}

TEST(JpegDecodeStream, ScanCutShortAtAMarkerReadsZeros) {
    // Data that stops at a marker reads as zero bits: the same as the bytes
    // cut off replaced by zero bytes.
    const Bytes file = test::read_file(test::data_path("jpeg/testorig.jpg"));
    size_t data = 0;
    for (const auto& [at, len] : segments_before_scan(file)) data = at + len;
    data += 2 + ((size_t{file[data + 2]} << 8) | file[data + 3]);  // past the SOS header
    const size_t entropy = file.size() - 2 - data;
    for (size_t keep : {size_t{0}, entropy / 3, entropy / 2}) {
        while (keep > 0 && file[data + keep - 1] == 0xFF) --keep;
        Bytes cut(file.begin(), file.begin() + static_cast<long>(data + keep));
        Bytes zeros = cut;
        zeros.insert(zeros.end(), entropy * 4, 0x00);
        cut.insert(cut.end(), {0xFF, 0xD9});
        zeros.insert(zeros.end(), {0xFF, 0xD9});
        const Result<Image> got = jpeg::decode(cut);
        ASSERT_TRUE(got) << keep << ": " << got.error();
        EXPECT_EQ(got->width, 227u);
        EXPECT_EQ(*got, *jpeg::decode(zeros)) << "kept " << keep;
    }
}

// A file's one scan that the end of the image follows straight away is
// decoded as the samples are made, keeping only a few rows of blocks; with a
// comment segment between the scan and the end it is decoded whole first.
// Both give the same picture, and damaged data the same failure or the same
// picture, for every sampling, with restarts, and for grey pictures of more
// rows of blocks than are kept. The odd samplings (a factor of 4 or 3 down,
// a chroma plane taller than the luma, planes filtered down against a
// factor-4 maximum) each ask for the rows of blocks in their own order, in a
// picture whose height is not a whole number of rows of MCUs.
TEST(JpegDecodeStream, ScanDecodedAlongTheWayGivesWhatAWholeScanGives) {
    int failures = 0;
    for (const char* options : {"-sample 2x2", "-sample 1x1 -restart 1B", "-sample 2x1", "-sample 1x2 -restart 3",
                                "-grayscale", "-grayscale -restart 2", "-sample 4x2", "-sample 1x4 -restart 1",
                                "-sample 1x4,1x2,1x1", "-sample 2x2,1x2,2x1", "-sample 1x3,1x1,1x1 -restart 1B",
                                "-sample 1x1,1x4,1x1"}) {
        const Bytes file = jpeg_test::cjpeg_testorig(options);
        ASSERT_EQ(file[file.size() - 1], 0xD9);
        size_t data = 0;
        for (const auto& [at, len] : segments_before_scan(file)) data = at + len;
        data += 2 + ((size_t{file[data + 2]} << 8) | file[data + 3]);
        const size_t entropy = file.size() - 2 - data;
        std::vector<Bytes> variants = {file};
        for (const size_t at : {entropy / 5, entropy / 2, entropy - 40}) {
            for (const uint8_t value : {uint8_t{0x00}, uint8_t{0xFE}, uint8_t{0x5A}}) {
                Bytes damaged = file;
                if (damaged[data + at] == 0xFF || damaged[data + at - 1] == 0xFF) continue;
                damaged[data + at] = value;
                variants.push_back(damaged);
            }
        }
        for (const Bytes& streamed : variants) {
            Bytes whole = streamed;
            const Bytes comment = segment(0xFE, {'h', 'i'});
            whole.insert(whole.end() - 2, comment.begin(), comment.end());
            const Result<Image> a = jpeg::decode(streamed);
            const Result<Image> b = jpeg::decode(whole);
            ASSERT_EQ(a.has_value(), b.has_value()) << options << ": " << (a ? b.error() : a.error());
            if (a) {
                EXPECT_EQ(*a, *b) << options;
            } else {
                EXPECT_EQ(a.error(), b.error()) << options;
                ++failures;
            }
        }
    }
    EXPECT_GT(failures, 0);  // some damage is caught on the way
}

// A large frame whose scan data stops at a marker, in a file that never
// reaches its end-of-image marker, fails at that marker: the blocks the data
// never reached are not decoded from zero bits (here each of them would be
// 63 AC values, 190 MB of coefficients) before the file turns out cut off.
TEST(JpegDecodeStream, CutOffFileCostsItsBytesNotItsFrameSize) {
    const Bytes file = grey([](GreyFile& g) {
        g.frame = sof(0xC0, 16384, 6103, {{1, 0x11, 0}});
        g.tables = concat({dht(0x00, {1}, {0}), dht(0x10, {1}, {0x01})});  // zero bits: AC value -1, again and again
        g.data = {0x00, 0x00};
        g.end = segment(0xFE, {'c', 'u', 't'});
    });
    std::string text;
    const auto grew = test::peak_growth_kib([&] { text = decode_error(file); });
    EXPECT_TRUE(text == "truncated jpeg" || text == "truncated jpeg data") << text;
    if (!grew) GTEST_SKIP() << "the kernel's peak memory count cannot be reset here";
    EXPECT_LT(*grew, 100u * 1024) << "KiB";

    // A large frame needs its data whatever follows: a file of fewer bytes
    // than its blocks take bits is refused before its scan decodes zeros.
    // Up to 4,194,304 pixels the missing data still reads as zeros.
    const Bytes ended = grey([](GreyFile& g) {
        g.frame = sof(0xC0, 16384, 6103, {{1, 0x11, 0}});
        g.end = concat({segment(0xFE, {'c', 'u', 't'}), eoi});
    });
    EXPECT_EQ(decode_error(ended), "truncated jpeg data");
    const Bytes largest_free = grey([](GreyFile& g) {
        g.frame = sof(0xC0, 2048, 2048, {{1, 0x11, 0}});
        g.end = concat({segment(0xFE, {'c', 'u', 't'}), eoi});
    });
    EXPECT_EQ(decode_error(largest_free), "(decoded)");
    const Bytes one_more = grey([](GreyFile& g) {
        g.frame = sof(0xC0, 2049, 2048, {{1, 0x11, 0}});
        g.end = concat({segment(0xFE, {'c', 'u', 't'}), eoi});
    });
    EXPECT_EQ(decode_error(one_more), "truncated jpeg data");
    const Bytes small = grey([](GreyFile& g) {
        g.frame = sof(0xC0, 64, 8, {{1, 0x11, 0}});
        g.data = {0x00};
        g.end = concat({segment(0xFE, {'c', 'u', 't'}), eoi});
    });
    const Result<Image> img = jpeg::decode(small);
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->width, 64u);
}

// A small file declaring a frame of millions of samples whose scan data stops
// at once: zero bits stand in for the missing data only for as many blocks as
// the file's bytes could have coded (here each such block is 63 AC values of
// -1), and the blocks after them stay zero, so the decode costs what the
// file holds, not what its frame header promises.
TEST(JpegDecodeStream, ScanWithoutDataReadsZerosOnlyForWhatItsBytesCouldCode) {
    const auto file = [](uint32_t side) {
        return grey([side](GreyFile& g) {
            g.frame = sof(0xC0, side, side, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}, {4, 0x11, 0}});
            g.tables = concat({dht(0x00, {1}, {0}), dht(0x10, {1}, {0x01})});
            g.scan = sos({{1, 0x00}, {2, 0x00}, {3, 0x00}, {4, 0x00}}, 0, 63, 0);
            g.data = {};
        });
    };
    const Bytes big = file(1024);
    ASSERT_LT(big.size(), 200u);
    const Result<Image> img = jpeg::decode(big);
    ASSERT_TRUE(img) << img.error();
    ASSERT_EQ(img->width, 1024u);
    // The first blocks still read zeros, as a cut-off file does.
    const Result<Image> small = jpeg::decode(file(8));
    ASSERT_TRUE(small) << small.error();
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x) ASSERT_EQ(img->get(x, y), small->get(x, y)) << x << "," << y;
    ASSERT_NE(small->get(0, 0), small->get(1, 0));
    // The last rows are blocks of zeros: mid grey in all four inks.
    const uint32_t flat = 0xFF000000u | 0x010101u * ((128u * 128u + 127u) / 255u);
    for (uint32_t y = 1016; y < 1024; ++y)
        for (uint32_t x = 0; x < 1024; x += 7) ASSERT_EQ(img->get(x, y), flat) << x << "," << y;
}

// A frame header alone takes no memory for the frame's blocks: they are taken
// when a scan comes whose file can fill them. Decoded in a child whose address
// space leaves 64 MB to spare, a cut-off 10000 x 10000 file (200 MB of
// coefficients per component) fails on its data instead of running out.
TEST(JpegDecodeStream, AFrameHeaderAloneTakesNoMemoryForItsBlocks) {
#if defined(UNDER_ADDRESS_SANITIZER)
    GTEST_SKIP() << "the sanitizer's reserved address space leaves no limit to set";
#else
    for (const uint8_t kind : {uint8_t{0xC0}, uint8_t{0xC2}}) {
        SCOPED_TRACE(kind);
        const Bytes file = grey([kind](GreyFile& g) {
            g.frame = sof(kind, 10000, 10000, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}});
            if (kind == 0xC2) g.scan = segment(0xDA, {1, 1, 0x00, 0, 0, 0x00});
            g.end = concat({segment(0xFE, {'c', 'u', 't'}), eoi});
        });
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            uint64_t size_kib = 0;
            std::ifstream status("/proc/self/status");
            for (std::string line; std::getline(status, line);)
                if (line.starts_with("VmSize:")) size_kib = std::stoull(line.substr(7));
            const rlimit limit{static_cast<rlim_t>((size_kib + 64 * 1024) * 1024),
                               static_cast<rlim_t>((size_kib + 64 * 1024) * 1024)};
            if (size_kib == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
            try {
                ::_exit(decode_error(file) == "truncated jpeg data" ? 0 : 1);
            } catch (...) {
                ::_exit(2);
            }
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: another failure, 2: out of memory, 3: no limit set";
    }
#endif
}

TEST(JpegDecodeStream, ProgressiveFileWithoutItsLastScansKeepsWhatArrived) {
    const Bytes file = jpeg_test::cjpeg_testorig("-sample 2x2 -progressive");
    std::vector<size_t> scans;
    for (size_t i = 0; i + 1 < file.size(); ++i) {
        if (file[i] == 0xFF && file[i + 1] == 0xDA) scans.push_back(i);
    }
    ASSERT_GT(scans.size(), 3u);
    for (size_t k = 1; k < scans.size(); ++k) {
        // Everything before scan k (tables included), then the end-of-image marker.
        Bytes cut(file.begin(), file.begin() + static_cast<long>(scans[k]));
        cut.insert(cut.end(), {0xFF, 0xD9});
        const auto want = jpeg_test::reference_decode(cut);
        ASSERT_TRUE(want);
        const Result<Image> got = jpeg::decode(cut);
        ASSERT_TRUE(got) << "scans kept: " << k << ": " << got.error();
        EXPECT_EQ(*got, *want) << "scans kept: " << k;
    }
}

TEST(JpegDecodeStream, SequentialScansOverTheSameBlocksAddUpAndUnscannedOnesReadZero) {
    // DC codes: 0 is size 0, 1 is size 3. AC codes: 0 ends the block, 1 is
    // run 0 size 1. A block is its DC difference and, when `ac`, +1 at k = 1.
    const auto block = [](jpeg_test::BitWriter& bits, uint32_t dc, bool ac) {
        bits.put(1, 1), bits.put(dc, 3);
        if (ac) bits.put(1, 1), bits.put(1, 1);
        bits.put(0, 1);
    };
    const Bytes tables = concat({dqt(0, 16), dht(0x00, {2}, {0, 3}), dht(0x10, {2}, {0x00, 0x01})});
    const Bytes frame = sof(0xC0, 8, 8, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}});
    const auto file = [&](const std::vector<std::pair<Bytes, Bytes>>& scans) {
        Bytes f = concat({soi, tables, frame});
        for (const auto& [header, data] : scans) f = concat({f, header, data});
        return concat({f, eoi});
    };
    const auto data = [&](std::initializer_list<std::pair<uint32_t, bool>> blocks) {
        jpeg_test::BitWriter bits;
        for (const auto& [dc, ac] : blocks) block(bits, dc, ac);
        return bits.finish();
    };
    const Bytes y_only = sos({{1, 0x00}}, 0, 63, 0);
    // The luma block as one scan gives it: DC 5 with the AC term. The chroma
    // components, never scanned, are zero: mid grey with no tint.
    const Result<Image> want = jpeg::decode(file({{y_only, data({{5, true}})}}));
    ASSERT_TRUE(want) << want.error();
    const uint32_t corner = want->get(0, 0);
    EXPECT_EQ(corner & 0xFF, (corner >> 8) & 0xFF);
    EXPECT_EQ(corner & 0xFF, (corner >> 16) & 0xFF);
    EXPECT_NE(want->get(0, 0), want->get(7, 0));
    const Result<Image> no_ac = jpeg::decode(file({{y_only, data({{5, false}})}}));
    ASSERT_TRUE(no_ac);
    ASSERT_NE(*no_ac, *want);

    const std::pair<const char*, Bytes> cases[] = {
        // A second scan rewrites the DC value and keeps the first one's AC term.
        {"two scans", file({{y_only, data({{7, true}})}, {y_only, data({{5, false}})}})},
        // The first scan's block of a DC value alone, then the AC term.
        {"two scans, DC alone first", file({{y_only, data({{7, false}})}, {y_only, data({{5, true}})}})},
        // Named twice in one scan: the second mention (with its own predictor)
        // adds to what the first decoded.
        {"named twice", file({{sos({{1, 0x00}, {1, 0x00}}, 0, 63, 0), data({{7, true}, {5, false}})}})},
        {"named twice, DC alone first",
         file({{sos({{1, 0x00}, {1, 0x00}}, 0, 63, 0), data({{7, false}, {5, true}})}})},
    };
    for (const auto& [name, bytes] : cases) {
        const Result<Image> got = jpeg::decode(bytes);
        ASSERT_TRUE(got) << name << ": " << got.error();
        EXPECT_EQ(*got, *want) << name;
    }
}

TEST(JpegDecodeStream, DcFarOutsideTheRangeClampsInsteadOfWrapping) {
    // DC size 11 at code 0: the blocks' DC values are 2047, 0 and -2047, times 255.
    jpeg_test::BitWriter bits;
    bits.put(0, 1), bits.put(0x7FF, 11), bits.put(0, 1);
    bits.put(0, 1), bits.put(0x000, 11), bits.put(0, 1);
    bits.put(0, 1), bits.put(0x000, 11), bits.put(0, 1);
    const Bytes file = grey([&](GreyFile& g) {
        g.quant = dqt(0, 255);
        g.frame = sof(0xC0, 24, 8, {{1, 0x11, 0}});
        g.tables = concat({dht(0x00, {1}, {11}), dht(0x10, {1}, {0x00})});
        g.data = bits.finish();
    });
    const Result<Image> img = jpeg::decode(file);
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->get(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(img->get(15, 7), 0xFF808080u);
    EXPECT_EQ(img->get(23, 7), 0xFF000000u);
}

TEST(JpegDecodeStream, DcPredictorWrapsOnCraftedData) {
    // 33,000 blocks that each add 65535 push the predictor past 2^31.
    const uint32_t blocks = 33000;
    jpeg_test::BitWriter bits;
    for (uint32_t i = 0; i < blocks; ++i) bits.put(0, 1), bits.put(0xFFFF, 16), bits.put(0, 1);
    const Bytes file = grey([&](GreyFile& g) {
        g.frame = sof(0xC0, 8 * 1000, 8 * 33, {{1, 0x11, 0}});
        g.tables = concat({dht(0x00, {1}, {16}), dht(0x10, {1}, {0x00})});
        g.data = bits.finish();
    });
    const Result<Image> img = jpeg::decode(file);
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->width, 8000u);
}

}  // namespace
