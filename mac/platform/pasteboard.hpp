// The pasteboard's vocabulary: the uniform type identifiers of the types the
// shell reads and writes, and the bitmap file types of NSBitmapImageRep.
#pragma once

#include "mac/platform/types.hpp"

#include <string_view>

namespace platform::pasteboard_type {
inline constexpr std::string_view kPng = "public.png";
inline constexpr std::string_view kTiff = "public.tiff";
inline constexpr std::string_view kFileUrl = "public.file-url";
inline constexpr std::string_view kUtf8Text = "public.utf8-plain-text";
}  // namespace platform::pasteboard_type

// NSBitmapImageFileType, for representationUsingType:properties:.
inline constexpr NSUInteger NSBitmapImageFileTypeTIFF = 0;
inline constexpr NSUInteger NSBitmapImageFileTypePNG = 4;

// NSBitmapFormat bits, for the layout behind bitmapData.
inline constexpr NSUInteger NSBitmapFormatAlphaFirst = 1u << 0;
inline constexpr NSUInteger NSBitmapFormatAlphaNonpremultiplied = 1u << 1;
