// The recorders behind the shell's recording start: the screen recorder
// when the system has its capture framework and the request is a video,
// otherwise (and always for a GIF) the grab-based recorder.
#pragma once

#include <functional>
#include <optional>

#include "core/codec/img.hpp"
#include "mac/shell/recording.hpp"
#include "mac/video/grab_record.hpp"

namespace shell {

Result<StartedRecording> start_area_recording(const RecordingRequest& request);

// The grab-based recorder, taking its pictures from `grab` (the screen when
// none is given).
using AreaGrab = std::function<std::optional<Image>(const record::GrabArea&)>;
Result<StartedRecording> start_grabbing(const RecordingRequest& request, AreaGrab grab = nullptr);

}  // namespace shell
