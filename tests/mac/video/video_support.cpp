/*
 * Draws test pictures and tones, writes them as movies through video_file, and reads movies back
 * by running ffprobe and ffmpeg in a shell and parsing what they print. The readers share run,
 * which passes on standard output alone, so a failed command shows as an empty or short result and
 * not as an error. moving_frame ties both halves together: write_test_movie encodes its pictures,
 * and moving_frame_indices draws them again to find which one a decoded frame came from.
 */
#include "tests/mac/video/video_support.hpp"

#include "mac/video/video_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <fmt/format.h>

namespace video_test {
namespace {

// Collects the output by byte count, so raw pictures and sound with zero bytes in them arrive
// whole. A pipe that cannot be opened gives an empty string, the same as a command that prints
// nothing.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// Keeps spaces and other special characters from the shell; the path itself must hold no single
// quote.
std::string quoted(const std::string& path) { return "'" + path + "'"; }

}  // namespace

Image moving_frame(uint32_t width, uint32_t height, uint32_t index) {
    Image img = Image::create(width, height);
    const uint32_t box = height / 3;
    // The width must be greater than a third of the height, or the remainder has no valid divisor.
    // At 160x120 the box is 40 wide and moves 4 pixels a frame within 120, so frame 30 looks like
    // frame 0 again.
    const uint32_t left = (index * 4) % (width - box);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t r = x * 255 / width;
            uint32_t g = y * 255 / height;
            uint32_t b = 96;
            if (x >= left && x < left + box && y >= box && y < 2 * box) {
                r = 250;
                g = 240;
                b = 20;
            }
            // As a little-endian word this lies in memory as B, G, R, A, the order decode_frames
            // asks ffmpeg for.
            img.pixels[static_cast<size_t>(y) * width + x] = 0xFF000000u | (r << 16) | (g << 8) | b;
        }
    }
    return img;
}

std::vector<int16_t> tone(uint64_t first_frame, uint64_t frames) {
    std::vector<int16_t> out(frames * 2);
    for (uint64_t i = 0; i < frames; ++i) {
        // The phase comes from the absolute position, so stretches made one after another join
        // without a jump.
        const double t = static_cast<double>(first_frame + i) / 48000.0;
        const auto v = static_cast<int16_t>(std::lround(8000.0 * std::sin(2 * M_PI * 440.0 * t)));
        out[2 * i] = v;
        out[2 * i + 1] = v;
    }
    return out;
}

std::map<std::string, std::string> probe_stream(const std::string& path, const std::string& kind) {
    // Counting frames makes ffprobe decode the stream, so nb_read_frames is what can really be
    // read and not what the header claims.
    const std::string text = run(fmt::format(
        "ffprobe -v error -count_frames -select_streams {} -show_entries "
        "stream=codec_name,width,height,nb_read_frames,sample_rate,channels,duration,color_primaries,color_space "
        "-of default=nw=1 {} 2>/dev/null",
        kind == "video" ? "v:0" : "a:0", quoted(path)));
    std::map<std::string, std::string> facts;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return facts;
}

double probe_duration(const std::string& path) {
    const std::string text =
        run(fmt::format("ffprobe -v error -show_entries format=duration -of csv=p=0 {} 2>/dev/null", quoted(path)));
    if (text.empty()) return -1;
    return std::atof(text.c_str());
}

std::vector<Image> decode_frames(const std::string& path, uint32_t width, uint32_t height) {
    // Passthrough stops ffmpeg from repeating or dropping frames to even out the rate, so the
    // pictures pair up with the entries of frame_times.
    const std::string bytes =
        run(fmt::format("ffmpeg -v error -i {} -fps_mode passthrough -f rawvideo -pix_fmt bgra - 2>/dev/null", quoted(path)));
    // Raw video carries no frame borders, so width and height must be the movie's own. A 160x120
    // picture takes 76800 bytes; a part of a picture at the end is dropped.
    const size_t frame_bytes = static_cast<size_t>(width) * height * 4;
    std::vector<Image> frames;
    for (size_t at = 0; at + frame_bytes <= bytes.size(); at += frame_bytes) {
        Image img = Image::create(width, height);
        std::memcpy(img.pixels.data(), bytes.data() + at, frame_bytes);
        frames.push_back(std::move(img));
    }
    return frames;
}

std::vector<double> frame_times(const std::string& path) {
    const std::string text = run(fmt::format(
        "ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time -of csv=p=0 {} "
        "2>/dev/null",
        quoted(path)));
    std::vector<double> times;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // atof stops at the first character that is not part of the number, so a comma after the
        // time does no harm.
        if (!line.empty()) times.push_back(std::atof(line.c_str()));
    }
    return times;
}

