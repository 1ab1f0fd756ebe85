/*
 * Tests the path from recognized words to the two text actions: copying the text and hiding
 * personal data under pixelate marks. A fake platform supplies the recognized lines and records
 * calls, log lines and redraws, so each test sets `recognized`, runs an action and then reads the
 * toast, the clipboard or the editor's marks. The order matters: open() must come first, because
 * it replaces the editor and clears the recorded calls. The last parts cover large pictures, which
 * are reduced before recognition and whose boxes are scaled back, and the averaging used for
 * reducing.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/app/app.hpp"
#include "core/app/app_text_action.hpp"
#include "core/editor/ocr.hpp"
#include "core/raster/reduce.hpp"
#include "tests/editor/fixtures.hpp"
#include "tests/support/app_fixture.hpp"

namespace {

OcrWord word(const char* text, int32_t x, int32_t y, int32_t w = 40, int32_t h = 20) {
    return OcrWord{text, Rect{x, y, w, h}};
}

TEST(OcrJoinText, WordsBySpacesLinesByLineFeeds) {
    const std::vector<OcrLine> lines{
        {word("Hello", 0, 0), word("world", 50, 0)},
        {},
        {word("second", 0, 30)},
    };
    // The empty line in the middle leaves no blank line in the text.
    EXPECT_EQ(ocr::join_text(lines, std::nullopt), "Hello world\nsecond");
    EXPECT_EQ(ocr::join_text({}, std::nullopt), "");
}

TEST(OcrJoinText, AreaTakesWordsByTheirCentres) {
    const std::vector<OcrLine> lines{
        {word("left", 0, 0), word("in", 100, 0), word("edge", 180, 0)},  // centres 20, 120, 200
        {word("outside", 0, 100)},
        {word("also", 110, 40)},
    };
    // x 100..199, y 0..99: the centre (200, 10) is just outside, (20, 110) far outside.
    EXPECT_EQ(ocr::join_text(lines, Rect{100, 0, 100, 100}), "in\nalso");
    // Centres with odd sizes truncate: (5 + 3/2, 0 + 3/2) = (6, 1).
    const std::vector<OcrLine> small{{word("x", 5, 0, 3, 3)}};
    EXPECT_EQ(ocr::join_text(small, Rect{6, 1, 1, 1}), "x");
    EXPECT_EQ(ocr::join_text(small, Rect{7, 1, 1, 1}), "");
    // Negative sizes truncate towards zero: 10 + (-3 / 2) = 9.
    const std::vector<OcrLine> negative{{word("n", 10, 10, -3, -3)}};
    EXPECT_EQ(ocr::join_text(negative, Rect{9, 9, 1, 1}), "n");
}


// Every test gets a fresh platform and app. `platform` is declared before `app` because members
// are initialized in that order and new_app needs it.
class TextActions : public ::testing::Test {
protected:
    test::FakePlatform platform;
    App app = test::new_app(platform);

    // Replaces the editor, so marks, undo steps and crop from an earlier round are gone. The
    // recorded calls and redraw flags are cleared too, so later counts cover just the action under
    // test.
    EditorState& open(uint32_t w = 400, uint32_t h = 300) {
        app.editor = edtest::make_state(w, h);
        platform.clear();
        platform.clear_redraw();
        return *app.editor;
    }
    std::string toast() const { return app.toast ? app.toast->text : std::string("(none)"); }
    // The last argument selects the second phase, which does the work; with false the call just
    // announces it, as the next test shows.
    void run(TextAction action) { ocr::run_text_action(app, platform, action, true); }
};

// Sets words like text, 10 pixels per byte wide, 20 high and 10 apart, so expected boxes can be
// worked out from the word lengths. The width counts bytes, not characters.
OcrLine set_words(std::initializer_list<const char*> words, int32_t x, int32_t y) {
    OcrLine line;
    for (const char* w : words) {
        const auto width = static_cast<int32_t>(std::string_view(w).size()) * 10;
        line.push_back(OcrWord{w, Rect{x, y, width, 20}});
        x += width + 10;
    }
    return line;
}

std::vector<Mark> pixelates(std::initializer_list<Rect> rects, uint32_t block) {
    std::vector<Mark> marks;
    for (const Rect& r : rects) marks.push_back(Mark{Mark::Pixelate{r, block}});
    return marks;
}

// The announcement comes as a separate call, so the toast can be painted before recognition
// starts. It must not touch the recognizer, and it works even with no editor open.
TEST_F(TextActions, AnnounceShowsReadingEvenWithoutEditor) {
    platform.clear_redraw();
    ocr::run_text_action(app, platform, TextAction::CopyText, false);
    EXPECT_EQ(toast(), "Reading");
    EXPECT_EQ(app.toast->window, window_slot::editor);
    EXPECT_EQ(app.toast->expires_at, app.now + 2000);
    EXPECT_TRUE(platform.redraw[window_slot::editor]);
    EXPECT_EQ(platform.count("recognize_text"), 0u);
}

TEST_F(TextActions, RunWithoutEditorDoesNothing) {
    platform.clear();
    platform.clear_redraw();
    run(TextAction::HideInfo);
    EXPECT_FALSE(app.toast.has_value());
    // No window may be marked for redrawing either: without an editor the whole action is a no-op.
    EXPECT_EQ(platform.redraw, (std::array<bool, 4>{}));
    EXPECT_TRUE(platform.calls().empty());
}

TEST_F(TextActions, FailedRecognitionIsNotAvailable) {
    open();
    // An empty optional means recognition failed; an empty list of lines, used further down, means
    // it worked but found nothing. The two lead to different toasts.
    platform.recognized = std::nullopt;
    run(TextAction::CopyText);
    EXPECT_EQ(toast(), "Not available");
    EXPECT_TRUE(platform.redraw[window_slot::editor]);
    EXPECT_EQ(platform.count("clipboard_put_text"), 0u);
}

TEST_F(TextActions, CopyTakesTheWordsInTheCrop) {
    EditorState& editor = open();
    platform.recognized = std::vector<OcrLine>{set_words({"Hello", "there"}, 10, 10), set_words({"far", "away"}, 10, 200),
                                               set_words({"  "}, 10, 100)};
    run(TextAction::CopyText);
    EXPECT_EQ(toast(), "Copied");
    // The blank word is copied along, since the text as a whole is not blank.
    EXPECT_EQ(platform.clipboard, std::optional<ClipboardData>(std::string("Hello there\nfar away\n  ")));

    // With a crop around the first line only; the third line's blank word lies outside too.
    editor.doc.crop = Rect{0, 0, 200, 50};
    run(TextAction::CopyText);
    EXPECT_EQ(platform.clipboard, std::optional<ClipboardData>(std::string("Hello there")));
}

TEST_F(TextActions, CopyOfBlankTextLeavesTheClipboardAlone) {
    open();
    platform.clipboard = std::string("before");
    // A space, a tab and a multi-byte UTF-8 character all count as blank here, so a check limited
    // to ASCII spaces would not pass.
    platform.recognized = std::vector<OcrLine>{set_words({" \t"}, 0, 0), set_words({"\xe3\x80\x80"}, 0, 30)};
    run(TextAction::CopyText);
    EXPECT_EQ(toast(), "No text");
    EXPECT_EQ(platform.clipboard, std::optional<ClipboardData>(std::string("before")));
    EXPECT_EQ(platform.count("clipboard_put_text"), 0u);

    platform.recognized = std::vector<OcrLine>{};
    run(TextAction::CopyText);
    EXPECT_EQ(toast(), "No text");
}

TEST_F(TextActions, RefusedClipboardIsLoggedButCopied) {
    open();
    platform.clipboard_works = false;
    platform.recognized = std::vector<OcrLine>{set_words({"text"}, 0, 0)};
    run(TextAction::CopyText);
    EXPECT_EQ(toast(), "Copied");
    EXPECT_EQ(platform.log_lines, (std::vector<std::string>{"clipboard: text put failed"}));
}

TEST_F(TextActions, HideAddsPixelateMarksAsOneUndoStep) {
    EditorState& editor = open();
    editor.doc.marks.push_back(edtest::box(Rect{1, 1, 5, 5}));
    editor.selection = 0;
    // Rim 4 around each 20-high word.
    platform.recognized = std::vector<OcrLine>{set_words({"Mail", "ann@mail.org"}, 10, 10),
                                               set_words({"Call", "555-123-4567"}, 10, 60),
                                               set_words({"nothing", "here"}, 10, 110)};
    run(TextAction::HideInfo);
    EXPECT_EQ(toast(), "2 hidden");
    std::vector<Mark> expected{edtest::box(Rect{1, 1, 5, 5})};
    // "Mail" is 40 wide from x = 10, so the address starts at 60 and is 120 wide. The rim of 4
    // turns that into x = 56 and width 128.
    for (Mark& m : pixelates({Rect{56, 6, 128, 28}, Rect{56, 56, 128, 28}}, 12)) expected.push_back(m);
    EXPECT_EQ(editor.doc.marks, expected);
    EXPECT_EQ(editor.selection, std::nullopt);
    ASSERT_EQ(editor.undo_stack.size(), 1u);
    // The undo step holds the state before the action, that is the single box. It carries no image
    // because hiding adds marks and leaves the pixels alone, so one undo takes back all finds
    // together.
    EXPECT_EQ(editor.undo_stack[0].marks.size(), 1u);
    EXPECT_FALSE(editor.undo_stack[0].image.has_value());
    EXPECT_TRUE(editor.changed);
    EXPECT_TRUE(platform.redraw[window_slot::editor]);

    // Again: everything is covered already.
    run(TextAction::HideInfo);
    EXPECT_EQ(toast(), "Already hidden");
    // A run that adds nothing must not push an undo step, or the next undo would appear to do
    // nothing.
    EXPECT_EQ(editor.undo_stack.size(), 1u);
    EXPECT_EQ(editor.doc.marks.size(), 3u);

    // One new find among three: exactly one mark more, whatever the old blocks.
    std::get<Mark::Pixelate>(editor.doc.marks[1].data).block = 40;
    platform.recognized->push_back(set_words({"x@y.org"}, 10, 160));
    run(TextAction::HideInfo);
    EXPECT_EQ(toast(), "1 hidden");
    EXPECT_EQ(editor.doc.marks.size(), 4u);
    // Seven bytes give a width of 70 from x = 10, which the rim grows to 78 from x = 6.
    EXPECT_EQ(editor.doc.marks.back(), pixelates({Rect{6, 156, 78, 28}}, 12)[0]);
    EXPECT_EQ(editor.undo_stack.size(), 2u);
    EXPECT_TRUE(editor::undo(editor));
    EXPECT_EQ(editor.doc.marks.size(), 3u);
}

TEST_F(TextActions, HideRefitsAFittedView) {
    for (const bool fitted : {true, false}) {
        EditorState& editor = open();
        editor.window_w = 1200;
        editor.window_h = 900;
        editor.fitted = fitted;
        // 7 is a value that fitting cannot produce, so it shows whether the view was fitted again
        // after the marks were added. A view the user has zoomed must be left alone.
        editor.zoom = 7.0f;
        platform.recognized = std::vector<OcrLine>{set_words({"ann@mail.org"}, 10, 10)};
        run(TextAction::HideInfo);
        ASSERT_EQ(editor.doc.marks.size(), 1u);
        if (fitted) {
            EXPECT_LE(editor.zoom, 1.0f);  // fitting never enlarges
        } else {
            EXPECT_EQ(editor.zoom, 7.0f);
        }
    }
}

TEST_F(TextActions, HideBlockFollowsTheSizeStepAndTheCropClips) {
    struct Case {
        uint32_t size;
        uint32_t block;
    };
    // The block is three times the size step, but at least 12: size 4 gives exactly 12, size 5
    // gives 15 and size 10 gives 30.
    for (const Case c : {Case{1, 12}, Case{3, 12}, Case{4, 12}, Case{5, 15}, Case{7, 21}, Case{10, 30}}) {
        EditorState& editor = open();
        editor.style.size = c.size;
        platform.recognized = std::vector<OcrLine>{set_words({"ann@mail.org"}, 10, 10)};
        run(TextAction::HideInfo);
        ASSERT_EQ(editor.doc.marks.size(), 1u);
        EXPECT_EQ(std::get<Mark::Pixelate>(editor.doc.marks[0].data).block, c.block) << c.size;
    }

    EditorState& editor = open();
    editor.doc.crop = Rect{50, 0, 300, 300};
    platform.recognized = std::vector<OcrLine>{set_words({"ann@mail.org"}, 10, 10), set_words({"b@c.de"}, 360, 10)};
    run(TextAction::HideInfo);
    // The grown box runs from x = 6 to 134 and is cut at the crop's left edge: 134 - 50 = 84. The
    // second address starts at 356 with its rim, beyond the crop's right edge at 350, and gets no
    // mark.
    EXPECT_EQ(editor.doc.marks, pixelates({Rect{50, 6, 84, 28}}, 12));

    platform.recognized = std::vector<OcrLine>{set_words({"b@c.de"}, 360, 10)};
    run(TextAction::HideInfo);
    EXPECT_EQ(toast(), "Nothing found");
}

TEST_F(TextActions, LargePicturesAreReducedAndBoxesScaledBack) {
    struct Case {
        uint32_t w, h;
        const char* seen;
    };
    // The longer side is limited to 4096 and the other follows in proportion, with a minimum of 1:
    // for 10000 x 1 the height would be 0.41. 4096 itself passes unreduced, and for 4097 x 3 the
    // height of 2.999 must round to 3, not truncate to 2.
    for (const Case c : {Case{8192, 100, "4096x50"}, Case{10000, 1, "4096x1"}, Case{1, 10000, "1x4096"},
                         Case{4096, 4096, "4096x4096"}, Case{4097, 3, "4096x3"}}) {
        open(c.w, c.h);
        platform.recognized = std::vector<OcrLine>{};
        run(TextAction::CopyText);
        EXPECT_EQ(platform.calls_of("recognize_text"), std::vector<std::string>{c.seen});
    }

    // 8192 wide: boxes come back doubled, rounded half away from zero.
    EditorState& editor = open(8192, 100);
    platform.recognized = std::vector<OcrLine>{{OcrWord{"a@b.cd", Rect{100, 10, 30, 10}}}};
    run(TextAction::HideInfo);
    EXPECT_EQ(editor.doc.marks, pixelates({Rect{196, 16, 68, 28}}, 12));  // (200, 20, 60, 20) grown by 4

    // 10000 wide: s = 0.4096, 1 / s = 2.4414062; 3 -> 7.32 -> 7, 1 -> 2.44 -> 2.
    platform.recognized = std::vector<OcrLine>{{OcrWord{"w", Rect{3, 0, 1, -1}}}};
    const auto scaled = ocr::recognize_full_size(platform, Image::create(10000, 1));
    ASSERT_TRUE(scaled.has_value());
    // Position and size are scaled separately, and a negative height keeps its sign: -2.44 rounds
    // to -2.
    EXPECT_EQ((*scaled)[0][0].box, (Rect{7, 0, 2, -2}));
}

TEST(BoxAverage, CellsAndChannelsTruncate) {
    // 5 x 3 to 2 x 2: columns {0, 1} and {2, 3, 4}, rows {0} and {1, 2}.
    Image image = Image::create(5, 3);
    for (uint32_t y = 0; y < 3; ++y) {
        for (uint32_t x = 0; x < 5; ++x) {
            const uint32_t v = 10 * y + x;
            // Red rises with the position, green falls, and blue is set in the last column alone,
            // so swapped channels or wrong cell borders change the result.
            image.set(x, y, 0xFF000000u | v << 16 | (255 - v) << 8 | (x == 4 ? 1u : 0u));
        }
    }
    const Image out = reduce::box_average(image, 2, 2);
    // Red of cell (0, 0): (0 + 1) / 2 = 0; blue of cell (1, 1): (0 + 0 + 1) x 2 / 6 = 0.
    EXPECT_EQ(out.get(0, 0), 0xFF00FE00u);  // green (255 + 254) / 2 = 254
    // Columns 2 to 4 of row 0: red (2 + 3 + 4) / 3 = 3, green (253 + 252 + 251) / 3 = 252, and
    // blue 1 / 3 truncates to 0.
    EXPECT_EQ(out.get(1, 0), 0xFF03FC00u);
    // The values 10, 11, 20 and 21 average 15.5, which truncates to 15. Green averages 239.5 and
    // becomes 239, so each channel is truncated separately.
    EXPECT_EQ(out.get(0, 1), 0xFF0FEF00u);
    EXPECT_EQ(out.get(1, 1), 0xFF12ED00u);
    // Never a zero-sized cell, also when enlarging.
    EXPECT_EQ(reduce::box_average(image, 7, 4).get(6, 3), image.get(4, 2));
}

}  // namespace
