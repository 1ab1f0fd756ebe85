// One MPEG-4 movie being written through the platform's asset writer: H.264
// video from pictures or pixel buffers, optionally AAC stereo sound. The one
// place that knows the movie settings.
#pragma once

#include "core/base/result.hpp"
#include "core/codec/img.hpp"
#include "mac/platform/media.hpp"
#include "mac/video/stereo_frame.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

struct VideoFileWriter {
    // How long an append waits for its input: 2 s for real-time data, else 15 s.
    std::chrono::nanoseconds ready_wait{0};
    id writer = nullptr;
    id video_input = nullptr;
    id adaptor = nullptr;
    CVPixelBufferPoolRef nv12_pool = nullptr;
    // The GPU path: made by the first frame, dropped for good after a failure.
    CVPixelBufferPoolRef bgra_pool = nullptr;
    VTPixelTransferSessionRef transfer = nullptr;
    id audio_input = nullptr;
    CMAudioFormatDescriptionRef audio_format = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    std::string path;
    // Whether the pools have been made (the GPU path is never set up twice).
    bool pools_made = false;
    // The pictures have ended (finish_pictures); only sound goes on.
    bool pictures_ended = false;
};

// A source movie's sound being carried into a rewritten one.
struct CarriedAudio {
    bool has_start = false;
    uint64_t start = 0;  // 48 kHz frame of pending's first frame on the source's time line
    std::vector<StereoFrame> pending;
    id reader = nullptr;
    id output = nullptr;
    bool ended = false;
    bool has_offset = false;
    int64_t offset_ms = 0;
    uint32_t copied_until_ms = 0;
    std::vector<StereoFrame> chunk;
    uint64_t written = 0;
};

namespace video_file {

Result<VideoFileWriter> open(std::string_view path, uint32_t width, uint32_t height, bool real_time,
                             bool with_audio, uint64_t start_us);

// The frame shown at seconds + nanoseconds; larger frames are cut to their
// top-left part, smaller ones filled out with black.
Result<void> append_frame(VideoFileWriter& w, const Image& frame, uint64_t seconds, uint32_t nanoseconds);

// Interleaved 16-bit stereo values, presented at start / 48000 s.
Result<void> append_audio(VideoFileWriter& w, std::span<const int16_t> samples, uint64_t start);

// Writes the carried sound up to output time until_ms, taking output time t
// from source time t + offset_ms.
Result<void> copy_audio(CarriedAudio& audio, VideoFileWriter& w, int64_t until_ms, int64_t offset_ms);

// Ends the pictures while the sound goes on: no frame is appended after it,
// and the picture encoder and its frame memory go back at once.
void finish_pictures(VideoFileWriter& w);

// Ends the inputs and starts the asynchronous finish; does not wait.
void finish(VideoFileWriter& w, std::optional<uint64_t> end_us);

// Polls the writer's status every 5 ms for up to 20 s.
Result<void> wait_finished(id writer);

void release_writer(VideoFileWriter& w);

// Gives up the GPU conversion for the rest of the file (logged once).
void stop_gpu_conversion(VideoFileWriter& w, std::string_view stage, int32_t status);

// Waits until the input accepts data, or fails under the context.
Result<void> wait_ready(const VideoFileWriter& w, id input, std::string_view context);

}  // namespace video_file

namespace vedit {
void release_audio_reader(CarriedAudio& audio);
}
