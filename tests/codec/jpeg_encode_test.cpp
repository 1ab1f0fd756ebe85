#include "core/codec/jpeg_encode.hpp"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <zlib.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <fstream>

#include "core/base/cpu.hpp"
#include "tests/support/sample_pictures.hpp"
#include "tests/support/test_paths.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes encode(const Image& img) {
    auto r = jpeg_enc::encode(img);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : Bytes{};
}

struct ErrorJump {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// libjpeg-turbo's reading of a file, as opaque 0xFFRRGGBB pixels.
std::optional<Image> libjpeg_decode(const Bytes& file) {
    jpeg_decompress_struct cinfo;
    ErrorJump err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = [](j_common_ptr c) { longjmp(reinterpret_cast<ErrorJump*>(c->err)->jump, 1); };
    Image img;
    std::vector<uint8_t> row;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return std::nullopt;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), file.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    img = Image::create(cinfo.output_width, cinfo.output_height);
    row.resize(size_t{cinfo.output_width} * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rp = row.data();
        const uint32_t y = cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &rp, 1);
        for (uint32_t x = 0; x < cinfo.output_width; ++x)
            img.pixels[size_t{y} * img.width + x] =
                0xFF000000u | (uint32_t{row[3 * x]} << 16) | (uint32_t{row[3 * x + 1]} << 8) | row[3 * x + 2];
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return img;
}

double psnr(const Image& a, const Image& b) {
    double se = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
        for (int s = 0; s < 24; s += 8) {
            const double d = double((a.pixels[i] >> s) & 0xFF) - double((b.pixels[i] >> s) & 0xFF);
            se += d * d;
        }
    const double mse = se / (3.0 * a.pixels.size());
    return 10 * std::log10(255.0 * 255.0 / mse);
}

struct Segment {
    uint8_t marker;
    Bytes bytes;  // marker, length and body
};

// The marker segments from after SOI up to and including SOS.
std::vector<Segment> header_segments(const Bytes& f) {
    std::vector<Segment> out;
    size_t at = 2;
    while (at + 4 <= f.size() && f[at] == 0xFF) {
        const size_t len = (size_t{f[at + 2]} << 8) | f[at + 3];
        out.push_back({f[at + 1], Bytes(f.begin() + at, f.begin() + at + 2 + len)});
        if (f[at + 1] == 0xDA) break;
        at += 2 + len;
    }
    return out;
}

TEST(JpegEncode, LibjpegReadsEveryPicture) {
    Image with_alpha = samples::screenshot_like(100, 70);
    with_alpha.pixels[5] = 0x00FF0000;
    const Image pictures[] = {samples::photo_like(257, 131), samples::screenshot_like(640, 360), with_alpha,
                              Image::create(1, 1),          Image::create(0, 0),                Image::create(17, 3)};
    for (const Image& img : pictures) {
        const auto back = libjpeg_decode(encode(img));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->width, std::max<uint32_t>(img.width, 1));
        EXPECT_EQ(back->height, std::max<uint32_t>(img.height, 1));
    }
}

TEST(JpegEncode, PhotoQualityIsAtLeast38dB) {
    // Sensor-like noise of a few levels; heavier noise is beyond quality 90
    // for any encoder (cjpeg gives 37 dB on the default photo_like).
    const Image photo = samples::photo_like(512, 384, 3, 5);
    const auto back = libjpeg_decode(encode(photo));
    ASSERT_TRUE(back);
    EXPECT_GE(psnr(photo, *back), 38.0);
}

// JFIF, both quantisation tables, frame and scan headers are those of
// cjpeg -quality 90 -sample 1x1 -optimize; the Huffman tables come in the
// same order (their contents are fitted by each encoder its own way).
TEST(JpegEncode, HeadersMatchCjpeg) {
    const Image photo = samples::photo_like(120, 80);
    test::TempDir dir;
    const auto ppm = dir.path() / "in.ppm";
    const auto jpg = dir.path() / "out.jpg";
    {
        std::ofstream f(ppm, std::ios::binary);
        f << "P6\n120 80\n255\n";
        for (const uint32_t c : photo.pixels) f << char(c >> 16) << char(c >> 8) << char(c);
    }
    const std::string cmd = "cjpeg -quality 90 -sample 1x1 -optimize -outfile '" + jpg.string() + "' '" + ppm.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::vector<Segment> theirs = header_segments(test::read_file(jpg));
    const std::vector<Segment> ours = header_segments(encode(photo));
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        ASSERT_EQ(ours[i].marker, theirs[i].marker) << i;
        if (ours[i].marker == 0xC4)
            EXPECT_EQ(ours[i].bytes[4], theirs[i].bytes[4]) << "DHT class and destination " << i;
        else
            EXPECT_EQ(ours[i].bytes, theirs[i].bytes) << "segment " << i;
    }
    const Bytes markers = [&] {
        Bytes m;
        for (const Segment& s : ours) m.push_back(s.marker);
        return m;
    }();
    EXPECT_EQ(markers, (Bytes{0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA}));
}

