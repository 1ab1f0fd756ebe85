// Shared helpers of the editor tests.
#pragma once

#include <string_view>

#include "core/editor/editor.hpp"
#include "core/editor/mark.hpp"

namespace edtest {

// Every byte 0.5 of the size wide: easy to reason about in bounds.
inline float half_em(std::string_view text, float size) { return static_cast<float>(text.size()) * size * 0.5f; }

inline EditorState make_state(uint32_t w = 100, uint32_t h = 50) {
    EditorState s;
    s.doc.image = Image::create(w, h);
    s.measure_text = half_em;
    return s;
}

inline Mark box(Rect r) { return Mark::Box{.fill = std::nullopt, .rect = r, .width = 2, .color = 0xFFFF0000}; }
inline Mark step(float x, float y, uint32_t n) {
    return Mark::Step{.x = x, .y = y, .number = n, .size = 10, .color = 0xFF007AFF};
}

}  // namespace edtest
