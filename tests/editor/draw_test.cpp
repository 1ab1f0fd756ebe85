/*
 * Draws the editor into an image in memory and checks single pixels, geometry and whole frames.
 * make_editor gives a fitted picture in one flat colour, draw() paints a frame of the window's
 * size, and on_screen turns picture coordinates into frame coordinates through the current zoom
 * and offset. The later tests compare complete frames: a redraw against a first draw on a new
 * thread, and a frame full of noise against a new one. The view must be fitted after the window,
 * scale or marks change, as it depends on them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "core/editor/editor.hpp"
#include "core/editor/editor_bar.hpp"
#include "core/editor/editor_view.hpp"
#include "tests/editor/fixtures.hpp"

namespace {

constexpr Color kPictureColour = 0xFF3366CC;

// A 400 x 300 picture in a 1200 x 800 window at scale 1, fitted.
EditorState make_editor(uint32_t pw = 400, uint32_t ph = 300) {
    // The fit is computed last because it reads the window size set just above it.
    EditorState s = edtest::make_state(pw, ph);
    std::fill(s.doc.image.pixels.begin(), s.doc.image.pixels.end(), kPictureColour);
    s.window_w = 1200;
    s.window_h = 800;
    editor::fit_view(s);
    return s;
}

Image draw(const EditorState& s, const Palette& p = Palette::kLight) {
    Image frame = Image::create(s.window_w, s.window_h);
    editor_view::draw(s, frame, p);
    return frame;
}

Point on_screen(const EditorState& s, float x, float y) { return {x * s.zoom + s.offset_x, y * s.zoom + s.offset_y}; }

// Blends two colours by weights that should add up to 255. The division cuts off the fraction, so
// the expected values agree with the drawing only if it rounds down too.
Color mix(Color a, uint32_t wa, Color b, uint32_t wb) {
    Color out = 0xFF000000u;
    for (int sh : {16, 8, 0}) out |= ((wa * ((a >> sh) & 0xFF) + wb * ((b >> sh) & 0xFF)) / 255) << sh;
    return out;
}

TEST(EditorDraw, PictureWithShadowAndNoCheckerboard) {
    const EditorState s = make_editor();
    const Palette& p = Palette::kLight;
    const Image frame = draw(s, p);
    const Point mid = on_screen(s, 200, 150);
    EXPECT_EQ(frame.get(uint32_t(mid.x), uint32_t(mid.y)), kPictureColour);
    // Right of the picture's right edge, at mid height: the first ramp entry.
    const Rect c = editor_view::content_screen_rect(s, editor_view::canvas_view(s), false);
    // The shadow fades over 32 pixels, and the first one is measured at its centre, half a pixel
    // out: t = 0.984. Its strength is half of t squared, so a shadow alpha of 100 would give 48.
    // The sample 40 pixels out lies beyond the ramp.
    const float t = 1.0f - 0.5f / 32.0f;
    const uint32_t a = uint32_t(std::lround(t * t * 0.5f * float(p.shadow >> 24)));
    EXPECT_EQ(frame.get(uint32_t(c.x + c.w), uint32_t(c.y + c.h / 2)), mix(p.shadow, a, p.background, 255 - a));
    // Far from the picture only the background.
    EXPECT_EQ(frame.get(uint32_t(c.x + c.w + 40), uint32_t(c.y + c.h / 2)), p.background);
}

TEST(EditorDraw, MarkOutsideThePictureShowsTheCheckerboard) {
    EditorState s = make_editor();
    s.doc.marks.push_back(edtest::box({-60, 100, 40, 40}));
    // The mark sits left of the picture and widens the area to show, so the view is fitted again
    // to bring that area into the window.
    editor::fit_view(s);
    const Palette& p = Palette::kDark;
    const Image frame = draw(s, p);
    // The extent starts at x = -68; left of the picture and away from the box
    // lies checkerboard in one of its two colours.
    const Point q = on_screen(s, -4, 20);
    const Color px = frame.get(uint32_t(q.x), uint32_t(q.y));
    // Which of the two colours falls on this pixel depends on the offset, so either is accepted.
    EXPECT_TRUE(px == mix(p.panel, 229, p.text, 26) || px == mix(p.panel, 247, p.text, 8)) << std::hex << px;
}

TEST(EditorDraw, CaretSitsAfterTheTypedText) {
    EditorState s = make_editor();
    s.doc.marks.push_back(Mark::Text{"ab\n", std::nullopt, 50, 40, std::nullopt, 20, 0xFF000000});
    s.text_edit = 0;
    s.selection = 0;
    // After a line feed the caret starts a new, empty line.
    ASSERT_EQ(editor::text_caret_rect(s), (Rect{50, 65, 2, 25}));
    const Image frame = draw(s, Palette::kLight);
    // One unit into the caret, which is two wide, so that rounding cannot move the sample off it.
    const Point q = on_screen(s, 51, 70);
    EXPECT_EQ(frame.get(uint32_t(q.x), uint32_t(q.y)), Palette::kLight.accent);
    s.doc.marks[0].as<Mark::Text>()->text = "abcd";
    EXPECT_EQ(editor::text_caret_rect(s), (Rect{90, 40, 2, 25}));  // 4 characters of half the size
}

TEST(EditorDraw, SelectedBoxShowsDashedOutlineAndHandles) {
    EditorState s = make_editor();
    s.doc.marks.push_back(edtest::box({100, 100, 100, 60}));
    s.selection = 0;
    s.tool = Tool::Select;
    const Image frame = draw(s, Palette::kLight);
    const Point corner = on_screen(s, 100, 100);
    // The middle of a corner handle is white. The marks' own colour would show here if the handles
    // were drawn beneath them.
    EXPECT_EQ(frame.get(uint32_t(std::lround(corner.x)), uint32_t(std::lround(corner.y))), 0xFFFFFFFFu);
    // The ring of a handle is in the accent colour, 6 pixels out.
    const Point mid = on_screen(s, 150, 100);
    EXPECT_EQ(frame.get(uint32_t(std::lround(mid.x)), uint32_t(std::lround(mid.y)) - 6), Palette::kLight.accent);
}

TEST(EditorDraw, CropToolDimsOutsideTheCropAndCutMarksAStrip) {
    EditorState s = make_editor();
    s.doc.crop = Rect{100, 50, 200, 150};
    s.tool = Tool::Crop;
    const Image frame = draw(s, Palette::kLight);
    // The crop tool shows the whole picture, so positions are taken from the view that the drawing
    // itself uses.
    const editor_render::View v = editor_view::canvas_view(s);
    const Point out{10 * v.scale + v.offset_x, 10 * v.scale + v.offset_y};
    // Outside the crop each channel falls to two fifths, rounded down: 51, 102 and 204 become 20,
    // 40 and 81.
    const Color dim = 0xFF000000u | (((kPictureColour >> 16) & 0xFF) * 2 / 5) << 16 |
                      (((kPictureColour >> 8) & 0xFF) * 2 / 5) << 8 | ((kPictureColour & 0xFF) * 2 / 5);
    EXPECT_EQ(frame.get(uint32_t(out.x), uint32_t(out.y)), dim);
    const Point in{200 * v.scale + v.offset_x, 120 * v.scale + v.offset_y};
    EXPECT_EQ(frame.get(uint32_t(in.x), uint32_t(in.y)), kPictureColour);

    EditorState cut = make_editor();
    cut.tool = Tool::Cut;
    // The drag covers y 10 to 30, but the samples are at y = 2. The point between the two x values
    // is marked all the same, because a cut runs over the full height, and the point at x = 60 is
    // not.
    cut.gesture = Gesture{Gesture::Cut{{100, 10}, {180, 30}}};
    const Image band = draw(cut, Palette::kLight);
    const Point top = on_screen(cut, 140, 2), far = on_screen(cut, 60, 2);
    EXPECT_NE(band.get(uint32_t(top.x), uint32_t(top.y)), kPictureColour);  // full-height strip
    EXPECT_EQ(band.get(uint32_t(far.x), uint32_t(far.y)), kPictureColour);
}

TEST(EditorDraw, PointerKinds) {
    EditorState s = make_editor();
    s.doc.marks.push_back(edtest::box({100, 100, 100, 60}));
    const Point on_mark = on_screen(s, 100, 130), empty = on_screen(s, 300, 250);
    struct Case {
        Tool tool;
        Point at;
        bool space;
        uint8_t want;
    };
    // One state serves all cases, so each sets the tool, the space key and the pointer. Holding
    // space gives the same kind as pointing at a mark with Select, and the drawing tool's own kind
    // ends where the canvas does, as at (5, 5).
    for (const Case& c : {Case{Tool::Select, on_mark, false, 3}, Case{Tool::Select, empty, false, 0},
                          Case{Tool::Text, empty, false, 4}, Case{Tool::Arrow, empty, false, 1},
                          Case{Tool::Arrow, empty, true, 3}, Case{Tool::Arrow, {5, 5}, false, 0}}) {
        s.tool = c.tool;
        s.space_held = c.space;
        s.tip.pointer_x = c.at.x;
        s.tip.pointer_y = c.at.y;
        EXPECT_EQ(editor_view::cursor_kind(s), c.want) << int(c.tool);
    }
    // A hovered button wins over whatever the pointer position would give.
    s.tip.hovered = 101;
    EXPECT_EQ(editor_view::cursor_kind(s), 2);
}

TEST(EditorDraw, ViewRectAndContentRect) {
    // The negative width is turned round first, so x runs from 6 to 10. Then 6 * 2 + 10.5 = 22.5
    // rounds to 23, and the width becomes 8.
    EXPECT_EQ(editor_bar::to_view_rect({2.0f, 10.5f, 0.0f}, Rect{10, 5, -4, 3}), (Rect{23, 10, 8, 6}));
    EditorState s = make_editor();
    s.doc.crop = Rect{10, 20, 30, 40};
    // The flag decides whether the crop counts: without it the rectangle is the cropped part, with
    // it the whole picture. 100.25 rounds to 100.
    EXPECT_EQ(editor_view::content_screen_rect(s, {1.0f, 100.25f, 50.0f}, false), (Rect{110, 70, 30, 40}));
    EXPECT_EQ(editor_view::content_screen_rect(s, {1.0f, 100.25f, 50.0f}, true), (Rect{100, 50, 400, 300}));
}

TEST(EditorDraw, BadInputStaysInsideTheFrame) {
    struct Case {
        uint32_t w, h;
        float scale;
    };
    // Runs from a window without pixels to one 16384 wide, with scales far outside normal use. The
    // marks lie so far away that their screen positions do not fit ordinary integers. What counts
    // is that drawing returns and leaves the frame's size alone.
    for (const Case& c : {Case{0, 0, 1}, Case{1, 1, 1}, Case{1, 1, 10}, Case{16384, 40, 1}, Case{900, 600, 0.1f},
                          Case{900, 600, 10}}) {
        EditorState s = make_editor(64, 48);
        s.scale = c.scale;
        s.window_w = c.w;
        s.window_h = c.h;
        s.doc.marks.push_back(edtest::box({-100000, -5, 10, 10}));
        s.doc.marks.push_back(Mark::Arrow{1e9f, 1e9f, -1e9f, 3, 4, 0xFFFF0000});
        s.doc.marks.push_back(edtest::step(-3e7f, 4e7f, 3));
        s.selection = 2;
        s.save_tray = true;
        s.tip.shown = true;
        s.tip.label = "Copy (Ctrl+C)";
        editor::fit_view(s);
        for (Tool t : {Tool::Select, Tool::Crop}) {
            s.tool = t;
            Image frame = draw(s);
            EXPECT_EQ(frame.pixels.size(), size_t{c.w} * c.h);
        }
        // Set after fit_view, which would replace them with sensible values.
        s.zoom = 1e-6f;
        s.offset_x = -1e20f;
        Image frame = draw(s);
        EXPECT_EQ(frame.pixels.size(), size_t{c.w} * c.h);
    }
}

// A redraw keeps the picture as drawn into the view for the next one. Each
// case draws, changes what is shown and draws again; the frame must equal one
// drawn on a thread that has drawn nothing before.
TEST(EditorDraw, RedrawOfAKeptPictureEqualsAFreshDrawAndFollowsEveryChange) {
    struct Case {
        const char* what;
        std::function<void(EditorState&, const Palette*&)> change;
    };
    const auto new_picture = [](uint32_t seed) {
        Image img = Image::create(2400, 1600);
        for (uint32_t y = 0; y < img.height; ++y)
            for (uint32_t x = 0; x < img.width; ++x) {
                // Hashes the position into noise, so a kept picture that is shifted or scaled
                // wrongly cannot match by chance.
                uint32_t v = (x * 2654435761u) ^ (y * 40503u + seed) * 2246822519u;
                v ^= v >> 15;
                // Some see-through pixels, so the backdrop shows through; a
                // plain block for the fill tool.
                const bool block = x >= 100 && x < 500 && y >= 100 && y < 400;
                // Alpha is at least 0x40 throughout the noise. Where v divides by 7 the top bit is
                // cleared as well, which limits alpha to 0x7F.
                img.pixels[size_t{y} * img.width + x] = block ? 0xFF2050A0u : (v | 0x40000000u) & (v % 7 ? ~0u : 0x7FFFFFFFu);
            }
        return img;
    };
    const Case cases[] = {
        {"nothing", [](EditorState&, const Palette*&) {}},
        {"zoom", [](EditorState& s, const Palette*&) { s.zoom *= 1.5f; }},
        {"whole-pixel move", [](EditorState& s, const Palette*&) { s.offset_x += 1.0f; }},
        {"part-pixel move", [](EditorState& s, const Palette*&) { s.offset_y += 0.25f; }},
        {"another picture", [&](EditorState& s, const Palette*&) { s.doc.image = new_picture(7); }},
        {"fill in place",
         [](EditorState& s, const Palette*&) {
             // Changes pixels of the same picture instead of swapping it, so the redraw has to
             // notice new content behind an unchanged size. The assertion makes sure that the fill
             // really happened.
             s.tool = Tool::Fill;
             s.style.color = 0xFFFF0000;
             editor::press(s, 300, 250, 1);
             ASSERT_EQ(s.doc.image.get(300, 250), 0xFFFF0000u);
         }},
        {"theme", [](EditorState&, const Palette*& p) { p = &Palette::kDark; }},
        {"checkerboard", [](EditorState& s, const Palette*&) { s.doc.marks.push_back(edtest::box({-80, -60, 40, 30})); }},
        {"window", [](EditorState& s, const Palette*&) {
             s.window_w = 1000;
             editor::fit_view(s);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EditorState s = make_editor(10, 10);
        s.doc.image = new_picture(1);
        s.doc.marks.push_back(Mark::Arrow{200, 200, 900, 700, 6, 0xFFFF3B30});
        editor::fit_view(s);
        // Passed on as a reference to a pointer, so the theme case can switch palettes between the
        // two draws.
        const Palette* palette = &Palette::kLight;
        // Only leaves a kept picture behind on this thread; the frame itself is not used.
        draw(s, *palette);
        c.change(s, palette);
        const Image kept = draw(s, *palette);
        Image fresh;
        // Joined at once, so the two threads do not touch the state at the same time.
        std::thread([&] { fresh = draw(s, *palette); }).join();
        ASSERT_EQ(kept.pixels.size(), fresh.pixels.size());
        EXPECT_TRUE(kept.pixels == fresh.pixels);
    }
}

}  // namespace

namespace {

// The window's frame is drawn over again and again: whatever it held before,
// every pixel comes out as in a frame drawn from nothing, with the bars, trays,
// strip and tip of each state, at both scales and in both themes.
TEST(EditorDraw, EveryPixelIsPaintedWhateverTheFrameHeld) {
    struct Case {
        const char* what;
        std::function<void(EditorState&)> change;
    };
    const Case cases[] = {
        {"plain", [](EditorState&) {}},
        {"strip", [](EditorState& s) { s.strip_open = true; }},
        {"picked colour", [](EditorState& s) { s.picked_color = 0xFF10A040u; }},
        {"save tray", [](EditorState& s) { s.save_tray = true; }},
        {"resize tray", [](EditorState& s) { s.resize_tray = true; }},
        {"scale 2", [](EditorState& s) { s.scale = 2.0f; }},
        {"narrow window", [](EditorState& s) { s.window_w = 560; s.window_h = 900; }},
        {"short window", [](EditorState& s) { s.window_w = 1300; s.window_h = 420; }},
    };
    for (const Palette* p : {&Palette::kLight, &Palette::kDark})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            EditorState s = make_editor();
            // A mark outside the picture brings the checkerboard into the frame too.
            s.doc.marks.push_back(edtest::box({-60, 100, 40, 40}));
            c.change(s);
            editor::fit_view(s);
            const Image fresh = draw(s, *p);
            Image held = Image::create(s.window_w, s.window_h);
            // Noise that differs from pixel to pixel: a spot the drawing leaves out keeps its old
            // value and breaks the comparison below.
            for (size_t i = 0; i < held.pixels.size(); ++i) held.pixels[i] = static_cast<uint32_t>(i * 2654435761u);
            editor_view::draw(s, held, *p);
            EXPECT_TRUE(held.pixels == fresh.pixels);
        }
}

}  // namespace
