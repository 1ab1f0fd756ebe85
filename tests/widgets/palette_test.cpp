/*
 * Pins down the light and dark colour sets value by value, then the rule that picks one of them
 * from the theme setting and the system's dark flag. The first test reads the two constants
 * directly, and the second goes through the chooser and uses the dark flag and the background to
 * tell which set came back.
 */
#include <gtest/gtest.h>

#include "core/widgets/palette.hpp"

TEST(Palette, TheTwoSetsInFieldOrder) {
    // Field order is part of the contract: the sets are listed as tables.
    const Palette l = Palette::kLight;
    const Palette d = Palette::kDark;
    // Each row pairs a field read by name with its expected 0xAARRGGBB value. The sets are filled
    // by position, so two entries swapped by mistake show up as two wrong rows, provided their
    // values differ. A new colour needs a row for each set and a higher count in the offset check
    // below.
    const std::vector<std::tuple<const char*, Color, Color>> rows = {
        {"background", l.background, 0xFFF3F4F7},     {"panel", l.panel, 0xFFFFFFFF},
        {"control", l.control, 0xFFECEEF2},           {"control_hover", l.control_hover, 0xFFE8EBF0},
        {"control_pressed", l.control_pressed, 0xFFDCE0E7}, {"border", l.border, 0xFFDADEE6},
        {"text", l.text, 0xFF151820},                 {"text_secondary", l.text_secondary, 0xFF586173},
        {"text_dim", l.text_dim, 0xFFA3AAB7},         {"accent", l.accent, 0xFFC21F16},
        {"accent_hover", l.accent_hover, 0xFF9E170F}, {"accent_soft", l.accent_soft, 0xFFFFE3E1},
        {"on_accent", l.on_accent, 0xFFFFFFFF},       {"alert", l.alert, 0xFFD92D35},
        {"record", l.record, 0xFFE5342B},             {"shadow", l.shadow, 0x33101828},
        {"dim", l.dim, 0x73000000},                   {"danger", l.danger, 0xFFFF3B30},
        {"near_black", l.near_black, 0xFF0A0A0A},     {"neutral", l.neutral, 0xFFC3C9D4},
        {"badge", l.badge, 0xC0000000},               {"card_shadow", l.card_shadow, 0x59101828},
        {"white", l.white, 0xFFFFFFFF},               {"handle_ring", l.handle_ring, 0xFFFF3B30},
        {"background", d.background, 0xFF101217},     {"panel", d.panel, 0xFF181B22},
        {"control", d.control, 0xFF222630},           {"control_hover", d.control_hover, 0xFF262B36},
        {"control_pressed", d.control_pressed, 0xFF2E3441}, {"border", d.border, 0xFF2C313C},
        {"text", d.text, 0xFFEEF0F4},                 {"text_secondary", d.text_secondary, 0xFFA0A8B6},
        {"text_dim", d.text_dim, 0xFF5D6574},         {"accent", d.accent, 0xFFFF6B61},
        {"accent_hover", d.accent_hover, 0xFFFF8F87}, {"accent_soft", d.accent_soft, 0xFF3A1513},
        {"on_accent", d.on_accent, 0xFF0A0A0A},       {"alert", d.alert, 0xFFFF5A5F},
        {"record", d.record, 0xFFFF453A},             {"shadow", d.shadow, 0x99000000},
        {"dim", d.dim, 0x8C000000},                   {"danger", d.danger, 0xFFFF3B30},
        {"near_black", d.near_black, 0xFF0A0A0A},     {"neutral", d.neutral, 0xFF3A404C},
        {"badge", d.badge, 0xC0000000},               {"card_shadow", d.card_shadow, 0xCC000000},
        {"white", d.white, 0xFFFFFFFF},               {"handle_ring", d.handle_ring, 0xFFFF3B30},
    };
    // A name occurs once per set, so the expected value in the failure message tells whether the
    // light or the dark row is wrong.
    for (const auto& [name, got, want] : rows) EXPECT_EQ(got, want) << name;
    EXPECT_FALSE(l.dark);
    EXPECT_TRUE(d.dark);
    // 24 colours then the flag, nothing else.
    EXPECT_EQ(offsetof(Palette, dark), 24 * sizeof(Color));
}

TEST(Palette, Choice) {
    // Both system states are tried because a fixed theme must ignore the flag: Light stays light
    // on a dark system, and Dark stays dark on a light one.
    for (bool system_dark : {false, true}) {
        EXPECT_FALSE(Palette::for_theme(Theme::Light, system_dark).dark);
        EXPECT_TRUE(Palette::for_theme(Theme::Dark, system_dark).dark);
        // Auto follows the system on the next call with nothing else changed.
        EXPECT_EQ(Palette::for_theme(Theme::Auto, system_dark).dark, system_dark);
    }
    // The flag alone would not show that the colours belong to the same set, so one colour is
    // compared for each outcome.
    EXPECT_EQ(Palette::for_theme(Theme::Auto, true).background, 0xFF101217u);
    EXPECT_EQ(Palette::for_theme(Theme::Auto, false).background, 0xFFF3F4F7u);
}
