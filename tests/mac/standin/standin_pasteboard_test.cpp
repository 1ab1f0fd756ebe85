// The stand-in's pasteboard and its pictures, checked against libtiff and
// libpng reading and writing the same bytes, and against a second process.
#include "mac/bridge/bridge.hpp"
#include "mac/standin/pasteboard/store.hpp"
#include "tests/support/test_paths.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using objc::selector;
using objc::send;

// Looks the class up by name at run time, so the tests name no class symbol at link time.
id cls(const char* name) { return objc::as_id(objc_getClass(name)); }
id text(std::string_view s) { return objc::nsstring_from_str(s); }

// Every test gets a fresh stand-in folder, so the general pasteboard starts
// empty and nothing lands in the real home folder.
class StandinPasteboard : public ::testing::Test {
protected:
    // Set before the test body runs, so processes the test starts with fork or popen inherit the
    // variable and work on the same folder.
    void SetUp() override { setenv("VORLANTA_STANDIN_DIR", dir_.path().c_str(), 1); }
    void TearDown() override { unsetenv("VORLANTA_STANDIN_DIR"); }
    // Members are destroyed in reverse order: the pool, declared after the folder, goes first,
    // while the folder still exists. TearDown has already unset the variable by then.
    test::TempDir dir_;
    objc::AutoreleasePool pool_;
};

id general() { return send<id>(cls("NSPasteboard"), selector("generalPasteboard")); }

// A picture with every alpha level and colours that differ per pixel.
struct Rgba {
    uint32_t width, height;
    // Rows from the top, four bytes R, G, B, A per pixel with no padding, so the length is width *
    // height * 4. Colours are straight, except in what libtiff_decode_premultiplied returns.
    std::vector<uint8_t> bytes;
};

// The values wrap at 256 through the casts. Pixel (10, 2) with alpha gets red 10 * 7 + 2 = 72,
// green 26, blue (10 ^ 2) * 5 = 8 * 5 = 40 and alpha (30 + 22) | 1 = 53.
Rgba pattern(uint32_t w, uint32_t h, bool alpha) {
    Rgba p{w, h, std::vector<uint8_t>(std::size_t{w} * h * 4)};
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* px = &p.bytes[(std::size_t{y} * w + x) * 4];
            px[0] = static_cast<uint8_t>(x * 7 + y);
            px[1] = static_cast<uint8_t>(y * 13);
            px[2] = static_cast<uint8_t>((x ^ y) * 5);
            // The low bit is forced on, so alpha is never 0, even after wrapping: 256 | 1 is 257,
            // which is stored as 1. At alpha 0 the premultiplied comparison would say nothing
            // about the colour.
            px[3] = alpha ? static_cast<uint8_t>((x * 3 + y * 11) | 1) : 255;
        }
    }
    return p;
}

// ---- oracles ----------------------------------------------------------------

std::vector<uint8_t> libpng_encode(const Rgba& p) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = p.width;
    image.height = p.height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With no memory given, libpng only works out the size needed. The row stride of 0 means
    // tightly packed rows, as Rgba keeps them.
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, p.bytes.data(), 0, nullptr));
    std::vector<uint8_t> out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, p.bytes.data(), 0, nullptr));
    // The second call has set size to the number of bytes actually written, so the buffer is cut
    // to that.
    out.resize(size);
    return out;
}

std::optional<Rgba> libpng_decode(const std::vector<uint8_t>& bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
    // Asks libpng to convert whatever the file holds to 8-bit RGBA; a file without alpha comes
    // back with 255. It must be set before PNG_IMAGE_SIZE, which works out the buffer size from
    // the format.
    image.format = PNG_FORMAT_RGBA;
    Rgba p{image.width, image.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, p.bytes.data(), 0, nullptr)) return std::nullopt;
    return p;
}

// A file held in memory for libtiff's callbacks. Reading, writing and seeking share the one
// position, which may lie past the end of the bytes.
struct MemTiff {
    std::vector<uint8_t> bytes;
    toff_t pos = 0;
};

