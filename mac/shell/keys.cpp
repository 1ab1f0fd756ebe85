/*
 * Translates between the platform's key codes and the core's keys, both ways, with fixed tables
 * and no stored state. A key press goes in as a code plus its text and comes out as a Key; a chord
 * goes the other way and comes out as the code and Carbon bits to register. When a registered key
 * is pressed, its id is mapped back to the event to post.
 */
#include "mac/shell/keys.hpp"

#include "core/base/text.hpp"

namespace shell {

Mods modifier_bytes(uint64_t flags) {
    // Mods lists control before shift, so bit 18 is read before bit 17. Flags 0x120000 have bits
    // 17 and 20 set and give {0, 1, 0, 1}: shift and command.
    const auto bit = [flags](int n) -> uint8_t { return (flags >> n) & 1u; };
    return Mods{bit(18), bit(17), bit(19), bit(20)};
}

Key key_from_event(uint16_t key_code, std::string_view text) {
    switch (key_code) {
        case 36:
        case 76: return Key::named(KeyKind::Return);
        case 48: return Key::named(KeyKind::Tab);
        case 49: return Key::named(KeyKind::Space);
        case 51: return Key::named(KeyKind::Delete);
        case 53: return Key::named(KeyKind::Escape);
        case 117: return Key::named(KeyKind::ForwardDelete);
        case 115: return Key::named(KeyKind::Home);
        case 119: return Key::named(KeyKind::End);
        case 116: return Key::named(KeyKind::PageUp);
        case 121: return Key::named(KeyKind::PageDown);
        case 123: return Key::named(KeyKind::Left);
        case 124: return Key::named(KeyKind::Right);
        case 125: return Key::named(KeyKind::Down);
        case 126: return Key::named(KeyKind::Up);
        default: break;
    }
    // The position gives the function key's number, as the codes follow no order: 99 is at index
    // 2, so it is F3.
    static constexpr uint16_t kFunctionCodes[12] = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111};
    for (uint8_t i = 0; i < 12; ++i) {
        if (kFunctionCodes[i] == key_code) return Key::function(static_cast<uint8_t>(i + 1));
    }
    // Codes with a fixed meaning are settled above; letters and digits come from the text, so they
    // follow the active layout. Only the first code point counts, and lower case is folded so that
    // q and Q are one key.
    if (!text.empty()) {
        const char32_t c = text::decode_at(text, 0).value;
        if (c >= U'a' && c <= U'z') return Key::character(c - U'a' + U'A');
        if ((c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9')) return Key::character(c);
    }
    return Key::other(key_code);
}

bool is_typed_text(std::string_view characters) {
    if (characters.empty()) return false;
    for (size_t pos = 0; pos < characters.size();) {
        const text::CodePoint cp = text::decode_at(characters, pos);
        const char32_t c = cp.value;
        // One such character rejects the whole string. AppKit reports arrows and function keys as
        // characters from 0xF700 up.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0xF700 && c <= 0xF8FF)) return false;
        pos += cp.length;
    }
    return true;
}

}  // namespace shell

namespace shell::hotkeys {

std::optional<uint32_t> code_for_character(char32_t c) {
    // Indexed by distance from the letter a: c is index 2, code 8.
    static constexpr uint32_t kLetters[26] = {0,  11, 8,  2,  14, 3,  5,  4,  34, 38, 40, 37, 46,
                                              45, 31, 35, 12, 15, 1,  17, 32, 9,  13, 7,  16, 6};
    static constexpr uint32_t kDigits[10] = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
    if (c >= U'a' && c <= U'z') return kLetters[c - U'a'];
    if (c >= U'A' && c <= U'Z') return kLetters[c - U'A'];
    if (c >= U'0' && c <= U'9') return kDigits[c - U'0'];
    return std::nullopt;
}

std::optional<HotKeyCode> code_for_chord(const KeyChord& chord) {
    static constexpr uint32_t kFunctionCodes[12] = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111};
    std::optional<uint32_t> code;
    if (chord.key.kind == KeyKind::F) {
        if (chord.key.number >= 1 && chord.key.number <= 12) code = kFunctionCodes[chord.key.number - 1];
    } else if (chord.key.kind == KeyKind::Char) {
        code = code_for_character(static_cast<char32_t>(chord.key.code));
    }
    // Still empty for named keys, function numbers outside 1 to 12 and characters without a code.
    // Cmd+Shift+2 passes with code 19 and modifiers 0x300.
    if (!code) return std::nullopt;
    uint32_t mods = 0;
    if (chord.cmd) mods |= kModCommand;
    if (chord.alt) mods |= kModOption;
    if (chord.shift) mods |= kModShift;
    return HotKeyCode{*code, mods};
}

KeyChord default_main_chord() { return KeyChord{Key::character(U'2'), true, false, true}; }

Event event_for_hot_key(std::optional<uint32_t> id) {
    if (!id) return Event::of_kind(EventKind::StartCapture);
    const uint32_t n = *id;
    for (const SystemKey& key : kSystemKeys) {
        // Symbolic numbers are offset by 256 to stay clear of ids 1 to 8: id 284 is key 28.
        if (n == kIdSymbolicBase + static_cast<uint32_t>(key.symbolic)) {
            return Event::system_screenshot_key(n - kIdSymbolicBase);
        }
    }
    if (n == kIdCapture) return Event::of_kind(EventKind::RecordingKey, 0);
    if (n == kIdCapture + 1) return Event::of_kind(EventKind::RecordingKey, 1);
    // Id 6 gives preset 2. The main id and unknown ids fall through to StartCapture.
    if (n >= kIdQuickTool && n < kIdQuickTool + 5) return Event::preset_key(n - kIdQuickTool);
    return Event::of_kind(EventKind::StartCapture);
}

}  // namespace shell::hotkeys
