/*
 * Checks what a paste adds to the document, where it lands and how it enters the undo history. The
 * first tests call paste_marks and paste_image on a bare EditorState. The AppPaste tests go
 * through editor::paste, which chooses between the marks remembered in the app and the content of
 * the fake platform's clipboard. In those tests the clipboard and the copied marks must be set
 * before the call, because the choice depends on both.
 */
#include <gtest/gtest.h>

#include "core/app/app.hpp"
#include "core/app/app_paste.hpp"
#include "core/editor/editor.hpp"
#include "tests/editor/fixtures.hpp"
#include "tests/support/app_fixture.hpp"

namespace {

using edtest::make_state;

// Used both as the mark already in the document and as the copied one, so the two compare equal
// and the paste has to shift.
Mark arrow() { return Mark::Arrow{10, 10, 50, 30, 4, 0xFFFF0000}; }

TEST(Paste, RepeatedMarksShiftBy16AndOnlyOnce) {
    EditorState s = make_state(200, 200);
    s.doc.marks = {arrow()};
    const std::vector<Mark> copied = {arrow()};
    editor::paste_marks(s, copied);
    // The second paste lands on the first one's place, 10 + 16 = 26, and not 16 further on. The
    // shift depends on the original position being taken, not on how often the marks were pasted.
    editor::paste_marks(s, copied);
    ASSERT_EQ(s.doc.marks.size(), 3u);
    const Mark shifted = Mark::Arrow{26, 26, 66, 46, 4, 0xFFFF0000};
    EXPECT_EQ(s.doc.marks[1], shifted);
    EXPECT_EQ(s.doc.marks[2], shifted);
    // The index of the newest mark, so the pasted one is selected.
    EXPECT_EQ(s.selection, 2u);
    EXPECT_EQ(s.undo_stack.size(), 2u);
    // An empty list must not leave an undo step that changes nothing.
    editor::paste_marks(s, {});
    EXPECT_EQ(s.undo_stack.size(), 2u);

    // Every kind moves by the same 16 pixels.
    EditorState t = make_state(200, 200);
    // The text's tail is a separate point and has to move with it, or the bubble would change
    // shape. For the pixelate mark x and y move while the size and block stay.
    t.doc.marks = {Mark::Text{"a", std::nullopt, 1, 2, Point{3, 4}, 10, 0xFF000000},
                   Mark::Pixelate{{5, 6, 7, 8}, 3}};
    const std::vector<Mark> again = t.doc.marks;
    editor::paste_marks(t, again);
    EXPECT_EQ(t.doc.marks[2], (Mark{Mark::Text{"a", std::nullopt, 17, 18, Point{19, 20}, 10, 0xFF000000}}));
    EXPECT_EQ(t.doc.marks[3], (Mark{Mark::Pixelate{{21, 22, 7, 8}, 3}}));
}

TEST(Paste, PicturesAreScaledIntoTheCanvasOrCrop) {
    struct Case {
        uint32_t pw, ph;
        std::optional<Rect> crop;
        Rect expect;
    };
    // A picture is limited to 60 % of the canvas or crop and centred on the given point. 4000 ×
    // 1000 in 1000 × 800 becomes 600 × 150 at 500 - 300 = 200 and 400 - 75 = 325. The crop case
    // allows 120 × 60, so the square becomes 60 × 60. Small pictures are not enlarged, and 5000 ×
    // 1 would be 0.12 high, so the height is held at 1.
    const Case cases[] = {
        {4000, 1000, std::nullopt, {200, 325, 600, 150}},
        {100, 50, std::nullopt, {450, 375, 100, 50}},
        {400, 400, Rect{100, 100, 200, 100}, {170, 120, 60, 60}},
        {5000, 1, std::nullopt, {200, 400, 600, 1}},
    };
    for (const Case& c : cases) {
        EditorState s = make_state(1000, 800);
        s.doc.crop = c.crop;
        const Rect area = c.crop ? *c.crop : Rect{0, 0, 1000, 800};
        editor::paste_image(s, Image::create(c.pw, c.ph), static_cast<float>(area.x + area.w / 2),
                            static_cast<float>(area.y + area.h / 2));
        ASSERT_EQ(s.doc.marks.size(), 1u);
        const auto* m = s.doc.marks[0].as<Mark::Image>();
        EXPECT_EQ(m->rect, c.expect) << c.pw;
        // The mark keeps the picture's full pixels; the limit applies to the rect it is shown in.
        EXPECT_EQ(m->image.width, c.pw);
        EXPECT_EQ(s.undo_stack.size(), 1u);
    }
    EditorState s = make_state();
    editor::paste_image(s, Image::create(0, 5), 1, 1);
    EXPECT_TRUE(s.doc.marks.empty());
}

// The platform must be declared before the app: members are built in order of declaration, and
// new_app is given the platform.
struct AppPaste : ::testing::Test {
    test::FakePlatform platform;
    App app = test::new_app(platform);

