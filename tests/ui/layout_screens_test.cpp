// Layouts of the main window's keys, settings, timed-shots and presets screens.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include "core/base/num.hpp"
#include "core/raster/font.hpp"
#include "core/ui/layout.hpp"

#include "tests/support/printers.hpp"

namespace screens {
// Has to be in the namespace of Choice, where gtest finds it by argument-dependent lookup when a
// comparison fails.
void PrintTo(const Choice& c, std::ostream* os) { *os << '(' << c.id << ", \"" << c.label << "\")"; }
}  // namespace screens

namespace {

// The width is rounded up after scaling, so a button at scale 2 need not be exactly twice as wide
// as at scale 1.
int32_t button_width(std::string_view label, float s) {
    return static_cast<int32_t>(
        std::ceil(font::embedded_font(FontId::Bold).text_width(label, 15.0f * s) + 68.0f * s));
}

std::vector<uint32_t> ids_of(const std::vector<LabeledRect>& items) {
    std::vector<uint32_t> out;
    for (const auto& i : items) out.push_back(i.id);
    return out;
}

// A measured row's buttons sit side by side with the gap, centred in the width
// with the remainder truncated.
void expect_measured(const std::vector<LabeledRect>& row, std::vector<std::string_view> labels, int32_t area_x,
                     int32_t area_w, int32_t y, int32_t h, int32_t gap, float s) {
    // Protects the indexing below; a failure here returns from this helper only, and the calling
    // test goes on.
    ASSERT_EQ(row.size(), labels.size());
    int32_t total = 0;
    for (auto l : labels) total += button_width(l, s);
    int32_t x = area_x + (area_w - total - gap * static_cast<int32_t>(labels.size() - 1)) / 2;
    for (size_t i = 0; i < labels.size(); ++i) {
        const int32_t w = button_width(labels[i], s);
        EXPECT_EQ(row[i].rect, (Rect{x, y, w, h})) << labels[i];
        EXPECT_EQ(row[i].label, labels[i]);
        x += w + gap;
    }
}

}  // namespace

// The arguments are the container, the count, the item width and height, and the gap. Both axes
// are centred with the remainder truncated. In the last case two items need 40 of 10 pixels, so
// the row starts at (10 - 40) / 2 = -15.
TEST(ScreenLayout, EqualRow) {
    EXPECT_TRUE(screens::equal_row({0, 0, 100, 50}, 0, 10, 10, 4).empty());
    // x is 10 + 61 / 2 = 40 and y is 20 + 31 / 2 = 35; with a single item the gap of 99 plays no
    // part.
    EXPECT_EQ(screens::equal_row({10, 20, 101, 51}, 1, 40, 20, 99), (std::vector<Rect>{{40, 35, 40, 20}}));
    // Three items and two gaps take 70 of 101, so the row starts at 31 / 2 = 15 and steps by 25.
    EXPECT_EQ(screens::equal_row({0, 0, 101, 20}, 3, 20, 20, 5),
              (std::vector<Rect>{{15, 0, 20, 20}, {40, 0, 20, 20}, {65, 0, 20, 20}}));
    // Wider than the container: the row overhangs both sides evenly.
    EXPECT_EQ(screens::equal_row({0, 0, 10, 10}, 2, 20, 10, 0), (std::vector<Rect>{{-15, 0, 20, 10}, {5, 0, 20, 10}}));
}

TEST(ScreenLayout, FirstCharsAndKeyCaps) {
    // Counts code points, not bytes: the accented letter takes two bytes and must not be cut in
    // half.
    EXPECT_EQ(screens::first_chars("h\xC3\xA9llo", 2), "h\xC3\xA9");
    // The literal is split because "ab" would otherwise be read as more digits of the hex escape.
    EXPECT_EQ(screens::first_chars("\xF0\x9F\x98\x80" "ab", 1), "\xF0\x9F\x98\x80");
    EXPECT_EQ(screens::first_chars("abc", 10), "abc");
    EXPECT_EQ(screens::first_chars("abc", 0), "");

    using Caps = std::vector<std::string>;
    EXPECT_EQ(screens::key_caps("Cmd+Shift+4"), (Caps{"Cmd", "Shift", "4"}));
    // Both plus signs and spaces separate, and the empty pieces between them are dropped.
    EXPECT_EQ(screens::key_caps("Cmd + K"), (Caps{"Cmd", "K"}));
    EXPECT_EQ(screens::key_caps("Press new keys"), (Caps{"Press", "new", "keys"}));
    EXPECT_EQ(screens::key_caps("++ "), Caps{});
    EXPECT_EQ(screens::key_caps(""), Caps{});
}

