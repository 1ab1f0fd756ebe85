// The recorder's grab into a picture it holds: the same pixels as a grab of
// its own, on either display density and where the area leaves the
// displays, with nothing of the picture's last frame left in it, and frame
// after frame without new memory.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "mac/shell/screen_grab.hpp"
#include "mac/standin/control.hpp"
#include "tests/mac/standin/standin_ws_support.hpp"

namespace {

// A picture of another application whose pixels all differ, so that a
// pixel drawn from the wrong place shows.
std::vector<uint32_t> held_grab_ramp(uint32_t width, uint32_t height) {
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) pixels[static_cast<size_t>(y) * width + x] = 0xFF000000u | (y << 12) | x;
    }
    return pixels;
}

Image held_grab_filled(uint32_t width, uint32_t height, uint32_t colour) {
    Image picture = Image::create(width, height);
    std::fill(picture.pixels.begin(), picture.pixels.end(), colour);
    return picture;
}

// Minor page faults of this thread so far: fresh memory being touched.
long held_grab_faults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

class HeldGrab : public ws_test::StandinTest {
protected:
    std::string config() const override { return "displays=1440x900@2,1920x1080@1+1440+0"; }
};

TEST_F(HeldGrab, GivesTheSamePictureAsAGrabOfItsOwnWithNothingOfTheLastFrame) {
    using standin::control::ForeignWindow;
    // A window across both displays, with the pointer over it.
    ForeignWindow cover;
    cover.frame = CGRect{{1300, 40}, {300, 200}};
    const uint32_t window = standin::control::add_foreign_window(cover);
    standin::control::set_foreign_pixels(window, 300, 200, held_grab_ramp(300, 200));
    standin::control::move_pointer(CGPoint{1430, 100});

    struct Case {
        const char* what;
        shell::Frame area;
    };
    const Case cases[] = {
        {"on the dense display", {1280, 20, 150, 120}},
        {"on the plain display", {1450, 30, 200, 150}},
        {"across both", {1350, 60, 160, 100}},
        {"partly on no display", {1380, 850, 120, 100}},  // below the first display: transparent, so black
        {"between pixels", {1390.25, 50.5, 99.5, 79.75}},
    };
    for (const Case& c : cases) {
        std::optional<Image> own = screen_grab::grab_rect(c.area);
        ASSERT_TRUE(own) << c.what;
        screen_grab::draw_pointer(*own, c.area);

        // Memory that held another frame of the same size, and memory of
        // another size.
        Image held = held_grab_filled(own->width, own->height, 0xFFFFFFFFu);
        const uint32_t* memory = held.pixels.data();
        ASSERT_TRUE(screen_grab::grab_rect_into(c.area, held)) << c.what;
        screen_grab::draw_pointer(held, c.area);
        EXPECT_EQ(held.pixels.data(), memory) << c.what;
        EXPECT_EQ(held.width, own->width) << c.what;
        EXPECT_EQ(held.height, own->height) << c.what;
        EXPECT_TRUE(held.pixels == own->pixels) << c.what;

        Image other = held_grab_filled(7, 3, 0xFF123456u);
        ASSERT_TRUE(screen_grab::grab_rect_into(c.area, other)) << c.what;
        screen_grab::draw_pointer(other, c.area);
        EXPECT_TRUE(other.pixels == own->pixels && other.width == own->width) << c.what;
    }

    // An empty area: no picture, as grab_rect gives none.
    Image untouched = held_grab_filled(4, 4, 0xFF00FF00u);
    EXPECT_FALSE(screen_grab::grab_rect(shell::Frame{100, 100, 0, 10}));
    EXPECT_FALSE(screen_grab::grab_rect_into(shell::Frame{100, 100, 0, 10}, untouched));
    standin::control::remove_foreign_window(window);
}

TEST_F(HeldGrab, FollowsTheScreenFrameAfterFrameWithoutNewMemory) {
    using standin::control::ForeignWindow;
    ForeignWindow cover;
    cover.frame = CGRect{{0, 0}, {1440, 900}};
    const uint32_t window = standin::control::add_foreign_window(cover);
    const shell::Frame whole{0, 0, 1440, 900};  // 2880 x 1800 pixels
    // A stream of grabs is under way from its second frame.
    Image held;
    ASSERT_TRUE(screen_grab::grab_rect_into(whole, held));
    ASSERT_TRUE(screen_grab::grab_rect_into(whole, held));
    const uint32_t* memory = held.pixels.data();
    const long before = held_grab_faults();
    for (uint32_t frame = 0; frame < 10; ++frame) {
        const uint32_t colour = 0xFF000000u | (frame * 0x00151515u);
        standin::control::set_foreign_pixels(window, 1, 1, {colour});
        ASSERT_TRUE(screen_grab::grab_rect_into(whole, held));
        EXPECT_EQ(held.pixels.data(), memory);
        EXPECT_EQ(held.get(0, 0), colour) << frame;
        EXPECT_EQ(held.get(2879, 1799), colour) << frame;
    }
    // A screen of new memory is 5063 pages; the ten frames did not touch
    // even one screen's worth.
    const long pages = (2880L * 1800 * 4) / 4096;
    EXPECT_LT(held_grab_faults() - before, pages);
    standin::control::remove_foreign_window(window);
}

}  // namespace
