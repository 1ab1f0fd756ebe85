/*
 * Prepares a recording and passes it on: a free file name, a request built from the stored
 * options, and a replaceable starter that opens the recorder.
 */
#include "mac/shell/recording.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "mac/shell/recorders.hpp"

namespace shell {
namespace {

RecordingStarter& starter() {
    // Built on first use, so set_recording_starter() works however early it is called.
    static RecordingStarter s = &start_area_recording;
    return s;
}

}  // namespace

void set_recording_starter(RecordingStarter s) { starter() = std::move(s); }

Result<StartedRecording> start_recording(const RecordingRequest& request) {
    // Calling an empty std::function would throw, so a starter set to nothing becomes an ordinary
    // error.
    if (!starter()) return std::unexpected(std::string("no recorder in this build"));
    return starter()(request);
}

std::string free_recording_path(const std::string& folder, int64_t unix_seconds, bool gif) {
    const std::string plain = recording_path(folder, unix_seconds, gif);
    auto taken = [](const std::string& path) {
        std::error_code ec;
        // Looks at the link itself, so a symbolic link whose target is gone still counts as taken.
        return std::filesystem::exists(std::filesystem::symlink_status(path, ec)) ||
               std::filesystem::exists(std::filesystem::symlink_status(path + ".segs", ec));
    };
    if (!taken(plain)) return plain;
    const std::string extension = gif ? "gif" : "mp4";
    // Cuts the dot and the extension: "a.mp4" leaves "a", and the first candidate is "a-2.mp4".
    const std::string stem = plain.substr(0, plain.size() - extension.size() - 1);
    for (uint32_t n = 2;; ++n) {
        std::string candidate = fmt::format("{}-{}.{}", stem, n, extension);
        if (!taken(candidate)) return candidate;
    }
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
    // Comes after the options so that it wins: a GIF asked for at Smooth60 still gets 15.
    if (kind == CaptureKind::Gif) r.fps = 15;
    return r;
}

}  // namespace shell
