// Finding personal data (e-mail addresses, phone and payment-card numbers) in
// recognised text, and the picture rectangles that cover it. Works on the
// words and boxes alone, never on pixels; the text comes from recognition, so
// every input is treated as arbitrary.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/base/geom.hpp"
#include "core/platform/ocr_word.hpp"

namespace ocr {

// The rectangles covering every match, line by line: each the union of the
// matched words grown by a rim of max(2, height / 5), clipped to `area`, with
// empty and repeated rectangles left out.
std::vector<Rect> find_personal_data(std::span<const OcrLine> lines, Rect area);

// "email", "card" or "phone" for a run of neighbouring words of one line, or
// none. An empty run is none.
std::optional<std::string_view> classify_span(std::span<const OcrWord> words);

// name@host.tld: a local part of letters, digits and "._%+-", then labels of
// letters, digits and "-" split by single dots, the last all letters and at
// least two long.
bool is_email(std::string_view text);

// The lengths of the digit runs between separators, or none when the text
// holds anything but ASCII digits and the separators.
std::optional<std::vector<size_t>> digit_groups(std::string_view text, std::string_view separators);

}  // namespace ocr
