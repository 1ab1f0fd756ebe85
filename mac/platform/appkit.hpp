// AppKit's numeric constants as the shell passes them in messages: window
// style masks, backing, levels and sharing types, event types and masks,
// modifier flags and the answers of panels and the application delegate.
#pragma once

#include "mac/platform/types.hpp"

#include <cstdint>

using NSWindowStyleMask = NSUInteger;
using NSEventType = NSUInteger;
using NSEventMask = uint64_t;
using NSEventModifierFlags = NSUInteger;
using NSTimeInterval = double;

// The masks are bits to be joined with |: titled, closable and resizable make 1 + 2 + 8 = 11.
// Borderless is 0, the absence of them all, so it can be tested only by comparing, not with &.
inline constexpr NSWindowStyleMask NSWindowStyleMaskBorderless = 0;
inline constexpr NSWindowStyleMask NSWindowStyleMaskTitled = 1;
inline constexpr NSWindowStyleMask NSWindowStyleMaskClosable = 2;
inline constexpr NSWindowStyleMask NSWindowStyleMaskMiniaturizable = 4;
inline constexpr NSWindowStyleMask NSWindowStyleMaskResizable = 8;
inline constexpr NSWindowStyleMask NSWindowStyleMaskFullSizeContentView = 1u << 15;

inline constexpr NSUInteger NSBackingStoreBuffered = 2;

// A window of a higher level stays in front of those of lower levels; orderWindow:relativeTo:
// arranges windows within a level.
inline constexpr NSInteger NSNormalWindowLevel = 0;
inline constexpr NSInteger NSFloatingWindowLevel = 3;
inline constexpr NSInteger NSStatusWindowLevel = 25;
inline constexpr NSInteger NSScreenSaverWindowLevel = 1000;

inline constexpr NSUInteger NSWindowSharingNone = 0;
inline constexpr NSUInteger NSWindowSharingReadOnly = 1;

inline constexpr NSInteger NSWindowAnimationBehaviorNone = 2;
inline constexpr NSInteger NSWindowTitleHidden = 1;

// Where orderWindow:relativeTo: puts a window.
inline constexpr NSInteger NSWindowAbove = 1;
// Takes the window off the screen, whatever window it is given relative to.
inline constexpr NSInteger NSWindowOut = 0;
inline constexpr NSInteger NSWindowBelow = -1;

// Event types are plain numbers, not bits, and must go through event_mask_of before they are
// joined into a mask: the type 1 becomes 2, the type 22 becomes 1 << 22. A type has to be below
// 64, the width of the mask.
inline constexpr NSEventType NSEventTypeLeftMouseDown = 1;
inline constexpr NSEventType NSEventTypeLeftMouseUp = 2;
inline constexpr NSEventType NSEventTypeRightMouseDown = 3;
inline constexpr NSEventType NSEventTypeRightMouseUp = 4;
inline constexpr NSEventType NSEventTypeMouseMoved = 5;
inline constexpr NSEventType NSEventTypeLeftMouseDragged = 6;
inline constexpr NSEventType NSEventTypeRightMouseDragged = 7;
inline constexpr NSEventType NSEventTypeKeyDown = 10;
inline constexpr NSEventType NSEventTypeKeyUp = 11;
inline constexpr NSEventType NSEventTypeFlagsChanged = 12;
inline constexpr NSEventType NSEventTypeApplicationDefined = 15;
inline constexpr NSEventType NSEventTypeScrollWheel = 22;
inline constexpr NSEventType NSEventTypeOtherMouseDown = 25;
inline constexpr NSEventType NSEventTypeOtherMouseUp = 26;
inline constexpr NSEventType NSEventTypeOtherMouseDragged = 27;

inline constexpr NSEventMask NSEventMaskAny = ~NSEventMask{0};
// The mask bit of one event type.
constexpr NSEventMask event_mask_of(NSEventType type) { return NSEventMask{1} << type; }

// The flags are single bits from 16 up, and the lower 16 bits of an event's flags can hold
// device-dependent state. Test with & rather than ==, or mask those bits off first; shift with
// command is (1 << 17) + (1 << 20) = 1179648.
inline constexpr NSEventModifierFlags NSEventModifierFlagCapsLock = 1u << 16;
inline constexpr NSEventModifierFlags NSEventModifierFlagShift = 1u << 17;
inline constexpr NSEventModifierFlags NSEventModifierFlagControl = 1u << 18;
inline constexpr NSEventModifierFlags NSEventModifierFlagOption = 1u << 19;
inline constexpr NSEventModifierFlags NSEventModifierFlagCommand = 1u << 20;

inline constexpr NSInteger NSApplicationActivationPolicyRegular = 0;
// The application delegate's answers to applicationShouldTerminate: the 0 keeps the program
// running.
inline constexpr NSUInteger NSTerminateCancel = 0;
inline constexpr NSUInteger NSTerminateNow = 1;
inline constexpr NSInteger NSModalResponseOK = 1;
inline constexpr NSInteger NSModalResponseCancel = 0;
