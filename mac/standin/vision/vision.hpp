// The stand-in's text recognition. VNRecognizeTextRequest is served by a real
// recogniser; tests may instead script what a pass reports, make passes of a
// level fail, and read which levels ran.
#pragma once

#include "mac/platform/types.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace standin::vision {

// A box for part of a candidate string: its range in UTF-16 code units and
// its normalised rectangle (0..1, origin bottom-left).
struct RangeBox {
    NSRange range;
    CGRect box{};
};

// One text observation: its top candidate's string (none: no candidate), its
// line box and the boxes that boundingBoxForRange:error: answers. A range is
// answered with the union of the boxes whose ranges lie wholly inside it;
// a range that takes in none of them is answered with nil and an error.
struct Observation {
    std::optional<std::string> text;
    CGRect box{};
    std::vector<RangeBox> boxes;
};

// Replaces recognition: every pass reports these observations. None goes back
// to the recogniser.
void set_script(std::optional<std::vector<Observation>> observations);

// Passes whose level bit is set (bit 0 accurate, bit 1 fast) fail with an error.
void set_failing_levels(uint32_t mask);

// The recognition levels of the passes performed since the last call, in order.
std::vector<int64_t> take_performed_levels();

// The recogniser's lines for 8-bit grey pixels (rows `stride` bytes apart);
// none when it cannot run.
std::optional<std::vector<Observation>> recognize_grey(std::span<const uint8_t> grey, size_t width, size_t height,
                                                       size_t stride);

}  // namespace standin::vision
