/*
 * Converts hot-key chords between text, key presses and KeyChord values. parse and chord_from_key
 * apply the same rule: F1 to F24 stand alone or with modifiers, while a letter or digit needs the
 * primary modifier or Alt. Both store letters in upper case, so a chord read from settings equals
 * the same chord pressed on the keyboard. The one shared state is the Command-key flag, which
 * callers pass to to_text and which is the default permission in chord_from_key.
 */
#include "core/prefs/hotkeys.hpp"

#include <atomic>
#include <vector>

#include <fmt/format.h>

#include "core/base/text.hpp"

namespace {

// Relaxed order is enough because no other data is published through this flag.
std::atomic<bool> g_uses_command_key{false};

bool is_upper_letter_or_digit(uint32_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

bool operator==(const Key& a, const Key& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case KeyKind::Char:
        case KeyKind::Other:
            return a.code == b.code;
        case KeyKind::F:
            return a.number == b.number;
        default:
            return true;
    }
}

std::string KeyChord::to_text(bool command_words) const {
    std::string out;
    if (cmd) out += command_words ? "Cmd+" : "Ctrl+";
    if (alt) out += command_words ? "Option+" : "Alt+";
    if (shift) out += "Shift+";
    if (key.kind == KeyKind::Char) {
        // Surrogates and values above 0x10FFFF have no UTF-8 form, so such a key adds nothing
        // after the modifiers.
        if (key.code <= 0x10FFFF && !(key.code >= 0xD800 && key.code <= 0xDFFF))
            text::append_utf8(out, static_cast<char32_t>(key.code));
    } else if (key.kind == KeyKind::F) {
        out += fmt::format("F{}", key.number);
    }
    return out;
}

bool KeyChord::equals_either(const std::optional<KeyChord>& chord, const std::optional<KeyChord>& first,
                             const std::optional<KeyChord>& second) {
    return chord == first || chord == second;
}

namespace hotkeys {

bool uses_command_key() { return g_uses_command_key.load(std::memory_order_relaxed); }
void set_uses_command_key() { g_uses_command_key.store(true, std::memory_order_relaxed); }

std::optional<KeyChord> parse(std::string_view input) {
    const std::string_view whole = text::trim(input);
    std::vector<std::string_view> pieces;
    for (size_t start = 0;;) {
        const size_t plus = whole.find('+', start);
        pieces.push_back(whole.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }

    KeyChord chord;
    bool have_key = false;
    for (const std::string_view raw : pieces) {
        const std::string_view trimmed = text::trim(raw);
        // An empty piece rejects the whole text, so "Cmd+" and "Cmd++A" both fail.
        if (trimmed.empty()) return std::nullopt;
        std::string word(trimmed);
        for (char& c : word)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        // Both vocabularies are read whatever the flag says, so "Ctrl+Alt+P" and "Cmd+Option+P"
        // give the same chord. Order and repetition of modifiers do not matter.
        if (word == "CMD" || word == "CTRL") {
            chord.cmd = true;
        } else if (word == "ALT" || word == "OPTION") {
            chord.alt = true;
        } else if (word == "SHIFT") {
            chord.shift = true;
        } else {
            if (have_key) return std::nullopt;
            have_key = true;
            if (word.size() == 1) {
                // A lone "F" lands here as the letter; word[1] below is therefore within the word.
                chord.key = Key::character(static_cast<unsigned char>(word[0]));
            } else if (word[0] == 'F' && word[1] >= '0' && word[1] <= '9') {
                const auto n = text::parse_unsigned<uint8_t>(std::string_view(word).substr(1));
                if (!n) return std::nullopt;
                chord.key = Key::function(*n);
            } else {
                return std::nullopt;
            }
        }
    }
    if (!have_key) return std::nullopt;
    if (chord.key.kind == KeyKind::F) {
        if (chord.key.number < 1 || chord.key.number > 24) return std::nullopt;
        return chord;
    }
    // "Shift+A" and plain "A" are refused here, since a global hot key on them would catch
    // ordinary typing.
    if (is_upper_letter_or_digit(chord.key.code) && (chord.cmd || chord.alt)) return chord;
    return std::nullopt;
}

std::optional<KeyChord> chord_from_key(const Key& key, uint8_t primary, uint8_t shift, uint8_t option, uint8_t command,
                                       bool command_allowed) {
    if (command != 0 && !command_allowed) return std::nullopt;
    KeyChord chord;
    // Only the primary byte sets cmd; the command byte merely decides above whether the press may
    // count.
    chord.cmd = primary != 0;
    chord.alt = option != 0;
    chord.shift = shift != 0;
    if (key.kind == KeyKind::F) {
        if (key.number < 1 || key.number > 24) return std::nullopt;
        chord.key = Key::function(key.number);
        return chord;
    }
    if (key.kind != KeyKind::Char) return std::nullopt;
    uint32_t c = key.code;
    if (c >= 'a' && c <= 'z') c = c - 'a' + 'A';
    if (!is_upper_letter_or_digit(c) || !(chord.cmd || chord.alt)) return std::nullopt;
    chord.key = Key::character(c);
    return chord;
}

// The flags follow the field order cmd, alt, shift, so the false in the middle is alt.
KeyChord reserved_chord() { return KeyChord{Key::character('S'), true, false, true}; }

}  // namespace hotkeys
