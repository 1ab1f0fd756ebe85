// Windows as a person sees them after using them: events go through the App,
// then the window is painted and its pixels are read at the places the
// layouts name; texts are found where their glyphs land.
#include <gtest/gtest.h>

#include "core/app/app.hpp"
#include "core/app/app_screen_geometry.hpp"
#include "core/app/app_setup_flow.hpp"
#include "core/app/app_shots.hpp"
#include "core/app/draw_window.hpp"
#include "core/codec/png.hpp"
#include "core/editor/editor_view.hpp"
#include "core/raster/font.hpp"
#include "core/ui/library_input.hpp"
#include "core/ui/screens_input.hpp"
#include "core/widgets/widgets.hpp"
#include "tests/support/app_fixture.hpp"
#include "tests/support/text_pixels.hpp"

// Its own namespace: the test program may be compiled as one translation
// unit with the other files of its folder, whose helpers share these names.
namespace window_pictures_test {

namespace {

// Expected colours are read from the light palette because the fixture sets the app to the light
// theme; a test that switched theme would need another palette.
const Palette& kL = Palette::kLight;

Image solid(uint32_t w, uint32_t h, Color c) {
    Image img = Image::create(w, h);
    std::fill(img.pixels.begin(), img.pixels.end(), c);
    return img;
}

// A negative coordinate would wrap to a huge unsigned one in the casts, so callers must pass
// places inside the image.
Color at(const Image& img, int64_t x, int64_t y) { return img.get(static_cast<uint32_t>(x), static_cast<uint32_t>(y)); }

// The rectangle is clipped to the image first, so a part hanging over an edge adds nothing and an
// empty rectangle gives 0. The match is exact, alpha included: pixels blended at the edge of a
// glyph or shape do not count.
size_t count_colour(const Image& img, Rect r, Color c) {
    size_t n = 0;
    for (int32_t y = std::max(0, r.y); y < std::min<int32_t>(r.y + r.h, static_cast<int32_t>(img.height)); ++y)
        for (int32_t x = std::max(0, r.x); x < std::min<int32_t>(r.x + r.w, static_cast<int32_t>(img.width)); ++x)
            if (at(img, x, y) == c) ++n;
    return n;
}

using test::shows_centred;
using test::shows_text;

float mid_x(Rect r) { return static_cast<float>(r.x) + static_cast<float>(r.w) / 2.0f; }
float mid_y(Rect r) { return static_cast<float>(r.y) + static_cast<float>(r.h) / 2.0f; }

// Drives an App over a fake platform, with slot 0 taking the capture, slot 1 the editor and slot 2
// the main window. The platform is declared before the app, which is built on it, and so also
// outlives it.
struct Pictures : ::testing::Test {
    test::FakePlatform platform;
    App app = test::new_app(platform);
    // Moves on by one millisecond at each reading, so items kept one after another get different,
    // rising times without waiting.
    int64_t clock = 1'600'000'000'000;

