// TIFF through libtiff, over memory. The layout this writer makes (8-bit
// RGB or RGBA, contiguous, strips) is read row by row so that straight alpha
// comes back exactly; every other layout goes through libtiff's RGBA reader,
// which premultiplies, and is brought back to straight alpha.
#include "mac/standin/pasteboard/bitmap.hpp"

#include <tiffio.h>

#include <algorithm>
#include <cstring>

namespace standin::bitmap {
namespace {

// A growable file in memory for libtiff's client procedures.
struct MemoryFile {
    std::vector<uint8_t> bytes;
    std::span<const uint8_t> input;  // reading: the caller's bytes
    bool writing = false;
    toff_t pos = 0;
    std::string error;

    std::size_t size() const { return writing ? bytes.size() : input.size(); }
    const uint8_t* data() const { return writing ? bytes.data() : input.data(); }
};

MemoryFile& file_of(thandle_t handle) { return *static_cast<MemoryFile*>(handle); }

tmsize_t read_proc(thandle_t handle, void* out, tmsize_t size) {
    MemoryFile& f = file_of(handle);
    if (size <= 0 || f.pos >= f.size()) return 0;
    const auto n = std::min<uint64_t>(static_cast<uint64_t>(size), f.size() - f.pos);
    std::memcpy(out, f.data() + f.pos, n);
    f.pos += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t write_proc(thandle_t handle, void* in, tmsize_t size) {
    MemoryFile& f = file_of(handle);
    if (!f.writing || size < 0) return -1;
    const uint64_t end = f.pos + static_cast<uint64_t>(size);
    if (end > f.bytes.size()) f.bytes.resize(end);
    std::memcpy(f.bytes.data() + f.pos, in, static_cast<std::size_t>(size));
    f.pos = end;
    return size;
}

toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
    MemoryFile& f = file_of(handle);
    uint64_t base = 0;
    if (whence == SEEK_CUR) base = f.pos;
    if (whence == SEEK_END) base = f.size();
    const uint64_t target = base + offset;
    if (target < base) return static_cast<toff_t>(-1);
    f.pos = target;
    return f.pos;
}

int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t handle) { return file_of(handle).size(); }
int map_proc(thandle_t, void**, toff_t*) { return 0; }
void unmap_proc(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto* f = static_cast<MemoryFile*>(user);
    if (f->error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        f->error = module != nullptr ? std::string(module) + ": " + text : std::string(text);
    }
    return 1;
}

int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

TIFF* open(MemoryFile& file, const char* mode) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, on_error, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(options, on_warning, &file);
    // Damaged headers must not make libtiff reserve more than a large picture needs.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kMaxPixels * 4 + (1 << 20)));
    TIFF* tiff = TIFFClientOpenExt("pasteboard", mode, &file, read_proc, write_proc, seek_proc, close_proc,
                                   size_proc, map_proc, unmap_proc, options);
    TIFFOpenOptionsFree(options);
    return tiff;
}

uint8_t unpremultiply(uint8_t value, uint8_t alpha) {
    if (alpha == 0) return 0;
    return static_cast<uint8_t>(std::min(255, (value * 255 + alpha / 2) / alpha));
}

// 8-bit RGB(A), contiguous samples, in strips: read by scanline.
bool plain_layout(TIFF* tiff, uint16_t samples, uint16_t extra_kind, bool& associated) {
    uint16_t bits = 0, photometric = 0, planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
    associated = extra_kind == EXTRASAMPLE_ASSOCALPHA;
    return bits == 8 && photometric == PHOTOMETRIC_RGB && planar == PLANARCONFIG_CONTIG && !TIFFIsTiled(tiff) &&
           (samples == 3 || samples == 4);
}

