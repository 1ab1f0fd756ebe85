// The recorders behind the shell's recording start: the screen recorder
// when the system has its capture framework and the request is a video,
// otherwise (and always for a GIF) the grab-based recorder.
#pragma once

#include "mac/shell/recording.hpp"

namespace shell {

Result<StartedRecording> start_area_recording(const RecordingRequest& request);

}  // namespace shell
