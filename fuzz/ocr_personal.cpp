// The personal-data finder and the text joiner over arbitrary recognised text.
// Input: four bytes of layout (word height, gap scale, crop x and width in
// tens of pixels), then the text: lines split at line feeds, words at blanks.
// Words are set left to right with gaps taken from their first byte, so runs
// are cut at varying places. Checks: every rectangle lies in the crop, is
// non-empty and comes once; the joined text has no more lines than the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/editor/ocr.hpp"
#include "core/editor/ocr_personal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const int32_t height = 1 + data[0] % 64;
    const int32_t gap_scale = 1 + data[1] % 8;
    const Rect crop{data[2] * 10 - 200, -10, data[3] * 10, 2000};
    const std::string_view text(reinterpret_cast<const char*>(data + 4), size - 4);

    std::vector<OcrLine> lines;
    int32_t y = 0;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view row = text.substr(start, end - start);
        OcrLine line;
        int32_t x = 0;
        size_t w0 = 0;
        while (w0 < row.size()) {
            const size_t w1 = std::min(row.find(' ', w0), row.size());
            if (w1 > w0) {
                const std::string_view w = row.substr(w0, w1 - w0);
                const auto width = static_cast<int32_t>(std::min<size_t>(w.size(), 1000)) * 8;
                line.push_back(OcrWord{std::string(w), Rect{x, y, width, height}});
                x += width + (static_cast<uint8_t>(w[0]) % 16) * gap_scale;
            }
            w0 = w1 + 1;
        }
        if (!line.empty()) lines.push_back(std::move(line));
        y += height + 4;
        start = end + 1;
    }

    const std::vector<Rect> rects = ocr::find_personal_data(lines, crop);
    for (size_t i = 0; i < rects.size(); ++i) {
        const Rect& r = rects[i];
        if (r.w < 1 || r.h < 1 || r.x < crop.x || r.y < crop.y || int64_t{r.x} + r.w > int64_t{crop.x} + crop.w ||
            int64_t{r.y} + r.h > int64_t{crop.y} + crop.h)
            std::abort();
        if (std::find(rects.begin(), rects.begin() + static_cast<ptrdiff_t>(i), r) != rects.begin() + static_cast<ptrdiff_t>(i))
            std::abort();
    }
    for (const OcrLine& line : lines) {
        for (const OcrWord& w : line) {
            if (ocr::is_email(w.text) && w.text.find('@') == std::string::npos) std::abort();
        }
    }
    for (const auto& area : {std::optional<Rect>{}, std::optional<Rect>{crop}}) {
        const std::string joined = ocr::join_text(lines, area);
        if (static_cast<size_t>(std::count(joined.begin(), joined.end(), '\n')) + 1 > std::max<size_t>(lines.size(), 1))
            std::abort();
    }
    return 0;
}
