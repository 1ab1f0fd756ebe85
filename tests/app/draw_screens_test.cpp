// What a person sees on the library screen, the main window's other screens,
// the recording bar and the countdown: key pixels at the places the screens
// put them.
#include <gtest/gtest.h>

#include "core/app/draw_window.hpp"
#include "core/ui/rec_bar.hpp"
#include "core/codec/png.hpp"
#include "core/library/lib_files.hpp"
#include "core/ui/layout.hpp"
#include "core/ui/screen_paint.hpp"
#include "tests/support/app_fixture.hpp"

namespace {

const Palette& kL = Palette::kLight;

// The platform is declared before the app because members are built in that order and the app is
// made from it. Each test gets a fresh fixture, so state set by one test does not reach another.
struct ScreenPictures : ::testing::Test {
    test::FakePlatform platform;
    App app = test::new_app(platform);

    ScreenPictures() {
        // The expected colours come from kL, so the app must draw with the light theme for exact
        // pixel comparisons to hold.
        app.theme = Theme::Light;
        app.library_view.scale = 1.0f;
        // Tests that place things below the bar by hand count on this 40: they lay out from y 40
        // and draw 640 high, which leaves 600 for the screen.
        app.library_view.bar_height = 40;
    }

    // The window's size is stored in the app before drawing, and the frame is made to match it.
    // Drawing also leaves state behind in the app, such as loaded thumbnails and the recording
    // bar's size, which tests read afterwards.
    Image draw(uint8_t slot, uint32_t w, uint32_t h, float scale = 1.0f) {
        app.windows[slot] = WindowSize{w, h, scale};
        Image frame = Image::create(w, h);
        screens::draw_window(app, slot, frame);
        return frame;
    }

    // The picture is one solid colour, so a single pixel inside the thumbnail is enough to
    // recognise it. The result is dereferenced unchecked, so a failed add is not reported as a
    // normal test failure.
    uint64_t add_picture(Color c, std::string title, uint64_t id) {
        Image img = Image::create(80, 60);
        std::fill(img.pixels.begin(), img.pixels.end(), c);
        return *library::add_picture(app.library, png::encode(img), 80, 60, std::move(title), id);
    }

