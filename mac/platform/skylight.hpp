// The private SkyLight framework's switches for the system's symbolic hot
// keys (the screenshot keys among them). It is opened at run time by its
// path and its two functions are looked up by name; these are their types.
#pragma once

#include <cstdint>

using CGSSymbolicHotKey = int32_t;
using CGError = int32_t;
using CGSIsSymbolicHotKeyEnabledFn = bool (*)(CGSSymbolicHotKey key);
using CGSSetSymbolicHotKeyEnabledFn = CGError (*)(CGSSymbolicHotKey key, bool enabled);

inline constexpr const char* kSkyLightPath = "/System/Library/PrivateFrameworks/SkyLight.framework/SkyLight";
inline constexpr const char* kCGSIsSymbolicHotKeyEnabledName = "CGSIsSymbolicHotKeyEnabled";
inline constexpr const char* kCGSSetSymbolicHotKeyEnabledName = "CGSSetSymbolicHotKeyEnabled";
