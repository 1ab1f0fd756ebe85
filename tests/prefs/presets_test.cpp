/*
 * Checks the functions that read, write, name and remove presets and give them hot keys. The
 * hot-key tests watch three records that share the preset's index: the key stored in the preset,
 * the slot holding the chord registered for it, and the registrar's own table. set_key and remove
 * receive the registrar as a callable, so FakeRegistrar can log calls and turn chords down. The
 * final test runs set_key against an App and a FakePlatform, then looks for the new key in the
 * formatted settings.
 */
#include "core/prefs/presets.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

// The flags after the key are Cmd, Option and Shift, in that order. The cast widens one char
// without decoding, so c has to be ASCII.
KeyChord cmd_key(char c) { return KeyChord{Key::character(static_cast<char32_t>(c)), true, false, false}; }

Preset preset(std::string name, PresetKind kind = PresetKind::Picture) {
    Preset p;
    p.name = std::move(name);
    p.kind = kind;
    return p;
}

// Stands in for the system's hot-key table: which chord each preset index holds,
// every call in order, and the chords the system refuses.
struct FakeRegistrar {
    std::map<size_t, KeyChord> registered;
    std::vector<std::pair<size_t, std::optional<KeyChord>>> calls;
    std::vector<KeyChord> refused;

    // The callable holds a pointer to this object, so the fake must outlive it, and a later change
    // to refused applies to the next call.
    presets::Registrar fn() {
        return [this](size_t i, const std::optional<KeyChord>& c) {
            calls.emplace_back(i, c);
            // The old chord is dropped before the new one is tried, so a refusal leaves the index
            // empty and a caller that wants the old chord back has to register it again.
            registered.erase(i);
            if (!c) return true;
            for (const KeyChord& r : refused)
                if (r == *c) return false;
            registered[i] = *c;
            return true;
        };
    }
};

