// What a text recogniser reports, as the shell turns it into lines of words:
// the stand-in's recogniser is scripted with observations read from the
// input (any bytes for text, any boxes, NaN and infinity among them, any
// ranges), and the shell's reading of them must give words with text and
// boxes in whole pixels, whatever the boxes say.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "mac/shell/ocr.hpp"
#include "mac/standin/vision/vision.hpp"

namespace {

struct Input {
    const uint8_t* p;
    size_t n;
    uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    // A coordinate: mostly inside 0..1, sometimes far outside, NaN or infinite.
    double coordinate() {
        const uint8_t b = byte();
        if (b == 255) return std::numeric_limits<double>::quiet_NaN();
        if (b == 254) return std::numeric_limits<double>::infinity();
        if (b == 253) return -1e300;
        return (static_cast<double>(b) - 32.0) / 160.0;
    }
    CGRect rect() { return CGRect{{coordinate(), coordinate()}, {coordinate(), coordinate()}}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    std::vector<standin::vision::Observation> observations;
    while (in.n > 0 && observations.size() < 16) {
        standin::vision::Observation o;
        const uint8_t length = in.byte();
        if (length != 255) {
            std::string text;
            for (uint8_t i = 0; i < length && in.n > 0; ++i) text.push_back(static_cast<char>(in.byte()));
            o.text = std::move(text);
        }
        o.box = in.rect();
        const uint8_t boxes = in.byte() % 8;
        for (uint8_t i = 0; i < boxes; ++i) {
            const NSUInteger location = in.byte();
            const NSUInteger span = in.byte();
            o.boxes.push_back({NSRange{location, span}, in.rect()});
        }
        observations.push_back(std::move(o));
    }
    standin::vision::set_script(std::move(observations));
    const Image picture = Image::create(37, 23);
    const auto lines = mac_ocr::recognize_text(picture, [](std::string_view) {});
    standin::vision::set_script(std::nullopt);
    if (!lines) return 0;
    for (const OcrLine& line : *lines) {
        if (line.empty()) std::abort();
        for (const OcrWord& word : line)
            if (word.text.empty()) std::abort();
    }
    return 0;
}