    // The fixture itself sets only the scale and the bar height of the view, so tests call this
    // after a draw, when the window has had its size.
    LibraryLayout layout() { return library_view::layout(app.library_view, app.library); }
};

// Counts exact matches only, so pixels blended at the edges of text and curves are left out; that
// is why many checks use a lower bound. The rectangle is clipped to the image, and one wholly
// outside it counts 0.
size_t count_colour(const Image& img, Rect r, Color c) {
    size_t n = 0;
    for (int32_t y = std::max(0, r.y); y < std::min<int32_t>(r.y + r.h, static_cast<int32_t>(img.height)); ++y)
        for (int32_t x = std::max(0, r.x); x < std::min<int32_t>(r.x + r.w, static_cast<int32_t>(img.width)); ++x)
            if (img.get(static_cast<uint32_t>(x), static_cast<uint32_t>(y)) == c) ++n;
    return n;
}

// Takes signed coordinates as rectangles give them. A negative one would turn into a huge unsigned
// value, so callers must pass places inside the frame.
Color at(const Image& img, int32_t x, int32_t y) { return img.get(static_cast<uint32_t>(x), static_cast<uint32_t>(y)); }

// ---- library ----

TEST_F(ScreenPictures, LibraryCardShowsThumbnailCaptionAndSelectionRing) {
    const uint64_t id = add_picture(0xFF2040C0, "Invoice", 1000);
    app.library_view.selected = id;
    const Image frame = draw(window_slot::main, 800, 600);
    const LibraryLayout lay = layout();
    ASSERT_EQ(lay.cells.size(), 1u);
    const Rect cell = lay.cells[0].rect;
    EXPECT_EQ(at(frame, cell.x + cell.w / 2, cell.y + 60), 0xFF2040C0u);  // the picture
    // One pixel in from the left edge, at half height, hits the ring well away from the card's
    // corners.
    EXPECT_EQ(at(frame, cell.x + 1, cell.y + cell.h / 2), kL.accent);     // the ring
    // The caption's text covers part of this strip, so only a minimum of panel pixels is asked
    // for.
    EXPECT_GT(count_colour(frame, Rect{cell.x, cell.y + cell.h - 32, cell.w / 2, 32}, kL.panel), 100u);
    // The selected item's bar along the bottom.
    EXPECT_EQ(at(frame, 5, 600 - 5), kL.panel);
}

TEST_F(ScreenPictures, LibraryCardWithoutThumbnailFileIsDrawnWithoutPicture) {
    const uint64_t id = add_picture(0xFF2040C0, "Gone", 1000);
    // The file goes before the first draw, so no thumbnail can have been loaded from it, while the
    // item stays listed.
    std::filesystem::remove(library::join_path(app.library.folder, app.library.items[0].name));
    const Image frame = draw(window_slot::main, 800, 600);
    const Rect cell = layout().cells[0].rect;
    EXPECT_EQ(at(frame, cell.x + cell.w / 2, cell.y + 60), kL.panel);
    (void)id;
}

TEST_F(ScreenPictures, LongTitleStaysInsideItsCard) {
    add_picture(0xFF808080, "", 1000);
    add_picture(0xFF808080, std::string(300, 'W'), 2000);
    const Image frame = draw(window_slot::main, 800, 600);
    const LibraryLayout lay = layout();
    ASSERT_EQ(lay.cells.size(), 2u);
    const Rect a = lay.cells[0].rect;
    const Rect b = lay.cells[1].rect;
    const Rect gap{a.x + a.w, a.y, b.x - (a.x + a.w), a.h};
    // The gap is positive only when the second card stands to the right of the first. Had it
    // wrapped to a new row, the check below would look at no pixels that matter.
    ASSERT_GT(gap.w, 0);
    // Every pixel between the cards must be plain background, so a single glyph pixel running out
    // of a card into the gap fails this.
    EXPECT_EQ(count_colour(frame, gap, kL.background), size_t(gap.w) * size_t(gap.h));
}

TEST_F(ScreenPictures, EmptyLibraryAndFruitlessSearchShowDifferentIcons) {
    const Image empty = draw(window_slot::main, 800, 600);
    const LibraryLayout lay = layout();
    const Rect icon{lay.grid_left + (lay.grid_width - 64) / 2, lay.grid_top + (lay.view_height - 64) / 2, 64, 64};
    EXPECT_GT(count_colour(empty, icon, kL.text_dim), 30u);
    // The library stays empty; only the search text changes, so that alone must switch the icon.
    app.library_view.search = "nothing like this";
    const Image none = draw(window_slot::main, 800, 600);
    // The icons' shapes are not pinned here, only that they differ in more than 30 of the 64 by 64
    // pixels.
    size_t differ = 0;
    for (int32_t y = icon.y; y < icon.y + icon.h; ++y)
        for (int32_t x = icon.x; x < icon.x + icon.w; ++x) differ += at(empty, x, y) != at(none, x, y);
    EXPECT_GT(differ, 30u);
}

TEST_F(ScreenPictures, OnlyVisibleCardsLoadThumbnails) {
    // The largest step is 29 * 5 = 145 in each channel, so no channel carries into the next and
    // all 30 colours differ.
    for (uint64_t i = 0; i < 30; ++i) add_picture(0xFF000000 | static_cast<Color>(i * 0x050505), "", 1000 + i * 10);
    draw(window_slot::main, 600, 500);
    const LibraryLayout lay = layout();
    size_t visible = 0;
    // A card is visible when the lower of the two tops is above the higher of the two bottoms.
    // With a view from 100 to 400, a card starting at 400 gives 400 < 400, so merely touching the
    // edge does not count.
    for (const LibraryCell& c : lay.cells)
        visible += std::max(lay.grid_top, c.rect.y) < std::min(lay.grid_top + lay.view_height, c.rect.y + c.rect.h);
    // Without cards out of view, the next check could not tell loading on demand from loading
    // everything.
    EXPECT_LT(visible, 30u);
    EXPECT_EQ(app.library_thumbs.entries.size(), visible);
}

TEST_F(ScreenPictures, SelectedChipGetsAnAccentRing) {
    app.library_view.kind_filter = 1;
    const Image frame = draw(window_slot::main, 900, 600);
    for (const FilterChip& chip : layout().chips) {
        // Only the chip's top three rows are read, where the ring crosses but the label does not
        // matter.
        const size_t ring = count_colour(frame, Rect{chip.x, chip.y, chip.w, 3}, kL.accent);
        if (chip.id == 21) {
            EXPECT_GT(ring, 10u);
        } else {
            EXPECT_EQ(ring, 0u) << chip.id;
        }
    }
}

// ---- settings, keys, permission ----

Rect item_rect(const std::vector<LabeledRect>& items, uint32_t id) {
    for (const LabeledRect& i : items)
        if (i.id == id) return i.rect;
    // An unknown id gives an empty rectangle. Checks for zero pixels would pass on it, so tests
    // also need one that expects some.
    return {};
}

TEST_F(ScreenPictures, ResetIsDisabledWithoutACustomFolder) {
    app.main_screen = MainScreen::Settings;
    // The pointer rests on the button in both draws, so the first shows that a disabled button
    // ignores hover and the second that an enabled one takes it.
    app.settings_hover = 22;
    const Rect reset = item_rect(screens::layout_settings_panel(Rect{0, 40, 900, 600}, 1.0f), 22);
    Image frame = draw(window_slot::main, 900, 640);
    EXPECT_EQ(at(frame, reset.x + 10, reset.y + reset.h / 2), kL.background);
    EXPECT_EQ(count_colour(frame, reset, kL.control_hover), 0u);
    EXPECT_GT(count_colour(frame, reset, kL.text_dim), 20u);
    app.custom_folder = "/somewhere";
    frame = draw(window_slot::main, 900, 640);
    EXPECT_EQ(at(frame, reset.x + 10, reset.y + reset.h / 2), kL.control_hover);
    EXPECT_EQ(count_colour(frame, reset, kL.text_dim), 0u);
}

TEST_F(ScreenPictures, LongFolderPathIsShortenedFromTheFront) {
    app.main_screen = MainScreen::Settings;
    app.library.folder = "/" + std::string(400, 'x') + "/Library";
    const Rect open = item_rect(screens::layout_settings_panel(Rect{0, 40, 600, 600}, 1.0f), 20);
    const Image frame = draw(window_slot::main, 600, 640);
    const Rect line{0, open.y + open.h + 8, 600, 20};
    EXPECT_GT(count_colour(frame, line, kL.text_secondary), 10u);
    // The path has 409 characters, far more than fit in 600 pixels. The outer 23 columns on both
    // sides must stay bare: 23 * 20 = 460 background pixels each.
    EXPECT_EQ(count_colour(frame, Rect{0, line.y, 23, line.h}, kL.background), 23u * 20u);
    EXPECT_EQ(count_colour(frame, Rect{600 - 23, line.y, 23, line.h}, kL.background), 23u * 20u);
}

TEST_F(ScreenPictures, KeysCardWaitingForKeysIsPrimary) {
    app.main_screen = MainScreen::Keys;
    const std::vector<LabeledRect> items = screens::layout_keys_screen(Rect{0, 40, 900, 600}, 1.0f);
    Image frame = draw(window_slot::main, 900, 640);
    const Rect stop = items[1].rect;
    EXPECT_EQ(at(frame, stop.x + 12, stop.y + stop.h - 12), kL.control);
    // The value is an index into the cards: 1 lights the second, and the first must keep its plain
    // colour.
    app.picking_recording_key = 1;
    frame = draw(window_slot::main, 900, 640);
    EXPECT_EQ(at(frame, stop.x + 12, stop.y + stop.h - 12), kL.accent);
    EXPECT_EQ(at(frame, items[0].rect.x + 12, items[0].rect.y + items[0].rect.h - 12), kL.control);
}

TEST_F(ScreenPictures, PermissionButtonTakesTheHoverAccent) {
    app.main_screen = MainScreen::Permission;
    // A 380 by 132 block centred in the 900 by 600 area below the bar starts at 260, 274; the
    // point read is 290, 284.
    const int32_t x = (900 - 380) / 2 + 30;
    const int32_t y = 40 + (600 - 132) / 2 + 10;
    EXPECT_EQ(at(draw(window_slot::main, 900, 640), x, y), kL.accent);
    app.permission_hover = true;
    EXPECT_EQ(at(draw(window_slot::main, 900, 640), x, y), kL.accent_hover);
}

TEST_F(ScreenPictures, PresetsKeyButtonIsPrimaryWhileWaitingForKeys) {
    app.main_screen = MainScreen::Presets;
    app.presets = {Preset{"Shot", {}, false, PresetKind::Picture, {}}};
    // The key slots are kept as long as the list of presets, here one each.
    app.preset_key_slots.resize(1);
    app.presets_selected = 0;
    const int32_t bw = 140;
    // Four buttons and three gaps take 608 of 900 pixels, so the row starts at 146 and the third
    // button at 146 + 2 * 156 = 458.
    const int32_t x0 = (900 - 4 * bw - 3 * 16) / 2;
    const int32_t y = 40 + (600 - 96) / 2;
    const Rect key{x0 + 2 * (bw + 16), y, bw, 96};
    EXPECT_EQ(count_colour(draw(window_slot::main, 900, 640), key, kL.accent), 0u);
    app.presets_waiting_key = true;
    EXPECT_GT(count_colour(draw(window_slot::main, 900, 640), key, kL.accent), 1000u);
}

// ---- recording bar and countdown ----

TEST_F(ScreenPictures, CountdownShowsThreeTwoOneAndStaysAtOne) {
    // Late enough that the longest elapsed time below, 9000, still gives a start above zero.
    app.now = 10000;
    const auto digit_at = [&](uint64_t elapsed) {
        app.countdown = RecordingCountdown{app.now - elapsed, Rect{}};
        return draw(window_slot::recording_bar, 200, 160);
    };
    const Image three = digit_at(0);
    const Image two = digit_at(1000);
    const Image one = digit_at(2000);
    EXPECT_NE(three, two);
    EXPECT_NE(two, one);
    // The last millisecond of the third second still shows the same digit, and so does a time long
    // after it.
    EXPECT_EQ(digit_at(2999), one);
    EXPECT_EQ(digit_at(9000), one);
    app.countdown = RecordingCountdown{app.now + 500, Rect{}};  // a start in the future counts as 0
    EXPECT_EQ(draw(window_slot::recording_bar, 200, 160), three);
    EXPECT_EQ(at(one, 0, 0), 0u);       // outside the disc: see-through
    // In a 200 by 160 frame the square is 160 wide and starts at x 20, so 15 lies outside it and
    // 25 just inside the disc.
    EXPECT_EQ(at(one, 15, 80), 0u);     // the square is centred in the wider frame
    EXPECT_EQ(at(one, 25, 80), kL.panel);
    EXPECT_EQ(at(one, 100, 10), kL.panel);
}

TEST_F(ScreenPictures, RecordingDotBlinksAndIsSteadyWhilePaused) {
    app.rec_bar.scale = 1.0f;
    app.now = 0;
    EXPECT_EQ(at(draw(window_slot::recording_bar, 400, 64), 28, 32), kL.record);
    app.now = 600;
    const Color faint = at(draw(window_slot::recording_bar, 400, 64), 28, 32);
    EXPECT_NE(faint, kL.record);
    EXPECT_NE(faint, kL.panel);
    // The time stays at 600, where the dot was faint a moment ago, so a pause that did not stop
    // the blinking would show here.
    app.rec_bar.paused = true;
    EXPECT_EQ(at(draw(window_slot::recording_bar, 400, 64), 28, 32), kL.text_secondary);
}

TEST_F(ScreenPictures, RecordingBarButtonsComeInTheirOrder) {
    RecBarState bar;
    bar.width = 600;
    bar.height = 64;
    bar.scale = 1.0f;
    bar.mic = 2;
    bar.camera = 2;
    const auto ids = [](const std::vector<LabeledRect>& items) {
        std::vector<uint32_t> out;
        for (const LabeledRect& i : items) out.push_back(i.id);
        return out;
    };
    // With 2 for both the microphone and the camera, neither gets a button.
    EXPECT_EQ(ids(screens::layout_rec_bar(bar)), (std::vector<uint32_t>{1, 2, 3}));
    bar.mic = 0;
    const int32_t mic_alone = screens::layout_rec_bar(bar)[3].rect.x;
    bar.camera = 1;
    const std::vector<LabeledRect> both = screens::layout_rec_bar(bar);
    EXPECT_EQ(ids(both), (std::vector<uint32_t>{1, 2, 3, 5, 4}));
    // The camera's button takes the place next to the others and pushes the microphone's left by
    // 52, a 48 wide button and a gap of 4.
    EXPECT_EQ(both[4].rect.x, mic_alone - 52);
    EXPECT_EQ(both[2].rect, (Rect{600 - 8 - 48, 8, 48, 48}));
    bar.mic_notice = 2;
    EXPECT_EQ(screens::layout_rec_bar(bar).back().id, 6u);
}

TEST_F(ScreenPictures, RecordingBarStoresItsSizeAndDrawsAMutedMicStruckThrough) {
    app.rec_bar.scale = 1.0f;
    app.rec_bar.mic = 0;
    const Image live = draw(window_slot::recording_bar, 500, 64);
    EXPECT_EQ(app.rec_bar.width, 500u);
    EXPECT_EQ(app.rec_bar.height, 64u);
    app.rec_bar.mic = 1;
    const Image muted = draw(window_slot::recording_bar, 500, 64);
    // The layout uses the size that the draws above stored. Index 3 is the microphone only while
    // the camera has no button, since the camera's would come first.
    const Rect mic = screens::layout_rec_bar(app.rec_bar)[3].rect;
    size_t differ = 0;
    for (int32_t y = mic.y; y < mic.y + mic.h; ++y)
        for (int32_t x = mic.x; x < mic.x + mic.w; ++x) differ += at(live, x, y) != at(muted, x, y);
    EXPECT_GT(differ, 10u);
}

// ---- painters ----

TEST_F(ScreenPictures, TextFieldShowsCaretAndAccentOnlyWhileFocused) {
    Image img = Image::create(300, 60);
    Canvas canvas{img};
    const Rect field{10, 6, 280, 48};
    screens::draw_text_field(canvas, field, "", false, 27, "Search", 1.0f, kL);
    EXPECT_EQ(count_colour(img, field, kL.accent), 0u);
    EXPECT_GT(count_colour(img, Rect{field.x + 60, field.y, 200, 1}, kL.border), 100u);
    // Drawn over the unfocused field on the same image, so the checks below see the focused state
    // on top.
    screens::draw_text_field(canvas, field, "", true, 27, "Search", 1.0f, kL);
    // The caret sits right after the text's start when only the placeholder shows.
    const int32_t caret_x = 10 + 14 + 20 + 10 + 1;
    EXPECT_EQ(at(img, caret_x, 30), kL.accent);
    EXPECT_EQ(at(img, caret_x + 1, 30), kL.accent);
}

TEST_F(ScreenPictures, LongTextIsCutAtTheFieldsEnd) {
    Image img = Image::create(400, 60);
    Canvas canvas{img};
    screens::draw_text_field(canvas, Rect{10, 6, 280, 48}, std::string(200, 'W'), true, 42, "", 1.0f, kL);
    // Of 5600 pixels, fewer than 5100 may keep the field's colour, so the text must cover more
    // than 500.
    EXPECT_LT(count_colour(img, Rect{60, 16, 200, 28}, kL.control), 200u * 28u - 500u);  // the text shows
    // The field ends at x 290; everything to its right must still be untouched.
    EXPECT_EQ(count_colour(img, Rect{290, 0, 110, 60}, 0u), 110u * 60u);
}

TEST_F(ScreenPictures, RoundOutlineStaysInsideItsRectangle) {
    Image img = Image::create(40, 30);
    Canvas canvas{img};
    screens::stroke_round_rect(canvas, Rect{5, 5, 30, 20}, 0xFF000000, 6.0f, 2.0f);
    for (uint32_t y = 0; y < 30; ++y)
        for (uint32_t x = 0; x < 40; ++x) {
            const bool inside = x >= 5 && x < 35 && y >= 5 && y < 25;
            if (!inside) {
                ASSERT_EQ(img.get(x, y), 0u) << x << "," << y;
            }
        }
    // Rows 5 and 6 are painted and row 7 is not: the 2 pixel line lies wholly inside the edge
    // instead of being centred on it.
    EXPECT_EQ(img.get(20, 5), 0xFF000000u);
    EXPECT_EQ(img.get(20, 6), 0xFF000000u);
    EXPECT_EQ(img.get(20, 7), 0u);
}

TEST_F(ScreenPictures, CountdownBadgeDrawsTheLastDigit) {
    Image a = Image::create(100, 100);
    Image b = Image::create(100, 100);
    Canvas ca{a};
    Canvas cb{b};
    screens::draw_countdown_badge(ca, Rect{0, 0, 100, 100}, 7, 0xFFFFFFFF, 0xFF000000);
    // 47 keeps only its last digit, 7, so both badges must match pixel for pixel.
    screens::draw_countdown_badge(cb, Rect{0, 0, 100, 100}, 47, 0xFFFFFFFF, 0xFF000000);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.get(50, 5), 0xFFFFFFFFu);
    EXPECT_EQ(a.get(2, 2), 0u);
    EXPECT_GT(count_colour(a, Rect{30, 30, 40, 40}, 0xFF000000), 50u);
}

}  // namespace
