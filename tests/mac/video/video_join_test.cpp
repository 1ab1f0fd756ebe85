/*
 * Writes folders of short numbered movies, hands them to seg::join_segments, or to seg::leftovers
 * and then seg::recover, and judges the outcome by what remains on disk and by what FFmpeg reads
 * from the joined movie. Every segment shows its own range of moving frames, so the indices read
 * back from the output give away a lost, repeated or misplaced segment. The failure tests check
 * what a caller can still rely on: no output file, and segments kept either in place or in a
 * folder ending in ".failed".
 */
#include "mac/video/seg.hpp"
#include "tests/mac/video/video_support.hpp"
#include "tests/support/small_disk.hpp"
#include "tests/support/test_paths.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace video_test;

// At this size the square of moving_frame is 21 wide and starts at index * 4 % 43, which repeats
// only after 43 frames. The longest join here compares 33 candidates, so no two of them look
// alike.
constexpr uint32_t kSize = 64;
constexpr uint32_t kFps = 10;
constexpr uint32_t kFramesPerSegment = 3;

// Segment n shows moving_frame(n * 3 .. n * 3 + 2), so a joined movie's
// frames tell which segment they came from and in which order.
void write_segment(const fs::path& folder, uint32_t n, bool sound = true) {
    fs::create_directories(folder);
    write_test_movie((folder / fmt::format("seg-{:05}.mp4", n)).string(), kSize, kSize, kFramesPerSegment, kFps,
                     sound, n * kFramesPerSegment);
}

TEST(VideoJoin, JoinsPlayableSegmentsInOrderAndRemovesTheFolder) {
    test::TempDir dir;
    const fs::path folder = dir.path() / "rec.mp4.segs";
    const uint32_t count = 11;
    // Eleven segments take the numbers past 9, so both the step from 00009 to 00010 and the hole
    // left by the empty segment 1 are covered.
    for (uint32_t n = 0; n < count; ++n) {
        if (n != 1) write_segment(folder, n);
    }
    std::ofstream(folder / "seg-00001.mp4").close();  // cut off before anything was written
    std::ofstream(folder / "notes.txt") << "not a segment\n";
    // A playable copy with an upper-case extension. If it were joined, frames 0, 1 and 2 would
    // show once more at the end and the list below would not match.
    fs::copy_file(folder / "seg-00000.mp4", folder / "seg-99999.MP4");
    const std::string out = (dir.path() / "rec.mp4").string();
    ASSERT_TRUE(seg::join_segments(folder.string(), out).has_value());
    EXPECT_FALSE(fs::exists(folder));
    std::vector<uint32_t> expected;
    for (uint32_t n = 0; n < count; ++n) {
        // For n == 1 the condition fails at once, so the list runs 0, 1, 2, 6, 7 and on to 32: 30
        // frames.
        for (uint32_t k = 0; n != 1 && k < kFramesPerSegment; ++k) expected.push_back(n * kFramesPerSegment + k);
    }
    EXPECT_EQ(moving_frame_indices(out, kSize, kSize, count * kFramesPerSegment), expected);
    // Ten segments of 3 frames at 10 fps make 3.0 s; the tolerance is a little more than one
    // frame.
    EXPECT_NEAR(probe_duration(out), (count - 1) * kFramesPerSegment / double(kFps), 0.12);
    EXPECT_EQ(probe_stream(out, "audio").at("codec_name"), "aac");
}

TEST(VideoJoin, OneSegmentIsMovedAsItIs) {
    test::TempDir dir;
    const fs::path folder = dir.path() / "one.mp4.segs";
    write_segment(folder, 0, false);
    // Read before the join, because the folder is gone afterwards.
    const auto bytes = test::read_file(folder / "seg-00000.mp4");
    const std::string out = (dir.path() / "one.mp4").string();
    ASSERT_TRUE(seg::join_segments(folder.string(), out).has_value());
    EXPECT_EQ(test::read_file(out), bytes);
    EXPECT_FALSE(fs::exists(folder));
}

