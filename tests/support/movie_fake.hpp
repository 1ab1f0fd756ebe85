// The recording fake with movies in memory: a movie file on disk holds only a
// ticket ("fake-movie N"), and the frames behind the ticket live here, so
// renames and copies of the file keep their movie. The video reader and
// writer slots read and write these movies; failures can be scripted.
//
//     test::MovieFake platform;
//     platform.put_movie(path, test::MovieFake::moving(64, 48, 30, 60));
//     ... app_video::save_edits(app, platform, 4) ...
//     const auto written = platform.movie_at(path);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_platform.hpp"

namespace test {

class MovieFake : public FakePlatform {
public:
    struct Movie {
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t fps = 30;
        std::vector<VideoFrame> frames;
    };

    // `count` frames at fps of a picture whose red channel is the frame's
    // number and whose green channel is x (blue y), every pixel opaque.
    static Movie moving(uint32_t width, uint32_t height, uint32_t fps, uint32_t count);

    // Writes the ticket file at path and keeps the movie behind it.
    void put_movie(const std::string& path, Movie movie);
    // The movie behind the ticket in the file at path.
    std::optional<Movie> movie_at(const std::string& path) const;

    // ---- scripted failures ----
    bool refuse_reader = false;
    bool refuse_writer = false;
    // The writer refuses the frame with this index (0 = the first written).
    std::optional<size_t> refuse_frame;
    bool refuse_finish = false;
    bool refuse_trim = false;

    std::optional<uint32_t> video_duration_ms(const std::string& path) override;
    std::optional<Image> video_thumbnail(const std::string& path, uint32_t t_ms) override;
    bool trim_video(const std::string& path, uint32_t start_ms, uint32_t end_ms) override;
    Result<VideoInfo> video_reader_open(const std::string& path) override;
    Result<std::optional<VideoFrame>> video_reader_next() override;
    bool video_writer_open(const std::string& path, int32_t width, int32_t height, int32_t fps) override;
    bool video_writer_frame(const Image& frame, uint32_t t_ms) override;
    bool video_writer_finish() override;

private:
    std::vector<Movie> movies_;
    std::optional<Movie> reading_;
    size_t next_frame_ = 0;
    std::optional<std::string> writing_path_;
    Movie written_;
};

}  // namespace test
