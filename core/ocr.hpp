// The editor's actions on the words in a picture: "Copy text" and "Hide info".
#pragma once

#include <optional>
#include <span>
#include <string>

#include "core/geom.hpp"
#include "core/ocr_personal.hpp"
#include "core/ocr_word.hpp"

namespace ocr {

// The words of each line joined by single spaces, the lines by line feeds,
// with no line feed at the end. With an area only the words whose centres lie
// in it count, and a line left without words gives no empty line.
std::string join_text(std::span<const OcrLine> lines, std::optional<Rect> area);

}  // namespace ocr
