// What a recording's movie is coded with: the settings the encoder writes
// into the stream, read back from the joined file, and the pictures a
// screen-like recording keeps.
#include "mac/video/segment_writer.hpp"
#include "mac/video/video_file.hpp"
#include "tests/mac/video/video_support.hpp"
#include "tests/support/test_paths.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

namespace {

constexpr uint32_t kW = 320, kH = 240, kFps = 30, kFrames = 45;

// A desktop-like picture: light panels, lines of dark text-like marks and a
// block, the marks scrolling and the block moving with the frame number.
Image screen(uint32_t frame) {
    Image img = Image::create(kW, kH);
    for (uint32_t y = 0; y < kH; ++y) {
        for (uint32_t x = 0; x < kW; ++x) {
            uint32_t c = ((x / 80 + y / 60) % 2) != 0 ? 0xFFE8E8ECu : 0xFFF8F8FAu;
            const uint32_t line = y + frame * 2;
            if (line % 12 < 7 && (x * 7 + line / 12 * 13) % 23 < 15) c = 0xFF30343Au;
            if (x >= frame * 4 % (kW - 60) && x < frame * 4 % (kW - 60) + 60 && y >= 90 && y < 150) c = 0xFF2060D0u;
            img.pixels[static_cast<size_t>(y) * kW + x] = c;
        }
    }
    return img;
}

// Records kFrames of `screen` at 30 fps as the recorders do, through the
// segment writer and its join, into `out`.
void record(const std::string& out) {
    auto made = SegmentWriter::create(out, kW, kH, false);
    ASSERT_TRUE(made.has_value()) << made.error();
    SegmentWriter w = std::move(*made);
    for (uint32_t i = 0; i < kFrames; ++i) {
        const int64_t us = int64_t{i} * 1'000'000 / kFps;
        auto file = w.add_frame(us);
        ASSERT_TRUE(file.has_value()) << file.error();
        auto appended = video_file::append_frame(**file, screen(i), static_cast<uint64_t>(us / 1'000'000),
                                                 static_cast<uint32_t>(us % 1'000'000) * 1000);
        ASSERT_TRUE(appended.has_value()) << appended.error();
    }
    auto joined = std::move(w).finish();
    ASSERT_TRUE(joined.has_value()) << joined.error();
}

// The x264 settings the stream carries ("name=value" words after
// "options: "); empty when the file has none.
std::map<std::string, std::string> encoder_settings(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::map<std::string, std::string> settings;
    const size_t banner = bytes.find("x264 - core");
    if (banner == std::string::npos) return settings;
    const size_t from = bytes.find("options: ", banner);
    if (from == std::string::npos) return settings;
    const size_t end = bytes.find('\0', from);
    std::istringstream words(bytes.substr(from + 9, end == std::string::npos ? std::string::npos : end - from - 9));
    for (std::string word; words >> word;) {
        const size_t eq = word.find('=');
        if (eq != std::string::npos) settings[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return settings;
}

// A full screen at 30 frames a second has to be coded on two processors:
// no look-ahead queue and no reordered frames (the memory and the delay of
// both), two slices coded side by side, and the quickest analysis (the
// cheapest motion search, no sub-pixel refinement, no arithmetic coding,
// no deblocking). The quality is the encoder's default constant quality, not
// a bit rate cut to save time.
TEST(RecordingEncoder, ARecordingIsCodedForTwoProcessorsAtTheDefaultQuality) {
    test::TempDir dir;
    const std::string out = (dir.path() / "clip.mp4").string();
    record(out);
    const auto settings = encoder_settings(out);
    ASSERT_FALSE(settings.empty()) << "no encoder settings in the stream";
    const std::map<std::string, std::string> wanted = {
        {"mbtree", "0"},       {"bframes", "0"},  {"sliced_threads", "1"}, {"threads", "2"},
        {"me", "dia"},         {"subme", "0"},    {"cabac", "0"},          {"deblock", "0:0:0"},
        {"rc", "crf"},         {"crf", "23.0"},
    };
    for (const auto& [name, value] : wanted) {
        const auto found = settings.find(name);
        ASSERT_NE(found, settings.end()) << name;
        EXPECT_EQ(found->second, value) << name;
    }
    const auto lookahead = settings.find("rc_lookahead");
    EXPECT_EQ(lookahead != settings.end() ? lookahead->second : "0", "0") << "rc_lookahead";
    EXPECT_EQ(settings.count("bitrate"), 0u) << "a bit rate caps the quality";
}

// What the fastest coding keeps of a screen: scrolling text-like marks and a
// moving block come back close to what was recorded, every frame of them.
TEST(RecordingEncoder, AScrollingScreenComesBackCloseToWhatWasRecorded) {
    test::TempDir dir;
    const std::string out = (dir.path() / "clip.mp4").string();
    record(out);
    const auto frames = video_test::decode_frames(out, kW, kH);
    ASSERT_EQ(frames.size(), kFrames);
    for (uint32_t i = 0; i < kFrames; i += 4) {
        EXPECT_LT(video_test::mean_difference(frames[i], screen(i)), 4.0) << "frame " << i;
    }
}

}  // namespace
