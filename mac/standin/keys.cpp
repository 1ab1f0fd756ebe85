/*
 * Translates between virtual key codes, the text they type, their event flags and their names, by
 * linear search through constant tables. Going from code to text, the printing keys are tried
 * first, then the keypad, then the control and function keys. Going from a character or a name to
 * a code reads the same tables the other way. Nothing here changes state, so calls may come in any
 * order, and an unknown key gives an empty result or no flags.
 */
#include "mac/standin/keys.hpp"

#include <array>

#include "core/base/text.hpp"

namespace standin {
namespace {

// For letters `plain` has to be the lower-case form: is_letter is asked about it, and the Control
// arithmetic counts from 'a'.
struct PrintingKey {
    uint16_t code;
    char plain;
    char shifted;
};

// Keys that type a character, with the character Shift gives.
constexpr std::array<PrintingKey, 48> kPrinting{{
    {0, 'a', 'A'},   {1, 's', 'S'},   {2, 'd', 'D'},   {3, 'f', 'F'},   {4, 'h', 'H'},   {5, 'g', 'G'},
    {6, 'z', 'Z'},   {7, 'x', 'X'},   {8, 'c', 'C'},   {9, 'v', 'V'},   {11, 'b', 'B'},  {12, 'q', 'Q'},
    {13, 'w', 'W'},  {14, 'e', 'E'},  {15, 'r', 'R'},  {16, 'y', 'Y'},  {17, 't', 'T'},  {18, '1', '!'},
    {19, '2', '@'},  {20, '3', '#'},  {21, '4', '$'},  {22, '6', '^'},  {23, '5', '%'},  {24, '=', '+'},
    {25, '9', '('},  {26, '7', '&'},  {27, '-', '_'},  {28, '8', '*'},  {29, '0', ')'},  {30, ']', '}'},
    {31, 'o', 'O'},  {32, 'u', 'U'},  {33, '[', '{'},  {34, 'i', 'I'},  {35, 'p', 'P'},  {37, 'l', 'L'},
    {38, 'j', 'J'},  {39, '\'', '"'}, {40, 'k', 'K'},  {41, ';', ':'},  {42, '\\', '|'}, {43, ',', '<'},
    {44, '/', '?'},  {45, 'n', 'N'},  {46, 'm', 'M'},  {47, '.', '>'},  {49, ' ', ' '},  {50, '`', '~'},
}};

// Keypad keys: the same character with or without Shift.
constexpr std::array<PrintingKey, 16> kKeypad{{
    {65, '.', '.'}, {67, '*', '*'}, {69, '+', '+'}, {75, '/', '/'}, {78, '-', '-'}, {81, '=', '='},
    {82, '0', '0'}, {83, '1', '1'}, {84, '2', '2'}, {85, '3', '3'}, {86, '4', '4'}, {87, '5', '5'},
    {88, '6', '6'}, {89, '7', '7'}, {91, '8', '8'}, {92, '9', '9'},
}};

// The character is wider than a PrintingKey's char because the function characters, and U+00A7 at
// code 10, take more than one byte in UTF-8.
struct ControlKey {
    uint16_t code;
    char32_t character;
};

// Keys that type a control character or a private-use function character.
constexpr std::array<ControlKey, 37> kControlKeys{{
    {36, U'\r'},     {76, 0x03},      {48, U'\t'},     {51, 0x7F},      {53, 0x1B},      {71, 0xF739},
    {117, 0xF728},   {115, 0xF729},   {119, 0xF72B},   {116, 0xF72C},   {121, 0xF72D},   {126, 0xF700},
    {125, 0xF701},   {123, 0xF702},   {124, 0xF703},   {114, 0xF746},   {122, 0xF704},   {120, 0xF705},
    {99, 0xF706},    {118, 0xF707},   {96, 0xF708},    {97, 0xF709},    {98, 0xF70A},    {100, 0xF70B},
    {101, 0xF70C},   {109, 0xF70D},   {103, 0xF70E},   {111, 0xF70F},   {105, 0xF710},   {107, 0xF711},
    {113, 0xF712},   {106, 0xF713},   {64, 0xF714},    {79, 0xF715},    {80, 0xF716},    {90, 0xF717},
    {10, U'\u00a7'},
}};

// Function keys F1 to F20 in order.
constexpr std::array<uint16_t, 20> kFunctionKeys{122, 120, 99, 118, 96, 97, 98, 100, 101, 109,
                                                 103, 111, 105, 107, 113, 106, 64, 79, 80, 90};

std::string utf8(char32_t c) {
    std::string out;
    text::append_utf8(out, c);
    return out;
}

bool is_letter(char c) { return c >= 'a' && c <= 'z'; }

}  // namespace

KeyText key_text(uint16_t key_code, uint64_t flags) {
    const bool shift = (flags & kFlagShift) != 0;
    for (const PrintingKey& k : kPrinting) {
        if (k.code != key_code) continue;
        char typed = shift ? k.shifted : k.plain;
        // Caps Lock acts on letters alone and does not cancel Shift: with both held 'a' still
        // gives 'A', while '1' under Caps Lock stays '1'.
        if ((flags & kFlagCapsLock) != 0 && is_letter(k.plain)) typed = k.shifted;
        KeyText text{std::string(1, typed), std::string(1, shift ? k.shifted : k.plain)};
        if ((flags & kFlagControl) != 0 && is_letter(k.plain)) {
            // Control maps a letter to its place in the alphabet, whatever Shift and Caps Lock
            // say: 'c' gives 3.
            text.characters = std::string(1, static_cast<char>(k.plain - 'a' + 1));
        }
        return text;
    }
    for (const PrintingKey& k : kKeypad) {
        if (k.code == key_code) return KeyText{std::string(1, k.plain), std::string(1, k.plain)};
    }
    for (const ControlKey& k : kControlKeys) {
        if (k.code == key_code) return KeyText{utf8(k.character), utf8(k.character)};
    }
    return {};
}

uint64_t key_flags(uint16_t key_code) {
    for (const PrintingKey& k : kKeypad) {
        if (k.code == key_code) return kFlagNumericPad;
    }
    // These two codes stand in kControlKeys, so the keypad search above does not find them.
    if (key_code == 76 || key_code == 71) return kFlagNumericPad;
    // The arrow keys carry both flags, so they have to be caught before the function-key search.
    if (key_code >= 123 && key_code <= 126) return kFlagNumericPad | kFlagFunction;
    for (const uint16_t f : kFunctionKeys) {
        if (f == key_code) return kFlagFunction;
    }
    if (key_code == 114 || key_code == 115 || key_code == 116 || key_code == 117 || key_code == 119 ||
        key_code == 121) {
        return kFlagFunction;
    }
    return 0;
}

std::optional<uint16_t> key_code_named(std::string_view name) {
    if (name.size() == 1) {
        for (const PrintingKey& k : kPrinting) {
            // Only the unshifted character names a key, so "a" is found and "A" is not. The space
            // bar is left out because its name is the word "space".
            if (k.plain == name[0] && k.code != 49) return k.code;
        }
        return std::nullopt;
    }
    if (name.size() >= 2 && name[0] == 'f') {
        unsigned n = 0;
        for (const char c : name.substr(1)) {
            // The bound is tested before the multiplication, so n never exceeds 1009 and a long
            // run of digits cannot overflow.
            if (c < '0' || c > '9' || n > 100) return std::nullopt;
            n = n * 10 + static_cast<unsigned>(c - '0');
        }
        // "f12" takes entry 11, code 111. A leading zero, as in "f01", is refused.
        if (n >= 1 && n <= kFunctionKeys.size() && name[1] != '0') return kFunctionKeys[n - 1];
        return std::nullopt;
    }
    if (name == "space") return 49;
    if (name == "return") return 36;
    if (name == "tab") return 48;
    if (name == "escape") return 53;
    if (name == "delete") return 51;
    return std::nullopt;
}

std::optional<KeyStroke> key_for_character(char32_t character) {
    for (const PrintingKey& k : kPrinting) {
        // The plain character is tested first, so a space, which is the same in both columns,
        // needs no Shift. The keypad is not searched: digits give the main row's keys.
        if (static_cast<char32_t>(static_cast<unsigned char>(k.plain)) == character) return KeyStroke{k.code, false};
        if (static_cast<char32_t>(static_cast<unsigned char>(k.shifted)) == character) return KeyStroke{k.code, true};
    }
    for (const ControlKey& k : kControlKeys) {
        if (k.character == character) return KeyStroke{k.code, false};
    }
    return std::nullopt;
}

}  // namespace standin
