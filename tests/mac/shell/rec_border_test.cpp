// The recording border: the band geometry around an area, clamped to the
// screens, and the band windows as the window server sees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "mac/bridge/bridge.hpp"
#include "mac/shell/rec_border.hpp"
#include "mac/shell/recording.hpp"
#include "mac/shell/screen_grab.hpp"
#include "mac/shell/windows.hpp"
#include "mac/standin/control.hpp"
#include "tests/support/test_paths.hpp"

namespace {

using rec_border::Band;

// Each band is left, top, right, bottom, in the order top, bottom, left, right. The top and bottom
// bands own the corners, so the side bands span just the area's height: at scale 1 the area
// 200..300 by 300..350 gets a top band from 197 to 303. A band with nothing left after clamping
// must equal the default Band.
TEST(RecBorder, BandsLieJustOutsideTheAreaAndStopAtTheScreensEdges) {
    const Rect screens{0, 0, 1440, 900};
    struct Case {
        const char* name;
        Rect area;
        double scale;
        std::array<Band, 4> want;
    };
    const std::vector<Case> cases = {
        {"scale 1",
         {200, 300, 100, 50},
         1.0,
         {Band{197, 297, 303, 300}, Band{197, 350, 303, 353}, Band{197, 300, 200, 350}, Band{300, 300, 303, 350}}},
        {"scale 2: six pixels",
         {200, 300, 100, 50},
         2.0,
         {Band{194, 294, 306, 300}, Band{194, 350, 306, 356}, Band{194, 300, 200, 350}, Band{300, 300, 306, 350}}},
        {"touching the top: no top band",
         {200, 0, 100, 50},
         1.0,
         {Band{}, Band{197, 50, 303, 53}, Band{197, 0, 200, 50}, Band{300, 0, 303, 50}}},
        {"at the left edge: the left band is clamped away",
         {0, 300, 100, 50},
         1.0,
         {Band{0, 297, 103, 300}, Band{0, 350, 103, 353}, Band{}, Band{100, 300, 103, 350}}},
        {"the whole screen: no band at all", {0, 0, 1440, 900}, 1.0, {Band{}, Band{}, Band{}, Band{}}},
        {"outside every screen", {2000, 1000, 10, 10}, 1.0, {Band{}, Band{}, Band{}, Band{}}},
    };
    for (const Case& c : cases) EXPECT_EQ(rec_border::bands_around(c.area, screens, c.scale), c.want) << c.name;

    // Three pixels per unit of scale, rounded with halves going up: 0.5 gives 1.5 and so 2, 1.5
    // gives 4.5 and so 5.
    const std::vector<std::pair<double, int32_t>> thickness = {{2.0, 6}, {1.0, 3}, {0.5, 2}, {0.3, 1}, {1.5, 5}};
    for (const auto& [scale, want] : thickness) EXPECT_EQ(rec_border::thickness(scale), want) << scale;

    // In points, y up from the bottom of a first screen 900 points high at scale 2.
    const CGRect frame = rec_border::band_frame(Band{194, 294, 306, 300}, 2.0, 900.0);
    // Pixels are halved first: left 194 becomes 97, top 294 becomes 147. The origin is the band's
    // lower edge, hence the height of 3 is subtracted as well, giving 750.
    EXPECT_DOUBLE_EQ(frame.origin.x, 97.0);
    EXPECT_DOUBLE_EQ(frame.origin.y, 900.0 - 147.0 - 3.0);
    EXPECT_DOUBLE_EQ(frame.size.width, 56.0);
    EXPECT_DOUBLE_EQ(frame.size.height, 3.0);
}

// Gives each test one display at scale 2 and closes the bands before the display set-up is reset.
// The pool is a member, so it drains after TearDown has run.
class RecBorderWindows : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(standin::control::configure("displays=1440x900@2")); }
    void TearDown() override {
        rec_border::close();
        (void)standin::control::configure("");
    }
    objc::AutoreleasePool pool_;
};

// Counts pixels near the border's red, reading 0xAARRGGBB and ignoring alpha. Green may differ by
// 40 from 59 and blue by 40 from 48, which leaves room for colour conversion.
size_t red_pixels(const Image& image) {
    return static_cast<size_t>(std::count_if(image.pixels.begin(), image.pixels.end(), [](uint32_t p) {
        return ((p >> 16) & 0xFF) > 215 && ((p >> 8) & 0xFF) >= 19 && ((p >> 8) & 0xFF) <= 99 && (p & 0xFF) >= 8 &&
               (p & 0xFF) <= 88;
    }));
}

