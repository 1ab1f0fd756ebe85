/*
 * Checks the PDF writer against documents and pixels worked out by hand, and against outside tools
 * reading its output. One test rebuilds a small document byte by byte, two search the output for
 * the page size and the image stream, and the last writes a file for qpdf and pdftoppm, so both
 * commands must be on the PATH. Pixels are 0xAARRGGBB, and the writer blends them onto white
 * before compressing.
 */
#include "core/codec/pdf.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <string>

#include "core/codec/deflate.hpp"
#include "tests/support/sample_pictures.hpp"
#include "tests/support/test_paths.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(PdfWriter, FourByThreeExampleByteForByte) {
    Image img = Image::create(4, 3);
    // Pixel i is opaque with red 10i, green 11i and blue 12i; at i = 11 blue is 132, so no channel
    // carries into the next.
    for (size_t i = 0; i < 12; ++i) img.pixels[i] = 0xFF000000u | uint32_t(i * 0x0A0B0C);
    Bytes rgb;
    for (const uint32_t c : img.pixels) rgb.insert(rgb.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    const Bytes z = codec::deflate::compress_zlib(rgb);

    std::string want = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> off;
    // Notes where each object starts before appending it, so the number of offsets so far is also
    // the object's number.
    const auto obj = [&](const std::string& body) {
        off.push_back(want.size());
        want += std::to_string(off.size()) + " 0 obj\n" + body + "endobj\n";
    };
    obj("<< /Type /Catalog /Pages 2 0 R >>\n");
    obj("<< /Type /Pages /Kids [3 0 R] /Count 1 >>\n");
    obj("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 3 2.25] /Resources << /XObject << /Im0 4 0 R >> >> /Contents 5 0 R >>\n");
    obj("<< /Type /XObject /Subtype /Image /Width 4 /Height 3 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter "
        "/FlateDecode /Length " + std::to_string(z.size()) + " >>\nstream\n" + std::string(z.begin(), z.end()) +
        "\nendstream\n");
    // The 30 bytes run from "q" to the newline after "Q"; the newline before endstream is not
    // counted.
    obj("<< /Length 30 >>\nstream\nq\n3 0 0 2.25 0 0 cm\n/Im0 Do\nQ\n\nendstream\n");
    const size_t xref = want.size();
    want += "xref\n0 6\n0000000000 65535 f \n";
    for (const size_t o : off) {
        char line[32];
        // Cross-reference entries have a fixed width of 20 bytes, which is why a space stands
        // before the newline.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        want += line;
    }
    want += "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";

    const Bytes got = exporter::write_pdf(img);
    EXPECT_EQ(text_of(got), want);
    EXPECT_EQ(off[0], 15u);
    for (size_t i = 0; i < off.size(); ++i) EXPECT_EQ(want.substr(off[i], 8), std::to_string(i + 1) + " 0 obj\n");
}

TEST(PdfWriter, PageSizesInPoints) {
    struct Case {
        uint32_t w, h;
        const char* box;
    };
    // A pixel is 0.75 points: 2 pixels give 1.50 and 100 give 75, without decimals when whole. An
    // empty picture gets the page of a 1x1 one.
    for (const Case c : {Case{2, 2, "[0 0 1.50 1.50]"}, Case{100, 100, "[0 0 75 75]"}, Case{1, 1000, "[0 0 0.75 750]"},
                         Case{0, 0, "[0 0 0.75 0.75]"}}) {
        const std::string doc = text_of(exporter::write_pdf(Image::create(c.w, c.h)));
        EXPECT_NE(doc.find(std::string("/MediaBox ") + c.box), std::string::npos) << c.box;
    }
}

// The image stream is a complete zlib stream of the flattened pixels.
TEST(PdfWriter, ImageIsFlattenedOntoWhite) {
    Image img = Image::create(2, 1);
    // At alpha 128 green becomes (127 * 255 + 0 + 127) / 255 = 127, while red stays 255.
    img.pixels[0] = 0x80FF0000;
    img.pixels[1] = 0x00000000;
    const std::string doc = text_of(exporter::write_pdf(img));
    const size_t len_at = doc.find("/FlateDecode /Length ") + 21;
    const size_t len = std::stoul(doc.substr(len_at));
    const size_t start = doc.find("stream\n", len_at) + 7;
    EXPECT_EQ(doc.substr(start + len, 11), "\nendstream\n");
    // One byte more than the six expected, so that a stream with an extra byte shows in the
    // length.
    Bytes out(7);
    uLongf out_len = out.size();
    ASSERT_EQ(uncompress(out.data(), &out_len, reinterpret_cast<const Bytef*>(doc.data() + start), len), Z_OK);
    out.resize(out_len);
    EXPECT_EQ(out, (Bytes{255, 127, 127, 255, 255, 255}));
}

// qpdf finds nothing wrong, and poppler renders the page to exactly the
// flattened pixels. It is rendered at four times 96 pixels per inch and read at
// the centre of each 4x4 cell: at 1:1 poppler smooths the image's edges, from
// four times up it repeats pixels.
TEST(PdfWriter, QpdfAndPopplerAgree) {
    Image img = samples::screenshot_like(203, 117, 6);
    for (size_t i = 0; i < img.pixels.size(); i += 5) img.pixels[i] = (img.pixels[i] & 0xFFFFFF) | 0x40000000;
    test::TempDir dir;
    const auto pdf = dir.path() / "page.pdf";
    {
        // The temporary stream is closed at the end of its statement, so the whole file is on disk
        // before qpdf opens it.
        const Bytes doc = exporter::write_pdf(img);
        std::ofstream(pdf, std::ios::binary).write(reinterpret_cast<const char*>(doc.data()), doc.size());
    }
    EXPECT_EQ(std::system(("qpdf --check '" + pdf.string() + "' > /dev/null").c_str()), 0);
    const auto prefix = dir.path() / "page";
    ASSERT_EQ(std::system(("pdftoppm -r 384 -singlefile '" + pdf.string() + "' '" + prefix.string() + "'").c_str()), 0);
    const Bytes ppm = test::read_file(dir.path() / "page.ppm");
    const std::string head = "P6\n812 468\n255\n";
    ASSERT_EQ(std::string(ppm.begin(), ppm.begin() + head.size()), head);
    size_t differ = 0;
    for (size_t i = 0; i < img.pixels.size(); ++i) {
        const uint32_t px = img.pixels[i];
        const uint32_t a = px >> 24;
        for (int k = 0; k < 3; ++k) {
            const uint32_t c = (px >> (16 - 8 * k)) & 0xFF;
            const uint32_t want = ((255 - a) * 255 + c * a + 127) / 255;
            const size_t x = i % 203, y = i / 203;
            // Pixel (x, y) covers columns 4x to 4x + 3 of a row of 812, so its sample is at column
            // 4x + 2 of row 4y + 2.
            if (ppm[head.size() + 3 * ((4 * y + 2) * 812 + 4 * x + 2) + k] != want) ++differ;
        }
    }
    EXPECT_EQ(differ, 0u);
}

}  // namespace
