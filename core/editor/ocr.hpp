// The editor's actions on the words in a picture: "Copy text" puts the
// recognised text on the clipboard, "Hide info" lays Pixelate marks over
// e-mail addresses, phone and card numbers. Recognition blocks, so an action
// is announced first (the toast "Reading") and run on a later event.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/geom.hpp"
#include "core/codec/img.hpp"
#include "core/editor/ocr_personal.hpp"
#include "core/platform/ocr_word.hpp"

class Platform;

enum class TextAction : uint8_t {
    CopyText = 0,
    HideInfo = 1,
};

namespace ocr {

// Recognition never sees a side longer than this.
inline constexpr uint32_t max_side = 4096;

// Recognises a picture whose longer side may exceed `max_side`: such a one is
// box-averaged down first and the word boxes are scaled back to its pixels.
std::optional<std::vector<OcrLine>> recognize_full_size(Platform& platform, const Image& picture);

// The words of each line joined by single spaces, the lines by line feeds,
// with no line feed at the end. With an area only the words whose centres lie
// in it count, and a line left without words gives no empty line.
std::string join_text(std::span<const OcrLine> lines, std::optional<Rect> area);

}  // namespace ocr