    Pictures() {
        app.theme = Theme::Light;
        app.wall_clock_ms = [this] { return clock++; };
    }
    void send(uint8_t slot, Event e) { app.handle_event(platform, slot, std::move(e)); }
    // The move comes first because a real pointer is over a control before it presses it; the
    // press and release then land on the same spot, so this is not taken for a drag.
    void click(uint8_t slot, float x, float y) {
        send(slot, Event::pointer_move(slot, x, y));
        send(slot, Event::pointer_down(slot, x, y));
        send(slot, Event::pointer_up(slot, x, y));
    }
    // The frame takes the size the app holds for the slot, so a test sends a resize before it
    // draws. Pixels do not carry over from an earlier frame: the image is new at each call.
    Image draw(uint8_t slot) {
        Image frame = Image::create(app.windows[slot].width, app.windows[slot].height);
        screens::draw_window(app, slot, frame);
        return frame;
    }
    // Writes to the library directly and not through the app, so no editor opens on the picture.
    // The time comes from the fixture's clock, which makes a later call the newer item.
    uint64_t add_picture(Color c, uint32_t side = 30) {
        return *library::add_picture(app.library, png::encode(solid(side, side, c)), side, side, "",
                                     static_cast<uint64_t>(clock++));
    }
};

// ---- library: the selected item's bar and the toast over it ----

TEST_F(Pictures, SelectedItemGetsItsBarAndDeletingShowsTheUndoToast) {
    for (const Color c : {0xFF2040C0u, 0xFF40C020u, 0xFFC04020u}) add_picture(c);
    send(2, Event::resize(2, 1000, 700, 1.0f));
    const Image before = draw(2);
    EXPECT_EQ(at(before, 3, 697), kL.background);  // no bar yet

    // The cells are worked out from the same view state the window was drawn with, so the click
    // lands on the first card wherever the layout puts it.
    const LibraryLayout lay = library_view::layout(app.library_view, app.library);
    ASSERT_FALSE(lay.cells.empty());
    click(2, static_cast<float>(lay.cells[0].rect.x + 10), static_cast<float>(lay.cells[0].rect.y + 10));
    ASSERT_TRUE(app.library_view.selected);
    Image frame = draw(2);
    EXPECT_EQ(at(frame, 3, 697), kL.panel);
    // The bar is 88 pixels tall: in a window 700 high its top row is 612, and row 611 just above
    // still shows the background.
    EXPECT_EQ(at(frame, 3, 700 - 88), kL.panel);
    EXPECT_EQ(at(frame, 3, 700 - 89), kL.background);

    const std::vector<ItemMenuEntry> menu = presets_view::item_menu(app.library_view, app.library.items);
    const std::vector<LabeledRect> rects = presets_view::layout_item_menu(app.library_view, app.library.items);
    ASSERT_EQ(menu.size(), rects.size());
    // Neither hovered nor pressed, since the pointer was left on the clicked card and the buttons
    // show their resting colours.
    ButtonState primary;
    primary.primary = true;
    const Color red_text = kL.alert;
    // The menu and its rectangles are parallel lists, matched by index. The fill is sampled 2
    // pixels below a button's top edge, clear of the lettering in its middle.
    for (size_t i = 0; i < menu.size(); ++i) {
        const Rect r = rects[i].rect;
        if (menu[i].id == 1)  // "Open" stands out in the main colour
            EXPECT_EQ(at(frame, r.x + r.w / 2, r.y + 2), widgets::button_colors(primary, kL).background);
        else
            EXPECT_NE(at(frame, r.x + r.w / 2, r.y + 2), widgets::button_colors(primary, kL).background) << menu[i].label;
        // Only "Delete" is lettered in red.
        EXPECT_EQ(count_colour(frame, r, red_text) > 0, menu[i].id == 4) << menu[i].label;
    }

    send(2, Event::key_press(2, Key::named(KeyKind::ForwardDelete), true, {}));
    ASSERT_TRUE(app.toast);
    ASSERT_EQ(app.toast->text, "Deleted");
    frame = draw(2);
    // Laid out from the app's state while the toast is still up, which gives the places to look
    // for the pill, its text and its button.
    const std::optional<screens::BannerLayout> banner = app_screens::banner_of(app, window_slot::main);
    ASSERT_TRUE(banner && banner->button);
    const Rect t = banner->rect;
    // Half the pill's height in from the left is past its rounded end, so the point 2 pixels down
    // is inside the fill and not in a cut corner. The pill swaps the theme's colours: text colour
    // as fill, background colour as lettering.
    EXPECT_EQ(at(frame, t.x + t.h / 2, t.y + 2), kL.text);  // the dark pill on the light window
    EXPECT_TRUE(shows_text(frame, "Deleted", FontId::Regular, kL.background, static_cast<float>(t.x) + 20.0f, mid_y(t),
                           15.0f));
    EXPECT_TRUE(shows_centred(frame, "Undo", FontId::Bold, 0xFFFF6B61, mid_x(*banner->button), mid_y(*banner->button),
                              15.0f));
}

// ---- the library behind a capture ----

TEST_F(Pictures, ACaptureAndTheEditorsCloseRepaintTheLibraryBehind) {
    send(2, Event::resize(2, 1000, 700, 1.0f));
    send(0, Event::resize(0, 1200, 800, 1.0f));
    const Color blue = 0xFF3060C0u;
    (void)draw(2);
    // Marks left by the resizes and the first drawing are dropped here, so a redraw seen later
    // comes from the capture.
    platform.clear_redraw();
    // The solid blue image stands for the screen. Dragging from 100,100 to 300,250 picks an area
    // of about 200 by 150, and Return accepts it, which both adds the item and opens the editor.
    app_shots::begin_capture(app, platform, CaptureKind::Image, solid(1200, 800, blue), {});
    send(0, Event::pointer_down(0, 100, 100));
    send(0, Event::pointer_move(0, 200, 180));
    send(0, Event::pointer_move(0, 300, 250));
    send(0, Event::pointer_up(0, 300, 250));
    send(0, Event::key_press(0, Key::named(KeyKind::Return), true, {}));
    ASSERT_EQ(app.library.items.size(), 1u);
    ASSERT_TRUE(app.editor);
    // The shell repaints only the windows marked for it.
    EXPECT_TRUE(platform.redraw[2]);
    const Image frame = draw(2);
    const LibraryLayout lay = library_view::layout(app.library_view, app.library);
    ASSERT_EQ(lay.cells.size(), 1u);
    // The bound is loose because the thumbnail's size is the layout's choice; a solid blue capture
    // still has to fill far more than this many pixels of its card.
    EXPECT_GT(count_colour(frame, lay.cells[0].rect, blue), 1000u);

    platform.clear_redraw();
    // Pushing onto the list goes round the editor's own input, so the changed flag has to be set
    // by hand.
    app.editor->doc.marks.push_back(Mark::Arrow{1, 1, 150, 100, 3, 0xFFFF0000});
    app.editor->changed = true;
    // The request goes to the editor's window, while the redraw is expected on the library's
    // window behind it.
    send(1, Event::close_request(1));
    ASSERT_FALSE(app.editor);
    EXPECT_TRUE(platform.redraw[2]);  // the card shows the arrow now
}

// ---- the title bar's window buttons ----

TEST_F(Pictures, TitleBarButtonsLightUpUnderThePointerAndActOnTheWindow) {
    send(2, Event::resize(2, 1000, 700, 1.0f));
    // Set by hand so that the later check for a hidden window proves that the Close button hid it.
    platform.shown[2] = true;
    // Buttons are 46 pixels wide and end at the right edge of a 1000-pixel window. Minimise starts
    // at 862 and is hit at 882; Close starts at 954 and is hit at 974.
    const auto cell_x = [](int i) { return static_cast<float>(1000 - (3 - i) * 46 + 20); };  // 0 min, 1 max, 2 close
    // Calls are recorded as the slot, then the action: "2 0" is Minimise on slot 2. The list grows
    // through the whole test, so the counts below are running totals.
    const auto clicks = [&] { return platform.calls_of("window_action"); };

    platform.clear_redraw();
    send(2, Event::pointer_move(2, cell_x(2), 20));
    EXPECT_TRUE(platform.redraw[2]);
    Image frame = draw(2);
    // Two pixels inside the left and top edges of Close, where the cross does not reach.
    EXPECT_EQ(at(frame, 1000 - 44, 2), kL.alert);
    size_t light = 0;  // the white cross
    // The mask keeps the top two bits of red, green and blue, so a pixel counts when all three are
    // at least 192. That takes in the softened edges of the strokes and ignores alpha.
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 1000 - 46; x < 1000; ++x) light += (at(frame, x, y) & 0xC0C0C0u) == 0xC0C0C0u ? 1 : 0;
    // Of the 1840 pixels in the button, some must be light for the cross to be there, and few
    // enough that it has not filled the button.
    EXPECT_GT(light, 8u);
    EXPECT_LT(light, 200u);
    EXPECT_EQ(at(frame, 1000 - 3 * 46 + 2, 2), kL.panel);

