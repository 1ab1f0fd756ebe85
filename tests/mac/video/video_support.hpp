// Helpers for the movie tests: moving test frames, a tone, and the FFmpeg
// command-line tools as the independent judge of what was written.
#pragma once

#include "core/codec/img.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace video_test {

// A frame of a square moving right over a gradient; every pixel opaque.
Image moving_frame(uint32_t width, uint32_t height, uint32_t index);

// A 440 Hz tone, interleaved 16-bit stereo at 48 kHz, of the given frames.
std::vector<int16_t> tone(uint64_t first_frame, uint64_t frames);

// One stream's facts from ffprobe ("codec_name", "width", "nb_read_frames",
// "sample_rate", "channels", "duration", ...); empty when there is none.
std::map<std::string, std::string> probe_stream(const std::string& path, const std::string& kind);

// The container's length in seconds by ffprobe; negative when unknown.
double probe_duration(const std::string& path);

// Every frame decoded by ffmpeg as BGRA pictures of width x height.
std::vector<Image> decode_frames(const std::string& path, uint32_t width, uint32_t height);
// Which of moving_frame(0 .. candidates - 1) each decoded frame of the movie is
// closest to: the order of the pictures a movie of moving frames shows.
std::vector<uint32_t> moving_frame_indices(const std::string& path, uint32_t width, uint32_t height,
                                           uint32_t candidates);

// The presentation times in seconds of the video frames, in the order
// decode_frames gives them, by ffprobe.
std::vector<double> frame_times(const std::string& path);

// The MD5 of each coded picture as the file stores it, in order (FFmpeg
// copying the stream, not decoding it): equal lists mean the same pictures
// bit for bit.
std::vector<std::string> picture_digests(const std::string& path);

// The mean absolute difference of the colour channels of two pictures of
// the same size.
double mean_difference(const Image& a, const Image& b);

// Writes a movie through the video writer: frames moving_frame(first + i) at
// fps, with the tone when sound is set. Fails the test on any error.
void write_test_movie(const std::string& path, uint32_t width, uint32_t height, uint32_t frames, uint32_t fps,
                      bool sound, uint32_t first = 0);

// The sound decoded by ffmpeg as 16-bit stereo at 48 kHz.
std::vector<int16_t> decode_sound(const std::string& path);

// The root mean square of a stretch of 16-bit values.
double rms(const std::vector<int16_t>& values, size_t begin, size_t end);

}  // namespace video_test