tmsize_t mem_read(thandle_t h, void* out, tmsize_t n) {
    auto* f = static_cast<MemTiff*>(h);
    // The position is limited to the size before subtracting, since the unsigned difference would
    // wrap past the end. With 100 bytes, a read of 20 at 90 gives 10, and one at 120 gives 0.
    const auto k = std::min<uint64_t>(static_cast<uint64_t>(n), f->bytes.size() - std::min<uint64_t>(f->pos, f->bytes.size()));
    // Skipped for an empty read, where the source pointer could be null or past the end.
    if (k) std::memcpy(out, f->bytes.data() + f->pos, k);
    f->pos += k;
    return static_cast<tmsize_t>(k);
}
tmsize_t mem_write(thandle_t h, void* in, tmsize_t n) {
    auto* f = static_cast<MemTiff*>(h);
    // Only grows the file: a write past the end extends it, with zeros in any gap, while one
    // further back overwrites in place. libtiff needs the latter, as it returns to the header to
    // fill in where the directory lies.
    if (f->pos + n > f->bytes.size()) f->bytes.resize(f->pos + n);
    std::memcpy(f->bytes.data() + f->pos, in, static_cast<std::size_t>(n));
    f->pos += n;
    return n;
}
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<MemTiff*>(h);
    // The offset is unsigned, so a step backwards arrives as a huge number and the sum wraps round
    // to the right place. Seeking past the end is allowed and changes no bytes until something is
    // written there.
    f->pos = (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : f->bytes.size()) + off;
    return f->pos;
}
// Nothing to release: the bytes belong to the caller's MemTiff and are still there after
// TIFFClose.
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<MemTiff*>(h)->bytes.size(); }
// Returning 0 tells libtiff that the file can't be mapped, so it falls back on mem_read, and
// mem_unmap has nothing to undo.
int mem_map(thandle_t, void**, toff_t*) { return 0; }
void mem_unmap(thandle_t, void*, toff_t) {}

TIFF* mem_open(MemTiff& f, const char* mode) {
    // libtiff keeps the address of f and passes it to each callback, so f must outlive the TIFF
    // and stay where it is until TIFFClose.
    return TIFFClientOpen("test", mode, &f, mem_read, mem_write, mem_seek, mem_close, mem_size, mem_map, mem_unmap);
}

// libtiff's own RGBA reading: alpha comes back premultiplied.
std::optional<Rgba> libtiff_decode_premultiplied(const std::vector<uint8_t>& bytes) {
    MemTiff f{bytes, 0};
    TIFF* tiff = mem_open(f, "r");
    if (tiff == nullptr) return std::nullopt;
    uint32_t w = 0, h = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h);
    std::vector<uint32_t> raster(std::size_t{w} * h);
    // The top-left orientation puts the first row of the picture first in the raster, as in Rgba;
    // libtiff's plain RGBA call starts from the bottom.
    const bool ok = TIFFReadRGBAImageOriented(tiff, w, h, raster.data(), ORIENTATION_TOPLEFT, 0) != 0;
    TIFFClose(tiff);
    if (!ok) return std::nullopt;
    Rgba p{w, h, std::vector<uint8_t>(raster.size() * 4)};
    for (std::size_t i = 0; i < raster.size(); ++i) {
        // Each raster entry packs the four channels in one 32-bit number. libtiff's macros take
        // them apart by shifting, so the result doesn't depend on the machine's byte order.
        p.bytes[i * 4 + 0] = static_cast<uint8_t>(TIFFGetR(raster[i]));
        p.bytes[i * 4 + 1] = static_cast<uint8_t>(TIFFGetG(raster[i]));
        p.bytes[i * 4 + 2] = static_cast<uint8_t>(TIFFGetB(raster[i]));
        p.bytes[i * 4 + 3] = static_cast<uint8_t>(TIFFGetA(raster[i]));
    }
    return p;
}

