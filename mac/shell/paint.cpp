#include "mac/shell/paint.hpp"

namespace shell {

void paint_window(App&, uint8_t, FrameSlot&) {
    // The core's window drawing is not part of this build yet: the buffer
    // keeps its zeroed pixels and the window shows black.
}

}  // namespace shell
