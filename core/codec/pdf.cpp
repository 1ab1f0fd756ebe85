/*
 * Builds a one-page PDF in memory: the picture is flattened onto white into RGB bytes, compressed
 * with zlib and stored as an image object that a short content stream draws over the page. The
 * objects pass through write_pdf_object, whose offsets vector gives them their numbers and later
 * fills the cross-reference table. References between objects are fixed numbers, so catalog, page
 * tree, page, image and content must be written in that order.
 */
#include "core/codec/pdf.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/codec/deflate.hpp"
#include "core/codec/flatten.hpp"

namespace exporter {

namespace {

void append(std::vector<uint8_t>& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }

// Points with no decimals when whole, else exactly two.
std::string points(uint32_t pixels) {
    // Multiples of 0.75 are exact in a double and need at most two decimals: 100 pixels give 75,
    // 101 give 75.75, 102 give 76.50.
    const double v = pixels * 0.75;
    if (v == std::floor(v)) return fmt::format("{}", static_cast<uint64_t>(v));
    return fmt::format("{:.2f}", v);
}

}  // namespace

void write_pdf_object(std::vector<size_t>& offsets, std::vector<uint8_t>& out, const std::string& dictionary,
                      std::optional<std::span<const uint8_t>> stream) {
    // Taken before the header is appended, since the table must point at the object's first byte;
    // pushing first also makes size() the one-based number.
    offsets.push_back(out.size());
    append(out, fmt::format("{} 0 obj\n{}\n", offsets.size(), dictionary));
    if (stream) {
        append(out, "stream\n");
        out.insert(out.end(), stream->begin(), stream->end());
        append(out, "\nendstream\n");
    }
    append(out, "endobj\n");
}

std::vector<uint8_t> write_pdf(const Image& image) {
    const bool blank = image.pixels.empty();
    const uint32_t w = std::max<uint32_t>(image.width, 1);
    const uint32_t h = std::max<uint32_t>(image.height, 1);
    // White from the start, so a picture without pixels still gives a valid image: 0 x 0 becomes
    // one white pixel.
    std::vector<uint8_t> rgb(size_t{w} * h * 3, 0xFF);
    if (!blank) {
        for (size_t i = 0; i < image.pixels.size(); ++i) {
            const uint32_t px = flatten::onto_white(image.pixels[i]);
            rgb[3 * i] = static_cast<uint8_t>(px >> 16);
            rgb[3 * i + 1] = static_cast<uint8_t>(px >> 8);
            rgb[3 * i + 2] = static_cast<uint8_t>(px);
        }
    }
    const std::vector<uint8_t> z = codec::deflate::compress_zlib(rgb);
    // Swapping with an empty vector releases the memory, which clear() would keep.
    std::vector<uint8_t>().swap(rgb);
    const std::string pw = points(w);
    const std::string ph = points(h);

    std::vector<uint8_t> out;
    out.reserve(z.size() + 1024);
    append(out, "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    std::vector<size_t> offsets;
    write_pdf_object(offsets, out, "<< /Type /Catalog /Pages 2 0 R >>");
    write_pdf_object(offsets, out, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", "3 0 R", 1));
    write_pdf_object(offsets, out,
                     fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Resources << /XObject << /Im0 {} "
                                 "0 R >> >> /Contents {} 0 R >>",
                                 pw, ph, 4, 5));
    write_pdf_object(offsets, out,
                     fmt::format("<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceRGB "
                                 "/BitsPerComponent 8 /Filter /FlateDecode /Length {} >>",
                                 w, h, z.size()),
                     std::span<const uint8_t>(z));
    // PDF draws an image into the unit square; the matrix stretches that to the page size in
    // points.
    const std::string content = fmt::format("q\n{} 0 0 {} 0 0 cm\n/Im0 Do\nQ\n", pw, ph);
    write_pdf_object(offsets, out, fmt::format("<< /Length {} >>", content.size()),
                     std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(content.data()), content.size()));
    const size_t xref = out.size();
    // Entry 0 heads the free list, hence the + 1. Entries must be exactly 20 bytes, so the space
    // before each newline counts.
    append(out, fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets.size() + 1));
    for (const size_t off : offsets) append(out, fmt::format("{:010} 00000 n \n", off));
    append(out, fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", offsets.size() + 1, xref));
    return out;
}

}  // namespace exporter
