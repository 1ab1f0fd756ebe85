// Finding a text in a painted frame: where its glyphs land.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "core/raster/font.hpp"
#include "core/base/geom.hpp"
#include "core/codec/img.hpp"

namespace test {

// The text is there when every pixel its glyphs cover fully, laid out alone
// on an empty frame (left edge x, vertically centred on cy), has the text's
// colour in the frame.
::testing::AssertionResult shows_text(const Image& frame, std::string_view text, FontId font, Color color, float x,
                                      float cy, float size);

// The same with the text centred on cx.
::testing::AssertionResult shows_centred(const Image& frame, std::string_view text, FontId font, Color color, float cx,
                                         float cy, float size);

}  // namespace test