    send(2, Event::pointer_move(2, cell_x(0), 20));
    frame = draw(2);
    EXPECT_EQ(at(frame, 1000 - 3 * 46 + 2, 2), kL.control_hover);
    EXPECT_EQ(at(frame, 1000 - 44, 2), kL.panel);
    // Leaving the buttons must ask for a repaint too, or the last one would stay lit on the
    // screen.
    platform.clear_redraw();
    send(2, Event::pointer_move(2, 500, 20));  // the caption: nothing lit
    EXPECT_TRUE(platform.redraw[2]);
    EXPECT_EQ(at(draw(2), 1000 - 3 * 46 + 2, 2), kL.panel);

    click(2, cell_x(0), 20);
    click(2, cell_x(1), 20);
    EXPECT_EQ(clicks(), (std::vector<std::string>{"2 0", "2 1"}));
    // From here the app takes the window as zoomed, so the same middle button sends action 2
    // instead of 1.
    send(2, Event::window_state(2, true));  // what the window reports once zoomed
    click(2, cell_x(1), 20);
    EXPECT_EQ(clicks().back(), "2 2");
    EXPECT_TRUE(platform.shown[2]);
    app.main_screen = MainScreen::Settings;
    click(2, cell_x(2), 20);
    EXPECT_FALSE(platform.shown[2]);
    EXPECT_EQ(app.main_screen, MainScreen::Library);  // as a close request leaves it
    // Close is handled by the app and adds no window action, so the total stays at the three from
    // Minimise and Maximise.
    EXPECT_EQ(clicks().size(), 3u);

