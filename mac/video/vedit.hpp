// Movie files for the video editor: trimming in place, and a frame reader and
// writer with which the editor rewrites a movie. The writer carries the sound
// of the movie the reader has open over into the new file, following the
// reader through cuts. The reader and writer belong to the calling thread.
#pragma once

#include "core/codec/img.hpp"
#include "core/platform/event.hpp"
#include "core/platform/platform.hpp"
#include "mac/platform/objc.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace vedit {

// Replaces the movie by its part from start_ms to end_ms; whether it did.
// Success is also announced by posting a VideoRewritten event with the path,
// failure by a log line.
bool trim_video(std::string_view path, uint32_t start_ms, uint32_t end_ms, const std::function<void(Event)>& post);

std::optional<VideoInfo> open_reader(std::string_view path);
std::optional<VideoFrame> read_frame();
bool open_writer(std::string_view path, uint32_t width, uint32_t height, uint32_t fps);
bool write_frame(const Image& frame, uint32_t t_ms);
bool finish_writer();

void release_reader(id reader, id output);

}  // namespace vedit