// A TIFF as another program would write it: the given compression, RGB or
// RGBA with unassociated alpha, or 8-bit grey.
std::vector<uint8_t> libtiff_encode(const Rgba& p, uint16_t compression, bool grey = false) {
    MemTiff f;
    TIFF* tiff = mem_open(f, "w");
    // Alpha is written only if at least one pixel isn't fully opaque. An opaque pattern therefore
    // becomes a three-sample RGB file, and grey is a single sample whatever the alpha.
    const bool alpha = !grey && p.bytes.size() == std::size_t{p.width} * p.height * 4 && [&] {
        for (std::size_t i = 3; i < p.bytes.size(); i += 4) {
            if (p.bytes[i] != 255) return true;
        }
        return false;
    }();
    const uint16_t samples = grey ? 1 : alpha ? 4 : 3;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
    // Gives files of several strips with a shorter last one: 30 rows make four strips of 7 and one
    // of 2, so a reader that handles just the first strip fails the pixel comparison.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 7);
    if (alpha) {
        // Marks the fourth sample as alpha that hasn't been multiplied into the colours, matching
        // the straight pixels written below. Like the other tags, it has to be set before the
        // first scanline.
        const uint16_t kind = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &kind);
    }
    std::vector<uint8_t> row(std::size_t{p.width} * samples);
    for (uint32_t y = 0; y < p.height; ++y) {
        for (uint32_t x = 0; x < p.width; ++x) {
            const uint8_t* px = &p.bytes[(std::size_t{y} * p.width + x) * 4];
            if (grey) {
                // Grey is simply the green channel; the test that reads these files back expects
                // that value in red, green and blue.
                row[x] = px[1];
            } else {
                // Copies the first three or four bytes of the pixel, so with three samples the
                // alpha is left out.
                std::memcpy(&row[x * samples], px, samples);
            }
        }
        TIFFWriteScanline(tiff, row.data(), y, 0);
    }
    // Closing writes out the last strip and the directory, so the bytes are a complete TIFF only
    // after this call.
    TIFFClose(tiff);
    return f.bytes;
}

// Adding 127 rounds to the nearest value instead of down: 200 at alpha 53 is 10600 / 255 = 41.57,
// and (10600 + 127) / 255 gives 42.
uint8_t premultiplied(uint8_t v, uint8_t a) { return static_cast<uint8_t>((v * a + 127) / 255); }

std::vector<uint8_t> bytes_of(id data) { return objc::nsdata_to_vec(data); }

id rep_of(const std::vector<uint8_t>& bytes) {
    return send<id>(cls("NSBitmapImageRep"), selector("imageRepWithData:"), objc::nsdata_from_bytes(bytes));
}

// ---- pictures ---------------------------------------------------------------

TEST_F(StandinPasteboard, PngBecomesTiffThatLibtiffReadsPixelForPixel) {
    for (const bool alpha : {false, true}) {
        const Rgba source = pattern(61, 37, alpha);
        const id rep = rep_of(libpng_encode(source));
        ASSERT_NE(rep, nullptr);
        EXPECT_EQ(send<NSInteger>(rep, selector("pixelsWide")), 61);
        EXPECT_EQ(send<NSInteger>(rep, selector("pixelsHigh")), 37);
        const auto tiff = bytes_of(send<id>(rep, selector("TIFFRepresentation")));
        const auto read = libtiff_decode_premultiplied(tiff);
        ASSERT_TRUE(read.has_value()) << "alpha " << alpha;
        ASSERT_EQ(read->width, 61u);
        ASSERT_EQ(read->height, 37u);
        for (std::size_t i = 0; i < source.bytes.size(); i += 4) {
            const uint8_t a = source.bytes[i + 3];
            for (int c = 0; c < 3; ++c) {
                // libtiff does its own premultiplying and may round differently from
                // premultiplied(), so a colour may be off by one. Alpha isn't scaled and has to
                // match exactly.
                ASSERT_NEAR(read->bytes[i + c], premultiplied(source.bytes[i + c], a), 1) << "pixel " << i / 4;
            }
            ASSERT_EQ(read->bytes[i + 3], a);
        }
        // And back: the TIFF gives the same straight pixels as PNG, read by libpng.
        const id again = rep_of(tiff);
        // Type 4 is PNG in AppKit's numbering of bitmap file types.
        const auto png = bytes_of(send<id>(again, selector("representationUsingType:properties:"), NSUInteger{4},
                                           objc::nsdictionary_from({})));
        const auto decoded = libpng_decode(png);
        ASSERT_TRUE(decoded.has_value());
        // Exact equality holds only if the TIFF carries straight colours. Premultiplied to 8 bits
        // they would be lost at low alpha: 100 at alpha 1 becomes (100 + 127) / 255 = 0.
        EXPECT_EQ(decoded->bytes, source.bytes) << "alpha " << alpha;
    }
}