std::expected<void, std::string> read_plain(TIFF* tiff, Bitmap& out, uint16_t samples, bool associated) {
    const tmsize_t line = TIFFScanlineSize(tiff);
    if (line < static_cast<tmsize_t>(out.width) * samples) return std::unexpected("short scanlines");
    std::vector<uint8_t> row(static_cast<std::size_t>(line));
    for (uint32_t y = 0; y < out.height; ++y) {
        if (TIFFReadScanline(tiff, row.data(), y, 0) < 0) return std::unexpected("unreadable row");
        uint8_t* dst = out.rgba.data() + std::size_t{y} * out.width * 4;
        for (uint32_t x = 0; x < out.width; ++x) {
            const uint8_t* src = row.data() + std::size_t{x} * samples;
            const uint8_t a = samples == 4 ? src[3] : 255;
            dst[x * 4 + 0] = associated ? unpremultiply(src[0], a) : src[0];
            dst[x * 4 + 1] = associated ? unpremultiply(src[1], a) : src[1];
            dst[x * 4 + 2] = associated ? unpremultiply(src[2], a) : src[2];
            dst[x * 4 + 3] = a;
        }
    }
    return {};
}

// libtiff's RGBA reader writes packed words into the picture's own bytes,
// which are then turned in place into straight RGBA bytes: one buffer of the
// picture's size, not two. Stops at the first strip or tile it cannot read.
std::expected<void, std::string> read_general(TIFF* tiff, Bitmap& out) {
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tiff, message)) return std::unexpected(std::string(message));
    TIFFRGBAImage image;
    if (!TIFFRGBAImageBegin(&image, tiff, 1, message)) return std::unexpected(std::string(message));
    image.req_orientation = ORIENTATION_TOPLEFT;
    static_assert(sizeof(uint32_t) == 4);
    auto* raster = reinterpret_cast<uint32_t*>(out.rgba.data());
    const int ok = TIFFRGBAImageGet(&image, raster, out.width, out.height);
    TIFFRGBAImageEnd(&image);
    if (!ok) return std::unexpected("unreadable pixels");
    const std::size_t count = std::size_t{out.width} * out.height;
    for (std::size_t i = 0; i < count; ++i) {
        uint32_t p;
        std::memcpy(&p, out.rgba.data() + i * 4, 4);
        const auto a = static_cast<uint8_t>(TIFFGetA(p));
        out.rgba[i * 4 + 0] = unpremultiply(static_cast<uint8_t>(TIFFGetR(p)), a);
        out.rgba[i * 4 + 1] = unpremultiply(static_cast<uint8_t>(TIFFGetG(p)), a);
        out.rgba[i * 4 + 2] = unpremultiply(static_cast<uint8_t>(TIFFGetB(p)), a);
        out.rgba[i * 4 + 3] = a;
    }
    return {};
}

// Whether the strips or tiles present in the file could hold a picture of the
// declared size, asked before any pixel memory is taken. Uncompressed data
// must be all there. Compressed data grows at most about 4096 times (an LZW
// code of 12 bits stands for up to 4096 bytes; deflate grows at most 1032
// times, PackBits 64, baseline JPEG some 1500), and a byte of it never makes
// more than 16384 pixels (a blank fax row of 1728 pixels is one bit).
bool data_can_fill(TIFF* tiff, uint64_t file_size, uint32_t width, uint32_t height) {
    uint16_t compression = COMPRESSION_NONE, bits = 1, samples = 1;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    const uint32_t parts = TIFFIsTiled(tiff) ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    uint64_t present = 0;
    for (uint32_t i = 0; i < parts; ++i) {
        const uint64_t offset = TIFFGetStrileOffset(tiff, i);
        const uint64_t count = TIFFGetStrileByteCount(tiff, i);
        if (offset < file_size) present += std::min(count, file_size - offset);
    }
    const uint64_t pixels = uint64_t{width} * height;
    const uint64_t row_bits = uint64_t{width} * std::max<uint16_t>(samples, 1) * std::max<uint16_t>(bits, 1);
    const uint64_t raw = (row_bits + 7) / 8 * height;
    if (compression == COMPRESSION_NONE) return present >= raw;
    return present * 4096 >= raw && present * 16384 >= pixels;
}

}  // namespace

