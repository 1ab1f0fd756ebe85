/*
 * Feeds pictures to mac_ocr::recognize_text and checks the words, pixel boxes and log lines that
 * come back. One test draws text with the program's own font and has the recogniser really read
 * it; others install scripted observations, so that exact ranges and boxes can be compared. The
 * script, the failing levels, the record of performed levels and the kept log lines are shared by
 * the whole process, so the fixture resets them around each test. The record of performed levels
 * shows which passes ran: level 0 first, and level 1 only after level 0 failed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "core/raster/canvas.hpp"
#include "core/raster/font.hpp"
#include "mac/shell/ocr.hpp"
#include "mac/standin/vision/vision.hpp"

namespace {

// The list is a function's static because keep_line is handed over as a plain function and has no
// object to keep lines in. It outlives a test, so reset() has to empty it.
std::vector<std::string>& log_lines() {
    static std::vector<std::string> lines;
    return lines;
}
void keep_line(std::string_view line) { log_lines().emplace_back(line); }

// Every test starts from the real recogniser with no failing passes.
class MacOcr : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    // Runs both before and after a test, so neither an earlier test nor an early exit from this
    // one leaves a script behind. The levels are taken only to empty the record; the result is not
    // wanted.
    static void reset() {
        standin::vision::set_script(std::nullopt);
        standin::vision::set_failing_levels(0);
        standin::vision::take_performed_levels();
        log_lines().clear();
    }
};

Image white(uint32_t w, uint32_t h) {
    Image image = Image::create(w, h);
    std::fill(image.pixels.begin(), image.pixels.end(), 0xFFFFFFFFu);
    return image;
}

using standin::vision::Observation;
using standin::vision::RangeBox;

// A picture drawn with our own text drawing, read back: the words and where
// they stand.
TEST_F(MacOcr, ReadsWordsAndBoxesOfDrawnText) {
    Image image = white(640, 200);
    Canvas canvas{image};
    const font::Font& font = font::embedded_font(FontId::Bold);
    struct Placed {
        std::string text;
        float x;
        float y;  // centre line
    };
    const float size = 40;
    std::vector<Placed> placed;
    float x = 40;
    for (const char* w : {"Quick", "brown", "fox"}) {
        // Each word starts where the pen would stand after the one before it: that word's start
        // plus its width plus the width of a space, all at the same size.
        placed.push_back({w, x, 60});
        x += font.text_width(w, size) + font.text_width(" ", size);
    }
    x = 40;
    for (const char* w : {"jumps", "2048"}) {
        placed.push_back({w, x, 140});
        x += font.text_width(w, size) + font.text_width(" ", size);
    }
    for (const Placed& p : placed) canvas.draw_text(p.text, FontId::Bold, 0xFF000000, p.x, p.y, size);

    const auto lines = mac_ocr::recognize_text(image, keep_line);
    ASSERT_TRUE(lines.has_value());
    ASSERT_EQ(lines->size(), 2u);
    ASSERT_EQ((*lines)[0].size(), 3u);
    ASSERT_EQ((*lines)[1].size(), 2u);
    // One index runs through both lines, since `placed` lists the words in reading order. The size
    // checks above keep it below five.
    size_t i = 0;
    for (const OcrLine& line : *lines) {
        for (const OcrWord& word : line) {
            const Placed& p = placed[i++];
            EXPECT_EQ(word.text, p.text);
            const float width = font.text_width(p.text, size);
            // The box holds the ink: within a few pixels of the pen's advance
            // horizontally, and around the line's centre vertically.
            EXPECT_NEAR(word.box.x, p.x, 5) << p.text;
            EXPECT_NEAR(word.box.x + word.box.w, p.x + width, 6) << p.text;
            EXPECT_NEAR(word.box.y + word.box.h / 2.0, p.y, 8) << p.text;
            EXPECT_GT(word.box.h, 20) << p.text;
            EXPECT_LT(word.box.h, 45) << p.text;
        }
    }
    // Level 0 alone ran: a pass that succeeds is not followed by the fast one.
    EXPECT_EQ(standin::vision::take_performed_levels(), (std::vector<int64_t>{0}));
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(MacOcr, BlankPictureIsAnEmptyListFromOnePass) {
    const auto lines = mac_ocr::recognize_text(white(200, 100), keep_line);
    ASSERT_TRUE(lines.has_value());
    EXPECT_TRUE(lines->empty());
    // Finding nothing counts as success, so an empty result does not bring on the level 1 pass.
    EXPECT_EQ(standin::vision::take_performed_levels(), (std::vector<int64_t>{0}));
}

TEST_F(MacOcr, PictureWithoutPixelsIsNone) {
    EXPECT_EQ(mac_ocr::recognize_text(Image::create(0, 0), keep_line), std::nullopt);
    EXPECT_EQ(mac_ocr::recognize_text(Image::create(10, 0), keep_line), std::nullopt);
    // A picture with a zero side is turned away before any pass is performed, and nothing is
    // logged for it.
    EXPECT_TRUE(standin::vision::take_performed_levels().empty());
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(MacOcr, FailedPassesAreLoggedAndTheFastPassFollows) {
    standin::vision::set_script(std::vector<Observation>{{"fast", CGRect{{0.25, 0.5}, {0.5, 0.25}}, {}}});
    // With 1 only level 0 fails; with 3, further down, both levels do.
    standin::vision::set_failing_levels(1);
    const auto lines = mac_ocr::recognize_text(white(400, 200), keep_line);
    ASSERT_TRUE(lines.has_value());
    ASSERT_EQ(lines->size(), 1u);
    EXPECT_EQ(standin::vision::take_performed_levels(), (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"ocr level 0: The request could not be performed."}));

    // reset() does not run within a test, so the first call's line has to go before the second
    // call's lines are compared.
    log_lines().clear();
    standin::vision::set_failing_levels(3);
    // When every pass fails the answer is no list at all, which a caller can tell from the empty
    // list of a blank picture.
    EXPECT_EQ(mac_ocr::recognize_text(white(400, 200), keep_line), std::nullopt);
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"ocr level 0: The request could not be performed.",
                                                     "ocr level 1: The request could not be performed."}));
}

TEST_F(MacOcr, WordsSplitAtWhiteSpaceAskForTheirUtf16Ranges) {
    const CGRect line_box{{0.25, 0.5}, {0.5, 0.25}};  // x 100, y 50, w 200, h 50 on 400 x 200
    // Word boxes are fractions of the whole picture, not of the line, with y counted from the
    // bottom. On 400 x 200, `a` has its top at (1 - 0 - 0.1) x 200 = 180 and is 40 x 20; `b`
    // becomes 200, 50, 100, 50.
    const CGRect a{{0.0, 0.0}, {0.1, 0.1}};
    const CGRect b{{0.5, 0.5}, {0.25, 0.25}};
    const CGRect c{{0.75, 0.0}, {0.25, 1.0}};
    // "\xF0\x9F\x98\x80" (U+1F600) counts two UTF-16 units; U+00A0 and U+3000 one each.
    std::vector<Observation> script{
        {"one  two\tthree", line_box, {{{0, 3}, a}, {{5, 3}, b}, {{9, 5}, c}}},
        {"\xF0\x9F\x98\x80 word\xC2\xA0next\xE3\x80\x80last", line_box, {{{3, 4}, b}, {{8, 4}, c}}},
        {std::nullopt, line_box, {}},  // no candidate: left out
        {" \t ", line_box, {}},        // no words: left out
    };
    // In the second text the emoji takes units 0 and 1 and the space unit 2, so "word" starts at 3
    // and "next" at 8. "last" would be at 13, where the script has no box, so it falls back to the
    // line's.
    standin::vision::set_script(script);
    const auto lines = mac_ocr::recognize_text(white(400, 200), keep_line);
    ASSERT_TRUE(lines.has_value());
    const Rect line_px{100, 50, 200, 50};
    const std::vector<OcrLine> expected{
        {{"one", Rect{0, 180, 40, 20}}, {"two", Rect{200, 50, 100, 50}}, {"three", Rect{300, 0, 100, 200}}},
        // The emoji has no box of its own: it takes the line's box.
        {{"\xF0\x9F\x98\x80", line_px}, {"word", Rect{200, 50, 100, 50}}, {"next", Rect{300, 0, 100, 200}},
         {"last", line_px}},
    };
    ASSERT_EQ(lines->size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ((*lines)[i].size(), expected[i].size()) << i;
        for (size_t j = 0; j < expected[i].size(); ++j) {
            EXPECT_EQ((*lines)[i][j].text, expected[i][j].text);
            EXPECT_EQ((*lines)[i][j].box, expected[i][j].box) << (*lines)[i][j].text;
        }
    }
}

TEST_F(MacOcr, BoxesRoundHalfAwayAndSaturate) {
    standin::vision::set_script(std::vector<Observation>{
        {"a b", CGRect{{0.0, 0.0}, {1.0, 1.0}},
         {{{0, 1}, CGRect{{0.5 / 3, 0.0}, {1e12, 0.5}}}, {{2, 1}, CGRect{{NAN, NAN}, {-1e12, 0.0}}}}}});
    const auto lines = mac_ocr::recognize_text(white(3, 2), keep_line);
    ASSERT_TRUE(lines.has_value());
    ASSERT_EQ(lines->size(), 1u);
    ASSERT_EQ((*lines)[0].size(), 2u);
    EXPECT_EQ((*lines)[0][0].box, (Rect{1, 1, INT32_MAX, 1}));  // 0.5 -> 1, y (1 - 0 - 0.5) x 2 = 1
    // NaN becomes 0, and -1e12 x 3 stops at the smallest int32. Without the clamp, converting such
    // values to an integer would be undefined behaviour.
    EXPECT_EQ((*lines)[0][1].box, (Rect{0, 0, INT32_MIN, 0}));
}

}  // namespace