std::vector<std::string> picture_digests(const std::string& path) {
    const std::string text =
        run(fmt::format("ffmpeg -v error -i {} -map 0:v:0 -c copy -f framemd5 - 2>/dev/null", quoted(path)));
    std::vector<std::string> digests;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Lines starting with '#' are the header of the framemd5 format, not pictures.
        if (line.empty() || line.front() == '#') continue;
        const size_t comma = line.rfind(',');
        if (comma != std::string::npos) digests.push_back(line.substr(comma + 1));
    }
    return digests;
}

double mean_difference(const Image& a, const Image& b) {
    // Far above the largest real difference of 255, so pictures of unequal size fail any sensible
    // limit and lose to any real match.
    if (a.width != b.width || a.height != b.height || a.pixels.empty()) return 1e9;
    double sum = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        for (int shift : {0, 8, 16}) {
            // Both channels become signed first; unsigned, 10 - 12 would wrap round to a huge
            // value instead of giving 2.
            sum += std::abs(static_cast<int>((a.pixels[i] >> shift) & 0xFF) -
                            static_cast<int>((b.pixels[i] >> shift) & 0xFF));
        }
    }
    return sum / (static_cast<double>(a.pixels.size()) * 3);
}

std::vector<uint32_t> moving_frame_indices(const std::string& path, uint32_t width, uint32_t height,
                                           uint32_t candidates) {
    std::vector<uint32_t> out;
    for (const Image& frame : decode_frames(path, width, height)) {
        uint32_t best = 0;
        double best_difference = 1e18;
        for (uint32_t i = 0; i < candidates; ++i) {
            const double d = mean_difference(frame, moving_frame(width, height, i));
            // On a tie the lower index stays, so candidates should not reach past the point where
            // moving_frame repeats itself.
            if (d < best_difference) {
                best_difference = d;
                best = i;
            }
        }
        out.push_back(best);
    }
    return out;
}

// Returns void because the ASSERT macros need it; a failed one leaves only this function, and the
// calling test goes on.
void write_test_movie(const std::string& path, uint32_t width, uint32_t height, uint32_t frames, uint32_t fps,
                      bool sound, uint32_t first) {
    auto w = video_file::open(path, width, height, false, sound, 0);
    ASSERT_TRUE(w.has_value()) << w.error();
    for (uint32_t i = 0; i < frames; ++i) {
        // Worked out from the index and not added up, so rounding does not build up: at 30 fps
        // frame 1 is at 33333 us, passed on as 0 s and 33333000 ns, and frame 3 at exactly 100000
        // us.
        const uint64_t us = uint64_t{i} * 1000000 / fps;
        auto r = video_file::append_frame(*w, moving_frame(width, height, first + i), us / 1000000,
                                          static_cast<uint32_t>(us % 1000000) * 1000);
        ASSERT_TRUE(r.has_value()) << r.error();
        if (sound) {
            const uint64_t begin = uint64_t{i} * 48000 / fps;
            // The same formula as begin for the next frame, so the stretches meet without gap or
            // overlap even when 48000 / fps is not whole.
            const uint64_t end = uint64_t{i + 1} * 48000 / fps;
            auto a = video_file::append_audio(*w, tone(begin, end - begin), begin);
            ASSERT_TRUE(a.has_value()) << a.error();
        }
    }
    video_file::finish(*w, std::nullopt);
    auto done = video_file::wait_finished(w->writer);
    // Released before the result is checked, so a failed finish does not keep the writer.
    video_file::release_writer(*w);
    ASSERT_TRUE(done.has_value()) << done.error();
}

std::vector<int16_t> decode_sound(const std::string& path) {
    const std::string bytes =
        run(fmt::format("ffmpeg -v error -i {} -vn -f s16le -ac 2 -ar 48000 - 2>/dev/null", quoted(path)));
    std::vector<int16_t> values(bytes.size() / 2);
    std::memcpy(values.data(), bytes.data(), values.size() * 2);
    return values;
}

// begin and end count single values, not stereo pairs. end is cut to the size, and an empty
// stretch gives 0. The full tone comes to about 5657, which is 8000 / sqrt(2).
double rms(const std::vector<int16_t>& values, size_t begin, size_t end) {
    end = std::min(end, values.size());
    if (begin >= end) return 0;
    double sum = 0;
    for (size_t i = begin; i < end; ++i) sum += double(values[i]) * values[i];
    return std::sqrt(sum / double(end - begin));
}

}  // namespace video_test
