/*
 * Plays video files without any codec: a small text file on disk names an index into movies_,
 * where the frames live. The writer gathers frames in written_ and finish stores them through
 * put_movie; reading, trimming and thumbnails find them again through movie_at. Stored movies are
 * only added, never replaced, so an index stays valid for the life of the object. Reader and
 * writer have separate state, one of each at a time, but finishing the writer also closes the
 * reader.
 */
#include "tests/support/movie_fake.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace test {

namespace {

// The trailing blank separates word and number in the file. Stream extraction drops it, so
// movie_at adds one before comparing.
constexpr std::string_view ticket_word = "fake-movie ";

// The last frame is shown for one frame interval: 60 frames at 30 fps end at 1966 + 33 = 1999 ms.
// A rate of 0 counts as 1 to avoid dividing by zero.
uint32_t length_of(const MovieFake::Movie& m) {
    if (m.frames.empty()) return 0;
    return m.frames.back().t_ms + 1000 / std::max<uint32_t>(m.fps, 1);
}

}  // namespace

// The frame number fills only eight bits, so pictures repeat after 256 frames. fps must not be 0
// when count is above 0.
MovieFake::Movie MovieFake::moving(uint32_t width, uint32_t height, uint32_t fps, uint32_t count) {
    Movie m{width, height, fps, {}};
    for (uint32_t i = 0; i < count; ++i) {
        Image image = Image::create(width, height);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                image.pixels[size_t{y} * width + x] = 0xFF000000u | ((i & 0xFF) << 16) | ((x & 0xFF) << 8) | (y & 0xFF);
        // Times come from the index rather than from adding a rounded step, so the error does not
        // build up: at 30 fps they are 0, 33, 66, 100.
        m.frames.push_back({i * 1000 / fps, std::move(image)});
    }
    return m;
}

void MovieFake::put_movie(const std::string& path, Movie movie) {
    movies_.push_back(std::move(movie));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << ticket_word << (movies_.size() - 1) << "\n";
}

// Gives a copy, so callers may move frames out of it without harming the stored movie. A missing
// file, or one holding other text such as "unfinished", gives none.
std::optional<MovieFake::Movie> MovieFake::movie_at(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    std::string word, number;
    if (!(in >> word >> number) || word + " " != ticket_word) return std::nullopt;
    const size_t index = std::stoul(number);
    if (index >= movies_.size()) return std::nullopt;
    return movies_[index];
}

std::optional<uint32_t> MovieFake::video_duration_ms(const std::string& path) {
    add("video_duration_ms", path);
    const auto m = movie_at(path);
    if (!m || m->frames.empty()) return std::nullopt;
    return length_of(*m);
}

std::optional<Image> MovieFake::video_thumbnail(const std::string& path, uint32_t t_ms) {
    add("video_thumbnail", fmt::format("{} {}", path, t_ms));
    const auto m = movie_at(path);
    if (!m || m->frames.empty()) return std::nullopt;
    // Starts with the first frame so that an earlier time still gets a picture. With frames at 0,
    // 33 and 66, time 50 picks 33 and time 500 picks 66; this relies on frames being in time
    // order.
    const VideoFrame* best = &m->frames.front();
    for (const VideoFrame& f : m->frames)
        if (f.t_ms <= t_ms) best = &f;
    return best->image;
}

bool MovieFake::trim_video(const std::string& path, uint32_t start_ms, uint32_t end_ms) {
    add("trim_video", fmt::format("{} {} {}", path, start_ms, end_ms));
    auto m = movie_at(path);
    if (!m || refuse_trim) return false;
    Movie cut{m->width, m->height, m->fps, {}};
    // The start is included and the end is not, and times are shifted to the start: trimming 0,
    // 100, 200, 300 to 100..300 leaves 0 and 100.
    for (VideoFrame& f : m->frames)
        if (f.t_ms >= start_ms && f.t_ms < end_ms) cut.frames.push_back({f.t_ms - start_ms, std::move(f.image)});
    // Stores the cut under a new index and rewrites this ticket only, so copies of the file made
    // earlier still lead to the uncut movie.
    put_movie(path, std::move(cut));
    return true;
}

Result<VideoInfo> MovieFake::video_reader_open(const std::string& path) {
    add("video_reader_open", path);
    // Cleared before the lookup, so a failed open cannot leave the previous movie readable.
    reading_.reset();
    auto m = movie_at(path);
    if (refuse_reader || !m) return fail(fmt::format("{}: no video track", path));
    reading_ = std::move(m);
    next_frame_ = 0;
    return VideoInfo{reading_->width, reading_->height, length_of(*reading_), reading_->fps};
}

Result<std::optional<VideoFrame>> MovieFake::video_reader_next() {
    add("video_reader_next");
    if (!reading_ || next_frame_ >= reading_->frames.size()) {
        reading_.reset();
        return std::optional<VideoFrame>{};
    }
    return std::optional<VideoFrame>{reading_->frames[next_frame_++]};
}

bool MovieFake::video_writer_open(const std::string& path, int32_t width, int32_t height, int32_t fps) {
    add("video_writer_open", fmt::format("{} {} {} {}", path, width, height, fps));
    // Without a path, later frames and finish are refused, which is what a failed open must lead
    // to.
    writing_path_.reset();
    if (refuse_writer) return false;
    writing_path_ = path;
    written_ = Movie{static_cast<uint32_t>(width), static_cast<uint32_t>(height), static_cast<uint32_t>(fps), {}};
    // A real writer creates its file at once.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "unfinished";
    return true;
}

bool MovieFake::video_writer_frame(const Image& frame, uint32_t t_ms) {
    add("video_writer_frame", fmt::format("{}x{} {}", frame.width, frame.height, t_ms));
    if (!writing_path_) return false;
    // The index counts accepted frames. A refused frame is not added, so trying again meets the
    // same refusal.
    if (refuse_frame && *refuse_frame == written_.frames.size()) return false;
    // Times must strictly rise; a repeated time is refused.
    if (!written_.frames.empty() && t_ms <= written_.frames.back().t_ms) return false;
    written_.frames.push_back({t_ms, frame});
    return true;
}

bool MovieFake::video_writer_finish() {
    add("video_writer_finish");
    reading_.reset();
    if (!writing_path_) return false;
    const std::string path = *writing_path_;
    // Cleared before the scripted failure, so a failed finish also ends the writing and leaves the
    // file as "unfinished".
    writing_path_.reset();
    if (refuse_finish) return false;
    put_movie(path, std::move(written_));
    written_ = {};
    return true;
}

}  // namespace test
