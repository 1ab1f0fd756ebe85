// The recogniser behind the stand-in's text requests. One engine is loaded on
// first use and kept for the life of the program; calls take turns on it.
#include "mac/standin/vision/vision.hpp"

#include <dlfcn.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace standin::vision {
namespace {

std::mutex engine_lock;
tesseract::TessBaseAPI* loaded = nullptr;

// Null when the engine or its English data cannot be loaded. Called with the
// lock held.
tesseract::TessBaseAPI* engine() {
    static const bool tried = [] {
        auto* made = new tesseract::TessBaseAPI();
        if (made->Init(nullptr, "eng") != 0) {
            delete made;
            return true;
        }
        made->SetPageSegMode(tesseract::PSM_AUTO);
        loaded = made;
        // Registered after the engine's own caches were made, so this runs
        // before they are torn down and they find nothing left in use.
        std::atexit([] {
            const std::lock_guard guard(engine_lock);
            delete loaded;
            loaded = nullptr;
        });
        return true;
    }();
    (void)tried;
    return loaded;
}

// The recogniser splits each line's work over a team of OpenMP threads
// that spin while they wait for one another; on a machine whose cores are
// all busy the team's turns come a time slice apart, and a recognition of
// a tenth of a second takes a minute. The team is sized by the machine's
// load instead: a setting of the calling thread, so made before each call.
// The OpenMP library is the recogniser's own, loaded with it; a recogniser
// built without one has nothing to size.
void size_threads_by_load() {
    using SetDynamic = void (*)(int);
    static const auto set_dynamic = reinterpret_cast<SetDynamic>(dlsym(RTLD_DEFAULT, "omp_set_dynamic"));
    if (set_dynamic != nullptr) set_dynamic(1);
}

// The number of UTF-16 code units of a piece of UTF-8 (a lead byte of four
// bytes starts a pair of surrogates).
NSUInteger utf16_length(std::string_view utf8) {
    NSUInteger units = 0;
    for (const char c : utf8) {
        const auto b = static_cast<unsigned char>(c);
        if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;
    }
    return units;
}

}  // namespace

std::optional<std::vector<Observation>> recognize_grey(std::span<const uint8_t> grey, size_t width, size_t height,
                                                       size_t stride) {
    const std::lock_guard guard(engine_lock);
    tesseract::TessBaseAPI* api = engine();
    if (api == nullptr) return std::nullopt;
    size_threads_by_load();
    api->SetImage(grey.data(), static_cast<int>(width), static_cast<int>(height), 1, static_cast<int>(stride));
    // Screen pictures: no resolution to estimate.
    api->SetSourceResolution(144);
    if (api->Recognize(nullptr) != 0) return std::nullopt;

    const double w = static_cast<double>(width);
    const double h = static_cast<double>(height);
    const auto normalised = [&](int left, int top, int right, int bottom) {
        return CGRect{{left / w, 1.0 - bottom / h}, {(right - left) / w, (bottom - top) / h}};
    };

    std::vector<Observation> lines;
    std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
    if (it == nullptr) return lines;
    constexpr auto word_level = tesseract::RIL_WORD;
    constexpr auto line_level = tesseract::RIL_TEXTLINE;
    do {
        if (it->Empty(word_level)) continue;
        if (lines.empty() || it->IsAtBeginningOf(line_level)) {
            int l = 0, t = 0, r = 0, b = 0;
            it->BoundingBox(line_level, &l, &t, &r, &b);
            lines.push_back(Observation{std::string(), normalised(l, t, r, b), {}});
        }
        const std::unique_ptr<char[]> text(it->GetUTF8Text(word_level));
        if (text == nullptr || text[0] == '\0') continue;
        int l = 0, t = 0, r = 0, b = 0;
        it->BoundingBox(word_level, &l, &t, &r, &b);
        Observation& line = lines.back();
        std::string& s = *line.text;
        if (!s.empty()) s += ' ';
        const NSUInteger start = utf16_length(s);
        s += text.get();
        line.boxes.push_back(RangeBox{NSRange{start, utf16_length(s) - start}, normalised(l, t, r, b)});
    } while (it->Next(word_level));
    std::erase_if(lines, [](const Observation& o) { return o.text->empty(); });
    return lines;
}

}  // namespace standin::vision
