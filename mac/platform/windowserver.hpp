// The window server as CoreGraphics shows it: displays, the list of windows
// with their properties, display and window grabs, the pointer, and the
// privacy checks for screen recording and event posting. Global coordinates
// here are points with the origin at the top-left corner of the main display
// and y growing downwards (AppKit's are bottom-left).
#pragma once

#include "mac/platform/coregraphics.hpp"
#include "mac/platform/corefoundation.hpp"
#include "mac/platform/types.hpp"

#include <cstdint>

using CGDirectDisplayID = uint32_t;
using CGWindowID = uint32_t;
using CGWindowListOption = uint32_t;
using CGWindowImageOption = uint32_t;
using CGError = int32_t;

inline constexpr CGWindowID kCGNullWindowID = 0;
inline constexpr CGError kCGErrorSuccess = 0;
inline constexpr CGError kCGErrorIllegalArgument = 1001;

inline constexpr CGWindowListOption kCGWindowListOptionAll = 0;
inline constexpr CGWindowListOption kCGWindowListOptionOnScreenOnly = 1;
inline constexpr CGWindowListOption kCGWindowListOptionOnScreenAboveWindow = 2;
inline constexpr CGWindowListOption kCGWindowListOptionOnScreenBelowWindow = 4;
inline constexpr CGWindowListOption kCGWindowListOptionIncludingWindow = 8;
inline constexpr CGWindowListOption kCGWindowListExcludeDesktopElements = 16;

inline constexpr CGWindowImageOption kCGWindowImageDefault = 0;
inline constexpr CGWindowImageOption kCGWindowImageBoundsIgnoreFraming = 1;
inline constexpr CGWindowImageOption kCGWindowImageShouldBeOpaque = 2;
inline constexpr CGWindowImageOption kCGWindowImageOnlyShadows = 4;
inline constexpr CGWindowImageOption kCGWindowImageBestResolution = 8;
inline constexpr CGWindowImageOption kCGWindowImageNominalResolution = 16;

// Window sharing states as the window list reports them.
inline constexpr int kCGWindowSharingNone = 0;
inline constexpr int kCGWindowSharingReadOnly = 1;
inline constexpr int kCGWindowSharingReadWrite = 2;

// The two grab functions, which the shell looks up by name at each use.
using CGDisplayCreateImageFn = CGImageRef (*)(CGDirectDisplayID display);
using CGWindowListCreateImageFn = CGImageRef (*)(CGRect bounds, CGWindowListOption list_option,
                                                 CGWindowID window, CGWindowImageOption image_option);

extern "C" {
// The null rectangle: "no rectangle given" (a grab then covers its windows).
extern const CGRect CGRectNull;

// Keys of a window list entry.
extern const CFStringRef kCGWindowNumber;
extern const CFStringRef kCGWindowStoreType;
extern const CFStringRef kCGWindowLayer;
extern const CFStringRef kCGWindowBounds;
extern const CFStringRef kCGWindowSharingState;
extern const CFStringRef kCGWindowAlpha;
extern const CFStringRef kCGWindowOwnerPID;
extern const CFStringRef kCGWindowMemoryUsage;
extern const CFStringRef kCGWindowOwnerName;
extern const CFStringRef kCGWindowName;
extern const CFStringRef kCGWindowIsOnscreen;

CGDirectDisplayID CGMainDisplayID(void);
CGError CGGetActiveDisplayList(uint32_t max_displays, CGDirectDisplayID* displays, uint32_t* display_count);
CGRect CGDisplayBounds(CGDirectDisplayID display);
size_t CGDisplayPixelsWide(CGDirectDisplayID display);
size_t CGDisplayPixelsHigh(CGDirectDisplayID display);

CGImageRef CGDisplayCreateImage(CGDirectDisplayID display);
CGImageRef CGWindowListCreateImage(CGRect bounds, CGWindowListOption list_option, CGWindowID window,
                                   CGWindowImageOption image_option);
// An array of dictionaries, front-most window first; the caller releases it.
CFArrayRef CGWindowListCopyWindowInfo(CGWindowListOption option, CGWindowID relative_to_window);
bool CGRectMakeWithDictionaryRepresentation(CFDictionaryRef dictionary, CGRect* rect);
bool CGRectIsNull(CGRect rect);

CGError CGWarpMouseCursorPosition(CGPoint point);

bool CGPreflightScreenCaptureAccess(void);
bool CGRequestScreenCaptureAccess(void);
bool CGPreflightPostEventAccess(void);
bool CGRequestPostEventAccess(void);
}
