// CoreVideo's dictionary keys (strings owned by the framework).
#pragma once

#include "mac/platform/types.hpp"

extern "C" {
extern const id kCVPixelBufferPixelFormatTypeKey;
extern const id kCVPixelBufferWidthKey;
extern const id kCVPixelBufferHeightKey;
extern const id kCVPixelBufferIOSurfacePropertiesKey;
}