TEST_F(StandinPasteboard, TiffsOfOtherProgramsReadAsTheirPixels) {
    const Rgba opaque = pattern(50, 30, false);
    const Rgba translucent = pattern(50, 30, true);
    struct Case {
        const char* name;
        std::vector<uint8_t> tiff;
        // Points at one of the two patterns above, which outlive the cases.
        const Rgba* want;
        bool grey;
    };
    const Case cases[] = {
        {"uncompressed", libtiff_encode(opaque, COMPRESSION_NONE), &opaque, false},
        {"lzw", libtiff_encode(opaque, COMPRESSION_LZW), &opaque, false},
        {"deflate with alpha", libtiff_encode(translucent, COMPRESSION_ADOBE_DEFLATE), &translucent, false},
        {"packbits grey", libtiff_encode(opaque, COMPRESSION_PACKBITS, true), &opaque, true},
    };
    for (const Case& c : cases) {
        const id rep = rep_of(c.tiff);
        ASSERT_NE(rep, nullptr) << c.name;
        const auto png = bytes_of(send<id>(rep, selector("representationUsingType:properties:"), NSUInteger{4},
                                           objc::nsdictionary_from({})));
        const auto decoded = libpng_decode(png);
        ASSERT_TRUE(decoded.has_value()) << c.name;
        ASSERT_EQ(decoded->width, c.want->width);
        for (std::size_t i = 0; i < decoded->bytes.size(); i += 4) {
            for (int ch = 0; ch < 4; ++ch) {
                // For grey, the three colour channels must each equal the source's green, while
                // alpha is compared as usual. Pixel (1, 1) has green 13, so it must read 13, 13,
                // 13, 255.
                const uint8_t want = c.grey && ch < 3 ? c.want->bytes[i + 1] : c.want->bytes[i + ch];
                ASSERT_EQ(decoded->bytes[i + ch], want) << c.name << " pixel " << i / 4 << " channel " << ch;
            }
        }
    }
}

TEST_F(StandinPasteboard, DamagedPicturesGiveNoRepresentation) {
    const auto png = libpng_encode(pattern(20, 20, true));
    const auto tiff = libtiff_encode(pattern(20, 20, false), COMPRESSION_LZW);
    // In order: no bytes, a little-endian TIFF signature with nothing after it, a PNG cut in half,
    // the first 40 bytes of a TIFF, and a bare GIF signature.
    std::vector<std::vector<uint8_t>> damaged = {
        {},
        {'I', 'I', 42, 0},
        std::vector<uint8_t>(png.begin(), png.begin() + png.size() / 2),
        std::vector<uint8_t>(tiff.begin(), tiff.begin() + 40),
        {'G', 'I', 'F', '8', '9', 'a'},
    };
    auto flipped = png;
    flipped[40] ^= 0x55;  // inside the first chunk: its CRC no longer fits
    damaged.push_back(flipped);
    for (const auto& bytes : damaged) {
        EXPECT_EQ(rep_of(bytes), nullptr) << bytes.size() << " bytes";
    }
    // A representation of an unsupported file type is nil, not a wrong format.
    const id rep = rep_of(png);
    // Type 3 is JPEG in AppKit's numbering. The source picture is intact here, so the nil comes
    // from the requested type.
    EXPECT_EQ(send<id>(rep, selector("representationUsingType:properties:"), NSUInteger{3}, nil), nullptr);
}

// ---- pasteboards ------------------------------------------------------------

