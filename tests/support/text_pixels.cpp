/*
 * Checks a painted text by drawing it again alone and comparing the pixels it covers;
 * shows_centred() only works out the left edge and leaves the rest to shows_text().
 */
#include "tests/support/text_pixels.hpp"

#include "core/raster/canvas.hpp"

namespace test {

::testing::AssertionResult shows_text(const Image& frame, std::string_view text, FontId font, Color color, float x,
                                      float cy, float size) {
    Image alone = Image::create(frame.width, frame.height);
    Canvas canvas{alone};
    canvas.draw_text(text, font, 0xFFFFFFFF, x, cy, size);
    size_t inked = 0, matching = 0;
    for (size_t i = 0; i < alone.pixels.size(); ++i) {
        // Partly covered edge pixels blend with what lies behind them, so only fully inked ones
        // can be compared exactly.
        if (alone.pixels[i] != 0xFFFFFFFF) continue;
        ++inked;
        if (frame.pixels[i] == color) ++matching;
    }
    // With no ink at all, matching would equal inked and a text outside the frame would pass.
    if (inked < 8) return ::testing::AssertionFailure() << "\"" << text << "\" has no glyph inside the frame";
    if (matching != inked)
        return ::testing::AssertionFailure() << "\"" << text << "\": " << matching << " of " << inked << " glyph pixels";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult shows_centred(const Image& frame, std::string_view text, FontId font, Color color, float cx,
                                         float cy, float size) {
    const float w = font::embedded_font(font).text_width(text, size);
    return shows_text(frame, text, font, color, cx - w / 2.0f, cy, size);
}

}  // namespace test