TEST_F(RecBorderWindows, BandsFloatClickThroughOutOfGrabsAndDimWhilePaused) {
    using objc::selector;
    using objc::send;
    const Rect area{400, 300, 800, 400};  // pixels at scale 2
    rec_border::show(area);
    const std::array<id, 4> bands = rec_border::band_windows();
    for (const id band : bands) {
        ASSERT_NE(band, nullptr);
        EXPECT_EQ(send<BOOL>(band, selector("isVisible")), YES);
        EXPECT_EQ(send<NSInteger>(band, selector("level")), 25);
        EXPECT_EQ(send<BOOL>(band, selector("ignoresMouseEvents")), YES);
        EXPECT_EQ(send<NSUInteger>(band, selector("sharingType")), 0u);
        // The mask requires these bits and lets a window carry others too.
        EXPECT_EQ(send<NSUInteger>(band, selector("collectionBehavior")) & 0x151, 0x151u);
    }
    // The top band: 3 points high, right above the area, corners included.
    const CGRect top = send<CGRect>(bands[0], selector("frame"));
    // The area starts at 200, 150 in points and is 400 wide: 200 - 3 = 197 and 400 + 2 * 3 = 406.
    EXPECT_DOUBLE_EQ(top.origin.x, 197.0);
    EXPECT_DOUBLE_EQ(top.size.width, 406.0);
    EXPECT_DOUBLE_EQ(top.size.height, 3.0);
    EXPECT_DOUBLE_EQ(top.origin.y, 900.0 - 150.0);

    // Grabs leave them out; with sharing on they are red on the screen.
    const shell::Frame around{190, 140, 420, 220};
    // The grabbed frame is in points and encloses the bands, which reach from 197 to 603 across
    // and from 147 to 353 down.
    const auto hidden = screen_grab::grab_rect(around);
    ASSERT_TRUE(hidden);
    EXPECT_EQ(red_pixels(*hidden), 0u);
    for (const id band : bands) send<void>(band, selector("setSharingType:"), NSUInteger{1});
    // This second grab shows that the zero above came from the sharing type and not from bands
    // that were never drawn. The long bands are 800 + 2 * 6 = 812 pixels wide, so each corner
    // counts once.
    const auto shown = screen_grab::grab_rect(around);
    ASSERT_TRUE(shown);
    // Four bands of 6 pixels around 800 x 400 pixels.
    EXPECT_EQ(red_pixels(*shown), size_t{2 * 812 * 6 + 2 * 400 * 6});
    for (const id band : bands) send<void>(band, selector("setSharingType:"), NSUInteger{0});

    rec_border::set_dimmed(true);
    for (const id band : bands) EXPECT_DOUBLE_EQ(send<double>(band, selector("alphaValue")), 110.0 / 255.0);
    rec_border::set_dimmed(false);
    for (const id band : bands) EXPECT_DOUBLE_EQ(send<double>(band, selector("alphaValue")), 1.0);

    // Showing again replaces the windows; closing lets them go.
    rec_border::show(Rect{0, 300, 200, 100});
    const std::array<id, 4> clamped = rec_border::band_windows();
    // The left band would lie at negative x, so it has no window and its slot stays null; the
    // other bands keep their indexes.
    EXPECT_EQ(std::count(clamped.begin(), clamped.end(), nullptr), 1);
    EXPECT_EQ(clamped[2], nullptr);  // the left band at the screen's edge
    rec_border::close();
    for (const id band : rec_border::band_windows()) EXPECT_EQ(band, nullptr);
}

TEST(RecordingNames, ASecondRecordingInTheSameSecondGetsANameOfItsOwn) {
    test::TempDir dir;
    const std::string folder = dir.path().string();
    const std::string first = shell::free_recording_path(folder, 1700000000, false);
    EXPECT_EQ(first, folder + "/Recording-1700000000.mp4");
    // With the movie on the disk its name is taken, and numbering goes on at 2.
    std::ofstream(first) << "movie";
    const std::string second = shell::free_recording_path(folder, 1700000000, false);
    EXPECT_EQ(second, folder + "/Recording-1700000000-2.mp4");
    // A recording still being written has only its segments folder.
    std::filesystem::create_directories(second + ".segs");
    // The plain name is taken by a file and the second by its folder alone, so the search must
    // check both for each candidate before it settles on 3.
    EXPECT_EQ(shell::free_recording_path(folder, 1700000000, false), folder + "/Recording-1700000000-3.mp4");
    // GIFs and other seconds are unaffected.
    EXPECT_EQ(shell::free_recording_path(folder, 1700000000, true), folder + "/Recording-1700000000.gif");
    EXPECT_EQ(shell::free_recording_path(folder, 1700000001, false), folder + "/Recording-1700000001.mp4");
}

}  // namespace