TEST_F(StandinPasteboard, HoldsTypesAsGivenWithoutConversion) {
    const id board = general();
    const NSInteger before = send<NSInteger>(board, selector("changeCount"));
    // clearContents returns the new change count, and one clearing raises it by exactly one.
    EXPECT_EQ(send<NSInteger>(board, selector("clearContents")), before + 1);
    const auto png = libpng_encode(pattern(8, 8, false));
    EXPECT_EQ(send<BOOL>(board, selector("setData:forType:"), objc::nsdata_from_bytes(png), text("public.png")), YES);
    EXPECT_EQ(send<BOOL>(board, selector("setString:forType:"), text("file:///tmp/a.png"), text("public.file-url")),
              YES);
    EXPECT_EQ(bytes_of(send<id>(board, selector("dataForType:"), text("public.png"))), png);
    // The board holds a PNG, yet asking for TIFF gives nil: a reader gets only the types the
    // writer put there.
    EXPECT_EQ(send<id>(board, selector("dataForType:"), text("public.tiff")), nullptr);
    EXPECT_EQ(send<id>(board, selector("dataForType:"), text("com.example.unknown")), nullptr);
    EXPECT_EQ(objc::string_from_nsstring(send<id>(board, selector("stringForType:"), text("public.file-url"))),
              "file:///tmp/a.png");
    const id types = send<id>(board, selector("types"));
    ASSERT_EQ(send<NSUInteger>(types, selector("count")), 2u);
    // Types are listed in the order they were set, so the PNG comes first.
    EXPECT_EQ(objc::string_from_nsstring(send<id>(types, selector("objectAtIndex:"), NSUInteger{0})), "public.png");
    // Clearing leaves nothing.
    send<NSInteger>(board, selector("clearContents"));
    EXPECT_EQ(send<id>(board, selector("dataForType:"), text("public.png")), nullptr);
    // A cleared board has no items at all, not one item without types.
    EXPECT_EQ(send<NSUInteger>(send<id>(board, selector("pasteboardItems")), selector("count")), 0u);
}

TEST_F(StandinPasteboard, FileUrlsWrittenAsObjectsReadBackAsUrls) {
    const id board = general();
    send<NSInteger>(board, selector("clearContents"));
    const id urls[] = {objc::file_url("/tmp/clip copy.mp4"), objc::file_url("/tmp/b.png")};
    // Each object written becomes an item of its own, so two URLs give two items.
    EXPECT_EQ(send<BOOL>(board, selector("writeObjects:"), objc::nsarray_from(urls)), YES);
    const id items = send<id>(board, selector("pasteboardItems"));
    ASSERT_EQ(send<NSUInteger>(items, selector("count")), 2u);
    const id first = send<id>(items, selector("objectAtIndex:"), NSUInteger{0});
    // The stored string is the escaped URL, with %20 for the space; read back as an NSURL below,
    // its path has the plain space again.
    EXPECT_EQ(objc::string_from_nsstring(send<id>(first, selector("stringForType:"), text("public.file-url"))),
              "file:///tmp/clip%20copy.mp4");
    const id classes[] = {cls("NSURL")};
    const id read = send<id>(board, selector("readObjectsForClasses:options:"), objc::nsarray_from(classes), nil);
    ASSERT_EQ(send<NSUInteger>(read, selector("count")), 2u);
    EXPECT_EQ(objc::string_from_nsstring(send<id>(send<id>(read, selector("objectAtIndex:"), NSUInteger{0}),
                                                  selector("path"))),
              "/tmp/clip copy.mp4");
    // Text on its own item is no URL.
    send<NSInteger>(board, selector("clearContents"));
    const id words[] = {text("not a url")};
    send<BOOL>(board, selector("writeObjects:"), objc::nsarray_from(words));
    EXPECT_EQ(send<NSUInteger>(send<id>(board, selector("readObjectsForClasses:options:"),
                                        objc::nsarray_from(classes), nil),
                               selector("count")),
              0u);
}

TEST_F(StandinPasteboard, UniquePasteboardsAreSeparateUntilReleased) {
    const id a = send<id>(cls("NSPasteboard"), selector("pasteboardWithUniqueName"));
    const id b = send<id>(cls("NSPasteboard"), selector("pasteboardWithUniqueName"));
    // Two requests must give two boards; the checks below then show that text put on one reaches
    // neither the other nor the general pasteboard.
    ASSERT_NE(a, b);
    send<NSInteger>(a, selector("clearContents"));
    send<BOOL>(a, selector("setString:forType:"), text("x"), text("public.utf8-plain-text"));
    EXPECT_EQ(send<id>(b, selector("stringForType:"), text("public.utf8-plain-text")), nullptr);
    EXPECT_EQ(send<id>(general(), selector("stringForType:"), text("public.utf8-plain-text")), nullptr);
    const id name = send<id>(a, selector("name"));
    // Until it is released, looking the board up by its name gives the very same object.
    EXPECT_EQ(send<id>(cls("NSPasteboard"), selector("pasteboardWithName:"), name), a);
    send<void>(a, selector("releaseGlobally"));
    const id again = send<id>(cls("NSPasteboard"), selector("pasteboardWithName:"), name);
    // After the release the name can still be asked for, but the board it gives no longer has the
    // text. Whether it is a new object is left open.
    EXPECT_EQ(send<id>(again, selector("stringForType:"), text("public.utf8-plain-text")), nullptr);
}