bool is_tiff(std::span<const uint8_t> bytes) {
    if (bytes.size() < 4) return false;
    const bool little = bytes[0] == 'I' && bytes[1] == 'I' && (bytes[2] == 42 || bytes[2] == 43) && bytes[3] == 0;
    const bool big = bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 && (bytes[3] == 42 || bytes[3] == 43);
    return little || big;
}

std::expected<Bitmap, std::string> decode_tiff(std::span<const uint8_t> bytes) {
    if (!is_tiff(bytes)) return std::unexpected("not a TIFF");
    MemoryFile file;
    file.input = bytes;
    TIFF* tiff = open(file, "rm");
    if (tiff == nullptr) return std::unexpected("TIFF: " + (file.error.empty() ? "not readable" : file.error));
    Bitmap out;
    uint32_t width = 0, height = 0;
    uint16_t samples = 1, extra_count = 0;
    uint16_t* extra = nullptr;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
    std::expected<void, std::string> read = std::unexpected("empty picture");
    if (width != 0 && height != 0 && !picture_limits::fits(width, height)) {
        read = std::unexpected("picture too large");
    } else if (width != 0 && height != 0 && !data_can_fill(tiff, bytes.size(), width, height)) {
        read = std::unexpected("less data than the picture's size needs");
    } else if (width != 0 && height != 0) {
        out.width = width;
        out.height = height;
        out.has_alpha = extra_count > 0;
        out.rgba.resize(std::size_t{width} * height * 4);
        bool associated = false;
        const uint16_t extra_kind = extra_count > 0 && extra != nullptr ? extra[0] : EXTRASAMPLE_UNSPECIFIED;
        read = plain_layout(tiff, samples, extra_kind, associated) ? read_plain(tiff, out, samples, associated)
                                                                   : read_general(tiff, out);
    }
    TIFFClose(tiff);
    // Any error libtiff reported, a strip it could not read or decompress
    // among them, refuses the picture rather than handing on its missing part.
    if (!read || !file.error.empty())
        return std::unexpected("TIFF: " + (file.error.empty() ? read.error() : file.error));
    // A fourth sample that no extra-sample tag calls alpha is not alpha.
    if (!out.has_alpha) {
        for (std::size_t i = 3; i < out.rgba.size(); i += 4) out.rgba[i] = 255;
    }
    return out;
}

std::expected<std::vector<uint8_t>, std::string> encode_tiff(const Bitmap& bitmap) {
    if (bitmap.width == 0 || bitmap.height == 0 || bitmap.rgba.size() != std::size_t{bitmap.width} * bitmap.height * 4) {
        return std::unexpected("TIFF: no pixels to write");
    }
    MemoryFile file;
    file.writing = true;
    TIFF* tiff = open(file, "w");
    if (tiff == nullptr) return std::unexpected("TIFF: " + file.error);
    const uint16_t samples = bitmap.has_alpha ? 4 : 3;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, bitmap.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, bitmap.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    if (bitmap.has_alpha) {
        const uint16_t kind = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &kind);
    }
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
    std::vector<uint8_t> row(std::size_t{bitmap.width} * samples);
    bool ok = true;
    for (uint32_t y = 0; y < bitmap.height && ok; ++y) {
        const uint8_t* src = bitmap.rgba.data() + std::size_t{y} * bitmap.width * 4;
        for (uint32_t x = 0; x < bitmap.width; ++x) std::memcpy(&row[x * samples], src + x * 4, samples);
        ok = TIFFWriteScanline(tiff, row.data(), y, 0) >= 0;
    }
    TIFFClose(tiff);
    if (!ok || !file.error.empty()) return std::unexpected("TIFF: " + (file.error.empty() ? "write failed" : file.error));
    return std::move(file.bytes);
}

}  // namespace standin::bitmap
