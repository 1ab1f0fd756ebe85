// CoreVideo's pixel-buffer attribute keys, with the platform's texts.
#include "mac/platform/corevideo.hpp"
#include "mac/standin/foundation/foundation.hpp"

extern "C" {
// The four attribute keys are constant string objects built when the program's statics are
// initialised, exported with C linkage so that their names stay unmangled.
const id kCVPixelBufferPixelFormatTypeKey = standin::constant_string("PixelFormatType");
const id kCVPixelBufferWidthKey = standin::constant_string("Width");
const id kCVPixelBufferHeightKey = standin::constant_string("Height");
const id kCVPixelBufferIOSurfacePropertiesKey = standin::constant_string("IOSurfaceProperties");
}
