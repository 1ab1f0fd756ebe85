// The run-time classes of the shell: the content view of every window, the
// window that can take key status without a title bar, and the one delegate
// of the application and of every window. Their methods only post events.
#pragma once

#include "mac/platform/types.hpp"

namespace shell {

// Defines VorlantaView, VorlantaWindow and VorlantaDelegate (once).
void define_classes();

// The event's position in the view in pixels from its top-left corner.
struct PixelPoint {
    float x = 0;
    float y = 0;
};
PixelPoint view_point_px(id view, id event);

}  // namespace shell
