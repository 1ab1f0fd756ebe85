// Helpers of the JPEG decoder tests: libjpeg as the reference decoder and
// encoder, the command-line tools, and a small writer of hand-made files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/img.hpp"

namespace jpeg_test {

using Bytes = std::vector<uint8_t>;

// How libjpeg is told to read three stored components: as it guesses from
// the markers, or forced.
enum class Stored { Guess, Rgb, YCbCr };

// libjpeg's decode with the same back end: accurate integer IDCT, fancy
// upsampling, no block smoothing, RGB out. None when libjpeg refuses the file.
std::optional<Image> reference_decode(const Bytes& file, Stored stored = Stored::Guess);

// libjpeg's decode with the colour space left as stored (4 bytes per pixel
// for CMYK and YCCK files, which libjpeg hands out as CMYK).
struct RawPixels {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 0;
    Bytes samples;
};
std::optional<RawPixels> reference_decode_raw(const Bytes& file);

// libjpeg's encoder: 3-channel samples stored as RGB (component identifiers
// 'R', 'G', 'B'), or 4-channel samples stored as CMYK or YCCK; with or without
// the Adobe segment that names the transform.
enum class StoredAs { Rgb, Cmyk, Ycck };
Bytes encode_stored(const RawPixels& pixels, StoredAs as, bool adobe_marker);

// Samples of a smooth, noisy pattern.
RawPixels make_samples(uint32_t width, uint32_t height, uint32_t channels, uint32_t seed);

// A photo-like RGB picture (smooth gradients, texture and noise) as a PPM file.
Bytes make_ppm(uint32_t width, uint32_t height, uint32_t seed);

// Runs a shell command; the test fails when it does not exit with 0.
void run(const std::string& command);

// testorig.ppm compressed by cjpeg with the given options.
Bytes cjpeg_testorig(const std::string& options);

Bytes read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const Bytes& bytes);

// The offset of the first marker `code` (its 0xFF byte) among the segments
// before the first scan's data, or of the first scan itself; -1 when absent.
long find_marker(const Bytes& file, uint8_t code);

// Inserts a segment (marker code and payload) right after the start-of-image marker.
Bytes insert_segment(const Bytes& file, uint8_t code, const Bytes& payload);

// Removes every segment with the marker code from before the first scan.
Bytes remove_segments(const Bytes& file, uint8_t code);

// Hand-made files.
Bytes segment(uint8_t code, const Bytes& payload);
Bytes concat(std::initializer_list<Bytes> parts);

// Entropy-coded bits, most significant first, padded with 1 bits and stuffed.
class BitWriter {
public:
    void put(uint32_t value, uint32_t count);
    Bytes finish();

private:
    Bytes out_;
    uint32_t acc_ = 0;
    uint32_t used_ = 0;
};

}  // namespace jpeg_test