TEST(JpegEncode, TransparencyIsLaidOntoWhite) {
    Image see_through = samples::photo_like(40, 24);
    Image flat = see_through;
    for (size_t i = 0; i < see_through.pixels.size(); ++i) {
        const uint32_t a = (i * 37) & 0xFF;
        see_through.pixels[i] = (see_through.pixels[i] & 0xFFFFFF) | (a << 24);
        uint32_t c = 0xFF000000u;
        for (int s = 0; s < 24; s += 8) c |= (((255 - a) * 255 + ((see_through.pixels[i] >> s) & 0xFF) * a + 127) / 255) << s;
        flat.pixels[i] = c;
    }
    EXPECT_EQ(encode(see_through), encode(flat));
    Image clear = Image::create(8, 8);
    Image white = Image::create(8, 8);
    std::fill(white.pixels.begin(), white.pixels.end(), 0xFFFFFFFFu);
    EXPECT_EQ(encode(clear), encode(white));
}

// Blocks past the right and bottom edges repeat the last column and row: a
// 9x9 picture codes like its 16x16 extension, only the frame size differs.
TEST(JpegEncode, EdgeBlocksRepeatTheLastColumnAndRow) {
    const Image small = samples::photo_like(9, 9);
    Image big = Image::create(16, 16);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) big.set(x, y, small.get(std::min(x, 8u), std::min(y, 8u)));
    Bytes a = encode(small);
    Bytes b = encode(big);
    ASSERT_EQ(a.size(), b.size());
    const std::vector<Segment> sa = header_segments(a);
    size_t sof = 2;
    for (const Segment& s : sa) {
        if (s.marker == 0xC0) break;
        sof += s.bytes.size();
    }
    EXPECT_EQ(a[sof + 5] << 8 | a[sof + 6], 9);
    EXPECT_EQ(a[sof + 7] << 8 | a[sof + 8], 9);
    std::copy(b.begin() + sof + 5, b.begin() + sof + 9, a.begin() + sof + 5);
    EXPECT_EQ(a, b);
}

TEST(JpegEncode, FlatPictureHasAnEndOfBlockOnlyAcTable) {
    Image red = Image::create(1, 1);
    red.pixels[0] = 0xFFFF0000;
    const Bytes f = encode(red);
    std::vector<Segment> dht;
    for (const Segment& s : header_segments(f))
        if (s.marker == 0xC4) dht.push_back(s);
    ASSERT_EQ(dht.size(), 4u);
    for (const int t : {1, 3}) {
        const Bytes& s = dht[t].bytes;
        EXPECT_EQ((s[2] << 8 | s[3]), 20) << t;
        EXPECT_EQ(s[5], 1) << t;  // one code of length 1
        EXPECT_EQ(s[21], 0x00) << t;
    }
    const auto back = libjpeg_decode(f);
    ASSERT_TRUE(back);
    const uint32_t px = back->pixels[0];
    EXPECT_GE((px >> 16) & 0xFF, 250u);
    EXPECT_LE((px >> 8) & 0xFF, 5u);
    EXPECT_EQ(Bytes(f.end() - 2, f.end()), (Bytes{0xFF, 0xD9}));
}

// A stuffed 0xFF in the entropy-coded data is followed by 0x00, and nothing
// but the end marker follows it: libjpeg would warn about stray bytes.
TEST(JpegEncode, EntropyDataIsStuffed) {
    const Bytes f = encode(samples::photo_like(200, 120, 4));
    size_t scan = 2;
    for (const Segment& s : header_segments(f)) scan += s.bytes.size();
    size_t stuffed = 0;
    for (size_t i = scan; i + 2 < f.size(); ++i)
        if (f[i] == 0xFF) {
            EXPECT_EQ(f[i + 1], 0x00) << i;
            ++stuffed;
        }
    EXPECT_GT(stuffed, 0u);
}

