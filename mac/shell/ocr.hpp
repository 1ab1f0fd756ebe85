// Reading the text in a picture with the platform's text recognition.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/codec/img.hpp"
#include "core/platform/ocr_word.hpp"

namespace mac_ocr {

// Where the failure of a recognition pass is reported; the shell passes its
// log. Null writes to standard error.
using LogFn = void (*)(std::string_view line);

// The picture's lines of words, each word with its box in the picture's
// pixels (origin top-left), in the order the platform reports them. The
// accurate pass runs first and the fast pass only when it fails. None when
// recognition is missing, the picture cannot be handed over, or both passes
// fail; an empty list when it ran and found nothing. Alpha is ignored.
std::optional<std::vector<OcrLine>> recognize_text(const Image& image, LogFn log = nullptr);

}  // namespace mac_ocr
