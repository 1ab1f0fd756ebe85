// Keys of key events and the key chords that the user picks as global hot keys:
// their text form in settings.txt, how a key press becomes a chord, and equality.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class KeyKind : uint8_t {
    Char = 0,
    Escape = 1,
    Return = 2,
    Tab = 3,
    Delete = 4,
    ForwardDelete = 5,
    Left = 6,
    Right = 7,
    Up = 8,
    Down = 9,
    Home = 10,
    End = 11,
    PageUp = 12,
    PageDown = 13,
    Space = 14,
    F = 15,
    Other = 16,
};

// The key of a key event or of a chord. `number` is used by F keys only (1 for
// F1); `code` holds the code point of a Char key and the platform's key code of
// an Other key.
struct Key {
    KeyKind kind = KeyKind::Other;
    uint8_t number = 0;
    uint32_t code = 0;

    static Key character(char32_t c) { return {KeyKind::Char, 0, static_cast<uint32_t>(c)}; }
    static Key function(uint8_t n) { return {KeyKind::F, n, 0}; }
    static Key named(KeyKind kind) { return {kind, 0, 0}; }
    static Key other(uint32_t key_code) { return {KeyKind::Other, 0, key_code}; }

    // Char and Other compare by code, F by number, named keys by kind alone, so
    // leftovers in the unused fields never make two keys differ.
    friend bool operator==(const Key& a, const Key& b);
};

// A key with modifiers. `cmd` is the primary modifier: Command on the Mac,
// Control elsewhere. A missing chord is an absent std::optional<KeyChord>.
struct KeyChord {
    Key key;
    bool cmd = false;
    bool alt = false;
    bool shift = false;

    friend bool operator==(const KeyChord&, const KeyChord&) = default;

    // The chord as shown and stored: "Cmd+Option+Shift+F9" with the Command-key
    // words, "Ctrl+Alt+Shift+F9" without.
    std::string to_text(bool command_words) const;

    // Whether the chord equals the first or the second of the pair; two absent
    // chords count as equal.
    static bool equals_either(const std::optional<KeyChord>& chord, const std::optional<KeyChord>& first,
                              const std::optional<KeyChord>& second);
};

namespace hotkeys {

// Process-wide choice of the Command-key words; set once at start-up and never
// cleared. It also lets a held Command key make a chord.
bool uses_command_key();
void set_uses_command_key();

// Reads the text form; absent for anything that is not a usable chord.
std::optional<KeyChord> parse(std::string_view text);

// The chord that a key press makes. Modifier bytes are 0 or 1: primary, Shift,
// Option, Command. A held Command key makes no chord unless Command is allowed
// (by default: when the Command-key words are in use).
std::optional<KeyChord> chord_from_key(const Key& key, uint8_t primary, uint8_t shift, uint8_t option, uint8_t command,
                                       bool command_allowed = uses_command_key());

// Cmd+Shift+S, which presets may not take.
KeyChord reserved_chord();

}  // namespace hotkeys
