/*
 * Checks the rules for key chords: reading them from text, printing them in the words of either
 * platform, comparing them and making them from key presses. The same limits hold for text and for
 * key presses: a letter or digit needs Cmd or Option, while F1 to F24 may stand alone. Tables of
 * cases cover the edges, and a loop over the valid chords checks that printing and parsing undo
 * each other.
 */
#include "core/prefs/hotkeys.hpp"

#include <gtest/gtest.h>

namespace {

// The flags come in the order command, option, shift. chord_from_key takes shift before option, so
// the two argument lists must not be mixed up.
KeyChord chord(Key key, bool cmd, bool alt, bool shift) { return KeyChord{key, cmd, alt, shift}; }
const KeyChord cmd_shift_2 = chord(Key::character('2'), true, false, true);

TEST(Hotkeys, ParseReadsModifiersInAnyOrderAndCase) {
    // Ctrl and Cmd set the same flag, a repeated modifier is harmless, and exactly one key is
    // required. An empty piece between or beside plus signs spoils the whole text. Space around
    // the text may be Unicode: the bytes in the sixth row are U+3000 and U+0085. Its literal is
    // split because the C of Cmd is a hex digit and would otherwise be read as part of the escape
    // before it.
    struct Case { std::string_view text; std::optional<KeyChord> want; };
    const Case cases[] = {
        {" cmd + shift + 2 ", cmd_shift_2},
        {"Shift+CMD+2", cmd_shift_2},
        {"2+Shift+Cmd", cmd_shift_2},
        {"Ctrl+Shift+2", cmd_shift_2},
        {"cmd+cmd+shift+2", cmd_shift_2},
        {"\xE3\x80\x80" "Cmd+Shift+2\xC2\x85", cmd_shift_2},
        {"Ctrl+A", chord(Key::character('A'), true, false, false)},
        {"Cmd+a", chord(Key::character('A'), true, false, false)},
        {"Option+F", chord(Key::character('F'), false, true, false)},
        {"Alt+9", chord(Key::character('9'), false, true, false)},
        {"F7", chord(Key::function(7), false, false, false)},
        {"Shift+F7", chord(Key::function(7), false, false, true)},
        {"F05", chord(Key::function(5), false, false, false)},
        {"f24", chord(Key::function(24), false, false, false)},
        {"Cmd+Option+F9", chord(Key::function(9), true, true, false)},
        {"Shift+A", std::nullopt},
        {"A", std::nullopt},
        {"F0", std::nullopt},
        {"F25", std::nullopt},
        {"F300", std::nullopt},
        {"F+5", std::nullopt},
        {"Cmd+A+B", std::nullopt},
        {"Cmd+Shift+", std::nullopt},
        {"+Cmd+A", std::nullopt},
        {"Cmd++A", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"Cmd+Shift", std::nullopt},
        {"Cmd+\xC3\xA9", std::nullopt},
        {"Cmd+-", std::nullopt},
        {"Cmd+Fx", std::nullopt},
        {"Cmd+Space", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(hotkeys::parse(c.text), c.want) << c.text;
}

TEST(Hotkeys, ToTextPicksTheWordsOfThePlatformAndReadsBack) {
    // The flag given to to_text picks between Cmd and Option on one side and Ctrl and Alt on the
    // other. The Space key has no text of its own, so its chord prints as "Cmd+", which does not
    // read back.
    struct Case { KeyChord chord; std::string_view mac, other; };
    const Case cases[] = {
        {cmd_shift_2, "Cmd+Shift+2", "Ctrl+Shift+2"},
        {chord(Key::function(9), true, true, false), "Cmd+Option+F9", "Ctrl+Alt+F9"},
        {chord(Key::function(24), false, false, false), "F24", "F24"},
        {chord(Key::character('Z'), true, true, true), "Cmd+Option+Shift+Z", "Ctrl+Alt+Shift+Z"},
        {chord(Key::named(KeyKind::Space), true, false, false), "Cmd+", "Ctrl+"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.chord.to_text(true), c.mac);
        EXPECT_EQ(c.chord.to_text(false), c.other);
    }
    // Every chord that a maker can give prints to text that reads back equal.
    for (uint8_t n = 1; n <= 24; ++n)
        for (int mods = 0; mods < 8; ++mods) {
            // The bits of mods are 1 for command, 2 for option and 4 for shift, so 5 is Cmd+Shift.
            // F keys go through all eight values, including none.
            const KeyChord k = chord(Key::function(n), mods & 1, mods & 2, mods & 4);
            EXPECT_EQ(hotkeys::parse(k.to_text(true)), k);
            EXPECT_EQ(hotkeys::parse(k.to_text(false)), k);
        }
    for (char32_t c : std::u32string(U"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"))
        for (int mods = 1; mods < 8; ++mods) {
            // Skips mods 4, which is Shift alone and makes no chord with a letter or digit. The
            // loop starts at 1 for the same reason.
            if (!(mods & 3)) continue;
            const KeyChord k = chord(Key::character(c), mods & 1, mods & 2, mods & 4);
            EXPECT_EQ(hotkeys::parse(k.to_text(true)), k);
        }
}

TEST(Hotkeys, ChordEqualityIgnoresUnusedFields) {
    // F keys compare by number whatever their codes hold; named keys by kind.
    EXPECT_EQ(chord(Key{KeyKind::F, 5, 0}, true, false, false), chord(Key{KeyKind::F, 5, 77}, true, false, false));
    EXPECT_NE(chord(Key::function(5), true, false, false), chord(Key::function(6), true, false, false));
    EXPECT_EQ(Key(Key{KeyKind::Escape, 3, 9}), Key::named(KeyKind::Escape));
    // Characters and other keys are told apart by the value they are made from.
    EXPECT_NE(Key::character('A'), Key::character('B'));
    EXPECT_NE(Key::other(12), Key::other(13));
    EXPECT_NE(chord(Key::function(5), true, false, false), chord(Key::function(5), true, false, true));
}

// The first argument is looked for in the other two. An empty chord matches an empty one, so the
// first check is true, while a set chord does not match an empty one.
TEST(Hotkeys, EqualsEither) {
    const std::optional<KeyChord> none;
    const std::optional<KeyChord> a = cmd_shift_2;
    const std::optional<KeyChord> b = chord(Key::function(9), true, false, true);
    EXPECT_TRUE(KeyChord::equals_either(none, a, none));
    EXPECT_FALSE(KeyChord::equals_either(none, a, b));
    EXPECT_FALSE(KeyChord::equals_either(a, none, none));
    EXPECT_TRUE(KeyChord::equals_either(a, b, a));
    EXPECT_FALSE(KeyChord::equals_either(b, a, none));
}

TEST(Hotkeys, ChordFromKeyPress) {
    // Only with Command allowed as a modifier can the Command byte make a chord.
    hotkeys::set_uses_command_key();
    struct Case { Key key; uint8_t primary, shift, option, command; std::optional<KeyChord> want; };
    // The chord's command flag comes from primary, and a small letter is stored as its capital.
    // Shift alone is not enough for a letter, and a dash, an accented letter, Return or an unnamed
    // key makes no chord even with primary held. F keys need no modifier but must lie between 1
    // and 24.
    const Case cases[] = {
        {Key::character('a'), 0, 0, 1, 0, chord(Key::character('A'), false, true, false)},
        {Key::character('A'), 1, 1, 0, 1, chord(Key::character('A'), true, false, true)},
        {Key::character('7'), 1, 0, 0, 1, chord(Key::character('7'), true, false, false)},
        {Key::character('a'), 0, 1, 0, 0, std::nullopt},
        {Key::character('-'), 1, 0, 0, 1, std::nullopt},
        {Key::character(U'\u00E9'), 1, 0, 0, 1, std::nullopt},
        {Key::named(KeyKind::Return), 1, 0, 0, 1, std::nullopt},
        {Key::other(27), 1, 0, 0, 1, std::nullopt},
        {Key::function(12), 0, 0, 0, 0, chord(Key::function(12), false, false, false)},
        {Key::function(3), 0, 1, 1, 0, chord(Key::function(3), false, true, true)},
        {Key::function(0), 1, 0, 0, 0, std::nullopt},
        {Key::function(25), 1, 0, 0, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hotkeys::chord_from_key(c.key, c.primary, c.shift, c.option, c.command), c.want)
            << int(c.key.kind) << " " << c.key.code;
        // Without Command as a modifier, any press with Command held makes nothing.
        const auto elsewhere = hotkeys::chord_from_key(c.key, c.primary, c.shift, c.option, c.command, false);
        // Rows without Command held must give the same result under both settings.
        EXPECT_EQ(elsewhere, c.command ? std::nullopt : c.want);
    }
}

TEST(Hotkeys, ReservedChordIsCmdShiftS) {
    EXPECT_EQ(hotkeys::parse("Cmd+Shift+S"), hotkeys::reserved_chord());
    // One more modifier makes a different chord, so only the exact combination is reserved.
    EXPECT_NE(hotkeys::parse("Cmd+Option+Shift+S"), hotkeys::reserved_chord());
}

}  // namespace