// ---- the general pasteboard between processes --------------------------------

std::string run_tool(const std::vector<std::string>& args) {
    std::string command = std::string(VORLANTA_STANDIN_BIN_DIR) + "/osascript";
    // Single quotes keep the shell from splitting or expanding an argument, so an argument must
    // not contain a single quote itself.
    for (const std::string& a : args) command += " '" + a + "'";
    FILE* pipe = popen(command.c_str(), "r");
    // gtest's ASSERT macros need a function returning void, so this only records the failure and
    // the code below checks the pipe again.
    EXPECT_NE(pipe, nullptr);
    std::string out;
    char chunk[256];
    while (pipe != nullptr && std::fgets(chunk, sizeof chunk, pipe) != nullptr) out += chunk;
    if (pipe != nullptr) {
        // pclose returns the wait status, which is 0 only when the tool exited normally with code
        // 0.
        EXPECT_EQ(pclose(pipe), 0) << command;
    }
    return out;
}

TEST_F(StandinPasteboard, ScriptToolInAnotherProcessSeesThePicture) {
    // The folder is new, so the tool finds nothing to list and prints an empty line.
    EXPECT_EQ(run_tool({"-e", "clipboard info"}), "\n");
    const id board = general();
    send<NSInteger>(board, selector("clearContents"));
    const auto png = libpng_encode(pattern(96, 64, false));
    send<BOOL>(board, selector("setData:forType:"), objc::nsdata_from_bytes(png), text("public.png"));
    const auto tiff = bytes_of(send<id>(rep_of(png), selector("TIFFRepresentation")));
    send<BOOL>(board, selector("setData:forType:"), objc::nsdata_from_bytes(tiff), text("public.tiff"));
    // Sizes are in bytes and follow the order the types were set, so the tool must report the data
    // exactly as stored here.
    EXPECT_EQ(run_tool({"-e", "clipboard info"}),
              "«class PNGf», " + std::to_string(png.size()) + ", TIFF picture, " + std::to_string(tiff.size()) + "\n");
    // Only that one script is understood.
    const std::string command = std::string(VORLANTA_STANDIN_BIN_DIR) + "/osascript -e 'the clipboard' 2>/dev/null";
    EXPECT_NE(std::system(command.c_str()), 0);
}

