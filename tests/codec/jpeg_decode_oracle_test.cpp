// The decoder against libjpeg over files made by its tools and the public test images.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/codec/jpeg_decode.hpp"
#include "tests/codec/jpeg_decode_support.hpp"
#include "tests/support/test_paths.hpp"

namespace {

using jpeg_test::Bytes;

// Reports the first differing pixel rather than thousands of them.
::testing::AssertionResult same_pixels(const Image& got, const Image& want) {
    if (got.width != want.width || got.height != want.height) {
        return ::testing::AssertionFailure() << "size " << got.width << "x" << got.height << ", want " << want.width
                                             << "x" << want.height;
    }
    for (uint32_t y = 0; y < got.height; ++y) {
        for (uint32_t x = 0; x < got.width; ++x) {
            if (got.get(x, y) != want.get(x, y)) {
                return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << std::hex
                                                     << got.get(x, y) << ", want " << want.get(x, y);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult decodes_like_reference(const Bytes& file) {
    const auto want = jpeg_test::reference_decode(file);
    if (!want) return ::testing::AssertionFailure() << "libjpeg refused the file";
    const Result<Image> got = jpeg::decode(file);
    if (!got) return ::testing::AssertionFailure() << "decode failed: " << got.error();
    return same_pixels(*got, *want);
}

TEST(JpegDecodeOracle, PublicTestImagesMatchReference) {
    for (const char* name : {"testorig.jpg", "testimgint.jpg"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(decodes_like_reference(test::read_file(test::data_path(std::string("jpeg/") + name))));
    }
}

struct Source {
    uint32_t width, height;
};

struct Variant {
    const char* cjpeg;     // options of cjpeg
    const char* jpegtran;  // options of a jpegtran pass over cjpeg's output, or null
};

// Every subsampling cjpeg writes (the factor-2 filters and plain repetition,
// alone and mixed per component), grey, restarts by rows and by blocks,
// progressive files straight from cjpeg and rewritten by jpegtran, extreme
// qualities.
const Variant variants[] = {
    {"-sample 1x1", nullptr},
    {"-sample 2x1", nullptr},
    {"-sample 1x2", nullptr},
    {"-sample 2x2", nullptr},
    {"-sample 4x1", nullptr},
    {"-sample 2x2,2x1,1x2", nullptr},
    {"-sample 3x1", nullptr},
    {"-sample 1x3", nullptr},
    {"-sample 1x4", nullptr},
    {"-sample 4x2", nullptr},
    {"-sample 2x4", nullptr},
    {"-sample 3x2", nullptr},
    {"-sample 2x3", nullptr},
    {"-sample 4x1,2x1,1x1", nullptr},
    {"-sample 1x4,1x2,1x1", nullptr},
    {"-sample 3x2,1x1,1x2", nullptr},
    {"-sample 2x3,2x1,1x1", nullptr},
    {"-sample 1x1,2x2,1x2", nullptr},
    {"-sample 4x2 -progressive", nullptr},
    {"-grayscale", nullptr},
    {"-sample 2x2 -restart 1", nullptr},
    {"-sample 1x1 -restart 3B", nullptr},
    {"-grayscale -restart 1B", nullptr},
    {"-sample 2x2 -progressive", nullptr},
    {"-sample 1x1 -progressive", nullptr},
    {"-sample 2x1 -progressive -restart 2B", nullptr},
    {"-grayscale -progressive", nullptr},
    {"-sample 4x1 -progressive", nullptr},
    {"-sample 2x2 -optimize -quality 100", nullptr},
    {"-sample 1x2 -quality 3", nullptr},
    {"-sample 2x2", "-progressive"},
    {"-sample 1x1", "-restart 5B"},
    {"-sample 1x2", "-progressive -restart 1"},
};

std::string describe(const Source& s, const Variant& v) {
    return std::to_string(s.width) + "x" + std::to_string(s.height) + " cjpeg " + v.cjpeg +
           (v.jpegtran ? std::string(" | jpegtran ") + v.jpegtran : "");
}

TEST(JpegDecodeOracle, CjpegCorpusMatchesReference) {
    test::TempDir dir;
    const auto path = [&](const std::string& name) { return (dir.path() / name).string(); };
    // testorig.ppm is a real photograph; the others are odd sizes that leave
    // partial MCUs on both edges. Widths 2 to 4 are left out: with a
    // subsampled row of 2 samples libjpeg falls back to box upsampling, where
    // we keep the triangle filter.
    std::vector<Source> sources = {{227, 149}, {17, 9}, {33, 31}, {1, 1}, {5, 3}, {61, 7}, {9, 40}, {6, 5}};
    jpeg_test::write_bytes(path("0.ppm"), test::read_file(test::data_path("jpeg/testorig.ppm")));
    for (size_t i = 1; i < sources.size(); ++i) {
        jpeg_test::write_bytes(path(std::to_string(i) + ".ppm"),
                               jpeg_test::make_ppm(sources[i].width, sources[i].height, static_cast<uint32_t>(i)));
    }
    int compared = 0;
    for (size_t i = 0; i < sources.size(); ++i) {
        for (const Variant& v : variants) {
            const std::string name = describe(sources[i], v);
            SCOPED_TRACE(name);
            const std::string in = path(std::to_string(i) + ".ppm");
            const std::string out = path("out.jpg");
            jpeg_test::run("cjpeg " + std::string(v.cjpeg) + " -outfile " + out + " " + in + " 2>/dev/null");
            if (v.jpegtran) {
                jpeg_test::run("jpegtran " + std::string(v.jpegtran) + " -outfile " + path("t.jpg") + " " + out);
                std::filesystem::rename(path("t.jpg"), out);
            }
            EXPECT_TRUE(decodes_like_reference(jpeg_test::read_bytes(out)));
            ++compared;
        }
    }
    EXPECT_EQ(compared, static_cast<int>(sources.size() * std::size(variants)));
}

}  // namespace
