// Movie files for the stand-in's media classes, through FFmpeg's libraries:
// an MP4 writer (H.264 from NV12 frames, AAC from 16-bit stereo at 48 kHz), a
// reader that decodes one track, and a probe for a file's length and tracks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct AVFrame;

namespace standin::media {

inline constexpr int kAudioRate = 48000;

struct Probe {
    double duration = 0;  // seconds; 0 when the file gives none
    bool has_video = false;
    bool has_audio = false;
    int width = 0;
    int height = 0;
    double fps = 0;  // 0 when not given
};

// What FFmpeg finds in the file; none when it cannot be opened as a movie.
std::optional<Probe> probe(const std::string& path);

// Whether the movies' pictures were coded with one set of settings (codec,
// size, pixel layout, stream headers), so that a join can carry the coded
// pictures over as they are instead of decoding and encoding them again.
bool pictures_join_as_they_are(const std::vector<std::string>& paths);

class MovieWriter {
public:
    // Opens the file and writes its header. start_us is the source time that
    // becomes movie time 0.
    static std::unique_ptr<MovieWriter> create(const std::string& path, int width, int height, bool with_audio,
                                               int64_t start_us, std::string& error);
    // A writer without a picture encoder: its pictures are copied, coded,
    // from movies coded like `model` (pictures_join_as_they_are); sound is
    // encoded as create's is. Movie time 0 is source time 0.
    static std::unique_ptr<MovieWriter> create_copying(const std::string& path, const std::string& model,
                                                       bool with_audio, std::string& error);
    ~MovieWriter();

    // Copies the source's coded pictures shown from its time 0 up to length
    // seconds to movie time at + their time, and gives how many; -1 with
    // error on failure, with `unfit` set when the pictures cannot be copied
    // there (one that depends on an earlier picture left out, or times that
    // do not follow the pictures before) and a writer that encodes them
    // would do.
    int64_t copy_pictures(const std::string& source, double at, double length, bool& unfit, std::string& error);

    // One frame of width x height NV12 shown at pts_us.
    bool write_nv12(const uint8_t* luma, size_t luma_stride, const uint8_t* chroma, size_t chroma_stride,
                    int64_t pts_us, std::string& error);
    // One frame of width x height 0xAARRGGBB pixels, rows `pitch` pixels
    // apart, converted as the platform's pixel transfer converts them.
    bool write_bgra(const uint32_t* pixels, size_t pitch, int64_t pts_us, std::string& error);
    // Interleaved 16-bit stereo frames starting at start_frame (48 kHz).
    bool write_audio(const int16_t* samples, size_t frames, int64_t start_frame, std::string& error);
    // The source time at which the movie ends: the last frame is shown until
    // then instead of for as long as the frame before it.
    void set_end(int64_t end_us);
    // Ends the pictures while the sound goes on: the encoder gives out what
    // it holds and is let go with its memory, or, holding nothing, waits for
    // the next writer of that size (a recording's next file) to take it
    // over, until this one finishes.
    bool end_pictures(std::string& error);
    bool finish(std::string& error);

    int width() const;
    int height() const;
    bool has_audio() const;

    struct State;

private:
    explicit MovieWriter(std::unique_ptr<State> state);
    AVFrame* next_frame(int64_t pts_us, std::string& error);
    void send_frame(AVFrame* f, int64_t pts_us);
    static bool open_picture_encoder(State& state, int width, int height, std::string& error);
    static bool open_sound_and_file(State& state, const std::string& path, bool with_audio, std::string& error);
    std::unique_ptr<State> state_;
};

// One decoded piece of a track.
struct Decoded {
    double time = 0;  // seconds
    // Video: width x height pixels in the asked format (BGRA: 4 bytes each,
    // rows of width x 4; NV12: luma rows of width then chroma rows of width).
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
    // Audio: interleaved 16-bit stereo at 48 kHz.
    std::vector<int16_t> samples;
};

enum class Track { Video, Audio };
enum class PixelFormat { Bgra, Nv12 };

class MovieReader {
public:
    static std::unique_ptr<MovieReader> open(const std::string& path, Track track, PixelFormat format,
                                             std::string& error);
    ~MovieReader();
    // The next piece; none at the end. A decoding failure sets error.
    std::optional<Decoded> next(std::string& error);
    // Goes back to the key frame at or before the time, so that the next
    // pieces lead up to it; false when the file cannot seek.
    bool seek(double seconds);

    struct State;

private:
    explicit MovieReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace standin::media