TEST(VideoJoin, NothingPlayableOrNoFolder) {
    test::TempDir dir;
    const fs::path folder = dir.path() / "bad.mp4.segs";
    fs::create_directories(folder);
    std::ofstream(folder / "seg-00000.mp4").close();
    std::ofstream(folder / "seg-00001.mp4") << "garbage";
    const std::string out = (dir.path() / "bad.mp4").string();
    auto joined = seg::join_segments(folder.string(), out);
    ASSERT_FALSE(joined.has_value());
    EXPECT_EQ(joined.error(), "recording: no playable segment");
    EXPECT_FALSE(fs::exists(folder));
    // The unplayable segments are kept under the new name, not deleted.
    EXPECT_TRUE(fs::exists(folder.string() + ".failed"));
    EXPECT_FALSE(fs::exists(out));

    auto missing = seg::join_segments((dir.path() / "none.segs").string(), out);
    ASSERT_FALSE(missing.has_value());
    EXPECT_FALSE(missing.error().empty());
    // With no folder to set aside, none may be made up.
    EXPECT_FALSE(fs::exists(dir.path() / "none.segs.failed"));
}

TEST(VideoJoin, AJoinWithoutRoomKeepsEverySegmentForTheNextTry) {
    test::SmallDisk disk;
    SMALL_DISK(disk, 4 << 20);
    const fs::path folder = disk.path() / "rec.mp4.segs";
    for (uint32_t n = 0; n < 3; ++n) write_segment(folder, n);
    const std::string out = (disk.path() / "rec.mp4").string();
    // Filled only after the segments are written, so it is the join that runs out of room.
    disk.fill();
    const auto refused = seg::join_segments(folder.string(), out);
    ASSERT_FALSE(refused);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(folder / "joined.m4v"));  // a part-made movie would only hold room
    // A whole segment lasts 0.3 s, and probe_duration gives -1 for one that cannot be read, so
    // this catches both a missing and a damaged segment.
    for (uint32_t n = 0; n < 3; ++n) EXPECT_GT(probe_duration((folder / fmt::format("seg-{:05}.mp4", n)).string()), 0.2);

    // Once there is room, the same folder joins whole.
    disk.unfill();
    ASSERT_TRUE(seg::join_segments(folder.string(), out));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(moving_frame_indices(out, kSize, kSize, 9), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(VideoJoin, StartUpRecovery) {
    test::TempDir dir;
    const fs::path folder = dir.path() / "cut.mp4.segs";
    write_segment(folder, 0, false);
    write_segment(folder, 1, false);
    const fs::path fresh = dir.path() / "fresh.mp4.segs.failed";
    const fs::path old = dir.path() / "old.mp4.segs.failed";
    fs::create_directories(fresh);
    fs::create_directories(old);
    std::ofstream(old / "seg-00000.mp4").close();
    // The times are set last, since creating a file inside a folder renews the folder's own time.
    // Six and eight days lie on either side of the age at which a failed folder is removed.
    fs::last_write_time(fresh, fs::file_time_type::clock::now() - std::chrono::hours(24 * 6));
    fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(24 * 8));
    seg::recover(seg::leftovers(dir.path().string()));
    EXPECT_FALSE(fs::exists(folder));
    // ffprobe reports the count as text, here "6" for two segments of three frames.
    EXPECT_EQ(probe_stream((dir.path() / "cut.mp4").string(), "video").at("nb_read_frames"),
              std::to_string(2 * kFramesPerSegment));
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_FALSE(fs::exists(old));
    // A folder that does not exist must pass through both calls without an exception.
    seg::recover(seg::leftovers((dir.path() / "not-there").string()));
}

// A recording begun as the program opens writes its first segment while the
// start's recovery is still at work: only what was there before the start
// is the recovery's, and the new recording's folder is left to it.
TEST(VideoJoin, ARecordingBegunDuringTheStartsRecoveryIsLeftAlone) {
    test::TempDir dir;
    const fs::path cut = dir.path() / "Recording-1.mp4.segs";
    write_segment(cut, 0, false);
    // The list is taken before the new recording's files exist; recover works from this list
    // below.
    const std::vector<std::string> before = seg::leftovers(dir.path().string());

    const fs::path live = dir.path() / "Recording-2.mp4.segs";
    fs::create_directories(live);
    std::ofstream(live / "seg-00000.mp4").close();  // the encoder has opened it, nothing written yet
    const fs::path live_gif = dir.path() / "Recording-3.gif";
    std::ofstream(live_gif, std::ios::binary) << "GIF89a";

    // The result names the movies that were recovered, not the segment folders they came from.
    EXPECT_EQ(seg::recover(before), std::vector<std::string>{(dir.path() / "Recording-1.mp4").string()});
    EXPECT_TRUE(fs::exists(live / "seg-00000.mp4"));
    EXPECT_FALSE(fs::exists(dir.path() / "Recording-2.mp4.segs.failed"));
    EXPECT_EQ(test::read_file(live_gif).size(), 6u);
}

}  // namespace
