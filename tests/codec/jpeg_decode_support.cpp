/*
 * Gives the decoder tests their inputs and the results to compare against. Both reference decoders
 * go through one libjpeg wrapper that turns a fatal libjpeg error into an empty optional,
 * differing only in the callback that adjusts the colour settings. Inputs come from libjpeg's
 * encoder, the cjpeg tool or byte-level editing: the marker functions walk the segments by their
 * length fields up to the first scan, and the bit writer produces scan data to join with hand-made
 * segments.
 */
#include "tests/codec/jpeg_decode_support.hpp"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "tests/support/test_paths.hpp"

// clang-format off
#include <jpeglib.h>
// clang-format on

namespace jpeg_test {

namespace {

// pub has to stay the first member: on_error gets a pointer to it and casts that back to the whole
// struct.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// libjpeg requires that error_exit never returns, so control jumps back to the setjmp in
// run_decoder.
void on_error(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::longjmp(err->jump, 1);
}

void on_message(j_common_ptr) {}  // warnings about damaged data are expected

// Runs libjpeg's decoder; `setup` adjusts the parameters after the header.
template <typename Setup>
std::optional<RawPixels> run_decoder(const Bytes& file, Setup setup) {
    // Zeroed so that jpeg_destroy_decompress finds a null memory manager and does nothing if
    // creation itself fails.
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = on_error;
    err.pub.output_message = on_message;
    // Declared before setjmp so that nothing with a destructor is skipped.
    RawPixels out;
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return std::nullopt;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Parameters go between jpeg_read_header, which sets the defaults, and jpeg_start_decompress,
    // which fixes them. setup runs last and can override these three.
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.do_fancy_upsampling = TRUE;
    cinfo.do_block_smoothing = FALSE;
    setup(cinfo);
    jpeg_start_decompress(&cinfo);
    // The output sizes are settled only once decompression has started.
    out.width = cinfo.output_width;
    out.height = cinfo.output_height;
    out.channels = static_cast<uint32_t>(cinfo.output_components);
    out.samples.resize(size_t{out.width} * out.height * out.channels);
    while (cinfo.output_scanline < cinfo.output_height) {
        // jpeg_read_scanlines advances output_scanline, so the row pointer is derived afresh:
        // width 10, 3 channels and scanline 2 start at byte 60.
        JSAMPROW row = out.samples.data() + size_t{cinfo.output_scanline} * out.width * out.channels;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return out;
}

}  // namespace

std::optional<Image> reference_decode(const Bytes& file, Stored stored) {
    const auto raw = run_decoder(file, [&](jpeg_decompress_struct& cinfo) {
        if (stored == Stored::Rgb) cinfo.jpeg_color_space = JCS_RGB;
        if (stored == Stored::YCbCr) cinfo.jpeg_color_space = JCS_YCbCr;
        // Guarantees the three channels that the loop below steps by. libjpeg has no conversion
        // from CMYK or YCCK to RGB, so such files give nullopt.
        cinfo.out_color_space = JCS_RGB;
    });
    if (!raw) return std::nullopt;
    Image img = Image::create(raw->width, raw->height);
    for (size_t i = 0; i < img.pixels.size(); ++i) {
        const uint8_t* p = raw->samples.data() + i * 3;
        // Samples 10, 20, 30 become 0xFF0A141E.
        img.pixels[i] = 0xFF000000u | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    }
    return img;
}

std::optional<RawPixels> reference_decode_raw(const Bytes& file) {
    return run_decoder(file, [](jpeg_decompress_struct& cinfo) {
        if (cinfo.num_components == 4) cinfo.out_color_space = JCS_CMYK;
    });
}

Bytes encode_stored(const RawPixels& pixels, StoredAs as, bool adobe_marker) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    // Starting from null makes libjpeg allocate the buffer with malloc. The final pointer and size
    // are stored on finishing, and the caller must free it.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = pixels.width;
    cinfo.image_height = pixels.height;
    cinfo.input_components = static_cast<int>(pixels.channels);
    // Must precede jpeg_set_defaults, which reads it. YCCK also takes CMYK samples, and libjpeg
    // converts them.
    cinfo.in_color_space = as == StoredAs::Rgb ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    // Replaces the default choice, which would be YCbCr for RGB input. It also sets
    // write_Adobe_marker, so the override below has to follow.
    jpeg_set_colorspace(&cinfo, as == StoredAs::Rgb ? JCS_RGB : as == StoredAs::Cmyk ? JCS_CMYK : JCS_YCCK);
    cinfo.write_Adobe_marker = adobe_marker ? TRUE : FALSE;
    jpeg_set_quality(&cinfo, 85, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        auto* row = const_cast<JSAMPROW>(pixels.samples.data() +
                                          size_t{cinfo.next_scanline} * pixels.width * pixels.channels);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

RawPixels make_samples(uint32_t width, uint32_t height, uint32_t channels, uint32_t seed) {
    RawPixels px{width, height, channels, {}};
    std::mt19937 rng(seed);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            for (uint32_t c = 0; c < channels; ++c) {
                // Odd channels ramp across, even ones down. At x = 4 of width 10, channel 1 has
                // ramp 102 and ends up between 142 and 161; larger sums wrap at 256.
                const uint32_t ramp = (c & 1) != 0 ? x * 255 / width : y * 255 / height;
                px.samples.push_back(static_cast<uint8_t>((ramp + c * 40 + rng() % 20) & 255));
            }
        }
    }
    return px;
}

Bytes make_ppm(uint32_t width, uint32_t height, uint32_t seed) {
    const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    Bytes out(header.begin(), header.end());
    std::mt19937 rng(seed);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t noise = rng() % 24;
            // Cells 5 wide and 3 high get 60 added to red alone when their indices sum to a
            // multiple of 7, as at x = 30, y = 3 (6 + 1).
            const uint32_t stripe = ((x / 5 + y / 3) % 7 == 0) ? 60 : 0;  // sharp edges
            out.push_back(static_cast<uint8_t>((x * 255 / std::max(width, 1u) + noise + stripe) & 255));
            out.push_back(static_cast<uint8_t>((y * 255 / std::max(height, 1u) + noise) & 255));
            out.push_back(static_cast<uint8_t>(((x ^ y) * 3 + noise / 2) & 255));
        }
    }
    return out;
}

