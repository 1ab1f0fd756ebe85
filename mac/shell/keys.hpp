// The keyboard as the shell sees it: AppKit's key codes and modifier flags
// turned into the core's keys and modifier bytes, the text a key press types,
// the key codes and modifier bits of global hot keys, and what a hot-key press
// asks for.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/platform/event.hpp"
#include "core/prefs/hotkeys.hpp"

namespace shell {

// Mods from an event's modifierFlags: control, shift, option, command. Caps
// Lock, the numeric pad and the function flag are not reported.
Mods modifier_bytes(uint64_t modifier_flags);

// The key of a key press from its virtual key code and the text of
// charactersIgnoringModifiers.
Key key_from_event(uint16_t key_code, std::string_view text);

// Whether a key-down's characters are typed text: not empty and free of
// control characters and the system's function-key characters.
bool is_typed_text(std::string_view characters);

// The virtual key code of the key that carries Q on a US layout.
inline constexpr uint16_t kQuitKeyCode = 12;

}  // namespace shell

namespace shell::hotkeys {

// The signature of every hot key the program registers: "PmTx".
inline constexpr uint32_t kSignature = 0x506D5478;

inline constexpr uint32_t kIdMain = 1;
inline constexpr uint32_t kIdCapture = 2;     // 2 and 3: the two chords of `keys`
inline constexpr uint32_t kIdQuickTool = 4;   // 4 to 8: presets 0 to 4
inline constexpr uint32_t kIdSymbolicBase = 256;

inline constexpr uint32_t kModCommand = 0x100;
inline constexpr uint32_t kModShift = 0x200;
inline constexpr uint32_t kModOption = 0x800;
inline constexpr uint32_t kModControl = 0x1000;

// The key code and modifier bits a chord is registered with; none for a key
// that cannot be a hot key (named keys, F13 and above, punctuation).
struct HotKeyCode {
    uint32_t key_code = 0;
    uint32_t modifiers = 0;
    friend bool operator==(const HotKeyCode&, const HotKeyCode&) = default;
};
std::optional<HotKeyCode> code_for_chord(const KeyChord& chord);

// The US-layout key code of a letter (either case) or digit; none otherwise.
std::optional<uint32_t> code_for_character(char32_t c);

// Cmd+Shift+2, the main key when no other is chosen.
KeyChord default_main_chord();

// One of the system's screenshot keys that the program can take over.
struct SystemKey {
    int32_t symbolic = 0;   // the system's symbolic hot-key number
    uint32_t key_code = 0;
    uint32_t modifiers = 0; // Carbon bits
    std::string_view text;  // as log lines name it
};
inline constexpr SystemKey kSystemKeys[5] = {
    {28, 20, kModCommand | kModShift, "Cmd+Shift+3"},
    {29, 20, kModCommand | kModShift | kModControl, "Ctrl+Cmd+Shift+3"},
    {30, 21, kModCommand | kModShift, "Cmd+Shift+4"},
    {31, 21, kModCommand | kModShift | kModControl, "Ctrl+Cmd+Shift+4"},
    {184, 23, kModCommand | kModShift, "Cmd+Shift+5"},
};

// The event a press of the hot key with this id posts; none means the id
// could not be read, which posts StartCapture as well.
Event event_for_hot_key(std::optional<uint32_t> id);

}  // namespace shell::hotkeys
