// Recording start and stop as the shell step runs them.
#pragma once

#include "core/base/geom.hpp"
#include "core/platform/event.hpp"
#include "mac/shell/recording.hpp"

#include <memory>
#include <string>

namespace shell::rec {

// Starts recording the area (global pixels) as a video or a GIF.
void start(CaptureKind kind, const Rect& area);

// Stops the running recording: the bar goes at once, and the file goes to
// the core once the recording's threads have joined it.
void stop();

// Throws the recording away off the main thread; its segments are deleted,
// never joined.
void discard(std::unique_ptr<Recording> recording);

// Joins the segments that an ended process left in the folder, off the main
// thread; the movies go into the library and the user is told once.
void recover(const std::string& recordings_folder);

// Finishes, on the main thread, the background work that has ended. The
// shell step calls it every turn.
void finish_background();
// Whether background work is still running.
bool background_busy();

}  // namespace shell::rec
