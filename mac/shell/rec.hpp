// Recording start and stop as the shell step runs them.
#pragma once

#include "core/base/geom.hpp"
#include "core/platform/event.hpp"

namespace shell::rec {

// Starts recording the area (global pixels) as a video or a GIF.
void start(CaptureKind kind, const Rect& area);

// Stops the running recording and hands the file to the core.
void stop();

}  // namespace shell::rec
