// A running recording as the shell holds it: the screen recorder's and the
// grab-based recorder's handles behind one face, and the start of a new one
// for an area.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/base/result.hpp"
#include "core/codec/img.hpp"
#include "core/platform/event.hpp"
#include "core/prefs/rec_options.hpp"
#include "mac/shell/geometry.hpp"
#include "mac/video/frame_tally.hpp"

namespace shell {

struct FinishedRecording {
    std::string path;
    Image first_frame;
    // Set when writing failed part-way: the movie holds what came before.
    std::optional<std::string> fault;
    // The movie waits in its segments folder for a join with room enough.
    bool in_pieces = false;
};

class Recording {
public:
    virtual ~Recording() = default;
    // Recording time so far, pauses left out.
    virtual uint64_t elapsed_ms() = 0;
    virtual void set_paused(bool paused) = 0;
    // The recording's clock stops by itself once it reaches `ms` (pauses
    // left out), so the movie ends there however late the stop comes; a
    // recording that cannot do that ignores it, ends at its stop and says so
    // with false.
    virtual bool end_at(uint64_t) { return false; }
    // The microphone's state byte; only a screen-recorder recording has one.
    virtual void set_control(uint8_t) {}
    // The microphone recorded from went away while recording; never for a
    // recording without one.
    virtual bool microphone_lost() { return false; }
    // Frames the screen recorder had to drop so far; none for a grab-based
    // recording.
    virtual std::optional<uint64_t> dropped_frames() { return std::nullopt; }
    // How far the picture got; the holder still reads the final numbers
    // after the stop. None for a recording that keeps no count.
    virtual std::shared_ptr<const FrameTally> frame_tally() { return nullptr; }
    // The writing ended without a stop (a full disk, a thread that failed):
    // nothing more is recorded, and the recording is to be stopped.
    virtual bool ended_by_itself() { return false; }
    // Stops taking pictures and sound, on the main thread, before stop() or
    // discard() finish the recording on another.
    virtual void halt() {}
    // Ends the recording and hands over the file and its first frame.
    virtual Result<FinishedRecording> stop() = 0;
    // Ends the recording and deletes its file.
    virtual Result<void> discard() = 0;
};

// What a recording start is given.
struct RecordingRequest {
    CaptureKind kind = CaptureKind::Video;
    RecordingArea area;        // display, area in its points, even pixel size
    std::string output_path;
    bool mic = false;
    std::optional<std::string> mic_device;
    bool system_audio = false;
    bool cursor = true;
    uint32_t fps = 30;
};

struct StartedRecording {
    std::unique_ptr<Recording> recording;
    std::string method;  // "sck" or "window grab fallback", as logged
};

using RecordingStarter = std::function<Result<StartedRecording>(const RecordingRequest&)>;

// Replaces the recorders' start (the screen and grab recorders unless set).
void set_recording_starter(RecordingStarter starter);
Result<StartedRecording> start_recording(const RecordingRequest& request);

// The output file of a recording started at `unix_seconds` in the folder:
// the plain name, or the first of "-2", "-3", ... added to it for which
// neither the file nor its segments folder exists, so that a second
// recording in the same second never overwrites the first.
std::string free_recording_path(const std::string& folder, int64_t unix_seconds, bool gif);

// The request for an area: options from the stored ones (defaults without),
// GIFs at 15 frames per second.
RecordingRequest make_recording_request(CaptureKind kind, const RecordingArea& area, std::string output_path,
                                        const std::optional<RecOptions>& options);

}  // namespace shell
