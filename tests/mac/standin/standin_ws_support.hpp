// Helpers for the window-server tests: a fresh stand-in (configuration and
// home folder), the event pump the shell runs, grabs turned into pixels, and
// a view class that draws a picture and records what reaches it.
#pragma once

#include "mac/platform/appkit.hpp"
#include "mac/platform/coregraphics.hpp"
#include "mac/platform/objc.hpp"
#include "tests/support/test_paths.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ws_test {

// Points the stand-in at a fresh home folder and the given configuration;
// closes every window of the application afterwards.
class StandinTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    virtual std::string config() const { return ""; }
    std::unique_ptr<test::TempDir> home_;
};

// One turn of the shell's pump: waits up to `seconds` for an event, then
// dispatches it and every further pending one without waiting.
void pump(double seconds);
// Pumps for the whole time.
void pump_for(double seconds);

// A picture as 0xAARRGGBB pixels.
struct Pixels {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(uint32_t x, uint32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Draws the image into a premultiplied-first context at its own size, as
// the shell converts grabs; empty for no image. Releases the image.
Pixels take_image(CGImageRef image);

// The grab functions, looked up by name at run time as the shell does.
Pixels grab_display(uint32_t display);
Pixels grab_window(uint32_t window_number);
Pixels grab_rect(CGRect global);

// What a TestView saw.
struct Seen {
    std::vector<std::string> calls;  // "mouseDown: 12,34", "keyDown: a", ...
    int draws = 0;
};

// An NSView subclass that fills itself with `colour` (through a CGImage
// drawn over its bounds with interpolation off, as the shell draws its frame
// buffers) and records every input message in `seen`, which lives as long as
// the view.
id new_test_view(CGRect frame, uint32_t colour, Seen* seen);
// A window of the subclass that can always become key.
id new_test_window(CGRect content, NSUInteger style);

// An image of width x height pixels of one colour, 8198 layout.
CGImageRef solid_image(uint32_t width, uint32_t height, uint32_t colour);

id nsstring(const char* text);

}  // namespace ws_test
