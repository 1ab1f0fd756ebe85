// Pasting into the picture editor: marks again, or a picture as an Image
// mark. Each paste is one undo step.
#include <algorithm>
#include <cmath>
#include <utility>

#include "core/base/num.hpp"
#include "core/editor/editor.hpp"

namespace editor {
namespace {

// Kinds placed by float coordinates move by PASTE_SHIFT; kinds that hold an integer rect go
// through rect, where the sum is made in 64 bits and clamped, so a mark near the int32 limit stops
// there instead of wrapping.
void shift_mark(Mark& m) {
    const float d = PASTE_SHIFT;
    const auto pt = [d](Point& p) { p.x += d, p.y += d; };
    const auto rect = [](Rect& r) {
        r.x = num::clamp_to<int32_t>(int64_t{r.x} + 16);
        r.y = num::clamp_to<int32_t>(int64_t{r.y} + 16);
    };
    std::visit(Overload{[&](Mark::Arrow& k) { k.x1 += d, k.y1 += d, k.x2 += d, k.y2 += d; },
                        [&](Mark::Line& k) { k.x1 += d, k.y1 += d, k.x2 += d, k.y2 += d; },
                        [&](Mark::Pen& k) { std::ranges::for_each(k.points, pt); },
                        [&](Mark::Marker& k) { std::ranges::for_each(k.points, pt); },
                        [&](Mark::Text& k) {
                            k.x += d, k.y += d;
                            // The tail tip is a point of its own, not relative to the text, so it
                            // has to move too or the callout would change shape.
                            if (k.tail) pt(*k.tail);
                        },
                        [&](Mark::Step& k) { k.x += d, k.y += d; },
                        [&](Mark::Stamp& k) { k.x += d, k.y += d; },
                        [&](Mark::Box& k) { rect(k.rect); },
                        [&](Mark::Ellipse& k) { rect(k.rect); },
                        [&](Mark::Blur& k) { rect(k.rect); },
                        [&](Mark::Pixelate& k) { rect(k.rect); },
                        [&](Mark::Spotlight& k) { rect(k.rect); },
                        [&](Mark::Magnify& k) { rect(k.rect); },
                        [&](Mark::Image& k) { rect(k.rect); }},
               m.data);
}

}  // namespace

Rect paste_area(const EditorState& state) {
    return state.doc.crop ? *state.doc.crop : EditDocument::canvas_rect(state.doc, state.measure_text);
}

void paste_marks(EditorState& state, std::span<const Mark> marks) {
    if (marks.empty()) return;
    EditSnapshot before = snapshot_before(state.doc);
    // Decided once for the whole batch, before anything is added: one mark equal to one in the
    // document shifts them all, which keeps their layout.
    const bool repeat = std::ranges::any_of(marks, [&](const Mark& m) {
        return std::ranges::any_of(state.doc.marks, [&](const Mark& d) { return Mark::eq(m, d); });
    });
    // The span must not view state.doc.marks, because push_back may move that storage.
    for (const Mark& m : marks) {
        Mark copy = Mark::clone(m);
        if (repeat) shift_mark(copy);
        state.doc.marks.push_back(std::move(copy));
    }
    state.selection = state.doc.marks.size() - 1;
    commit_undo(state, std::move(before));
}

// Fits the picture into 60% of the paste area without enlarging it, centred on (cx, cy). A
// 2000x1000 picture in a 1000x1000 area gets s = min(0.3, 0.6, 1) = 0.3, so 600x300; centred on
// (500, 500) it starts at (200, 350).
void paste_image(EditorState& state, Image picture, float cx, float cy) {
    const uint32_t pw = picture.width, ph = picture.height;
    if (pw == 0 || ph == 0) return;
    const Rect c = paste_area(state);
    const float s = std::min({0.6f * static_cast<float>(c.w) / static_cast<float>(pw),
                              0.6f * static_cast<float>(c.h) / static_cast<float>(ph), 1.0f});
    // A very thin picture can round to 0, so each side keeps at least one pixel.
    const int32_t w = std::max(num::round_to<int32_t>(s * static_cast<float>(pw)), 1);
    const int32_t h = std::max(num::round_to<int32_t>(s * static_cast<float>(ph)), 1);
    const int32_t x = num::clamp_to<int32_t>(int64_t{num::round_to<int32_t>(cx)} - w / 2);
    const int32_t y = num::clamp_to<int32_t>(int64_t{num::round_to<int32_t>(cy)} - h / 2);
    const Mark mark = Mark::Image{std::move(picture), Rect{x, y, w, h}};
    paste_marks(state, std::span(&mark, 1));
}

}  // namespace editor
