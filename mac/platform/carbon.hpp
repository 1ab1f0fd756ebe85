// The Carbon event calls behind global hot keys: an event handler on the
// application's event target, hot keys registered on it, and the hot-key id
// read back from a press. Declared with the platform's names and layouts.
#pragma once

#include <cstddef>
#include <cstdint>

// Declares what a program needs to own system-wide key combinations. InstallEventHandler ties a
// handler to a target for the class and kind pairs it lists, and RegisterEventHotKey binds a key
// with its modifiers to an id the caller picks. A press then reaches the handler as an event, and
// GetEventParameter copies that id out, which tells several hot keys apart. The references written
// through out_ref must be kept, since RemoveEventHandler and UnregisterEventHotKey take them to
// undo the two steps.
struct OpaqueEventHandlerCallRef;
struct OpaqueEventRef;
struct OpaqueEventHandlerRef;
struct OpaqueEventTargetRef;
struct OpaqueEventHotKeyRef;

using OSStatus = int32_t;
using OSType = uint32_t;
using UInt32 = uint32_t;
using OptionBits = uint32_t;
using ItemCount = unsigned long;
using ByteCount = unsigned long;
using EventParamName = OSType;
using EventParamType = OSType;
using EventHandlerCallRef = OpaqueEventHandlerCallRef*;
using EventRef = OpaqueEventRef*;
using EventHandlerRef = OpaqueEventHandlerRef*;
using EventTargetRef = OpaqueEventTargetRef*;
using EventHotKeyRef = OpaqueEventHotKeyRef*;
using EventHandlerProcPtr = OSStatus (*)(EventHandlerCallRef call, EventRef event, void* user_data);
using EventHandlerUPP = EventHandlerProcPtr;

struct EventTypeSpec {
    UInt32 eventClass;
    UInt32 eventKind;
};

struct EventHotKeyID {
    OSType signature;
    UInt32 id;
};

// Both structures cross into the system as raw memory, so a changed field or added padding has to
// stop the build here.
static_assert(sizeof(EventTypeSpec) == 8 && sizeof(EventHotKeyID) == 8, "platform layouts");

// A four-character code as the platform writes it: the letters as a
// big-endian 32-bit number.
constexpr OSType four_char_code(const char (&code)[5]) {
    // "keyb" gives 0x6B657962. Going through uint8_t first keeps a char above 0x7F from
    // sign-extending over the other letters.
    return (OSType{static_cast<uint8_t>(code[0])} << 24) | (OSType{static_cast<uint8_t>(code[1])} << 16) |
           (OSType{static_cast<uint8_t>(code[2])} << 8) | OSType{static_cast<uint8_t>(code[3])};
}

inline constexpr OSStatus noErr = 0;
inline constexpr OSStatus paramErr = -50;
inline constexpr OSStatus eventParameterNotFoundErr = -9870;
// A handler returns this to let the event travel on to other handlers; noErr ends its journey.
inline constexpr OSStatus eventNotHandledErr = -9874;
inline constexpr OSStatus eventHotKeyExistsErr = -9878;
inline constexpr OSStatus eventHotKeyInvalidErr = -9879;

inline constexpr UInt32 kEventClassKeyboard = four_char_code("keyb");
inline constexpr UInt32 kEventHotKeyPressed = 5;
inline constexpr UInt32 kEventHotKeyReleased = 6;
inline constexpr EventParamName kEventParamDirectObject = four_char_code("----");
inline constexpr EventParamType typeEventHotKeyID = four_char_code("hkid");
inline constexpr EventParamType typeWildCard = four_char_code("****");

// Modifier bits of a hot key.
inline constexpr UInt32 cmdKey = 0x100;
// These bits combine with OR, so command with shift is 0x300. They are not the CGEventFlags masks,
// where shift is 0x20000.
inline constexpr UInt32 shiftKey = 0x200;
inline constexpr UInt32 optionKey = 0x800;
inline constexpr UInt32 controlKey = 0x1000;

extern "C" {
EventTargetRef GetApplicationEventTarget(void);
// type_count counts entries of types, not bytes.
OSStatus InstallEventHandler(EventTargetRef target, EventHandlerUPP handler, ItemCount type_count,
                             const EventTypeSpec* types, void* user_data, EventHandlerRef* out_ref);
OSStatus RemoveEventHandler(EventHandlerRef handler);
OSStatus RegisterEventHotKey(UInt32 key_code, UInt32 modifiers, EventHotKeyID hot_key_id, EventTargetRef target,
                             OptionBits options, EventHotKeyRef* out_ref);
OSStatus UnregisterEventHotKey(EventHotKeyRef hot_key);
// buffer_size is in bytes: reading a hot key's id takes sizeof(EventHotKeyID), which is 8.
OSStatus GetEventParameter(EventRef event, EventParamName name, EventParamType desired_type,
                           EventParamType* out_actual_type, ByteCount buffer_size, ByteCount* out_actual_size,
                           void* out_data);
UInt32 GetEventClass(EventRef event);
UInt32 GetEventKind(EventRef event);
}
