/*
 * Compares each piece with the window and with the pieces after it, so a pair is reported once,
 * and adds its findings to the messages already there.
 */
#include "core/ui/min_size.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace min_size {

void check_layout(std::vector<std::string>& messages, Rect window, std::span<const Piece> pieces) {
    // Edges are summed in 64 bits, so a large position plus size cannot overflow.
    const auto right = [](const Rect& r) { return int64_t{r.x} + r.w; };
    const auto bottom = [](const Rect& r) { return int64_t{r.y} + r.h; };
    for (size_t i = 0; i < pieces.size(); ++i) {
        const Rect& a = pieces[i].rect;
        if (a.w <= 0 || a.h <= 0 || a.x < window.x || a.y < window.y || right(a) > right(window) ||
            bottom(a) > bottom(window))
            messages.push_back(fmt::format("{} {} outside {}", pieces[i].name, to_debug_text(a), to_debug_text(window)));
        for (size_t j = i + 1; j < pieces.size(); ++j) {
            const Rect& b = pieces[j].rect;
            const int64_t ow = std::min(right(a), right(b)) - std::max<int64_t>(a.x, b.x);
            const int64_t oh = std::min(bottom(a), bottom(b)) - std::max<int64_t>(a.y, b.y);
            // Touching edges are no overlap: spans 0 to 10 and 10 to 20 give 0.
            if (ow >= 1 && oh >= 1)
                messages.push_back(fmt::format("{} {} covers {} {}", pieces[i].name, to_debug_text(a), pieces[j].name,
                                               to_debug_text(b)));
        }
    }
}

}  // namespace min_size
