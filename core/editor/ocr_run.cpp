/*
 * Runs text recognition at a bounded picture size and returns word boxes in the coordinates of the
 * picture passed in, whichever size was recognised.
 */
#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "core/base/num.hpp"
#include "core/base/text.hpp"
#include "core/editor/ocr.hpp"
#include "core/platform/platform.hpp"
#include "core/raster/reduce.hpp"

namespace ocr {

std::optional<std::vector<OcrLine>> recognize_full_size(Platform& platform, const Image& picture) {
    const uint32_t longer = std::max(picture.width, picture.height);
    if (longer <= max_side) return platform.recognize_text(picture);

    const float s = static_cast<float>(max_side) / static_cast<float>(longer);
    const auto reduced_side = [s](uint32_t side) {
        // Both sides share one scale: 8192 by 3000 becomes 4096 by 1500. The minimum of 1 keeps a
        // very thin picture from rounding to an empty side.
        return std::max<uint32_t>(1, num::round_to<uint32_t>(static_cast<float>(side) * s));
    };
    const Image reduced = reduce::box_average(picture, reduced_side(picture.width), reduced_side(picture.height));
    auto lines = platform.recognize_text(reduced);
    if (!lines) return lines;
    const float back = 1.0f / s;
    const auto up = [back](int32_t v) { return num::round_to<int32_t>(static_cast<float>(v) * back); };
    for (OcrLine& line : *lines) {
        // Undoes the reduction: at s = 0.5 an x of 100 becomes 200. Rounding can shift an edge
        // slightly.
        for (OcrWord& word : line) word.box = Rect{up(word.box.x), up(word.box.y), up(word.box.w), up(word.box.h)};
    }
    return lines;
}

}  // namespace ocr