    void open(uint32_t w = 400, uint32_t h = 300) { app.editor = make_state(w, h); }
};

TEST_F(AppPaste, CopiedMarksComeBackUntilAnotherPictureIsCopied) {
    open();
    app.editor->doc.marks = {arrow()};
    // The two numbers are the size of the picture that went to the clipboard with the marks. As
    // long as a clipboard picture has this size, the paste brings back editable marks instead of
    // flat pixels.
    app.copied_marks = CopiedMarks{{arrow()}, 44, 24};
    platform.clipboard = Image::create(44, 24);  // the copy's own picture
    // Clears earlier redraw requests, so the flag checked below can come from this paste alone.
    platform.clear_redraw();
    editor::paste(app, platform);
    ASSERT_EQ(app.editor->doc.marks.size(), 2u);
    EXPECT_TRUE(app.editor->doc.marks[1].is<Mark::Arrow>());
    EXPECT_TRUE(platform.redraw[1]);

    // Text on the clipboard does not replace the copied marks, so the arrow is pasted again.
    platform.clipboard = std::string("some text");
    editor::paste(app, platform);
    EXPECT_EQ(app.editor->doc.marks.size(), 3u);
    EXPECT_TRUE(app.editor->doc.marks[2].is<Mark::Arrow>());

    // 40 × 20 differs from the remembered 44 × 24, so this is taken as a new picture. It lands
    // around the middle of the 400 × 300 canvas: 200 - 20 = 180 and 150 - 10 = 140.
    platform.clipboard = Image::create(40, 20);
    editor::paste(app, platform);
    ASSERT_EQ(app.editor->doc.marks.size(), 4u);
    const auto* pic = app.editor->doc.marks[3].as<Mark::Image>();
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->rect, (Rect{180, 140, 40, 20}));
    EXPECT_EQ(app.editor->undo_stack.size(), 3u);
}

TEST_F(AppPaste, NothingToPasteChangesNothing) {
    platform.clipboard = Image::create(10, 10);
    // With no editor open, even a usable picture is ignored and no editor is created.
    editor::paste(app, platform);  // no editor open
    EXPECT_FALSE(app.editor);
    open();
    platform.clipboard.reset();
    platform.clear_redraw();
    editor::paste(app, platform);
    EXPECT_TRUE(app.editor->doc.marks.empty());
    EXPECT_TRUE(app.editor->undo_stack.empty());
    EXPECT_FALSE(platform.redraw[1]);
    // A list of files is not a picture, so it adds no mark.
    platform.clipboard = std::vector<std::string>{"/tmp/a.png"};
    editor::paste(app, platform);
    EXPECT_TRUE(app.editor->doc.marks.empty());
}

TEST_F(AppPaste, APasteRefitsAFittedView) {
    open(100, 100);
    app.editor->window_w = 1200;
    app.editor->window_h = 1000;
    app.editor->fitted = true;
    // A zoom that does not match the fitted flag, so the final value has to come from a new fit.
    // The window has room to spare, and the result 1 shows that fitting stops at actual size.
    app.editor->zoom = 3;
    // The box begins at x = -100, outside the picture, so the paste changes how much the view has
    // to show.
    app.copied_marks = CopiedMarks{{Mark::Box{std::nullopt, {-100, 0, 50, 50}, 2, 0xFF000000}}, 1, 1};
    editor::paste(app, platform);
    EXPECT_EQ(app.editor->zoom, 1.0f);
}

}  // namespace
