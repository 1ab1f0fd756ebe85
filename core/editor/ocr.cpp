#include "core/editor/ocr.hpp"

namespace ocr {
namespace {

// The centre is taken with halves truncated towards zero, in 64 bits since the
// boxes are whatever recognition said.
bool centre_inside(const Rect& box, const Rect& area) {
    const int64_t cx = int64_t{box.x} + box.w / 2;
    const int64_t cy = int64_t{box.y} + box.h / 2;
    return area.x <= cx && cx < int64_t{area.x} + area.w && area.y <= cy && cy < int64_t{area.y} + area.h;
}

}  // namespace

std::string join_text(std::span<const OcrLine> lines, std::optional<Rect> area) {
    std::string out;
    bool first_line = true;
    for (const OcrLine& line : lines) {
        bool first_word = true;
        for (const OcrWord& word : line) {
            if (area && !centre_inside(word.box, *area)) continue;
            if (first_word && !first_line) out += '\n';
            if (!first_word) out += ' ';
            out += word.text;
            first_word = false;
        }
        if (!first_word) first_line = false;
    }
    return out;
}

}  // namespace ocr