TEST_F(StandinPasteboard, SeesWhatAnotherProcessCopied) {
    const id board = general();
    send<NSInteger>(board, selector("clearContents"));
    send<BOOL>(board, selector("setString:forType:"), text("ours"), text("public.utf8-plain-text"));
    const NSInteger count = send<NSInteger>(board, selector("changeCount"));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child starts from what the parent stored, so its change count goes on from the
        // parent's instead of starting over.
        auto contents = standin::pasteboard::load_general().value_or(standin::pasteboard::Contents{});
        contents.change_count += 1;
        contents.items.assign(1, {});
        const std::string theirs = "theirs";
        contents.items[0].set("public.utf8-plain-text", {reinterpret_cast<const uint8_t*>(theirs.data()), theirs.size()});
        // _exit skips destructors and exit handlers; otherwise the child could remove the shared
        // temporary folder and run the rest of gtest. The exit code carries the result to the
        // parent.
        _exit(standin::pasteboard::save_general(contents) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The same board object, already used before the fork, must now give the child's text and not
    // its own earlier one.
    EXPECT_EQ(objc::string_from_nsstring(send<id>(board, selector("stringForType:"), text("public.utf8-plain-text"))),
              "theirs");
    EXPECT_EQ(send<NSInteger>(board, selector("changeCount")), count + 1);
}

TEST_F(StandinPasteboard, WritersInSeveralProcessesNeverLeaveADamagedFile) {
    // Each writer replaces the file with items of its own size; a reader in
    // between must always find one whole version.
    std::vector<pid_t> children;
    for (int w = 0; w < 3; ++w) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            bool ok = true;
            for (int round = 0; round < 150; ++round) {
                standin::pasteboard::Contents contents;
                contents.change_count = round;
                contents.items.assign(1, {});
                // Size and content tell which save a file came from: writer 2 in round 5 stores
                // 1000 + 140000 + 5 = 141005 bytes of value 2. The writers' size ranges don't
                // overlap, so a mix of two versions shows up as a wrong length.
                const std::vector<uint8_t> bytes(static_cast<std::size_t>(1000 + w * 70000 + round), static_cast<uint8_t>(w));
                contents.items[0].set("public.png", bytes);
                // The save stands before ok, so a failed round doesn't stop the later ones from
                // being tried.
                ok = standin::pasteboard::save_general(contents) && ok;
            }
            _exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    // Reads while any writer runs, and once after the last has ended, so
    // that at least one read sees a version however the writers are timed.
    int whole = 0;
    // A failed ASSERT leaves only this lambda, so the loop below goes on and still collects the
    // children.
    auto check = [&whole](int read) {
        const auto bytes = std::filesystem::exists(standin::pasteboard::general_file())
                               ? test::read_file(standin::pasteboard::general_file())
                               : std::vector<uint8_t>{};
        // Before the first save there is no file; such a read isn't counted as a whole version.
        if (bytes.empty()) return;
        const auto contents = standin::pasteboard::decode(bytes);
        ASSERT_TRUE(contents.has_value()) << "read " << read << ": " << bytes.size() << " bytes";
        const auto& entry = contents->items.at(0).entries.at(0);
        const uint8_t w = entry.bytes.at(0);
        // Works the expected length out again from the first byte, which is the writer's number,
        // and the change count, which is its round.
        EXPECT_EQ(entry.bytes.size(), 1000u + w * 70000u + static_cast<uint64_t>(contents->change_count));
        ++whole;
    };
    int read = 0;
    std::vector<pid_t> running = children;
    while (!running.empty()) {
        check(read++);
        std::erase_if(running, [](pid_t child) {
            int status = 0;
            const pid_t done = waitpid(child, &status, WNOHANG);
            // With WNOHANG, waitpid returns 0 while the child still runs, so it stays in the list.
            // Once collected it is removed, because a second wait for it would fail.
            if (done != child) return false;
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            return true;
        });
    }
    check(read);
    EXPECT_GT(whole, 0);
    // No temporary files are left behind.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        (void)entry;
        ++files;
    }
    // The one entry is the pasteboard file itself.
    EXPECT_EQ(files, 1);
}

// Works only on bytes in memory, so it needs neither the fixture's folder nor its pool.
TEST(StandinPasteboardFile, RefusesEveryDamagedForm) {
    standin::pasteboard::Contents contents;
    contents.change_count = 9;
    contents.items.resize(2);
    const std::string url = "file:///tmp/x";
    contents.items[0].set("public.file-url", {reinterpret_cast<const uint8_t*>(url.data()), url.size()});
    contents.items[1].set("public.png", std::vector<uint8_t>(10, 7));
    const auto bytes = standin::pasteboard::encode(contents);
    const auto back = standin::pasteboard::decode(bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->change_count, 9);
    // Encoding the decoded contents gives the same bytes again, so nothing was dropped or
    // reordered on the way.
    EXPECT_EQ(standin::pasteboard::encode(*back), bytes);
    // Every shorter prefix and one byte too many are refused.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        EXPECT_FALSE(standin::pasteboard::decode(std::span(bytes).first(n)).has_value()) << n;
    }
    auto longer = bytes;
    longer.push_back(0);
    EXPECT_FALSE(standin::pasteboard::decode(longer).has_value());
    // A huge item count is refused before anything is reserved for it.
    auto huge = bytes;
    // Four bytes of 0xFF read as 4294967295 in either byte order, far more items than the
    // remaining bytes could hold.
    huge[12] = huge[13] = huge[14] = huge[15] = 0xFF;
    EXPECT_FALSE(standin::pasteboard::decode(huge).has_value());
}

}  // namespace
