/*
 * Recognises text in a picture with the Vision framework and answers lines of words with pixel
 * boxes. The picture is copied into a CoreGraphics image and given to one request handler, which
 * tries the accurate level and then the fast one. Each line found is split into words, and Vision
 * is asked for the box of each word's range. That range must be in UTF-16 units while the text is
 * handled as UTF-8, so the splitting counts both at once.
 */
#include "mac/shell/ocr.hpp"

#include "core/base/num.hpp"
#include "core/base/text.hpp"
#include "mac/bridge/bridge.hpp"
#include "mac/platform/coregraphics.hpp"

#include <array>
#include <cstdio>

#include <fmt/format.h>

namespace mac_ocr {
namespace {

constexpr std::array<NSInteger, 2> levels{0, 1};  // accurate, then fast

void write_log(LogFn log, const std::string& line) {
    // Without a log function the line goes to standard error.
    if (log != nullptr) {
        log(line);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

// A CoreGraphics image over a copy of the pixels: 0xAARRGGBB words stored
// little-endian are the bytes B, G, R, A, read with the alpha skipped.
CGImageRef make_cg_image(const Image& image) {
    // Widened before multiplying: 30000 by 40000 pixels need 4.8 billion bytes, more than 32 bits
    // hold.
    const size_t bytes = size_t{image.width} * image.height * 4;
    const CFDataRef data =
        CFDataCreate(nullptr, reinterpret_cast<const uint8_t*>(image.pixels.data()), static_cast<CFIndex>(bytes));
    if (data == nullptr) return nullptr;
    const CGDataProviderRef provider = CGDataProviderCreateWithCFData(data);
    const CGColorSpaceRef space = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
    const CGImageRef cg = CGImageCreate(image.width, image.height, 8, 32, size_t{image.width} * 4, space,
                                        kCGBitmapByteOrder32Little | kCGImageAlphaNoneSkipFirst, provider, nullptr,
                                        false, kCGRenderingIntentDefault);
    // The image keeps its own references to these, so the ones created here are released whether
    // or not it could be made. The caller releases the image.
    CGColorSpaceRelease(space);
    CGDataProviderRelease(provider);
    CFRelease(data);
    return cg;
}

// A normalised box (origin bottom-left) in pixels of a w x h picture.
Rect to_pixels(CGRect box, double w, double h) {
    // Vision measures y upwards from the bottom edge, so the top is what remains above the box: y
    // 0.7 and height 0.1 in a picture 1000 high give a top of 200.
    return Rect{
        num::round_to<int32_t>(box.origin.x * w),
        num::round_to<int32_t>((1.0 - box.origin.y - box.size.height) * h),
        num::round_to<int32_t>(box.size.width * w),
        num::round_to<int32_t>(box.size.height * h),
    };
}

struct WordSpan {
    std::string text;
    NSRange range;  // in UTF-16 code units, as the platform measures strings
};

// The words between runs of white space with their UTF-16 ranges.
std::vector<WordSpan> split_words(std::string_view s) {
    std::vector<WordSpan> words;
    // Two positions advance together: pos in bytes to cut the text, unit in UTF-16 units for the
    // range. In "a", a space, U+1F600 and "b", the second word is bytes 2 to 6 but has the range
    // {2, 3}.
    NSUInteger unit = 0;
    size_t pos = 0;
    std::optional<size_t> start_byte;
    NSUInteger start_unit = 0;
    // Does nothing when no word is open, so leading or repeated white space gives no empty words.
    // It must run before unit moves past the white space, or the range would include it.
    const auto close = [&](size_t end_byte) {
        if (!start_byte) return;
        words.push_back({std::string(s.substr(*start_byte, end_byte - *start_byte)), NSRange{start_unit, unit - start_unit}});
        start_byte.reset();
    };
    while (pos < s.size()) {
        const text::CodePoint cp = text::decode_at(s, pos);
        if (cp.valid && text::is_white_space(cp.value)) {
            close(pos);
        } else if (!start_byte) {
            start_byte = pos;
            start_unit = unit;
        }
        // Code points above 0xFFFF take a surrogate pair in UTF-16. An invalid sequence counts as
        // one unit and as part of a word.
        unit += cp.valid && cp.value > 0xFFFF ? 2 : 1;
        pos += cp.length;
    }
    // Ends a word that runs up to the end of the text.
    close(s.size());
    return words;
}

std::vector<OcrLine> read_results(id request, double w, double h) {
    static const SEL results_sel = objc::selector("results");
    static const SEL count_sel = objc::selector("count");
    static const SEL at_sel = objc::selector("objectAtIndex:");
    static const SEL top_sel = objc::selector("topCandidates:");
    static const SEL string_sel = objc::selector("string");
    static const SEL box_sel = objc::selector("boundingBox");
    static const SEL range_box_sel = objc::selector("boundingBoxForRange:error:");

    std::vector<OcrLine> lines;
    const id results = objc::send<id>(request, results_sel);
    const auto n = objc::send<NSUInteger>(results, count_sel);
    for (NSUInteger i = 0; i < n; ++i) {
        const id observation = objc::send<id>(results, at_sel, i);
        // Only the best reading of each line is asked for; a line without one is skipped.
        const id candidates = objc::send<id>(observation, top_sel, NSUInteger{1});
        if (objc::send<NSUInteger>(candidates, count_sel) == 0) continue;
        const id candidate = objc::send<id>(candidates, at_sel, NSUInteger{0});
        const std::string text = objc::string_from_nsstring(objc::send<id>(candidate, string_sel));
        const auto line_box = objc::send<CGRect>(observation, box_sel);

        OcrLine line;
        for (WordSpan& word : split_words(text)) {
            id error = nullptr;
            const id word_observation = objc::send<id>(candidate, range_box_sel, word.range, &error);
            // When Vision gives no box for the range, the word gets the box of the whole line, so
            // no text is lost.
            const CGRect box = word_observation != nullptr ? objc::send<CGRect>(word_observation, box_sel) : line_box;
            line.push_back(OcrWord{std::move(word.text), to_pixels(box, w, h)});
        }
        // A line of nothing but white space has no words and is left out.
        if (!line.empty()) lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace

std::optional<std::vector<OcrLine>> recognize_text(const Image& image, LogFn log) {
    const Class request_class = objc::class_named("VNRecognizeTextRequest");
    // None means that recognition could not run: no Vision class, no image, or both levels failed.
    // A picture without text gives an empty list instead.
    if (request_class == nullptr) return std::nullopt;
    const objc::AutoreleasePool pool;

    const CGImageRef cg = make_cg_image(image);
    if (cg == nullptr) return std::nullopt;
    static const SEL alloc_sel = objc::selector("alloc");
    static const SEL init_sel = objc::selector("init");
    static const SEL release_sel = objc::selector("release");
    const id options = objc::send<id>(objc::class_named("NSDictionary"), objc::selector("dictionary"));
    const id handler = objc::send<id>(objc::send<id>(objc::class_named("VNImageRequestHandler"), alloc_sel),
                                      objc::selector("initWithCGImage:options:"), cg, options);

    std::optional<std::vector<OcrLine>> answer;
    id request = nullptr;
    for (const NSInteger level : levels) {
        // Frees the request of the failed level before making the next. On the first pass it is
        // nil, and a message to nil does nothing.
        objc::send<void>(request, release_sel);
        request = objc::send<id>(objc::send<id>(request_class, alloc_sel), init_sel);
        objc::send<void>(request, objc::selector("setRecognitionLevel:"), level);
        id error = nullptr;
        const std::array<id, 1> requests{request};
        // Runs synchronously, so the results can be read from the request as soon as it returns.
        const BOOL ok = objc::send<BOOL>(handler, objc::selector("performRequests:error:"), objc::nsarray_from(requests),
                                         &error);
        if (ok == NO) {
            const std::string reason =
                objc::string_from_nsstring(objc::send<id>(error, objc::selector("localizedDescription")));
            write_log(log, fmt::format("ocr level {}: {}", level, reason));
            // The failure is logged and the next level tried; after the last one the answer stays
            // none.
            continue;
        }
        answer = read_results(request, image.width, image.height);
        break;
    }
    // The loop leaves its last request unreleased on success and on failure alike, so one release
    // here covers both.
    objc::send<void>(request, release_sel);
    objc::send<void>(handler, release_sel);
    CGImageRelease(cg);
    return answer;
}

}  // namespace mac_ocr
