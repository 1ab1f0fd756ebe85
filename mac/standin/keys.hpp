// The US keyboard layout of the stand-in: virtual key codes, the characters
// each key types with and without modifiers, and key names for configuration
// text. Events made from a key code (CGEventCreateKeyboardEvent) and input
// fed in from outside (the X mirror) both go through this one table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace standin {

// Modifier bits shared by CoreGraphics event flags and AppKit's modifier
// flags.
inline constexpr uint64_t kFlagCapsLock = 1u << 16;
inline constexpr uint64_t kFlagShift = 1u << 17;
inline constexpr uint64_t kFlagControl = 1u << 18;
inline constexpr uint64_t kFlagOption = 1u << 19;
inline constexpr uint64_t kFlagCommand = 1u << 20;
inline constexpr uint64_t kFlagNumericPad = 1u << 21;
inline constexpr uint64_t kFlagFunction = 1u << 23;
inline constexpr uint64_t kModifierFlags = kFlagCapsLock | kFlagShift | kFlagControl | kFlagOption | kFlagCommand;

// What a key types, as UTF-8: `characters` with the modifiers applied
// (Shift and Caps Lock shift letters, Control makes control characters),
// `ignoring_modifiers` with only Shift applied. Keys that type nothing give
// empty texts; function and arrow keys give the platform's private-use
// characters (U+F700 and up).
struct KeyText {
    std::string characters;
    std::string ignoring_modifiers;
};

KeyText key_text(uint16_t key_code, uint64_t flags);

// The modifier flags a key's own event carries in addition to the held
// modifiers (the numeric-pad and function flags of keypad, arrow and
// function keys).
uint64_t key_flags(uint16_t key_code);

// The key code of a key named in configuration text: "a".."z", "0".."9",
// "f1".."f20", "space", "return", "tab", "escape", "delete".
std::optional<uint16_t> key_code_named(std::string_view name);

// The key (and whether Shift is needed) that types the character on the US
// layout, for input that arrives as characters.
struct KeyStroke {
    uint16_t key_code = 0;
    bool shift = false;
};
std::optional<KeyStroke> key_for_character(char32_t character);

}  // namespace standin
