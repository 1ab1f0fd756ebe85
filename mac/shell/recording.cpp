#include "mac/shell/recording.hpp"

#include <mutex>

namespace shell {
namespace {

RecordingStarter& starter() {
    static RecordingStarter s;
    return s;
}

}  // namespace

void set_recording_starter(RecordingStarter s) { starter() = std::move(s); }

Result<StartedRecording> start_recording(const RecordingRequest& request) {
    if (!starter()) return std::unexpected(std::string("no recorder in this build"));
    return starter()(request);
}

RecordingRequest make_recording_request(CaptureKind kind, const RecordingArea& area, std::string output_path,
                                        const std::optional<RecOptions>& options) {
    RecordingRequest r;
    r.kind = kind;
    r.area = area;
    r.output_path = std::move(output_path);
    if (options) {
        r.mic = options->mic;
        r.mic_device = options->mic_device;
        r.system_audio = options->system_audio;
        r.cursor = options->cursor;
        r.fps = options->quality == RecQuality::Smooth60 ? 60 : 30;
    }
    if (kind == CaptureKind::Gif) r.fps = 15;
    return r;
}

}  // namespace shell