    // The buttons at the left end: Close first, then Minimise and Maximise.
    app.buttons_left = true;
    // Close now covers 0 to 45, Minimise 46 to 91 and Maximise 92 to 137. Of the four clicks, the
    // first and the last (at 158) add no action, which takes the total from 3 to 5. The window
    // still counts as zoomed, so Maximise sends action 2 again.
    click(2, 20, 20);
    click(2, 46 + 20, 20);
    click(2, 2 * 46 + 20, 20);
    click(2, 3 * 46 + 20, 20);  // the caption
    EXPECT_EQ(clicks().size(), 5u);
    EXPECT_EQ(clicks()[3], "2 0");
    EXPECT_EQ(clicks()[4], "2 2");
    // Hidden buttons leave the whole bar to the caption.
    app.buttons_left = false;
    app.hide_window_buttons = true;
    click(2, cell_x(0), 20);
    EXPECT_EQ(clicks().size(), 5u);
}

TEST_F(Pictures, TheEditorsCloseButtonKeepsUnsavedMarksLikeAClosedWindow) {
    app_shots::keep_picture(app, platform, solid(200, 120, 0xFF808080u));
    send(1, Event::resize(1, 1000, 700, 2.0f));
    ASSERT_TRUE(app.editor);
    const uint64_t id = app.editor->item_id;
    app.editor->doc.marks.push_back(Mark::Arrow{1, 1, 150, 100, 3, 0xFFFF0000});
    app.editor->changed = true;
    // At scale 2 the button spans 908 to 999, so 954,40 is its centre, and the sample at 910,2
    // lies just inside its corner.
    send(1, Event::pointer_move(1, 1000 - 46, 40));  // scale 2: Close is the last 92 pixels, 80 high
    EXPECT_EQ(at(draw(1), 1000 - 90, 2), kL.alert);
    click(1, 1000 - 46, 40);
    EXPECT_FALSE(app.editor);
    EXPECT_FALSE(platform.shown[1]);
    // The marks go to a file named after the item's id, so its presence shows that they were
    // written before the editor went away.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(app.library.folder) / (std::to_string(id) + ".items")));
}

// ---- first-start setup ----

struct SetupPictures : Pictures {
    SetupPictures() {
        // Makes the key caps read "Cmd", which the key row test looks for whatever system it runs
        // on.
        hotkeys::set_uses_command_key();
        send(2, Event::resize(2, 1000, 700, 1.0f));
        // Refused before the setup starts, so the permission step stays the current one until a
        // test grants it.
        platform.permissions[permission_kind::screen_recording] = false;
        // The steps of every kind, the system keys' among them.
        app.setup = SetupState{};
        app.setup->steps = {{SetupStepKind::Permission, 0}, {SetupStepKind::SystemKeys, 0},
                            {SetupStepKind::RecordingKey, 0}, {SetupStepKind::RecordingKey, 1},
                            {SetupStepKind::TryIt, 0},      {SetupStepKind::Done, 0}};
        app.main_screen = MainScreen::Setup;
        app_setup::refresh_key_notice(app, platform);
    }
    // Finds a control by filling a dialog from the current step's content and laying it out in the
    // area below the title bar. Rectangles go stale when the step changes, so ask again after
    // that. A missing control fails the test and gives an empty rectangle.
    Rect control(uint32_t kind) {
        const app_setup::SetupContent c = app_setup::setup_content(app);
        Dialog d;
        if (!c.icon) d.keys = c.key_caps;
        d.main_label = c.primary;
        d.button_a = c.secondary;
        d.button_b = c.third;
        for (const DialogItem& item : d.layout(app_screens::content_area(app), 1.0f))
            if (item.kind == kind) return item.rect;
        ADD_FAILURE() << "no control " << kind;
        return {};
    }
    // The centre of progress dot i: 10-pixel dots 24 apart, centred, 24 below the bar.
    std::pair<int64_t, int64_t> dot(size_t i) {
        // With 6 steps the row is 5 gaps of 14 plus 6 dots of 10, 130 pixels in all. It starts at
        // 435, so the first two centres are at 440 and 464.
        const float n = static_cast<float>(app.setup->steps.size());
        const float x0 = 500.0f - ((n - 1.0f) * 14.0f + n * 10.0f) / 2.0f;
        return {static_cast<int64_t>(x0 + 24.0f * static_cast<float>(i) + 5.0f), 40 + 24 + 5};
    }
};

TEST_F(SetupPictures, StepsShowProgressPictureKeyCapsAndHover) {
    ASSERT_EQ(app.main_screen, MainScreen::Setup);
    Image frame = draw(2);
    EXPECT_EQ(at(frame, dot(0).first, dot(0).second), kL.accent);
    EXPECT_EQ(at(frame, dot(1).first, dot(1).second), kL.border);
    // Heights are shares of the 660 pixels below the 40-pixel title bar: the title's centre is at
    // 20 percent, 40 + 132 = 172.
    EXPECT_TRUE(shows_centred(frame, "Let Vorlanta see your screen", FontId::Bold, kL.text, 500.0f, 40 + 660 * 20 / 100,
                              34.0f));
    // The picture: a pale disc with the step's icon in its middle.
    const int64_t disc_y = 40 + 660 * 44 / 100;
    // The disc's centre is at 40 + 290 = 330. Sixty pixels higher is still on the disc but above
    // the 64-pixel box that holds the icon.
    EXPECT_EQ(at(frame, 500, disc_y - 60), kL.accent_soft);
    EXPECT_GT(count_colour(frame, Rect{468, static_cast<int32_t>(disc_y) - 32, 64, 64}, kL.accent), 0u);
    const Rect picture = control(DialogItem::KeyRow);
    EXPECT_TRUE(shows_centred(frame, "Needed to take screenshots", FontId::Regular, kL.text_secondary, 500.0f,
                              static_cast<float>(picture.y + picture.h + 48), 20.0f));

    // The main button lights up under the pointer; "Skip for now" darkens.
    const Rect main = control(DialogItem::MainButton);
    const Rect skip = control(DialogItem::ButtonA);
    EXPECT_EQ(at(frame, main.x + main.w / 2, main.y + 3), kL.accent);
    EXPECT_TRUE(shows_centred(frame, "Turn on", FontId::Bold, kL.on_accent, mid_x(main), mid_y(main), 28.0f));
    EXPECT_TRUE(shows_centred(frame, "Skip for now", FontId::Regular, kL.text_dim, mid_x(skip), mid_y(skip), 18.0f));
    send(2, Event::pointer_move(2, mid_x(main), mid_y(main)));
    frame = draw(2);
    EXPECT_EQ(at(frame, main.x + main.w / 2, main.y + 3), kL.accent_hover);
    // One move checks both effects: the main button returns to its resting colour and the skip
    // text turns from dim to full.
    send(2, Event::pointer_move(2, mid_x(skip), mid_y(skip)));
    frame = draw(2);
    EXPECT_EQ(at(frame, main.x + main.w / 2, main.y + 3), kL.accent);
    EXPECT_TRUE(shows_centred(frame, "Skip for now", FontId::Regular, kL.text, mid_x(skip), mid_y(skip), 18.0f));

    // Granted: the next step shows the screenshot keys as caps, ringed in the
    // accent while the pointer is over them.
    platform.permissions[permission_kind::screen_recording] = true;
    // Granting alone sends no event; the timer is what makes the app look at the permission again
    // and go on to the next step.
    send(2, Event::timer(2));
    ASSERT_EQ(app.setup->current()->kind, SetupStepKind::SystemKeys);
    frame = draw(2);
    EXPECT_EQ(at(frame, dot(1).first, dot(1).second), kL.accent);
    EXPECT_EQ(at(frame, dot(2).first, dot(2).second), kL.border);
    const Rect caps = control(DialogItem::KeyRow);
    // One pixel inside the left edge at mid height, on the outline of the first cap, away from its
    // rounded corners.
    const int64_t ring_x = caps.x + 1, ring_y = caps.y + caps.h / 2;
    EXPECT_EQ(at(frame, ring_x, ring_y), kL.border);
    EXPECT_EQ(at(frame, caps.x + 10, caps.y + caps.h + 3), kL.control_pressed);  // the cap's lower edge
    // A cap is its text plus 56 pixels, but at least 104. Text 40 wide would give 96, so the cap
    // would be 104 and its centre 52 from the left. The width is cut to whole pixels before
    // halving, to match where the label is drawn.
    const float cmd_w = std::max(font::embedded_font(FontId::Bold).text_width("Cmd", 34.0f) + 56.0f, 104.0f);
    EXPECT_TRUE(shows_centred(frame, "Cmd", FontId::Bold, kL.text, static_cast<float>(caps.x) + std::trunc(cmd_w) / 2.0f,
                              mid_y(caps), 34.0f));
    send(2, Event::pointer_move(2, static_cast<float>(caps.x + 20), mid_y(caps)));
    frame = draw(2);
    EXPECT_EQ(at(frame, ring_x, ring_y), kL.accent);
}

// ---- the editor's recent-captures strip ----

struct StripPictures : Pictures {
    std::vector<Color> colours{0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFF808080u, 0xFF404040u, 0xFFC0C0C0u};
    std::vector<uint64_t> ids;  // newest first, as the strip lists them
    Rect panel;
    StripPictures() {
        send(1, Event::resize(1, 1200, 800, 1.0f));
        // Inserting at the front turns the order round: the last colour added ends up first, as
        // the newest.
        for (const Color c : colours) ids.insert(ids.begin(), add_picture(c, 8));
        app_shots::keep_picture(app, platform, solid(64, 48, 0xFF2050A0));
        // The picture open in the editor was kept last, so it takes index 0 and the coloured ones
        // start at index 1.
        ids.insert(ids.begin(), app.editor->item_id);
        app.editor->strip_open = true;
        send(1, Event::resize(1, 1200, 500, 1.0f));
        // The strip is taken to be 148 pixels wide at the right end of the window and to share the
        // bar's top and height. This is read after the second resize, since the bar depends on the
        // window's size.
        const Rect bar = editor_view::layout_bar(*app.editor);
        panel = Rect{1200 - 148, bar.y, 148, bar.h};
    }
    // Looks the row up by id at the present scroll position. An id without a row fails the test
    // and gives an empty rectangle.
    Rect row(uint64_t id) {
        for (const screens::RecentRow& r : screens::layout_recent_rows(app.recent_strip.scroll, panel, ids, 1.0f))
            if (r.id == id) return r.rect;
        ADD_FAILURE() << "row not shown " << id;
        return {};
    }
};

TEST_F(StripPictures, RowsShowThumbnailsHoverAndTheDraggedGhost) {
    Image frame = draw(1);
    EXPECT_EQ(at(frame, panel.x + 2, panel.y + 2), kL.panel);
    // Row i shows the picture kept i-th newest; ids[1] is the last one added.
    for (size_t i = 1; i < 3; ++i) {
        const Rect r = row(ids[i]);
        // With six colours, row 1 shows colours[5] and row 2 shows colours[4]. The centre falls on
        // the thumbnail, while 2 pixels from the left edge is the row's own fill.
        EXPECT_EQ(at(frame, r.x + r.w / 2, r.y + r.h / 2), colours[colours.size() - i]) << i;
        EXPECT_EQ(at(frame, r.x + 2, r.y + r.h / 2), kL.control) << i;
    }

    const Rect second = row(ids[2]);
    send(1, Event::pointer_move(1, mid_x(second), mid_y(second)));
    frame = draw(1);
    EXPECT_EQ(at(frame, second.x + 2, second.y + second.h / 2), kL.control_hover);
    const Rect first = row(ids[1]);
    EXPECT_EQ(at(frame, first.x + 2, first.y + first.h / 2), kL.control);

    // Dragging the row out: a faint copy of its picture follows the pointer.
    const Image under = draw(1);
    const float gx = 500.0f, gy = 200.0f;
    const Color below = at(under, 500, 200);
    send(1, Event::pointer_down(1, mid_x(second), mid_y(second)));
    send(1, Event::pointer_move(1, gx, gy));
    // The drag holds the row's index in the strip, which is the same as its index in ids.
    ASSERT_EQ(app.recent_strip.drag, 2);
    frame = draw(1);
    const Color ghost = at(frame, 500, 200);
    const Color dragged = colours[colours.size() - 2];
    for (const int shift : {0, 8, 16}) {
        // The ghost is 70 percent picture and 30 percent what lies below, checked for blue, green
        // and red in turn. A picture channel of 64 over 200 gives 44.8 + 60 = 104.8; the tolerance
        // of 2 leaves room for rounding.
        const double want = 0.7 * ((dragged >> shift) & 0xFF) + 0.3 * ((below >> shift) & 0xFF);
        EXPECT_NEAR(static_cast<double>((ghost >> shift) & 0xFF), want, 2.0) << shift;
    }
    EXPECT_EQ(at(frame, second.x + 2, second.y + second.h / 2), kL.control_hover);  // the pressed row
    // Let go beyond the right edge of the 1200-pixel window. The drag ends there too, so the ghost
    // must be gone and the earlier colour back.
    send(1, Event::pointer_up(1, 1300, 200));
    frame = draw(1);
    EXPECT_EQ(at(frame, 500, 200), below);
}

}  // namespace

}  // namespace window_pictures_test
