/*
 * Checks how key codes, modifier flags, hot-key ids and menu tags turn into keys and events, then
 * the event queue and the text that stores the system shortcuts' states. Input with no meaning
 * must give an empty result or a fixed default instead of a wrong key. Hot-key ids and menu tags
 * share one idea: an index is stored as the distance from the start of a range.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mac/shell/event_queue.hpp"
#include "mac/shell/keys.hpp"
#include "mac/shell/system_keys_file.hpp"

namespace {

TEST(ShellKeys, KeyCodesAndCharactersBecomeKeys) {
    struct Case {
        uint16_t code;
        std::string text;
        Key want;
    };
    // Keys such as Home come with empty text, so the code alone names them. Upper and lower case
    // give the same key, so Shift does not change a letter. A key with no name keeps its code,
    // which tells 27 from 50.
    const std::vector<Case> cases = {
        {36, "\r", Key::named(KeyKind::Return)},
        {76, "\x03", Key::named(KeyKind::Return)},  // keypad Enter
        {48, "\t", Key::named(KeyKind::Tab)},
        {49, " ", Key::named(KeyKind::Space)},
        {51, "\x7f", Key::named(KeyKind::Delete)},
        {53, "\x1b", Key::named(KeyKind::Escape)},
        {117, "", Key::named(KeyKind::ForwardDelete)},
        {115, "", Key::named(KeyKind::Home)},
        {119, "", Key::named(KeyKind::End)},
        {116, "", Key::named(KeyKind::PageUp)},
        {121, "", Key::named(KeyKind::PageDown)},
        {123, "", Key::named(KeyKind::Left)},
        {124, "", Key::named(KeyKind::Right)},
        {125, "", Key::named(KeyKind::Down)},
        {126, "", Key::named(KeyKind::Up)},
        {122, "", Key::function(1)},
        {120, "", Key::function(2)},
        {101, "", Key::function(9)},
        {109, "", Key::function(10)},
        {111, "", Key::function(12)},
        {0, "a", Key::character(U'A')},
        {0, "A", Key::character(U'A')},
        {6, "z", Key::character(U'Z')},
        {29, "0", Key::character(U'0')},
        {25, "9", Key::character(U'9')},
        {27, "-", Key::other(27)},
        {41, "\xc3\xa9", Key::other(41)},  // é
        {50, "", Key::other(50)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shell::key_from_event(c.code, c.text), c.want) << "code " << c.code;
    }
}

TEST(ShellKeys, ModifierFlagsBecomeFourBytes) {
    struct Case {
        uint64_t flags;
        Mods want;  // control, shift, option, command
    };
    // The result's order is not the bit order: shift is bit 17 but the second byte, control bit 18
    // but the first. Other bits, such as 0x100, must leave no trace.
    const std::vector<Case> cases = {
        {0, {0, 0, 0, 0}},
        {1u << 18, {1, 0, 0, 0}},
        {1u << 17, {0, 1, 0, 0}},
        {1u << 19, {0, 0, 1, 0}},
        {1u << 20, {0, 0, 0, 1}},
        {(1u << 16) | (1u << 21) | (1u << 23), {0, 0, 0, 0}},  // caps lock, numeric pad, function
        {(1u << 17) | (1u << 20) | 0x100, {0, 1, 0, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(shell::modifier_bytes(c.flags), c.want) << c.flags;
}

TEST(ShellKeys, OnlyPrintableCharactersAreTyped) {
    EXPECT_TRUE(shell::is_typed_text("a"));
    EXPECT_TRUE(shell::is_typed_text("A"));
    EXPECT_TRUE(shell::is_typed_text("\xc3\xa9"));
    EXPECT_TRUE(shell::is_typed_text(" "));
    EXPECT_FALSE(shell::is_typed_text(""));
    EXPECT_FALSE(shell::is_typed_text("\r"));
    EXPECT_FALSE(shell::is_typed_text("\x1b"));
    EXPECT_FALSE(shell::is_typed_text("\x7f"));
    // The decision goes by code point, not byte: é and U+0085 are both two bytes from 0x80 up, yet
    // one is typed and the other is a control character.
    EXPECT_FALSE(shell::is_typed_text("\xc2\x85"));        // U+0085
    EXPECT_FALSE(shell::is_typed_text("\xef\x9c\x80"));    // U+F700, the up arrow's character
    // One unprintable character rejects the whole text.
    EXPECT_FALSE(shell::is_typed_text("a\xef\xa3\xbf"));   // U+F8FF after a letter
    EXPECT_TRUE(shell::is_typed_text("\xef\xa4\x80"));     // U+F900 is past the range
}

TEST(ShellHotKeys, ChordsBecomeKeyCodesAndModifierBits) {
    using shell::hotkeys::HotKeyCode;
    struct Case {
        KeyChord chord;
        std::optional<HotKeyCode> want;
    };
    // The three flags add 0x100, 0x800 and 0x200 in that order, Carbon's command, option and shift
    // bits, so F9 with the first two gives 0x900. These differ from the event flags tested above.
    // A has key code 0, so a missing code must be an empty optional and not 0.
    const std::vector<Case> cases = {
        {{Key::function(9), true, true, false}, HotKeyCode{101, 0x900}},
        {{Key::function(10), true, false, true}, HotKeyCode{109, 0x300}},
        {{Key::function(1), false, false, false}, HotKeyCode{122, 0}},
        {{Key::function(13), true, false, false}, std::nullopt},
        {{Key::function(0), true, false, false}, std::nullopt},
        {{Key::character(U'a'), true, false, false}, HotKeyCode{0, 0x100}},
        {{Key::character(U'A'), true, false, false}, HotKeyCode{0, 0x100}},
        {{Key::character(U'Q'), true, false, false}, HotKeyCode{12, 0x100}},
        {{Key::character(U'2'), true, false, true}, HotKeyCode{19, 0x300}},
        {{Key::character(U'0'), false, true, false}, HotKeyCode{29, 0x800}},
        {{Key::character(U'\u00e9'), true, false, false}, std::nullopt},
        {{Key::character(U'-'), true, false, false}, std::nullopt},
        {{Key::named(KeyKind::Escape), true, false, false}, std::nullopt},
        {{Key::other(50), true, false, false}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shell::hotkeys::code_for_chord(c.chord), c.want) << c.chord.to_text(true);
    }
    const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // Codes follow the key's place on the keyboard, not the alphabet, so the whole list is spelled
    // out.
    const std::vector<uint32_t> codes = {0,  11, 8,  2,  14, 3,  5,  4,  34, 38, 40, 37, 46,
                                         45, 31, 35, 12, 15, 1,  17, 32, 9,  13, 7,  16, 6};
    for (size_t i = 0; i < letters.size(); ++i) {
        EXPECT_EQ(shell::hotkeys::code_for_character(static_cast<char32_t>(letters[i])), codes[i]) << letters[i];
    }
    // The same code and bits as the table's row for the character 2.
    EXPECT_EQ(shell::hotkeys::code_for_chord(shell::hotkeys::default_main_chord()), (HotKeyCode{19, 0x300}));
}

TEST(ShellHotKeys, PressedIdsBecomeEvents) {
    struct Case {
        std::optional<uint32_t> id;
        Event want;
    };
    // Ids 4 to 8 are presets, counted from 4. System keys are 256 plus their code: 284 - 256 = 28
    // and 440 - 256 = 184. An id that fits neither, such as 9 or 288, or no id at all, starts a
    // capture.
    const std::vector<Case> cases = {
        {std::nullopt, Event::of_kind(EventKind::StartCapture)},
        {1, Event::of_kind(EventKind::StartCapture)},
        {2, Event::of_kind(EventKind::RecordingKey, 0)},
        {3, Event::of_kind(EventKind::RecordingKey, 1)},
        {4, Event::preset_key(0)},
        {7, Event::preset_key(3)},
        {8, Event::preset_key(4)},
        {9, Event::of_kind(EventKind::StartCapture)},
        {284, Event::system_screenshot_key(28)},
        {287, Event::system_screenshot_key(31)},
        {440, Event::system_screenshot_key(184)},
        {288, Event::of_kind(EventKind::StartCapture)},
        {256, Event::of_kind(EventKind::StartCapture)},
    };
    for (const Case& c : cases) EXPECT_EQ(shell::hotkeys::event_for_hot_key(c.id), c.want) << c.id.value_or(0);
}

TEST(ShellMenus, TagsBecomeEvents) {
    EXPECT_EQ(shell::event_for_menu_tag(0), Event::of_kind(EventKind::StartCapture));
    EXPECT_EQ(shell::event_for_menu_tag(1), Event::menu_command(1));
    EXPECT_EQ(shell::event_for_menu_tag(6), Event::menu_command(6));
    EXPECT_EQ(shell::event_for_menu_tag(7), std::nullopt);
    EXPECT_EQ(shell::event_for_menu_tag(99), std::nullopt);
    EXPECT_EQ(shell::event_for_menu_tag(101), Event::menu_command(7, 1));
    // The index behind a tag above 100 is kept in one byte, so 257 becomes 1.
    EXPECT_EQ(shell::event_for_menu_tag(100 + 257), Event::menu_command(7, 1));
    EXPECT_EQ(shell::event_for_menu_tag(-1), std::nullopt);
}

TEST(ShellEventQueue, EventsComeOutInPostingOrderIncludingThosePostedWhileDraining) {
    // The queue is shared by the whole process, so events left by another test are cleared first.
    shell::clear_events();
    shell::post_event(Event::timer(0));
    shell::post_event(Event::timer(1));
    std::vector<uint64_t> seen;
    while (auto e = shell::take_event()) {
        seen.push_back(e->slot);
        // Event 2 is posted while 1 still waits and must come out after it. Nothing is posted for
        // slots 1 and 2, so the loop ends.
        if (e->slot == 0) shell::post_event(Event::timer(2));
    }
    EXPECT_EQ(seen, (std::vector<uint64_t>{0, 1, 2}));
    EXPECT_FALSE(shell::take_event());
}

TEST(ShellSystemKeysFile, WritesOneLinePerKeyInTableOrder) {
    // Flags go by position to the keys 28, 29, 30, 31 and 184.
    EXPECT_EQ(shell::hotkeys::format_system_keys({true, true, true, false, true}), "28 1\n29 1\n30 1\n31 0\n184 1\n");
}

TEST(ShellSystemKeysFile, ReadsWhatItCanAndSkipsTheRest) {
    using Pairs = std::vector<std::pair<int32_t, bool>>;
    EXPECT_EQ(shell::hotkeys::parse_system_keys("28 1\n29 0\n30 1\n31 1\n184 1\n"),
              (Pairs{{28, true}, {29, false}, {30, true}, {31, true}, {184, true}}));
    // A carriage return or a leading plus sign is accepted. A line without a state, or with an
    // unreadable or too large number, is dropped, but a state such as yes reads as off, and so
    // does 184's 1 because of the space after it. Pairs keep the file's order.
    EXPECT_EQ(shell::hotkeys::parse_system_keys("28 1\r\nabc 1\n30\n+31 1\n184 1 \n29 yes\n99999999999 1"),
              (Pairs{{28, true}, {31, true}, {184, false}, {29, false}}));
    // Only the keys the program switches, each once: another line must not
    // switch some other key of the system's, or undo the first line's state.
    EXPECT_EQ(shell::hotkeys::parse_system_keys("-5 1\n64 0\n0 0\n284 0\n30 0\n30 1\n+30 1\n"), (Pairs{{30, false}}));
    EXPECT_TRUE(shell::hotkeys::parse_system_keys("").empty());
}

}  // namespace
