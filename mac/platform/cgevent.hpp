// CoreGraphics events: made from scratch (mouse, keyboard, scroll wheel),
// read and changed through their fields, and posted to the system or to one
// process. Locations are global points with a top-left origin.
#pragma once

#include "mac/platform/corefoundation.hpp"
#include "mac/platform/types.hpp"

#include <cstdint>
#include <sys/types.h>

// Declares the means to synthesise input and to inspect or alter it. An event comes from one of
// the create calls, is adjusted through its type, location, flags and numbered fields, and is then
// handed to CGEventPost or CGEventPostToPid. The create and copy calls return a reference the
// caller owns, and posting does not take it over, so it still needs a CFRelease afterwards.
struct __CGEvent;
struct __CGEventSource;

using CGEventRef = __CGEvent*;
using CGEventSourceRef = __CGEventSource*;
using CGEventType = uint32_t;
using CGEventFlags = uint64_t;
using CGMouseButton = uint32_t;
using CGKeyCode = uint16_t;
using CGEventTapLocation = uint32_t;
using CGEventField = uint32_t;
using CGScrollEventUnit = uint32_t;
using UniChar = uint16_t;
using UniCharCount = unsigned long;

inline constexpr CGEventType kCGEventNull = 0;
// A button's down, up and drag types follow no common step: left uses 1, 2 and 6, other buttons
// 25, 26 and 27. Pick them by name rather than by arithmetic.
inline constexpr CGEventType kCGEventLeftMouseDown = 1;
inline constexpr CGEventType kCGEventLeftMouseUp = 2;
inline constexpr CGEventType kCGEventRightMouseDown = 3;
inline constexpr CGEventType kCGEventRightMouseUp = 4;
inline constexpr CGEventType kCGEventMouseMoved = 5;
inline constexpr CGEventType kCGEventLeftMouseDragged = 6;
inline constexpr CGEventType kCGEventRightMouseDragged = 7;
inline constexpr CGEventType kCGEventKeyDown = 10;
inline constexpr CGEventType kCGEventKeyUp = 11;
inline constexpr CGEventType kCGEventFlagsChanged = 12;
inline constexpr CGEventType kCGEventScrollWheel = 22;
// Every button past left and right shares these three types, so kCGMouseEventButtonNumber is what
// tells them apart.
inline constexpr CGEventType kCGEventOtherMouseDown = 25;
inline constexpr CGEventType kCGEventOtherMouseUp = 26;
inline constexpr CGEventType kCGEventOtherMouseDragged = 27;

inline constexpr CGMouseButton kCGMouseButtonLeft = 0;
inline constexpr CGMouseButton kCGMouseButtonRight = 1;
inline constexpr CGMouseButton kCGMouseButtonCenter = 2;

// Masks combine with OR: command with shift is 0x120000. Carbon's modifier bits for the same keys
// have other values and need translating one by one.
inline constexpr CGEventFlags kCGEventFlagMaskAlphaShift = 0x10000;
inline constexpr CGEventFlags kCGEventFlagMaskShift = 0x20000;
inline constexpr CGEventFlags kCGEventFlagMaskControl = 0x40000;
inline constexpr CGEventFlags kCGEventFlagMaskAlternate = 0x80000;
inline constexpr CGEventFlags kCGEventFlagMaskCommand = 0x100000;
inline constexpr CGEventFlags kCGEventFlagMaskNumericPad = 0x200000;
inline constexpr CGEventFlags kCGEventFlagMaskSecondaryFn = 0x800000;

// The tap is the point where a posted event enters the stream. The lower the number, the earlier
// the point and the more listeners the event passes.
inline constexpr CGEventTapLocation kCGHIDEventTap = 0;
inline constexpr CGEventTapLocation kCGSessionEventTap = 1;
inline constexpr CGEventTapLocation kCGAnnotatedSessionEventTap = 2;

inline constexpr CGScrollEventUnit kCGScrollEventUnitPixel = 0;
inline constexpr CGScrollEventUnit kCGScrollEventUnitLine = 1;

// Counts clicks in a row: a double click's second press and release both carry 2, otherwise they
// read as another single click.
inline constexpr CGEventField kCGMouseEventClickState = 1;
inline constexpr CGEventField kCGMouseEventButtonNumber = 3;
inline constexpr CGEventField kCGKeyboardEventAutorepeat = 8;
inline constexpr CGEventField kCGKeyboardEventKeycode = 9;
// Axis 1 is vertical and axis 2 horizontal. These deltas are in lines, the point deltas below in
// pixels.
inline constexpr CGEventField kCGScrollWheelEventDeltaAxis1 = 11;
inline constexpr CGEventField kCGScrollWheelEventDeltaAxis2 = 12;
inline constexpr CGEventField kCGScrollWheelEventIsContinuous = 88;
inline constexpr CGEventField kCGScrollWheelEventPointDeltaAxis1 = 96;
inline constexpr CGEventField kCGScrollWheelEventPointDeltaAxis2 = 97;
inline constexpr CGEventField kCGEventTargetUnixProcessID = 41;

extern "C" {
CGEventRef CGEventCreate(CGEventSourceRef source);
CGEventRef CGEventCreateMouseEvent(CGEventSourceRef source, CGEventType type, CGPoint location,
                                   CGMouseButton button);
// key names a position on the keyboard, not a character; the text it yields depends on the layout
// unless CGEventKeyboardSetUnicodeString sets it.
CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode key, bool key_down);
// wheel1 is the vertical amount; the further amounts follow as int32_t.
CGEventRef CGEventCreateScrollWheelEvent2(CGEventSourceRef source, CGScrollEventUnit units, uint32_t wheel_count,
                                          int32_t wheel1, int32_t wheel2, int32_t wheel3);
CGEventRef CGEventCreateCopy(CGEventRef event);

CGEventType CGEventGetType(CGEventRef event);
void CGEventSetType(CGEventRef event, CGEventType type);
CGPoint CGEventGetLocation(CGEventRef event);
void CGEventSetLocation(CGEventRef event, CGPoint location);
CGEventFlags CGEventGetFlags(CGEventRef event);
// Replaces the whole set of flags, so adding one means OR-ing it into what CGEventGetFlags
// returns.
void CGEventSetFlags(CGEventRef event, CGEventFlags flags);
int64_t CGEventGetIntegerValueField(CGEventRef event, CGEventField field);
void CGEventSetIntegerValueField(CGEventRef event, CGEventField field, int64_t value);
double CGEventGetDoubleValueField(CGEventRef event, CGEventField field);
void CGEventSetDoubleValueField(CGEventRef event, CGEventField field, double value);
// length counts UTF-16 units, not characters: one outside the basic plane, such as an emoji, takes
// two.
void CGEventKeyboardSetUnicodeString(CGEventRef event, UniCharCount length, const UniChar* text);
// max_length is the room in text, also in UTF-16 units.
void CGEventKeyboardGetUnicodeString(CGEventRef event, UniCharCount max_length, UniCharCount* actual_length,
                                     UniChar* text);

void CGEventPost(CGEventTapLocation tap, CGEventRef event);
void CGEventPostToPid(pid_t pid, CGEventRef event);
}