TEST(JpegEncode, SidesAbove65535AreRefused) {
    EXPECT_EQ(jpeg_enc::encode(Image::create(65536, 1)).error(), "Too big for JPEG");
    EXPECT_EQ(jpeg_enc::encode(Image::create(1, 65536)).error(), "Too big for JPEG");
    const auto widest = jpeg_enc::encode(Image::create(65535, 2));
    ASSERT_TRUE(widest);
    const std::vector<Segment> segs = header_segments(*widest);
    ASSERT_EQ(segs[3].marker, 0xC0);
    EXPECT_EQ(Bytes(segs[3].bytes.begin() + 5, segs[3].bytes.begin() + 9), (Bytes{0x00, 0x02, 0xFF, 0xFF}));
    // libjpeg-turbo itself reads sides up to 65500.
    const auto back = libjpeg_decode(*jpeg_enc::encode(Image::create(65500, 1)));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 65500u);
}

TEST(JpegEncode, ForwardDctIsTheOrthonormalDct) {
    jpeg_enc::Cosines cos;
    jpeg_enc::init_cosines(cos);
    float block[64];
    for (int i = 0; i < 64; ++i) block[i] = float((i * 37) % 255) - 128.0f;
    float out[64];
    jpeg_enc::forward_dct(out, block, cos);
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    s += block[y * 8 + x] * std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
            s *= (u == 0 ? std::sqrt(0.125) : 0.5) * (v == 0 ? std::sqrt(0.125) : 0.5);
            EXPECT_NEAR(out[v * 8 + u], s, 1e-3) << u << "," << v;
        }
}

// The f32 arithmetic is fixed, so the file is too: a change here means files
// differ between builds or machines.
TEST(JpegEncode, OutputIsFixed) {
    const cpu::Isa before = cpu::current_isa();
    for (const cpu::Isa isa : {cpu::Isa::Plain, cpu::Isa::Baseline, cpu::Isa::Avx2, cpu::Isa::Avx512}) {
        if (!cpu::isa_available(isa)) continue;
        cpu::use_isa(isa);
        const Bytes f = encode(samples::photo_like(64, 48));
        EXPECT_EQ(f.size(), 1419u) << cpu::isa_name(isa);
        EXPECT_EQ(::crc32(0, f.data(), static_cast<uInt>(f.size())), 0xBE876E58u) << cpu::isa_name(isa);
    }
    cpu::use_isa(before);
}

// The vector code gives the plain file: pictures whose width and height are
// no multiple of 8 (edge blocks repeat columns), with translucent and
// transparent pixels among opaque ones, flat areas and noise.
TEST(JpegEncode, VectorCodeGivesThePlainFile) {
    std::vector<Image> pictures = {samples::photo_like(67, 45, 5), samples::screenshot_like(131, 37, 3),
                                   samples::photo_like(8, 8, 7), samples::photo_like(3, 1, 9)};
    Image mixed = samples::photo_like(61, 29, 11);
    for (size_t i = 0; i < mixed.pixels.size(); i += 7)
        mixed.pixels[i] = (mixed.pixels[i] & 0x00FFFFFFu) | static_cast<uint32_t>((i * 37) % 256) << 24;
    pictures.push_back(mixed);
    pictures.push_back(Image::create(9, 9));  // all transparent
    // Blocks of one colour, the same as the block before or not, opaque and
    // not, cut by the edges, and one with a single pixel apart.
    Image bands = Image::create(43, 21);
    const uint32_t colours[] = {0xFFF6F6F8, 0xFF2F6FEB, 0x80FF0000, 0xFFF6F6F8};
    for (uint32_t y = 0; y < bands.height; ++y)
        for (uint32_t x = 0; x < bands.width; ++x) bands.pixels[size_t{y} * bands.width + x] = colours[(x / 16 + y / 8) % 4];
    bands.pixels[size_t{9} * bands.width + 3] = 0xFFF6F6F9;
    pictures.push_back(bands);
    const cpu::Isa before = cpu::current_isa();
    for (const Image& img : pictures) {
        cpu::use_isa(cpu::Isa::Plain);
        const Bytes plain = encode(img);
        for (const cpu::Isa isa : {cpu::Isa::Baseline, cpu::Isa::Avx2, cpu::Isa::Avx512}) {
            if (!cpu::isa_available(isa)) continue;
            cpu::use_isa(isa);
            EXPECT_EQ(encode(img), plain) << img.width << "x" << img.height << " " << cpu::isa_name(isa);
        }
    }
    cpu::use_isa(before);
}

}  // namespace