// Returns void because ASSERT_EQ needs it; a failure leaves only this function, and the caller
// carries on.
void run(const std::string& command) {
    const int status = std::system(command.c_str());
    ASSERT_EQ(status, 0) << command;
}

Bytes cjpeg_testorig(const std::string& options) {
    test::TempDir dir;
    const auto out = dir.path() / "out.jpg";
    run("cjpeg " + options + " -outfile " + out.string() + " " + test::data_path("jpeg/testorig.ppm").string());
    return read_bytes(out);
}

Bytes read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // EXPECT rather than ASSERT, since the function returns a value; a missing file yields a
    // recorded failure and an empty vector.
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

// Starts past the two-byte start-of-image marker. The code is compared before the scan check, so
// searching for 0xDA finds the scan.
long find_marker(const Bytes& file, uint8_t code) {
    size_t pos = 2;
    while (pos + 4 <= file.size() && file[pos] == 0xFF) {
        if (file[pos + 1] == code) return static_cast<long>(pos);
        if (file[pos + 1] == 0xDA) return -1;
        // The length field counts itself but not the marker: a length of 16 at offset 2 leads to
        // offset 20.
        pos += 2 + ((size_t{file[pos + 2]} << 8) | file[pos + 3]);
    }
    return -1;
}

Bytes insert_segment(const Bytes& file, uint8_t code, const Bytes& payload) {
    Bytes out(file.begin(), file.begin() + 2);
    const Bytes seg = segment(code, payload);
    out.insert(out.end(), seg.begin(), seg.end());
    out.insert(out.end(), file.begin() + 2, file.end());
    return out;
}

Bytes remove_segments(const Bytes& file, uint8_t code) {
    Bytes out(file.begin(), file.begin() + 2);
    size_t pos = 2;
    while (pos + 4 <= file.size() && file[pos] == 0xFF && file[pos + 1] != 0xDA) {
        const size_t len = 2 + ((size_t{file[pos + 2]} << 8) | file[pos + 3]);
        if (file[pos + 1] != code) {
            out.insert(out.end(), file.begin() + static_cast<long>(pos), file.begin() + static_cast<long>(pos + len));
        }
        pos += len;
    }
    // The scan header and everything after it are copied untouched, so later markers with this
    // code survive.
    out.insert(out.end(), file.begin() + static_cast<long>(pos), file.end());
    return out;
}

Bytes segment(uint8_t code, const Bytes& payload) {
    // Two bytes for the length field itself, so a 3-byte payload stores 5. Payloads may be at most
    // 65533 bytes to fit 16 bits.
    const size_t length = payload.size() + 2;
    Bytes out = {0xFF, code, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Takes the low count bits, at most 32. Bits short of a full byte wait in acc_ for the next call.
void BitWriter::put(uint32_t value, uint32_t count) {
    for (uint32_t i = count; i-- > 0;) {
        acc_ = (acc_ << 1) | ((value >> i) & 1);
        if (++used_ == 8) {
            out_.push_back(static_cast<uint8_t>(acc_));
            // A zero after 0xFF keeps a decoder from taking the data for a marker.
            if (acc_ == 0xFF) out_.push_back(0x00);
            acc_ = 0;
            used_ = 0;
        }
    }
}

// Padding goes through put, so a final 0xFF is stuffed too. After put(5, 3) the byte is 10111111,
// or 0xBF; on a byte boundary nothing is added.
Bytes BitWriter::finish() {
    while (used_ != 0) put(1, 1);
    return out_;
}

}  // namespace jpeg_test