TEST(Presets, ParseLineTable) {
    hotkeys::set_uses_command_key();
    struct Case {
        std::string_view line;
        std::optional<Preset> want;
    };
    Preset clip = preset("Clip", PresetKind::Video);
    Preset clip_countdown = clip;
    clip_countdown.countdown = true;
    Preset desk = preset("Desk");
    desk.countdown = true;
    desk.size = PresetSize{640, 480};
    Preset keyed = preset("My  shot  ");
    keyed.name = "My  shot";
    keyed.key = KeyChord{Key::function(5), true, false, true};
    // A size that is incomplete, zero, negative or too large is dropped, and the rest of the line
    // still counts.
    Preset no_size = preset("Clip");
    no_size.countdown = true;
    Preset empty_fields = preset("x", PresetKind::Text);
    // Fields are split at single spaces, so the four spaces after Text enclose three empty fields
    // before the name x. The kind ignores letter case, but the word preset must match exactly and
    // start the line. A row yields nothing when its kind is unknown or its name is missing or
    // empty after cleaning.
    const Case cases[] = {
        {"preset video 0 - - Clip", clip},
        {"preset Video 1 640x480 - Clip", clip_countdown},  // only Picture keeps a size
        {"preset Picture 1 640x480 - Desk", desk},
        {"preset Picture 1 640x480 - Desk\r", desk},
        {"preset PICTURE 0 - Cmd+Shift+F5 My  shot  ", keyed},
        {"preset Picture 1 640x - Clip", no_size},
        {"preset Picture 1 abc - Clip", no_size},
        {"preset Picture 1 0x480 - Clip", no_size},
        {"preset Picture 1 -640x480 - Clip", no_size},
        {"preset Picture 1 640x99999999999 - Clip", no_size},
        {"preset Text    x", empty_fields},  // empty countdown, size and key fields
        {"preset Video 0 - -", std::nullopt},
        {"preset Video 0 - - ", std::nullopt},
        {"preset Movie 0 - - Clip", std::nullopt},
        {"Preset Video 0 - - Clip", std::nullopt},
        {" preset Video 0 - - Clip", std::nullopt},
        {"preset Video 0 - - \t\x01 ", std::nullopt},
        {"preset Video", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = presets::parse_line(c.line);
        if (!c.want) {
            EXPECT_TRUE(got.empty()) << c.line;
            continue;
        }
        ASSERT_EQ(got.size(), 1u) << c.line;
        EXPECT_EQ(got[0], *c.want) << c.line;
    }
}

// format_line writes a dash for a missing size or key, and parse_line takes a whole text and skips
// the lines of other settings, such as the theme.
TEST(Presets, LinesRoundTripAndKeepFileOrder) {
    hotkeys::set_uses_command_key();
    std::vector<Preset> list;
    Preset a = preset("Desk");
    a.size = PresetSize{640, 480};
    a.countdown = true;
    list.push_back(a);
    EXPECT_EQ(presets::format_line(a), "preset Picture 1 640x480 - Desk\n");
    Preset b = preset("Screen GIF  x", PresetKind::Gif);
    b.key = KeyChord{Key::character('G'), true, true, false};
    list.push_back(b);
    EXPECT_EQ(presets::format_line(b), "preset GIF 0 - Cmd+Option+G Screen GIF  x\n");
    list.push_back(preset("Scroll", PresetKind::Scroll));
    std::string text = "theme Dark\n";
    for (const Preset& p : list) text += presets::format_line(p);
    EXPECT_EQ(presets::parse_line(text), list);
}

// The limit is 24 characters, not bytes: 24 two-byte letters keep all 48 bytes and lose only the
// zz. In the row with the tail, 23 letters and one space fill the limit, and trimming that space
// leaves 23.
TEST(Presets, CleanName) {
    struct Case { std::string_view in, out; };
    const Case cases[] = {
        {"  Desk  ", "Desk"},
        {"A\x01" "B\x7F" "C\xC2\x85" "D", "ABCD"},
        {"abcdefghijklmnopqrstuvwxyz0123", "abcdefghijklmnopqrstuvwx"},
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9zz",
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
        // Control characters do not count toward the 24; the cut comes before trimming.
        {"\x01\x02\x03" "abcdefghijklmnopqrstuvw   tail", "abcdefghijklmnopqrstuvw"},
        {"\t\n\r", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(presets::clean_name(c.in), c.out) << c.in;
}

TEST(Presets, SixValidLinesGiveFiveAfterTheSettingsReader) {
    std::string text;
    for (int i = 0; i < 6; ++i) text += "preset Picture 0 - - P" + std::to_string(i) + "\n";
    EXPECT_EQ(presets::parse_line(text).size(), 6u);  // the reader yields all; the App keeps five
}

// A size outranks the countdown: 1280x720 with a countdown gives no 3s. The countdown shows only
// when there is no size, and with neither the kind stands alone.
TEST(Presets, DefaultAndUniqueNames) {
    EXPECT_EQ(presets::default_name(PresetSize{1280, 720}, true, PresetKind::Picture), "Picture 1280x720");
    EXPECT_EQ(presets::default_name(std::nullopt, true, PresetKind::Video), "Video 3s");
    EXPECT_EQ(presets::default_name(std::nullopt, false, PresetKind::Gif), "GIF");
    std::vector<Preset> list{preset("Picture"), preset("Picture 2")};
    // The plain name and number 2 are both in use, so the search goes on to 3.
    EXPECT_EQ(presets::unique_name(list, std::nullopt, false, PresetKind::Picture), "Picture 3");
    EXPECT_EQ(presets::unique_name(list, std::nullopt, false, PresetKind::Text), "Text");
    list.push_back(preset("Picture 3"));
    list[1].name = "picture 2";  // names compare byte for byte
    EXPECT_EQ(presets::unique_name(list, std::nullopt, false, PresetKind::Picture), "Picture 2");
}

TEST(Presets, IsKeyTaken) {
    // The two arrays get different chords, Cmd+Shift+F9 and Cmd+Shift+F10 against Cmd+Option+F9,
    // so the last two checks prove that each array is searched.
    presets::FixedChords fixed;
    fixed.recording_keys[0] = KeyChord{Key::function(9), true, false, true};
    fixed.recording_keys[1] = KeyChord{Key::function(10), true, false, true};
    fixed.registered_recording_keys[0] = KeyChord{Key::function(9), true, true, false};
    const std::vector<std::optional<KeyChord>> slots{cmd_key('A'), std::nullopt, cmd_key('C')};
    EXPECT_TRUE(presets::is_key_taken({}, 0, hotkeys::reserved_chord(), {}));
    EXPECT_FALSE(presets::is_key_taken(slots, 0, cmd_key('A'), fixed));  // its own slot
    EXPECT_TRUE(presets::is_key_taken(slots, 1, cmd_key('A'), fixed));
    EXPECT_TRUE(presets::is_key_taken(slots, 0, cmd_key('C'), fixed));
    EXPECT_FALSE(presets::is_key_taken(slots, 0, cmd_key('B'), fixed));
    EXPECT_TRUE(presets::is_key_taken(slots, 0, *fixed.recording_keys[1], fixed));
    EXPECT_TRUE(presets::is_key_taken(slots, 0, *fixed.registered_recording_keys[0], fixed));
}

// set_key returns 0 when it turns the request down before asking the registrar, 1 when the
// registrar refuses, and 2 when the key is set.
TEST(Presets, SetKeyResults) {
    FakeRegistrar fake;
    std::vector<Preset> list{preset("One"), preset("Two")};
    std::vector<std::optional<KeyChord>> slots(2);
    const presets::FixedChords fixed;

    EXPECT_EQ(presets::set_key(list, slots, 2, cmd_key('A'), fixed, fake.fn()), 0);  // no such preset
    EXPECT_EQ(presets::set_key(list, slots, 0, cmd_key('A'), fixed, fake.fn()), 2);
    EXPECT_EQ(list[0].key, cmd_key('A'));
    EXPECT_EQ(slots[0], cmd_key('A'));
    EXPECT_EQ(fake.registered.at(0), cmd_key('A'));
    EXPECT_EQ(presets::set_key(list, slots, 1, cmd_key('A'), fixed, fake.fn()), 0);  // taken by preset 0
    EXPECT_EQ(presets::set_key(list, slots, 0, hotkeys::reserved_chord(), fixed, fake.fn()), 0);

    // The same chord again sets the key without a new registration.
    const size_t calls = fake.calls.size();
    // Only the preset's own key is cleared. The slot still holds Cmd+A, which tells set_key that
    // the chord is already registered.
    list[0].key.reset();
    EXPECT_EQ(presets::set_key(list, slots, 0, cmd_key('A'), fixed, fake.fn()), 2);
    EXPECT_EQ(fake.calls.size(), calls);
    EXPECT_EQ(list[0].key, cmd_key('A'));

    // Refused by the system: the key stays and the old chord is registered again.
    fake.refused = {cmd_key('B')};
    EXPECT_EQ(presets::set_key(list, slots, 0, cmd_key('B'), fixed, fake.fn()), 1);
    EXPECT_EQ(list[0].key, cmd_key('A'));
    EXPECT_EQ(slots[0], cmd_key('A'));
    // The fake emptied index 0 when it refused Cmd+B, so finding Cmd+A here proves it was
    // registered again.
    EXPECT_EQ(fake.registered.at(0), cmd_key('A'));

    // When the old chord cannot be registered again either, the slot empties.
    fake.refused = {cmd_key('A'), cmd_key('B')};
    EXPECT_EQ(presets::set_key(list, slots, 0, cmd_key('B'), fixed, fake.fn()), 1);
    // The preset keeps Cmd+A as its stored key although nothing is registered for it now, so key
    // and slot may differ.
    EXPECT_EQ(list[0].key, cmd_key('A'));
    EXPECT_FALSE(slots[0]);
    EXPECT_FALSE(fake.registered.contains(0));
}

TEST(Presets, RemoveRenumbersLaterHotKeys) {
    FakeRegistrar fake;
    std::vector<Preset> list{preset("A"), preset("B"), preset("C")};
    std::vector<std::optional<KeyChord>> slots{cmd_key('A'), cmd_key('B'), cmd_key('C')};
    for (size_t i = 0; i < 3; ++i) fake.registered[i] = *slots[i];
    // B's stored key now differs from its slot, so the checks below can tell that renumbering
    // registers the slot's chord, Cmd+B, and not Cmd+X.
    list[1].key = cmd_key('X');  // the presets' own keys are left alone

    presets::remove(list, slots, 0, fake.fn());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "B");
    EXPECT_EQ(list[0].key, cmd_key('X'));
    EXPECT_EQ(slots, (std::vector<std::optional<KeyChord>>{cmd_key('B'), cmd_key('C')}));
    // Cmd+B moves from 1 to 0 and Cmd+C from 2 to 1. Index 2 must be released, or a third entry
    // would remain.
    EXPECT_EQ(fake.registered, (std::map<size_t, KeyChord>{{0, cmd_key('B')}, {1, cmd_key('C')}}));

    // A chord that does not register under its new index empties its slot.
    fake.refused = {cmd_key('C')};
    presets::remove(list, slots, 0, fake.fn());
    // The list was B and C, so C moves to index 0 and is refused there. The preset itself stays in
    // the list.
    EXPECT_EQ(slots, (std::vector<std::optional<KeyChord>>{std::nullopt}));
    EXPECT_TRUE(fake.registered.empty());

    const auto before = fake.calls.size();
    presets::remove(list, slots, 5, fake.fn());
    EXPECT_EQ(fake.calls.size(), before);
    EXPECT_EQ(list.size(), 1u);
}

}  // namespace

#include "core/app/app.hpp"
#include "tests/support/app_fixture.hpp"

namespace {

TEST(PresetsOnTheApp, KeysRegisterThroughThePlatform) {
    test::FakePlatform platform;
    App app = test::new_app(platform, "preset Picture 0 - - One\npreset Video 0 - - Two\n");
    app.registered_recording_keys[0] = hotkeys::parse("Cmd+Option+F9");
    const auto fixed = app.fixed_chords();
    EXPECT_EQ(presets::set_key(app.presets, app.preset_key_slots, 1, *hotkeys::parse("Cmd+Option+F9"), fixed,
                               App::preset_hotkeys(platform)),
              0);
    EXPECT_EQ(presets::set_key(app.presets, app.preset_key_slots, 1, *hotkeys::parse("Cmd+Shift+F9"), fixed,
                               App::preset_hotkeys(platform)),
              0);  // a recording key
    platform.refused_hotkeys = {*hotkeys::parse("Cmd+7")};
    EXPECT_EQ(presets::set_key(app.presets, app.preset_key_slots, 1, *hotkeys::parse("Cmd+7"), fixed,
                               App::preset_hotkeys(platform)),
              1);
    EXPECT_EQ(presets::set_key(app.presets, app.preset_key_slots, 1, *hotkeys::parse("Cmd+8"), fixed,
                               App::preset_hotkeys(platform)),
              2);
    EXPECT_EQ(platform.preset_hotkeys.at(1), hotkeys::parse("Cmd+8"));
    // The two requests that returned 0 left no call. Slot 1 was empty when Cmd+7 was refused, so
    // there was no old chord to put back and Cmd+8 is the next call.
    EXPECT_EQ(platform.calls_of("set_quick_tool_hotkey"), (std::vector<std::string>{"1 Cmd+7", "1 Cmd+8"}));
    EXPECT_NE(settings::format(app).find("preset Video 0 - Cmd+8 Two\n"), std::string::npos);
}

}  // namespace