TEST(ScreenLayout, KeysScreen) {
    struct Case {
        Rect area;
        float s;
        Rect card1, card2;
        int32_t button_y, button_h, space;
    };
    // In the first case two cards and their gap take 464 of 801, so the cards start at 168 and
    // 412. Their top is 40 + 280 - 24 - 80 = 216, and the buttons come 56 below the cards, at 432.
    const Case cases[] = {
        {{0, 40, 801, 561}, 1.0f, {168, 216, 220, 160}, {412, 216, 220, 160}, 432, 44, 16},
        {{0, 80, 1601, 1121}, 2.0f, {336, 432, 440, 320}, {824, 432, 440, 320}, 864, 88, 32},
        // r(220) = 275, r(24) = 30, r(160) = 200 at 1.25; h/2 and r(160)/2 truncate separately.
        {{5, 50, 700, 333}, 1.25f, {5 + 60, 50 + 166 - 30 - 100, 275, 200}, {5 + 60 + 305, 86, 275, 200}, 86 + 270, 55,
         20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(to_debug_text(c.area));
        const auto items = screens::layout_keys_screen(c.area, c.s);
        ASSERT_EQ(ids_of(items), (std::vector<uint32_t>{1, 2, 3, 4}));
        EXPECT_EQ(items[0].rect, c.card1);
        EXPECT_EQ(items[1].rect, c.card2);
        const int32_t rw = button_width("Reset", c.s), pw = button_width("Presets", c.s);
        // The button widths depend on the font, so the row is worked out here instead of standing
        // in the table.
        const int32_t rx = c.area.x + (c.area.w - (rw + c.space) - pw) / 2;
        EXPECT_EQ(items[2].rect, (Rect{rx, c.button_y, rw, c.button_h}));
        EXPECT_EQ(items[3].rect, (Rect{rx + rw + c.space, c.button_y, pw, c.button_h}));
    }
}

TEST(ScreenLayout, SettingsPanel) {
    struct Case {
        Rect area;
        float s;
        // In the first case five tiles and four gaps take 748 of 900, so they start at 76. At
        // width 501, 421 pixels are shared by five, giving 84 each, and the row of 468 starts at
        // 16.
        int32_t tile_x0, tile_w, tile_step, top;
        // The content is 368 high at scale 1. In 600 pixels it starts at 40 + 116 = 156; the rows
        // follow at 272 and 340, and the last at 460.
        int32_t y2, y3, gap, row_h;
        // Eight quick buttons shrink in the same way: at width 501, 413 / 8 gives 51, and the row
        // of 464 starts at 18.
        int32_t quick_x0, quick_w, quick_step, y4;
    };
    const Case cases[] = {
        {{0, 40, 900, 600}, 1.0f, 76, 140, 152, 156, 272, 340, 12, 48, 134, 72, 80, 460},
        {{0, 80, 1800, 1200}, 2.0f, 152, 280, 304, 312, 544, 680, 24, 96, 268, 144, 160, 920},
        // Narrower than 5 x 140 + 4 x 12 + 32: the tiles shrink and stay centred.
        {{0, 40, 501, 400}, 1.0f, 16, 84, 96, 56, 172, 240, 12, 48, 18, 51, 59, 360},
        // Lower than the content: the content starts at the top.
        {{7, 40, 901, 101}, 1.0f, 7 + 76, 140, 152, 40, 156, 224, 12, 48, 7 + 134, 72, 80, 344},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(to_debug_text(c.area));
        const auto items = screens::layout_settings_panel(c.area, c.s);
        // The slices below depend on this order: five tiles, rows of three and four measured
        // buttons, then eight quick buttons from index 12.
        ASSERT_EQ(ids_of(items), (std::vector<uint32_t>{10, 11, 12, 30, 31, 40, 41, 42, 20, 21, 22, 23, 50, 51, 52,
                                                        53, 54, 55, 56, 57}));
        const int32_t tile_h = num::units(96, c.s);
        for (int32_t i = 0; i < 5; ++i)
            EXPECT_EQ(items[i].rect, (Rect{c.tile_x0 + i * c.tile_step, c.top, c.tile_w, tile_h})) << i;
        expect_measured({items.begin() + 5, items.begin() + 8}, {"Keys", "Presets", "Save: Last used"}, c.area.x,
                        c.area.w, c.y2, c.row_h, c.gap, c.s);
        expect_measured({items.begin() + 8, items.begin() + 12}, {"Open folder", "Change", "Reset", "Keep 90 days"},
                        c.area.x, c.area.w, c.y3, c.row_h, c.gap, c.s);
        const int32_t quick_h = num::units(64, c.s);
        for (int32_t i = 0; i < 8; ++i)
            EXPECT_EQ(items[12 + i].rect, (Rect{c.quick_x0 + i * c.quick_step, c.y4, c.quick_w, quick_h})) << i;
    }
}

TEST(ScreenLayout, TimerChoicesAndRow) {
    using C = std::vector<screens::Choice>;
    EXPECT_EQ(screens::timer_choices(0), (C{{35, "In 3 s"}, {34, "Repeat"}, {39, "Set size"}}));
    // All four intervals share id 34, so the id alone does not tell them apart.
    EXPECT_EQ(screens::timer_choices(1), (C{{34, "5 s"}, {34, "30 s"}, {34, "1 min"}, {34, "5 min"}}));
    EXPECT_EQ(screens::timer_choices(2), (C{{39, "640x480"}, {39, "1280x720"}, {39, "1920x1080"}}));
    EXPECT_EQ(screens::timer_choices(3), (C{{23, "Stop"}}));
    // A page number outside 0 to 3 gives no choices, and so an empty row below.
    EXPECT_TRUE(screens::timer_choices(4).empty());

    using R = std::vector<Rect>;
    // Three tiles of 140 with gaps of 16 take 452 of 800, so the row starts at 174; y is 40 + 465
    // / 2 = 272.
    EXPECT_EQ(screens::layout_timer_row({0, 40, 800, 561}, 0, 1.0f),
              (R{{174, 272, 140, 96}, {330, 272, 140, 96}, {486, 272, 140, 96}}));
    EXPECT_EQ(screens::layout_timer_row({0, 40, 800, 561}, 1, 1.0f),
              (R{{96, 272, 140, 96}, {252, 272, 140, 96}, {408, 272, 140, 96}, {564, 272, 140, 96}}));
    EXPECT_EQ(screens::layout_timer_row({0, 40, 800, 561}, 3, 1.0f), (R{{330, 272, 140, 96}}));
    EXPECT_EQ(screens::layout_timer_row({0, 80, 1601, 1121}, 0, 2.0f),
              (R{{348, 544, 280, 192}, {660, 544, 280, 192}, {972, 544, 280, 192}}));
    EXPECT_TRUE(screens::layout_timer_row({0, 40, 800, 561}, 9, 1.0f).empty());
}

TEST(ScreenLayout, PresetButtons) {
    auto preset = [](std::string name, PresetKind kind) {
        Preset p;
        p.name = std::move(name);
        p.kind = kind;
        return p;
    };
    using C = std::vector<screens::Choice>;
    // Names of up to 12 characters stay whole; longer ones keep their first 10 and gain "..". The
    // last name shows that characters count, not bytes.
    const std::vector<Preset> four = {
        preset("Area", PresetKind::Picture),
        preset("Seventeen letters", PresetKind::Video),  // 17 characters
        preset("Twelve chars", PresetKind::Text),         // 12 characters
        preset("\xC3\xA9" "bbbbbbbbbbbb", PresetKind::Gif),     // 13 characters, 14 bytes
    };
    const KeyChord chord{Key::character('7'), true, false, true};
    // Only two slots for four presets, so rows 2 and 3 have none.
    const std::vector<std::optional<KeyChord>> slots = {std::nullopt, chord};

    // Each preset's button id follows from its kind, not from its position, and Save comes last.
    EXPECT_EQ(presets_view::preset_row_buttons(0, 0, four, slots, false),
              (C{{0, "Area"}, {2, "Seventeen .."}, {44, "Twelve chars"}, {3, "\xC3\xA9" "bbbbbbbbb.."}, {19, "Save"}}));
    auto five = four;
    five.push_back(preset("Long scroll", PresetKind::Scroll));
    const auto all = presets_view::preset_row_buttons(2, 0, five, slots, false);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all.back(), (screens::Choice{1, "Long scroll"}));
    EXPECT_EQ(presets_view::preset_row_buttons(0, 0, {}, {}, false), (C{{19, "Save"}}));

    EXPECT_EQ(presets_view::preset_row_buttons(1, 0, four, slots, false),
              (C{{31, "Go"}, {0, "Picture"}, {42, "Pick keys"}, {21, "Remove"}}));
    // The expected text asks for the platform's key style as well, so the test holds where Command
    // is used and where it is not.
    EXPECT_EQ(presets_view::preset_row_buttons(1, 1, four, slots, false),
              (C{{31, "Go"}, {2, "Video"}, {42, chord.to_text(hotkeys::uses_command_key())}, {21, "Remove"}}));
    // While new keys are awaited, the prompt replaces even a chord that is already set.
    EXPECT_EQ(presets_view::preset_row_buttons(1, 1, four, slots, true)[2], (screens::Choice{42, "Press keys"}));
    // No key slot for the row at all.
    EXPECT_EQ(presets_view::preset_row_buttons(1, 3, four, slots, false)[1], (screens::Choice{3, "GIF"}));
    EXPECT_EQ(presets_view::preset_row_buttons(1, 3, four, slots, false)[2], (screens::Choice{42, "Pick keys"}));
    // Index 4 is one past the last preset, so there are no buttons, not even Go.
    EXPECT_TRUE(presets_view::preset_row_buttons(1, 4, four, slots, false).empty());
}
